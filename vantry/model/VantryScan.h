#pragma once

#include "VantryResults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vantry {

// The pieces of a run that need no process and no window: the split of a movie among the scanners, the
// update rates of the progress, the scanners' arguments and how their output is read.

// One scanner's stretch: start and end time values in the movie's time scale (64-bit, as the frame scanner
// reads them); the end of one stretch is the start of the next.
struct FrameRange
{
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const FrameRange &) const = default;
};

// The stretches of n scanners over totalFrames frames: the first n − 1 take totalFrames ÷ n frames (rounded
// down) each and the last the rest. A stretch starts where its first frame starts (frameStart); the last ends
// at the movie's duration.
std::vector<FrameRange> frameRanges(int64_t totalFrames,
                                    int scannerCount,
                                    const std::function<int64_t(int64_t frame)> &frameStart,
                                    int64_t durationValue);

// Every how many reports the progress moves (⌈total × 0.005⌉ within 5…50) and the table is rebuilt
// (⌈total × 0.01⌉ within 5…100).
struct UpdateRates
{
    int64_t frameProgress = 50;
    int64_t tableProgress = 100;
    bool operator==(const UpdateRates &) const = default;
};
UpdateRates updateRatesForFrames(int64_t totalFrames);

// The settings a run hands to its frame scanners, taken when it starts.
struct ScanSettings
{
    bool checkLuma = false;
    qint64 refBlack = 16;
    qint64 refWhite = 235;
    qint64 bitDepth = 8;
    bool checkFlashFrames = true;
    qint64 flashFrameLength = 4;
    qint64 flashFrameSensitivity = 6;
    bool enforceAspectRatio = false;
    double aspectRatio = 1.78;
};
// The frame scanner's thirteen arguments: movie, range start and end, time scale, then the nine settings.
QStringList frameScannerArguments(const QString &moviePath,
                                  const FrameRange &range,
                                  int64_t timeScale,
                                  const ScanSettings &settings);

// One scanner's output, chunk by chunk: a line cut off by the end of a chunk is completed by the next one;
// what is left when the output ends is the last line. Used by one reader thread.
class LineBuffer
{
public:
    QStringList append(const QByteArray &chunk);
    // The unfinished line, once the output has ended (empty when there is none).
    QString finish();

private:
    QByteArray m_pending;
};

// A frame scanner's fatal error: the reason after "ERR:" of a line that begins with it (blanks around the line
// ignored), or none.
std::optional<QString> fatalErrorReason(const QString &line);

// The metadata scanner's whole output: "meta:" lines are metadata findings, lines of exactly four "@" fields
// (frame, timecode, time value, descriptions joined by "#") video findings in the movie's time scale; every
// other line is left out.
QList<Finding> metadataFindings(const QString &output, int64_t timeScale);

// An audio scanner line of exactly four "@" fields as an "audio" finding; none for any other line.
std::optional<Finding> audioFinding(const QString &line, int64_t timeScale);

// "%i frame%@ scanned" and "%i error%@ found".
QString frameCountText(int64_t frames);
QString errorCountText(int64_t errors);

} // namespace vantry
