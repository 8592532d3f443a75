/*
 * Keeps the watched rows and folders in step with the stored settings and the launch agent.
 * flipRow(), addWatchFolder() and removeFolder() change a list under m_lock, then call
 * toggleUpdaterWatcher(), which saves the folders, starts or stops the agent and posts the
 * configuration notification. Methods that hold m_lock call others that take it again, so it must
 * be a mutex its own thread can re-enter. The mail functions keep the sender's password in the
 * keychain and the server settings in the defaults, and a separate recursive search lists
 * application bundles below a folder.
 */
#include "TolvaneControl.h"

#include "DistributedNotificationCenter.h"
#include "FileTypes.h"
#include "TWEncryption.h"
#include "TWKeychain.h"
#include "TWLaunchd.h"
#include "TWLog.h"
#include "TolvaneSettings.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <sys/stat.h>

namespace tolvane {

namespace {

// Part of what identifies a stored password, with the label and the account: changing it would
// leave existing items unfound.
const QString kPasswordKind = QStringLiteral("Email password");
const QString kHelperProgram = QStringLiteral("Contents/MacOS/TolvaneHelper.app/Contents/MacOS/TolvaneHelper");
const QString kHelperBundle = QStringLiteral("Contents/MacOS/TolvaneHelper.app");
constexpr auto kHelperExitWait = std::chrono::seconds(10);

} // namespace

// A row without a binding name has no stored state: it stays at 0 and flipRow() refuses it. The
// subtitle starts empty until setSubtitle() fills it.
TWApp TWApp::appWithTitle(const QString &title,
                          const QString &icon,
                          const QString &bindingName,
                          const platform::UserDefaults &defaults)
{
    TWApp app{title, icon, bindingName, 0, {}};
    if (!bindingName.isEmpty())
        app.selected = static_cast<int>(defaults.integerForKey(bindingName));
    return app;
}

// The order here is the row number flipRow() takes, and the title is what setSubtitle() matches,
// so titles must stay distinct.
QList<TWApp> populateSupportedApps(const platform::UserDefaults &defaults)
{
    return {
        TWApp::appWithTitle(
            QStringLiteral("Compressor Batches"), QStringLiteral("compressor.png"), keys::watchQmaster, defaults),
        TWApp::appWithTitle(QStringLiteral("Final Cut Pro Render Files"),
                            QStringLiteral("finalcutpro.png"),
                            keys::watchFCPRenders,
                            defaults),
        TWApp::appWithTitle(
            QStringLiteral("Avid Precomputes"), QStringLiteral("avid.png"), keys::watchAvidRenders, defaults),
        TWApp::appWithTitle(QStringLiteral("Premiere Pro Preview Files"),
                            QStringLiteral("premiere.png"),
                            keys::watchPremiereRenders,
                            defaults),
        TWApp::appWithTitle(
            QStringLiteral("Adobe Media Encoder Queue"), QStringLiteral("ame.png"), keys::watchAMEQueue, defaults),
    };
}

// Rows and folders are read from the defaults once, here. From then on the lists in memory lead,
// and toggleUpdaterWatcher() writes the whole folder list over the stored one.
AgentControl::AgentControl(platform::UserDefaults &defaults, QString bundlePath)
    : m_defaults(defaults)
    , m_bundlePath(std::move(bundlePath))
    , m_rows(populateSupportedApps(defaults))
    , m_folders(defaults.stringArrayForKey(keys::watchFolders))
{}

// Returns a copy made under the lock, so a caller can go through the rows while another thread
// flips one.
QList<TWApp> AgentControl::rows() const
{
    std::lock_guard lock(m_lock);
    return m_rows;
}

QStringList AgentControl::folderArray() const
{
    std::lock_guard lock(m_lock);
    return m_folders;
}

void AgentControl::setSubtitle(const QString &title, const QString &subtitle)
{
    std::lock_guard lock(m_lock);
    for (TWApp &row : m_rows)
        if (row.title == title)
            row.subtitle = subtitle;
}

void AgentControl::flipRow(int row)
{
    {
        std::lock_guard lock(m_lock);
        if (row < 0 || row >= m_rows.size() || m_rows[row].bindingName.isEmpty())
            return;
        TWApp &app = m_rows[row];
        // Any value other than 0 turns to 0, so a stored 2 becomes 0 and the next flip gives 1.
        app.selected = app.selected != 0 ? 0 : 1;
        m_defaults.setInteger(app.selected, app.bindingName);
    }
    // The toggle works from both lists as they stand when it takes the lock, so another thread may
    // change them in between.
    toggleUpdaterWatcher();
}

// Folders are compared as path strings: a link to a listed folder counts as a new one. A duplicate
// returns false and leaves the agent untouched.
bool AgentControl::addWatchFolder(const QString &path)
{
    {
        std::lock_guard lock(m_lock);
        if (m_folders.contains(path))
            return false;
        m_folders.append(path);
    }
    toggleUpdaterWatcher();
    return true;
}

// Files and missing paths are skipped. Each new folder runs its own toggle, so three new folders
// save and notify three times.
void AgentControl::acceptDrop(const QStringList &paths)
{
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.exists() && info.isDir())
            addWatchFolder(info.absoluteFilePath());
    }
}

