// Vantry's check: frames per second from the start of a run until its last scanner has ended, with the default
// count of scanners, side by side in one run with ffmpeg's signalstats and with ffmpeg decoding only, both with
// as many threads as the run has scanners. Also the report calls the main thread handles per second, and a run in
// which every frame gives a row (reference black above any value), which should stay within 1.2 times the clean
// run. The ratios to decode-only are the figures to watch.
//
//   tw_vantry_bench <folder of VantryFrameScanAVF> <movie>...   (vantry.sh builds and runs it)
#include "BenchSupport.h"
#include "UserDefaults.h"
#include "VantryDocumentModel.h"
#include "VantryPreferences.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// Stands in for the document window and draws nothing, so the bench measures the check without
// display work. The last message is the one thing it keeps, because runOnce reads the outcome from
// it.
class NoWindow : public vantry::MyDocumentWindow
{
public:
    void showProgressSheet() override {}
    void endProgressSheet() override {}
    void setProgressSheetMax(double) override {}
    void setProgressSheetValue(double, const QString &) override {}
    void setProgressSheetLabel(const QString &) override {}
    void setFrameCountText(const QString &) override {}
    void resultsDidChange() override {}
    void presentMessage(const QString &message, const QString &informativeText) override
    {
        // The message comes first in the joined text, which is what lets runOnce test its
        // beginning.
        lastMessage = message + QLatin1Char(' ') + informativeText;
    }
    QString lastMessage;
};

struct RunResult
{
    bench::Measure measure;
    int64_t frames = 0;
    qsizetype rows = 0;
};

// Runs one whole check on a new model: settings first, then scanner folder and window, then the
// movie, then the timed part. Opening the movie is outside the measured time. The counts are read
// before cleanup().
RunResult runOnce(const QString &scanners, const QString &movie, int bitDepth, bool everyFrameARow)
{
    // Clean and every-row runs take turns on this one shared store, so each call sets all the
    // values it depends on and inherits none from the run before.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setInteger(1, vantry::prefs::kCheckLuma);
    // The usual video range is 64 to 940 in 10 bits and 16 to 235 in 8 bits. For the every-row run
    // black is raised to 1023, the top of the 10-bit scale, so ordinary picture values fall below
    // it at either depth.
    defaults.setInteger(everyFrameARow ? 1023 : (bitDepth == 10 ? 64 : 16), vantry::prefs::kMinBlack);
    defaults.setInteger(bitDepth == 10 ? 940 : 235, vantry::prefs::kMaxWhite);
    defaults.setInteger(1, vantry::prefs::kEnforceAspectRatio);
    defaults.setInteger(0, vantry::prefs::kCheckLongFrames);
    defaults.setInteger(0, vantry::prefs::kCheckAudioPeaks);
    NoWindow window;
    auto model = vantry::MyDocumentModel::create();
    model->setScannerFolder(scanners);
    model->setWindow(&window);
    model->readMovie(movie);
    RunResult result;
    // Children's processor time adds up over the whole bench, so the value from before the run is
    // subtracted afterwards to leave this run's share.
    const double childrenBefore = bench::childCpuSeconds();
    result.measure = bench::runHere([&] {
        // process() can return while scanners are still at work, so the wait belongs inside the
        // measured block. The message test relies on the exact opening words; changing them in the
        // model would turn good runs into failed ones.
        model->process(bitDepth);
        bench::waitFor([&] { return !model->isProcessing(); });
        return window.lastMessage.startsWith(QStringLiteral("Processing complete"));
    });
    result.measure.cpuSeconds += bench::childCpuSeconds() - childrenBefore;
    result.frames = model->processedFrames();
    result.rows = model->resultsArray().size();
    // A run counts as good only if the processed frames also equal the movie's total, so a check
    // that stopped early cannot win with a short time.
    result.measure.ok = result.measure.ok && result.frames == model->totalFrames();
    // The window is a local object, so the model has to let go of it before this function returns.
    model->setWindow(nullptr);
    model->cleanup();
    return result;
}

} // namespace

