/*
 * Builds test movies with ffmpeg, works out where their cuts must lie, and drives a document model
 * without a real window. A spec is turned into one ffmpeg filter graph, and the same spec yields
 * the expected cuts and frame count by adding up segment lengths. A Document is opened first and
 * then waited on, after which its edit points can be read as frame numbers. Those numbers, or the
 * ones parsed from scdet's output, are finally sorted into found, missed and extra.
 */
#include "PellorinTesting.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

namespace pellorintesting {

namespace {

// Every field of the spec goes into the key, so two specs share a movie only when they would give
// the same ffmpeg command. Example: "h264|320x240|25||testsrc2/50|smptebars/40", with an empty
// part for no extra arguments. A new field in MovieSpec must be added here too.
QString specKey(const MovieSpec &spec)
{
    QStringList parts{spec.codec, spec.size, spec.rate, spec.extraArguments.join(QLatin1Char(' '))};
    for (const Segment &segment : spec.segments)
        parts.append(segment.source + QLatin1Char('/') + QString::number(segment.frames));
    return parts.join(QLatin1Char('|'));
}

// Any name other than "prores" and "mjpeg" gets the H.264 arguments.
QStringList codecArguments(const QString &codec)
{
    if (codec == QLatin1String("prores"))
        return {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"};
    if (codec == QLatin1String("mjpeg"))
        return {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"};
    return {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-preset", "veryfast"};
}

} // namespace

QString joinedMovie(const MovieSpec &spec)
{
    // Only successful runs are entered, so a spec that failed is tried again on the next call.
    static QMap<QString, QString> made;
    const QString key = specKey(spec);
    if (made.contains(key))
        return made.value(key);
    static const QString folder = testsupport::makeTempDir(QStringLiteral("pellorin-movies"));
    const QString path = folder + QStringLiteral("/joined-%1.mov").arg(made.size() + 1);
    QStringList arguments;
    QStringList filters;
    QString labels;
    for (int i = 0; i < spec.segments.size(); ++i) {
        const Segment &segment = spec.segments[i];
        // Options follow a lavfi source after "=" and each other after ":". "testsrc2" becomes
        // "testsrc2=size=320x240:rate=25", while "color=c=red" already has an option and becomes
        // "color=c=red:size=320x240:rate=25".
        const QChar join = segment.source.contains(QLatin1Char('=')) ? QLatin1Char(':') : QLatin1Char('=');
        arguments += {
            "-f", "lavfi", "-i", segment.source + join + QStringLiteral("size=%1:rate=%2").arg(spec.size, spec.rate)};
        // The sources run without end, so trim sets the length; end_frame is exclusive, and 50
        // keeps frames 0 to 49.
        filters.append(QStringLiteral("[%1:v]trim=end_frame=%2,setpts=PTS-STARTPTS[s%1]").arg(i).arg(segment.frames));
        labels += QStringLiteral("[s%1]").arg(i);
    }
    filters.append(labels + QStringLiteral("concat=n=%1:v=1:a=0[out]").arg(spec.segments.size()));
    arguments += {"-filter_complex", filters.join(QLatin1Char(';')), "-map", "[out]"};
    arguments += codecArguments(spec.codec);
    arguments += spec.extraArguments;
    arguments.append(path);
    const testsupport::ProcessResult result = testsupport::runFfmpeg(arguments);
    if (result.exitCode != 0) {
        qWarning("ffmpeg failed: %s", result.standardError.constData());
        return QString();
    }
    made.insert(key, path);
    return path;
}

// Adds up the lengths and stops before the last segment, whose end is the movie's end and no cut.
// Lengths 30, 60, 20 and 40 give 30, 90 and 110; a single segment gives none.
QList<int64_t> cutsOf(const MovieSpec &spec)
{
    QList<int64_t> cuts;
    int64_t frame = 0;
    for (int i = 0; i + 1 < spec.segments.size(); ++i) {
        frame += spec.segments[i].frames;
        cuts.append(frame);
    }
    return cuts;
}

int framesOf(const MovieSpec &spec)
{
    int frames = 0;
    for (const Segment &segment : spec.segments)
        frames += segment.frames;
    return frames;
}

QString standInScanner(const QString &body)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("stand-in-scanner"));
    const QString path = folder + QStringLiteral("/PellorinFrameScan");
    testsupport::writeFile(path, QStringLiteral("#!/bin/bash\n%1\n").arg(body).toUtf8());
    // The script can be started as a program only with its execute bits set.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

QString scannerProgram()
{
    return testsupport::buildDir() + QStringLiteral("/Applications/Pellorin.app/Contents/MacOS/PellorinFrameScan");
}

QString lumtickProgram()
{
    return testsupport::buildDir() + QStringLiteral("/Applications/Pellorin.app/Contents/MacOS/Lumtick");
}

Document::Document(const QString &scanner)
    : model(pellorin::MyDocumentModel::create())
    , window(std::make_unique<RecordingWindow>())
    , activities(std::make_shared<int>(0))
{
    model->setScannerPath(scanner);
    model->setLumtickPath(lumtickProgram());
    model->setCacheVersion(QStringLiteral("test"));
    model->setWindow(window.get());
    // The hooks hold their own share of the counter, so a model that outlives this Document can
    // still call them.
    model->setActivityHooks({[count = activities] { ++*count; }, [count = activities] { --*count; }});
}

bool Document::open(const QString &moviePath)
{
    if (!model->loadMovieFromURL(moviePath))
        return false;
    model->startProcessing();
    return true;
}

Document::~Document()
{
    model->setWindow(nullptr);
}

bool Document::waitUntilIdle(int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return !model->isProcessing() && !model->isDetecting(); }, timeoutMs))
        return false;
    // The wait ends as soon as both flags are down, when messages posted just before may still be
    // queued.
    QCoreApplication::sendPostedEvents();
    return true;
}

