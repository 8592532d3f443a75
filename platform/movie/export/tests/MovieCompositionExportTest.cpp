// Exports of a movie in memory show what the player shows: the enabled video tracks composed by their
// matrices (a disabled track left out) and the enabled sound tracks mixed by their volumes, read back with
// ffmpeg from the exported file.
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieExporter.h"

#include "TestSupport.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>

using namespace platform;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// One second of three 64×48 video tracks (red, green, blue) and two stereo sound tracks holding the
// constant levels 0.25 and 0.125.
QString makeMovie()
{
    static const QString path = [] {
        const QString dir = testsupport::makeTempDir(QStringLiteral("export-composition"));
        const QString file = dir + QStringLiteral("/tracks.mov");
        QStringList arguments{"-hide_banner", "-loglevel", "error", "-y"};
        for (const char *color : {"red", "lime", "blue"})
            arguments << "-f"
                      << "lavfi"
                      << "-i"
                      << QStringLiteral("color=%1:s=%2x%3:r=25:d=1,scale=out_color_matrix=bt709:out_range=tv")
                             .arg(QLatin1String(color))
                             .arg(kWidth)
                             .arg(kHeight);
        for (const char *level : {"0.25", "0.125"})
            arguments << "-f"
                      << "lavfi"
                      << "-i" << QStringLiteral("aevalsrc=%1|%1:s=48000:d=1").arg(QLatin1String(level));
        for (int i = 0; i < 5; ++i)
            arguments << "-map" << QString::number(i);
        // Tagged as HD pictures, so that every reader turns them into the same RGB.
        arguments << "-c:v"
                  << "prores_ks"
                  << "-pix_fmt"
                  << "yuv422p10le"
                  << "-colorspace"
                  << "bt709"
                  << "-color_primaries"
                  << "bt709"
                  << "-color_trc"
                  << "bt709"
                  << "-c:a"
                  << "pcm_s16le" << file;
        const testsupport::ProcessResult made = testsupport::run(QStringLiteral("ffmpeg"), arguments);
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return made.exitCode == 0 ? file : QString();
    }();
    return path;
}

struct Pixel
{
    int y = 0;
    int u = 0;
    int v = 0;
};

// What ffmpeg writes to its standard output for the file read with the given output options.
QByteArray ffmpegOutput(const QString &path, const QStringList &options)
{
    return testsupport::run(QStringLiteral("ffmpeg"),
                            QStringList{"-hide_banner", "-loglevel", "error", "-i", path} + options)
        .standardOutput;
}

