/*
 * Carries out file operations and a few system tools with administrator rights. Each operation
 * becomes a request, a list of words that starts with a verb such as "remove" and goes on with
 * resolved paths. A process that is already root performs the request directly, and any other
 * sends it through a session that is obtained on first need and kept until authEnd. One mutex
 * guards the session and the interface flag. Destructive calls first turn down system directories,
 * and trashing is built from a record file plus a move.
 */
#include "TWAuthorization.h"

#include "Machine.h"
#include "PrivilegedAccess.h"
#include "SafeFile.h"
#include "SystemLog.h"
#include "SystemTools.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWTaskEx.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

void systemLog(const QString &text)
{
    platform::SystemLog::write(text);
}

// Hidden entries are listed, and the System filter brings in links whose target is gone; without
// these flags such items would stay behind when a folder is emptied. The list is complete before
// the caller starts to move things, so the changes do not disturb the loop.
QStringList folderItems(const QString &folder)
{
    QStringList items;
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names)
        items << QDir(folder).filePath(name);
    return items;
}

// The freedesktop trash: the item goes to "files", its record to "info/<name>.trashinfo".
QString trashFilesFolder()
{
    return TWLocalPaths::trashDirectory() + QStringLiteral("/files");
}

QString trashInfoPath(const QString &name)
{
    return TWLocalPaths::trashDirectory() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
}

bool writeTrashInfo(const QString &name, const QString &originalPath)
{
    // The path is made absolute and percent-encoded with slashes left alone, so "/home/a b/c" is
    // recorded as "/home/a%20b/c". The date is local time without a zone, as the trash format
    // wants it.
    const QByteArray text
        = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFileInfo(originalPath).absoluteFilePath(), "/")
          + "\nDeletionDate=" + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1()
          + "\n";
    platform::SafeFile::Options options;
    options.makeFolders = true;
    options.exclusive = true;
    return platform::SafeFile::write(trashInfoPath(name), text, nullptr, options);
}

// Arguments of an old system tool: its options (up to the first operand or "--") and its operands.
void splitArguments(const QStringList &arguments, QStringList *options, QStringList *operands)
{
    // For "-f -- -x a" the options are "-f" and the operands "-x" and "a". An argument with a dash
    // after the first operand counts as an operand too, and so does a single "-".
    bool ended = false;
    for (const QString &a : arguments) {
        if (!ended && a == QLatin1String("--"))
            ended = true;
        else if (!ended && operands->isEmpty() && a.size() > 1 && a.startsWith(QLatin1Char('-')))
            *options << a;
        else
            *operands << a;
    }
}

bool hasOptionLetter(const QStringList &options, QChar letter)
{
    // Finds a letter inside combined options, so "-Rp" contains p. Long options are passed over,
    // as their letters mean nothing on their own.
    for (const QString &o : options) {
        if (!o.startsWith(QLatin1String("--")) && o.contains(letter))
            return true;
    }
    return false;
}

