/*
 * Turns positional arguments into a configured TWFrameScan and its outcome into an exit status.
 * The argument count, the movie and the time scale are checked in that order, and a failure prints
 * one line and returns 1 before any scan exists. The scan then receives the movie and the reader,
 * and runs on a second thread while the caller waits.
 */
#include "VantryFrameScanAVF.h"

#include "FrameReader.h"
#include "Movie.h"
#include "TWAVFoundation.h"
#include "TWFrameScan.h"
#include "TextValues.h"

#include <cstdio>
#include <limits>
#include <thread>

namespace vantryframescan {

namespace {

int refuse(const char *line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
    return 1;
}

} // namespace

double snappedAspectRatio(double ratio)
{
    // The lower bound is excluded: 1.775 becomes 16:9, but 1.77 stays 1.77.
    if (ratio > 1.77 && ratio <= 1.78)
        return 16.0 / 9.0;
    if (ratio == 1.33)
        return 4.0 / 3.0;
    return ratio;
}

int run(const QStringList &arguments)
{
    // Entry 0 is the program name, so thirteen arguments make 14 entries.
    if (arguments.size() < 14)
        return refuse("ERR:Invalid argument count\n");
    const QString path = arguments[1];

    platform::Movie::OpenResult opened = platform::Movie::open(path);
    platform::FrameReader reader;
    QString errorText;
    // A movie without video tracks passes here with the reader left unopened.
    const bool playable
        = opened.movie
          && (opened.movie->tracksOfMediaType(platform::MediaType::video).empty() || reader.open(path, errorText));
    if (!playable)
        return refuse("ERR:Unable to load movie. This codec may not be supported.\n");
    std::shared_ptr<platform::Movie> movie = opened.movie;

    // Checked at 64 bits before narrowing: 4294967297 is refused rather than wrapping to 1. Text
    // without a leading number reads as 0 and is refused too.
    const int64_t scaleValue = platform::integerValue(arguments[4]);
    if (scaleValue <= 0 || scaleValue > std::numeric_limits<int32_t>::max())
        return refuse("ERR:Invalid time range\n");
    const int32_t scale = int32_t(scaleValue);
    const platform::MovieTime start(platform::integerValue(arguments[2]), scale);
    platform::MovieTime end(platform::integerValue(arguments[3]), scale);
    if (end > movie->duration())
        end = movie->duration();

    TWFrameScan scan;
    scan.setArguments(arguments);
    scan.setFilename(path);
    scan.setAsset(movie);
    scan.setTimecodeStart(TWAVFoundation::timecodeStartForAsset(*movie, QStringLiteral("01:00:00:00")));
    // The range holds a duration, not an end: 100 to 250 gives 150. Converting restores the
    // argument's scale after a cut to the movie's duration.
    scan.setTimeRange(platform::MovieTimeRange{start, (end - start).convertedTo(start.timeScale)});
    scan.setShouldCheckLuma(arguments[5] == QLatin1String("1"));
    scan.setRefBlack(platform::integerValue(arguments[6]));
    scan.setRefWhite(platform::integerValue(arguments[7]));
    scan.setBitDepth(platform::integerValue(arguments[8]) == 10 ? 10 : 8);
    scan.setShouldCheckFlashFrames(arguments[9] == QLatin1String("1"));
    scan.setFlashFrameLength(platform::integerValue(arguments[10]));
    scan.setFlashFrameSensitivity(platform::integerValue(arguments[11]));
    scan.setEnforceAspectRatio(arguments[12] == QLatin1String("1"));
    scan.setAspectRatio(snappedAspectRatio(platform::decimalValue(arguments[13])));
    scan.setReader(std::move(reader));

    // The scan runs on a thread of its own, which owns the movie and the connection while it runs.
    movie->detachFromCurrentThread();
    // The thread borrows the local scan by reference, so it must be joined before run returns.
    std::thread scanning([&scan] { scan.startScanning(); });
    scanning.join();
    return scan.scanComplete() ? 0 : 1;
}

} // namespace vantryframescan
