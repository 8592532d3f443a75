// The edit-point list corrected and exported from a scanned 29.97 drop-frame movie with a timecode track at
// 01:00:00;00: edits through Lumtick, the lists read back by other tools, and one movie per edit.
#include "Movie.h"
#include "PellorinFrameCache.h"
#include "PellorinPreferences.h"
#include "PellorinTesting.h"
#include "PythonPeer.h"
#include "TWChapterLists.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

using namespace pellorintesting;
using pellorin::ListEdit;
namespace editlists = pellorin::editlists;

namespace {

// 170 frames at 29.97 with cuts at 45, 75, 100 and 140.
MovieSpec ntscMovie()
{
    MovieSpec movie;
    movie.segments
        = {{"testsrc2", 45}, {"smptebars", 30}, {"color=c=red", 25}, {"mandelbrot", 40}, {"color=c=blue", 30}};
    movie.rate = QStringLiteral("30000/1001");
    movie.extraArguments = {"-timecode", "01:00:00;00"};
    return movie;
}

QList<int> allRows(const pellorin::MyDocumentModel &model)
{
    QList<int> rows;
    for (int row = 0; row < int(model.editPointArray().size()); ++row)
        rows.append(row);
    return rows;
}

testsupport::ProcessResult python(const QString &script, const QStringList &arguments)
{
    return testsupport::run(testsupport::python3(), QStringList{"-c", script} + arguments);
}

// Frames ffprobe counts by decoding the video.
int countedFrames(const QString &path, bool followReferences = false)
{
    QStringList arguments;
    if (followReferences)
        arguments << "-enable_drefs"
                  << "1"
                  << "-use_absolute_path"
                  << "1";
    arguments << "-v"
              << "error"
              << "-count_frames"
              << "-select_streams"
              << "v:0"
              << "-show_entries"
              << "stream=nb_read_frames"
              << "-of"
              << "csv=p=0" << path;
    const testsupport::ProcessResult result = testsupport::run("ffprobe", arguments);
    if (result.exitCode != 0 || !result.standardError.isEmpty())
        ADD_FAILURE() << path.toStdString() << ": " << result.standardError.toStdString();
    return result.standardOutput.trimmed().toInt();
}

QByteArray firstFrameDigest(const QStringList &input)
{
    const testsupport::ProcessResult result = testsupport::run(
        "ffmpeg",
        QStringList{"-v", "error"} + input + QStringList{"-frames:v", "1", "-map", "0:v:0", "-f", "framemd5", "-"});
    const QList<QByteArray> lines = result.standardOutput.split('\n');
    for (const QByteArray &line : lines)
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            return line.split(',').last().trimmed();
    return QByteArray();
}

class PellorinExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"ffmpeg", "ffprobe", "python3"})
            if (!testsupport::haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        platform::UserDefaults::standardUserDefaults().registerDefaults(
            pellorin::prefs::registeredDefaults(QThread::idealThreadCount()));
        moviePath = joinedMovie(ntscMovie());
        ASSERT_FALSE(moviePath.isEmpty());
        scan = std::make_unique<Document>();
        ASSERT_TRUE(scan->open(moviePath));
        ASSERT_TRUE(scan->waitUntilIdle());
        ASSERT_EQ(detectedCuts(scan->model->editPointArray()), cutsOf(ntscMovie()));
        folder = testsupport::makeTempDir("pellorin-export");
    }

    QString moviePath;
    std::unique_ptr<Document> scan;
    QString folder;
};

