/*
 * Collects usage events, keeps them in a cache file per program and uploads them about once a day,
 * provided the user has agreed. The constructor loads the cached events and counts the launch;
 * loadQC then settles the consent, records launch and system events, and queues an upload when one
 * is due. File writes and uploads run on the operation queue, network requests on the main thread,
 * and a recursive lock guards the cache, the consent flag and the time of the last write. At quit
 * the queue is drained before the cache is written one last time.
 */
#include "TWQC.h"

#include "Bundle.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "PropertyList.h"
#include "TWHelpLinks.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWOSDetect.h"
#include "TWServiceHooks.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <random>

namespace {

// One day between uploads, and 90 days (90 times 86400 seconds) before a new uid is drawn.
constexpr qint64 kUploadIntervalSeconds = 86400;
constexpr qint64 kUidLifetimeSeconds = 7776000;
constexpr qint64 kLaunchEventSpacingSeconds = 60;

// logQC, uid and uidAssigned are keys of the file at qcPlistPath, whose name is the same for each
// program; the other three go to the program's user defaults.
const QString kLogQC = QStringLiteral("logQC");
const QString kUid = QStringLiteral("uid");
const QString kUidAssigned = QStringLiteral("uidAssigned");
const QString kLaunchCount = QStringLiteral("launchCount");
const QString kLastSubmission = QStringLiteral("lastSubmission");
const QString kLastOSVersion = QStringLiteral("lastOSVersion");

// This and the next three functions hold their object in a local static, so it is made on first
// use and is ready even for a call during static initialization.
std::mutex &singletonMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<TWQC> &singletonSlot()
{
    static std::unique_ptr<TWQC> slot;
    return slot;
}

std::mutex &addressMutex()
{
    static std::mutex mutex;
    return mutex;
}

QUrl &addressSlot()
{
    static QUrl address(QStringLiteral(TW_QC_SERVICE_ADDRESS));
    return address;
}

QVariantMap readQCPlist()
{
    // A missing or unreadable file, or one that holds no dictionary, reads as an empty map, which
    // loadQC takes as "not asked yet".
    const std::optional<QVariant> value = platform::PropertyList::readFile(TWQC::qcPlistPath());
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return {};
    return value->toMap();
}

// As root this is the console user's file: written for that user, never through a link (see SafeFile).
bool writeQCPlist(const QVariantMap &values)
{
    // Replaces the whole file, so callers read the map first and change just their own keys in it.
    return platform::PropertyList::writeFile(values, TWQC::qcPlistPath(), nullptr, true);
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Converts lists and maps recursively; types without a case of their own become text. The map
// {event: "launch", date: 1000} gives {"date":1000,"event":"launch"}, with the number left
// unquoted.
nlohmann::json toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QVariantMap: {
        nlohmann::json object = nlohmann::json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[it.key().toStdString()] = toJson(it.value());
        return object;
    }
    case QMetaType::QVariantList: {
        nlohmann::json array = nlohmann::json::array();
        for (const QVariant &item : value.toList())
            array.push_back(toJson(item));
        return array;
    }
    default:
        return value.toString().toStdString();
    }
}

} // namespace

TWQC *TWQC::sharedController()
{
    // The constructor runs under this lock, which is not recursive, so nothing it calls may ask
    // for the shared controller.
    const std::lock_guard<std::mutex> lock(singletonMutex());
    std::unique_ptr<TWQC> &slot = singletonSlot();
    if (!slot)
        slot.reset(new TWQC());
    return slot.get();
}

void TWQC::resetSharedControllerForTesting()
{
    // Declared outside the block so that the old controller is waited for and destroyed after the
    // lock is released; an operation still running can then take the lock without a deadlock.
    std::unique_ptr<TWQC> old;
    {
        const std::lock_guard<std::mutex> lock(singletonMutex());
        old = std::move(singletonSlot());
    }
    if (old && old->m_opQueue)
        old->m_opQueue->waitUntilAllOperationsAreFinished();
}

QString TWQC::bundleIdentifier()
{
    return platform::Bundle::mainBundle().bundleIdentifier();
}

QString TWQC::qcPlistPath()
{
    return TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.qc.plist");
}

QString TWQC::cacheFilePath(const QString &identifier)
{
    return TWLocalPaths::cacheDirectory(true) + QStringLiteral("/Tarnwell/QC") + QStringLiteral("/%1").arg(identifier);
}

QUrl TWQC::serviceAddress()
{
    const std::lock_guard<std::mutex> lock(addressMutex());
    // Returns a copy made under the lock, so a concurrent setServiceAddress cannot change it in
    // the caller's hands.
    return addressSlot();
}

void TWQC::setServiceAddress(const QUrl &address)
{
    const std::lock_guard<std::mutex> lock(addressMutex());
    addressSlot() = address;
}