// For each movie the four measurements are taken in turn within every round, so a change in
// machine load touches them all rather than one. The best time of each is kept and compared with
// decoding only.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder of VantryFrameScanAVF> <movie>...\n", argv[0]);
        return 2;
    }
    const QString scanners = QString::fromLocal8Bit(argv[1]);
    const int processors = QThread::idealThreadCount();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // Must precede the reading of kInstances below, which falls back on these registered values
    // when the user has set none.
    defaults.registerDefaults(vantry::prefs::registeredDefaults(processors));
    const int count = vantry::prefs::scannerCount(defaults.integerForKey(vantry::prefs::kInstances), processors);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("Vantry check: %d processors, %d scanners, load average %.2f %.2f %.2f\n",
                processors,
                count,
                load[0],
                load[1],
                load[2]);
    // An unset, non-numeric, zero or negative TW_BENCH_RUNS gives 3 rounds.
    const int runs
        = qEnvironmentVariableIntValue("TW_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("TW_BENCH_RUNS") : 3;
    const std::string threads = std::to_string(count);
    for (int index = 2; index < argc; ++index) {
        const QString movie = QString::fromLocal8Bit(argv[index]);
        // The depth comes from the path and not from the movie's data: "prores" in lower case
        // anywhere in it, folders included, means 10 bit.
        const int bitDepth = movie.contains(QStringLiteral("prores")) ? 10 : 8;
        std::printf("%s (%d bit)\n", qPrintable(QFileInfo(movie).fileName()), bitDepth);
        bench::Measure decodeOnly, signalstats, clean, allRows;
        RunResult cleanRun, rowsRun;
        // A good best gives way only to a faster good measure: after 4.0 s good, a failed 3.5 s is
        // passed over and a good 3.8 s is taken. While the best is not good, any new measure
        // replaces it.
        auto keepBest = [](bench::Measure &best, const bench::Measure &measure) {
            if (!best.ok || (measure.ok && measure.wallSeconds < best.wallSeconds))
                best = measure;
        };
        const std::string input = bench::quoted(movie);
        for (int run = 0; run < runs; ++run) {
            keepBest(
                decodeOnly,
                bench::runShell("ffmpeg -nostdin -loglevel error -threads " + threads + " -i " + input + " -f null -"));
            keepBest(signalstats,
                     bench::runShell("ffmpeg -nostdin -loglevel error -threads " + threads + " -i " + input
                                     + " -vf signalstats -f null -"));
            // The RunResult is overwritten each round, so its counts come from the last round,
            // while the kept time may come from an earlier one.
            cleanRun = runOnce(scanners, movie, bitDepth, false);
            keepBest(clean, cleanRun.measure);
            rowsRun = runOnce(scanners, movie, bitDepth, true);
            keepBest(allRows, rowsRun.measure);
        }
        // This one count also serves the ffmpeg rows, since the shell measures carry only times.
        const double frames = double(cleanRun.frames);
        bench::printFrameRateRow("ffmpeg decode only (-f null)", decodeOnly, frames, decodeOnly.wallSeconds);
        bench::printFrameRateRow("ffmpeg -vf signalstats -f null", signalstats, frames, decodeOnly.wallSeconds);
        bench::printFrameRateRow("Vantry, clean run", clean, frames, decodeOnly.wallSeconds);
        bench::printFrameRateRow("Vantry, every frame a row", allRows, frames, decodeOnly.wallSeconds);
        // A clean run is counted as one call per frame, and an every-row run as one more per row.
        // With 1000 frames, 4 s clean, 5 s with 1000 rows, this prints 250, 400 and 1.25.
        std::printf("  report calls on the main thread: %.0f per second (clean), %.0f per second with %lld rows; "
                    "every-row run %.2f times the clean one\n",
                    frames / clean.wallSeconds,
                    double(rowsRun.frames + rowsRun.rows) / allRows.wallSeconds,
                    static_cast<long long>(rowsRun.rows),
                    allRows.wallSeconds / clean.wallSeconds);
    }
    ::getloadavg(load, 3);
    std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
