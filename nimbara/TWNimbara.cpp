/*
 * Sends form and file requests to the Nimbara web API and reports each result to a delegate.
 * postURL adds the sign-in through addCredentials, then enqueue runs sendRequest on the operation
 * queue. processReturnedData parses the JSON reply, and postSuccess or postError hands the outcome
 * to the main thread, where the request's context string picks the delegate method from two route
 * tables. Settings, credentials and operation counts are shared between threads under m_mutex,
 * which is released before the delegate is called. Saved settings reach other clients by
 * notification, and static helpers cover escaping, hashing, file types and image scaling.
 */
#include "TWNimbara.h"

#include "Bundle.h"
#include "Keychain.h"
#include "MainThread.h"
#include "NimbaraCrypto.h"
#include "NimbaraStorage.h"
#include "NotificationCenter.h"
#include "OperationQueue.h"
#include "TWLog.h"
#include "TWServiceHooks.h"
#include "UserDefaults.h"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QFileInfo>
#include <QHostAddress>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>

namespace {

using nimbara::Params;

// These two strings serve both as storage keys (user defaults and keychain) and as parameter names
// in every request that addCredentials completes. Changing one would orphan saved sign-ins and
// alter what the server receives.
const QString kUsernameKey = QStringLiteral("username");
const QString kPasswordKey = QStringLiteral("password");
const QString kServerEnabledKey = QStringLiteral("nimbaraServerEnabled");
const QString kServerURLKey = QStringLiteral("nimbaraServerURL");
// The display name, kept in this application's own defaults. It differs from kUsernameKey, the
// account name in the shared domain.
const QString kUserNameKey = QStringLiteral("nimbaraUserName");

// processReturnedData picks between this text and the next one when a reply is not usable JSON:
// the second is for a self-hosted server, whose log the user can read.
const QString kPublicServerError = QStringLiteral(
    "Server error. Please try again in a few minutes or report the problem to Tarnwell if it persists.");
const QString kSelfHostedServerError
    = QStringLiteral("Server error. Please check your Apache log file to see the cause.");
const QString kNoData = QStringLiteral("No data returned by the server.");

// The password digest travels in every request, so requests go only to https:// addresses, or in the clear to this
// machine itself (a loopback address, such as a local test service).
bool isPrivateServiceAddress(const QUrl &url)
{
    // QUrl gives an empty scheme for an address typed without one, so such an address passes
    // neither scheme test and is refused.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// The shared account domain, for the current user on this computer.
platform::UserDefaults &credentialsDomain()
{
    // Created on first use and then shared by every client in the process, so they all read and
    // write through the same object.
    static platform::UserDefaults domain(TWNimbara::kCredentialsDomain);
    return domain;
}

// Routing: the context of a request picks the delegate method of its result.
enum class Match { Invalid = 0, Exact, Prefix };
using SuccessMethod = void (TWNimbaraDelegate::*)(TWNimbara *, const QVariant &);
using FailureMethod = void (TWNimbaraDelegate::*)(TWNimbara *, const TWNimbaraError &);
// Ties a context to a pointer to a delegate member function. A new kind of request needs a row in
// both tables, because a context that matches no row is dropped without a delegate call.
struct SuccessRoute
{
    const char *context;
    Match match;
    SuccessMethod method;
};
struct FailureRoute
{
    const char *context;
    Match match;
    FailureMethod method;
};

// Tested in this order: a few contexts exactly, then the listings by prefix (so that the video and
// audio-and-video listings reach the listing's methods), then the rest exactly.
const SuccessRoute kSuccessRoutes[] = {
    {"authenticate", Match::Exact, &TWNimbaraDelegate::nimbaraAuthorizationSuccessful},
    {"projects", Match::Exact, &TWNimbaraDelegate::nimbaraProjectsReceived},
    {"projects/create", Match::Exact, &TWNimbaraDelegate::nimbaraProjectCreated},
    {"projects/files/revisions", Match::Exact, &TWNimbaraDelegate::nimbaraRevisionsReceived},
    {"projects/departments", Match::Prefix, &TWNimbaraDelegate::nimbaraDepartmentsReceived},
    {"projects/files", Match::Prefix, &TWNimbaraDelegate::nimbaraFilesReceived},
    {"projects/folders", Match::Prefix, &TWNimbaraDelegate::nimbaraFoldersReceived},
    {"commentstream/create", Match::Exact, &TWNimbaraDelegate::nimbaraCommentStreamCreated},
    {"file", Match::Exact, &TWNimbaraDelegate::nimbaraFileReceived},
    {"files/remove", Match::Exact, &TWNimbaraDelegate::nimbaraFileRemoved},
    {"files/url", Match::Exact, &TWNimbaraDelegate::nimbaraFileURLReceived},
    {"folders/create", Match::Exact, &TWNimbaraDelegate::nimbaraFoldersCreated},
    {"files/thumb", Match::Exact, &TWNimbaraDelegate::nimbaraThumbnailUploadSuccessful},
    {"files/metadata", Match::Exact, &TWNimbaraDelegate::nimbaraMetadataReceived},
    {"files/approve", Match::Exact, &TWNimbaraDelegate::nimbaraFileApproved},
    {"files/reject", Match::Exact, &TWNimbaraDelegate::nimbaraFileRejected},
    {"comments", Match::Exact, &TWNimbaraDelegate::nimbaraCommentsReceived},
    {"comments/create", Match::Exact, &TWNimbaraDelegate::nimbaraCommentCreated},
    {"comments/edit", Match::Exact, &TWNimbaraDelegate::nimbaraCommentEdited},
    {"comments/remove", Match::Exact, &TWNimbaraDelegate::nimbaraCommentRemoved},
    {"sync/localip", Match::Exact, &TWNimbaraDelegate::nimbaraSyncIPSet},
    {"remote/token", Match::Exact, &TWNimbaraDelegate::nimbaraRemoteTokenReceived},
    {"sessions", Match::Exact, &TWNimbaraDelegate::nimbaraSessionsReceived},
    {"sessions/create", Match::Exact, &TWNimbaraDelegate::nimbaraSessionCreated},
    {"sessions/fileid", Match::Exact, &TWNimbaraDelegate::nimbaraSessionFileIDSet},
    {"sessions/remove", Match::Exact, &TWNimbaraDelegate::nimbaraSessionRemoved},
    {"users", Match::Exact, &TWNimbaraDelegate::nimbaraUsersReceived},
    {"relationships", Match::Exact, &TWNimbaraDelegate::nimbaraRelationshipsReceived},
    {"annotation", Match::Exact, &TWNimbaraDelegate::nimbaraAnnotationReceived},
    {"annotation/remove", Match::Exact, &TWNimbaraDelegate::nimbaraAnnotationRemoved},
    {"files/canupload", Match::Exact, &TWNimbaraDelegate::nimbaraCanUpload},
    {"uniqueprojectid", Match::Exact, &TWNimbaraDelegate::nimbaraUniqueProjectID},
    {"files/upload", Match::Exact, &TWNimbaraDelegate::nimbaraFileUploaded},
};
const FailureRoute kFailureRoutes[] = {
    {"authenticate", Match::Exact, &TWNimbaraDelegate::nimbaraAuthorizationFailedWithError},
    {"projects", Match::Exact, &TWNimbaraDelegate::nimbaraPopulateProjectsFailedWithError},
    {"projects/create", Match::Exact, &TWNimbaraDelegate::nimbaraCreateProjectFailedWithError},
    {"projects/departments", Match::Exact, &TWNimbaraDelegate::nimbaraPopulateDepartmentsFailedWithError},
    {"projects/files/revisions", Match::Exact, &TWNimbaraDelegate::nimbaraPopulateRevisionsFailedWithError},
    {"projects/files", Match::Prefix, &TWNimbaraDelegate::nimbaraPopulateFilesFailedWithError},
    {"projects/folders", Match::Prefix, &TWNimbaraDelegate::nimbaraPopulateFoldersFailedWithError},
    {"commentstream/create", Match::Exact, &TWNimbaraDelegate::nimbaraCreateCommentStreamFailedWithError},
    {"file", Match::Exact, &TWNimbaraDelegate::nimbaraFileFailedWithError},
    {"files/remove", Match::Exact, &TWNimbaraDelegate::nimbaraFileRemoveFailedWithError},
    {"files/url", Match::Exact, &TWNimbaraDelegate::nimbaraFileURLFailedWithError},
    {"folders/create", Match::Exact, &TWNimbaraDelegate::nimbaraCreateFoldersFailedWithError},
    {"files/thumb", Match::Exact, &TWNimbaraDelegate::nimbaraThumbnailUploadFailedWithError},
    {"files/metadata", Match::Exact, &TWNimbaraDelegate::nimbaraMetadataFailedWithError},
    {"files/approve", Match::Exact, &TWNimbaraDelegate::nimbaraFileApprovalFailedWithError},
    {"files/reject", Match::Exact, &TWNimbaraDelegate::nimbaraFileRejectionFailedWithError},
    {"comments", Match::Exact, &TWNimbaraDelegate::nimbaraCommentsFailedWithError},
    {"comments/create", Match::Exact, &TWNimbaraDelegate::nimbaraCreateCommentFailedWithError},
    {"comments/edit", Match::Exact, &TWNimbaraDelegate::nimbaraEditCommentFailedWithError},
    {"comments/remove", Match::Exact, &TWNimbaraDelegate::nimbaraRemoveCommentFailedWithError},
    {"sync/localip", Match::Exact, &TWNimbaraDelegate::nimbaraSetSyncIPFailedWithError},
    {"remote/token", Match::Exact, &TWNimbaraDelegate::nimbaraRemoteTokenFailedWithError},
    {"sessions", Match::Exact, &TWNimbaraDelegate::nimbaraSessionsFailedWithError},
    {"sessions/create", Match::Exact, &TWNimbaraDelegate::nimbaraSessionCreationFailedWithError},
    {"sessions/fileid", Match::Exact, &TWNimbaraDelegate::nimbaraSessionFileIDFailedWithError},
    {"sessions/remove", Match::Exact, &TWNimbaraDelegate::nimbaraSessionRemovalFailedWithError},
    {"users", Match::Exact, &TWNimbaraDelegate::nimbaraUsersFailedWithError},
    {"relationships", Match::Exact, &TWNimbaraDelegate::nimbaraRelationshipsFailedWithError},
    {"annotation", Match::Exact, &TWNimbaraDelegate::nimbaraAnnotationFailedWithError},
    {"annotation/remove", Match::Exact, &TWNimbaraDelegate::nimbaraRemoveAnnotationFailedWithError},
    {"files/canupload", Match::Exact, &TWNimbaraDelegate::nimbaraCannotUploadWithError},
    {"uniqueprojectid", Match::Exact, &TWNimbaraDelegate::nimbaraUniqueProjectIDFailedWithError},
    {"files/upload", Match::Exact, &TWNimbaraDelegate::nimbaraUploadFileFailedWithError},
};

// Returns the first matching row, so a specific context must stand above a prefix that covers it.
// "projects/files/revisions" also starts with "projects/files" and would be delivered as a file
// listing if the rows were swapped. A null result means that no row matches.
template<typename Route>
const Route *findRoute(const Route *routes, std::size_t count, const QString &context)
{
    for (std::size_t i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(routes[i].context);
        if (routes[i].match == Match::Exact ? context == name : context.startsWith(name))
            return &routes[i];
    }
    return nullptr;
}

// Converts parsed JSON recursively: objects become QVariantMap, arrays QVariantList. The rest of
// the class tests for QVariantMap to recognise an object reply.
QVariant toVariant(const nlohmann::json &j)
{
    switch (j.type()) {
    case nlohmann::json::value_t::object: {
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        return map;
    }
    case nlohmann::json::value_t::array: {
        QVariantList list;
        for (const auto &item : j)
            list.append(toVariant(item));
        return list;
    }
    case nlohmann::json::value_t::string:
        return QString::fromStdString(j.get<std::string>());
    case nlohmann::json::value_t::boolean:
        return j.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return QVariant::fromValue<qint64>(j.get<qint64>());
    // The parser stores non-negative integers as unsigned and negative ones as signed, so 5
    // arrives as quint64 and -5 as qint64. Separate cases keep values above the signed maximum
    // intact.
    case nlohmann::json::value_t::number_unsigned:
        return QVariant::fromValue<quint64>(j.get<quint64>());
    case nlohmann::json::value_t::number_float:
        return j.get<double>();
    // JSON null ends here and becomes an invalid QVariant; its key still stays in the surrounding
    // map.
    default:
        return {};
    }
}

// Characters that may stand anywhere in a URL (RFC 2396: letters, digits, marks, reserved characters and
// the fragment sign); "%" is not among them, since it may only begin an escape.
bool allowedInURL(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"-_.!~*'();/?:@&=+$,#").contains(QChar(c));
}

} // namespace

