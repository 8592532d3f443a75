// Changes a movie's title in place with the movie model and prints the bytes written and the time.
// Usage: tw_movie_inplace_bench <movie> <title>

#include "BenchSupport.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

// The clock and the byte counter both start before the movie is opened, so the printed figures
// cover parsing, the edit and the write together. Status 2 means missing arguments; status 1 means
// a failed open or update, with the reason on stderr.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <movie> <title>\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString title = QString::fromLocal8Bit(argv[2]);
    QElapsedTimer timer;
    timer.start();
    const long long before = bench::bytesWritten();
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorText));
        return 1;
    }
    platform::Movie &movie = *opened.movie;
    platform::MovieEdit::setEditable(movie, true);
    bool changed = false;
    // The user data title is tried first. When no item has that key, changed stays false and a
    // QuickTime metadata title is added instead, so a movie without a title still gives a write to
    // measure. The hex escape stops at n, which is no hex digit, so the literal is exactly four
    // bytes.
    for (const platform::MetadataItem &item : movie.metadataItems())
        if (item.key == platform::userDataKeyBytes(platform::fourCC("\xA9nam")))
            changed = platform::MovieEdit::setMetadataValue(movie, item, title);
    if (!changed)
        platform::MovieEdit::addMetadataItem(movie, QStringLiteral("com.apple.quicktime.title"), title);
    QString error;
    if (!platform::MovieWriter::updateInPlace(movie, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("bytes_written %lld ms %.1f\n", bench::bytesWritten() - before, ms);
    return 0;
}
