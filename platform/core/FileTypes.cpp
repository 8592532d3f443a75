/*
 * Turns type names into file extensions and judges files and folders by them. fileMatchesTypes
 * compares a file's suffix with the extensions that a fixed table gives for the wanted types, and
 * reads the extended attribute only when there is no suffix. Packages are recognised through a
 * separate list of extensions that can grow while the program runs; that list is shared by all
 * threads and guarded by a mutex.
 */
#include "FileTypes.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <sys/xattr.h>

namespace platform {

namespace {

struct TypeExtensions
{
    const char *type;
    std::initializer_list<const char *> extensions;
};

// HFS types (without quotes) and uniform type names with the extensions they stand for.
const TypeExtensions kTypes[] = {
    {"MooV", {"mov"}},
    {"moov", {"mov"}},
    {"FCPF", {"fcp"}},
    {"XML ", {"xml"}},
    {"com.apple.quicktime-movie", {"mov", "qt"}},
    {"com.apple.finalcutpro.xml", {"fcpxml"}},
    {"public.movie", {"mov", "qt", "mp4", "m4v", "dv", "avi", "mkv", "mxf", "mpg", "mpeg", "mts", "m2ts"}},
    {"public.mpeg-4", {"mp4"}},
    {"public.image", {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif"}},
    {"public.plain-text", {"txt"}},
    {"public.text", {"txt"}},
    {"public.xml", {"xml"}},
};

// Must be held while the reference from registeredPackageExtensions is in use. It is not
// recursive, so code that holds it must not call packageExtensions, which locks it again and
// returns a copy.
std::mutex g_packageMutex;

QStringList &registeredPackageExtensions()
{
    static QStringList extensions{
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
        QStringLiteral("sbt"),
    };
    return extensions;
}

} // namespace

bool FileTypes::isPackageAtPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    const QString suffix = info.suffix().toLower();
    if (!suffix.isEmpty() && packageExtensions().contains(suffix))
        return true;
    return QFileInfo::exists(path + QStringLiteral("/Contents/Info.plist"));
}

void FileTypes::registerPackageExtension(const QString &extension)
{
    // ".SBT" and "sbt" both become "sbt", the form isPackageAtPath looks for. A lone "." leaves
    // nothing and is ignored.
    const QString clean = (extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension).toLower();
    if (clean.isEmpty())
        return;
    std::lock_guard lock(g_packageMutex);
    if (!registeredPackageExtensions().contains(clean))
        registeredPackageExtensions() << clean;
}

QStringList FileTypes::packageExtensions()
{
    std::lock_guard lock(g_packageMutex);
    return registeredPackageExtensions();
}

QString FileTypes::hfsType(const QString &type)
{
    // Six characters are the two quotes and exactly four of the type, spaces included: "'XML '"
    // gives "XML " with its space.
    if (type.size() == 6 && type.startsWith(QLatin1Char('\'')) && type.endsWith(QLatin1Char('\'')))
        return type.mid(1, 4);
    return QString();
}

QStringList FileTypes::extensionsForType(const QString &type)
{
    const QString hfs = hfsType(type);
    // An HFS type is not trimmed, because a space at its end is part of the table's key. The
    // lookup respects letter case.
    const QString key = hfs.isEmpty() ? type.trimmed() : hfs;
    for (const TypeExtensions &entry : kTypes) {
        if (key == QLatin1String(entry.type)) {
            QStringList extensions;
            for (const char *extension : entry.extensions)
                extensions << QString::fromLatin1(extension);
            return extensions;
        }
    }
    // An HFS type that the table lacks serves as its own extension: "'PDF '" gives "pdf".
    if (!hfs.isEmpty())
        return {hfs.trimmed().toLower()};
    QString extension = key;
    if (extension.startsWith(QLatin1Char('.')))
        extension = extension.mid(1);
    return extension.isEmpty() ? QStringList() : QStringList{extension.toLower()};
}

QStringList FileTypes::extensionsForTypes(const QStringList &types)
{
    QStringList extensions;
    for (const QString &type : types) {
        for (const QString &extension : extensionsForType(type)) {
            // "'MooV'" followed by "com.apple.quicktime-movie" gives "mov", "qt": the second "mov"
            // is dropped.
            if (!extensions.contains(extension))
                extensions << extension;
        }
    }
    return extensions;
}

QString FileTypes::hfsTypeOfFile(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    char info[32] = {};
    // The type is the first four bytes of the attribute. A missing attribute gives -1, which this
    // test catches too, and four zero bytes count as no type.
    if (::getxattr(file.constData(), "user.com.apple.FinderInfo", info, sizeof info) < 4)
        return QString();
    if (info[0] == 0 && info[1] == 0 && info[2] == 0 && info[3] == 0)
        return QString();
    return QString::fromLatin1(info, 4);
}

bool FileTypes::fileMatchesTypes(const QString &path, const QStringList &types)
{
    if (types.isEmpty())
        return true;
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    // A suffix settles the matter alone: "Clip.MOV" matches "'MooV'" through "mov", while
    // "clip.txt" does not, whatever type its attribute carries.
    if (!suffix.isEmpty())
        return extensionsForTypes(types).contains(suffix);
    // A file without an extension is known by the HFS type it carries.
    QStringList hfsTypes;
    for (const QString &type : types) {
        if (const QString hfs = hfsType(type); !hfs.isEmpty())
            hfsTypes << hfs;
    }
    // Extensions and uniform type names cannot admit a file without a suffix, so the attribute is
    // not read for them.
    if (hfsTypes.isEmpty())
        return false;
    const QString carried = hfsTypeOfFile(path);
    return !carried.isEmpty() && hfsTypes.contains(carried);
}

} // namespace platform