// --- TWNimbaraError ---

QString TWNimbaraError::localizedDescription() const
{
    // A description carried in userInfo wins; otherwise a general sentence is built from domain
    // and code, ending for example in "(D error 5.)" for domain D and code 5.
    const QString description = userInfo.value(QStringLiteral("NSLocalizedDescription")).toString();
    if (!description.isEmpty())
        return description;
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain).arg(code);
}

// Prefers the "error" entry, which is where both withMessage and an error reply from the server
// put their text, and falls back to the general description when that entry gives no text.
QString TWNimbaraError::message() const
{
    const QString error = nimbara::Params::text(userInfo.value(QStringLiteral("error")));
    return error.isEmpty() ? localizedDescription() : error;
}

// Wraps a plain text in the same shape as a server error, so message() finds it under "error". The
// domain keeps its default.
TWNimbaraError TWNimbaraError::withMessage(const QString &message, long code)
{
    TWNimbaraError error;
    error.code = code;
    error.userInfo.insert(QStringLiteral("error"), message);
    return error;
}

// --- Creation and settings ---

TWNimbara::TWNimbara(Dialect dialect)
    : m_dialect(dialect == Dialect::Invalid ? Dialect::Standard : dialect)
    , m_opQueue(std::make_unique<platform::OperationQueue>(1))
{
    m_sourceAppID = platform::Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("TWNAppID")).toString();
    loadSavedSettings();
    nimbara::StorageService::loadSharedCredentials();
    // The callback captures this object, so the destructor has to remove the observer. It reloads
    // the settings whenever some client in the process posts the change, this one included.
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        kUpdateSettingsNotification, nullptr, [this](const platform::Notification &) { loadSavedSettings(); });
}

