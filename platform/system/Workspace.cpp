#include "Workspace.h"

#include "Bundle.h"
#include "StandardFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace platform {

bool Workspace::isFilePackageAtPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    static const QStringList packageExtensions = {
        QStringLiteral("app"),
        QStringLiteral("bundle"),
        QStringLiteral("framework"),
        QStringLiteral("plugin"),
        QStringLiteral("kext"),
        QStringLiteral("pkg"),
        QStringLiteral("mpkg"),
        QStringLiteral("prefpane"),
        QStringLiteral("qlgenerator"),
        QStringLiteral("mdimporter"),
        QStringLiteral("rtfd"),
        QStringLiteral("fcpbundle"),
        QStringLiteral("component"),
        QStringLiteral("saver"),
        QStringLiteral("xpc"),
    };
    if (packageExtensions.contains(info.suffix().toLower()))
        return true;
    return QFileInfo::exists(path + QStringLiteral("/Contents/Info.plist"));
}

namespace {

QString findApplication(const QString &folder, const QString &bundleIdentifier, int levels)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix().compare(QLatin1String("app"), Qt::CaseInsensitive) == 0) {
            if (Bundle(entry.absoluteFilePath()).bundleIdentifier() == bundleIdentifier)
                return entry.absoluteFilePath();
        } else if (levels > 1 && !entry.isSymLink()) {
            const QString found = findApplication(entry.absoluteFilePath(), bundleIdentifier, levels - 1);
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

} // namespace

QString Workspace::fullPathForApplication(const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        return QString();
    for (const Domain domain : {Domain::User, Domain::Local}) {
        const QString folder = StandardFolders::path(Folder::Applications, domain);
        if (folder.isEmpty())
            continue;
        const QString found = findApplication(folder, bundleIdentifier, 3);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

} // namespace platform