void AgentControl::removeFolder(int index)
{
    {
        std::lock_guard lock(m_lock);
        if (index < 0 || index >= m_folders.size())
            return;
        m_folders.removeAt(index);
    }
    toggleUpdaterWatcher();
}

void AgentControl::toggleUpdaterWatcher()
{
    std::lock_guard lock(m_lock);
    // Saved before the agent starts and the notification goes out, so that whoever reacts to
    // either can read the new list.
    m_defaults.setObject(m_folders, keys::watchFolders);
    m_defaults.synchronize();
    bool watching = !m_folders.isEmpty();
    // One folder or one row at exactly 1 is enough to keep the agent.
    for (const TWApp &row : m_rows)
        watching = watching || row.selected == 1;
    if (watching) {
        // A helper that already runs is not restarted; the notification below tells it of the
        // change.
        if (!platform::Workspace::isApplicationRunning(QString::fromLatin1(TolvaneSettings::kHelperIdentifier)))
            startUpdaterWatcher();
    } else {
        stopUpdaterWatcher();
    }
    platform::DistributedNotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(TolvaneSettings::kConfigUpdateNotification));
}

QString AgentControl::helperProgramPath() const
{
    // QDir takes an empty path as the current directory, which would give a path to some unrelated
    // place.
    if (m_bundlePath.isEmpty())
        return {};
    return QDir(m_bundlePath).filePath(kHelperProgram);
}

bool AgentControl::startUpdaterWatcher()
{
    std::lock_guard lock(m_lock);
    const QString program = helperProgramPath();
    if (program.isEmpty()) {
        TWLog::appendLog(
            QStringLiteral("Error - unable to determine helper path. Please report this error to Tarnwell."));
        // The handler runs on the caller's thread, possibly a toggle's, and with m_lock held, so
        // it must not wait for another thread that needs the lock.
        if (onError)
            onError(QStringLiteral("Error - unable to determine helper path"),
                    QStringLiteral("Please report this error to Tarnwell."));
        return false;
    }
    // With these launchd keys the helper starts as soon as the job is loaded and again after a
    // failed exit, while a clean exit leaves it ended.
    const QVariantMap settings{
        {QStringLiteral("Label"), QString::fromLatin1(TolvaneSettings::kLaunchAgentLabel)},
        {QStringLiteral("Program"), program},
        {QStringLiteral("RunAtLoad"), true},
        {QStringLiteral("KeepAlive"), QVariantMap{{QStringLiteral("SuccessfulExit"), false}}},
    };
    return TWLaunchd::startLaunchAgent(QString::fromLatin1(TolvaneSettings::kLaunchAgentLabel), settings, true);
}

