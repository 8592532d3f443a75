#pragma once

#include "PellorinFrame.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pellorin {

// The pieces of a scan that need no process and no window: how a movie is split among the scanners, how a
// scanner's output becomes lines, and which lines are frames.

// The number of scanners: the preference "instances", at least 1 and at most the processor count plus 4.
int scannerCount(qint64 instances, int processorCount);

// One scanner's stretch of the movie: start and end time values in the time scale of the movie's duration;
// the end of one stretch is the start of the next.
struct Stretch
{
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Stretch &) const = default;
};

// The stretches of n scanners over totalFrames frames: each of the first n − 1 takes totalFrames ÷ n frames
// (integer division) and the last the frames left over. Scanner k starts where frame k × per starts
// (frameStart gives the first time value that shows a frame); the last ends at the movie's duration, so that
// no frame is left out where a frame does not last a whole number of time units.
std::vector<Stretch> scannerStretches(int64_t totalFrames,
                                      int scannerCount,
                                      const std::function<int64_t(int64_t frame)> &frameStart,
                                      int64_t durationValue);

// One scanner's standard output, chunk by chunk: a line that the end of a chunk cuts off is completed by the
// start of the next. Used by one reader thread.
class ScannerOutput
{
public:
    // The lines the chunk completes, without their "\n", decoded as UTF-8.
    QStringList append(const QByteArray &chunk);
    // The start of a line that no "\n" has ended yet.
    QByteArray pending() const { return m_pending; }

private:
    QByteArray m_pending;
};

// A frame line: exactly four fields separated by single blanks, "<frame number> <time value> <difference>
// <timecode>"; the time value and the difference are read as 64-bit integers and the scanner's own frame
// number is not used. None for any other line.
struct FrameLine
{
    int64_t timeValue = 0;
    int64_t diff = 0;
    QString timecode;
};
std::optional<FrameLine> parseFrameLine(const QString &line);

} // namespace pellorin