QUrl TWQC::uploadURL()
{
    QUrl url = serviceAddress();
    // Replaces whatever path the configured address has; scheme, host and port are kept.
    url.setPath(QStringLiteral("/appdata/qc/qc.php"));
    return url;
}

TWQC::TWQC()
    : m_opQueue(std::make_unique<platform::OperationQueue>(1))
{
    const QString identifier = bundleIdentifier();
    if (!identifier.isEmpty()) {
        // Events an earlier run did not upload are taken up again. Anything but a list is ignored
        // and the cache starts empty.
        const std::optional<QVariant> cached = platform::PropertyList::readFile(cacheFilePath(identifier));
        if (cached && cached->typeId() == QMetaType::QVariantList)
            m_cache = cached->toList();
    }
    // Without an application object there is no quit signal, and the last write in willTerminate
    // has to be triggered some other way.
    if (QCoreApplication *app = QCoreApplication::instance())
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { willTerminate(); });
    const QVariant logQC = readQCPlist().value(kLogQC);
    // Consent must be on record as 1; with no answer stored, logging stays off until loadQC has
    // asked.
    m_shouldLog = logQC.isValid() && platform::UserDefaults::integerValue(logQC) == 1;
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // Each construction counts as a launch. loadQC asks its question from the second one on and
    // allows a first upload from the fourth.
    defaults.setInteger(defaults.integerForKey(kLaunchCount) + 1, kLaunchCount);
}

TWQC::~TWQC()
{
    // The quit handler and the queued operations capture this, so the signal is cut and the queue
    // drained before any member goes away.
    QObject::disconnect(m_quitConnection);
    if (m_opQueue)
        m_opQueue->waitUntilAllOperationsAreFinished();
    m_opQueue.reset();
    // The network object belongs to the main thread; a request still in flight ends with it.
    if (m_network) {
        QNetworkAccessManager *network = m_network.release();
        platform::MainThread::perform([network] { delete network; }, true);
    }
}

// A stored answer is used as it is; without one the user is asked, and the answer is stored. Only
// with consent does it go on to record events and check whether an upload is due.
void TWQC::loadQC(void *parentWindow)
{
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    QVariantMap qc = readQCPlist();
    if (qc.contains(kLogQC)) {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_shouldLog = platform::UserDefaults::boolValue(qc.value(kLogQC));
    } else {
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        // The constructor has already counted this launch: the first reads 1 and returns, the
        // second reads 2 and may ask.
        if (defaults.integerForKey(kLaunchCount) < 2)
            return;
        // Without an interface there is nobody to ask; the question comes at a later launch.
        if (!hooks.question)
            return;
        const int answer = hooks.question(
            QStringLiteral("Help improve Tarnwell software by submitting analytics and usage data"),
            QStringLiteral("Allow"),
            QStringLiteral("More Info"),
            QStringLiteral("Don't Allow"),
            QStringLiteral("This information helps us find problems and improve our software. It is anonymous and "
                           "cannot be used to identify you."),
            parentWindow);
        // 1 is taken as "Allow", 0 as "More Info" and anything else as a refusal. "More Info"
        // stores nothing, so the question comes again at the next call.
        if (answer == 0) {
            if (hooks.openURL)
                hooks.openURL(TWHelpLinks::analyticsInformationPage());
            return;
        }
        const bool allowed = answer == 1;
        {
            // Locked just for the assignment and not while the question is open, since a waiting
            // dialog would otherwise hold up the queue.
            const std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_shouldLog = allowed;
        }
        // Read again because another program may have changed the shared file while the question
        // was open; writing the earlier map would undo that.
        qc = readQCPlist();
        qc.insert(kLogQC, allowed);
        writeQCPlist(qc);
    }

    if (!shouldLog())
        return;
    logLoadEvent();
    logSystemSpecsEvent();

    {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_cache.isEmpty())
            return;
    }
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QDateTime lastSubmission = defaults.dateForKey(kLastSubmission);
    // After an upload 90000 seconds ago the next one is due; at exactly 86400 it is not yet.
    // Without a recorded upload the launch count decides.
    const bool due = lastSubmission.isValid()
                         ? lastSubmission.secsTo(QDateTime::currentDateTimeUtc()) > kUploadIntervalSeconds
                         : defaults.integerForKey(kLaunchCount) >= 4;
    if (due && m_opQueue)
        m_opQueue->addOperation([this] { uploadData(); });
}

