#include "TWTimecode.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// The NTSC factor of the drop-frame minute: the single-precision 0.999001, widened. Stored timecodes were
// made with exactly this value, so it is not 1000/1001.
constexpr double ntscDropFrameFactor = static_cast<double>(0.999001f);

int effectiveTimebase(int timebase)
{
    return timebase <= 0 ? 30 : timebase;
}

qint64 effectiveStartFrame(qint64 startFrame)
{
    return startFrame < 0 ? TWTimecode::oneHourDropFrameCount : startFrame;
}

bool dropFrameApplies(bool dropFrame, int timebase)
{
    return dropFrame && (timebase == 30 || timebase == 60);
}

qint64 floorDivide(qint64 numerator, qint64 denominator)
{
    qint64 quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return quotient;
}

// The text's integer value read the lenient way: leading blanks, an optional sign, then the leading digits;
// no digits give 0 and values beyond the 32-bit range stop at its ends.
qint64 lenientInteger(const QString &text)
{
    qsizetype index = 0;
    while (index < text.size() && text.at(index).isSpace())
        ++index;
    bool negative = false;
    if (index < text.size() && (text.at(index) == u'-' || text.at(index) == u'+')) {
        negative = text.at(index) == u'-';
        ++index;
    }
    constexpr qint64 limit = static_cast<qint64>(std::numeric_limits<qint32>::max()) + 1;
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const char16_t character = text.at(index).unicode();
        if (character < u'0' || character > u'9')
            break;
        value = qMin(value * 10 + (character - u'0'), limit);
    }
    if (negative)
        return -value;
    return qMin(value, limit - 1);
}

// At least two digits, as "%0.2li" writes them.
QString twoDigits(qint64 value)
{
    return QString::asprintf("%.2lld", static_cast<long long>(value));
}

} // namespace

