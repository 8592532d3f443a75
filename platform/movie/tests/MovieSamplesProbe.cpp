// A small program for the tests: opens a movie and lists every track's samples one by one, as a save or a movie
// view does when it lays the movie out. Prints "samples <count>" or "refused: <reason>". The tests run it under a
// memory limit, so that a sample count nothing backs must be refused before that memory is spent.
//   tw_movie_samples_probe <movie>
#include "Movie.h"
#include "MovieSamples.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const platform::Movie::OpenResult opened = platform::Movie::open(QString::fromLocal8Bit(argv[1]));
    if (!opened.movie) {
        std::printf("refused: %s\n", qPrintable(opened.errorText));
        return 0;
    }
    size_t count = 0;
    for (const auto &track : opened.movie->tracks())
        count += platform::MovieSamples::expand(*track).size();
    std::printf("samples %zu\n", count);
    return 0;
}
