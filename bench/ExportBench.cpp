// Exports a movie with one exporter and its settings and prints the frames written per second.
// Usage: tw_export_bench <movie> <destination> <exporter name> <runs> [key=value ...]
//        tw_export_bench --edited <movie> <destination> <exporter name> <runs> [key=value ...]
// With --edited the movie is edited in memory first (two seconds from 2 s on taken out of every track) and
// exported both ways, in turns: written whole to a temporary file and that file exported (what an export
// of an edited movie did before the exporters read movies in memory), and the movie in memory exported.
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieExporter.h"
#include "MovieWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct Best
{
    double fps = 0.0;
    qint64 ms = 0;
    int64_t frames = 0;
};

bool timeRun(Best &best, const std::function<platform::ExportResult()> &run)
{
    QElapsedTimer timer;
    timer.start();
    const platform::ExportResult result = run();
    const qint64 elapsedMs = std::max<qint64>(timer.elapsed(), 1);
    if (!result.succeeded()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(result.errorText));
        return false;
    }
    best.frames = result.videoFramesWritten;
    const double fps = double(best.frames) * 1000.0 / double(elapsedMs);
    if (fps > best.fps) {
        best.fps = fps;
        best.ms = elapsedMs;
    }
    return true;
}

void printBest(const char *what, int runs, const Best &best)
{
    std::printf("%sruns %d frames %lld best_ms %lld fps %.1f\n",
                what,
                runs,
                static_cast<long long>(best.frames),
                static_cast<long long>(best.ms),
                best.fps);
}

// The movie at path, open for edits in memory; null (with a message) when it cannot be read.
std::shared_ptr<platform::Movie> openForEditing(const QString &path)
{
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(opened.errorText));
        return nullptr;
    }
    platform::MovieEdit::setEditable(*opened.movie, true);
    return opened.movie;
}

int exportEdited(const QStringList &arguments, const QVariantMap &settings, int runs)
{
    const std::shared_ptr<platform::Movie> opened = openForEditing(arguments.at(2));
    if (!opened)
        return 1;
    platform::Movie &movie = *opened;
    for (const std::shared_ptr<platform::Track> &track : movie.tracks()) {
        const platform::MovieTimeRange cut{platform::MovieTime(2, 1), platform::MovieTime(2, 1)};
        QString errorText;
        if (!platform::MovieEdit::deleteSegment(*track, cut, &errorText)) {
            std::fprintf(stderr, "cannot edit: %s\n", qPrintable(errorText));
            return 1;
        }
    }
    platform::MovieEdit::setEditable(movie, false);
    const QString destination = arguments.at(3);
    const QString exporter = arguments.at(4);
    Best before;
    Best now;
    for (int run = 0; run < runs; ++run) {
        const bool done
            = timeRun(before,
                      [&] {
                          QTemporaryDir scratch;
                          const QString source = scratch.filePath(QStringLiteral("export-source.mov"));
                          QString errorText;
                          if (!scratch.isValid() || !platform::MovieWriter::writeFlattened(movie, source, &errorText)) {
                              platform::ExportResult failed;
                              failed.errorText = errorText.isEmpty() ? QStringLiteral("no scratch folder") : errorText;
                              return failed;
                          }
                          return platform::MovieExporters::exportMovie(source, destination, exporter, settings);
                      })
              && timeRun(now,
                         [&] { return platform::MovieExporters::exportMovie(movie, destination, exporter, settings); });
        if (!done)
            return 1;
    }
    printBest("before (temporary flattened file, then exported): ", runs, before);
    printBest("now (the movie in memory exported):               ", runs, now);
    return 0;
}

// The movie's second video track shown at half size in the bottom right corner of the first, both sound
// tracks played: a picture composed from two tracks and a mix, exported from memory.
int exportComposed(const QStringList &arguments, const QVariantMap &settings, int runs)
{
    const std::shared_ptr<platform::Movie> opened = openForEditing(arguments.at(2));
    if (!opened)
        return 1;
    platform::Movie &movie = *opened;
    const auto video = movie.tracksOfMediaType(platform::MediaType::video);
    const auto sound = movie.tracksOfMediaType(platform::MediaType::sound);
    if (video.size() < 2 || sound.size() < 2) {
        std::fprintf(stderr, "the movie needs two video and two sound tracks\n");
        return 1;
    }
    const QSizeF size = video[0]->dimensions();
    platform::MovieMatrix corner;
    corner.values[0] = 0x8000;
    corner.values[4] = 0x8000;
    corner.values[6] = int32_t(size.width() / 2) << 16;
    corner.values[7] = int32_t(size.height() / 2) << 16;
    bool edited = platform::MovieEdit::setMatrix(*video[1], corner);
    for (const auto &track : {video[0], video[1], sound[0], sound[1]})
        edited = edited && platform::MovieEdit::setEnabled(*track, true);
    platform::MovieEdit::setEditable(movie, false);
    if (!edited) {
        std::fprintf(stderr, "cannot edit the movie\n");
        return 1;
    }
    Best best;
    for (int run = 0; run < runs; ++run)
        if (!timeRun(best, [&] {
                return platform::MovieExporters::exportMovie(movie, arguments.at(3), arguments.at(4), settings);
            }))
            return 1;
    printBest("", runs, best);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool edited = arguments.size() > 1 && arguments.at(1) == QLatin1String("--edited");
    const bool composed = arguments.size() > 1 && arguments.at(1) == QLatin1String("--composed");
    const int first = edited || composed ? 2 : 1; // the movie's argument
    if (arguments.size() < first + 4) {
        std::fprintf(stderr,
                     "usage: tw_export_bench [--edited|--composed] <movie> <destination> <exporter name> <runs> "
                     "[key=value ...]\n");
        return 2;
    }
    QVariantMap settings;
    for (int i = first + 4; i < arguments.size(); ++i) {
        const QString key = arguments.at(i).section(QLatin1Char('='), 0, 0);
        const QString text = arguments.at(i).section(QLatin1Char('='), 1);
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        settings.insert(key, isNumber ? QVariant(number) : QVariant(text));
    }
    const int runs = std::max(1, arguments.at(first + 3).toInt());
    if (edited)
        return exportEdited(arguments, settings, runs);
    if (composed)
        return exportComposed(arguments, settings, runs);
    Best best;
    for (int run = 0; run < runs; ++run)
        if (!timeRun(best, [&] {
                return platform::MovieExporters::exportMovie(
                    arguments.at(1), arguments.at(2), arguments.at(3), settings);
            }))
            return 1;
    printBest("", runs, best);
    return 0;
}
