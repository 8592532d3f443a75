// The movie view and the decoders that read a movie as it is in memory.
//
//   tw_movieview_bench playback <movie> <seconds> [width height]
//       frames the view shows per second, by its own count and clock, playing at normal speed
//   tw_movieview_bench edit <movie> <runs>
//       milliseconds from an edit of the movie to the view's repainted picture (flip, handed to the view,
//       drawn), best and median
//   tw_movieview_bench prepare <movie> <runs>
//       what each way of reading a movie in memory costs before its first frame: the flattened layout and
//       the demuxer over it, against expanding the sample tables alone (the least that packets taken
//       straight from the tables would need)
//   tw_movieview_bench throughput <movie> <frames>
//       frames per second decoded through the file and through the movie in memory
#include "FrameReader.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieInput.h"
#include "MovieSamples.h"
#include "MovieWriter.h"
#include "TWQTMovieView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace platform;

namespace {

// Null means the open failed and the reason is already on stderr, so callers just return 1 without
// a message of their own.
std::shared_ptr<Movie> openMovie(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    if (!opened.movie)
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(opened.errorText));
    return opened.movie;
}

// The list comes by value because it is sorted here, which leaves the caller's run order alone. It
// needs at least one time, as front() of an empty vector is undefined. For an even count the
// median is the upper of the two middle values: with 4 runs, index 2, the third smallest.
void printTimes(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf(
        "%s: runs %zu best_ms %.1f median_ms %.1f\n", what, times.size(), times.front(), times[times.size() / 2]);
}

int playback(const QString &path, double seconds, const QSize &size)
{
    const std::shared_ptr<Movie> movie = openMovie(path);
    if (!movie)
        return 1;
    TWQTMovieView view;
    view.resize(size);
    view.show();
    view.setMovie(*movie);
    // Events are handled before the clock starts, so that work queued by showing the window and
    // setting the movie is not charged to playback.
    MainThread::pumpEvents(100);
    QElapsedTimer clock;
    clock.start();
    view.play();
    // A rate of zero also ends the wait, so a movie that stops before the requested time does not
    // add idle seconds to the frame rate.
    MainThread::runUntil([&] { return clock.elapsed() >= qint64(seconds * 1000) || view.rate() == 0.0f; },
                         1,
                         int(seconds * 1000) + 5000);
    // The measured time is the divisor, not the requested one, because the wait can end early or
    // run slightly over.
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    // The cast comes before the division to keep the fraction: 1500 at a time scale of 600 gives
    // 2.5 s, not 2.
    const double movieSeconds = double(view.currentTime().timeValue) / view.currentTime().timeScale;
    view.pause();
    std::printf("view: %lld frames in %.2f s (%.2f s of movie): %.1f fps\n",
                static_cast<long long>(view.framesDrawn()),
                elapsed,
                movieSeconds,
                double(view.framesDrawn()) / elapsed);
    return 0;
}

int editToPicture(const QString &path, int runs)
{
    const std::shared_ptr<Movie> movie = openMovie(path);
    if (!movie)
        return 1;
    TWQTMovieView view;
    view.resize(640, 400);
    view.show();
    view.setMovie(*movie);
    view.setCurrentTime(MovieTime(movie->duration().timeValue / 2, movie->timeScale()));
    // The picture at the middle of the movie is asked for before any timing, and its result is
    // dropped.
    view.currentImage();
    const auto video = movie->tracksOfMediaType(MediaType::video);
    // Without a video track there is nothing to flip, and front() below would be undefined.
    if (video.empty())
        return 1;
    std::vector<double> times;
    // Nothing is undone between runs: each one flips the matrix that the run before it left.
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // The movie is editable only around the change and is locked again before the view gets
        // it; both switches are inside the timed span.
        MovieEdit::setEditable(*movie, true);
        MovieEdit::transformMatrix(*video.front(), MovieEdit::MatrixTransform::Flip);
        MovieEdit::setEditable(*movie, false);
        view.setMovie(*movie, true);
        // repaint() paints before it returns, whereas update() would only queue a request and
        // leave the drawing out of the time.
        view.repaint();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    printTimes("edit to repainted picture", times);
    return 0;
}

