#include "TWFCPXMLParser.h"

#include "TWTimecode.h"
#include "TWXMLParser.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using platform::XMLDocument;
using platform::XMLNode;

// Used when the file's frame duration gives no rate: the timecode arithmetic's own default.
constexpr double kFallbackFramesPerSecond = 30.0;

// The decimal number at the start of the text, after any white space; 0 when there is none.
double doubleValue(const QString &text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // Only digits and a decimal point start a number (no "inf", "nan" or hexadecimal).
    if (begin == end || !((*begin >= '0' && *begin <= '9') || *begin == '.'))
        return 0.0;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;
    // Out of range: a negative exponent names a number too small to hold, any other one too large.
    if (result.ec == std::errc::result_out_of_range) {
        const std::string_view matched(begin, static_cast<size_t>(result.ptr - begin));
        const bool tiny = matched.find("e-") != std::string_view::npos || matched.find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

// The text without a final "s", split at "/".
QStringList timeParts(const QString &text)
{
    QString number = text;
    if (number.endsWith(QLatin1Char('s')))
        number.chop(1);
    return number.split(QLatin1Char('/'));
}

// Whole frames of a position, truncated toward zero; 0 for a position that is not a finite number.
qint64 wholeFrames(double frames)
{
    if (!std::isfinite(frames))
        return 0;
    constexpr double limit = 9.0e18;
    if (frames >= limit)
        return static_cast<qint64>(limit);
    if (frames <= -limit)
        return -static_cast<qint64>(limit);
    return static_cast<qint64>(frames);
}

bool isUsableRate(double framesPerSecond)
{
    return std::isfinite(framesPerSecond) && framesPerSecond > 0.0
           && std::ceil(framesPerSecond) <= static_cast<double>(std::numeric_limits<int>::max());
}

// Counts the hours of a timecode text from relativeHour: that hour becomes 0, a later one its distance from it, an
// earlier one stays. The fields are joined with ":" again, also after a drop-frame ";".
QString shiftHour(const QString &timecode, qint64 relativeHour)
{
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    const QStringList parts = timecode.split(separators);
    bool ok = false;
    qint64 hour = parts.value(0).toLongLong(&ok);
    if (!ok)
        hour = 0;
    if (hour == relativeHour)
        hour = 0;
    else if (hour > relativeHour)
        hour -= relativeHour;
    return (hour < 10 ? QStringLiteral("0") : QString()) + QString::number(hour) + QLatin1Char(':')
           + parts.mid(1).join(QLatin1Char(':'));
}

// The items of a storyline that carry markers: every kind of clip a spine holds (older files use "clip", current
// ones "asset-clip", "ref-clip" and "sync-clip" as well), titles, transitions and gaps. The union of element names
// is written with self:: tests, XPath 1.0's form of "(clip | asset-clip | ...)".
const QString kItems = QStringLiteral("*[self::clip or self::asset-clip or self::ref-clip or self::sync-clip or "
                                      "self::mc-clip or self::title or self::transition or self::gap]");

// The project's first sequence: in the file's library, or, in a file without one, wherever its projects stand
// (directly under the root or in an event).
QString sequenceQuery(const XMLDocument &document)
{
    const bool hasLibrary = !TWXMLParser::nodeForQuery(QStringLiteral("./fcpxml[1]/library[1]"), document).isNull();
    return hasLibrary ? QStringLiteral("./fcpxml[1]/library[1]//project[1]/sequence[1]")
                      : QStringLiteral("./fcpxml[1]//project[1]/sequence[1]");
}

} // namespace

QVariantList TWFCPXMLParser::markersFromXMLFile(const QString &path, bool useTimecode)
{
    return markersFromXMLFile(path, useTimecode, false, true, -1);
}

QVariantList TWFCPXMLParser::markersFromXMLFile(const QString &path,
                                                bool useTimecode,
                                                bool stripDuplicates,
                                                bool mainStorylineOnly)
{
    return markersFromXMLFile(path, useTimecode, stripDuplicates, mainStorylineOnly, -1);
}

QVariantList TWFCPXMLParser::markersFromXMLFile(
    const QString &path, bool useTimecode, bool stripDuplicates, bool mainStorylineOnly, qint64 relativeHour)
{
    QVariantList records;
    const XMLDocument document = XMLDocument::fromFile(path);
    if (document.isNull())
        return records;

    const QString sequence = sequenceQuery(document);
    double framesPerSecond = 0.0;
    int timebase = 0;
    bool ntsc = false;
    bool dropFrame = false;
    qint64 startFrame = 0;
    if (useTimecode) {
        framesPerSecond = fpsFromFrameDuration(TWXMLParser::stringValueForQuery(
            QStringLiteral("./fcpxml[1]/resources[1]/format/@frameDuration[1]"), document));
        if (!isUsableRate(framesPerSecond))
            framesPerSecond = kFallbackFramesPerSecond;
        timebase = static_cast<int>(std::ceil(framesPerSecond));
        ntsc = static_cast<double>(timebase) > framesPerSecond;
        dropFrame = TWXMLParser::stringValueForQuery(sequence + QStringLiteral("/@tcFormat[1]"), document)
                    == QLatin1String("DF");
        const double startSeconds
            = secondsFromTimeString(TWXMLParser::stringValueForQuery(sequence + QStringLiteral("/@tcStart"), document));
        startFrame = wholeFrames(std::ceil(startSeconds * framesPerSecond));
    }

    const QString markerQuery = sequence
                                + (mainStorylineOnly ? QStringLiteral("/spine[1]/") : QStringLiteral("/spine[1]//"))
                                + kItems + QStringLiteral("/marker");
    std::vector<double> positionsTaken;
    for (const XMLNode &marker : TWXMLParser::nodesForQuery(markerQuery, document)) {
        const QString name = TWXMLParser::stringValueForQuery(QStringLiteral("./@value[1]"), marker);
        const double markerStart
            = secondsFromTimeString(TWXMLParser::stringValueForQuery(QStringLiteral("./@start[1]"), marker));
        const double parentStart
            = secondsFromTimeString(TWXMLParser::stringValueForQuery(QStringLiteral("./../@start[1]"), marker));
        if (parentStart > markerStart)
            continue;
        const double parentDuration
            = secondsFromTimeString(TWXMLParser::stringValueForQuery(QStringLiteral("./../@duration[1]"), marker));
        if (markerStart > parentStart + parentDuration)
            continue;
        const double parentOffset
            = secondsFromTimeString(TWXMLParser::stringValueForQuery(QStringLiteral("./../@offset[1]"), marker));
        const double position = markerStart - parentStart + parentOffset;

        bool taken = false;
        for (double earlier : positionsTaken) {
            if (earlier == position) {
                taken = true;
                break;
            }
        }
        if (stripDuplicates && taken)
            continue;
        positionsTaken.push_back(position);

        QVariantMap record;
        if (!name.isNull()) {
            record.insert(QStringLiteral("name"), name);
            if (useTimecode) {
                QString timecode = TWTimecode::timecodeFromFrameCount(
                    wholeFrames(position * framesPerSecond), timebase, ntsc, dropFrame, startFrame);
                if (relativeHour >= 0)
                    timecode = shiftHour(timecode, relativeHour);
                record.insert(QStringLiteral("startTimecode"), timecode);
            } else {
                record.insert(QStringLiteral("seconds"), position);
            }
        }
        records.append(record);
    }
    return records;
}

double TWFCPXMLParser::secondsFromTimeString(const QString &text)
{
    if (text.isNull())
        return 0.0;
    const QStringList parts = timeParts(text);
    if (parts.size() == 1)
        return doubleValue(parts[0]);
    if (parts.size() == 2)
        return doubleValue(parts[0]) / doubleValue(parts[1]);
    return 0.0;
}

double TWFCPXMLParser::fpsFromFrameDuration(const QString &text)
{
    if (text.isNull())
        return 0.0;
    const QStringList parts = timeParts(text);
    if (parts.size() == 1) {
        const double seconds = doubleValue(parts[0]);
        return seconds == 0.0 ? 0.0 : 1.0 / seconds;
    }
    if (parts.size() == 2) {
        // A zero numerator gives no rate, like a zero duration.
        const double numerator = doubleValue(parts[0]);
        return numerator == 0.0 ? 0.0 : doubleValue(parts[1]) / numerator;
    }
    return 0.0;
}

double TWFCPXMLParser::multiplierFromFrameDuration(const QString &text)
{
    QString number = text;
    if (number.endsWith(QLatin1Char('s')))
        number.chop(1);
    return doubleValue(number.section(QLatin1Char('/'), 0, 0));
}
