#pragma once

#include "PellorinDocumentModel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What Pellorin's tests share: movies joined from segments of known lengths, a window that records what the
// document asks of it, stand-in scanners, and a document model pointed at the tools of this build.
namespace pellorintesting {

// One segment of a joined movie: a lavfi source ("testsrc2", "smptebars", "color=c=red", "mandelbrot") and its
// length in frames.
struct Segment
{
    QString source;
    int frames = 0;
};

struct MovieSpec
{
    QList<Segment> segments;
    QString codec = QStringLiteral("h264"); // "h264", "prores", "mjpeg"
    QString size = QStringLiteral("160x120");
    QString rate = QStringLiteral("25");
    QStringList extraArguments; // e.g. {"-timecode", "01:00:00;00"} or {"-movie_timescale", "1000000000"}
};

// The movie made once per test process for a spec (the same spec gives the same file); empty when ffmpeg
// fails. The frame numbers where its segments after the first begin are its cuts.
QString joinedMovie(const MovieSpec &spec);
QList<int64_t> cutsOf(const MovieSpec &spec);
int framesOf(const MovieSpec &spec);

// A stand-in scanner: a shell script in a fresh folder, run with the scanner's arguments ($1 movie, $2 start,
// $3 end).
QString standInScanner(const QString &body);

// The tools of this build tree inside Pellorin's bundle.
QString scannerProgram();
QString lumtickProgram();

// A window that records what the document asks of it.
class RecordingWindow : public pellorin::MyDocumentWindow
{
public:
    void showProgressSheet() override { ++sheetsShown; }
    void endProgressSheet() override { ++sheetsEnded; }
    void setProgressSheetMax(double maxValue) override { progressMax = maxValue; }
    void setProgressSheetValue(double value, const QString &remainingText) override
    {
        progressValues.append(value);
        remainingTexts.append(remainingText);
    }
    void setProgressSheetLabel(const QString &text) override { label = text; }
    void setSpinnerRunning(bool running) override { spinnerRunning = running; }
    void setDetectionControlsLocked(bool locked) override
    {
        controlsLocked = locked;
        locked ? ++detectionsStarted : ++detectionsEnded;
    }
    void editPointsDidChange() override { ++reloads; }
    void setItemCountText(const QString &text) override { itemCount = text; }
    double sensitivitySliderValue() override { return sensitivity; }
    void presentMessage(const QString &message, const QString &informativeText) override
    {
        messages.append(message);
        informativeTexts.append(informativeText);
    }

    int sheetsShown = 0;
    int sheetsEnded = 0;
    double progressMax = -1;
    QList<double> progressValues;
    QStringList remainingTexts;
    QString label;
    bool spinnerRunning = false;
    bool controlsLocked = false;
    int detectionsStarted = 0;
    int detectionsEnded = 0;
    int reloads = 0;
    QString itemCount;
    double sensitivity = 900.0;
    QStringList messages;
    QStringList informativeTexts;
};

// A document model on this build's tools, with a recording window and counted activities.
struct Document
{
    std::shared_ptr<pellorin::MyDocumentModel> model;
    std::unique_ptr<RecordingWindow> window;
    std::shared_ptr<int> activities; // begun minus ended

    explicit Document(const QString &scanner = scannerProgram());
    // Detaches the window: a message the model posted before it went idle may still be on its way.
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    // Opens the movie and starts processing; false when the movie gave none.
    bool open(const QString &moviePath);
    // Waits until the scan and the detection have ended (false when that takes longer than the time-out), then
    // delivers what the model posted to the main thread before then (its messages to the window).
    bool waitUntilIdle(int timeoutMs = 240000);
};

// The frame numbers of the edit points after the first.
QList<int64_t> detectedCuts(const pellorin::EditPointList &points);

// The cuts ffmpeg's scene detection (scdet) finds in a movie, as frame numbers.
QList<int64_t> scdetCuts(const QString &moviePath, double rate, double threshold = 10.0);

// "found a, missed b, extra c" of detected cuts against known ones, exactly by frame.
struct CutComparison
{
    QList<int64_t> found;
    QList<int64_t> missed;
    QList<int64_t> extra;
    QString summary() const;
};
CutComparison compareCuts(const QList<int64_t> &known, const QList<int64_t> &detected);

} // namespace pellorintesting
