#pragma once

// Writing inside a folder that a program owns, so that nobody who can change the folders around it (or plant
// links inside it) can redirect what is written: the folder is opened once, and every file, folder and link is
// then made relative to that descriptor with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), never through a
// link and never above the folder. Files are created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): something
// planted at a name makes the write fail (EEXIST, ELOOP) instead of following it. Plain POSIX; errors are errno
// values.

#include "FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace platform {

class BeneathFolder
{
public:
    BeneathFolder() = default;
    // Opens the folder at the path (links on the way to it are followed: where the folder is, is the caller's
    // choice). Invalid with *error set when it is not an existing folder.
    static BeneathFolder open(const QString &path, int *error = nullptr);
    // A folder below this one, reached without links.
    BeneathFolder openSubfolder(const QString &relative, int *error = nullptr) const;

    bool isValid() const { return m_fd.isOpen(); }
    int descriptor() const { return m_fd.get(); }
    QString path() const { return m_path; }

    // Opens a file below the folder (relative path without "..": RESOLVE_BENEATH); flags as for open(2), with
    // O_NOFOLLOW and O_CLOEXEC added. A descriptor, or -1 with errno set.
    int openFile(const QString &relative, int flags, mode_t mode = 0666) const;
    // Creates a new file (O_RDWR | O_CREAT | O_EXCL): never replacing or following anything at the name.
    int createFile(const QString &relative, mode_t mode = 0666) const;
    // Makes the folder and any missing folder above it, below this one; an existing folder counts. errno on failure
    // (ELOOP for a link on the way, ENOTDIR for something else in the way).
    bool makeFolders(const QString &relative, mode_t mode = 0777) const;
    // Makes a symbolic link holding the target text (never followed here); fails when the name is taken.
    bool makeLink(const QString &relative, const QByteArray &target) const;
    // Removes one entry that is not a folder (a file or a link, never what a link points to); a missing entry
    // counts as removed.
    bool removeEntry(const QString &relative) const;
    // Writes a whole file: a new hidden file beside the name, created exclusively, made durable and renamed over
    // the name (a link there is replaced, never followed). A new file gets 0666 less the umask; a regular file
    // replaced keeps its permissions.
    bool writeWhole(const QString &relative, const QByteArray &data, QString *error = nullptr) const;
    // Reads a whole regular file below the folder (not through a link); false for a link, a non-regular file, or
    // one larger than maxBytes.
    bool readWhole(const QString &relative, QByteArray *data, qint64 maxBytes, int *error = nullptr) const;

private:
    // The folder holding the relative path's last component, opened beneath this one, and that component.
    BeneathFolder parentOf(const QString &relative, QByteArray *name, int *error) const;

    FileDescriptor m_fd;
    QString m_path;
};

} // namespace platform