void TWQC::logLoadEvent()
{
    const qint64 now = nowSeconds();
    {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Keeps launches in quick succession from filling the cache, which may also hold events of
        // earlier runs. With a launch recorded at 1000, one at 1059 is dropped and one at 1060 is
        // recorded.
        for (const QVariant &item : std::as_const(m_cache)) {
            const QVariantMap event = item.toMap();
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("launch")
                && now - event.value(QStringLiteral("date")).toLongLong() < kLaunchEventSpacingSeconds) {
                return;
            }
        }
    }
    logQCEvent({{QStringLiteral("event"), QStringLiteral("launch")}, {QStringLiteral("date"), now}});
}

void TWQC::logSystemSpecsEvent()
{
    const QString version = TWOSDetect::osxVersion();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // Recorded once per system version: the last one seen is kept in the user defaults, and an
    // unknown version is skipped without touching it.
    if (version.isEmpty() || version == defaults.stringForKey(kLastOSVersion))
        return;
    defaults.setObject(version, kLastOSVersion);
    logQCEvent({{QStringLiteral("event"), QStringLiteral("specs")},
                {QStringLiteral("date"), nowSeconds()},
                {QStringLiteral("data"), version}});
}

void TWQC::logQCEvent(const QVariantMap &event)
{
    if (event.isEmpty())
        return;
    bool due = false;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_cache.append(event);
        // Limits writes to about one a second. An event that comes 400 milliseconds after a write
        // stays in memory until a later event or willTerminate writes the cache.
        due = !m_lastCacheWrite || m_lastCacheWrite->msecsTo(QDateTime::currentDateTimeUtc()) > 1000;
    }
    if (due)
        writeCache();
}

void TWQC::writeCache()
{
    // Spares the queue an operation when logging is off. After willTerminate the queue is gone,
    // and this does nothing.
    if (!shouldLog() || !m_opQueue)
        return;
    m_opQueue->addOperation([this] { writeCacheOnThread(); });
}

void TWQC::writeCacheOnThread()
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Checked again because consent may have been withdrawn while the operation waited in the
    // queue.
    if (!m_shouldLog)
        return;
    const QString identifier = bundleIdentifier();
    if (identifier.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error: unable to save QC data. Bundle ID not found."));
        return;
    }
    // Writes the whole cache, not just the new events, so the file matches the memory. The lock is
    // held meanwhile, and logQCEvent waits for it.
    platform::PropertyList::writeFile(m_cache, cacheFilePath(identifier), nullptr, true);
    m_lastCacheWrite = QDateTime::currentDateTimeUtc();
}

void TWQC::setQCLogging(bool enabled)
{
    // The file is changed before the flag; its other keys, the uid among them, are carried over.
    QVariantMap qc = readQCPlist();
    qc.insert(kLogQC, enabled);
    writeQCPlist(qc);
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_shouldLog = enabled;
}

void TWQC::toggleQCLogging(QObject *checkbox)
{
    if (!checkbox)
        return;
    // Read as a property, so any QObject will do. One without a "checked" property counts as
    // unchecked and switches logging off.
    setQCLogging(checkbox->property("checked").toBool());
}

void TWQC::awakeFromNib()
{
    if (m_qcShouldLogCheckbox)
        m_qcShouldLogCheckbox->setProperty("checked", shouldLog());
}

QString TWQC::generateRandomString(int length)
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXZY0123456789");
    std::random_device random;
    QString text;
    text.reserve(length);
    // The remainder picks one of the 62 characters: 100 gives index 38, an "M". A length of 0
    // gives an empty text.
    for (int i = 0; i < length; ++i)
        text += letters.at(static_cast<qsizetype>(random() % static_cast<unsigned>(letters.size())));
    return text;
}

void TWQC::uploadData()
{
    // Held to the end, so no event can slip in between turning the cache into JSON and clearing
    // it; one logged meanwhile waits and goes into the next upload.
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_shouldLog || m_cache.isEmpty())
        return;

    QVariantMap qc = readQCPlist();
    const QDateTime assigned = qc.value(kUidAssigned).toDateTime();
    // A uid assigned 91 days ago (7862400 seconds) is replaced. One without a valid date does not
    // expire.
    const bool expired = assigned.isValid() && assigned.secsTo(QDateTime::currentDateTimeUtc()) > kUidLifetimeSeconds;
    if (!qc.contains(kUid) || expired) {
        qc.insert(kUid, generateRandomString(12));
        qc.insert(kUidAssigned, QDateTime::currentDateTimeUtc());
        writeQCPlist(qc);
    }

    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    QString identifier = bundle.bundleIdentifier();
    if (identifier.isEmpty())
        identifier = QStringLiteral("Unknown");
    QString version = bundle.version();
    if (version.isEmpty())
        version = QStringLiteral("Unknown");

    QVariantMap fields;
    fields.insert(QStringLiteral("uid"), qc.value(kUid).toString());
    fields.insert(QStringLiteral("app"), identifier);
    fields.insert(QStringLiteral("version"), version);
    // All events travel as one JSON text in a single form field.
    fields.insert(QStringLiteral("events"), QString::fromStdString(toJson(m_cache).dump()));
    postDictionary(fields, uploadURL());

    m_cache.clear();
    // Without this the constructor would load the same events at the next start and they would be
    // sent twice.
    QFile::remove(cacheFilePath(identifier));
    // Starts the one-day interval that loadQC checks.
    platform::UserDefaults::standardUserDefaults().setObject(QDateTime::currentDateTimeUtc(), kLastSubmission);
}