// The fixed operations that stand for a call of one of the system's file tools; none when the tool is not
// one of them or the call is not one they can stand for.
std::optional<QList<QStringList>> fileToolRequests(const QString &tool, const QStringList &arguments)
{
    QStringList options;
    QStringList operands;
    splitArguments(arguments, &options, &operands);
    // Makes one request for each operand, with the operand's resolved path between head and tail.
    // With no operands the list is empty, which is different from having no translation at all.
    const auto each = [&operands](const QStringList &head, const QStringList &tail = {}) {
        QList<QStringList> requests;
        for (const QString &operand : operands)
            requests << head + QStringList{TWAuthorization::requestPath(operand)} + tail;
        return requests;
    };
    if (tool == QLatin1String("/bin/rm"))
        return each({QStringLiteral("remove")});
    if (tool == QLatin1String("/bin/mkdir"))
        return each({QStringLiteral("mkdir")});
    // With "-c" the tool must not make missing files, so the word "create" is left out of the
    // request.
    if (tool == QLatin1String("/usr/bin/touch"))
        return each({QStringLiteral("touch")},
                    hasOptionLetter(options, QLatin1Char('c')) ? QStringList() : QStringList{QStringLiteral("create")});
    // Only the form with one source and one target is translated. Several sources with a target
    // folder fall through to the end and have no request.
    if ((tool == QLatin1String("/bin/mv") || tool == QLatin1String("/bin/cp")) && operands.size() == 2) {
        QStringList request{tool == QLatin1String("/bin/mv") ? QStringLiteral("move") : QStringLiteral("copy"),
                            TWAuthorization::requestPath(operands[0]),
                            TWAuthorization::requestPath(operands[1])};
        if (tool == QLatin1String("/bin/cp") && hasOptionLetter(options, QLatin1Char('p')))
            request << QStringLiteral("keep");
        return QList<QStringList>{request};
    }
    // Options such as "-R" are not translated, so a call with them has no request. The first
    // operand is the mode or the owner, hence at least two are needed.
    if ((tool == QLatin1String("/bin/chmod") || tool == QLatin1String("/usr/sbin/chown")) && options.isEmpty()
        && operands.size() >= 2) {
        // Taking the first operand out leaves only paths for the lambda, which sees the same list
        // by reference. For the owner "admin:wheel" the last five letters are cut and "admin:root"
        // is sent.
        QString first = operands.takeFirst();
        // The group "wheel" of the old system is "root" here.
        if (tool == QLatin1String("/usr/sbin/chown") && first.endsWith(QLatin1String(":wheel")))
            first = first.left(first.size() - 5) + QStringLiteral("root");
        return each({tool == QLatin1String("/bin/chmod") ? QStringLiteral("chmod") : QStringLiteral("chown"), first});
    }
    return std::nullopt;
}

// Decides by exact path whether a call has to go through fileToolRequests. Each tool translated
// there has to be listed here as well, or its translation is not reached.
bool isFileTool(const QString &tool)
{
    static const QStringList tools = {QStringLiteral("/bin/rm"),
                                      QStringLiteral("/bin/mv"),
                                      QStringLiteral("/bin/cp"),
                                      QStringLiteral("/bin/mkdir"),
                                      QStringLiteral("/bin/chmod"),
                                      QStringLiteral("/usr/sbin/chown"),
                                      QStringLiteral("/usr/bin/touch")};
    return tools.contains(tool);
}

// The helper's allowed tools, by the old tool path.
QString allowedToolName(const QString &tool)
{
    // An empty name means that the tool is not on the list, and authExecTask then answers EPERM.
    if (tool == QLatin1String("/usr/bin/killall"))
        return QStringLiteral("killall");
    if (tool == QLatin1String("/usr/bin/ditto"))
        return QStringLiteral("ditto");
    // Matched by the end of the path, so the application's bundle may lie in any folder. The
    // request carries the actual path along with the name.
    if (tool.endsWith(QLatin1String(".app/Contents/MacOS/Brenmoor")))
        return QStringLiteral("brenmoor");
    return {};
}

} // namespace

TWAuthorization *TWAuthorization::sharedController()
{
    return sharedController(true);
}

// The flag counts only in the call that creates the instance; later calls get the same object
// whatever they pass. Use setHasGUI to change it afterwards. The lock keeps two threads from
// creating it twice.
TWAuthorization *TWAuthorization::sharedController(bool withGUI)
{
    static std::mutex creation;
    static std::unique_ptr<TWAuthorization> instance;
    std::lock_guard lock(creation);
    if (!instance)
        instance.reset(new TWAuthorization(withGUI));
    return instance.get();
}

TWAuthorization::TWAuthorization(bool withGUI)
    : m_hasGUI(withGUI)
{
    // A parent cannot hand its authorization down here: the helper serves only the process that started it.
    if (!platform::Machine::isRoot())
        m_userDirectory = TWLocalPaths::userDirectory();
}

TWAuthorization::~TWAuthorization()
{
    authEnd();
}

