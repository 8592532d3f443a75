// The workspace's look-ups of programs speak D-Bus here, and only here outside the application shell.
#include "Workspace.h"

#include "ApplicationEndpoint.h"
#include "Bundle.h"
#include "FileTypes.h"
#include "StandardFolders.h"
#include "SystemTools.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace platform {

namespace {

// How deep below an Applications folder bundles are looked for.
constexpr int kSearchDepth = 3;

// Walks depth first and appends matches to found; depth is the number of levels still to list.
// Starting at 3, folder/X.app, folder/a/X.app and folder/a/b/X.app are reached, while
// folder/a/b/c/X.app is not.
void findBundles(const QString &folder, const QString &bundleIdentifier, int depth, QStringList &found)
{
    // Leaving out links keeps the walk inside the real tree. Sorting by name fixes the order of
    // the results, which matters because fullPathForApplication takes the first one.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (Workspace::isFilePackageAtPath(path)) {
            // A bundle is an end: what it holds is never searched.
            if (Bundle(path).bundleIdentifier() == bundleIdentifier)
                found << path;
            continue;
        }
        if (depth > 1)
            findBundles(path, bundleIdentifier, depth - 1, found);
    }
}

// The running copy's bundle: the executable of the process that owns the name.
QString runningBundlePath(const QString &bundleIdentifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QString();
    // The bus itself knows which process owns the name, so the program is not contacted. A name
    // without an owner gives an invalid reply, which ends here as "not running".
    const QDBusReply<uint> pid = bus.interface()->servicePid(ApplicationEndpoint::busName(bundleIdentifier));
    if (!pid.isValid() || pid.value() == 0)
        return QString();
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).symLinkTarget();
    if (executable.isEmpty())
        return QString();
    const QString bundle = Bundle::bundlePathForExecutable(executable);
    // The owner of the name may be an executable outside a bundle of this identifier; the empty
    // answer then sends fullPathForApplication on to the folder search.
    return Bundle(bundle).bundleIdentifier() == bundleIdentifier ? bundle : QString();
}

// Connects to a running program's object on the bus. Null means no session bus or no usable object
// there, so callers must test it before calling.
std::unique_ptr<QDBusInterface> endpoint(const QString &bundleIdentifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    auto remote = std::make_unique<QDBusInterface>(ApplicationEndpoint::busName(bundleIdentifier),
                                                   ApplicationEndpoint::objectPath(),
                                                   ApplicationEndpoint::interfaceName(),
                                                   bus);
    // A conditional expression does not move a local by itself; without std::move this would ask
    // for a copy, which unique_ptr forbids.
    return remote->isValid() ? std::move(remote) : nullptr;
}

} // namespace

bool Workspace::isFilePackageAtPath(const QString &path)
{
    return FileTypes::isPackageAtPath(path);
}

bool Workspace::isApplicationRunning(const QString &bundleIdentifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bundleIdentifier.isEmpty())
        return false;
    // Only the bus is asked whether the name is registered, so a program that has stopped
    // responding still counts as running.
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(ApplicationEndpoint::busName(bundleIdentifier));
    return reply.isValid() && reply.value();
}

QStringList Workspace::applicationsWithIdentifier(const QString &folder, const QString &bundleIdentifier)
{
    QStringList found;
    // An empty identifier would otherwise match any bundle that reports none.
    if (!bundleIdentifier.isEmpty())
        findBundles(folder, bundleIdentifier, kSearchDepth, found);
    return found;
}

// Looks for the running copy first, wherever it lies, then in the user's Applications folder, then
// in the local one; empty when none has it.
QString Workspace::fullPathForApplication(const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        return QString();
    if (const QString running = runningBundlePath(bundleIdentifier); !running.isEmpty())
        return running;
    for (const Domain domain : {Domain::User, Domain::Local}) {
        const QStringList found
            = applicationsWithIdentifier(StandardFolders::path(Folder::Applications, domain), bundleIdentifier);
        if (!found.isEmpty())
            return found.first();
    }
    return QString();
}

bool Workspace::launchApplication(const QString &bundleIdentifier, const QStringList &arguments)
{
    // Activation carries no arguments, so a call that has some starts a new process even while the
    // program runs, from the running copy's bundle when that can be found.
    if (isApplicationRunning(bundleIdentifier) && arguments.isEmpty())
        return activateApplication(bundleIdentifier);
    const QString path = fullPathForApplication(bundleIdentifier);
    if (path.isEmpty())
        return false;
    const QString executable = Bundle(path).executablePath();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable())
        return false;
    // The working folder is the one holding the bundle: /a/b/X.app starts in /a/b. True means the
    // process was started, not that it has registered on the bus yet.
    return QProcess::startDetached(executable, arguments, QFileInfo(path).absolutePath());
}

// Each path gets its own opener process, because the built-in entry for this tool accepts exactly
// one item. A failure does not stop the remaining paths, and an empty list answers true.
bool Workspace::openFiles(const QStringList &paths)
{
    bool allHanded = true;
    for (const QString &path : paths) {
        const SystemTools::Command command = SystemTools::resolve(QStringLiteral("/usr/bin/open"), {path});
        // An empty program is how resolve reports a tool that is unavailable or a call its entry
        // refused.
        if (command.program.isEmpty() || !QProcess::startDetached(command.program, command.arguments))
            allHanded = false;
    }
    return allHanded;
}

namespace {

// A call of the desktop file manager's interface with the items as file addresses.
bool callFileManager(const QString &method, const QStringList &paths, QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        return false;
    }
    QStringList uris;
    for (const QString &path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       method);
    // The list goes in as one array argument, followed by the startup id, which is left empty.
    call << uris << QString();
    // Blocks the calling thread for up to ten seconds; a timeout comes back as an error message
    // and takes the branch below.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace

bool Workspace::showFolders(const QStringList &folders, QString *error)
{
    return callFileManager(QStringLiteral("ShowFolders"), folders, error);
}

bool Workspace::showItems(const QStringList &paths, QString *error)
{
    return callFileManager(QStringLiteral("ShowItems"), paths, error);
}

bool Workspace::activateApplication(const QString &bundleIdentifier)
{
    const std::unique_ptr<QDBusInterface> remote = endpoint(bundleIdentifier);
    if (!remote)
        return false;
    remote->setTimeout(10000);
    // The empty list is still passed as an argument, so the method is called with its list and
    // opens nothing.
    const QDBusReply<bool> reply = remote->call(QStringLiteral("OpenFiles"), QStringList());
    return reply.isValid() && reply.value();
}

// No value means the program could not be reached or gave no valid answer within timeoutMs, which
// alone does not prove that it has ended. Otherwise the number is the program's own reply.
std::optional<int> Workspace::terminateApplication(const QString &bundleIdentifier, int timeoutMs)
{
    const std::unique_ptr<QDBusInterface> remote = endpoint(bundleIdentifier);
    if (!remote)
        return std::nullopt;
    remote->setTimeout(timeoutMs);
    const QDBusReply<int> reply = remote->call(QStringLiteral("Terminate"));
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

// The caller must keep the returned object: destroying it ends the watch. A program that is not
// running at the time of the call triggers nothing until it has registered and left again.
std::unique_ptr<QObject> Workspace::watchApplicationExit(const QString &bundleIdentifier, std::function<void()> ended)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    auto watcher = std::make_unique<QDBusServiceWatcher>(
        ApplicationEndpoint::busName(bundleIdentifier), bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceUnregistered, watcher.get(), [ended](const QString &) {
        if (ended)
            ended();
    });
    return watcher;
}

} // namespace platform