// The order matters. The observer goes first so that no reload starts, and the delegate is cleared
// so that an ending operation finds none to call. The operations are cancelled before the queue is
// destroyed, which keeps the wait short. The queue must go while the other members still exist,
// because its blocks use m_mutex and m_operations.
TWNimbara::~TWNimbara()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
    {
        std::lock_guard lock(m_mutex);
        m_delegate = nullptr;
        m_username.clear();
        m_password.clear();
        m_nimbaraServerURLString.clear();
        m_sourceAppID.clear();
    }
    cancelAllOperations();
    m_opQueue.reset(); // waits for the operation in progress, which the cancel has cut short
    closeCommentSocket();
}

bool TWNimbara::isLinked() const
{
    std::lock_guard lock(m_mutex);
    return !m_username.isEmpty() && !m_password.isEmpty();
}

void TWNimbara::scheduleAuthenticationError()
{
    // The weak pointer expires together with this object. The block may run after the client is
    // gone, and the check keeps it from touching a dead object; postSuccess and postError use the
    // same guard.
    const std::weak_ptr<int> alive = m_alive;
    platform::MainThread::perform(
        [this, alive] {
            if (!alive.lock())
                return;
            TWNimbaraDelegate *d = delegate();
            if (d)
                d->nimbaraAuthorizationFailed(
                    TWNimbaraError::withMessage(QStringLiteral("Invalid username or password"), 403));
        },
        false);
}

// Has a side effect: when the sign-in is incomplete it also schedules nimbaraAuthorizationFailed.
// The caller then only has to stop, and the failure method of the request's own context is not
// called.
bool TWNimbara::validateUsernameAndPassword()
{
    if (isLinked())
        return true;
    scheduleAuthenticationError();
    return false;
}

void TWNimbara::authenticateWithUsername(const QString &username, const QString &password)
{
    if (username.isEmpty() || password.isEmpty()) {
        scheduleAuthenticationError();
        return;
    }
    {
        // Both fields change under one lock so that no request pairs a new username with an old
        // password. They are set before the request is made because addCredentials reads them from
        // here, which also means they are saved before the server has confirmed them.
        std::lock_guard lock(m_mutex);
        m_username = username;
        m_password = password;
    }
    saveSettings();
    post(QStringLiteral("/authenticate"), Params(), QStringLiteral("authenticate"));
}

// Copies the fields under the lock and does the storing without it. The closing notification must
// be posted with the lock released, since the observer set up in the constructor runs
// loadSavedSettings, which takes m_mutex itself.
void TWNimbara::saveSettings()
{
    QString username;
    QString password;
    QString name;
    bool serverEnabled = false;
    QString serverURL;
    {
        std::lock_guard lock(m_mutex);
        username = m_username;
        password = m_password;
        name = m_name;
        serverEnabled = m_nimbaraServerEnabled;
        serverURL = m_nimbaraServerURLString;
    }
    // An empty password leaves the keychain entry as it is; revokeAuthorization is the method that
    // removes it.
    if (!password.isEmpty())
        setKeychainString(password, kPasswordKey);
    platform::UserDefaults &shared = credentialsDomain();
    // An empty username is written as an invalid QVariant instead of an empty string, because
    // loadSavedSettings tests validity to decide whether an account is stored.
    shared.setCurrentHostObject(username.isEmpty() ? QVariant() : QVariant(username), kUsernameKey);
    shared.setCurrentHostObject(QString::number(serverEnabled ? 1 : 0), kServerEnabledKey);
    shared.setCurrentHostObject(serverURL.isEmpty() ? QVariant() : QVariant(serverURL), kServerURLKey);
    shared.synchronize();
    platform::UserDefaults &own = platform::UserDefaults::standardUserDefaults();
    // A name equal to the username need not be stored, since loading falls back to the username
    // when no name is found.
    if (!name.isEmpty() && name != username)
        own.setObject(name, kUserNameKey);
    own.synchronize();
    platform::NotificationCenter::defaultCenter().postNotification(kUpdateSettingsNotification);
}

