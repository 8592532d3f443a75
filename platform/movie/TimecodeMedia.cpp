/*
 * Converts between signed 64-bit frame numbers, timecode records and their text, with a
 * TimecodeDefinition deciding how each is read. In counter mode a record carries one tick count;
 * otherwise it carries hours, minutes, seconds and frames. The sign is kept apart from the
 * magnitude in both modes. No state is held between calls, so a record should be read with the
 * same definition that produced it.
 */
#include "TimecodeMedia.h"

#include "SmpteCounting.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// Falls back to 1 when the definition gives no rate, so the divisions and remainders by this value
// never divide by zero.
int64_t nominalRate(const TimecodeDefinition &definition)
{
    return definition.framesPerSecond > 0 ? definition.framesPerSecond : 1;
}

// Frame numbers dropped per minute: two at 30 frames per second, four at 60, none at rates that have no
// drop-frame form.
int64_t droppedPerMinute(const TimecodeDefinition &definition)
{
    // Counter mode has no minute labels to skip, so it overrides the drop-frame flag.
    if (!definition.dropFrame() || definition.counter())
        return 0;
    return smpte::droppedPerMinute(nominalRate(definition));
}

} // namespace

TimecodeRecord TimecodeMedia::recordFromFrameNumber(int64_t frameNumber, const TimecodeDefinition &definition)
{
    TimecodeRecord record;
    record.negative = frameNumber < 0;
    // Negating in unsigned arithmetic keeps the lowest int64_t value from overflowing.
    uint64_t frame = record.negative ? uint64_t(0) - uint64_t(frameNumber) : uint64_t(frameNumber);
    const uint64_t rate = uint64_t(nominalRate(definition));
    if (definition.counter()) {
        // With 30 frames per tick, frame 95 gives counter 3; the remaining 5 frames are lost on
        // the way back.
        record.counter = int64_t(frame / rate);
        return record;
    }
    const int64_t dropped = droppedPerMinute(definition);
    // Drop-frame renumbers before the split into fields: at 30 with 2 dropped, frame 1800 becomes
    // label 1802, shown as 00:01:00;02.
    if (dropped && frame <= uint64_t(INT64_MAX / 2))
        frame = uint64_t(smpte::labelOfFrame(int64_t(frame), int64_t(rate), dropped));
    record.frames = uint8_t(frame % rate);
    const uint64_t totalSeconds = frame / rate;
    record.seconds = uint8_t(totalSeconds % 60);
    record.minutes = uint8_t((totalSeconds / 60) % 60);
    uint64_t hours = totalSeconds / 3600;
    if (definition.flags & TimecodeDefinition::Max24Hour)
        hours %= 24;
    // Hours must fit one byte, so without the 24-hour flag they wrap at 256.
    record.hours = uint8_t(hours % 256);
    return record;
}

int64_t TimecodeMedia::frameNumberFromRecord(const TimecodeRecord &record, const TimecodeDefinition &definition)
{
    const int64_t rate = nominalRate(definition);
    int64_t frame = 0;
    if (definition.counter()) {
        // The 128-bit product lets a large counter saturate at the int64_t maximum instead of
        // overflowing.
        const __int128 product = __int128(record.counter) * rate;
        frame = product > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(product);
    } else {
        frame = smpte::frameOfFields(
            record.hours, record.minutes, record.seconds, record.frames, rate, droppedPerMinute(definition));
    }
    return record.negative ? -frame : frame;
}

QString TimecodeMedia::text(const TimecodeRecord &record, const TimecodeDefinition &definition)
{
    const QString sign = record.negative ? QStringLiteral("-") : QString();
    if (definition.counter())
        return sign + QString::number(record.counter);
    return QStringLiteral("%1%2:%3:%4%5%6")
        .arg(sign)
        .arg(record.hours, 2, 10, QLatin1Char('0'))
        .arg(record.minutes, 2, 10, QLatin1Char('0'))
        .arg(record.seconds, 2, 10, QLatin1Char('0'))
        .arg(definition.dropFrame() ? QLatin1Char(';') : QLatin1Char(':'))
        .arg(record.frames, 2, 10, QLatin1Char('0'));
}

std::optional<TimecodeRecord> TimecodeMedia::parse(const QString &input, const TimecodeDefinition &definition)
{
    QString text = input.trimmed();
    TimecodeRecord record;
    if (text.startsWith(QLatin1Char('-'))) {
        record.negative = true;
        text.remove(0, 1);
    }
    bool ok = false;
    if (definition.counter()) {
        record.counter = text.toLongLong(&ok);
        // One minus sign was already removed, so "--5" yields -5 here and is rejected.
        return ok && record.counter >= 0 ? std::optional(record) : std::nullopt;
    }
    // Any of the three separators is accepted in any position; drop-frame comes from the
    // definition, not from a semicolon in the text.
    const QStringList fields = text.split(QRegularExpression(QStringLiteral("[:;.]")));
    if (fields.size() != 4)
        return std::nullopt;
    int values[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        values[i] = fields[i].toInt(&ok);
        if (!ok || values[i] < 0 || values[i] > 255)
            return std::nullopt;
    }
    // Frames are limited by the rate: at 30, 29 passes and 30 fails.
    if (values[1] > 59 || values[2] > 59 || values[3] >= nominalRate(definition))
        return std::nullopt;
    record.hours = uint8_t(values[0]);
    record.minutes = uint8_t(values[1]);
    record.seconds = uint8_t(values[2]);
    record.frames = uint8_t(values[3]);
    return record;
}

} // namespace platform
