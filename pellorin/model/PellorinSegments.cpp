/*
 * Plans and writes the export of chosen edits as separate movies. segmentsForRows turns list rows
 * into file paths and time ranges without touching the disk; writeSegments then cuts each range
 * out of the source movie. A segment that fails is recorded and the next one is still tried, while
 * a cancel ends the loop and keeps what has been written.
 */
#include "PellorinSegments.h"

#include "Movie.h"
#include "MovieWriter.h"
#include "TWLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellorin {

std::vector<Segment> segmentsForRows(const QString &chosenPath,
                                     const EditPointList &editPoints,
                                     const QList<int> &rows,
                                     const platform::MovieTime &duration,
                                     const MovieFrameClock &clock)
{
    QList<int> ordered;
    for (int row : rows)
        if (row >= 0 && size_t(row) < editPoints.size())
            ordered.append(row);
    std::sort(ordered.begin(), ordered.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

    const QFileInfo chosen(chosenPath);
    // Only the last extension is dropped: "a.b.mov" gives "a.b", and the second segment becomes
    // "a.b-2.mov".
    const QString stem = chosen.dir().filePath(chosen.completeBaseName());
    std::vector<Segment> segments;
    int n = 0;
    for (int row : ordered) {
        ++n;
        const auto frameBoundary = [&](const platform::MovieTime &time) {
            // The clock can only convert times of its own scale; others pass unchanged.
            if (time.timeScale != clock.timeScale() || clock.timeScale() == 0)
                return time;
            // At 24 fps in scale 1000, an edit at 42 is frame 1, which begins at 41.67, so the
            // boundary becomes 41. The segment before ends at the same 41, leaving neither gap nor
            // overlap.
            return platform::MovieTime(clock.floorStartOfFrame(clock.frameAtTime(time.timeValue)), time.timeScale);
        };
        const platform::MovieTime start = frameBoundary(editPoints[size_t(row)]->qtTimeStart());
        // The end comes from the next point of the full list, exported or not: with rows 2 and 5
        // chosen, the first segment stops at point 3.
        const platform::MovieTime end = size_t(row) + 1 == editPoints.size()
                                            ? duration
                                            : frameBoundary(editPoints[size_t(row) + 1]->qtTimeStart());
        Segment segment;
        segment.path = n == 1 ? chosenPath : stem + QStringLiteral("-%1.mov").arg(n);
        segment.range.time = start;
        // An end at or before the start gives length zero, which writeSegments reports as an empty
        // segment.
        segment.range.duration = end > start ? end - start : platform::MovieTime(0, start.timeScale);
        segments.push_back(std::move(segment));
    }
    return segments;
}

SegmentExportResult writeSegments(const platform::Movie &movie,
                                  const std::vector<Segment> &segments,
                                  bool selfContained,
                                  const std::atomic<bool> &cancelled,
                                  const std::function<void(int)> &progress)
{
    SegmentExportResult result;
    int n = 0;
    for (const Segment &segment : segments) {
        if (cancelled.load()) {
            result.cancelled = true;
            break;
        }
        ++n;
        const QFileInfo target(segment.path);
        // The temporary file sits in the target's own folder because rename cannot move a file
        // across file systems. The random part keeps separate exports from sharing a name.
        const QString temporary = target.dir().filePath(
            QStringLiteral(".%1.%2.part").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128).left(12)));
        QString error;
        bool written = segment.range.duration.timeValue > 0;
        if (!written)
            error = QStringLiteral("the segment is empty");
        else
            written = platform::MovieWriter::writeRangeCut(movie, segment.range, temporary, selfContained, &error);
        // rename replaces an existing file at the target path in one step, so the old one stays
        // until the new movie is complete.
        if (written
            && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(segment.path).constData())
                   != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            written = false;
        }
        if (written) {
            ++result.written;
        } else {
            QFile::remove(temporary);
            if (error.isEmpty())
                error = QStringLiteral("the movie could not be written");
            result.failures.append(target.fileName() + QStringLiteral(": ") + error);
            TWLog::appendLog(QStringLiteral("Unable to export %@: %@"), segment.path, error);
        }
        // n counts attempted segments, so progress reaches the total even when some failed.
        if (progress)
            progress(n);
    }
    return result;
}

} // namespace pellorin
