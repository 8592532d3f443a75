// Truth checks: movies joined by ffmpeg from segments of known lengths whose pictures differ give edit points at
// the known cuts at the default sensitivity, none inside a moving segment, and the cuts ffmpeg's own scene
// detection (scdet) finds. Each case reports the cuts found, missed and extra.
#include "Movie.h"
#include "PellorinFrameCache.h"
#include "PellorinPreferences.h"
#include "PellorinTesting.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThread>

#include <iostream>

using namespace pellorintesting;

// Each case joins a movie, scans it to the end and compares edit points twice, with the cuts
// computed from the segment lengths and with scdet's. A failed ASSERT ends the whole test, so
// later cases then do not run, while a failed EXPECT lets the loop go on.
TEST(PellorinTruth, CutsOfJoinedMoviesAreFoundAtTheDefaultSensitivityAndAgreeWithScdet)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is not installed";
    platform::UserDefaults::standardUserDefaults().registerDefaults(
        pellorin::prefs::registeredDefaults(QThread::idealThreadCount()));
    struct Case
    {
        const char *name;
        MovieSpec spec;
    };
    auto spec = [](const QString &codec, QList<Segment> segments) {
        MovieSpec s;
        s.codec = codec;
        s.size = QStringLiteral("320x240");
        s.segments = std::move(segments);
        return s;
    };
    const Case cases[] = {
        {"H.264",
         spec("h264",
              {{"testsrc2", 50}, {"smptebars", 40}, {"color=c=red", 25}, {"mandelbrot", 50}, {"testsrc2", 30}})},
        {"ProRes", spec("prores", {{"smptebars", 30}, {"testsrc2", 60}, {"color=c=blue", 20}, {"mandelbrot", 40}})},
        {"Motion JPEG",
         spec("mjpeg", {{"color=c=green", 20}, {"mandelbrot", 60}, {"smptebars", 30}, {"testsrc2", 45}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each case so that the averages come from a scan of this movie and not
        // from an earlier run.
        QDir(pellorin::FrameCache::cacheFolder()).removeRecursively();
        const QString path = joinedMovie(c.spec);
        ASSERT_FALSE(path.isEmpty());
        Document scan;
        ASSERT_TRUE(scan.open(path));
        ASSERT_TRUE(scan.waitUntilIdle());
        // There must be one average per frame, 50 + 40 + 25 + 50 + 30 = 195 for the H.264 case.
        // Otherwise the frame numbers compared below would mean nothing.
        ASSERT_EQ(scan.model->frameAverageArray().size(), size_t(framesOf(c.spec)));

        const QList<int64_t> known = cutsOf(c.spec);
        const QList<int64_t> ours = detectedCuts(scan.model->editPointArray());
        // The rate must match the spec's, which these cases leave at 25, because scdet reports
        // seconds: a cut at 2.0 s becomes frame 50.
        const QList<int64_t> scdet = scdetCuts(path, 25.0);
        const CutComparison ourComparison = compareCuts(known, ours);
        const CutComparison scdetComparison = compareCuts(known, scdet);
        std::cout << c.name << ": Pellorin " << ourComparison.summary().toStdString() << "; scdet "
                  << scdetComparison.summary().toStdString() << std::endl;
        EXPECT_TRUE(ourComparison.missed.isEmpty() && ourComparison.extra.isEmpty())
            << ourComparison.summary().toStdString();
        // Compares whole lists, so order and repeats count here, unlike in compareCuts.
        EXPECT_EQ(ours, scdet) << "scdet " << scdetComparison.summary().toStdString();
    }
}
