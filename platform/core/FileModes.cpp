#include "FileModes.h"

#include <QFile>

#include <mutex>

#include <sys/stat.h>

namespace platform {

mode_t FileModes::umask()
{
    // Linux shows the umask in the process status; changing it to read it back would race with other
    // threads creating files.
    // A file of /proc reports a size of 0, so it is read to its end rather than line by line up to its size.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QByteArray text = status.readAll();
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(value);
            }
        }
    }
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

mode_t FileModes::plainFileMode()
{
    return 0666 & ~umask();
}

mode_t FileModes::plainFolderMode()
{
    return 0777 & ~umask();
}

bool FileModes::givePlainPermissions(const QString &path)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &info) != 0)
        return false;
    const mode_t mode = S_ISDIR(info.st_mode) ? plainFolderMode() : plainFileMode();
    return ::chmod(name.constData(), mode) == 0;
}

} // namespace platform
