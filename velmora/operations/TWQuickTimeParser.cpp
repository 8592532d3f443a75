/*
 * Scans a QuickTime file for the offsets of wanted atoms and relates such offsets to one another.
 * offsetsForFile walks the headers without building a tree: it tries the bytes behind each header
 * as a child and, when they do not fit, jumps to the end of the last atom accepted with a body.
 * The resulting offsets are those of the atoms' size fields, grouped by type. The search methods
 * then use nothing but these numbers, for example to tell whether an atom lies before the next
 * track begins.
 */
#include "TWQuickTimeParser.h"

#include "Format.h"
#include "SystemLog.h"
#include "TWLog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <set>

namespace {

// Bounds the header reads of one scan. A rejected header sends the scan back to the resume
// position, and if the header there is rejected too, only this limit ends the loop.
constexpr int maxSteps = 10000;

// Stepped over whole and never recorded.
const std::set<QString> &skippedTypes()
{
    static const std::set<QString> types{"ftyp", "udta", "free", "skip", "junk"};
    return types;
}

// The bytes after these headers are never taken as a child header.
const std::set<QString> &leafTypes()
{
    // Types not listed here have their first eight payload bytes tried as a header, and these
    // count as a child if the size is not 0 and the type passes isValidType.
    static const std::set<QString> types{"cmvd", "co64", "ctts", "dcom", "elst", "esds", "fiel", "hdlr", "iods",
                                         "mdat", "mdhd", "mvhd", "pict", "pnot", "rdrf", "rmcd", "rmcs", "rmdr",
                                         "rmqu", "rmvc", "smhd", "stco", "stsc", "stsd", "stss", "stsz", "stts",
                                         "tkhd", "uuid", "vmhd", "wide", "wfex", "udta", "meta"};
    return types;
}

// The type as UTF-8 text; empty (invalid) when the bytes are not UTF-8.
std::optional<QString> decodeType(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Accepts only lower-case ASCII letters and digits. This is what tells most payload bytes from a
// header, so atoms with capitals, spaces or symbols in their type are not recorded.
bool isValidType(const std::optional<QString> &type)
{
    if (!type || type->isEmpty())
        return false;
    for (QChar c : *type)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return false;
    return true;
}

QString listText(const std::vector<quint64> *list)
{
    // Keeps a missing list apart from an empty one in the log: "(null)" against "()". The values
    // 12 and 40 give "(12, 40)".
    if (!list)
        return QStringLiteral("(null)");
    QStringList parts;
    for (quint64 value : *list)
        parts << QString::number(value);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

void systemLog(const QString &text)
{
    platform::SystemLog::write(text);
}

} // namespace

// Null means a missing or empty file; a file that cannot be opened gives an empty table. A scan
// that stops early returns what it has found so far, and a wanted type that never occurs has no
// entry in the table.
std::optional<TWQuickTimeParser::AtomOffsetTable> TWQuickTimeParser::offsetsForFile(const QString &path,
                                                                                    const QStringList &desiredAtoms)
{
    const QFileInfo info(path);
    const quint64 fileSize = info.exists() ? quint64(info.size()) : 0;
    if (fileSize == 0)
        return std::nullopt;
    QFile file(path);
    AtomOffsetTable table;
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const std::set<QString> wanted(desiredAtoms.begin(), desiredAtoms.end());
    quint64 position = 0;
    // The end of the last accepted atom that has a body. For a moov at 32 of size 1000 it is 1032;
    // a child mvhd at 40 of size 108 then moves it to 148, where the scan goes on after the mvhd
    // payload is rejected.
    quint64 resumePosition = 0;
    std::optional<QString> parent;
    int steps = 0;
    while (steps < maxSteps) {
        ++steps;
        const QByteArray sizeBytes = file.read(4);
        const QByteArray typeBytes = file.read(4);
        if (sizeBytes.size() < 4 || typeBytes.size() < 4)
            break;
        if (position > fileSize) {
            TWLog::appendLog(QStringLiteral("Error: file position is greater than file size - aborting..."));
            break;
        }
        quint64 size = unsignedInt32FromData(sizeBytes);
        const std::optional<QString> type = decodeType(typeBytes);
        // Size 1 says that the real size follows the type as 64 bits, high word first: words 1 and
        // 0 give 4294967296. These eight bytes move the handle ahead of position, which is put
        // right when the next header is rejected, as mdat is a leaf, and the scan seeks to the
        // resume position.
        if (type == QStringLiteral("mdat") && size == 1) {
            const QByteArray wide = file.read(8);
            size = (quint64(unsignedInt32FromData(wide)) << 32) | unsignedInt32FromData(wide.mid(4));
        }
        TWLog::fastAppendLog(QStringLiteral("Atom: %llu %@ %llu"),
                             static_cast<unsigned long long>(position),
                             type.value_or(QStringLiteral("(null)")),
                             static_cast<unsigned long long>(size));
        // Tested before the parent check, so one of these types is skipped by its size even where
        // the bytes are the payload of a leaf.
        if (type && skippedTypes().count(*type)) {
            position += size;
            file.seek(qint64(position));
            parent.reset();
            continue;
        }
        // An mdat may have size 0; for other types that marks bytes that are no header. The parent
        // test rejects whatever follows a leaf header, however plausible it looks.
        const bool rejected = (size == 0 && type != QStringLiteral("mdat")) || !isValidType(type)
                              || (parent && leafTypes().count(*parent));
        if (rejected) {
            file.seek(qint64(resumePosition));
            position = resumePosition;
            // Without this reset a leaf parent would also reject the valid header at the resume
            // position, and the scan would repeat that step until the limit.
            parent.reset();
            continue;
        }
        if (wanted.count(*type))
            table[*type].push_back(position);
        // An atom of 8 bytes is a bare header without room for a child, so what follows is its
        // sibling and must not be judged by this type.
        if (size < 9) {
            parent.reset();
        } else {
            resumePosition = position + size;
            parent = type;
        }
        // The next header is read where the handle stands, right behind this one.
        position += 8;
    }
    // The offsets gathered up to the limit are still returned, so the log line is the only sign
    // that the scan was cut short.
    if (steps >= maxSteps)
        TWLog::appendLog(QStringLiteral("Error: Infinite loop when iterating through file"));
    return table;
}

// Big-endian. Missing bytes count as zero at the low end, so the single byte 0x12 gives 0x1200;
// bytes past the second are ignored.
quint16 TWQuickTimeParser::unsignedInt16FromData(const QByteArray &data)
{
    quint16 value = 0;
    for (int i = 0; i < 2; ++i)
        value = quint16((value << 8) | (i < data.size() ? quint8(data[i]) : 0));
    return value;
}

// Big-endian with the same zero filling: the three bytes 00 00 01 give 0x00000100, that is 256.
quint32 TWQuickTimeParser::unsignedInt32FromData(const QByteArray &data)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | (i < data.size() ? quint8(data[i]) : 0);
    return value;
}

// Takes the first smaller value from the back, so the array must be in ascending order for it to
// be the nearest. In 100, 500, 900 the offset 600 finds 500, and the offset 500 finds 100, as an
// equal value does not count.
std::optional<quint64> TWQuickTimeParser::closestParentToOffset(quint64 offset, const std::vector<quint64> &array)
{
    for (auto it = array.rbegin(); it != array.rend(); ++it)
        if (*it < offset)
            return *it;
    return std::nullopt;
}

std::optional<quint64> TWQuickTimeParser::closestAtomToOffset(quint64 offset,
                                                              const std::vector<quint64> &inArray,
                                                              const std::vector<quint64> *sourceArray,
                                                              quint32 increment,
                                                              quint64 maxDistance,
                                                              bool reverse)
{
    systemLog(platform::format(QStringLiteral("atom offset: %llu"), static_cast<unsigned long long>(offset)));
    systemLog(QStringLiteral("array 1: ") + listText(&inArray));
    systemLog(QStringLiteral("array 2: ") + listText(sourceArray));
    // Sorted copies leave the caller's arrays alone. In a forward search the first eligible
    // element is the nearest only because of this order.
    std::vector<quint64> candidates = inArray;
    std::sort(candidates.begin(), candidates.end());
    std::vector<quint64> sources = sourceArray ? *sourceArray : std::vector<quint64>();
    std::sort(sources.begin(), sources.end());

    std::optional<quint64> candidate;
    for (quint64 element : candidates) {
        systemLog(platform::format(QStringLiteral("temp offset: %llu"), static_cast<unsigned long long>(element)));
        systemLog(platform::format(QStringLiteral("reverse: %i"), int(reverse)));
        systemLog(platform::format(QStringLiteral("maxdist: %i"), int(maxDistance)));
        systemLog(platform::format(QStringLiteral("calc: %i"), int(element > offset)));
        const bool eligible = reverse ? element < offset : element > offset;
        if (!eligible)
            continue;
        // The maximum bounds the element's own value, not its distance from the offset.
        if (maxDistance != 0 && element > maxDistance)
            continue;
        candidate = element;
        break;
    }
    if (!candidate) {
        systemLog(QStringLiteral("not found"));
        return std::nullopt;
    }
    systemLog(QStringLiteral("match1"));
    // Without a source array there are no boundaries to check, and the nearest element stands.
    if (!sourceArray)
        return candidate;
    systemLog(QStringLiteral("match2"));
    // Stays at the maximum when offset is not among the sources. With an increment of 1 the sum
    // below then wraps to 0, so any source between offset and candidate rules the candidate out.
    quint32 matchIndex = 0xFFFFFFFFu;
    for (quint32 i = 0; i < sources.size(); ++i) {
        const quint64 source = sources[i];
        systemLog(platform::format(QStringLiteral("sourceoffset: %llu"), static_cast<unsigned long long>(source)));
        if (source == offset) {
            matchIndex = i;
        } else if (source > offset && source < *candidate && i >= quint32(matchIndex + increment)) {
            return std::nullopt;
        }
    }
    return candidate;
}

std::optional<quint64> TWQuickTimeParser::closestAtomToOffset(quint64 offset,
                                                              const std::vector<quint64> &inArray,
                                                              const std::vector<quint64> *sourceArray)
{
    // The defaults: stop at the very next source, no upper bound, search forward.
    return closestAtomToOffset(offset, inArray, sourceArray, 1, 0, false);
}

std::optional<quint64> TWQuickTimeParser::closestAtomToOffset(quint64 offset,
                                                              const std::vector<quint64> &inArray,
                                                              const std::vector<quint64> *sourceArray,
                                                              quint32 increment)
{
    return closestAtomToOffset(offset, inArray, sourceArray, increment, 0, false);
}

std::optional<quint64> TWQuickTimeParser::closestAtomToOffset(quint64 offset,
                                                              const std::vector<quint64> &inArray,
                                                              const std::vector<quint64> *sourceArray,
                                                              quint32 increment,
                                                              quint64 maxDistance)
{
    return closestAtomToOffset(offset, inArray, sourceArray, increment, maxDistance, false);
}

std::optional<quint64> TWQuickTimeParser::closestTrackSiblingToOffset(quint64 offset,
                                                                      const std::vector<quint64> &inArray,
                                                                      const std::vector<quint64> &trackArray)
{
    systemLog(platform::format(QStringLiteral("atom offset: %llu"), static_cast<unsigned long long>(offset)));
    systemLog(QStringLiteral("array 1: ") + listText(&inArray));
    systemLog(QStringLiteral("array 2: ") + listText(&trackArray));
    std::vector<quint64> candidates = inArray;
    std::sort(candidates.begin(), candidates.end());
    std::vector<quint64> tracks = trackArray;
    std::sort(tracks.begin(), tracks.end());
    // The tracks must be sorted by now, as closestParentToOffset relies on ascending order.
    const std::optional<quint64> track = closestParentToOffset(offset, tracks);
    systemLog(
        platform::format(QStringLiteral("track offset: %llu"), static_cast<unsigned long long>(track.value_or(0))));
    if (!track)
        return std::nullopt;
    // Searches from the start of the track, not from offset, so the sibling may lie before the
    // atom asked about. With tracks 500 and 900 and offset 600, the candidates 550 and 950 give
    // 550; with 950 alone the result is null, since the track at 900 begins before it.
    return closestAtomToOffset(*track, candidates, &tracks, 1, 0, false);
}