bool TWAuthorization::isAuthorized() const
{
    if (platform::Machine::isRoot())
        return true;
    std::lock_guard lock(m_mutex);
    return m_session != nullptr;
}

bool TWAuthorization::canAuthorize() const
{
    return hasGUI() || platform::Machine::isRoot();
}

// Tells only whether a session is held. A root process without one gets false here but true from
// isAuthorized.
bool TWAuthorization::authRef() const
{
    std::lock_guard lock(m_mutex);
    return m_session != nullptr;
}

bool TWAuthorization::hasGUI() const
{
    std::lock_guard lock(m_mutex);
    return m_hasGUI;
}

void TWAuthorization::setHasGUI(bool hasGUI)
{
    std::lock_guard lock(m_mutex);
    m_hasGUI = hasGUI;
}

QString TWAuthorization::userDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_userDirectory;
}

bool TWAuthorization::authStart()
{
    // An existing session is kept, so the person is not asked again for each operation.
    if (isAuthorized())
        return true;
    // Without an interface nobody can be asked, so the attempt ends with a line in the system log.
    if (!hasGUI()) {
        systemLog(QStringLiteral("Unable to authorize"));
        return false;
    }
    // The mutex is not held while the authorizer runs, so other threads can still query the object
    // in the meantime. It is taken only to store the result.
    std::unique_ptr<platform::PrivilegedSession> session = platform::PrivilegedAccess::authorizer()->authorize();
    if (!session)
        return false; // cancelled or refused: no message
    std::lock_guard lock(m_mutex);
    m_session = std::move(session);
    return true;
}

