/*
 * Maps plain input values to results with no state kept between calls: the next playback rate, the
 * name of a file system and whether it is in an accepted set, a time string, and a list of titles.
 * The two file system functions can be chained, as one tests names of the kind the other returns.
 * Unexpected input leads to a fallback value and not to an error, such as an empty name when the
 * file system query fails or 0 for a time field that is not a number.
 */
#include "VelmoraRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sys/statfs.h>

namespace velmora {

// From a stop or reverse the steps are 1, 2, 4, 8, 16. Both 1 and 16 reach the last return, so 16
// wraps to 2. Exact comparison works because these powers of two are exact in a float.
float nextFastForwardRate(float rate)
{
    if (rate <= 0.0f)
        return 1.0f;
    if (rate == 2.0f)
        return 4.0f;
    if (rate == 4.0f)
        return 8.0f;
    if (rate == 8.0f)
        return 16.0f;
    return 2.0f;
}

// Rewinding steps through -1, -2, -4, -8, -16 and then wraps to -1. Fast forward first drops to
// normal speed: 8 gives 1, and the next call gives -1.
float nextRewindRate(float rate)
{
    if (rate == -1.0f)
        return -2.0f;
    if (rate == -2.0f)
        return -4.0f;
    if (rate == -4.0f)
        return -8.0f;
    if (rate == -8.0f)
        return -16.0f;
    if (rate > 1.0f)
        return 1.0f;
    return -1.0f;
}

QString fileSystemTypeForPath(const QString &path)
{
    // The destination itself may not exist yet: ask the nearest folder that does.
    QFileInfo info(path);
    QString probe = info.absoluteFilePath();
    // For /a/b/new with only /a present, this tries /a/b and stops at /a. The root is its own
    // parent, which ends the loop.
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    struct statfs fs = {};
    if (statfs(QFile::encodeName(probe).constData(), &fs) != 0)
        return QString();
    // The unsigned cast lets values with the top bit set, such as 0xFF534D42, match even where
    // f_type is a signed 32-bit long.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:
        return QStringLiteral("ext4"); // ext2, ext3 and ext4 share the magic number
    case 0x58465342UL:
        return QStringLiteral("xfs");
    case 0x9123683EUL:
        return QStringLiteral("btrfs");
    case 0xF2F52010UL:
        return QStringLiteral("f2fs");
    case 0x2FC12FC1UL:
        return QStringLiteral("zfs");
    case 0x01021994UL:
        return QStringLiteral("tmpfs");
    case 0x794C7630UL:
        return QStringLiteral("overlay");
    case 0x4244UL:
        return QStringLiteral("hfs");
    case 0x482BUL:
        return QStringLiteral("hfsplus");
    case 0x4D44UL:
        return QStringLiteral("vfat");
    case 0x2011BAB0UL:
        return QStringLiteral("exfat");
    case 0x5346544EUL:
    case 0x7366746EUL:
        return QStringLiteral("ntfs");
    case 0x65735546UL:
        return QStringLiteral("fuseblk");
    case 0x6969UL:
        return QStringLiteral("nfs");
    case 0x517BUL:
        return QStringLiteral("smbfs");
    case 0xFF534D42UL:
        return QStringLiteral("cifs");
    case 0xFE534D42UL:
        return QStringLiteral("smb2");
    default:
        return QStringLiteral("unknown");
    }
}

// Case is ignored. The list also takes names that fileSystemTypeForPath does not return, such as
// "hfs+" and "apfs". "unknown" and the empty string give false.
bool isHFSLikeFileSystem(const QString &type)
{
    static const QStringList local = {QStringLiteral("ext2"),
                                      QStringLiteral("ext3"),
                                      QStringLiteral("ext4"),
                                      QStringLiteral("xfs"),
                                      QStringLiteral("btrfs"),
                                      QStringLiteral("f2fs"),
                                      QStringLiteral("zfs"),
                                      QStringLiteral("tmpfs"),
                                      QStringLiteral("overlay"),
                                      QStringLiteral("hfs"),
                                      QStringLiteral("hfs+"),
                                      QStringLiteral("hfsplus"),
                                      QStringLiteral("apfs")};
    return local.contains(type.toLower());
}

// "25:00:10;12" with time scale 24000 and frame length 1001 gives "01:01:00:10.12012/24000": 25
// hours become 1 day and 1 hour, and 12 frames become 12 * 1001 units.
QString qtTimeStringFromFormatString(const QString &text, int32_t timeScale, int64_t oneFrameLength)
{
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[:;]")));
    // The sign is read from the text because "-00" parses to 0 and would lose it.
    bool negative = !parts.isEmpty() && parts.first().trimmed().startsWith(QLatin1Char('-'));
    int64_t fields[4] = {0, 0, 0, 0};
    // Fields fill from the hours down, so "10:00" means ten hours. Missing fields stay 0 and those
    // past the fourth are ignored.
    for (int i = 0; i < parts.size() && i < 4; ++i) {
        const int64_t value = parts.at(i).trimmed().toLongLong();
        if (value < 0)
            negative = true;
        fields[i] = value < 0 ? -value : value;
    }
    int64_t days = 0;
    int64_t hours = fields[0];
    if (hours > 23) {
        days = hours / 24;
        hours = hours % 24;
    }
    const int64_t timeValue = fields[3] * (oneFrameLength != 0 ? oneFrameLength : 100);
    const auto twoDigits = [](int64_t value) {
        return value < 10 ? QStringLiteral("0") + QString::number(value) : QString::number(value);
    };
    return QStringLiteral("%1%2:%3:%4:%5.%6/%7")
        .arg(negative ? QStringLiteral("-") : QString(),
             twoDigits(days),
             twoDigits(hours),
             twoDigits(fields[1]),
             twoDigits(fields[2]),
             QString::number(timeValue),
             QString::number(timeScale));
}

// A map contributes its smallest key, since QVariantMap is sorted. Empty maps and entries of other
// types are skipped, so a title's index can differ from its entry's index.
QStringList popUpTitles(const QVariant &values)
{
    QStringList titles;
    for (const QVariant &entry : values.toList()) {
        if (entry.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = entry.toMap();
            if (!map.isEmpty())
                titles << map.firstKey();
        } else if (entry.typeId() == QMetaType::QString) {
            titles << entry.toString();
        }
    }
    return titles;
}

} // namespace velmora
