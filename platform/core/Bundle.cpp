/*
 * Finds the folder layout around a program and answers questions about it from the disk and from
 * Info.plist. mainBundle() derives the running program's bundle from its executable path once and
 * keeps it in a global guarded by a mutex. The identifier, name, version and icon lookups all go
 * through infoDictionary(), which reads the property list on first use and keeps the result, while
 * checks for files and folders look at the disk on each call.
 */
#include "Bundle.h"

#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {
// Guards both g_main and g_retired.
std::mutex g_bundleMutex;
std::unique_ptr<Bundle> g_main;
// Bundles replaced by tests stay alive: a worker thread may still hold a
// reference handed out by mainBundle().
std::vector<std::unique_ptr<Bundle>> g_retired;

QString runningExecutable()
{
    // The kernel's link names the running binary whatever argv[0] or the working directory says.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath() : exe;
}
} // namespace

// Cleaning removes a trailing slash, with which name() would find an empty file name.
Bundle::Bundle(const QString &bundlePath)
    : m_path(QDir::cleanPath(bundlePath))
{}

// "/opt/Foo.app/Contents/MacOS/foo" gives "/opt/Foo.app", and "/usr/bin/foo" gives "/usr/bin".
// Only the names MacOS and Contents are compared; the outer folder needs no ".app".
QString Bundle::bundlePathForExecutable(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    QDir dir = exe.absoluteDir();
    if (dir.dirName() == QLatin1String("MacOS")) {
        QDir contents = dir;
        if (contents.cdUp() && contents.dirName() == QLatin1String("Contents")) {
            QDir bundle = contents;
            if (bundle.cdUp())
                return bundle.absolutePath();
        }
    }
    return exe.absolutePath();
}

const Bundle &Bundle::mainBundle()
{
    std::lock_guard lock(g_bundleMutex);
    if (!g_main) {
        const QString exe = runningExecutable();
        g_main = std::make_unique<Bundle>(bundlePathForExecutable(exe));
        // Keeps executablePath() on the binary that really runs, whatever the property list names.
        g_main->m_executableOverride = exe;
    }
    return *g_main;
}

void Bundle::setMainBundlePathForTesting(const QString &bundlePath)
{
    std::lock_guard lock(g_bundleMutex);
    // Moving leaves g_main null, so with an empty path the next mainBundle() call builds the real
    // bundle again.
    if (g_main)
        g_retired.push_back(std::move(g_main));
    if (!bundlePath.isEmpty())
        g_main = std::make_unique<Bundle>(bundlePath);
}

std::optional<Bundle> Bundle::bundleWithPath(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return Bundle(path);
}

bool Bundle::isApplicationBundle() const
{
    return QFileInfo(contentsPath()).isDir();
}

QString Bundle::contentsPath() const
{
    return m_path + QStringLiteral("/Contents");
}

QString Bundle::resourcePath() const
{
    return isApplicationBundle() ? contentsPath() + QStringLiteral("/Resources") : m_path;
}

QString Bundle::infoPlistPath() const
{
    return contentsPath() + QStringLiteral("/Info.plist");
}

QVariantMap Bundle::infoDictionary() const
{
    // A missing file or one whose root is not a dictionary leaves the map empty, and that counts
    // as read: there is no second try, and later changes to the file are not seen.
    std::call_once(m_info->once, [this] {
        if (auto v = PropertyList::readFile(infoPlistPath()); v && v->typeId() == QMetaType::QVariantMap)
            m_info->info = v->toMap();
    });
    return m_info->info;
}

QVariant Bundle::objectForInfoDictionaryKey(const QString &key) const
{
    // A missing key gives an invalid QVariant, which the callers' toString() turns into an empty
    // string.
    return infoDictionary().value(key);
}

QString Bundle::executablePath() const
{
    if (!m_executableOverride.isEmpty())
        return m_executableOverride;
    const QString exe = objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")).toString();
    if (exe.isEmpty())
        return {};
    // Built from the key alone; the file may not exist.
    return contentsPath() + QStringLiteral("/MacOS/") + exe;
}

QString Bundle::bundleIdentifier() const
{
    return objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).toString();
}

QString Bundle::name() const
{
    const QString n = objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (!n.isEmpty())
        return n;
    // "/opt/Foo.app" gives "Foo"; a folder without the suffix keeps its full name.
    QString folder = QFileInfo(m_path).fileName();
    if (folder.endsWith(QLatin1String(".app")))
        folder.chop(4);
    return folder;
}

QString Bundle::version() const
{
    return objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
}

QString Bundle::shortVersion() const
{
    return objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString();
}

QString Bundle::pathForResource(const QString &name, const QString &type) const
{
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString path = resourcePath() + QLatin1Char('/') + file;
    return QFileInfo::exists(path) ? path : QString();
}

QString Bundle::iconPath() const
{
    const QString iconFile = objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")).toString();
    if (iconFile.isEmpty())
        return QString();
    // The name as written wins: "app" is tried as "app", "app.svg", then "app.png". isFile()
    // passes over a folder of that name.
    for (const QString &candidate : {iconFile, iconFile + QStringLiteral(".svg"), iconFile + QStringLiteral(".png")}) {
        const QString path = resourcePath() + QLatin1Char('/') + candidate;
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString Bundle::pathForAuxiliaryExecutable(const QString &name) const
{
    const QString path = contentsPath() + QStringLiteral("/MacOS/") + name;
    // exists() follows links, so a dangling link counts as missing.
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace platform