TEST_F(PellorinExport, EditingTheListThroughLumtick)
{
    pellorin::MyDocumentModel &model = *scan->model;
    const int32_t scale = model.qtMov()->timeScale();
    // The first time unit at or after the frame's start.
    const auto timeOfFrame
        = [&](int64_t frame) { return platform::MovieTime((frame * 1001 * scale + 29999) / 30000, scale); };
    ASSERT_EQ(model.editPointArray().size(), 5u);

    // Added between the first two: frame and timecode from the timecode track, a 60 × 40 picture.
    ListEdit added = model.insertEditPoint(timeOfFrame(20));
    ASSERT_EQ(added.result, ListEdit::Result::Added);
    EXPECT_EQ(added.row, 1);
    const pellorin::TWEditPoint &point = *model.editPointArray()[1];
    EXPECT_EQ(point.frameStart(), 21u);
    EXPECT_EQ(point.timecode(), "01:00:00;20");
    EXPECT_EQ(point.thumbnail().size(), QSize(60, 40));
    // Where an edit point starts already, nothing is added.
    const ListEdit again = model.insertEditPoint(timeOfFrame(45));
    EXPECT_EQ(again.result, ListEdit::Result::AlreadyThere);
    EXPECT_EQ(again.row, 2);
    EXPECT_EQ(model.editPointArray().size(), 6u);

    // Row 1 (frame 20) to 01:00:02:10, frame 70, between the cuts at 45 and 75: the typed "2:10" is completed
    // from the start timecode, and the list is sorted again.
    ListEdit moved = model.retypeEditPoint(1, "2:10");
    ASSERT_EQ(moved.result, ListEdit::Result::Moved);
    EXPECT_EQ(moved.timecode.left(8), "01:00:02");
    EXPECT_EQ(moved.timecode.mid(9), "10");
    EXPECT_EQ(moved.row, 2);
    EXPECT_EQ(model.editPointArray()[2]->frameStart(), 71u);
    EXPECT_EQ(model.editPointArray()[2]->qtTimeStart(), timeOfFrame(70));
    EXPECT_EQ(model.editPointArray()[2]->thumbnail().size(), QSize(60, 40));
    for (size_t i = 1; i < model.editPointArray().size(); ++i)
        EXPECT_LT(model.editPointArray()[i - 1]->frameStart(), model.editPointArray()[i]->frameStart());
    // Retyping a row with its own timecode is a duplicate; outside the movie is out of range.
    EXPECT_EQ(model.retypeEditPoint(2, "01:00:02:10").result, ListEdit::Result::Duplicate);
    EXPECT_EQ(model.retypeEditPoint(2, "00:59:59:29").result, ListEdit::Result::OutOfRange);
    EXPECT_EQ(model.retypeEditPoint(2, "01:00:05:20").result, ListEdit::Result::OutOfRange);
    EXPECT_EQ(model.retypeEditPoint(2, "01:00:05:19").result, ListEdit::Result::Moved); // the last frame
    EXPECT_EQ(model.editPointArray().back()->frameStart(), 170u);

    // Selections: the first of several up to the second; the last to the end of the movie.
    const auto first = model.selectionRangeForRows({0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->time, model.editPointArray()[0]->qtTimeStart());
    EXPECT_EQ(first->end(), model.editPointArray()[1]->qtTimeStart());
    const int last = int(model.editPointArray().size()) - 1;
    const auto toEnd = model.selectionRangeForRows({last - 1, last});
    ASSERT_TRUE(toEnd);
    EXPECT_EQ(toEnd->time, model.editPointArray()[size_t(last - 1)]->qtTimeStart());
    EXPECT_EQ(toEnd->end(), model.qtMov()->duration());
    EXPECT_FALSE(model.selectionRangeForRows({}));

    model.removeEditPoints({0, last});
    EXPECT_EQ(model.editPointArray().size(), size_t(last - 1));
}

TEST_F(PellorinExport, ListsReadBackByOtherTools)
{
    // The movie under a name that XML must escape.
    const QString named = folder + "/A & B é.mov";
    ASSERT_TRUE(QFile::link(moviePath, named));
    Document document;
    ASSERT_TRUE(document.open(named));
    ASSERT_TRUE(document.waitUntilIdle());
    const pellorin::EditListSource source = document.model->editListSource();
    EXPECT_EQ(source.timing.timebase, 30);
    EXPECT_TRUE(source.timing.ntsc);
    EXPECT_TRUE(source.timing.dropFrame);
    EXPECT_EQ(source.timing.startTimecode, "01:00:00;00");
    const QList<int> rows = allRows(*document.model);
    ASSERT_EQ(rows.size(), 5);

    // EDL: CR LF, the columns, equal source and record lengths, each record in at the previous record out,
    // the first at 01:00:00, the total equal to the frames ffprobe counts.
    const QString edlPath = folder + "/list.edl";
    ASSERT_TRUE(testsupport::writeFile(edlPath, editlists::editDecisionList(source, rows).toUtf8()));
    const char *edlReader = R"(
import sys
def frames(tc):
    h, m, s, f = (int(x) for x in tc.replace(';', ':').split(':'))
    minutes = 60 * h + m
    return (3600 * h + 60 * m + s) * 30 + f - 2 * (minutes - minutes // 10)
data = open(sys.argv[1], 'rb').read()
assert b'\n' not in data.replace(b'\r\n', b''), 'a line not ended by CR LF'
lines = data.decode('utf-8').split('\r\n')
assert lines[0] == 'TITLE: A & B \u00c9', lines[0]
assert lines[1] == 'FCM: DROP FRAME', lines[1]
events = [l for l in lines if l[:3].isdigit()]
previous_out = None
total = 0
for n, line in enumerate(events, 1):
    f = line.split()
    assert f[0] == '%03d' % n and f[1:4] == ['AX', 'AA/V', 'C'], line
    assert line[3:11] == ' ' * 8 and line.endswith('  '), repr(line)
    si, so, ri, ro = (frames(t) for t in f[4:8])
    assert so - si == ro - ri, line
    if previous_out is None:
        assert f[6].replace(';', ':') == '01:00:00:00', line
    else:
        assert ri == previous_out, line
    previous_out = ro
    total += ro - ri
print(total)
)";
    const testsupport::ProcessResult edl = python(edlReader, {edlPath});
    ASSERT_EQ(edl.exitCode, 0) << edl.standardError.toStdString();
    EXPECT_EQ(edl.standardOutput.trimmed().toInt(), countedFrames(moviePath));
    EXPECT_EQ(countedFrames(moviePath), framesOf(ntscMovie()));

    // xmeml and fcpxml are well formed; xmlstarlet finds the markers, their frames and the movie.
    if (testsupport::haveTool("xmllint") && testsupport::haveTool("xmlstarlet")) {
        for (bool premiere : {false, true}) {
            const QString path = folder + (premiere ? "/premiere.xml" : "/fcp.xml");
            ASSERT_TRUE(testsupport::writeFile(path, editlists::fcpXMLMarkers(source, rows, premiere).toUtf8()));
            EXPECT_EQ(testsupport::run("xmllint", {"--noout", path}).exitCode, 0);
            const QByteArray ins
                = testsupport::run("xmlstarlet", {"sel", "-t", "-v", "//marker/in", "-n", path}).standardOutput;
            EXPECT_EQ(ins.simplified(), "0 45 75 100 140");
            const QByteArray url
                = testsupport::run("xmlstarlet", {"sel", "-T", "-t", "-v", "//pathurl", path}).standardOutput;
            EXPECT_EQ(QUrl::fromEncoded(url.trimmed()).toLocalFile().toStdString(),
                      QFileInfo(named).absoluteFilePath().toStdString());
        }
        const QString event = folder + "/event.fcpxml";
        ASSERT_TRUE(testsupport::writeFile(event, editlists::fcpxXMLEvent(source, rows).toUtf8()));
        EXPECT_EQ(testsupport::run("xmllint", {"--noout", event}).exitCode, 0);
        EXPECT_EQ(
            testsupport::run("xmlstarlet", {"sel", "-t", "-v", "count(//marker)", event}).standardOutput.trimmed(),
            "5");
    }

    // The Avid list as the movie editor imports it.
    int hour = -1;
    const QVariantList records = TWChapterLists::chapterRecordsFromData(
        editlists::avidLocatorList(source, rows).toUtf8(), TWChapterLists::ImportAvidLocators, hour);
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[1].toMap().value("name").toString(), "Edit Point 2");

    // CSV through python's csv; the marker list and the ALE split into their fields.
    const QString csvPath = folder + "/list.csv";
    ASSERT_TRUE(testsupport::writeFile(csvPath, editlists::csvOutput(source, rows).toUtf8()));
    const testsupport::ProcessResult csv
        = python("import csv,sys; rows=list(csv.reader(open(sys.argv[1]))); print(len(rows), rows[0][0], rows[2][0])",
                 {csvPath});
    EXPECT_EQ(csv.standardOutput.trimmed(), "6 Edit Point 01:00:01:15");
    const QStringList markerLines = editlists::fcpMarkerList(source, rows).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(markerLines.size(), 6);
    for (const QString &line : markerLines)
        EXPECT_EQ(line.split('\t').size(), 7) << line.toStdString();
    const QString ale = editlists::avidLogExchange(source, rows);
    const QStringList data = ale.section("Data\n", 1).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(data.size(), 5);
    EXPECT_EQ(data[0], "A & B é Edit 1\tVA1A2\t01:00:00:00\t01:00:01:15");
    // The last edit ends one frame after the last frame (169: 01:00:05;19).
    EXPECT_TRUE(data[4].endsWith("\t01:00:04:20\t01:00:05;20")) << data[4].toStdString();
}

