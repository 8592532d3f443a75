// Opens a movie with the movie model and reads its tracks, several times, and prints the time of each
// run in milliseconds. Usage: tw_movie_open_bench <movie> [runs]

#include "Movie.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <movie> [runs]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    std::vector<double> times;
    uint64_t samples = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        platform::Movie::OpenResult opened = platform::Movie::open(path);
        if (!opened.movie) {
            std::fprintf(stderr, "%s\n", qPrintable(opened.errorText));
            return 1;
        }
        // What a program reads of every track when it loads a movie.
        samples = 0;
        for (const auto &track : opened.movie->tracks()) {
            (void)track->range();
            (void)track->formatSummary();
            (void)track->displayName();
            (void)track->dimensions();
            (void)track->imageDescription();
            (void)track->soundDescription();
            (void)track->timecodeTextAtTime(platform::MovieTime(0, 1));
            (void)track->sampleFileOffset(track->sampleCount() ? track->sampleCount() - 1 : 0);
            samples += track->sampleCount();
        }
        (void)opened.movie->metadataItems();
        (void)opened.movie->chapters();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("samples %llu runs %d min_ms %.2f median_ms %.2f max_ms %.2f\n",
                static_cast<unsigned long long>(samples),
                runs,
                times.front(),
                times[times.size() / 2],
                times.back());
    return 0;
}
