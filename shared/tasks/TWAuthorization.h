#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace platform {
class PrivilegedSession;
}

// The process's one administrator authorization, and the file operations and tool runs made with it. The
// desktop asks once for an administrator's password; the right then lasts for the process's life. A
// process that already runs as root needs no authorization and runs the tools directly.
class TWAuthorization
{
public:
    // The singleton (made with a dialog allowed on first use).
    static TWAuthorization *sharedController();
    // The first call decides whether a dialog may be shown; later calls return the same instance.
    static TWAuthorization *sharedController(bool withGUI);

    ~TWAuthorization();
    TWAuthorization(const TWAuthorization &) = delete;
    TWAuthorization &operator=(const TWAuthorization &) = delete;

    bool authStart();
    bool authStartWithUser(const QString &user, const QString &password);
    void authEnd();
    bool isAuthorized() const;
    bool canAuthorize() const;

    // The authorization itself: the channel to the privileged helper, none while not authorized.
    bool authRef() const;
    bool hasGUI() const;
    void setHasGUI(bool hasGUI);
    QString userDirectory() const;

    // Privileged file operations: true when the tool was started.
    bool authRemoveFile(const QString &path);
    bool authTrashFile(const QString &path);
    bool authTrashFile(const QString &path, bool deleteOnRootAccount);
    bool authTrashFolderContents(const QString &folder);
    bool authTrashFolderContents(const QString &folder, bool deleteOnRootAccount);
    bool authMoveFolderContents(const QString &folder, const QString &destinationFolder);
    bool authMoveFile(const QString &from, const QString &to);
    bool authCopyFile(const QString &from, const QString &to);
    bool authCreateDir(const QString &path);

    // Runs a tool with administrator rights: 0 started (and, unless async, finished writing its output),
    // -2 the tool does not exist, -1 not authorized, else the error of the privileged start.
    int authExecTask(const QString &toolPath, const QStringList &arguments);
    int authExecTask(const QString &toolPath, const QStringList &arguments, bool async);

    // The trash name for an item whose name is taken: "<name>_<YYYYMMDDhhmmss>.<extension>".
    static QString trashNameForTakenName(const QString &name);

private:
    explicit TWAuthorization(bool withGUI);
    bool refusedAsSystemDirectory(const QString &path, const char *message) const;
    bool startTool(const QString &toolPath, const QStringList &arguments);

    mutable std::mutex m_mutex;
    std::unique_ptr<platform::PrivilegedSession> m_session;
    bool m_hasGUI = true;
    QString m_userDirectory;
};