TEST_F(PellorinExport, SegmentMoviesSelfContainedAndReferring)
{
    pellorin::MyDocumentModel &model = *scan->model;
    const QList<int64_t> starts = {0, 45, 75, 100, 140};
    const QList<int64_t> lengths = {45, 30, 25, 40, 30};
    const QString chosen = folder + "/Clip Edits.mov";
    model.exportQuickTimeMovies(chosen, true, allRows(model));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isExporting(); }, 120000));
    EXPECT_EQ(scan->window->label, "Exporting QuickTime movies...");
    EXPECT_EQ(scan->window->progressMax, 5.0);
    EXPECT_TRUE(scan->window->messages.isEmpty()) << scan->window->informativeTexts.join(' ').toStdString();
    const QStringList names
        = {"Clip Edits.mov", "Clip Edits-2.mov", "Clip Edits-3.mov", "Clip Edits-4.mov", "Clip Edits-5.mov"};
    QStringList listed = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    listed.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(listed, expected);
    for (int i = 0; i < names.size(); ++i) {
        const QString path = folder + "/" + names[i];
        EXPECT_EQ(countedFrames(path), lengths[i]) << names[i].toStdString();
        const testsupport::ProcessResult decode
            = testsupport::run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_TRUE(decode.standardError.isEmpty()) << decode.standardError.toStdString();
        // The segment's first frame is the source's frame at its edit.
        const double seconds = double(starts[i]) * 1001.0 / 30000.0;
        EXPECT_EQ(firstFrameDigest({"-i", path}),
                  firstFrameDigest({"-i", moviePath, "-vf", QString("select=eq(n\\,%1)").arg(starts[i])}))
            << names[i].toStdString() << " at " << seconds;
    }

    // Referring to the source: kilobytes, reaching the source's samples through a 'url ' reference; opened
    // again, each holds the stretch of its edit. (ffmpeg follows only alias references, so it cannot play them.)
    const QString references = testsupport::makeTempDir("pellorin-references");
    model.exportQuickTimeMovies(references + "/Ref.mov", false, {1, 4});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isExporting(); }, 120000));
    EXPECT_EQ(QDir(references).entryList(QDir::Files | QDir::Hidden).size(), 2);
    const QByteArray sourceURL = QUrl::fromLocalFile(QFileInfo(moviePath).absoluteFilePath()).toEncoded();
    for (const QString name : {"Ref.mov", "Ref-2.mov"}) {
        const QString path = references + "/" + name;
        EXPECT_LT(QFileInfo(path).size(), 64 * 1024) << name.toStdString();
        EXPECT_TRUE(testsupport::readFile(path).contains(sourceURL)) << name.toStdString();
        const platform::Movie::OpenResult opened = platform::Movie::open(path);
        ASSERT_TRUE(opened.movie) << opened.errorText.toStdString();
        // 30 frames each: the middle edit runs to the next edit point of the list, the last to the end.
        EXPECT_EQ(pellorin::MovieFrameClock::forMovie(*model.qtMov()).frameAtTime(opened.movie->duration().timeValue),
                  30)
            << name.toStdString();
    }
}

