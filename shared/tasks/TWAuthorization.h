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

    // Privileged file operations, done by the fixed operations of the privileged helper (in this process when
    // it runs as root): true when done. Paths are sent absolute with their folders' links resolved; the
    // helper follows no link on the way and acts on what it resolved.
    bool authRemoveFile(const QString &path);
    bool authTrashFile(const QString &path);
    bool authTrashFile(const QString &path, bool deleteOnRootAccount);
    bool authTrashFolderContents(const QString &folder);
    bool authTrashFolderContents(const QString &folder, bool deleteOnRootAccount);
    bool authMoveFolderContents(const QString &folder, const QString &destinationFolder);
    bool authMoveFile(const QString &from, const QString &to);
    bool authCopyFile(const QString &from, const QString &to);
    bool authCreateDir(const QString &path);
    // A new file owned by root with the source's bytes (at most 1 MiB) and the mode takes the destination's
    // place: for files that only root may change, such as service units of the whole machine.
    bool authInstallFile(const QString &source, const QString &destination, unsigned mode);

    // Opens, read-only, the block device of the volume mounted at the mount point (directly under a volume root),
    // for a card that only an administrator may read: the privileged helper checks the device on what it opened
    // and hands the descriptor over (this process opens it itself when it runs as root). A descriptor the caller
    // owns, or -1 with *error set (an errno value; -1 when not authorized).
    int authOpenDevice(const QString &mountPoint, int *error = nullptr);

    // Runs a tool with administrator rights: 0 done (a tool run async: started), -2 the tool does not exist,
    // -1 not authorized, else the error (an errno value). The system's file tools ("/bin/rm", "/bin/mv",
    // "/bin/cp", "/bin/mkdir", "/bin/chmod", "/usr/sbin/chown", "/usr/bin/touch") become the helper's fixed
    // operations; "/usr/bin/killall", "/usr/bin/ditto" and the maker's repair tool ("<bundle>.app/Contents/
    // MacOS/Brenmoor", which the helper runs only from a root-owned bundle) run as the helper's allowed tools;
    // any other tool is refused (EPERM) unless the process already runs as root.
    int authExecTask(const QString &toolPath, const QStringList &arguments);
    int authExecTask(const QString &toolPath, const QStringList &arguments, bool async);

    // A path as requests carry it: absolute, "." and ".." removed, the links of its folders resolved (the last
    // component itself is never resolved).
    static QString requestPath(const QString &path);

    // The trash name for an item whose name is taken: "<name>_<YYYYMMDDhhmmss>.<extension>".
    static QString trashNameForTakenName(const QString &name);

private:
    explicit TWAuthorization(bool withGUI);
    bool refusedAsSystemDirectory(const QString &path, const char *message) const;
    // One request of the fixed operations: in this process as root, else through the helper (asking for
    // the right first when needed). 0 or an errno value; -1 when not authorized.
    int perform(const QStringList &request);
    bool performed(const QStringList &request);
    // The same for an operation that hands a descriptor over.
    int performOpening(const QStringList &request, int *descriptor);
    static QStringList guard();

    mutable std::mutex m_mutex;
    std::unique_ptr<platform::PrivilegedSession> m_session;
    bool m_hasGUI = true;
    QString m_userDirectory;
};