void TWNimbara::loadSavedSettings()
{
    std::lock_guard lock(m_mutex);
    const std::optional<QByteArray> password = platform::Keychain::secret(kKeychainService, kPasswordKey);
    platform::UserDefaults &shared = credentialsDomain();
    const QVariant username = shared.currentHostObjectForKey(kUsernameKey);
    // Without both a stored password and a stored username nothing is loaded, and all fields keep
    // their values, including the server address and its switch. This is what keeps the fields
    // empty when the notification from revokeAuthorization comes back here.
    if (!password || !username.isValid())
        return;
    m_username = username.toString();
    m_password = QString::fromUtf8(*password);
    m_nimbaraServerEnabled = platform::UserDefaults::boolValue(shared.currentHostObjectForKey(kServerEnabledKey));
    m_nimbaraServerURLString = shared.currentHostObjectForKey(kServerURLKey).toString();
    const QString name = platform::UserDefaults::standardUserDefaults().stringForKey(kUserNameKey);
    m_name = name.isEmpty() ? m_username : name;
}

void TWNimbara::revokeAuthorization()
{
    // The keychain entries go before the notification is posted. If the password were still
    // stored, the reload it triggers would fill in the credentials that have just been cleared.
    platform::Keychain::remove({kKeychainService, kUsernameKey, {}, {}});
    platform::Keychain::remove({kKeychainService, kPasswordKey, {}, {}});
    {
        std::lock_guard lock(m_mutex);
        m_username.clear();
        m_password.clear();
        m_name.clear();
    }
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(kUserNameKey);
    platform::NotificationCenter::defaultCenter().postNotification(kUpdateSettingsNotification);
}

// Returns false when the keychain refuses the value. The log then names the key and the keychain's
// error text, but not the value.
bool TWNimbara::setKeychainString(const QString &value, const QString &key)
{
    QString error;
    if (platform::Keychain::setSecret(kKeychainService, key, value.toUtf8(), &error)
        == platform::Keychain::Status::Success)
        return true;
    TWLog::appendLog(QStringLiteral("Unable to store %@ in the keychain: %@"), key, error);
    return false;
}

// The accessors from here on copy the value under m_mutex because queue operations read the same
// fields from another thread. Setters change memory only: saveSettings makes the account and
// server fields last, and a reload replaces them with what is stored.
QString TWNimbara::username() const
{
    std::lock_guard lock(m_mutex);
    return m_username;
}

void TWNimbara::setUsername(const QString &username)
{
    std::lock_guard lock(m_mutex);
    m_username = username;
}

QString TWNimbara::password() const
{
    std::lock_guard lock(m_mutex);
    return m_password;
}

void TWNimbara::setPassword(const QString &password)
{
    std::lock_guard lock(m_mutex);
    m_password = password;
}

QString TWNimbara::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void TWNimbara::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

// The lock covers reading the pointer, not the use of it afterwards. The delegate is not owned, so
// it must stay alive for as long as it is set here.
TWNimbaraDelegate *TWNimbara::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void TWNimbara::setDelegate(TWNimbaraDelegate *delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

bool TWNimbara::nimbaraServerEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_nimbaraServerEnabled;
}

void TWNimbara::setNimbaraServerEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_nimbaraServerEnabled = enabled;
}

QString TWNimbara::nimbaraServerURLString() const
{
    std::lock_guard lock(m_mutex);
    return m_nimbaraServerURLString;
}

void TWNimbara::setNimbaraServerURLString(const QString &url)
{
    std::lock_guard lock(m_mutex);
    m_nimbaraServerURLString = url;
}

bool TWNimbara::shouldExpectAdditionalTasks() const
{
    std::lock_guard lock(m_mutex);
    return m_shouldExpectAdditionalTasks;
}

// Pass true before adding a batch of requests and false once all are added. If three requests end
// while the flag is set, operationEnded stays silent and the signal comes from here; if one is
// still running, it comes from operationEnded. Both decide under the same lock, so a batch is
// reported once. The delegate is called on the caller's thread.
void TWNimbara::setShouldExpectAdditionalTasks(bool expect)
{
    bool finished = false;
    {
        std::lock_guard lock(m_mutex);
        // A batch whose requests all ended before it was closed is finished now: without this its owner
        // would wait for a signal that never comes.
        finished = m_shouldExpectAdditionalTasks && !expect && m_pendingOperations == 0;
        m_shouldExpectAdditionalTasks = expect;
    }
    if (finished) {
        if (TWNimbaraDelegate *d = delegate())
            d->nimbaraProcessingFinished(this);
    }
}

QString TWNimbara::sourceAppID() const
{
    std::lock_guard lock(m_mutex);
    return m_sourceAppID;
}

void TWNimbara::setSourceAppID(const QString &sourceAppID)
{
    std::lock_guard lock(m_mutex);
    m_sourceAppID = sourceAppID;
}

QList<QVariantMap> TWNimbara::uploadQueueSettings() const
{
    std::lock_guard lock(m_mutex);
    QList<QVariantMap> list;
    for (const Params &settings : m_uploadQueueSettings)
        list.append(settings.toVariantMap());
    return list;
}

TWNimbara::Timeouts TWNimbara::timeouts() const
{
    std::lock_guard lock(m_mutex);
    return m_timeouts;
}

void TWNimbara::setTimeouts(const Timeouts &timeouts)
{
    std::lock_guard lock(m_mutex);
    m_timeouts = timeouts;
}

// --- Requests ---