// The first frame of a video stream as planar 4:4:4 8-bit YUV, as it is stored (no RGB conversion).
QByteArray firstFrame(const QString &path, const QString &stream)
{
    return ffmpegOutput(path, {"-map", stream, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv444p", "-"});
}

Pixel pixelAt(const QByteArray &yuv, int x, int y)
{
    const int plane = kWidth * kHeight;
    const int at = y * kWidth + x;
    if (yuv.size() < 3 * plane)
        return {-1, -1, -1};
    return {uint8_t(yuv[at]), uint8_t(yuv[plane + at]), uint8_t(yuv[2 * plane + at])};
}

// The export's sound as interleaved 16-bit samples.
std::vector<int16_t> sound(const QString &path)
{
    const QByteArray pcm = ffmpegOutput(path, {"-map", "0:a", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    std::vector<int16_t> samples(size_t(pcm.size()) / 2);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

bool near(const Pixel &a, const Pixel &b)
{
    constexpr int kTolerance = 3;
    return std::abs(a.y - b.y) <= kTolerance && std::abs(a.u - b.u) <= kTolerance && std::abs(a.v - b.v) <= kTolerance;
}

} // namespace

TEST(MovieCompositionExport, ComposesEnabledVideoTracksAndMixesSoundTracks)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is needed to make and read the fixture";
    const QString source = makeMovie();
    ASSERT_FALSE(source.isEmpty());
    const QString out = testsupport::makeTempDir(QStringLiteral("export-composition-out"));
    // Each source track's colour, as stored.
    std::vector<Pixel> colors;
    for (int stream = 0; stream < 3; ++stream)
        colors.push_back(pixelAt(firstFrame(source, QStringLiteral("0:v:%1").arg(stream)), kWidth / 2, kHeight / 2));
    ASSERT_FALSE(near(colors[0], colors[1]));

    // Green scaled to a quarter and moved into the bottom right corner, in front of red.
    const auto quarterInCorner = [](Track &track) {
        MovieMatrix matrix;
        matrix.values[0] = 0x8000;
        matrix.values[4] = 0x8000;
        matrix.values[6] = (kWidth / 2) << 16;
        matrix.values[7] = (kHeight / 2) << 16;
        ASSERT_TRUE(MovieEdit::setMatrix(track, matrix));
    };
    struct Case
    {
        const char *what;
        const char *exporter;
        std::function<void(std::vector<std::shared_ptr<Track>> &, std::vector<std::shared_ptr<Track>> &)> edit;
        int topLeft;     // the source video track seen at (8, 8)
        int bottomRight; // and at (56, 40)
        double level;    // of the sound, full scale 1
    };
    const std::vector<Case> cases = {
        {"two video tracks, one moved and scaled; two sound tracks, one at half volume",
         "QuickTime Movie",
         [&](auto &video, auto &sound) {
             quarterInCorner(*video[1]);
             ASSERT_TRUE(MovieEdit::setEnabled(*video[1], true));
             ASSERT_TRUE(MovieEdit::setVolume(*sound[1], 0.5));
         },
         0,
         1,
         0.25 + 0.0625},
        {"the moved track disabled, the other shown; one sound track at half volume",
         "QuickTime Movie",
         [&](auto &video, auto &sound) {
             quarterInCorner(*video[1]);
             ASSERT_TRUE(MovieEdit::setEnabled(*video[1], false));
             ASSERT_TRUE(MovieEdit::setEnabled(*sound[0], false));
             ASSERT_TRUE(MovieEdit::setVolume(*sound[1], 0.5));
         },
         0,
         0,
         0.0625},
        {"two sound tracks mixed into a sound file", "Wave", [&](auto &, auto &) {}, -1, -1, 0.25 + 0.125},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Movie::OpenResult opened = Movie::open(source);
        ASSERT_TRUE(opened.movie) << opened.errorText.toStdString();
        Movie &movie = *opened.movie;
        MovieEdit::setEditable(movie, true);
        std::vector<std::shared_ptr<Track>> video = movie.tracksOfMediaType(MediaType::video);
        std::vector<std::shared_ptr<Track>> audio = movie.tracksOfMediaType(MediaType::sound);
        ASSERT_EQ(video.size(), 3u);
        ASSERT_EQ(audio.size(), 2u);
        // Red and both sound tracks enabled, blue never.
        ASSERT_TRUE(MovieEdit::setEnabled(*video[0], true));
        ASSERT_TRUE(MovieEdit::setEnabled(*video[2], false));
        for (const auto &track : audio)
            ASSERT_TRUE(MovieEdit::setEnabled(*track, true));
        c.edit(video, audio);

        const bool wave = QLatin1String(c.exporter) == QLatin1String("Wave");
        const QString destination = out + QStringLiteral("/out%1.%2").arg(index++).arg(wave ? "wav" : "mov");
        const ExportResult result = MovieExporters::exportMovie(
            movie, destination, QString::fromLatin1(c.exporter), {{QStringLiteral("soundFormat"), "pcm_s16"}});
        ASSERT_TRUE(result.succeeded()) << result.errorText.toStdString();

        if (!wave) {
            EXPECT_EQ(result.videoFramesWritten, 25);
            const QByteArray yuv = firstFrame(destination, QStringLiteral("0:v"));
            ASSERT_EQ(yuv.size(), kWidth * kHeight * 3);
            for (const auto &[x, y, track] : {std::tuple{8, 8, c.topLeft}, std::tuple{56, 40, c.bottomRight}}) {
                const Pixel seen = pixelAt(yuv, x, y);
                const Pixel wanted = colors[size_t(track)];
                EXPECT_TRUE(near(seen, wanted))
                    << "at " << x << "," << y << ": " << seen.y << " " << seen.u << " " << seen.v << " for track "
                    << track << "'s " << wanted.y << " " << wanted.u << " " << wanted.v;
            }
        }
        const std::vector<int16_t> samples = sound(destination);
        ASSERT_NEAR(double(samples.size()) / 2, 48000, 48) << "one second of stereo sound";
        const int expected = int(std::lround(c.level * 32768));
        for (const size_t at : {size_t(0), samples.size() / 2, samples.size() - 1})
            EXPECT_NEAR(samples[at], expected, 2) << "sample " << at;
    }
}