// One clock is restarted for each stage, and each time is stored before the restart, so storing it
// counts towards no stage. Every run adds one entry to each of the five lists.
int prepare(const QString &path, int runs)
{
    const std::shared_ptr<Movie> movie = openMovie(path);
    if (!movie)
        return 1;
    std::vector<double> copy, layout, demuxer, first, tables;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // The copy is timed alone so that its share of the layout figure can be told apart; its
        // tracks also serve the table expansion at the end of the run.
        const std::shared_ptr<Movie> work = movie->copy();
        copy.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        QString error;
        std::shared_ptr<const MovieInputSource> source = MovieInputSource::make(*movie, error);
        layout.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        MovieInput::Failure failure;
        std::unique_ptr<MovieInput> input = MovieInput::openSource(source, failure);
        demuxer.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        // The reader opens the movie itself and uses neither the source nor the input built above.
        // Its time is therefore a whole path to a first frame, not a step to add to the earlier
        // ones.
        FrameReader reader;
        FramePixels pixels;
        if (reader.open(*movie, error) && reader.startReadingFrames(FramePixelLayout::ARGB32, 0, 1))
            reader.readNextFrame(pixels);
        first.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        size_t samples = 0;
        for (const auto &track : work->tracks())
            samples += MovieSamples::expand(*track).size();
        tables.push_back(double(clock.nsecsElapsed()) / 1e6);
        // The sizes are printed for the first run only, after the last clock reading, so console
        // output is in none of the times.
        if (run == 0)
            std::printf("tracks %zu samples %zu flattened %llu bytes\n",
                        work->tracks().size(),
                        samples,
                        static_cast<unsigned long long>(source ? source->sizeBytes() : 0));
    }
    printTimes("(a) copy of the movie", copy);
    printTimes("(a) flattened layout (copy included)", layout);
    printTimes("(a) demuxer over the layout", demuxer);
    printTimes("(a) frame reader opened on the movie, first frame", first);
    printTimes("(b) sample tables expanded (no codec set-up, no edit list yet)", tables);
    return 0;
}

int throughput(const QString &path, int frames)
{
    const std::shared_ptr<Movie> movie = openMovie(path);
    if (!movie)
        return 1;
    // Way 0 reads the path and way 1 the opened movie, each with a fresh reader, so no reader
    // state passes from one to the other.
    for (int way = 0; way < 2; ++way) {
        FrameReader reader;
        QString error;
        const bool opened = way == 0 ? reader.open(path, error) : reader.open(*movie, error);
        if (!opened || !reader.startReadingFrames(FramePixelLayout::YUV422_2vuy, 0, frames)) {
            std::fprintf(stderr, "cannot read: %s\n", qPrintable(error));
            return 1;
        }
        // The clock starts after opening and starting the reader, so set-up is left out but
        // decoding the first frame is counted.
        QElapsedTimer clock;
        clock.start();
        FramePixels pixels;
        int count = 0;
        // The loop runs until the reader has no more to give, and the rate uses the frames really
        // counted: 240 frames in 2 s print 120.0 fps, even if more were asked for.
        while (reader.readNextFrame(pixels))
            ++count;
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        std::printf("%s: %d frames %.1f fps\n",
                    way == 0 ? "through the file" : "through the movie in memory",
                    count,
                    count / seconds);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The view is a widget, so a QApplication must exist before it is made. Arguments are read
    // back through it because Qt takes out its own options, such as -platform, which would
    // otherwise shift the positions used below.
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr,
                     "usage: tw_movieview_bench playback|edit|prepare|throughput <movie> <number> [width height]\n");
        return 2;
    }
    const QString mode = arguments.at(1);
    // A size needs both numbers, hence six arguments with the program name; a width alone falls
    // back to 960 x 640.
    if (mode == QLatin1String("playback"))
        return playback(arguments.at(2),
                        arguments.at(3).toDouble(),
                        arguments.size() >= 6 ? QSize(arguments.at(4).toInt(), arguments.at(5).toInt())
                                              : QSize(960, 640));
    if (mode == QLatin1String("edit"))
        return editToPicture(arguments.at(2), arguments.at(3).toInt());
    if (mode == QLatin1String("prepare"))
        return prepare(arguments.at(2), arguments.at(3).toInt());
    if (mode == QLatin1String("throughput"))
        return throughput(arguments.at(2), arguments.at(3).toInt());
    // An unknown mode gives the same status as missing arguments.
    return 2;
}