bool TWAuthorization::authStartWithUser(const QString &user, const QString &password)
{
    if (platform::Machine::isRoot())
        return true;
    // Null means that no value was given and ends the attempt without a message. Empty strings are
    // passed on to the authorizer.
    if (user.isNull() || password.isNull())
        return false;
    std::unique_ptr<platform::PrivilegedSession> session
        = platform::PrivilegedAccess::authorizer()->authorizeWithCredentials(user, password);
    // A failed attempt also drops a session obtained earlier, so afterwards the object is not
    // authorized unless the process is root.
    if (!session) {
        {
            std::lock_guard lock(m_mutex);
            m_session.reset();
        }
        systemLog(QStringLiteral("Authorization failed. Invalid username or password"));
        TWLog::appendLog(QStringLiteral("Authorization failed. Invalid username or password"));
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_session = std::move(session);
    return true;
}

void TWAuthorization::authEnd()
{
    // Declared outside the locked block so that the session is destroyed after the mutex is
    // released. Other threads then do not wait for the helper to close.
    std::unique_ptr<platform::PrivilegedSession> session;
    {
        std::lock_guard lock(m_mutex);
        session = std::move(m_session);
    }
    // Letting go of the session closes the helper's channel, which ends it.
}

// True means refused and already logged, so callers return false before they make a request. The
// message must hold one "%@" for the path.
bool TWAuthorization::refusedAsSystemDirectory(const QString &path, const char *message) const
{
    // The normalising test: links and ".." are resolved, and the system trees count as a whole.
    if (!TWLocalPaths::isPathSystemDirectory(path))
        return false;
    systemLog(platform::format(QString::fromLatin1(message), path));
    return true;
}

QString TWAuthorization::requestPath(const QString &path)
{
    // The last part of the path is kept unresolved, so a request about a link concerns the link
    // and not its target. If /a/link points to /b and "new" does not exist, /a/link/new/x becomes
    // /b/new/x.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute == QLatin1String("/"))
        return absolute;
    // The deepest folder above that exists is resolved; the missing rest is kept as it is.
    QString existing = QFileInfo(absolute).path();
    QString rest = QFileInfo(absolute).fileName();
    // Climbs until a folder exists and collects the skipped names in front of the rest. The root
    // ends the loop in any case.
    while (existing != QLatin1String("/") && !QFileInfo(existing).isDir()) {
        rest = QFileInfo(existing).fileName() + QLatin1Char('/') + rest;
        existing = QFileInfo(existing).path();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    // Resolving can yield an empty string, and the unresolved folder is used then so that the path
    // stays absolute.
    const QString base = resolved.isEmpty() ? existing : resolved;
    return base == QLatin1String("/") ? QLatin1Char('/') + rest : base + QLatin1Char('/') + rest;
}

QStringList TWAuthorization::guard()
{
    // Appended after the paths of remove and move requests: the word "guard" followed by the
    // standard folders, so that whoever performs the request has that list at hand.
    return QStringList{QStringLiteral("guard")} + TWLocalPaths::standardFolders();
}

// Gives 0 on success, the status of the request otherwise, and -1 when no session could be had.
// The first call of a process that is not root may therefore ask the person for authorization.
int TWAuthorization::perform(const QStringList &request)
{
    if (platform::Machine::isRoot())
        return platform::DirectSession().perform(request);
    // Both calls take the mutex themselves, so they have to come before the lock below.
    if (!isAuthorized())
        authStart();
    // Held while the request runs, so requests go through the session one at a time and authEnd
    // waits for the current one. The session is tested again because it may be missing after a
    // refusal.
    std::lock_guard lock(m_mutex);
    if (!m_session)
        return -1;
    return m_session->perform(request);
}

bool TWAuthorization::performed(const QStringList &request)
{
    return perform(request) == 0;
}

int TWAuthorization::performOpening(const QStringList &request, int *descriptor)
{
    *descriptor = -1;
    if (platform::Machine::isRoot())
        return platform::DirectSession().performOpening(request, descriptor);
    // Follows the same order as perform: authorize first, then lock, then test the session. The
    // descriptor is already -1, so a failure here leaves the caller with nothing to close.
    if (!isAuthorized())
        authStart();
    std::lock_guard lock(m_mutex);
    if (!m_session)
        return -1;
    return m_session->performOpening(request, descriptor);
}

// On success the caller owns the descriptor and must close it. The error pointer may be null.
int TWAuthorization::authOpenDevice(const QString &mountPoint, int *error)
{
    int descriptor = -1;
    const int status = performOpening({QStringLiteral("opendevice"), requestPath(mountPoint)}, &descriptor);
    // Success needs both a zero status and a descriptor. One that arrives together with a failure
    // is closed here so that it does not leak, and a zero status without one is reported as
    // EPROTO.
    if (status != 0 || descriptor < 0) {
        if (descriptor >= 0)
            ::close(descriptor);
        if (error)
            *error = status != 0 ? status : EPROTO;
        return -1;
    }
    if (error)
        *error = 0;
    return descriptor;
}

bool TWAuthorization::authRemoveFile(const QString &path)
{
    if (refusedAsSystemDirectory(path, "Unable to delete path %@ because it is a system directory."))
        return false;
    // The path is resolved for the request, and the guard list goes along with it.
    return performed(QStringList{QStringLiteral("remove"), requestPath(path)} + guard());
}

bool TWAuthorization::authTrashFile(const QString &path)
{
    return authTrashFile(path, false);
}

QString TWAuthorization::trashNameForTakenName(const QString &name)
{
    const QFileInfo info(name);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    const QString extension = info.suffix();
    // Cuts the extension and its dot, so "report.pdf" leaves "report" and the result is
    // "report_STAMP.pdf". Only the last suffix counts: "a.tar.gz" becomes "a.tar_STAMP.gz".
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    return base + platform::format(QStringLiteral("_%@.%@"), stamp, extension);
}

bool TWAuthorization::authTrashFile(const QString &path, bool deleteOnRootAccount)
{
    if (refusedAsSystemDirectory(path, "Unable to trash path %@ because it is a system directory."))
        return false;
    // Root may delete outright when the caller asked for that. In all other cases the item goes to
    // the Trash, for root as well.
    if (platform::Machine::isRoot() && deleteOnRootAccount)
        return authRemoveFile(path);
    // Cleaning the path removes a trailing slash, without which "/a/b/" would give an empty name
    // instead of "b".
    QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    const QString folder = trashFilesFolder();
    // As root this is the console user's Trash: its folders are made for that user, never through a link.
    int error = 0;
    // Opened only to make sure that the folder exists and can be reached; the descriptor is closed
    // again at once because the move works with paths.
    const platform::SafeFile::Folder files = platform::SafeFile::openFolder(folder, true, &error);
    if (files.fd < 0)
        return false;
    ::close(files.fd);
    // A name is taken if the item exists, if it is a link whose target is gone, which exists()
    // alone would miss, or if a record of that name is left over.
    const auto taken = [&](const QString &n) {
        return QFileInfo::exists(folder + QLatin1Char('/') + n) || QFileInfo(folder + QLatin1Char('/') + n).isSymLink()
               || QFileInfo::exists(trashInfoPath(n));
    };
    if (taken(name)) {
        // Two items of one name trashed within the same second would meet again: number the later ones.
        const QString dated = trashNameForTakenName(name);
        // The number goes in front of the last dot, so the second clash gives "report_STAMP 2.pdf"
        // and the extension stays at the end. Counting starts at 2 because the dated name itself
        // is the first.
        const qsizetype dot = dated.lastIndexOf(QLatin1Char('.'));
        name = dated;
        for (int i = 2; taken(name); ++i)
            name = dated.left(dot) + QStringLiteral(" %1").arg(i) + dated.mid(dot);
    }
    // The record is written before the move, so an item does not land in the Trash ahead of it. A
    // failure to write it does not stop the move.
    const bool recorded = writeTrashInfo(name, path);
    const bool moved = authMoveFile(path, folder + QLatin1Char('/') + name);
    // Only a record made by this call is taken back; one that could not be written is not this
    // call's to remove.
    if (!moved && recorded)
        QFile::remove(trashInfoPath(name));
    return moved;
}

bool TWAuthorization::authTrashFolderContents(const QString &folder)
{
    return authTrashFolderContents(folder, false);
}

bool TWAuthorization::authTrashFolderContents(const QString &folder, bool deleteOnRootAccount)
{
    if (refusedAsSystemDirectory(folder,
                                 "Unable to trash folder contents of path %@ because it is a system directory."))
        return false;
    // One failing item does not stop the others. The result is true only if all of them went, and
    // an empty folder gives true.
    bool all = true;
    for (const QString &item : folderItems(folder)) {
        bool ok = false;
        if (platform::Machine::isRoot() && deleteOnRootAccount)
            ok = performed({QStringLiteral("remove"), requestPath(item)});
        else
            ok = authTrashFile(item);
        all = all && ok;
    }
    return all;
}

// Each item keeps its name in the destination. As in authTrashFolderContents, the loop goes on
// after a failure and the result covers all items.
bool TWAuthorization::authMoveFolderContents(const QString &folder, const QString &destinationFolder)
{
    if (refusedAsSystemDirectory(folder, "Unable to move contents of path %@ because it is a system directory."))
        return false;
    bool all = true;
    for (const QString &item : folderItems(folder)) {
        const bool ok = authMoveFile(item, QDir(destinationFolder).filePath(QFileInfo(item).fileName()));
        all = all && ok;
    }
    return all;
}

bool TWAuthorization::authMoveFile(const QString &from, const QString &to)
{
    if (from.isNull()) {
        systemLog(QStringLiteral("Error in authMoveFile: old path is null"));
        return false;
    }
    if (to.isNull()) {
        systemLog(QStringLiteral("Error in authMoveFile: new path is null"));
        return false;
    }
    // exists() follows links and is false for one whose target is gone, so links are asked about
    // separately and can still be moved. A missing source gives false without a log line.
    if (!QFileInfo::exists(from) && !QFileInfo(from).isSymLink())
        return false;
    if (refusedAsSystemDirectory(from, "Unable to move path %@ because it is a system directory."))
        return false;
    return performed(QStringList{QStringLiteral("move"), requestPath(from), requestPath(to)} + guard());
}

bool TWAuthorization::authCopyFile(const QString &from, const QString &to)
{
    if (from.isNull()) {
        systemLog(QStringLiteral("Error in authCopyFile: old path is null"));
        return false;
    }
    if (to.isNull()) {
        systemLog(QStringLiteral("Error in authCopyFile: new path is null"));
        return false;
    }
    if (!QFileInfo::exists(from) && !QFileInfo(from).isSymLink())
        return false;
    // Sends the word "keep", the same one that a call of cp with "-p" is translated to.
    return performed({QStringLiteral("copy"), requestPath(from), requestPath(to), QStringLiteral("keep")});
}

bool TWAuthorization::authCreateDir(const QString &path)
{
    return performed({QStringLiteral("mkdir"), requestPath(path)});
}

bool TWAuthorization::authInstallFile(const QString &source, const QString &destination, unsigned mode)
{
    // The mode is cut to the permission bits and the setuid, setgid and sticky bits, then sent as
    // octal text. A full mode of 0100755 becomes "755".
    return performed(
        {QStringLiteral("install"), requestPath(source), requestPath(destination), QString::number(mode & 07777, 8)});
}

int TWAuthorization::authExecTask(const QString &toolPath, const QStringList &arguments)
{
    return authExecTask(toolPath, arguments, true);
}

// Results below zero come from this side: -2 when the tool is missing, -1 when there is no
// session. Other values are EINVAL, EPERM or the status of a request, and 0 is success. File tools
// are done step by step in the call itself whatever async says.
int TWAuthorization::authExecTask(const QString &toolPath, const QStringList &arguments, bool async)
{
    // The resolved command serves only to check that the program exists here. What follows still
    // goes by the old tool path and the caller's arguments.
    const platform::SystemTools::Command command = platform::SystemTools::resolve(toolPath, arguments);
    if (command.program.isEmpty() || !QFileInfo::exists(command.program)) {
        systemLog(platform::format(QStringLiteral("Unable to execute task: path %@ doesn't exist"), toolPath));
        return -2;
    }
    if (isFileTool(toolPath)) {
        const std::optional<QList<QStringList>> requests = fileToolRequests(toolPath, arguments);
        if (!requests) {
            systemLog(platform::format(QStringLiteral("Unable to execute task: %@ with these arguments is not "
                                                      "done with administrator rights"),
                                       toolPath));
            return EINVAL;
        }
        // Stops at the first request that fails and returns its status. Those before it stay done.
        for (const QStringList &request : *requests) {
            if (const int status = perform(request))
                return status;
        }
        return 0;
    }
    if (platform::Machine::isRoot()) {
        // Already root: nothing to ask for, the tool runs as any other.
        if (async)
            TWTaskEx::runTaskAndReturn(toolPath, arguments);
        else
            TWTaskEx::runTask(toolPath, arguments);
        // As root the result tells only that the tool was handed over, since its exit status is
        // not passed on, even when the call waited for it.
        return 0;
    }
    const QString name = allowedToolName(toolPath);
    if (name.isEmpty()) {
        systemLog(platform::format(
            QStringLiteral("Unable to execute task: %@ is not one of the tools run with administrator rights"),
            toolPath));
        return EPERM;
    }
    // The word "start" or "wait" carries the async choice to the helper, and the tool goes by its
    // short name instead of the old path.
    QStringList request{QStringLiteral("tool"), async ? QStringLiteral("start") : QStringLiteral("wait"), name};
    if (name == QLatin1String("brenmoor"))
        request << requestPath(toolPath); // the repair tool's executable, then its arguments
    // For ditto, arguments without a leading dash are taken as paths and resolved like those of
    // the other requests. The other tools get their arguments unchanged, since those need not be
    // paths.
    for (const QString &a : arguments)
        request << (name == QLatin1String("ditto") && !a.startsWith(QLatin1Char('-')) ? requestPath(a) : a);
    return perform(request);
}
