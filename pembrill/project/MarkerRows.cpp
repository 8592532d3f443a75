/*
 * Translates between the XML of markers, clips and sequences and the keyed rows that lists show.
 * sequenceTiming and clipContext collect values from elements, and setParent and the timecode
 * functions then read those same keys back from the row, so the key names are the contract between
 * them. parseComment splits a comment into flags, custom fields and plain text, and commentForEdit
 * joins them again for writing. Colour lookups share one table, in which number 0, Red, doubles as
 * the answer for whatever does not match.
 */
#include "MarkerRows.h"

#include "TWLog.h"
#include "TWTimecode.h"
#include "TWXMLParser.h"
#include "TextValues.h"

#include <array>

namespace pembrill {

platform::XMLNode rowNode(const QVariantMap &row, const QString &key)
{
    const QVariant value = row.value(key);
    // A missing key or a value of another type gives a null node, so callers can test the result
    // without checking the row first.
    return value.canConvert<platform::XMLNode>() ? value.value<platform::XMLNode>() : platform::XMLNode();
}

namespace markers {

namespace {

struct MarkerColor
{
    const char *name;
    int red;
    int green;
    int blue;
};

// The index is the colour number and has to agree with the order in MarkerPresets::colorNames.
// colorIndexForComponents compares these components exactly, so changing one stops markers that
// carry the old value from being recognised.
constexpr std::array<MarkerColor, 8> kColors = {{{"Red", 255, 0, 0},
                                                 {"Orange", 255, 127, 0},
                                                 {"Yellow", 255, 255, 0},
                                                 {"Green", 48, 191, 72},
                                                 {"Turquoise", 48, 191, 191},
                                                 {"Blue", 0, 128, 255},
                                                 {"Purple", 127, 0, 255},
                                                 {"Pink", 255, 0, 127}}};

const QString kCustomPrefix = QStringLiteral("TWCUSTOM_");
const QString kCustomOpen = QStringLiteral("<TWCUSTOM_");
// The closing tag has an underscore where XML would have a slash:
// "<TWCUSTOM_SHOT>12A<_TWCUSTOM_SHOT>".
const QString kCustomClose = QStringLiteral("<_TWCUSTOM_");

// The flags in the order a comment is read, with their tags.
const std::array<std::pair<const char *, const char *>, 3> kFlags
    = {{{"chapter", " <CHAPTER>"}, {"compression", " <COMPRESSION>"}, {"scoring", " <SCORING>"}}};

bool readsTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

platform::XMLNode firstChild(const platform::XMLNode &element, const QString &name)
{
    for (platform::XMLNode child = element.childAtIndex(0); !child.isNull(); child = child.nextSibling()) {
        if (child.kind() == platform::XMLNode::Kind::Element && child.name() == name)
            return child;
    }
    return platform::XMLNode();
}

QString childText(const platform::XMLNode &element, const QString &name)
{
    const platform::XMLNode child = firstChild(element, name);
    QString text;
    bool found = false;
    // Joins the first unbroken run of text nodes: nodes before it are skipped and the first other
    // node after it ends it. Text "AB", a comment node and text "CD" therefore give "AB".
    for (platform::XMLNode node = child.isNull() ? child : child.childAtIndex(0); !node.isNull();
         node = node.nextSibling()) {
        if (node.kind() == platform::XMLNode::Kind::Text) {
            text += node.stringValue();
            found = true;
        } else if (found) {
            break;
        }
    }
    return found ? text : QString();
}

qint64 integerValue(const QString &text)
{
    return platform::integerValue(text);
}

QString colorName(int colorIndex)
{
    if (colorIndex < 0 || colorIndex >= int(kColors.size()))
        colorIndex = 0;
    return QString::fromLatin1(kColors[size_t(colorIndex)].name);
}

int colorIndexForName(const QString &name)
{
    for (size_t i = 0; i < kColors.size(); ++i) {
        if (name.compare(QLatin1String(kColors[i].name), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return 0;
}

int colorIndexForComponents(int alpha, int red, int green, int blue)
{
    // Any alpha other than 0 gives 0 before the colours are compared. With alpha 0, the components
    // 48, 191, 72 give 3 (Green), while 48, 191, 73 match nothing and give 0, which a caller
    // cannot tell from a real Red.
    if (alpha != 0)
        return 0;
    for (size_t i = 0; i < kColors.size(); ++i) {
        if (kColors[i].red == red && kColors[i].green == green && kColors[i].blue == blue)
            return int(i);
    }
    return 0;
}

void componentsForColorIndex(int colorIndex, int *red, int *green, int *blue)
{
    const MarkerColor &color = kColors[colorIndex >= 1 && colorIndex <= 7 ? size_t(colorIndex) : 0];
    *red = color.red;
    *green = color.green;
    *blue = color.blue;
}

QVariantMap parseComment(const QString &comment)
{
    QVariantMap parts;
    QString text = comment;
    // Each tag is looked for anywhere in the text, so their order does not matter. "
    // <CHAPTER>Intro" sets "chapter" to 1 and leaves "Intro"; a flag that is not found gets no key
    // at all, which readers see as 0.
    for (const auto &[key, tag] : kFlags) {
        const QString tagText = QString::fromLatin1(tag);
        if (text.contains(tagText.mid(1))) {
            parts.insert(QString::fromLatin1(key), 1);
            text.remove(tagText);
        }
    }
    // Each pass cuts out the first custom field, which is what lets the loop end. In
    // "Hi<TWCUSTOM_SHOT>12A<_TWCUSTOM_SHOT>" the opening tag is at 2, the key becomes
    // "TWCUSTOM_SHOT", the value "12A", and "Hi" remains. An incomplete tag stops the loop and
    // stays in the text. When an identifier occurs twice, the later value wins.
    for (;;) {
        const qsizetype open = text.indexOf(kCustomOpen);
        if (open < 0)
            break;
        const qsizetype openEnd = text.indexOf(QLatin1Char('>'), open + kCustomOpen.size());
        if (openEnd < 0)
            break;
        const qsizetype close = text.indexOf(kCustomClose, openEnd);
        if (close < 0)
            break;
        const qsizetype closeEnd = text.indexOf(QLatin1Char('>'), close + kCustomClose.size());
        if (closeEnd < 0)
            break;
        parts.insert(text.mid(open + 1, openEnd - open - 1), text.mid(openEnd + 1, close - openEnd - 1));
        text.remove(open, closeEnd - open + 1);
    }
    // Stored last, when the tags have been cut out, and present even when nothing is left.
    parts.insert(QStringLiteral("comment"), text);
    return parts;
}

QString commentForEdit(const QVariantMap &row, const QString &key, const QString &value)
{
    // The value is used for the key "comment" alone; the flags below come from the row, so a
    // changed flag shows up only if the row already holds it.
    QString comment = key == QLatin1String("comment") ? value : row.value(QStringLiteral("comment")).toString();
    // Each tag goes in front of the previous ones, so a row with all three flags yields "
    // <COMPRESSION> <SCORING> <CHAPTER>" before the text. The leading space belongs to the tag, as
    // parseComment removes both together.
    if (row.value(QStringLiteral("chapter")).toInt() == 1)
        comment.prepend(QStringLiteral(" <CHAPTER>"));
    if (row.value(QStringLiteral("scoring")).toInt() == 1)
        comment.prepend(QStringLiteral(" <SCORING>"));
    if (row.value(QStringLiteral("compression")).toInt() == 1)
        comment.prepend(QStringLiteral(" <COMPRESSION>"));
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        // The map is walked in key order, so fields are written sorted by identifier. Passing both
        // strings in a single arg call keeps a "%1" or "%2" inside a value from being replaced.
        if (it.key().startsWith(kCustomPrefix) && it.key() != key)
            comment += QStringLiteral("<%1>%2<_%1>").arg(it.key(), it.value().toString());
    }
    return comment;
}

QVariantMap sequenceTiming(const platform::XMLNode &sequence)
{
    const platform::XMLNode timecode = firstChild(sequence, QStringLiteral("timecode"));
    const platform::XMLNode rate = firstChild(timecode, QStringLiteral("rate"));
    QVariantMap timing;
    timing.insert(QStringLiteral("ntsc"), readsTrue(childText(rate, QStringLiteral("ntsc"))));
    // Only "df", in any letter case, means drop frame; "NDF" or any other text gives false.
    timing.insert(QStringLiteral("dropFrame"),
                  childText(timecode, QStringLiteral("displayformat")).compare(QLatin1String("df"), Qt::CaseInsensitive)
                      == 0);
    timing.insert(QStringLiteral("timebase"), integerValue(childText(rate, QStringLiteral("timebase"))));
    timing.insert(QStringLiteral("startFrame"), integerValue(childText(timecode, QStringLiteral("frame"))));
    return timing;
}

QVariantMap clipContext(const platform::XMLNode &clip)
{
    QVariantMap context;
    context.insert(QStringLiteral("clip"), nodeValue(clip));
    context.insert(QStringLiteral("clipName"), TWXMLParser::nameForNode(clip));
    const QString id = TWXMLParser::idAttributeForNode(clip);
    // The key is left out for a null id, so a row can be asked with contains whether its clip has
    // one; an empty but present id is still stored. The same goes for the UUID.
    if (!id.isNull())
        context.insert(QStringLiteral("clipID"), id);
    const QString uuid = TWXMLParser::uuidForNode(clip);
    if (!uuid.isNull())
        context.insert(QStringLiteral("clipUUID"), uuid);
    return context;
}

const QStringList &clipKeys()
{
    // clipContext fills the first four; "clipIndex" is set elsewhere and is what inPointForObject
    // reads to learn where a marker was.
    static const QStringList keys = {QStringLiteral("clip"),
                                     QStringLiteral("clipID"),
                                     QStringLiteral("clipUUID"),
                                     QStringLiteral("clipName"),
                                     QStringLiteral("clipIndex")};
    return keys;
}

void setParent(QVariantMap &row)
{
    // Presence of the key decides, not its value, so a row that leaves its clip has to lose
    // "clipName" or it keeps the clip as parent. The clip is tested first because a row in a clip
    // can carry its sequence's name as well.
    if (row.contains(QStringLiteral("clipName"))) {
        row.insert(QStringLiteral("parent"), row.value(QStringLiteral("clipName")));
        row.insert(QStringLiteral("parentType"), QStringLiteral("clip"));
    } else if (row.contains(QStringLiteral("sequenceName"))) {
        row.insert(QStringLiteral("parent"), row.value(QStringLiteral("sequenceName")));
        row.insert(QStringLiteral("parentType"), QStringLiteral("sequence"));
    } else {
        // Clears what an earlier call may have set, so the row does not keep a parent it no longer
        // has.
        row.remove(QStringLiteral("parent"));
        row.remove(QStringLiteral("parentType"));
    }
}

QString timecodeFromFrameCount(qint64 frameCount, const QVariantMap &row)
{
    return TWTimecode::timecodeFromFrameCount(frameCount,
                                              row.value(QStringLiteral("timebase")).toInt(),
                                              row.value(QStringLiteral("ntsc")).toBool(),
                                              row.value(QStringLiteral("dropFrame")).toBool(),
                                              row.value(QStringLiteral("startFrame")).toLongLong());
}

qint64 frameCountFromTimecode(const QString &timecode, const QVariantMap &row)
{
    return TWTimecode::frameCountFromTimecode(timecode,
                                              row.value(QStringLiteral("timebase")).toInt(),
                                              row.value(QStringLiteral("ntsc")).toBool(),
                                              row.value(QStringLiteral("dropFrame")).toBool(),
                                              row.value(QStringLiteral("startFrame")).toLongLong());
}

QString inTimecode(const QVariantMap &row)
{
    return timecodeFromFrameCount(integerValue(row.value(QStringLiteral("in")).toString()), row);
}

QString durationTimecode(const QVariantMap &row)
{
    const qint64 out = integerValue(row.value(QStringLiteral("out")).toString());
    // Both a missing and a negative out point mean that there is no duration to compute.
    if (!row.contains(QStringLiteral("out")) || out < 0)
        return QStringLiteral("00:00:00:00");
    // A duration is a length, not a position, so the start frame passed is 0 instead of the row's:
    // in 100 and out 150 convert 50 frames, wherever the sequence starts.
    return TWTimecode::timecodeFromFrameCount(out - integerValue(row.value(QStringLiteral("in")).toString()),
                                              row.value(QStringLiteral("timebase")).toInt(),
                                              row.value(QStringLiteral("ntsc")).toBool(),
                                              row.value(QStringLiteral("dropFrame")).toBool(),
                                              0);
}

QString inPointForObject(const QVariantMap &row, const platform::XMLNode &newParent, const QString &type)
{
    const qint64 oldIn = integerValue(row.value(QStringLiteral("in")).toString());
    const int clipIndex = row.value(QStringLiteral("clipIndex")).toInt();
    // The old container is judged by "clipIndex", not by "parentType". Clip numbers count from 1,
    // and a row without the key reads as 0 and so as lying in the sequence.
    const QString oldType = clipIndex >= 1 ? QStringLiteral("clip") : QStringLiteral("sequence");
    TWLog::appendLog(QStringLiteral("index: %i"), clipIndex);
    TWLog::appendLog(QStringLiteral("oldtype: %@"), oldType);
    const auto value = [&newParent](const char *query) {
        return integerValue(TWXMLParser::stringValueForQuery(QString::fromLatin1(query), newParent));
    };
    // This value stands when a marker goes from one sequence to another.
    qint64 result = oldIn;
    if (type == QLatin1String("clip")) {
        const qint64 start = value("./start[1]");
        const qint64 end = value("./end[1]");
        const qint64 clipIn = value("./in[1]");
        // Turns a sequence position into a distance from the clip's start, to which the clip's own
        // in point is added. With start 100, end 200 and in 10, a marker at 130 has offset 30 and
        // lands on 40.
        qint64 offset = oldIn - start;
        if (oldType == QLatin1String("sequence")) {
            // Positions outside the clip are pulled just inside it. With the same clip, 80 takes
            // offset 1 and gives 11, while 250 takes offset 200 - 100 - 1 = 99 and gives 109.
            if (oldIn < start)
                offset = 1;
            else if (oldIn > end)
                offset = end - start - 1;
        } else {
            // For a marker coming from a clip, a start of -1 counts as no usable position, so it
            // goes one frame past the clip's in point. A negative end switches the upper limit
            // off: with start 100, end -1 and in 10, a marker at 130 still gives 40.
            if (start == -1 || oldIn < start)
                offset = 1;
            else if (oldIn > end && end >= 0)
                offset = end - start - 1;
        }
        result = clipIn + offset;
    } else if (oldType == QLatin1String("clip")) {
        result = oldIn + value("./start[1]");
    }
    return QString::number(result);
}

// Yields the same identifiers as MarkerFields::formatMarkerFieldName, and the two have to change
// together: a field named differently by each would no longer match its column.
QString formatMarkerFieldName(const QString &text)
{
    QString name = text.isEmpty() ? QStringLiteral("Untitled") : text;
    name = name.toUpper();
    static const QString allowed = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!allowed.contains(name.at(i))) {
            name.remove(i, 1);
            break;
        }
    }
    // Text that already has the prefix does not get a second one, so formatting "TWCUSTOM_SHOT"
    // again returns it unchanged.
    if (!name.startsWith(kCustomPrefix))
        name.prepend(kCustomPrefix);
    return name;
}

} // namespace markers
} // namespace pembrill
