// Sequential frame reading speed: tw_frames_bench <movie> <mode> [frames]
// mode: 2vuy, v210, argb (FrameReader over the whole movie) or grab-100x75 (FrameGrabber at every frame's
// start, scaled, as the edit-point scanner reads). Prints "<mode> <frames> <seconds> <frames per second>".
#include "FrameGrabber.h"
#include "FrameReader.h"

#include <QGuiApplication>
#include <QString>

#include <chrono>
#include <cstdio>

using platform::FramePixelLayout;

// Exit code 2 means too few arguments and 1 a movie that can't be opened or read. Code 0 comes
// only after the result line is printed.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <movie> <2vuy|v210|argb|grab-100x75> [frames]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString mode = QString::fromLatin1(argv[2]);
    // atoll gives 0 for text that isn't a number. The limit > 0 tests below therefore read zero, a
    // negative value and such text as the whole movie.
    const long long limit = argc > 3 ? std::atoll(argv[3]) : -1;
    QString errorText;
    long long frames = 0;
    // The clock starts before the movie is opened, so the printed time includes opening as well as
    // decoding.
    const auto started = std::chrono::steady_clock::now();

    if (mode == QLatin1String("grab-100x75")) {
        platform::FrameReader timing; // frame times come from the same sample table
        platform::FrameGrabber grabber;
        if (!timing.open(path, errorText) || !grabber.open(path, errorText)) {
            std::fprintf(stderr, "%s\n", qPrintable(errorText));
            return 1;
        }
        // A limit above the movie's frame count is cut down to that count.
        const long long count = limit > 0 ? std::min<long long>(limit, timing.frameCount()) : timing.frameCount();
        // Average frame length in the track's scale, exact when frames are evenly spaced: 50
        // frames over 25600 units give 512 each. The check avoids dividing by zero when there are
        // no frames.
        const int64_t frameLength
            = timing.frameCount() > 0 ? (timing.endTime() - timing.startTime()) / timing.frameCount() : 0;
        platform::FrameImageOptions options;
        options.size = QSize(100, 75);
        for (long long k = 0; k < count; ++k) {
            const QImage image = grabber.frameImageAtTime(
                timing.startTime() + k * frameLength, timing.timeScale(), options, errorText);
            if (image.isNull()) {
                std::fprintf(stderr, "frame %lld: %s\n", k, qPrintable(errorText));
                return 1;
            }
            ++frames;
        }
    } else {
        // A mode that matches no name keeps Invalid, which goes to startReadingFrames unchanged.
        FramePixelLayout layout = FramePixelLayout::Invalid;
        if (mode == QLatin1String("2vuy"))
            layout = FramePixelLayout::YUV422_2vuy;
        else if (mode == QLatin1String("v210"))
            layout = FramePixelLayout::YUV422_v210;
        else if (mode == QLatin1String("argb"))
            layout = FramePixelLayout::ARGB32;
        platform::FrameReader reader;
        if (!reader.open(path, errorText)) {
            std::fprintf(stderr, "%s\n", qPrintable(errorText));
            return 1;
        }
        const long long count = limit > 0 ? std::min<long long>(limit, reader.frameCount()) : reader.frameCount();
        if (!reader.startReadingFrames(layout, 0, count)) {
            std::fprintf(stderr, "%s\n", qPrintable(reader.errorText()));
            return 1;
        }
        platform::FramePixels pixels;
        // readNextFrame returns false at the end and on failure alike, so only the status check
        // afterwards tells a finished run from a broken one.
        while (reader.readNextFrame(pixels))
            ++frames;
        if (reader.status() != platform::FrameReader::Status::Completed) {
            std::fprintf(stderr, "%s\n", qPrintable(reader.errorText()));
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s %lld %.3f %.1f\n", qPrintable(mode), frames, seconds, seconds > 0 ? frames / seconds : 0.0);
    return 0;
}