bool TWNimbara::addCredentials(const QString &url, Params *params, const QString &context)
{
    // A false result means that the failure has already been reported, so callers just return. The
    // sign-in is checked before the address, and nothing is added to the parameters unless both
    // checks pass.
    if (!validateUsernameAndPassword())
        return false;
    if (!isPrivateServiceAddress(QUrl(url))) {
        TWLog::appendLog(QStringLiteral("Nimbara request %@ not sent: %@ is not an https:// address"), context, url);
        // The message shows the address without path and query, so request details do not end up
        // in front of the user.
        postError(TWNimbaraError::withMessage(
                      QStringLiteral("The Nimbara server address “%1” is not secure: only https:// addresses are used.")
                          .arg(QUrl(url).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString())),
                  context);
        return false;
    }
    // Taken only now, because isLinked and postError's callees lock for themselves. Username and
    // digest are read under one lock and so belong to the same account.
    std::lock_guard lock(m_mutex);
    params->insert(kUsernameKey, m_username);
    params->insert(kPasswordKey, sha512(m_password));
    return true;
}

// Fills in what all API requests share; the caller adds the content type and the body. It reads
// the timeouts through the locking accessor, so it must not be called with m_mutex held.
nimbara::HttpRequest TWNimbara::formRequest(const QString &url) const
{
    nimbara::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.idleTimeoutMs = timeouts().apiMs;
    request.followRedirects = true;
    return request;
}

void TWNimbara::postURL(const QString &url, Params *params, const QString &context)
{
    // The null QByteArray and empty filename steer the full overload to its URL-encoded form
    // branch.
    postURL(url, params, QByteArray(), QString(), QString(), context);
}

// Every pair starts with "&", the first one too: a=1 and b="x y" give "&a=1&b=x%20y". Values are
// escaped, keys are written as they are. Key and value are filled in by a single arg call, so a
// "%20" inside one is not taken for a place marker.
QByteArray TWNimbara::formBody(const Params &params)
{
    QString body;
    for (const auto &[key, value] : params.items())
        body += QStringLiteral("&%1=%2").arg(key, sanitizeURLParameter(Params::text(value)));
    return body.toUtf8();
}

QByteArray TWNimbara::multipartBody(const Params &params,
                                    const QByteArray &data,
                                    const QString &mimeType,
                                    const QString &filename) const
{
    const bool preferenceSync = m_dialect == Dialect::PreferenceSync;
    // Must be the same choice as in postURL, which announces the boundary in the Content-Type
    // header. With two different strings the server could not find the parts.
    const QString boundary = preferenceSync ? kPreferenceSyncBoundary : kBoundary;
    QString text = preferenceSync ? QStringLiteral("\r\n") : QString();
    // The first delimiter is written here, and each field then writes the delimiter that follows
    // it. The file part can therefore begin directly with its headers, whether there were many
    // fields or none.
    text += QStringLiteral("--%1\r\n").arg(boundary);
    for (const auto &[key, value] : params.items()) {
        text += QStringLiteral("Content-Disposition: form-data; name=\"%1\"\r\n\r\n").arg(key);
        text += Params::text(value);
        text += QStringLiteral("\r\n--%1\r\n").arg(boundary);
    }
    text += QStringLiteral("Content-Disposition: form-data; name=\"file\"; filename=\"%1\"\r\n").arg(filename);
    text += QStringLiteral("Content-Type: %1\r\n")
                .arg(mimeType.isEmpty() ? QStringLiteral("application/octet-stream") : mimeType);
    text += QStringLiteral("Content-Transfer-Encoding: binary\r\n\r\n");
    // The file's bytes are joined to the encoded text as a QByteArray. Passing them through a
    // QString would change any content that is not valid UTF-8. The two extra dashes after the
    // boundary end the body.
    return text.toUtf8() + data + QStringLiteral("\r\n--%1--\r\n").arg(boundary).toUtf8();
}

void TWNimbara::postURL(const QString &url,
                        Params *params,
                        const QByteArray &data,
                        const QString &mimeType,
                        const QString &filename,
                        const QString &context)
{
    // Stands in when the caller passes no parameters. Otherwise the caller's own object is used,
    // and it holds the username and password digest after the call.
    Params own;
    if (!params)
        params = &own;
    if (!addCredentials(url, params, context))
        return;
    nimbara::HttpRequest request = formRequest(url);
    // Tests for null, not for empty: an empty but non-null array with a filename is still sent as
    // a multipart upload of a zero-length file.
    if (!data.isNull() && !filename.isEmpty()) {
        const QString boundary = m_dialect == Dialect::PreferenceSync ? kPreferenceSyncBoundary : kBoundary;
        request.headers.append(qMakePair(QByteArray("Content-Type"),
                                         QStringLiteral("multipart/form-data; boundary=%1").arg(boundary).toUtf8()));
        request.body.append({multipartBody(*params, data, mimeType, filename), {}});
        // The log gets a body rebuilt without the password entry and without the file's bytes, cut
        // off before the transfer encoding line, so it shows the fields and the file part's first
        // headers.
        Params logged = *params;
        logged.remove(kPasswordKey);
        const QByteArray text = multipartBody(logged, QByteArray(), mimeType, filename);
        TWLog::appendLog(QStringLiteral("params: %@"),
                         redacted(QString::fromUtf8(text.left(text.indexOf("Content-Transfer-Encoding")))));
    } else {
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        request.body.append({formBody(*params), {}});
    }
    addRequestToQueue(request, context);
}

void TWNimbara::addRequestToQueue(const nimbara::HttpRequest &request, const QString &context)
{
    // The request is captured by value because the block runs after this call has returned. The
    // cancel token exists only once enqueue has made it, so it arrives as an argument.
    enqueue([this, request, context](const std::shared_ptr<nimbara::CancelToken> &cancel) {
        sendRequest(request, context, cancel);
    });
}

