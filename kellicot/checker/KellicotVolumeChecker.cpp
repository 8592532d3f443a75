/*
 * Recognises a camera card by probing a volume for the files and folders that mark each layout.
 * verifyVolumeType lists the top level once and then goes through its tests from first to last,
 * looking deeper only where a layout needs it. The first match returns, so moving a test can
 * change the answer for a volume that fits two layouts. No state is kept between calls.
 */
#include "KellicotVolumeChecker.h"

#include "TWFileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QStringList topLevelEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool existsBelow(const QString &volumePath, const QString &relativePath)
{
    return TWFileManager::fileExistsAtPath(volumePath + QLatin1Char('/') + relativePath);
}

bool isARRICard(const QString &volumePath, const QStringList &entries)
{
    const QString name = QFileInfo(volumePath).fileName();
    // A root path has no last component and so no name to look for.
    if (name.isEmpty() || !entries.contains(name))
        return false;
    const QString clipFolder = volumePath + QLatin1Char('/') + name;
    if (!TWFileManager::fileExistsAtPath(clipFolder + QLatin1Char('/') + name + QStringLiteral("_FCP.xml")))
        return false;
    // left(4) answers the whole name when it is shorter: "ARRIMAG" gives "ARRI", while "AB" gives
    // "AB", which "AB01.mov" matches.
    const QString prefix = name.left(4);
    for (const QString &entry : topLevelEntries(clipFolder)) {
        if (entry.startsWith(prefix) && entry.endsWith(QLatin1String(".mov")))
            return true;
    }
    return false;
}

} // namespace

std::int64_t KellicotVolumeChecker::verifyVolumeType(const QString &volumePath)
{
    if (volumePath.isEmpty() || !QFileInfo(volumePath).isDir())
        return kNotACard;
    // With a trailing slash, fileName() in isARRICard would be empty and the ARRI test could not
    // match.
    const QString volume = QDir::cleanPath(volumePath);
    if (existsBelow(volume, QStringLiteral("CONTENTS/LASTCLIP.TXT")))
        return kP2;

    const QStringList entries = topLevelEntries(volume);
    for (const QString &entry : entries) {
        // Only the text after the last dot counts, in capitals: "A001.rdm" does not match.
        if (QFileInfo(entry).suffix() == QLatin1String("RDM"))
            return kRED;
    }
    // isFile() keeps a folder of this name from counting.
    if (QFileInfo(volume + QStringLiteral("/MEDIAPRO.XML")).isFile())
        return kXDCAM;
    if (entries.contains(QStringLiteral("BPAV")))
        return kXDCAMEX;
    if (existsBelow(volume, QStringLiteral("PRIVATE/AVCHD")) || existsBelow(volume, QStringLiteral("AVCHD")))
        return kAVCHD;
    if (existsBelow(volume, QStringLiteral("DCIM"))) {
        for (const QString &entry : topLevelEntries(volume + QStringLiteral("/DCIM"))) {
            if (entry.startsWith(QLatin1String("100EOS")))
                return kEOSHD;
        }
    }
    if (isARRICard(volume, entries))
        return kARRI;
    if (existsBelow(volume, QStringLiteral("CONTENTS"))
        && !TWFileManager::filesMatchingWildcardPath(volume + QStringLiteral("/CONTENTS/CLIPS*/*/*.MXF")).isEmpty())
        return kCanonXF;
    return kNotACard;
}