TEST_F(PellorinExport, ACancelOrAFailureLeavesNoPartialFile)
{
    pellorin::MyDocumentModel &model = *scan->model;
    // Cancelled after the second of five: two movies, nothing half-written.
    model.setSegmentWrittenHook([&](int n) {
        if (n == 2)
            model.cancelProgress();
    });
    model.exportQuickTimeMovies(folder + "/Clip Edits.mov", true, allRows(model));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isExporting(); }, 120000));
    model.setSegmentWrittenHook(nullptr);
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, QStringList({"Clip Edits-2.mov", "Clip Edits.mov"}));

    // A place that cannot be written (its "folder" is a file, which stops root too): every failure in one
    // message at the end.
    const QString locked = testsupport::makeTempDir("pellorin-locked") + "/not a folder";
    ASSERT_TRUE(testsupport::writeFile(locked, "x"));
    model.exportQuickTimeMovies(locked + "/Clip Edits.mov", true, {0, 1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isExporting(); }, 120000));
    ASSERT_EQ(scan->window->messages, QStringList({"Unable to export edits"}));
    EXPECT_TRUE(scan->window->informativeTexts[0].contains("Clip Edits.mov"));
    EXPECT_TRUE(scan->window->informativeTexts[0].contains("Clip Edits-2.mov"));
    EXPECT_EQ(QDir(QFileInfo(locked).path()).entryList(QDir::Files | QDir::Hidden), QStringList({"not a folder"}));
}

} // namespace
