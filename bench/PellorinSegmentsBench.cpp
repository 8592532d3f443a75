// Pellorin's segment export: cuts a movie into equal segments (one per edit point) as Pellorin's export does,
// self-contained or referring to the source. Usage: tw_pellorin_segments_bench <movie> <folder> <segments>
// <self|ref>; the folder is emptied of earlier segments first.
#include "Movie.h"
#include "PellorinSceneDetect.h"
#include "PellorinSegments.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: tw_pellorin_segments_bench <movie> <folder> <segments> <self|ref>\n");
        return 2;
    }
    const platform::Movie::OpenResult opened = platform::Movie::open(arguments[1]);
    if (!opened.movie) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorText));
        return 1;
    }
    const platform::Movie &movie = *opened.movie;
    const int count = arguments[3].toInt();
    QDir folder(arguments[2]);
    folder.mkpath(QStringLiteral("."));
    for (const QString &name : folder.entryList({QStringLiteral("*.mov")}, QDir::Files))
        folder.remove(name);

    // Edit points at equal distances, each on a frame's start.
    const pellorin::MovieFrameClock clock = pellorin::MovieFrameClock::forMovie(movie);
    const int64_t frames = clock.frameAtTime(movie.duration().timeValue);
    pellorin::EditPointList points;
    QList<int> rows;
    for (int i = 0; i < count; ++i) {
        const int64_t frame = frames * i / count;
        points.push_back(pellorin::TWEditPoint::editPointWithFrameStart(
            uint64_t(frame + 1),
            platform::MovieTime(clock.startOfFrame(frame), movie.timeScale()),
            QString(),
            QImage()));
        rows.append(i);
    }
    const std::vector<pellorin::Segment> segments = pellorin::segmentsForRows(
        folder.filePath(QStringLiteral("Segment.mov")), points, rows, movie.duration(), clock);
    std::atomic<bool> cancelled{false};
    const pellorin::SegmentExportResult result
        = pellorin::writeSegments(movie, segments, arguments[4] == QLatin1String("self"), cancelled, {});
    for (const QString &failure : result.failures)
        std::fprintf(stderr, "%s\n", qPrintable(failure));
    return result.failures.isEmpty() && result.written == count ? 0 : 1;
}