// Returns at once if the helper is gone or cannot be watched; otherwise it blocks for up to ten
// seconds. m_lock is held throughout, so rows() on another thread waits as well.
void AgentControl::stopUpdaterWatcher()
{
    std::lock_guard lock(m_lock);
    const QString helper = QString::fromLatin1(TolvaneSettings::kHelperIdentifier);
    // Watch before the job goes, so that the helper's end cannot slip between the removal and the watch.
    QEventLoop loop;
    std::unique_ptr<QObject> watch = platform::Workspace::watchApplicationExit(helper, [&loop] { loop.quit(); });
    TWLaunchd::removeLaunchAgent(QString::fromLatin1(TolvaneSettings::kLaunchAgentLabel), true);
    if (!watch || !platform::Workspace::isApplicationRunning(helper))
        return;
    // The service manager ends the helper; wait for it so that a start that follows runs the new one. The watch
    // lives on this thread, so its report arrives through this loop, on the main thread as on a toggle's own.
    QTimer::singleShot(kHelperExitWait, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop ends on the helper's exit or on the time-out, so only asking again tells which it
    // was.
    if (platform::Workspace::isApplicationRunning(helper))
        TWLog::appendLog(QStringLiteral("TolvaneHelper still runs %d seconds after its job was removed"),
                         static_cast<int>(kHelperExitWait.count()));
}

// One lock spans both steps, so no toggle on another thread can come between them. The agent is
// started without looking at whether anything is watched.
bool AgentControl::relaunchHelper()
{
    std::lock_guard lock(m_lock);
    stopUpdaterWatcher();
    return startUpdaterWatcher();
}

// True means the version differs from the stored one: the helper has been stopped and the new
// version saved. Nothing here starts it again.
bool AgentControl::checkVersion(const QString &runningVersion)
{
    std::lock_guard lock(m_lock);
    if (runningVersion == m_defaults.stringForKey(keys::lastRunVersion))
        return false;
    stopUpdaterWatcher();
    m_defaults.setObject(runningVersion, keys::lastRunVersion);
    m_defaults.synchronize();
    return true;
}

namespace mail {

QString passwordItemLabel(const QString &from)
{
    return QStringLiteral("Tolvane - ") + from;
}

namespace {

// An existing item only gets the new password; the trusted list is used just when an item is
// created. An empty sender is refused, as the sender is both account and part of the label.
bool storePassword(const QString &from, const QString &password, const QStringList &trusted)
{
    if (from.isEmpty())
        return false;
    const QString label = passwordItemLabel(from);
    if (TWKeychain::checkForExistenceOfKeychainItem(label, kPasswordKind, from, QString()))
        return TWKeychain::modifyKeychainItem(label, kPasswordKind, from, QString(), password);
    if (trusted.isEmpty())
        return TWKeychain::addKeychainItem(label, kPasswordKind, from, password, QString());
    return TWKeychain::addKeychainItem(label, kPasswordKind, from, password, QString(), trusted);
}

} // namespace

bool changePassword(const QString &from, const QString &password, const QString &bundlePath)
{
    return storePassword(from, password, {QDir(bundlePath).filePath(kHelperBundle)});
}

QString presetHost(int index)
{
    switch (index) {
    case 1:
        return QStringLiteral("smtp.gmail.com");
    case 2:
        return QStringLiteral("smtp-mail.outlook.com");
    case 3:
        return QStringLiteral("smtp.mail.yahoo.com");
    case 4:
        return QStringLiteral("smtp.mail.me.com");
    default:
        return {};
    }
}

// An index without a host, such as 0 or 5, changes nothing.
bool applyEmailPreset(platform::UserDefaults &defaults, int index)
{
    const QString host = presetHost(index);
    if (host.isEmpty())
        return false;
    defaults.setObject(host, keys::emailServer);
    defaults.setInteger(1, keys::emailUseAuth);
    defaults.setInteger(1, keys::emailUseTLS);
    // A port set for an earlier server must not carry over to the preset's host.
    defaults.removeObjectForKey(keys::emailPort);
    defaults.synchronize();
    return true;
}

// The user's port is tried first: 2525 with defaults 25 and 587 gives 2525, 25, 587. A port
// already among the defaults keeps its place there, and 0 or 70000 is ignored. The range is
// checked before the cast to int.
QList<int> testMailPorts(qint64 emailPort, const QList<int> &defaultPorts)
{
    QList<int> ports = defaultPorts;
    if (emailPort > 0 && emailPort <= 65535 && !ports.contains(static_cast<int>(emailPort)))
        ports.prepend(static_cast<int>(emailPort));
    return ports;
}

// Returns false if there is nothing to move or the keychain refuses. The old entry is removed only
// after the keychain has taken the password, so a failed move can be tried again.
bool moveLegacyPassword(platform::UserDefaults &defaults, const QString &resourcesFolder)
{
    const QByteArray stored = defaults.dataForKey(keys::emailPassword);
    const QString from = defaults.stringForKey(keys::emailFromAddress);
    if (stored.isEmpty() || from.isEmpty())
        return false;
    const QString passphrase = TolvaneSettings::passphrase(TolvaneSettings::Passphrase::EmailPassword, resourcesFolder);
    QByteArray plain = TWEncryption::AESDecryptData(stored, passphrase);
    // The last cipher block was padded with spaces: they are not part of the password.
    while (plain.endsWith(' '))
        plain.chop(1);
    if (!storePassword(from, QString::fromUtf8(plain), {}))
        return false;
    defaults.removeObjectForKey(keys::emailPassword);
    defaults.synchronize();
    return true;
}

// A notice counts only if it is switched on and has a recipient. A phone field holding only
// letters stores empty data, so it does not count.
bool emailSetupRequired(const platform::UserDefaults &defaults)
{
    if (!defaults.stringForKey(keys::emailServer).isEmpty())
        return false;
    const bool mail
        = defaults.integerForKey(keys::notifyEmail) == 1 && !defaults.stringForKey(keys::emailToAddress).isEmpty();
    const bool text
        = defaults.integerForKey(keys::notifyText) == 1 && !defaults.dataForKey(keys::txtMessagePhoneNumber).isEmpty();
    return mail || text;
}

} // namespace mail

namespace {

// Device and inode together identify a folder whatever path leads to it; an inode number alone can
// recur on another volume.
struct FolderId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId &other) const = default;
};

