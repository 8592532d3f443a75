// The checks of one frame (luma, mattes) and the flash-frame detector, on frames made in memory.
#include "SystemLog.h"
#include "TWFlashFrameDetector.h"
#include "TWFrameScan.h"
#include "TextValues.h"
#include "VantryFrameScanAVF.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

using platform::FramePixelLayout;
using platform::FramePixels;
using platform::MovieTime;
using vantryframescan::TWFlashFrameDetector;
using vantryframescan::TWFrameScan;

namespace {

// A frame whose luma is luma(x, y) on the 8-bit scale, with neutral chroma; at 10 bits the value × 4.
template<typename Luma>
FramePixels makeFrame(int bitDepth, int width, int height, const Luma &luma)
{
    FramePixels pixels;
    pixels.width = width;
    pixels.height = height;
    if (bitDepth == 8) {
        pixels.layout = FramePixelLayout::YUV422_2vuy;
        pixels.bytesPerRow = 2 * width;
        pixels.bytes.resize(qsizetype(pixels.bytesPerRow) * height);
        for (int y = 0; y < height; ++y) {
            char *row = pixels.bytes.data() + qsizetype(y) * pixels.bytesPerRow;
            for (int x = 0; x < width; ++x) {
                row[2 * x] = char(128);
                row[2 * x + 1] = char(luma(x, y));
            }
        }
        return pixels;
    }
    pixels.layout = FramePixelLayout::YUV422_v210;
    pixels.bytesPerRow = (width + 47) / 48 * 128;
    pixels.bytes.fill(0, qsizetype(pixels.bytesPerRow) * height);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint8_t *>(pixels.bytes.data()) + qsizetype(y) * pixels.bytesPerRow;
        for (int group = 0; group * 6 < width; ++group) {
            uint32_t value[6] = {};
            for (int p = 0; p < 6; ++p)
                value[p] = group * 6 + p < width ? uint32_t(luma(group * 6 + p, y) * 4) : 0;
            const uint32_t c = group * 6 < width ? 512 : 0;
            const uint32_t words[4] = {c | value[0] << 10 | c << 20,
                                       value[1] | c << 10 | value[2] << 20,
                                       c | value[3] << 10 | c << 20,
                                       value[4] | c << 10 | value[5] << 20};
            for (int w = 0; w < 4; ++w)
                for (int b = 0; b < 4; ++b)
                    row[group * 16 + w * 4 + b] = uint8_t(words[w] >> (8 * b));
        }
    }
    return pixels;
}

class SystemLogLines
{
public:
    SystemLogLines()
    {
        platform::SystemLog::setSinkForTesting([this](const QString &line) { lines.append(line); });
    }
    ~SystemLogLines() { platform::SystemLog::setSinkForTesting({}); }
    QStringList lines;
};

} // namespace

