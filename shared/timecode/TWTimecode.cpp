#include "TWTimecode.h"

#include "SmpteCounting.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

int effectiveTimebase(int timebase)
{
    return timebase <= 0 ? 30 : timebase;
}

qint64 effectiveStartFrame(qint64 startFrame)
{
    return startFrame < 0 ? TWTimecode::oneHourDropFrameCount : startFrame;
}

// Frame numbers skipped a minute: 2 at timebase 30 and 4 at 60 with drop frame; none at every other timebase,
// where the flag is ignored.
qint64 droppedPerMinute(bool dropFrame, int timebase)
{
    return dropFrame && (timebase == 30 || timebase == 60) ? platform::smpte::droppedPerMinute(timebase) : 0;
}

// The text's integer value read the lenient way: leading blanks, an optional sign, then the leading digits;
// no digits give 0 and values beyond the 32-bit range stop at its ends.
qint64 lenientInteger(QStringView text)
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

// Appends a field of at least two digits, as "%0.2li" writes it (fields here are never negative).
void appendField(QString &text, qint64 value)
{
    if (value < 10)
        text += u'0';
    text += QString::number(value);
}

} // namespace

QString TWTimecode::timecodeFromFrameCount(
    qint64 frameCount, int timebase, bool /*ntsc*/, bool dropFrame, qint64 startFrame)
{
    timebase = effectiveTimebase(timebase);
    const qint64 dropped = droppedPerMinute(dropFrame, timebase);
    qint64 frameNumber = frameCount + effectiveStartFrame(startFrame);
    // Counts before midnight read as the end of the day before, as the hours wrap at 24.
    const qint64 day = platform::smpte::framesPerDay(timebase, dropped);
    if (frameNumber < 0)
        frameNumber = frameNumber % day + day;

    const qint64 label = platform::smpte::labelOfFrame(frameNumber, timebase, dropped);
    const qint64 totalSeconds = label / timebase;
    const qint64 frames = label % timebase;
    const qint64 seconds = totalSeconds % 60;
    const qint64 minutes = (totalSeconds / 60) % 60;
    const qint64 hours = (totalSeconds / 3600) % 24;

    QString text;
    text.reserve(11);
    appendField(text, hours);
    text += u':';
    appendField(text, minutes);
    text += u':';
    appendField(text, seconds);
    text += dropped ? u';' : u':';
    appendField(text, frames);
    return text;
}

qint64 TWTimecode::frameCountFromTimecode(
    const QString &timecode, int timebase, bool /*ntsc*/, bool dropFrame, qint64 startFrame)
{
    timebase = effectiveTimebase(timebase);
    // The first four fields between ":" and ";" of the trimmed text.
    const QStringView text = QStringView(timecode).trimmed();
    QStringView fields[4];
    qsizetype fieldCount = 0;
    qsizetype fieldStart = 0;
    for (qsizetype index = 0; index <= text.size() && fieldCount < 4; ++index) {
        if (index == text.size() || text.at(index) == u':' || text.at(index) == u';') {
            fields[fieldCount++] = text.mid(fieldStart, index - fieldStart);
            fieldStart = index + 1;
        }
    }
    if (fieldCount < 4)
        return -1;

    const qint64 frameNumber = platform::smpte::frameOfFields(lenientInteger(fields[0]),
                                                              lenientInteger(fields[1]),
                                                              lenientInteger(fields[2]),
                                                              lenientInteger(fields[3]),
                                                              timebase,
                                                              droppedPerMinute(dropFrame, timebase));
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
