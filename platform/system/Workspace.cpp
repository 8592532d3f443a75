#include "Workspace.h"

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

} // namespace platform
