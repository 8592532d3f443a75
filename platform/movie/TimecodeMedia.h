#pragma once

// Timecode records and frame numbers of a timecode definition: one definition of the arithmetic and
// of the text form, used by the timecode media of every movie.

#include "SampleDescriptions.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

struct TimecodeRecord
{
    bool negative = false;
    // Timecode mode.
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
    // Counter mode: the counter value (frame number ÷ frames per tick).
    int64_t counter = 0;

    bool operator==(const TimecodeRecord &) const = default;
};

class TimecodeMedia
{
public:
    // The record of a frame number. Drop frame skips the first two frame numbers (four at 60 frames
    // per second) of every minute except each tenth; with the 24-hour flag the hours wrap at 24.
    static TimecodeRecord recordFromFrameNumber(int64_t frameNumber, const TimecodeDefinition &definition);
    static int64_t frameNumberFromRecord(const TimecodeRecord &record, const TimecodeDefinition &definition);

    // "HH:MM:SS:FF", with ";" before the frames for drop frame and "-" in front of a negative record;
    // in counter mode the counter in decimal.
    static QString text(const TimecodeRecord &record, const TimecodeDefinition &definition);
    static std::optional<TimecodeRecord> parse(const QString &text, const TimecodeDefinition &definition);
};

} // namespace platform
