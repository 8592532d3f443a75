/*
 * Works out the standard folders as paths from the environment and Machine, afresh at each call.
 * StandardFolders::path picks the domain and then the folder, building user paths on the four XDG
 * base functions, which share envOr and home, or on xdgUserDir, which reads user-dirs.dirs. Only
 * the temporary folder is created and checked here; any other path is plain text and may name a
 * folder that does not exist yet. The one state kept between calls is the table of fallback
 * temporary folders, guarded by its own mutex.
 */
#include "StandardFolders.h"

#include "Machine.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
// An unset, empty or relative variable gives the fallback unchanged; an absolute one is cleaned,
// so "/data/x/../y/" becomes "/data/y".
QString envOr(const char *name, const QString &fallback)
{
    const QByteArray v = qgetenv(name);
    // The XDG rules ignore relative values.
    if (!v.isEmpty() && v.startsWith('/'))
        return QDir::cleanPath(QString::fromLocal8Bit(v));
    return fallback;
}

QString home()
{
    return QDir::cleanPath(Machine::processHome());
}

// A real folder of the process's user that nobody else may enter (made so when it is looser).
bool isPrivateFolderOfOurs(const QByteArray &path)
{
    // O_NOFOLLOW refuses a link as the last part of the path and O_DIRECTORY refuses anything but
    // a folder. The checks below use the descriptor, so the folder that is tested is also the one
    // whose mode is changed, even if the name is exchanged meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    // 0077 covers the rights of group and others: 0755 leaves 0055 and is tightened to 0700, while
    // 0700 leaves 0 and stays as it is. A folder that cannot be tightened does not count as
    // private.
    if (ours && (st.st_mode & 0077) != 0)
        ours = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ours;
}

// "$TMPDIR/tarnwell-<uid>", mode 0700. Anyone can make that name first in a shared folder; then this process
// makes a folder of its own under a fresh name ("tarnwell-<uid>-XXXXXX", once per process and temporary
// folder) and never falls back to the shared folder itself.
QString temporaryFolder()
{
    const QString base = envOr("TMPDIR", QStringLiteral("/tmp"));
    const QString fixed = base + QStringLiteral("/tarnwell-") + QString::number(::getuid());
    const QByteArray path = QFile::encodeName(fixed);
    // EEXIST only says that the name is taken, perhaps by a link or by another user's folder, so
    // the result is used only after the ownership check.
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolderOfOurs(path))
            return fixed;
    }
    static std::mutex mutex;
    static QHash<QString, QString> made;
    // The lock is held until the new folder is recorded, so two threads with the same base share
    // one folder instead of making two.
    std::lock_guard lock(mutex);
    const QString earlier = made.value(base);
    // The remembered folder is checked again at each use, because it may have been removed or
    // replaced since; a new one then takes its entry in the table.
    if (!earlier.isEmpty() && isPrivateFolderOfOurs(QFile::encodeName(earlier)))
        return earlier;
    // mkdtemp writes the chosen name over the six X characters in place, so it needs a buffer of
    // its own, from which the final path is read afterwards.
    QByteArray pattern = path + "-XXXXXX";
    // Without a folder of its own the function gives an empty path, for example when the base does
    // not exist; callers have to check for it.
    if (!::mkdtemp(pattern.data()))
        return {};
    const QString fresh = QFile::decodeName(pattern);
    made.insert(base, fresh);
    return fresh;
}
} // namespace

QString StandardFolders::configHome()
{
    return envOr("XDG_CONFIG_HOME", home() + QStringLiteral("/.config"));
}

QString StandardFolders::dataHome()
{
    return envOr("XDG_DATA_HOME", home() + QStringLiteral("/.local/share"));
}

QString StandardFolders::cacheHome()
{
    return envOr("XDG_CACHE_HOME", home() + QStringLiteral("/.cache"));
}

QString StandardFolders::stateHome()
{
    return envOr("XDG_STATE_HOME", home() + QStringLiteral("/.local/state"));
}

