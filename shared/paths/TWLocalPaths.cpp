/*
 * Answers where the folders of the user, local and system domains lie, makes temporary names, and
 * decides whether a path is one that file operations must leave alone. Most getters go through
 * pathForDirectory(), which takes the folder from platform::StandardFolders and, for the user
 * domain, hands it to rebaseForRoot(), so that a root process gets the console user's folders. The
 * guard, isPathSystemDirectory(), builds on the same getters: standardFolders() gathers and
 * normalises them, and the guard compares the normalised path with that list before it asks the
 * path rules. Nothing is cached here, so each call follows the current user and environment.
 */
#include "TWLocalPaths.h"

#include "Machine.h"
#include "PathRules.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <openssl/rand.h>

namespace {

// Swaps the leading process home for the console user's home and keeps the rest: with homes /root
// and /home/editor, "/root/.config/x" becomes "/home/editor/.config/x". A path outside the process
// home comes back unchanged.
QString rebaseForRoot(const QString &path)
{
    // As root, the superuser's own home stands for the home of the user at the console.
    if (!platform::Machine::isRoot() || path.isEmpty())
        return path;
    if (!platform::Machine::consoleUser())
        return path;
    // The comparison below is textual, so a trailing slash has to go first. The slash added to the
    // prefix keeps "/root2/x" from counting as inside "/root".
    const QString rootHome = QDir::cleanPath(platform::Machine::processHome());
    QString rest;
    if (path == rootHome)
        rest = QString();
    else if (rootHome != QLatin1String("/") && path.startsWith(rootHome + QLatin1Char('/')))
        rest = path.mid(rootHome.size() + 1);
    else
        return path;
    // When the console user's home is unknown this falls back to the process home, and the path
    // keeps its old place.
    const QString home = TWLocalPaths::userDirectory();
    return rest.isEmpty() ? home : home + QLatin1Char('/') + rest;
}

// Resolves ".", ".." and symbolic links as far as the path exists; the part that does not exist yet is kept.
QString normalisePath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    QString existing = clean;
    QString tail;
    // Climbs to the nearest existing ancestor and puts each missing name in front of the tail: for
    // "/tmp/a/b" with only "/tmp" present, the tail grows from "b" to "a/b". A relative path stops
    // at ".", so it is resolved against the working directory.
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        tail = tail.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + tail;
        existing = info.path();
    }
    // canonicalFilePath() gives an empty string when it cannot resolve the path; the unresolved
    // ancestor is then used, so that the result does not shrink to the tail alone.
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    if (tail.isEmpty())
        return resolved;
    // With "/" as the ancestor the join starts with "//"; cleaning reduces it to one slash, which
    // later string comparisons rely on.
    return QDir::cleanPath(resolved + QLatin1Char('/') + tail);
}

} // namespace

QString TWLocalPaths::pathForDirectory(Folder folder, Domain domain)
{
    QString path = platform::StandardFolders::path(folder, domain);
    // Local and system folders are the same for every user, so only user-domain answers move.
    if (domain == Domain::User)
        path = rebaseForRoot(path);
    return path;
}

QString TWLocalPaths::applicationDirectory(bool user)
{
    return pathForDirectory(Folder::Applications, user);
}

QString TWLocalPaths::adminApplicationDirectory(bool user)
{
    return pathForDirectory(Folder::AdminApplications, user);
}

QString TWLocalPaths::documentDirectory(bool user)
{
    return pathForDirectory(Folder::Documents, user);
}

QString TWLocalPaths::libraryDirectory(bool user)
{
    return pathForDirectory(Folder::Library, user);
}

QString TWLocalPaths::prefsDirectory(bool user)
{
    return pathForDirectory(Folder::Preferences, user);
}

QString TWLocalPaths::cacheDirectory(bool user)
{
    return pathForDirectory(Folder::Caches, user);
}

QString TWLocalPaths::appSupportDirectory(bool user)
{
    return pathForDirectory(Folder::ApplicationSupport, user);
}

QString TWLocalPaths::logDirectory(bool user)
{
    return pathForDirectory(Folder::Logs, user);
}

QString TWLocalPaths::movieDirectory()
{
    return pathForDirectory(Folder::Movies, Domain::User);
}

QString TWLocalPaths::desktopDirectory()
{
    return pathForDirectory(Folder::Desktop, Domain::User);
}

QString TWLocalPaths::systemLibraryDirectory()
{
    return pathForDirectory(Folder::Library, Domain::System);
}

QString TWLocalPaths::localDocumentationDirectory()
{
    return pathForDirectory(Folder::Documentation, Domain::Local);
}

QString TWLocalPaths::darwinCacheDirectory()
{
    // The operating system's per-user cache folder is the XDG cache home.
    const QString path = platform::StandardFolders::cacheHome();
    // This path does not come from pathForDirectory(), so it has to be rebased here.
    return rebaseForRoot(path);
}

// rebaseForRoot() calls this method, so it must not ask pathForDirectory() for a user-domain
// folder: as root that would recurse without end.
QString TWLocalPaths::userDirectory()
{
    if (platform::Machine::isRoot()) {
        if (const auto user = currentConsoleUser()) {
            const QString home = platform::Machine::homeOfUser(*user);
            if (!home.isEmpty())
                return QDir::cleanPath(home);
        }
    }
    return QDir::cleanPath(platform::Machine::processHome());
}