// Runs work later with a token that can cancel it. An operation cancelled while it still waits
// skips its work and runs onSkipped if there is one. addRequestToQueue passes none, so such a
// request ends without a success or failure call, though it still counts as ended.
void TWNimbara::enqueue(Work work, std::function<void()> onSkipped)
{
    auto token = std::make_shared<nimbara::CancelToken>();
    {
        // Registered and counted before the block is handed to the queue. Otherwise a quick
        // operation could end before it was counted, and the pending count would be wrong.
        std::lock_guard lock(m_mutex);
        m_operations.append(token);
        ++m_pendingOperations;
    }
    m_opQueue->addOperation([this, token, work = std::move(work), onSkipped = std::move(onSkipped)] {
        if (!token->isCancelled())
            work(token);
        else if (onSkipped)
            onSkipped();
        {
            // The token leaves the list before the count drops, so cancelCurrentOperation no
            // longer finds this operation when the delegate hears that processing has finished.
            std::lock_guard lock(m_mutex);
            m_operations.removeOne(token);
        }
        operationEnded();
    });
}

// Reports the end of processing when the last pending operation is done and no batch is open. The
// delegate is called directly on the thread that ran the operation, not through the main thread as
// the results are, and outside the lock so that it may use the accessors.
void TWNimbara::operationEnded()
{
    TWNimbaraDelegate *d = nullptr;
    {
        std::lock_guard lock(m_mutex);
        --m_pendingOperations;
        if (m_pendingOperations != 0 || m_shouldExpectAdditionalTasks)
            return;
        d = m_delegate;
    }
    if (d)
        d->nimbaraProcessingFinished(this);
}

void TWNimbara::sendRequest(const nimbara::HttpRequest &request,
                            const QString &context,
                            const std::shared_ptr<nimbara::CancelToken> &cancel)
{
    // Copied so that the cancel token can be attached to a request that came in as const.
    nimbara::HttpRequest r = request;
    r.cancel = cancel;
    const nimbara::HttpResponse response = nimbara::HttpTransfer::send(r);
    if (response.outcome != nimbara::HttpResponse::Outcome::Received) {
        // No reply at all: the transfer's own error, never a success.
        TWLog::appendLog(QStringLiteral("Nimbara request %@ failed: %@"), context, response.errorText);
        postError(TWNimbaraError::withMessage(response.errorText), context);
        return;
    }
    // Every received reply goes on, whatever its status, because an error status may carry a JSON
    // body with the server's own message.
    processReturnedData(response.body, context, response.status);
}

void TWNimbara::processReturnedData(const QByteArray &data, const QString &context, int returnCode)
{
    const QString text = QString::fromUtf8(data);
    // Checks for valid UTF-8 by a round trip. A malformed byte such as FF decodes to the
    // replacement character, which encodes as EF BF BD and no longer equals the input. An empty
    // body passes this test and fails in the parser below.
    if (text.toUtf8() != data) {
        TWLog::appendLog(QStringLiteral("Error: no data returned"));
        postError(TWNimbaraError::withMessage(kNoData), context);
        return;
    }
    const std::string bytes = data.toStdString();
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error &e) {
        const QString trimmed = text.trimmed();
        // Tells a reply that is not JSON from one with a mistake in it. A page starting with "<"
        // has a first character that no JSON value can have, and an empty body or {"a": ends
        // early; both give the general server message. Something like {a} gives the parser's own
        // text.
        const bool unrecognisedLeadingCharacter
            = !trimmed.isEmpty() && !QStringLiteral("{[\"-0123456789tfn").contains(trimmed.at(0));
        const bool endedEarly = std::string(e.what()).find("unexpected end of input") != std::string::npos;
        TWNimbaraError error;
        if (unrecognisedLeadingCharacter || endedEarly) {
            bool selfHosted = false;
            {
                std::lock_guard lock(m_mutex);
                selfHosted = m_nimbaraServerEnabled && !m_nimbaraServerURLString.isEmpty();
            }
            error = TWNimbaraError::withMessage(selfHosted ? kSelfHostedServerError : kPublicServerError);
        } else {
            error = TWNimbaraError::withMessage(QString::fromUtf8(e.what()));
        }
        TWLog::appendLog(QStringLiteral("Error with Nimbara output: %@"), redacted(text));
        postError(error, context);
        return;
    }
    const QVariant result = toVariant(parsed);
    // Comes before the status check so that the server's own text wins over the general messages
    // below. The presence of the key decides, whatever its value.
    if (result.typeId() == QMetaType::QVariantMap && result.toMap().contains(QStringLiteral("error"))) {
        TWNimbaraError error;
        // This dialect keeps just the "error" entry; the standard one keeps the whole reply, so
        // the delegate can read further entries from userInfo.
        if (m_dialect == Dialect::PreferenceSync)
            error.userInfo.insert(QStringLiteral("error"), result.toMap().value(QStringLiteral("error")));
        else
            error.userInfo = result.toMap();
        postError(error, context);
        return;
    }
    // Reached only with valid JSON that has no top-level "error". The three listed statuses become
    // failures with a fixed text, and other statuses are passed on as success.
    switch (returnCode) {
    case 500:
        TWLog::appendLog(QStringLiteral("500 error"));
        postError(TWNimbaraError::withMessage(QStringLiteral(
                      "Server error. Please check your Nimbara Server Apache log file to see the cause.")),
                  context);
        return;
    case 404:
        TWLog::appendLog(QStringLiteral("Nimbara server not found."));
        postError(TWNimbaraError::withMessage(QStringLiteral("Server not found. This could be a temporary error or you "
                                                             "may be using an outdated version of the Nimbara API.")),
                  context);
        return;
    case 403:
        TWLog::appendLog(QStringLiteral("URL forbidden"));
        postError(TWNimbaraError::withMessage(QStringLiteral("Forbidden. Please check permissions on the API directory "
                                                             "in your Nimbara Server installation directory.")),
                  context);
        return;
    default:
        postSuccess(result, context);
    }
}

// The result and context are copied into the block, since it outlives the queue operation that
// produced them. The delegate is looked up when the block runs, not now.
void TWNimbara::postSuccess(const QVariant &result, const QString &context)
{
    const std::weak_ptr<int> alive = m_alive;
    platform::MainThread::perform(
        [this, alive, result, context] {
            if (alive.lock())
                postSuccessOnMainThread(result, context);
        },
        false);
}

void TWNimbara::postError(const TWNimbaraError &error, const QString &context)
{
    const std::weak_ptr<int> alive = m_alive;
    platform::MainThread::perform(
        [this, alive, error, context] {
            if (alive.lock())
                postErrorOnMainThread(error, context);
        },
        false);
}

