/*
 * Finds the suite's application bundles on disk and turns each one it accepts into a record with
 * title, group, icon and path. appsForFolder starts a depth-first walk that enters plain folders,
 * hands .app packages to appForBundle and passes over other entries. A bundle that fails a check
 * gives no record rather than an error. The set of visited folders lives as long as the
 * AppDiscovery object and is not cleared between calls, so scanning the same folder again needs a
 * new object.
 */
#include "LauncherApp.h"

#include "Bundle.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "Workspace.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

#include <dirent.h>
#include <sys/stat.h>

namespace launcher {

namespace {

// The shared rule for titles and group names: "vantry" and "Vantry" compare as 0, so a sort that
// uses this must settle their order in another way.
int compareText(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// A property list file read as a dictionary; a missing or unreadable file counts as empty.
QVariantMap readDictionary(const QString &path)
{
    // toMap also gives an empty map when the file's top level is not a dictionary, so callers need
    // no check of their own before looking up keys.
    const std::optional<QVariant> value = platform::PropertyList::readFile(path);
    return value ? value->toMap() : QVariantMap();
}

// Takes text values only. A number or a list under the key gives an empty string instead of being
// converted, so callers treat a wrong type just like an absent key.
QString stringValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool isFolderOrLinkToFolder(const QString &path)
{
    // stat follows links, where lstat would describe the link itself. A link to a folder therefore
    // counts as a folder, while a link whose target is gone makes the call fail and counts as
    // none.
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The extension as the desktop reads it: the text after the last dot of a name that does not begin with it.
QString extensionOf(const QString &name)
{
    // "Things.localized" gives "localized". A dot at position 0 does not count, so ".hidden" gives
    // an empty string, and so does a name that ends in its dot.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// Lists hidden names too and leaves out the entries "." and "..", which would send the walk into
// the same folder or its parent. An empty list with an empty error means an empty folder; a folder
// that cannot be opened sets the error text.
QStringList sortedNames(const QString &folder, QString *error)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names << QFile::decodeName(n);
    }
    ::closedir(dir);
    // readdir gives names in no set order. The case-sensitive second comparison puts "App" before
    // "app", so names that differ only in case also come out in the same order on each run.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

// The character after the prefix must be a slash, so "/Applications2" is not within
// "/Applications". Equal paths are accepted first, which means a path that passes startsWith is
// longer than the folder and the index is in range. "/" needs its own test because it already ends
// in the slash.
bool isWithin(const QString &path, const QString &folder)
{
    return path == folder || folder == QLatin1String("/")
           || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

int TWLaunchApp::nameCompare(const TWLaunchApp &other) const
{
    return compareText(title, other.title);
}

int TWLaunchApp::groupCompare(const TWLaunchApp &other) const
{
    // Settles the pairs where exactly one group is empty; two empty groups go on to the text
    // comparison and give 0.
    if (groupName.isEmpty() != other.groupName.isEmpty())
        return groupName.isEmpty() ? -1 : 1;
    return compareText(groupName, other.groupName);
}

AppDiscovery::AppDiscovery(const QString &applicationsFolder)
    : m_root(QDir::cleanPath(applicationsFolder))
{
    // canonicalFilePath is empty for a folder that does not exist; the cleaned path then stands
    // in, so the link check still has a root to compare with.
    const QString canonical = QFileInfo(m_root).canonicalFilePath();
    m_resolvedRoot = canonical.isEmpty() ? m_root : canonical;
}

// Compares the lower-cased last component in two ways: the first list matches anywhere in the
// name, the second only the whole name. "My Adobe Things" is refused for the part "adobe"; "Help"
// is refused but "helpers" is not. New entries must be written in lower case or they cannot match.
bool AppDiscovery::isFileBlacklisted(const QString &path)
{
    static const QStringList kContains{QStringLiteral("adobe"),
                                       QStringLiteral("apple"),
                                       QStringLiteral("microsoft"),
                                       QStringLiteral("avid"),
                                       QStringLiteral("divx"),
                                       QStringLiteral("filemaker")};
    static const QStringList kNames{QStringLiteral("application backups"),
                                    QStringLiteral("mamp"),
                                    QStringLiteral("help"),
                                    QStringLiteral("docs"),
                                    QStringLiteral("documentation"),
                                    QStringLiteral("html"),
                                    QStringLiteral("address book.app"),
                                    QStringLiteral("adium.app"),
                                    QStringLiteral("automator.app"),
                                    QStringLiteral("batch monitor.app"),
                                    QStringLiteral("blender"),
                                    QStringLiteral("calculator.app"),
                                    QStringLiteral("cinema tools.app"),
                                    QStringLiteral("color.app"),
                                    QStringLiteral("compressor.app"),
                                    QStringLiteral("cyberduck.app"),
                                    QStringLiteral("damnvid.app"),
                                    QStringLiteral("dashboard.app"),
                                    QStringLiteral("dictionary.app"),
                                    QStringLiteral("doc"),
                                    QStringLiteral("dvd player.app"),
                                    QStringLiteral("dvd studio pro.app"),
                                    QStringLiteral("ffmpegx.app"),
                                    QStringLiteral("final cut pro.app"),
                                    QStringLiteral("final cut pro additional easy setups.localized"),
                                    QStringLiteral("firefox.app"),
                                    QStringLiteral("flip4mac"),
                                    QStringLiteral("font book.app"),
                                    QStringLiteral("front row.app"),
                                    QStringLiteral("google chrome.app"),
                                    QStringLiteral("hewlett-packard"),
                                    QStringLiteral("ical.app"),
                                    QStringLiteral("ichat.app"),
                                    QStringLiteral("image capture.app"),
                                    QStringLiteral("isync.app"),
                                    QStringLiteral("itunes.app"),
                                    QStringLiteral("lib"),
                                    QStringLiteral("license"),
                                    QStringLiteral("livetype.app"),
                                    QStringLiteral("logic node.app"),
                                    QStringLiteral("logic pro.app"),
                                    QStringLiteral("mail.app"),
                                    QStringLiteral("mainstage.app"),
                                    QStringLiteral("maxon"),
                                    QStringLiteral("motion.app"),
                                    QStringLiteral("mpeg streamclip.app"),
                                    QStringLiteral("onyx.app"),
                                    QStringLiteral("pacifist"),
                                    QStringLiteral("photo booth.app"),
                                    QStringLiteral("preview.app"),
                                    QStringLiteral("quicktime player.app"),
                                    QStringLiteral("safari.app"),
                                    QStringLiteral("soundtrack pro.app"),
                                    QStringLiteral("vlc.app"),
                                    QStringLiteral("tutorial")};
    const QString name = QFileInfo(path).fileName().toLower();
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("wacom")))
        return true;
    for (const QString &part : kContains) {
        if (name.contains(part))
            return true;
    }
    return kNames.contains(name);
}

// Checks the marker file first, so a bundle without one is turned down before any property list is
// read. The file name's extension is not looked at here; walk does that before it calls.
std::shared_ptr<TWLaunchApp> AppDiscovery::appForBundle(const QString &bundlePath)
{
    QString marker = bundlePath + QStringLiteral("/Contents/Resources/TWApp.plist");
    if (!QFileInfo::exists(marker)) {
        marker = bundlePath + QStringLiteral("/Contents/TWApp.plist");
        if (!QFileInfo::exists(marker))
            return nullptr;
    }
    const QVariantMap info = readDictionary(bundlePath + QStringLiteral("/Contents/Info.plist"));
    const QString identifier = stringValue(info, QStringLiteral("CFBundleIdentifier"));
    // The comparison is case-sensitive and asks for no dot after the prefix: "com.tarnwellfoo"
    // passes, "com.Tarnwell.F" does not.
    if (!identifier.startsWith(QLatin1String("com.tarnwell")))
        return nullptr;
    const QString title = stringValue(info, QStringLiteral("CFBundleName"));
    if (title.isEmpty())
        return nullptr;
    const QVariantMap markerKeys = readDictionary(marker);
    auto app = std::make_shared<TWLaunchApp>();
    app->title = title;
    app->description = stringValue(markerKeys, QStringLiteral("TWAppDescription"));
    app->groupName = stringValue(markerKeys, QStringLiteral("TWGroupName"));
    // TWUpdates.plist is read only when the marker names no group, so a group in the marker wins
    // over it.
    if (app->groupName.isEmpty())
        app->groupName = stringValue(readDictionary(bundlePath + QStringLiteral("/Contents/TWUpdates.plist")),
                                     QStringLiteral("TWGroupName"));
    app->bundleID = identifier;
    app->appPath = bundlePath;
    app->iconPath = platform::Bundle(bundlePath).iconPath();
    return app;
}

// Expects a path with its links resolved, as m_resolvedRoot is. With the root "/Applications",
// both "/Applications/Nested" and "/" lead back, while "/Volumes/Tools" does not.
bool AppDiscovery::leadsBackIntoApplications(const QString &resolved) const
{
    // Into the Applications folder, or to a folder that holds it (such as "/"): either way the walk would
    // come round to the Applications folder again.
    return isWithin(resolved, m_resolvedRoot) || isWithin(m_resolvedRoot, resolved);
}

LaunchAppList AppDiscovery::appsForFolder(const QString &folder)
{
    LaunchAppList out;
    try {
        // Records added to the list before an exception are kept, because the walk appends to it
        // directly.
        walk(folder, out);
    } catch (const std::exception &e) {
        TWException::logException(e, "-[AppController appsForFolder:]");
    }
    return out;
}

void AppDiscovery::walk(const QString &folder, LaunchAppList &out)
{
    const QFileInfo info(folder);
    // The root may itself be a link. Without the exception for it, its target would count as
    // leading back and the whole scan would end here.
    if (info.isSymLink() && QDir::cleanPath(folder) != m_root) {
        if (leadsBackIntoApplications(info.canonicalFilePath())) {
            platform::SystemLog::write(QStringLiteral("Warning: Symbolic link links back to itself."));
            return;
        }
    }
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return;
    // The folder is marked before its entries are read, so a path that comes round to it during
    // its own walk ends here. When two links lead to one outside folder, its records appear at the
    // first link's place only.
    if (!m_visited.insert({quint64(st.st_dev), quint64(st.st_ino)}).second)
        return; // reached again through a link
    QString error;
    const QStringList names = sortedNames(folder, &error);
    if (!error.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Unable to get contents of directory %1 - %2").arg(folder, error));
        return;
    }
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!isFolderOrLinkToFolder(path))
            continue;
        const QString extension = extensionOf(name);
        const bool package = platform::Workspace::isFilePackageAtPath(path);
        if (!package && extension.isEmpty()) {
            if (!isFileBlacklisted(path)) {
                // The sub-folder fills a list of its own, so an exception inside it drops that
                // folder's records alone and the loop goes on with the next name.
                LaunchAppList inner;
                try {
                    walk(path, inner);
                } catch (const std::exception &e) {
                    TWException::logException(e, "-[AppController appsForFolder:]");
                    inner.clear();
                }
                out += inner;
            }
            continue;
        }
        // Packages are not entered, so an application inside another bundle stays unlisted.
        // Packages of other kinds, and plain folders with an extension such as "Things.localized",
        // are passed over as well.
        if (package && extension.toLower() == QLatin1String("app")) {
            if (std::shared_ptr<TWLaunchApp> app = appForBundle(path))
                out << app;
        }
    }
}

} // namespace launcher