QString TWLocalPaths::username()
{
    if (platform::Machine::isRoot()) {
        if (const auto user = currentConsoleUser())
            return *user;
    }
    return platform::Machine::processUserName();
}

QString TWLocalPaths::trashDirectory()
{
    return pathForDirectory(Folder::Trash, Domain::User);
}

QString TWLocalPaths::tempDirectory()
{
    // Goes round pathForDirectory() on purpose of ownership: the folder belongs to the process's
    // user, so it is not rebased for root.
    return platform::StandardFolders::path(Folder::Temporary, Domain::User);
}

QString TWLocalPaths::tempFile()
{
    // Only a name is made, no file: 36 characters of UUID followed by 8 random ones.
    return tempPath(uuid() + randomString(8));
}

QString TWLocalPaths::tempPath(const QString &name)
{
    const QString folder = tempDirectory();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QString TWLocalPaths::uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString TWLocalPaths::randomString(int count)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (count <= 0)
        return {};
    QString out;
    out.reserve(count);
    // Names and storage keys built from this must not repeat or be guessed: draw from the secure generator,
    // rejecting bytes that would bias the choice.
    while (out.size() < count) {
        unsigned char bytes[64];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            continue;
        for (unsigned char b : bytes) {
            // 256 is not a multiple of 36. Without this test the bytes 252 to 255 would give "a"
            // to "d" an eighth chance each, against seven for the other characters. The highest
            // byte kept, 251, gives index 35, the final "9".
            if (b >= 252) // 252 = 7 * 36
                continue;
            out.append(QLatin1Char(alphabet[b % 36]));
            if (out.size() == count)
                break;
        }
    }
    return out;
}

bool TWLocalPaths::isPathSystemDirectory(const QString &path)
{
    return isPathSystemDirectory(path, false);
}

// The XDG config, data and state homes are added without rebasing here, so as root the list can
// hold the process's own folders beside the console user's.
QStringList TWLocalPaths::standardFolders()
{
    QStringList folders = {
        applicationDirectory(true),
        applicationDirectory(false),
        adminApplicationDirectory(true),
        adminApplicationDirectory(false),
        documentDirectory(true),
        documentDirectory(false),
        libraryDirectory(true),
        libraryDirectory(false),
        prefsDirectory(true),
        prefsDirectory(false),
        cacheDirectory(true),
        cacheDirectory(false),
        appSupportDirectory(true),
        appSupportDirectory(false),
        logDirectory(true),
        logDirectory(false),
        desktopDirectory(),
        movieDirectory(),
        userDirectory(),
        systemLibraryDirectory(),
        localDocumentationDirectory(),
        trashDirectory(),
        pathForDirectory(Folder::Shared, Domain::Local),
        platform::StandardFolders::configHome(),
        platform::StandardFolders::dataHome(),
        platform::StandardFolders::stateHome(),
    };
    folders += platform::StandardFolders::volumeRoots();
    // A domain that lacks a kind of folder answers with an empty string, which is no place to
    // guard.
    folders.removeAll(QString());
    for (QString &folder : folders)
        folder = normalisePath(folder);
    // Has to follow the normalising, since two different paths may turn out to be one folder once
    // links are resolved.
    folders.removeDuplicates();
    return folders;
}

bool TWLocalPaths::isPathSystemDirectory(const QString &path, bool exactMatch)
{
    // Very short strings are refused before any lookup, the empty path included.
    if (path == QLatin1String("/") || path.size() < 3)
        return true;
    // Compare the real place: ".", ".." and links resolved, so "/usr/../etc" or a link to a standard folder
    // cannot slip through.
    const QString p = normalisePath(path);
    const std::string real = QFile::encodeName(p).toStdString();
    // Every top-level folder itself too.
    if (platform::pathrules::isRootOrTopLevel(real) || standardFolders().contains(p))
        return true;
    // Exact matching ends here: "/usr/share/doc" is neither top-level nor a standard folder, so it
    // passes in this mode and is refused in the other.
    if (exactMatch)
        return false;
    // The local root goes along because the suite's own folders may lie inside a system tree and
    // must stay usable. It is normalised like the path, or a link in it would spoil the
    // comparison.
    return platform::pathrules::isInSystemTree(
        real, QFile::encodeName(normalisePath(platform::Machine::localRoot())).toStdString());
}

bool TWLocalPaths::isPathOnTimeMachineVolume(const QString &path)
{
    // Snapshot backups of the old system lay under "/Volumes/…/Backups.backupdb"; on Linux any mounted
    // volume root holds them.
    bool onVolume = path.startsWith(QLatin1String("/Volumes/"));
    for (const QString &root : platform::StandardFolders::volumeRoots())
        onVolume = onVolume || path.startsWith(root + QLatin1Char('/'));
    if (!onVolume)
        return false;
    // Compares whole components, so a folder called "Backups.backupdb.old" does not count.
    return path.split(QLatin1Char('/')).contains(QStringLiteral("Backups.backupdb"));
}

QVariantMap TWLocalPaths::globalSwitches()
{
    const std::optional<QVariant> value
        = platform::PropertyList::readFile(prefsDirectory(true) + QStringLiteral("/com.tarnwell.global.plist"));
    // A property list whose top level is not a dictionary also gives an empty map, so callers can
    // look up keys without checking first.
    return value && value->typeId() == QMetaType::QVariantMap ? value->toMap() : QVariantMap();
}

std::optional<QString> TWLocalPaths::currentConsoleUser()
{
    return platform::Machine::consoleUser();
}