void TWNimbara::postSuccessOnMainThread(const QVariant &result, const QString &context)
{
    TWNimbaraDelegate *d = delegate();
    if (!d) {
        TWLog::appendLog(QStringLiteral("Unable to post success notification - no delegate set. Context: %@"), context);
        return;
    }
    // Looked up before the sign-in is handled, so a context without a route changes nothing.
    const SuccessRoute *route = findRoute(kSuccessRoutes, std::size(kSuccessRoutes), context);
    if (!route)
        return;
    if (context == QLatin1String("authenticate") && result.typeId() == QMetaType::QVariantMap
        && result.toMap().contains(QStringLiteral("name"))) {
        const QString name = Params::text(result.toMap().value(QStringLiteral("name")));
        // The name is written to the defaults before the notification goes out. loadSavedSettings
        // reads it back from there, and an older stored name or the username would otherwise
        // replace the one just set.
        setName(name);
        platform::UserDefaults &own = platform::UserDefaults::standardUserDefaults();
        own.setObject(name, kUserNameKey);
        own.synchronize();
        // Every client reloads before the delegate hears of the sign-in.
        platform::MainThread::perform(
            [] { platform::NotificationCenter::defaultCenter().postNotification(kUpdateSettingsNotification); }, true);
    }
    (d->*(route->method))(this, result);
}

void TWNimbara::postErrorOnMainThread(const TWNimbaraError &error, const QString &context)
{
    TWNimbaraDelegate *d = delegate();
    if (!d) {
        TWLog::appendLog(QStringLiteral("Unable to post failure notification - no delegate set. Context: %@"), context);
        return;
    }
    if (const FailureRoute *route = findRoute(kFailureRoutes, std::size(kFailureRoutes), context))
        (d->*(route->method))(this, error);
}

// Tokens are appended in queue order and removed when their operation ends, so the first in the
// list belongs to the oldest unfinished one. The shared pointer keeps the token alive if the
// operation ends before cancel is called.
void TWNimbara::cancelCurrentOperation()
{
    std::shared_ptr<nimbara::CancelToken> first;
    {
        std::lock_guard lock(m_mutex);
        if (!m_operations.isEmpty())
            first = m_operations.first();
    }
    if (first)
        first->cancel();
}

void TWNimbara::cancelAllOperations()
{
    QList<std::shared_ptr<nimbara::CancelToken>> operations;
    {
        std::lock_guard lock(m_mutex);
        // The tokens are copied, not taken out of the list. Each operation still passes through
        // its queue block, which removes its token and lowers the pending count, so the finished
        // signal still comes after a cancel.
        operations = m_operations;
        m_uploadQueueSettings.clear();
    }
    for (const auto &operation : operations)
        operation->cancel();
}

// --- Presentation and utilities ---

void TWNimbara::showAlertForError(const TWNimbaraError &error)
{
    const QString message = error.message();
    TWLog::appendLog(QStringLiteral("Nimbara API error: %@"), redacted(message));
    // The alert is an optional hook; where none is installed, the error is only logged.
    if (const auto &alert = TWServiceHooks::shared().modalAlert)
        alert(QStringLiteral("Nimbara Error"), message);
}

QString TWNimbara::publicSiteURLString()
{
    // A site address saved in the defaults replaces the one built in.
    const QString site = platform::UserDefaults::standardUserDefaults().stringForKey(kSiteURLKey);
    return site.isEmpty() ? QStringLiteral(TW_NIMBARA_SITE_ADDRESS) : site;
}

QString TWNimbara::siteURLString() const
{
    QString site;
    {
        std::lock_guard lock(m_mutex);
        // A self-hosted server counts only when it is switched on and has an address; otherwise
        // the public site is used.
        if (m_nimbaraServerEnabled && !m_nimbaraServerURLString.isEmpty())
            site = m_nimbaraServerURLString;
    }
    if (site.isEmpty())
        site = publicSiteURLString();
    // One trailing slash is dropped because callers append paths that begin with a slash, as
    // apiURLString does with "/api/0".
    if (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site;
}

QString TWNimbara::apiURLString() const
{
    return siteURLString() + QStringLiteral("/api/0");
}

// Masks the password and its digest in text meant for the log. It takes m_mutex, so it must not be
// called with the lock held.
QString TWNimbara::redacted(const QString &text) const
{
    QString password;
    {
        std::lock_guard lock(m_mutex);
        password = m_password;
    }
    // Replacing an empty string would match at every position and fill the text with asterisks.
    if (password.isEmpty())
        return text;
    QString out = text;
    // The digest has to be replaced first. A short password such as "ab" may occur inside the hex
    // digest, and masking it first would break the digest up so that it no longer matched. Hex may
    // be written in either case, while the password is matched exactly.
    out.replace(sha512(password), QStringLiteral("********"), Qt::CaseInsensitive);
    out.replace(password, QStringLiteral("********"));
    return out;
}

// Lower-level hashing works on bytes, so the text is hashed as UTF-8; the same password then gives
// the same digest for saving, sending and redacting.
QString TWNimbara::sha512(const QString &text)
{
    return QString::fromLatin1(nimbara::Crypto::sha512Hex(text.toUtf8()));
}

QString TWNimbara::sha1(const QString &text)
{
    return QString::fromLatin1(nimbara::Crypto::sha1Hex(text.toUtf8()));
}

// 256 % 36 is 4, so the limit is 252, or seven full runs of the alphabet. Byte 37 gives index 1,
// "b", while 253 is thrown away; without that, the first four letters would come up more often.
// Rejected bytes leave the text short, hence the outer loop. An empty result for a positive length
// means that no random bytes could be had.
QString TWNimbara::randomString(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kLetters = 36;
    // Bytes at or above the last whole multiple of 36 are drawn again, so every character is equally likely.
    constexpr int kLimit = 256 - 256 % kLetters;
    QString text;
    text.reserve(length);
    while (text.size() < length) {
        const QByteArray bytes = nimbara::Crypto::randomBytes(length);
        if (bytes.isEmpty())
            return {};
        for (const char b : bytes) {
            const int value = static_cast<unsigned char>(b);
            if (value < kLimit && text.size() < length)
                text += QLatin1Char(alphabet[value % kLetters]);
        }
    }
    return text;
}

QString TWNimbara::sanitizeFilename(const QString &name)
{
    QString out;
    // Goes by code points, so a character stored as a surrogate pair becomes one underscore, not
    // two. Path separators, spaces and accented letters are replaced as well: "Änder 1.mov"
    // becomes "_nder_1.mov". Different names can therefore end up the same.
    for (const char32_t c : name.toUcs4()) {
        const bool keep = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.';
        out += keep ? QChar(static_cast<char16_t>(c)) : QLatin1Char('_');
    }
    return out;
}

// Works in two passes: the loop escapes what may not stand in a URL, and the replacements then
// escape characters that are legal there but would split or alter a form value. "50%&" becomes
// "50%25&" and then "50%25%26". The second pass leaves "%" alone, so nothing is escaped twice. A
// space becomes "%20", not "+".
QString TWNimbara::sanitizeURLParameter(const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QString input = value;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c.unicode() < 128 && allowedInURL(c.unicode())) {
            out += c;
            continue;
        }
        // The character's UTF-8 bytes, escaped (a surrogate pair is one character).
        const qsizetype length
            = c.isHighSurrogate() && i + 1 < input.size() && input.at(i + 1).isLowSurrogate() ? 2 : 1;
        // Escapes each UTF-8 byte by its high and low four bits, so "é" gives "%C3%A9". Both
        // halves of a surrogate pair have to be converted together, because one half alone has no
        // valid UTF-8 form.
        for (const char b : input.mid(i, length).toUtf8()) {
            const auto u = static_cast<unsigned char>(b);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[u >> 4]);
            out += QLatin1Char(hex[u & 15]);
        }
        // Steps over the second half of a pair; the loop's own increment covers the first.
        i += length - 1;
    }
    out.replace(QLatin1Char('&'), QStringLiteral("%26"));
    out.replace(QLatin1Char('"'), QStringLiteral("%22"));
    out.replace(QLatin1Char('<'), QStringLiteral("%3C"));
    out.replace(QLatin1Char('>'), QStringLiteral("%3E"));
    out.replace(QLatin1Char('='), QStringLiteral("%3D"));
    out.replace(QLatin1Char('?'), QStringLiteral("%3F"));
    out.replace(QLatin1Char('+'), QStringLiteral("%2B"));
    return out;
}

