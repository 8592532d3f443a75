// The scan's arithmetic and edit detection, without processes or windows.
#include "PellorinScan.h"
#include "PellorinSceneDetect.h"

#include <gtest/gtest.h>

#include <limits>

using namespace pellorin;

TEST(PellorinScan, ScannerCountFollowsInstancesWithinOneToProcessorsPlusFour)
{
    struct Case
    {
        qint64 instances;
        int processors;
        int count;
    };
    const Case cases[] = {{0, 8, 1}, {-3, 8, 1}, {4, 8, 4}, {12, 8, 12}, {13, 8, 12}, {1000, 1, 5}, {0, 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(scannerCount(c.instances, c.processors), c.count) << c.instances << " on " << c.processors;
}

TEST(PellorinScan, StretchesSplitTheFramesAndTheLastTakesWhatIsLeftToTheDuration)
{
    struct Case
    {
        const char *name;
        int64_t totalFrames;
        int scanners;
        MovieFrameClock clock;
        int64_t duration;
        std::vector<Stretch> expected;
    };
    const Case cases[] = {
        // 25 fps in a time scale of 1000: one frame is 40 units, the Part's k × per × oneFrame.
        {"whole frames", 100, 3, MovieFrameClock(1000, 25, 1), 4000, {{0, 1320}, {1320, 2640}, {2640, 4000}}},
        // Fewer frames than scanners: every scanner but the last gets the empty stretch at 0.
        {"fewer frames than scanners",
         3,
         5,
         MovieFrameClock(1000, 25, 1),
         120,
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 120}}},
        // 24 fps in 1000: a frame lasts 41.67 units; each stretch starts at the first unit of its first frame.
        {"frames of fractional length", 48, 2, MovieFrameClock(1000, 24, 1), 2000, {{0, 1000}, {1000, 2000}}},
        {"frames of fractional length, uneven",
         10,
         3,
         MovieFrameClock(1000, 24, 1),
         417,
         {{0, 125}, {125, 250}, {250, 417}}},
        // 29.97 fps in 30000: frame 1000 starts at 1001000.
        {"NTSC", 2000, 2, MovieFrameClock(30000, 30000, 1001), 2002000, {{0, 1001000}, {1001000, 2002000}}},
        {"one scanner", 7, 1, MovieFrameClock(600, 30000, 1001), 140, {{0, 140}}},
    };
    for (const Case &c : cases) {
        const std::vector<Stretch> stretches = scannerStretches(
            c.totalFrames, c.scanners, [&](int64_t frame) { return c.clock.startOfFrame(frame); }, c.duration);
        EXPECT_EQ(stretches, c.expected) << c.name;
        for (size_t k = 1; k < stretches.size(); ++k)
            EXPECT_EQ(stretches[k].start, stretches[k - 1].end) << c.name;
    }
}

TEST(PellorinScan, ALineCutByTheEndOfAChunkIsCompletedByTheNext)
{
    ScannerOutput output;
    EXPECT_EQ(output.append("0 0 0 01:00:00:00\n1 40 15"), QStringList({"0 0 0 01:00:00:00"}));
    EXPECT_EQ(output.pending(), QByteArray("1 40 15"));
    EXPECT_EQ(output.append("000 01:00:00:01\n2 80 3 01:00:00:02\n3 1"),
              QStringList({"1 40 15000 01:00:00:01", "2 80 3 01:00:00:02"}));
    EXPECT_EQ(output.append("\n"), QStringList({"3 1"}));
    // A character of several bytes cut in two.
    const QByteArray text = QStringLiteral("é\n").toUtf8();
    EXPECT_TRUE(output.append(text.left(1)).isEmpty());
    EXPECT_EQ(output.append(text.mid(1)), QStringList({QStringLiteral("é")}));
}

