#pragma once

// Writing whole files so that nobody else can redirect the write or see it half done:
//  - the bytes go to a new hidden file beside the target, created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, so
//    a link planted at that name is never followed; a taken name makes it try another), are made durable,
//    and the file is then renamed over the target (a link at the target is replaced, never followed);
//  - a new file gets the permissions a plain save gives (0666 less the umask); a regular file replaced
//    keeps its own;
//  - a process running as root follows a link on the way only inside folders that nobody but root can
//    change; inside anyone else's folder (a user's home, a shared folder) a link on the way is refused. What
//    root makes in a user's folder (the file, missing folders) is given to that user through its descriptor
//    before it is renamed into place. So a link a user plants never makes root write, or hand over, a file
//    elsewhere.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace platform {

class SafeFile
{
public:
    struct Options
    {
        // Missing folders above the file are made (0700 when root makes them in a user's folder).
        bool makeFolders = false;
        // The file must not exist yet: it is created in place, never replacing anything (EEXIST).
        bool exclusive = false;
    };

    static bool write(const QString &path, const QByteArray &data, QString *error, Options options);
    static bool write(const QString &path, const QByteArray &data, QString *error = nullptr)
    {
        return write(path, data, error, Options());
    }

    // A folder opened the way write() opens it: an O_PATH descriptor, or -1 with *error set (an errno value).
    // What is made in it must be given to *owner and *group ((uid_t)-1 and (gid_t)-1 when nobody).
    struct Folder
    {
        int fd = -1;
        uid_t owner = static_cast<uid_t>(-1);
        gid_t group = static_cast<gid_t>(-1);
    };
    static Folder openFolder(const QString &folder, bool makeFolders, int *error);

    // The permissions a plain save gives a new file: 0666 less the process's umask.
    static mode_t newFilePermissions();

    // Creates a new hidden file for a name in an open folder (".<name>.<random>"), exclusively and without
    // following a link; its descriptor (write only, mode 0600), or -1 with *error set.
    static int createTemporary(int folder, const QString &name, QString *temporaryName, int *error);
};

} // namespace platform
