// Pellorin's parallel scan: frames per second from the start of a document's scan until its last scanner has
// ended and every frame has arrived, with the default count of scanners and with one, side by side in one run
// with ffmpeg decoding the same movie to 100 x 75 (what a scanner measures) and with ffmpeg's scene detection.
// The ratio to decode-only is the figure to watch.
//
//   tw_pellorin_bench <PellorinFrameScan> <Lumtick> <movie>...   (pellorin.sh builds and runs it)
#include "BenchSupport.h"
#include "PellorinDocumentModel.h"
#include "PellorinFrameCache.h"
#include "PellorinPreferences.h"
#include "PellorinScan.h"
#include "UserDefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// A window that shows nothing: the benchmark only waits for the run to end.
class NoWindow : public pellorin::MyDocumentWindow
{
public:
    void showProgressSheet() override {}
    void endProgressSheet() override {}
    void setProgressSheetMax(double) override {}
    void setProgressSheetValue(double, const QString &) override {}
    void setProgressSheetLabel(const QString &) override {}
    void setSpinnerRunning(bool) override {}
    void setDetectionControlsLocked(bool) override {}
    void editPointsDidChange() override {}
    void setItemCountText(const QString &) override {}
    double sensitivitySliderValue() override { return pellorin::prefs::kDefaultSensitivity; }
    void presentMessage(const QString &message, const QString &informativeText) override
    {
        std::printf("  message: %s %s\n", qPrintable(message), qPrintable(informativeText));
    }
};

struct ScanResult
{
    bench::Measure measure;
    size_t frames = 0;
};

// One whole scan of the movie by a fresh document with an empty cache; the scan ends when the last frame has
// arrived. Detection, which follows, is left to finish untimed.
ScanResult scanOnce(const QString &scanner, const QString &lumtick, const QString &movie, int instances)
{
    QDir(pellorin::FrameCache::cacheFolder()).removeRecursively();
    platform::UserDefaults::standardUserDefaults().setInteger(instances, pellorin::prefs::kInstances);
    NoWindow window;
    auto model = pellorin::MyDocumentModel::create();
    model->setScannerPath(scanner);
    model->setLumtickPath(lumtick);
    model->setCacheVersion(QStringLiteral("bench"));
    model->setWindow(&window);
    ScanResult result;
    if (!model->loadMovieFromURL(movie))
        return result;
    const double childrenBefore = bench::childCpuSeconds();
    result.measure = bench::runHere([&] {
        model->startProcessing();
        bench::waitFor([&] { return !model->isProcessing(); });
        return !model->isProcessingCancelled();
    });
    // The scanners' processor time too (they have all been waited for when the run ends).
    result.measure.cpuSeconds += bench::childCpuSeconds() - childrenBefore;
    result.frames = model->frameAverageArray().size();
    result.measure.ok = result.measure.ok && result.frames == model->totalFrames();
    bench::waitFor([&] { return !model->isDetecting(); });
    model->setWindow(nullptr);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <PellorinFrameScan> <Lumtick> <movie>...\n", argv[0]);
        return 2;
    }
    const QString scanner = QString::fromLocal8Bit(argv[1]);
    const QString lumtick = QString::fromLocal8Bit(argv[2]);
    const int processors = QThread::idealThreadCount();
    platform::UserDefaults::standardUserDefaults().registerDefaults(pellorin::prefs::registeredDefaults(processors));
    const qint64 defaultInstances
        = platform::UserDefaults::standardUserDefaults().integerForKey(pellorin::prefs::kInstances);
    const int defaultScanners = pellorin::scannerCount(defaultInstances, processors);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("Pellorin scan: %d processors, default %d scanners, load average %.2f %.2f %.2f\n",
                processors,
                defaultScanners,
                load[0],
                load[1],
                load[2]);
    const int runs
        = qEnvironmentVariableIntValue("TW_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("TW_BENCH_RUNS") : 3;
    for (int index = 3; index < argc; ++index) {
        const QString movie = QString::fromLocal8Bit(argv[index]);
        std::printf("%s\n", qPrintable(QFileInfo(movie).fileName()));
        // Best of the runs, each kind in turn, so that a load change touches every kind alike.
        bench::Measure decodeOnly, scdet, scanDefault, scanOne;
        size_t frames = 0;
        auto keepBest = [](bench::Measure &best, const bench::Measure &measure) {
            if (!best.ok || (measure.ok && measure.wallSeconds < best.wallSeconds))
                best = measure;
        };
        const std::string input = bench::quoted(movie);
        for (int run = 0; run < runs; ++run) {
            keepBest(decodeOnly,
                     bench::runShell("ffmpeg -nostdin -loglevel error -threads 0 -i " + input
                                     + " -vf scale=100:75 -f null -"));
            keepBest(
                scdet,
                bench::runShell("ffmpeg -nostdin -loglevel error -threads 0 -i " + input + " -vf scdet -f null -"));
            const ScanResult byDefault = scanOnce(scanner, lumtick, movie, defaultInstances);
            keepBest(scanDefault, byDefault.measure);
            keepBest(scanOne, scanOnce(scanner, lumtick, movie, 1).measure);
            frames = byDefault.frames;
        }
        const double decodeSeconds = decodeOnly.wallSeconds;
        const std::string defaultLabel = "Pellorin, " + std::to_string(defaultScanners) + " scanners";
        bench::printFrameRateRow("ffmpeg decode to 100x75 (-f null)", decodeOnly, double(frames), decodeSeconds, 44);
        bench::printFrameRateRow("ffmpeg -vf scdet -f null", scdet, double(frames), decodeSeconds, 44);
        bench::printFrameRateRow(defaultLabel.c_str(), scanDefault, double(frames), decodeSeconds, 44);
        bench::printFrameRateRow("Pellorin, 1 scanner", scanOne, double(frames), decodeSeconds, 44);
    }
    ::getloadavg(load, 3);
    std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