TEST(PellorinScan, OnlyLinesOfFourFieldsAreFrames)
{
    struct Case
    {
        QString line;
        bool frame;
        int64_t time;
        int64_t diff;
        QString timecode;
    };
    const Case cases[] = {
        {"12 480 15000 01:00:00:12", true, 480, 15000, "01:00:00:12"},
        {"5 4294967296000 7 00:00:00;05", true, 4294967296000LL, 7, "00:00:00;05"}, // 64-bit times
        {"3 120 -12 00:00:00:03", true, 120, -12, "00:00:00:03"},
        {"1 2 3", false, 0, 0, {}},
        {"1 2 3 4 5", false, 0, 0, {}},
        {"1  2 3 4", false, 0, 0, {}}, // fields are separated by single blanks
        {"Invalid argument count", false, 0, 0, {}},
        {"", false, 0, 0, {}},
    };
    for (const Case &c : cases) {
        const std::optional<FrameLine> line = parseFrameLine(c.line);
        ASSERT_EQ(line.has_value(), c.frame) << c.line.toStdString();
        if (!line)
            continue;
        EXPECT_EQ(line->timeValue, c.time);
        EXPECT_EQ(line->diff, c.diff);
        EXPECT_EQ(line->timecode, c.timecode);
    }
}

TEST(PellorinDetection, ThresholdIsTwoThousandSeventyLessTheSliderTruncatedAsUnsigned)
{
    EXPECT_EQ(thresholdForSensitivity(900), 1170u);
    EXPECT_EQ(thresholdForSensitivity(0), 2070u);
    EXPECT_EQ(thresholdForSensitivity(900.7), 1169u);
    EXPECT_EQ(thresholdForSensitivity(2070), 0u);
    // Past 2070 the negative result wraps to a threshold no difference reaches.
    EXPECT_EQ(thresholdForSensitivity(2071), std::numeric_limits<uint64_t>::max());
}

TEST(PellorinDetection, ThumbnailsFitTheSixtyByFortyBox)
{
    EXPECT_EQ(thumbnailSize({640, 480}), QSize(53, 40));   // 4:3: 40 high, less than 60 wide
    EXPECT_EQ(thumbnailSize({1920, 1080}), QSize(60, 34)); // 16:9: 60 wide, at most 40 high
    EXPECT_EQ(thumbnailSize({720, 480}), QSize(60, 40));   // 3:2 fills the box
    EXPECT_EQ(thumbnailSize({100, 100}), QSize(40, 40));
    EXPECT_TRUE(thumbnailSize({0, 0}).isEmpty());
}

namespace {

// Frames without gaps from time 0, one frame = 40 units, each with the difference given (position 1 first).
FrameList framesWithDiffs(const std::vector<int64_t> &diffs)
{
    FrameList frames;
    for (size_t i = 0; i < diffs.size(); ++i)
        frames.push_back(TWFrame::frameWithDiff(diffs[i],
                                                platform::MovieTime(int64_t(i) * 40, 1000),
                                                QStringLiteral("01:00:00:%1").arg(i, 2, 10, QLatin1Char('0'))));
    return frames;
}

// The positions (1-based) of the edit points found.
std::vector<size_t> positionsOf(const EditPointList &points)
{
    std::vector<size_t> positions;
    for (const auto &point : points)
        positions.push_back(size_t(point->qtTimeStart().timeValue / 40) + 1);
    return positions;
}

} // namespace

