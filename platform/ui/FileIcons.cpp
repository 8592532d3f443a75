/*
 * Picks an icon for a path in two steps: the path is reduced to a type name, and the type name to
 * an icon. iconForFile calls typeForFile each time, because the type is the cache key, and looks
 * for an icon only when that type is not cached yet. Paths of one type therefore share one icon.
 */
#include "FileIcons.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStorageInfo>
#include <QStyle>

namespace platform {

namespace {

const QString kMountPoint = QStringLiteral("inode/mount-point");
const QString kDirectory = QStringLiteral("inode/directory");

// Takes the first name the theme has, so callers list the most specific name first. Empty names
// are skipped, and a null icon tells the caller to fall back to the style.
QIcon themeIcon(const QStringList &names)
{
    for (const QString &name : names) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return QIcon();
}

QIcon standardIcon(QStyle::StandardPixmap kind)
{
    QStyle *style = QApplication::style();
    return style ? style->standardIcon(kind) : QIcon();
}

} // namespace

QString FileIcons::typeForFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        // A folder counts as a volume only when it is the root of the storage that holds it:
        // /home/a on a volume rooted at /home stays a folder.
        const QStorageInfo volume(info.absoluteFilePath());
        if (volume.isValid() && QFileInfo(volume.rootPath()).absoluteFilePath() == info.absoluteFilePath())
            return kMountPoint;
        return kDirectory;
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

QIcon FileIcons::iconForFile(const QString &path)
{
    static QHash<QString, QIcon> cache;
    const QString type = typeForFile(path);
    if (const auto found = cache.constFind(type); found != cache.constEnd())
        return found.value();
    QIcon icon;
    if (type == kMountPoint) {
        icon = themeIcon({QStringLiteral("drive-harddisk"), QStringLiteral("drive-removable-media")});
        if (icon.isNull())
            icon = standardIcon(QStyle::SP_DriveHDIcon);
    } else if (type == kDirectory) {
        icon = themeIcon({QStringLiteral("folder")});
        if (icon.isNull())
            icon = standardIcon(QStyle::SP_DirIcon);
    } else {
        static const QMimeDatabase database;
        const QMimeType mime = database.mimeTypeForName(type);
        icon = themeIcon({mime.iconName(), mime.genericIconName(), QStringLiteral("text-x-generic")});
        if (icon.isNull())
            icon = standardIcon(QStyle::SP_FileIcon);
    }
    cache.insert(type, icon);
    return icon;
}

} // namespace platform
