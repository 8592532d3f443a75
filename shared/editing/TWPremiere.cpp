/*
 * Finds installed versions by listing folders whose names start with a prefix and reading a
 * version from each one's bundle or configuration file. Both searches look beside the installation
 * the desktop knows and then in the local Applications folder, and merge the two lists in that
 * order without repeats. Nothing is cached, so every call without a replacement lookup reads the
 * disk again. Order matters to callers: the script bridge takes the last version in the list.
 */
#include "TWPremiere.h"

#include "AppleEventChannel.h"
#include "PropertyList.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWXMLParser.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

// Guards the function object below, which may not be copied by one thread while another assigns
// it.
std::mutex g_lookupMutex;

// Hold g_lookupMutex while using the reference. The static is built on first use, so a lookup can
// be set even during program start-up.
TWPremiere::VersionLookup &installedLookup()
{
    static TWPremiere::VersionLookup lookup;
    return lookup;
}

QVariantMap infoDictionary(const QString &bundlePath)
{
    const std::optional<QVariant> info
        = platform::PropertyList::readFile(bundlePath + QStringLiteral("/Contents/Info.plist"));
    // An unreadable file gives an empty map, so to callers it looks the same as a missing key: an
    // empty version.
    return info ? info->toMap() : QVariantMap();
}

// The entries of a folder whose names begin with the prefix, in name order.
QStringList entriesWithPrefix(const QString &folder, const QString &prefix)
{
    QStringList result;
    // Name order is text order, not numeric: a folder ending in "CS10" is listed before one ending
    // in "CS6".
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            result.append(name);
    }
    return result;
}

// The product version of an installation's configuration file; null when it cannot be read or holds none.
QString configuredVersion(const QString &installation)
{
    const QString path = installation + QStringLiteral("/Configuration/XManConfig.xml");
    if (!QFileInfo(path).isFile())
        return QString();
    const platform::XMLDocument document = platform::XMLDocument::fromFile(path);
    if (document.isNull())
        return QString();
    return TWXMLParser::stringValueForQuery(
        QStringLiteral("./Configuration/VariableForExMan/Data[@key='ProductVersion']"), document);
}

// The folder that holds the installation of the application the desktop knows; empty when it knows none.
QString knownInstallationsFolder()
{
    const QString bundle = platform::AppleEventChannel::current()->applicationPath(TWPremiere::kBundleIdentifier);
    if (bundle.isEmpty())
        return QString();
    // Goes up two levels: "/Applications/Adobe Premiere Pro CS6/Adobe Premiere Pro CS6.app" gives
    // the CS6 folder, then "/Applications".
    return QFileInfo(QFileInfo(bundle).absolutePath()).absolutePath();
}

// Keeps the first occurrence and its place. Whole strings are compared, so "6.0" and "6.0.0" count
// as two versions.
void appendNew(QStringList &versions, const QStringList &more)
{
    for (const QString &version : more) {
        if (!versions.contains(version))
            versions.append(version);
    }
}

} // namespace

QStringList TWPremiere::premiereVersions()
{
    VersionLookup lookup;
    {
        // The lookup is copied under the lock and called after it is released. A lookup that
        // itself calls premiereVersions or setVersionLookup would otherwise block forever, because
        // the mutex is not recursive.
        std::lock_guard lock(g_lookupMutex);
        lookup = installedLookup();
    }
    return lookup ? lookup() : versionsForAppName(QStringLiteral("Adobe Premiere "));
}

void TWPremiere::setVersionLookup(VersionLookup lookup)
{
    std::lock_guard lock(g_lookupMutex);
    installedLookup() = std::move(lookup);
}

QStringList TWPremiere::versionsForAppName(const QString &prefix)
{
    QStringList versions;
    const QString known = knownInstallationsFolder();
    if (!known.isEmpty())
        appendNew(versions, versionsForAppName(prefix, known));
    // When the known installation is also in this folder, the second scan finds the same versions
    // and appendNew drops them.
    appendNew(versions, versionsForAppName(prefix, TWLocalPaths::applicationDirectory(false)));
    return versions;
}

QStringList TWPremiere::versionsForAppName(const QString &prefix, const QString &inFolder)
{
    QStringList versions;
    for (const QString &name : entriesWithPrefix(inFolder, prefix)) {
        const QString entry = inFolder + QLatin1Char('/') + name;
        // The bundle is expected to carry its folder's name, as in "Adobe Premiere Pro CS6/Adobe
        // Premiere Pro CS6.app".
        const QString bundle = entry + QLatin1Char('/') + name + QStringLiteral(".app");
        if (QFileInfo(bundle).isDir()) {
            const QVariantMap info = infoDictionary(bundle);
            QString version = info.value(QStringLiteral("CFBundleVersionString")).toString();
            if (version.isEmpty())
                version = info.value(QStringLiteral("CFBundleVersion")).toString();
            if (!version.isEmpty())
                versions.append(version);
            // Once a bundle is found the configuration file is not consulted, even if the bundle
            // gave no version.
            continue;
        }
        const QString version = configuredVersion(entry);
        if (!version.isNull())
            versions.append(version);
    }
    return versions;
}

QStringList TWPremiere::suiteVersions()
{
    QStringList versions;
    const QString known = knownInstallationsFolder();
    if (!known.isEmpty())
        appendNew(versions, suiteVersionsInFolder(known));
    appendNew(versions, suiteVersionsInFolder(TWLocalPaths::applicationDirectory(false)));
    return versions;
}

QStringList TWPremiere::suiteVersionsInFolder(const QString &folder)
{
    QStringList versions;
    for (const QString &name : entriesWithPrefix(folder, QStringLiteral("Adobe Premiere "))) {
        const QString entry = folder + QLatin1Char('/') + name;
        const QString configured = configuredVersion(entry);
        if (!configured.isNull()) {
            versions.append(configured);
            continue;
        }
        const QStringList bundles
            = TWFileManager::filesMatchingWildcardPath(entry + QStringLiteral("/Adobe Premiere Pro *.app"));
        // The emptiness test must come first, since first() may not be called on an empty list.
        if (bundles.isEmpty() || !QFileInfo(bundles.first()).isDir())
            continue;
        const QString version = infoDictionary(bundles.first()).value(QStringLiteral("CFBundleVersion")).toString();
        if (version.isEmpty())
            continue;
        const QStringList parts = version.split(QLatin1Char('.'));
        // "5.5.2" becomes "5.5", while "6.0" and "6" have fewer than three parts and stay as they
        // are.
        versions.append(parts.size() >= 3 ? parts[0] + QLatin1Char('.') + parts[1] : version);
    }
    return versions;
}