// Builds a multipart body, one part per field in key order. With the boundary B, uid = x becomes
// "--B", the disposition header, an empty line and "x", each ended by CR LF; "--B--" closes the
// body.
QByteArray TWQC::generateFormData(const QVariantMap &fields, const QString &boundary)
{
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        body += "--" + boundary.toUtf8() + "\r\n";
        const QVariant &value = it.value();
        // A local file URL sends the file's content, with its bare name and not the folder. Other
        // URLs are sent as text like any other value.
        if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile()) {
            const QString path = value.toUrl().toLocalFile();
            body += "Content-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"; filename=\""
                    + QFileInfo(path).fileName().toUtf8() + "\"\r\n";
            body += "Content-Type: application/octet-stream\r\n\r\n";
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                body += file.readAll();
        } else {
            body += "Content-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"\r\n\r\n";
            body += value.toString().toUtf8();
        }
        body += "\r\n";
    }
    body += "--" + boundary.toUtf8() + "--\r\n";
    return body;
}

void TWQC::postDictionary(const QVariantMap &fields, const QUrl &url)
{
    // The scheme is checked on its own because uploadURL sets a path even on an empty address, and
    // a URL of just a path still counts as valid.
    if (!url.isValid() || url.scheme().isEmpty()) {
        TWLog::appendLogAndPrint(QStringLiteral("Failed to establish a connection. Please try again later."));
        return;
    }
    // The header and the body must use the same boundary, and it must not occur in the data; hence
    // a fresh UUID that is passed along with the body.
    const QString boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray body = generateFormData(fields, boundary);
    TWLog::appendLog(QStringLiteral("Sending QC log to Tarnwell..."));
    // The request lives on the main thread's event loop and never blocks the queue.
    const std::weak_ptr<int> alive = m_alive;
    platform::MainThread::perform(
        [this, alive, body, boundary, url] {
            if (alive.lock())
                startRequest(body, boundary, url);
        },
        false);
}

void TWQC::startRequest(const QByteArray &body, const QString &boundary, const QUrl &url)
{
    // Made here and not in the constructor, because a network manager belongs to the thread that
    // creates it and needs that thread's event loop.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("multipart/form-data; boundary=%1").arg(boundary));
    QNetworkReply *reply = m_network->post(request, body);
    if (!reply) {
        TWLog::appendLogAndPrint(QStringLiteral("Failed to establish a connection. Please try again later."));
        return;
    }
    m_connection = reply;
    // The reply is the context object, so the handler goes away together with it.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        if (reply->error() != QNetworkReply::NoError)
            TWLog::appendLogAndPrint(QStringLiteral("Connection failed - %@"), reply->errorString());
        // A later request may have taken the place of this one; then its entry must stay.
        if (m_connection == reply)
            m_connection.clear();
        reply->deleteLater();
    });
}

// Runs when the application quits. Waiting operations are cancelled and a running one is awaited,
// so nobody else writes the file; the cache is then written directly on this thread, including
// events the one-second limit held back and those of a cancelled upload.
void TWQC::willTerminate()
{
    QObject::disconnect(m_quitConnection);
    if (m_opQueue) {
        m_opQueue->cancelAllOperations();
        m_opQueue->waitUntilAllOperationsAreFinished();
        m_opQueue.reset();
    }
    writeCacheOnThread();
}

QVariantList TWQC::cache() const
{
    // The caller gets a copy, which stays valid and unchanged while other threads go on logging.
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_cache;
}

std::optional<QDateTime> TWQC::lastCacheWrite() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastCacheWrite;
}

platform::OperationQueue *TWQC::opQueue() const
{
    // The controller keeps ownership. The result is null after willTerminate, so callers have to
    // check it.
    return m_opQueue.get();
}

bool TWQC::shouldLog() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_shouldLog;
}

QObject *TWQC::qcShouldLogCheckbox() const
{
    return m_qcShouldLogCheckbox;
}

void TWQC::setQcShouldLogCheckbox(QObject *checkbox)
{
    m_qcShouldLogCheckbox = checkbox;
}

bool TWQC::hasConnection() const
{
    // True from the start of a request until it finishes or its reply is destroyed.
    return !m_connection.isNull();
}
