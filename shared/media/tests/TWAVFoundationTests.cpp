#include "TWAVFoundation.h"

#include "MovieFixtures.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using platform::Movie;
using platform::MovieTime;

namespace {

std::shared_ptr<Movie> open(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

} // namespace

TEST(TWAVFoundation, StartTimecodeFromTheFirstTimecodeSample)
{
    // ffmpeg writes 01:00:00:00 at 25 frames per second as the frame number 90000 with frame quanta 25.
    const std::shared_ptr<Movie> movie = open(moviefixtures::fixture(QStringLiteral("rate_25_tc01-00-00-00")));
    ASSERT_TRUE(movie);
    const auto timecode = movie->tracksOfMediaType(platform::MediaType::timecode);
    ASSERT_EQ(timecode.size(), 1u);
    EXPECT_EQ(timecode.front()->readSample(0).value_or(QByteArray()).left(4), QByteArray::fromHex("00015f90"));
    EXPECT_EQ(timecode.front()->timecodeDescription(1)->definition.framesPerSecond, 25);
    EXPECT_DOUBLE_EQ(TWAVFoundation::fpsForAsset(*movie), 25.0);
    EXPECT_FALSE(TWAVFoundation::isDropFrame(*movie));
    EXPECT_EQ(TWAVFoundation::timecodeStartForAsset(*movie, QStringLiteral("00:00:00:00")),
              QStringLiteral("01:00:00:00"));
    // Times count from the track's start: 1.04 s is 26 frames later.
    EXPECT_EQ(TWAVFoundation::timecodeAtTime(MovieTime(1040, 1000), *movie, QStringLiteral("00:00:00:00")),
              QStringLiteral("01:00:01:01"));
    // A negative time counts as 0.
    EXPECT_EQ(TWAVFoundation::timecodeAtTime(MovieTime(-5, 25), *movie, QString()), QStringLiteral("01:00:00:00"));
}

TEST(TWAVFoundation, DropFrameAndMoviesWithoutTracks)
{
    struct Case
    {
        const char *fixture;
        double fps;
        bool dropFrame;
        MovieTime time;
        const char *timecode; // from the default "01:00:00:00" where the movie has no timecode track
    };
    const Case cases[] = {
        // 29.97 with a drop-frame track starting at 01:00:00;00: one minute later two numbers are skipped.
        {"mjpeg_df", 30000.0 / 1001.0, true, MovieTime(1800 * 1001, 30000), "01:01:00;02"},
        // No timecode track: counted from the default.
        {"rate_25", 25.0, false, MovieTime(0, 25), "01:00:00:00"},
        {"rate_25", 25.0, false, MovieTime(3, 25), "01:00:00:03"},
        // No video track: 29.97 frames per second, timebase 30 with NTSC, no drop frame.
        {"aac51", 29.97, false, MovieTime(48000, 48000), "01:00:01:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::shared_ptr<Movie> movie = open(moviefixtures::fixture(QString::fromLatin1(c.fixture)));
        ASSERT_TRUE(movie);
        EXPECT_NEAR(TWAVFoundation::fpsForAsset(*movie), c.fps, 1e-9);
        EXPECT_EQ(TWAVFoundation::isDropFrame(*movie), c.dropFrame);
        EXPECT_EQ(TWAVFoundation::timecodeAtTime(c.time, *movie, QStringLiteral("01:00:00:00")),
                  QString::fromLatin1(c.timecode));
    }
    // Drop frame shows with ";" also from a start given as text; without the flag it does not.
    const std::shared_ptr<Movie> dropFrame = open(moviefixtures::fixture(QStringLiteral("mjpeg_df")));
    EXPECT_EQ(TWAVFoundation::timecodeForAsset(*dropFrame, MovieTime(0, 600), QStringLiteral("00:00:00;00")),
              QStringLiteral("00:00:00;00"));
    EXPECT_EQ(TWAVFoundation::timecodeForAsset(*dropFrame, MovieTime(0, 600), QStringLiteral("00:00:00:00"), false),
              QStringLiteral("00:00:00:00"));
}

TEST(TWAVFoundation, PlaylistsKeepTheDefaultStart)
{
    // The same movie under a playlist's name never has its timecode track read.
    const QString source = moviefixtures::fixture(QStringLiteral("rate_25_tc01-00-00-00"));
    const QString playlist = testsupport::makeTempDir() + QStringLiteral("/movie.m3u8");
    ASSERT_TRUE(QFile::copy(source, playlist));
    const std::shared_ptr<Movie> movie = open(playlist);
    ASSERT_TRUE(movie);
    EXPECT_EQ(TWAVFoundation::timecodeStartForAsset(*movie, QStringLiteral("02:00:00:00")),
              QStringLiteral("02:00:00:00"));
}