TEST(PellorinDetection, TheDetectionCases)
{
    constexpr int64_t T = 1170;
    struct Case
    {
        const char *name;
        std::vector<int64_t> diffs;
        std::vector<size_t> positions;
    };
    const Case cases[] = {
        {"nothing above T gives only the first frame", {0, 5, 1170, 900, 0, 1000, 0, 0}, {1}},
        {"positions 6 and 8 give one edit, at 6", {0, 0, 0, 0, 0, 9000, 0, 9000, 0, 0}, {1, 6}},
        {"the next after 6 can be at 11", {0, 0, 0, 0, 0, 9000, 0, 9000, 0, 0, 9000, 0}, {1, 6, 11}},
        {"position 5 is too close to the first", {0, 0, 0, 0, 9000, 0, 0}, {1}},
        {"equal to T starts no edit", {0, 0, 0, 0, 0, T, 0}, {1}},
        {"one above T does", {0, 0, 0, 0, 0, T + 1, 0}, {1, 6}},
        {"a negative difference counts by its magnitude", {0, 0, 0, 0, 0, -9000, 0}, {1, 6}},
        {"a single frame", {15000}, {1}},
    };
    for (const Case &c : cases) {
        DetectionParameters parameters;
        parameters.threshold = thresholdForSensitivity(900);
        parameters.clock = MovieFrameClock(1000, 25, 1);
        std::atomic<bool> cancelled{false};
        const std::optional<EditPointList> points = detectEditPoints(framesWithDiffs(c.diffs), parameters, cancelled);
        ASSERT_TRUE(points) << c.name;
        EXPECT_EQ(positionsOf(*points), c.positions) << c.name;
    }
}

TEST(PellorinDetection, EditPointsCarryTheirFrameTimeTimecodeAndThumbnail)
{
    const FrameList frames = framesWithDiffs({0, 0, 0, 0, 0, 0, 0, 9000, 0});
    DetectionParameters parameters;
    parameters.threshold = 1170;
    parameters.clock = MovieFrameClock(1000, 25, 1);
    QList<int64_t> grabbed;
    parameters.thumbnail = [&](int64_t timeValue) {
        grabbed.append(timeValue);
        QImage image(60, 34, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    };
    QStringList logged;
    parameters.found = [&](const TWEditPoint &point) { logged.append(point.timecode()); };
    std::atomic<bool> cancelled{false};
    const EditPointList points = *detectEditPoints(frames, parameters, cancelled);
    ASSERT_EQ(points.size(), 2u);
    // The first edit point: frame 1 at time 0 with the first frame's timecode.
    EXPECT_EQ(points[0]->frameStart(), 1u);
    EXPECT_EQ(points[0]->qtTimeStart(), platform::MovieTime(0, 1000));
    EXPECT_EQ(points[0]->timecode(), QStringLiteral("01:00:00:00"));
    // A detected one: its frame number is one less than its position when frames run without gaps from 0.
    EXPECT_EQ(points[1]->frameStart(), 7u);
    EXPECT_EQ(points[1]->qtTimeStart(), platform::MovieTime(280, 1000));
    EXPECT_EQ(points[1]->timecode(), QStringLiteral("01:00:00:07"));
    EXPECT_EQ(points[1]->thumbnail().size(), QSize(60, 34));
    EXPECT_EQ(grabbed, QList<int64_t>({0, 280}));
    EXPECT_EQ(logged, QStringList({"01:00:00:07"})); // the log names the edits found after the first

    // Without the thumbnail function (thumbnails off) there are none.
    parameters.thumbnail = nullptr;
    const EditPointList plain = *detectEditPoints(frames, parameters, cancelled);
    for (const auto &point : plain)
        EXPECT_TRUE(point->thumbnail().isNull());

    // Frames of fractional length (24 fps in 1000): the frame number is exact, not the time over 41 units.
    parameters.clock = MovieFrameClock(1000, 24, 1);
    FrameList late = framesWithDiffs({0, 0, 0, 0, 0, 0});
    late.push_back(TWFrame::frameWithDiff(9000, platform::MovieTime(41667, 1000), "00:00:41:16"));
    const EditPointList latePoints = *detectEditPoints(late, parameters, cancelled);
    ASSERT_EQ(latePoints.size(), 2u);
    EXPECT_EQ(latePoints[1]->frameStart(), 1000u);

    cancelled = true;
    EXPECT_FALSE(detectEditPoints(frames, parameters, cancelled));
    EXPECT_TRUE(detectEditPoints({}, parameters, cancelled)->empty());
}