QList<int64_t> detectedCuts(const pellorin::EditPointList &points)
{
    QList<int64_t> cuts;
    // The first edit point is skipped because it marks the start of the movie and not a cut.
    for (size_t i = 1; i < points.size(); ++i)
        cuts.append(int64_t(points[i]->frameStart()));
    return cuts;
}

QList<int64_t> scdetCuts(const QString &moviePath, double rate, double threshold)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffmpeg"),
                                                               {"-hide_banner",
                                                                "-nostats",
                                                                "-i",
                                                                moviePath,
                                                                "-vf",
                                                                QStringLiteral("scdet=threshold=%1").arg(threshold),
                                                                "-f",
                                                                "null",
                                                                "-"});
    static const QRegularExpression time(QStringLiteral("lavfi\\.scd\\.time: ([0-9.]+)"));
    QList<int64_t> cuts;
    // Rounding absorbs the error of decimal seconds: 4.6 s at 25 frames per second must give 115
    // even if the product falls just below it.
    for (auto match = time.globalMatch(QString::fromUtf8(result.standardError)); match.hasNext();)
        cuts.append(std::llround(match.next().captured(1).toDouble() * rate));
    return cuts;
}

QString CutComparison::summary() const
{
    auto list = [](const QList<int64_t> &frames) {
        QStringList texts;
        for (int64_t frame : frames)
            texts.append(QString::number(frame));
        return QStringLiteral("[%1]").arg(texts.join(QStringLiteral(", ")));
    };
    return QStringLiteral("found %1 %2, missed %3 %4, extra %5 %6")
        .arg(found.size())
        .arg(list(found))
        .arg(missed.size())
        .arg(list(missed))
        .arg(extra.size())
        .arg(list(extra));
}

// A cut must match to the frame. Known 50 and 90 against detected 50 and 91 gives found 50, missed
// 90 and extra 91, so a cut that is one frame off counts twice.
CutComparison compareCuts(const QList<int64_t> &known, const QList<int64_t> &detected)
{
    CutComparison comparison;
    for (int64_t cut : known)
        (detected.contains(cut) ? comparison.found : comparison.missed).append(cut);
    for (int64_t cut : detected)
        if (!known.contains(cut))
            comparison.extra.append(cut);
    return comparison;
}

} // namespace pellorintesting