TEST(FrameChecks, LumaOutsideTheReferenceLevels)
{
    struct Case
    {
        const char *name;
        int bitDepth;
        int width;
        int64_t refBlack;
        int64_t refWhite;
        std::function<int(int, int)> luma;
        QStringList problems;
    };
    const auto bars = [](int x, int) { return x < 16 ? 8 : (x >= 88 ? 245 : 128); };
    const Case cases[] = {
        {"8-bit bars", 8, 96, 16, 235, bars, {"Blacks too low (8, 16.67%)", "Whites too high (245, 8.33%)"}},
        {"10-bit bars", 10, 96, 64, 940, bars, {"Blacks too low (32, 16.67%)", "Whites too high (980, 8.33%)"}},
        // The darkest 10-bit sample is 60 (15 × 4) against a reference black of 64, on one column of 96.
        {"10-bit darkest 60",
         10,
         96,
         64,
         940,
         [](int x, int) { return x == 5 ? 15 : 100; },
         {"Blacks too low (60, 1.04%)"}},
        {"within the levels", 8, 96, 16, 235, [](int, int) { return 16; }, {}},
        // 64 pixels wide: the v210 rows end in padding and a half-empty group, which are not picture.
        {"10-bit row padding", 10, 64, 64, 940, [](int, int) { return 128; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TWFrameScan scan;
        scan.setBitDepth(c.bitDepth);
        scan.setRefBlack(c.refBlack);
        scan.setRefWhite(c.refWhite);
        EXPECT_EQ(scan.checkLuma(makeFrame(c.bitDepth, c.width, 8, c.luma)), c.problems);
    }
}

TEST(FrameChecks, MattesOfAFullHDFrame)
{
    // Black mattes of the given sizes (or grey ones) around a picture of luma 100.
    struct Case
    {
        const char *name;
        double aspectRatio;
        int top, bottom, left, right;
        int matte;
        QStringList problems;
    };
    const QString upperLarger = QStringLiteral("Upper matte area is larger than expected");
    const QString lowerLarger = QStringLiteral("Lower matte area is larger than expected");
    const QString leftLarger = QStringLiteral("Left matte area is larger than expected");
    const QString rightLarger = QStringLiteral("Right matte area is larger than expected");
    const Case cases[] = {
        // 2.39: 276.65 rows of matte in all, 132 rows tested on each side.
        {"2.39 letterbox", 2.39, 138, 138, 0, 0, 0, {}},
        // The count from row 132 down reaches 25 rows (below 26), and from row 948 up 26 (not above 26).
        {"2.39, mattes of 157 rows", 2.39, 157, 157, 0, 0, 0, {}},
        {"2.39, mattes of 158 rows", 2.39, 158, 158, 0, 0, 0, {upperLarger, lowerLarger}},
        {"2.39, grey mattes",
         2.39,
         138,
         138,
         0,
         0,
         128,
         {"Upper matte area is not completely black", "Lower matte area is not completely black"}},
        // A frame taken over by black is a fade, not a matte.
        {"2.39, black frame", 2.39, 540, 540, 0, 0, 0, {}},
        // 16:9 expects no matte at all.
        {"16:9 picture", 16.0 / 9.0, 0, 0, 0, 0, 0, {}},
        // 4:3: 234 columns tested on each side; from column 234 on, 30 black columns are not yet too many;
        // the right count starts inside the expected matte and counts one more.
        {"4:3 pillarbox", 4.0 / 3.0, 0, 0, 240, 240, 0, {}},
        {"4:3, pillars of 263", 4.0 / 3.0, 0, 0, 263, 263, 0, {}},
        {"4:3, pillars of 264", 4.0 / 3.0, 0, 0, 264, 264, 0, {rightLarger}},
        {"4:3, pillars of 265", 4.0 / 3.0, 0, 0, 265, 265, 0, {leftLarger, rightLarger}},
        {"4:3, grey pillars",
         4.0 / 3.0,
         0,
         0,
         240,
         240,
         128,
         {"Left matte area is not completely black", "Right matte area is not completely black"}},
        {"no aspect ratio", 0, 300, 300, 0, 0, 0, {}},
    };
    for (const int bitDepth : {8, 10}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 bits").arg(QLatin1String(c.name)).arg(bitDepth).toStdString());
            const FramePixels pixels = makeFrame(bitDepth, 1920, 1080, [&](int x, int y) {
                const bool matte = y < c.top || y >= 1080 - c.bottom || x < c.left || x >= 1920 - c.right;
                return matte ? (c.matte ? c.matte : 16) : 100;
            });
            TWFrameScan scan;
            scan.setBitDepth(bitDepth);
            scan.setAspectRatio(c.aspectRatio);
            SystemLogLines log;
            EXPECT_EQ(scan.checkAspectRatio(pixels), c.problems);
        }
    }
}

TEST(FrameChecks, CountsBeyondTheFrameAreLogged)
{
    // At 16:9 the lower count starts at row 1080, one past the last row.
    for (const int bitDepth : {8, 10}) {
        SCOPED_TRACE(bitDepth);
        TWFrameScan scan;
        scan.setBitDepth(bitDepth);
        scan.setAspectRatio(16.0 / 9.0);
        SystemLogLines log;
        EXPECT_TRUE(scan.checkAspectRatio(makeFrame(bitDepth, 1920, 1080, [](int, int) { return 100; })).isEmpty());
        EXPECT_EQ(log.lines,
                  QStringList({bitDepth == 8 ? QStringLiteral("Error: 4147201 beyond bounds 4147200")
                                             : QStringLiteral("Error: 5529600 beyond bounds 5529600")}));
        int64_t black = 0;
        int64_t nonBlack = 0;
        const FramePixels pixels = makeFrame(bitDepth, 64, 4, [](int x, int) { return x < 10 ? 16 : 17; });
        scan.scanPixelColumn(pixels, 9, black, nonBlack);
        scan.scanPixelColumn(pixels, 10, black, nonBlack);
        EXPECT_EQ(black, 3); // every row but the last
        EXPECT_EQ(nonBlack, 3);
        scan.scanPixelColumn(pixels, 64, black, nonBlack); // outside the picture: nothing counted
        scan.scanPixelRow(pixels, 0, black, nonBlack);
        // A row scan takes pixels 0 and 3 of each group of six: 0, 3, 6, 9 black, then 12 … 63 not.
        EXPECT_EQ(black, 3 + (bitDepth == 8 ? 10 : 4));
        EXPECT_EQ(nonBlack, 3 + (bitDepth == 8 ? 54 : 18));
    }
}

TEST(FlashFrames, Thresholds)
{
    struct Case
    {
        int64_t sensitivity;
        float f;
        float k;
        float runThreshold; // at 3840 bytes per row × 1080 rows
    };
    const Case cases[] = {
        {6, 0.512f, 2.6f, 3317.76f},
        {5, 1.0f, 3.0f, 6480.0f},
        {0, 8.0f, 5.0f, 51840.0f},
        {10, 0.0f, 1.0f, 0.0f},
        {13, -0.216f, 0.1f, -1399.68f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sensitivity);
        EXPECT_NEAR(TWFlashFrameDetector::rampFactor(c.sensitivity), c.f, 1e-6);
        EXPECT_NEAR(TWFlashFrameDetector::contrastFactor(c.sensitivity), c.k, 1e-6);
        EXPECT_NEAR(TWFlashFrameDetector::runThreshold(3840 * 1080, c.sensitivity), c.runThreshold, 1e-2);
    }
    EXPECT_FLOAT_EQ(TWFlashFrameDetector::singleFrameThreshold(3840 * 1080), 500.0f);
    EXPECT_FLOAT_EQ(TWFlashFrameDetector::singleFrameThreshold(192 * 100), 9.6f);
    // A flash frame length below 1 keeps the slots the single-frame test reads.
    EXPECT_EQ(TWFlashFrameDetector(0, 6, 25).flashFrameLength(), 1);
    EXPECT_EQ(TWFlashFrameDetector(-3, 6, 25).flashFrameLength(), 1);
}

namespace {

// Frames of 6400 ARGB pixels: "moving" content puts 330 × n pixels in one bucket and the rest in another,
// so that neighbouring frames differ by D = 10.3 (below both thresholds, 12.8 and 20.48) and frames two
// apart by D = 20.6 (above 20); a flash is white.
TWHistogram movingFrame(int n)
{
    FramePixels pixels;
    pixels.layout = FramePixelLayout::ARGB32;
    pixels.width = 6400;
    pixels.height = 1;
    pixels.bytesPerRow = 4 * 6400;
    for (int i = 0; i < 6400; ++i) {
        const char level = i < 330 * n ? char(100) : char(20);
        pixels.bytes.append(char(255)).append(level).append(level).append(level);
    }
    return TWHistogram::histogramFromColorBuffer(pixels);
}

TWHistogram flatFrame(int level)
{
    FramePixels pixels;
    pixels.layout = FramePixelLayout::ARGB32;
    pixels.width = 6400;
    pixels.height = 1;
    pixels.bytesPerRow = 4 * 6400;
    for (int i = 0; i < 6400; ++i)
        pixels.bytes.append(char(255)).append(char(level)).append(char(level)).append(char(level));
    return TWHistogram::histogramFromColorBuffer(pixels);
}

struct Found
{
    int64_t frame;
    int64_t timeValue;
    QString text;
    bool afterLastFrame;
    bool operator==(const Found &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Found &found)
{
    return out << found.frame << "@" << found.timeValue << "@" << found.text.toStdString()
               << (found.afterLastFrame ? " (after the last frame)" : "");
}

// Runs frames 0 … n - 1 at 25 frames per second (time scale 25) through a detector.
std::vector<Found> detect(int count, const std::function<TWHistogram(int)> &frame)
{
    TWFlashFrameDetector detector(4, 6, 25);
    std::vector<Found> found;
    auto take = [&](const std::vector<TWFlashFrameDetector::Report> &reports) {
        for (const auto &report : reports) {
            EXPECT_EQ(report.time.timeScale, 25);
            found.push_back({report.frame, report.time.timeValue, report.text, report.afterLastFrame});
            if (report.text == QLatin1String("Flash frame (1 frame)") && !report.afterLastFrame) {
                EXPECT_TRUE(report.info.startsWith(QLatin1String("diff1: "))) << report.info.toStdString();
            }
        }
    };
    for (int n = 0; n < count; ++n)
        take(detector.addFrame(frame(n), n, MovieTime(n, 25), 4 * 6400));
    take(detector.finish());
    return found;
}

} // namespace

TEST(FlashFrames, SingleFramesAndRuns)
{
    const TWHistogram white = flatFrame(255);
    // One white frame in moving content: the single-frame test finds it; the run that the walk finds four
    // frames later is the next frame number and is merged.
    EXPECT_EQ(detect(20, [&](int n) { return n == 8 ? white : movingFrame(n); }),
              std::vector<Found>({{8, 8, "Flash frame (1 frame)", false}}));
    // Two white frames: a run, reported with the number after its first frame and its first frame's time.
    EXPECT_EQ(detect(20, [&](int n) { return n == 8 || n == 9 ? white : movingFrame(n); }),
              std::vector<Found>({{9, 8, "Flash frame (2 frames)", false}}));
    // Three white frames with L = 4 are still a run; four are not.
    EXPECT_EQ(detect(20, [&](int n) { return n >= 8 && n <= 10 ? white : movingFrame(n); }),
              std::vector<Found>({{9, 8, "Flash frame (3 frames)", false}}));
    EXPECT_TRUE(detect(20, [&](int n) { return n >= 8 && n <= 11 ? white : movingFrame(n); }).empty());
    // Black, white, black with identical outer frames: no single flash (d3 is 0), and in still pictures no
    // run either (the frames after it do not change).
    EXPECT_TRUE(detect(20, [&](int n) { return n == 8 ? white : flatFrame(0); }).empty());
    // Near the end the run is found after the last frame, with its own number and time.
    EXPECT_EQ(detect(11, [&](int n) { return n == 8 ? white : flatFrame(0); }),
              std::vector<Found>({{8, 8, "Flash frame (1 frame)", true}}));
    // The first two frames have no neighbours before them.
    EXPECT_TRUE(detect(2, [&](int n) { return n == 0 ? white : movingFrame(n); }).empty());
    // Moving content alone shows nothing.
    EXPECT_TRUE(detect(19, [&](int n) { return movingFrame(n); }).empty());
}

TEST(ScannerArguments, NumbersAndAspectRatios)
{
    using platform::decimalValue;
    using platform::integerValue;
    using vantryframescan::snappedAspectRatio;
    EXPECT_EQ(integerValue(QStringLiteral("  -42x")), -42);
    EXPECT_EQ(integerValue(QStringLiteral("x42")), 0);
    EXPECT_EQ(integerValue(QStringLiteral("99999999999999999999")), INT64_MAX);
    struct Case
    {
        const char *text;
        double ratio;
    };
    const Case cases[] = {{"1.780000", 16.0 / 9.0},
                          {"1.775", 16.0 / 9.0},
                          {"1.779999", 16.0 / 9.0},
                          {"1.770000", 1.77},
                          {"1.330000", 4.0 / 3.0},
                          {"1.3333", 1.3333},
                          {"1.850000", 1.85},
                          {"2.39", 2.39},
                          {"abc", 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(snappedAspectRatio(decimalValue(QString::fromLatin1(c.text))), c.ratio);
    }
}