// With home "/home/u" and the kind "VIDEOS", the line XDG_VIDEOS_DIR="$HOME/Films" gives
// "/home/u/Films". The first matching line with an absolute value wins.
QString StandardFolders::xdgUserDir(const QString &kind, const QString &fallbackName)
{
    const QString h = home();
    QFile f(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (f.open(QIODevice::ReadOnly)) {
        const QString key = QStringLiteral("XDG_") + kind + QStringLiteral("_DIR=");
        while (!f.atEnd()) {
            QString line = QString::fromUtf8(f.readLine()).trimmed();
            // The key has to start the trimmed line, which also passes over entries commented out
            // with "#".
            if (!line.startsWith(key))
                continue;
            QString value = line.mid(key.size());
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            // "$HOME" is five characters long, so mid(5) keeps the rest with its slash. No other
            // variable is expanded.
            if (value.startsWith(QStringLiteral("$HOME")))
                value = h + value.mid(5);
            // A value that is still relative is passed over and the search goes on; when no line
            // fits, the fallback below applies.
            if (value.startsWith(QLatin1Char('/')))
                return QDir::cleanPath(value);
        }
    }
    return h + QLatin1Char('/') + fallbackName;
}

QString StandardFolders::path(Folder folder, Domain domain)
{
    switch (domain) {
    case Domain::User: {
        const QString data = dataHome();
        // Each Folder value is named here without a default, so a compiler that checks enum
        // switches can point out a newly added one.
        switch (folder) {
        case Folder::Applications:
            return data + QStringLiteral("/tarnwell/Applications");
        case Folder::AdminApplications:
            return data + QStringLiteral("/tarnwell/Applications/Utilities");
        case Folder::Library:
            return data + QStringLiteral("/tarnwell");
        case Folder::Documentation:
            return data + QStringLiteral("/tarnwell/Documentation");
        case Folder::Documents:
            return xdgUserDir(QStringLiteral("DOCUMENTS"), QStringLiteral("Documents"));
        case Folder::Desktop:
            return xdgUserDir(QStringLiteral("DESKTOP"), QStringLiteral("Desktop"));
        case Folder::Movies:
            return xdgUserDir(QStringLiteral("VIDEOS"), QStringLiteral("Videos"));
        case Folder::Caches:
            return cacheHome();
        case Folder::ApplicationSupport:
            return data;
        case Folder::Preferences:
            return configHome() + QStringLiteral("/tarnwell");
        case Folder::Logs:
            return stateHome() + QStringLiteral("/Logs");
        case Folder::Trash:
            return data + QStringLiteral("/Trash");
        case Folder::Temporary:
            // Asking for this path creates the folder when needed, and the answer can be empty.
            return temporaryFolder();
        case Folder::Shared:
        case Folder::Invalid:
            return {};
        }
        return {};
    }
    case Domain::Local: {
        const QString root = QDir::cleanPath(Machine::localRoot());
        switch (folder) {
        case Folder::Applications:
            return root + QStringLiteral("/Applications");
        case Folder::AdminApplications:
            return root + QStringLiteral("/Applications/Utilities");
        case Folder::Library:
            return root + QStringLiteral("/Library");
        case Folder::Documentation:
            return root + QStringLiteral("/Library/Documentation");
        case Folder::Caches:
            return root + QStringLiteral("/Library/Caches");
        case Folder::ApplicationSupport:
            return root + QStringLiteral("/Library/Application Support");
        case Folder::Preferences:
            return root + QStringLiteral("/Library/Preferences");
        case Folder::Logs:
            return root + QStringLiteral("/Library/Logs");
        case Folder::Documents:
        case Folder::Shared:
            return root + QStringLiteral("/Shared");
        // The temporary folder belongs to the process's user in this domain too, not to the local
        // root.
        case Folder::Temporary:
            return temporaryFolder();
        // Desktop, Movies and Trash exist only for a user, so they end here with an empty path.
        default:
            return {};
        }
    }
    case Domain::System:
        if (folder == Folder::Library)
            return QDir::cleanPath(Machine::localRoot()) + QStringLiteral("/System/Library");
        return {};
    case Domain::Invalid:
        break;
    }
    return {};
}

QStringList StandardFolders::volumeRoots()
{
    // The variable replaces the default roots entirely. Empty parts are dropped, so "/a::/b" gives
    // "/a" and "/b"; the parts are neither cleaned nor checked.
    const QByteArray configured = qgetenv("TARNWELL_VOLUME_ROOTS");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString user = Machine::processUserName();
    return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
}

} // namespace platform