size_t qHash(const FolderId &id, size_t seed = 0)
{
    return ::qHash(quint64(id.device), seed) ^ ::qHash(quint64(id.inode), seed);
}

bool folderId(const QString &path, FolderId *id)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// The added slash keeps "/Applications2" from counting as inside "/Applications". The root is
// tested apart, because adding a slash to it would give "//".
bool within(const QString &path, const QString &folder)
{
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

void collectApplications(const QString &folder,
                         const QString &localApplications,
                         QSet<FolderId> &seen,
                         QStringList &found)
{
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        // Where the link leads, with every link on the way resolved.
        const QString target = info.canonicalFilePath();
        // Both directions matter: a link into the applications folder repeats what is found there,
        // and a link to a parent, such as "/", would lead down into it again. A link to
        // "/opt/apps" is followed.
        if (within(target, localApplications) || within(localApplications, target)) {
            TWLog::appendLog(QStringLiteral("Warning: Symbolic link links back to itself."));
            return;
        }
    }
    FolderId id{};
    if (!folderId(folder, &id) || seen.contains(id))
        return;
    // Marked before going deeper, so a loop of links ends when it comes back to this folder.
    seen.insert(id);
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        // Tested first, so a bundle is listed but never entered, and "Player.APP" counts too.
        // Other packages are neither listed nor searched.
        if (entry.suffix().toLower() == QLatin1String("app"))
            found.append(path);
        else if (entry.isDir() && !platform::FileTypes::isPackageAtPath(path))
            collectApplications(path, localApplications, seen, found);
    }
}

} // namespace

QStringList applicationsInFolder(const QString &folder, const QString &localApplications)
{
    QSet<FolderId> seen;
    QStringList found;
    const QString canonicalRoot = QFileInfo(localApplications).canonicalFilePath();
    // Link targets are compared in resolved form, so the root must be resolved too. If it does not
    // exist the result is empty, and the path as given is used.
    collectApplications(folder, canonicalRoot.isEmpty() ? localApplications : canonicalRoot, seen, found);
    return found;
}

} // namespace tolvane
