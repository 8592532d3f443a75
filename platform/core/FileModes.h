#pragma once

#include <QString>

#include <sys/types.h>

namespace platform {

// The permissions a plain save gives: 0666 less the process's umask for a file, 0777 less it for a folder.
// Files first written privately (a temporary file of mode 0600, a folder of 0700) get them before they are
// moved into place, so that what the person saves looks like any other file they save.
class FileModes
{
public:
    // The process's umask, read without changing it.
    static mode_t umask();
    static mode_t plainFileMode();
    static mode_t plainFolderMode();
    // Gives a file or folder (not what a folder holds) the plain permissions; false when that fails.
    static bool givePlainPermissions(const QString &path);
};

} // namespace platform
