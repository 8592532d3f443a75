#pragma once

#include "MovieTime.h"
#include "PellorinFrame.h"
#include "PellorinSceneDetect.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

namespace platform {
class Movie;
}

namespace pellorin {

// One movie of a segment export: its file and the stretch of the source movie it holds.
struct Segment
{
    QString path;
    platform::MovieTimeRange range;
};

// The segments of the exported rows (ascending, each once): the first goes to the chosen path, the n-th to the
// chosen path without its extension followed by "-n.mov"; each runs from its edit point to the next edit
// point of the whole list, the last one of the list to the movie's end. Where the movie's time scale cannot
// hold a frame's start exactly, an edit point's time is the first unit after it; a segment then starts and
// ends at the unit before its frame's start (by the clock), so it holds whole frames and none of the next.
std::vector<Segment> segmentsForRows(const QString &chosenPath,
                                     const EditPointList &editPoints,
                                     const QList<int> &rows,
                                     const platform::MovieTime &duration,
                                     const MovieFrameClock &clock);

struct SegmentExportResult
{
    int written = 0;
    bool cancelled = false;
    // "<file name>: <reason>" for each segment that could not be made or written.
    QStringList failures;
};

// Writes the segments one after the other, self-contained or referring to the source's media. Each is written
// under a hidden temporary name in its folder and renamed into place once complete, so a cancel or a failure
// leaves no partial file. The cancel flag is read before each segment; progress(n) follows each one, written
// or not.
SegmentExportResult writeSegments(const platform::Movie &movie,
                                  const std::vector<Segment> &segments,
                                  bool selfContained,
                                  const std::atomic<bool> &cancelled,
                                  const std::function<void(int)> &progress);

} // namespace pellorin