QString TWNimbara::fileMIMEType(const QString &path)
{
    // Matching by extension looks at the name only, so the file need not exist and its content is
    // not read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
}

// Maps three type identifiers to MIME prefixes and answers false for every other identifier, as
// well as for a file whose type is not valid.
bool TWNimbara::utiConformsTo(const QString &type, const QString &path)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    QString prefix;
    if (type == QLatin1String("public.movie"))
        prefix = QStringLiteral("video/");
    else if (type == QLatin1String("public.audio"))
        prefix = QStringLiteral("audio/");
    else if (type == QLatin1String("public.image"))
        prefix = QStringLiteral("image/");
    if (prefix.isEmpty() || !mime.isValid())
        return false;
    if (mime.name().startsWith(prefix))
        return true;
    // A type whose own name has another prefix still conforms if one of the types it derives from
    // has the right one.
    for (const QString &parent : mime.allAncestors()) {
        if (parent.startsWith(prefix))
            return true;
    }
    return false;
}

bool TWNimbara::isMovieFile(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    // The extension list catches common files that the system's MIME database does not know or
    // files under another type. The suffix is lower-cased first, so "CLIP.MOV" counts too. The
    // audio and image tests work the same way.
    return utiConformsTo(QStringLiteral("public.movie"), path)
           || QStringList{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v")}.contains(extension);
}

bool TWNimbara::isAudioFile(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return utiConformsTo(QStringLiteral("public.audio"), path)
           || QStringList{QStringLiteral("wav"), QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("mp3")}
                  .contains(extension);
}

bool TWNimbara::isImageFile(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return utiConformsTo(QStringLiteral("public.image"), path)
           || QStringList{QStringLiteral("png"),
                          QStringLiteral("jpg"),
                          QStringLiteral("jpeg"),
                          QStringLiteral("tif"),
                          QStringLiteral("tiff"),
                          QStringLiteral("bmp")}
                  .contains(extension);
}

// Returns the encoded picture, or an empty array for a null image, a size that cannot be used or a
// failed write. A fileType of 3 selects JPEG and any other value PNG.
QByteArray TWNimbara::resizeImage(const QImage &image, int width, int height, int fileType, double factor)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    // A zero side is worked out from the other to keep the proportions: a 1920 x 1080 picture with
    // width 0 and height 270 becomes 480 x 270. With both sides given, the picture is stretched to
    // fit them exactly.
    if (width == 0)
        width = qRound(height * (static_cast<double>(image.width()) / image.height()));
    else if (height == 0)
        height = qRound(width * (static_cast<double>(image.height()) / image.width()));
    // Also catches a call with both sides zero, where the computed width is zero again, and a very
    // narrow picture whose computed side rounds down to zero.
    if (width <= 0 || height <= 0)
        return {};
    const QImage scaled = image.size() == QSize(width, height)
                              ? image
                              : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, fileType == 3 ? "jpeg" : "png");
    // The factor runs from 0 to 1 and the writer expects 0 to 100, so 0.8 becomes 80. Values
    // outside the range are clamped; a negative quality would otherwise mean the writer's default.
    writer.setQuality(qBound(0, qRound(factor * 100.0), 100));
    // A picture with transparency gets a white ground in a format without one.
    const QImage flat = fileType == 3 && scaled.hasAlphaChannel() ? [&scaled] {
        QImage white(scaled.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter painter(&white);
        painter.drawImage(0, 0, scaled);
        return white;
    }()
                                                                   : scaled;
    if (!writer.write(flat))
        return {};
    return bytes;
}

void TWNimbara::connectToCommentSocketForFileID(long) {}

void TWNimbara::closeCommentSocket() {}