QString TWTimecode::timecodeFromFrameCount(
    qint64 frameCount, int timebase, bool ntsc, bool dropFrame, qint64 startFrame)
{
    timebase = effectiveTimebase(timebase);
    qint64 frameNumber = frameCount + effectiveStartFrame(startFrame);

    const bool isDropFrame = dropFrameApplies(dropFrame, timebase);
    if (isDropFrame) {
        // Two frame numbers are skipped at the start of every minute but each tenth, the minute taken from
        // the approximate real rate and rounded down.
        const double framesPerSecond = ntsc ? timebase * ntscDropFrameFactor : static_cast<double>(timebase);
        const double minutes = std::floor(static_cast<double>(frameNumber) / framesPerSecond / 60.0);
        frameNumber += 2 * (static_cast<qint64>(minutes) - static_cast<qint64>(std::floor(minutes / 10.0)));
    }

    const qint64 totalSeconds = floorDivide(frameNumber, timebase);
    const qint64 frames = frameNumber - totalSeconds * timebase;
    const qint64 seconds = totalSeconds % 60;
    const qint64 minutes = (totalSeconds / 60) % 60;
    const qint64 hours = (totalSeconds / 3600) % 24;

    return twoDigits(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(seconds) + (isDropFrame ? u';' : u':')
           + twoDigits(frames);
}

qint64 TWTimecode::frameCountFromTimecode(
    const QString &timecode, int timebase, bool /*ntsc*/, bool dropFrame, qint64 startFrame)
{
    timebase = effectiveTimebase(timebase);
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    const QStringList fields = timecode.trimmed().split(separators);
    if (fields.size() < 4)
        return -1;

    const qint64 hours = lenientInteger(fields.at(0));
    const qint64 minutes = lenientInteger(fields.at(1));
    const qint64 seconds = lenientInteger(fields.at(2));
    const qint64 frames = lenientInteger(fields.at(3));
    qint64 frameNumber = (hours * 3600 + minutes * 60 + seconds) * timebase + frames;

    if (dropFrameApplies(dropFrame, timebase)) {
        // The minute here is rounded to the nearest, halves away from zero.
        const double wholeMinutes = std::round(static_cast<double>(frameNumber) / timebase / 60.0);
        frameNumber -= 2 * (static_cast<qint64>(wholeMinutes) - static_cast<qint64>(std::floor(wholeMinutes / 10.0)));
    }
    return frameNumber - effectiveStartFrame(startFrame);
}

QString TWTimecode::timecode(const QString &timecode, qint64 incrementBy, int timebase, bool ntsc, bool dropFrame)
{
    const qint64 frameCount = frameCountFromTimecode(timecode, timebase, ntsc, dropFrame, 0);
    return timecodeFromFrameCount(frameCount + incrementBy, timebase, ntsc, dropFrame, 0);
}

double TWTimecode::frameRateFromTimebase(int timebase, bool isNTSC)
{
    if (!isNTSC)
        return timebase;
    if (timebase == 24 || timebase == 30 || timebase == 60)
        return timebase * 1000.0 / 1001.0;
    return 0.0;
}

QString TWTimecode::timecodeFromUserString(const QString &userString, bool dropFrame, const QString &startTimecode)
{
    if (userString.size() == 11)
        return userString;

    // A full stop or comma at the end stands for a pair of zeros; two, three or four for two, three or
    // four pairs. Each ending is tested on what the previous test left.
    static const std::pair<QString, QString> endings[] = {
        {QStringLiteral("...."), QStringLiteral("00000000")},
        {QStringLiteral("..."), QStringLiteral(".000000")},
        {QStringLiteral(".."), QStringLiteral(".0000")},
        {QStringLiteral("."), QStringLiteral(".00")},
        {QStringLiteral(",,,,"), QStringLiteral("00000000")},
        {QStringLiteral(",,,"), QStringLiteral(",000000")},
        {QStringLiteral(",,"), QStringLiteral(",0000")},
        {QStringLiteral(","), QStringLiteral(",00")},
    };
    QString text = userString;
    for (const auto &[ending, replacement] : endings) {
        if (text.endsWith(ending))
            text = text.left(text.size() - ending.size()) + replacement;
    }

    // Full stops and commas separate fields: a field of one digit between them gains a leading zero.
    static const QRegularExpression pairMarks(QStringLiteral("[.,]"));
    QString digits;
    for (const QString &piece : text.split(pairMarks)) {
        if (piece.size() == 1)
            digits += u'0';
        digits += piece;
    }
    digits.remove(u':');
    digits.remove(u';');
    if (digits.size() >= 9)
        digits = digits.right(8);

    QString result = digits;
    if (digits.size() >= 3) {
        // Regroup in pairs from the right: frames, seconds, minutes, hours.
        result.clear();
        qsizetype end = digits.size();
        bool framesPair = true;
        while (end > 0) {
            const qsizetype begin = qMax<qsizetype>(0, end - 2);
            QString pair = digits.mid(begin, end - begin);
            if (pair.size() == 1)
                pair.prepend(u'0');
            if (begin > 0)
                pair.prepend(framesPair && dropFrame ? u';' : u':');
            result.prepend(pair);
            framesPair = false;
            end = begin;
        }
    }

    QString start = startTimecode;
    if (start.isEmpty())
        start = QStringLiteral("00:00:00") + (dropFrame ? u';' : u':') + QStringLiteral("00");
    if (start.size() > result.size())
        return start.left(start.size() - result.size()) + result;
    return result;
}

QString TWTimecode::timeOfDayTimecode(int timebase, bool ntsc, bool dropFrame)
{
    return timeOfDayTimecode(timebase, ntsc, dropFrame, QTime::currentTime());
}

QString TWTimecode::timeOfDayTimecode(int timebase, bool ntsc, bool dropFrame, const QTime &localTime)
{
    const auto field
        = [](qint64 value) { return (value < 10 ? QStringLiteral("0") : QString()) + QString::number(value); };
    const int hundredths = localTime.msec() / 10;
    const auto frames = static_cast<qint64>(std::floor(hundredths / 100.0 * frameRateFromTimebase(timebase, ntsc)));
    return field(localTime.hour()) + u':' + field(localTime.minute()) + u':' + field(localTime.second())
           + (dropFrame ? u';' : u':') + field(frames);
}

bool TWTimecode::timecodeInRange(const QString &timecode, const QString &start, const QString &end)
{
    if (timecode == start || timecode == end)
        return true;
    const auto count
        = [](const QString &text) { return static_cast<quint64>(frameCountFromTimecode(text, 24, false, false, 0)); };
    const quint64 value = count(timecode);
    return count(start) <= value && value <= count(end);
}

double modulus(double a, double b)
{
    const double quotient = std::trunc(a / b);
    // Outside the 32-bit range (or not a number) the truncation gives the lowest 32-bit integer.
    const bool representable = quotient >= static_cast<double>(std::numeric_limits<std::int32_t>::min())
                               && quotient <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
    const std::int32_t truncated
        = representable ? static_cast<std::int32_t>(quotient) : std::numeric_limits<std::int32_t>::min();
    return a - b * truncated;
}
