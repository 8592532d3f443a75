#include "TWAuthorization.h"

#include "Machine.h"
#include "PrivilegedAccess.h"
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

#include <unistd.h>

namespace {

void systemLog(const QString &text)
{
    platform::SystemLog::write(text);
}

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
    QDir().mkpath(TWLocalPaths::trashDirectory() + QStringLiteral("/info"));
    QFile f(trashInfoPath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray text
        = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFileInfo(originalPath).absoluteFilePath(), "/")
          + "\nDeletionDate=" + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1()
          + "\n";
    return f.write(text) == text.size();
}

} // namespace

TWAuthorization *TWAuthorization::sharedController()
{
    return sharedController(true);
}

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
    if (isAuthorized())
        return true;
    if (!hasGUI()) {
        systemLog(QStringLiteral("Unable to authorize"));
        return false;
    }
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
    if (user.isNull() || password.isNull())
        return false;
    std::unique_ptr<platform::PrivilegedSession> session
        = platform::PrivilegedAccess::authorizer()->authorizeWithCredentials(user, password);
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
    std::unique_ptr<platform::PrivilegedSession> session;
    {
        std::lock_guard lock(m_mutex);
        session = std::move(m_session);
    }
    // Letting go of the session closes the helper's channel, which ends it.
}

bool TWAuthorization::refusedAsSystemDirectory(const QString &path, const char *message) const
{
    // The normalising test: links and ".." are resolved, and the system trees count as a whole.
    if (!TWLocalPaths::isPathSystemDirectory(path))
        return false;
    systemLog(platform::format(QString::fromLatin1(message), path));
    return true;
}

bool TWAuthorization::startTool(const QString &toolPath, const QStringList &arguments)
{
    if (platform::Machine::isRoot())
        return TWTaskEx::runTaskAndReturn(toolPath, arguments) != nullptr;
    return authExecTask(toolPath, arguments, true) == 0;
}

bool TWAuthorization::authRemoveFile(const QString &path)
{
    if (refusedAsSystemDirectory(path, "Unable to delete path %@ because it is a system directory."))
        return false;
    return startTool(QStringLiteral("/bin/rm"), {QStringLiteral("-Rdf"), path});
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
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    return base + platform::format(QStringLiteral("_%@.%@"), stamp, extension);
}

bool TWAuthorization::authTrashFile(const QString &path, bool deleteOnRootAccount)
{
    if (refusedAsSystemDirectory(path, "Unable to trash path %@ because it is a system directory."))
        return false;
    if (platform::Machine::isRoot() && deleteOnRootAccount)
        return authRemoveFile(path);
    QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    const QString folder = trashFilesFolder();
    QDir().mkpath(folder);
    const auto taken = [&](const QString &n) {
        return QFileInfo::exists(folder + QLatin1Char('/') + n) || QFileInfo(folder + QLatin1Char('/') + n).isSymLink()
               || QFileInfo::exists(trashInfoPath(n));
    };
    if (taken(name)) {
        // Two items of one name trashed within the same second would meet again: number the later ones.
        const QString dated = trashNameForTakenName(name);
        const qsizetype dot = dated.lastIndexOf(QLatin1Char('.'));
        name = dated;
        for (int i = 2; taken(name); ++i)
            name = dated.left(dot) + QStringLiteral(" %1").arg(i) + dated.mid(dot);
    }
    const bool recorded = writeTrashInfo(name, path);
    const bool moved = authMoveFile(path, folder + QLatin1Char('/') + name);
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
    bool all = true;
    for (const QString &item : folderItems(folder)) {
        bool ok = false;
        if (platform::Machine::isRoot() && deleteOnRootAccount)
            ok = TWTaskEx::runTaskAndReturn(QStringLiteral("/bin/rm"),
                                            {QStringLiteral("-R"), QStringLiteral("-f"), item})
                 != nullptr;
        else
            ok = authTrashFile(item);
        all = all && ok;
    }
    return all;
}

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
    if (!QFileInfo::exists(from) && !QFileInfo(from).isSymLink())
        return false;
    if (refusedAsSystemDirectory(from, "Unable to move path %@ because it is a system directory."))
        return false;
    return startTool(QStringLiteral("/bin/mv"), {QStringLiteral("-f"), from, to});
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
    return startTool(QStringLiteral("/bin/cp"),
                     {QStringLiteral("-f"), QStringLiteral("-p"), QStringLiteral("-R"), from, to});
}

bool TWAuthorization::authCreateDir(const QString &path)
{
    const bool started = startTool(QStringLiteral("/bin/mkdir"), {QStringLiteral("-p"), path});
    if (started)
        ::usleep(500);
    return started;
}

int TWAuthorization::authExecTask(const QString &toolPath, const QStringList &arguments)
{
    return authExecTask(toolPath, arguments, true);
}

int TWAuthorization::authExecTask(const QString &toolPath, const QStringList &arguments, bool async)
{
    const platform::SystemTools::Command command = platform::SystemTools::resolve(toolPath, arguments);
    if (command.program.isEmpty() || !QFileInfo::exists(command.program)) {
        systemLog(platform::format(QStringLiteral("Unable to execute task: path %@ doesn't exist"), toolPath));
        return -2;
    }
    if (platform::Machine::isRoot()) {
        if (async)
            TWTaskEx::runTaskAndReturn(toolPath, arguments);
        else
            TWTaskEx::runTask(toolPath, arguments);
        return 0;
    }
    if (!isAuthorized())
        authStart();
    std::lock_guard lock(m_mutex);
    if (!m_session)
        return -1;
    return m_session->run(command.program, command.arguments, !async);
}
