// Vantry's rows without a run: the split among scanners and the update rates, rows from findings, the filter,
// colours, sorting, the scanners' output lines, the report and the four exports.
#include "TestSupport.h"
#include "VantryPreferences.h"
#include "VantryResults.h"
#include "VantryScan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace vantry;

namespace {

// The time follows 25 frames a second: 40 units of 1/1000 for each frame, so frame 7 lies at
// 280/1000. The default timecode puts the frame number in its last two digits, which gives a real
// timecode only up to frame 24; a test with a later frame passes its own.
Finding videoFinding(int64_t frame, QStringList results, const QString &timecode = QString())
{
    Finding finding;
    finding.type = QStringLiteral("video");
    finding.frame = frame;
    finding.timeValue = frame * 40;
    finding.timeScale = 1000;
    finding.timecode
        = timecode.isEmpty() ? QStringLiteral("01:00:00:%1").arg(frame, 2, 10, QLatin1Char('0')) : timecode;
    finding.results = std::move(results);
    return finding;
}

// Sets only the type and the text. Frame, time and timecode keep the defaults of Finding, and the
// row made from it has no keys for them.
Finding metaFinding(const QString &text)
{
    Finding finding;
    finding.type = QStringLiteral("meta");
    finding.results = {text};
    return finding;
}

} // namespace

TEST(VantrySplit, RangesTakeEqualFramesAndTheLastTheRest)
{
    const auto linear = [](int64_t frame) { return frame * 100; };
    // 1000 / 3 gives 333 whole frames, so the borders fall at 333 * 100 = 33300 and 666 * 100 =
    // 66600. The last range ends at the movie's duration rather than at a multiple of 333, which
    // is how it picks up the odd frame.
    const std::vector<FrameRange> three = frameRanges(1000, 3, linear, 100000);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], (FrameRange{0, 33300}));
    EXPECT_EQ(three[1], (FrameRange{33300, 66600}));
    EXPECT_EQ(three[2], (FrameRange{66600, 100000})); // 334 frames
    // Time values past 2^31 stay whole.
    const std::vector<FrameRange> longMovie = frameRanges(
        4000000, 2, [](int64_t frame) { return frame * 1001; }, int64_t(4000000) * 1001);
    // The start, 2002000000, still fits in 32 signed bits. The end, 4004000000, does not, so the
    // end is the value that shows a narrowed type.
    EXPECT_EQ(longMovie[1].start, int64_t(2000000) * 1001);
    EXPECT_GT(longMovie[1].end, int64_t(1) << 31);
    // More scanners than frames: every scanner still gets a stretch, the last the whole movie's rest.
    const std::vector<FrameRange> many = frameRanges(2, 4, linear, 200);
    // 2 / 4 is 0 whole frames per scanner, so the last range begins at 0 and must cover the full
    // 200 units by itself.
    EXPECT_EQ(many.back(), (FrameRange{0, 200}));
}

TEST(VantrySplit, UpdateRatesAndScannerCount)
{
    struct Case
    {
        int64_t frames;
        UpdateRates rates;
    };
    // From 1000 to 3000 frames both rates grow in step, 5 and 10 to 15 and 30. At that pace 100000
    // frames would give 500 and 1000, but the pair stops at 50 and 100. An empty movie gets 5 and
    // 5, so a rate is not zero even there.
    for (const Case &c : {Case{1000, {5, 10}}, Case{100000, {50, 100}}, Case{0, {5, 5}}, Case{3000, {15, 30}}})
        EXPECT_EQ(updateRatesForFrames(c.frames), c.rates) << c.frames;

    // The first argument is the wish, the second the number of processors. A wish of zero or less
    // becomes 1, and 64 with 4 processors is held to twice that number, 8. A value in between,
    // such as 3, passes unchanged.
    EXPECT_EQ(prefs::scannerCount(0, 4), 1);
    EXPECT_EQ(prefs::scannerCount(-3, 4), 1);
    EXPECT_EQ(prefs::scannerCount(64, 4), 8);
    EXPECT_EQ(prefs::scannerCount(3, 4), 3);
    EXPECT_EQ(prefs::registeredDefaults(8).value(prefs::kInstances).toLongLong(), 4);
    // With one processor the registered default is 0, not 1. It is usable only because
    // scannerCount raises it to 1, as the next check shows, so code that reads the preference has
    // to go through scannerCount.
    EXPECT_EQ(prefs::registeredDefaults(1).value(prefs::kInstances).toLongLong(), 0);
    EXPECT_EQ(prefs::scannerCount(prefs::registeredDefaults(1).value(prefs::kInstances).toLongLong(), 1), 1);
    // A preference added to or taken from the registered defaults changes this number.
    EXPECT_EQ(prefs::registeredDefaults(8).size(), 14);
}

TEST(VantrySplit, FrameScannerArgumentsAreThirteenTexts)
{
    ScanSettings settings;
    settings.checkLuma = true;
    settings.refBlack = 64;
    settings.refWhite = 940;
    settings.bitDepth = 10;
    settings.enforceAspectRatio = true;
    // The scanner reads its arguments by position, so their order is a contract between two
    // programs. The path keeps its space and needs no quotes because it is one list element. Both
    // time values lie above 2^31, flags are written as 1, and the ratio has six decimals.
    const QStringList arguments = frameScannerArguments(
        QStringLiteral("/m/a b.mov"), {int64_t(3000000000), int64_t(3000001000)}, 90000, settings);
    EXPECT_EQ(arguments,
              (QStringList{"/m/a b.mov",
                           "3000000000",
                           "3000001000",
                           "90000",
                           "1",
                           "64",
                           "940",
                           "10",
                           "1",
                           "4",
                           "6",
                           "1",
                           "1.780000"}));
}

TEST(VantryRows, FindingsBecomeOneRowPerDescriptionWithoutRepeats)
{
    ResultRows rows;
    // One finding with two descriptions becomes two rows that repeat the same frame, timecode and
    // time.
    appendFindings(rows, {videoFinding(7, {"Blacks too low (3, 1.00%)", "Flash frame (1 frame)"})});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("frame"), rows[1].value("frame"));
    EXPECT_EQ(rows[0].value("timecode"), rows[1].value("timecode"));
    EXPECT_EQ(timeOfRow(rows[0]), (std::pair<int64_t, int64_t>{280, 1000}));

    // The same report again right after its twin is dropped; after another row it is kept.
    appendFindings(rows, {videoFinding(7, {"Flash frame (1 frame)"})});
    EXPECT_EQ(rows.size(), 2);
    // Only the last row is compared with a new one. The row for frame 8 now stands between the two
    // reports of frame 7, so both findings are added: 2 + 2 = 4.
    appendFindings(rows, {videoFinding(8, {"Whites too high (2, 0.50%)"}), videoFinding(7, {"Flash frame (1 frame)"})});
    EXPECT_EQ(rows.size(), 4);

    appendFindings(rows, {metaFinding("Start timecode is 00:59:58:00")});
    // The keys are absent, not empty, so a reader has to ask whether a row contains "frame" before
    // it trusts the number.
    EXPECT_EQ(rows.last().keys(), (QStringList{"description", "type"}));
    // The time scale is 0 here as well, so a caller must not divide by it for a row without a
    // time.
    EXPECT_EQ(timeOfRow(rows.last()), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(VantryRows, FilterTable)
{
    ResultRows rows;
    appendFindings(
        rows,
        {videoFinding(1, {"Blacks too low (3, 1.00%)", "Blacks too low", "Whites too high (9, 2.00%)"}),
         videoFinding(2, {"Flash frame (2 frames)", "Long frame", "Upper matte area is not completely black"}),
         metaFinding("Timecode break at 01:00:10:00")});
    // Built as a video finding and then given another type, because filters 1 and 7 go by the
    // row's type while most others go by its text.
    Finding audio = videoFinding(3, {"Audio Peak", "Audio peak -0.1 dB"});
    audio.type = QStringLiteral("audio");
    appendFindings(rows, {audio});

    // The empty sort list leaves the rows in the order they were added, which the lists below rely
    // on.
    const auto descriptions = [&rows](int filter) {
        QStringList passing;
        for (const ResultRow &row : filteredResults(rows, filter, {}))
            passing.append(row.value("description").toString());
        return passing;
    };
    // There are nine rows: three and three from video, one from metadata and two from audio.
    // Filter 0 passes all nine and filter 1 only the six of type video.
    EXPECT_EQ(descriptions(0).size(), rows.size());
    EXPECT_EQ(descriptions(1).size(), 6);
    EXPECT_EQ(descriptions(2), QStringList{"Blacks too low (3, 1.00%)"}); // not the bare text
    EXPECT_EQ(descriptions(3), QStringList{"Whites too high (9, 2.00%)"});
    EXPECT_EQ(descriptions(4), QStringList{"Flash frame (2 frames)"});
    // Unlike filter 2, this one accepts the bare text without figures in brackets.
    EXPECT_EQ(descriptions(5), QStringList{"Long frame"});
    EXPECT_EQ(descriptions(6), QStringList{"Upper matte area is not completely black"});
    EXPECT_EQ(descriptions(7), (QStringList{"Audio Peak", "Audio peak -0.1 dB"}));
    // Capital and small letters count here: "Audio Peak" passes and "Audio peak -0.1 dB" does not,
    // though filter 7 takes both.
    EXPECT_EQ(descriptions(8), QStringList{"Audio Peak"});
    EXPECT_EQ(descriptions(9), QStringList{"Timecode break at 01:00:10:00"});
    // A filter number beyond the known ones hides nothing.
    EXPECT_EQ(descriptions(12).size(), rows.size());
}

TEST(VantryRows, ColoursByKindAndCode)
{
    struct Case
    {
        const char *description;
        QString key;
    };
    // An empty key means the row has no colour preference. The match is looser than the filter for
    // blacks, since the bare "Blacks too low" gets a key. "Audio Peak" gets none while "Audio
    // peak" does, but timecode is found in whatever case it is written.
    for (const Case &c : {Case{"Blacks too low", prefs::kColorCodeBlacks},
                          Case{"Whites too high (1, 0.10%)", prefs::kColorCodeWhites},
                          Case{"Flash frame (1 frame)", prefs::kColorCodeFlashFrame},
                          Case{"Long frame (3 frames)", prefs::kColorCodeLongFrame},
                          Case{"Lower matte area is not completely black", prefs::kColorCodeMatte},
                          Case{"Audio peak -0.1 dB", prefs::kColorCodeAudioPeak},
                          Case{"Audio Peak", QString()},
                          Case{"Start TIMECODE wrong", prefs::kColorCodeTimecode},
                          Case{"Something else", QString()}})
        EXPECT_EQ(colorCodeKeyForDescription(QString::fromUtf8(c.description)), c.key) << c.description;

    const QStringList names = {"Red", "Orange", "Yellow", "Green", "Turquoise", "Blue", "Purple", "Pink"};
    // Colour codes start at 1 and the list at 0, so code 4 is names[3], Green.
    for (int code = 1; code <= 8; ++code)
        EXPECT_EQ(colorNameFromIndex(code), names[code - 1]);
    EXPECT_EQ(colorNameFromIndex(0), QString());
    EXPECT_EQ(colorNameFromIndex(9), QString());
    EXPECT_EQ(colorFromIndex(0), QColor(Qt::white));
    EXPECT_EQ(colorFromIndex(12), QColor(Qt::white));
    const QColor green = colorFromIndex(4);
    // QColor stores its components as integers, so the values read back are compared within a
    // small tolerance.
    EXPECT_NEAR(green.hsvHueF(), 0.2056, 0.002);
    EXPECT_NEAR(green.hsvSaturationF(), 0.5, 0.002);
    EXPECT_NEAR(green.valueF(), 0.85, 0.002);

    const ResultRow flash{{"description", "Flash frame (1 frame)"}, {"type", "video"}};
    // The lookup is handed the preference key that belongs to the description and answers with its
    // colour code.
    EXPECT_EQ(colorCodeForRow(flash, [](const QString &key) { return key == prefs::kColorCodeFlashFrame ? 4 : 0; }), 4);
    EXPECT_EQ(colorCodeForRow(flash, [](const QString &) { return 0; }), 0);
    // A stored code outside 1 to 8 counts as no colour, so 11 comes back as 0.
    EXPECT_EQ(colorCodeForRow(flash, [](const QString &) { return 11; }), 0);
}

TEST(VantryRows, SortingByColumnAndDirection)
{
    ResultRows rows;
    // Frame 100 needs its own timecode: at 25 frames a second it is four seconds in, and the
    // default pattern would put three digits in the frame field.
    appendFindings(rows,
                   {videoFinding(12, {"Whites too high (1, 0.10%)"}),
                    videoFinding(3, {"Blacks too low (3, 1.00%)"}),
                    videoFinding(100, {"Flash frame (1 frame)"}, QStringLiteral("01:00:04:00")),
                    metaFinding("Long frame at start")});
    // A row without a frame is shown as -1, so that its place in the sorted list can be checked
    // too.
    const auto frames = [](const ResultRows &sorted) {
        QList<qint64> list;
        for (const ResultRow &row : sorted)
            list.append(row.contains("frame") ? row.value("frame").toLongLong() : -1);
        return list;
    };
    // Frames are compared as numbers; as text, 100 would come before 12 and 3. The row without a
    // frame goes first when ascending and last when descending.
    EXPECT_EQ(frames(filteredResults(rows, 0, {{"frame", true}})), (QList<qint64>{-1, 3, 12, 100}));
    EXPECT_EQ(frames(filteredResults(rows, 0, {{"frame", false}})), (QList<qint64>{100, 12, 3, -1}));
    EXPECT_EQ(frames(filteredResults(rows, 0, {{"timecode", true}})), (QList<qint64>{-1, 3, 12, 100}));
    // The filter removes the metadata row, and the other three are then ordered by text: Blacks,
    // Flash, Whites.
    EXPECT_EQ(frames(filteredResults(rows, 1, {{"description", true}})), (QList<qint64>{3, 100, 12}));
}

TEST(VantryOutput, LinesJoinedAcrossChunks)
{
    LineBuffer buffer;
    EXPECT_EQ(buffer.append("12@00:00:00:12@480@Audio pe"), QStringList());
    // The newline completes the text kept from the first chunk. What follows it is kept in turn
    // for the next call.
    EXPECT_EQ(buffer.append("ak\n13@00:00:00:13@520@"), QStringList{"12@00:00:00:12@480@Audio peak"});
    // Only the newline is cut off. The carriage return stays in the line and a blank line comes
    // out as an empty text, so whoever parses the lines has to cope with both.
    EXPECT_EQ(buffer.append("Audio peak\r\n\n"), (QStringList{"13@00:00:00:13@520@Audio peak\r", ""}));
    EXPECT_EQ(buffer.append("ERR:cut"), QStringList());
    // The unfinished last line is handed out once and then forgotten, so a second call returns
    // nothing.
    EXPECT_EQ(buffer.finish(), QStringLiteral("ERR:cut"));
    EXPECT_EQ(buffer.finish(), QString());

    // Space around the line is ignored, but ERR: must be the first thing in it; the same letters
    // further on are ordinary text.
    EXPECT_EQ(fatalErrorReason(QStringLiteral("  ERR:Unable to load movie \n")),
              QStringLiteral("Unable to load movie"));
    EXPECT_FALSE(fatalErrorReason(QStringLiteral("frame 12 ERR:late")));

    // The fields are frame, timecode, time value and descriptions, separated by @, with # between
    // descriptions. The time scale is not part of the line, so the caller passes it.
    const std::optional<Finding> audio = audioFinding(QStringLiteral("25@00:00:01:00@1000@Audio peak#Clipping"), 1000);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->type, QStringLiteral("audio"));
    EXPECT_EQ(audio->frame, 25);
    EXPECT_EQ(audio->timeValue, 1000);
    EXPECT_EQ(audio->results, (QStringList{"Audio peak", "Clipping"}));
    // Splitting at @ gives three fields instead of four, so the line is no finding.
    EXPECT_FALSE(audioFinding(QStringLiteral("params@a@b Skipping..."), 1000));
}

TEST(VantryOutput, MetadataLines)
{
    // Only the first and last lines count: the second has no fields and the third has five instead
    // of four. The last ends in a carriage return, which must not stay on "Timecode break".
    const QList<Finding> findings
        = metadataFindings(QStringLiteral("meta:Start timecode is 00:59:58:00\n"
                                          "ignored line\n"
                                          "1@2@3@4@5\n"
                                          "48@01:00:01:23@96096@Long frame (2 frames)#Timecode break\r\n"),
                           48000);
    ASSERT_EQ(findings.size(), 2);
    EXPECT_EQ(findings[0].type, QStringLiteral("meta"));
    EXPECT_EQ(findings[0].results, QStringList{"Start timecode is 00:59:58:00"});
    // A line with a frame becomes a video finding although the metadata scanner wrote it; only the
    // meta: prefix gives the type meta.
    EXPECT_EQ(findings[1].type, QStringLiteral("video"));
    EXPECT_EQ(findings[1].frame, 48);
    EXPECT_EQ(findings[1].timecode, QStringLiteral("01:00:01:23"));
    EXPECT_EQ(findings[1].timeValue, 96096);
    EXPECT_EQ(findings[1].timeScale, 48000);
    EXPECT_EQ(findings[1].results, (QStringList{"Long frame (2 frames)", "Timecode break"}));
}

TEST(VantryReport, HtmlEscapedWithTheDeclaredStyle)
{
    // No rows means no report at all, not an empty page, so the result has to be tested before it
    // is dereferenced.
    EXPECT_FALSE(generateHTMLForPrinting({}, QStringLiteral("Reel 1"), true));

    ResultRows rows;
    appendFindings(rows, {videoFinding(5, {"<b>&\" flash"}), metaFinding("Timecode missing")});
    const QString name = movieNameForPath(QStringLiteral("/media/Reel 1.mov"));
    EXPECT_EQ(name, QStringLiteral("Reel 1"));
    EXPECT_EQ(movieNameForPath(QString()), QStringLiteral("Untitled"));
    const QString whole = *generateHTMLForPrinting(rows, name, true);
    EXPECT_TRUE(whole.startsWith(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><html><head>"
        "<style>body {margin: 0 0 0 0; padding: 0; font: 14px 'Lucida Grande'"));
    EXPECT_TRUE(whole.endsWith("</tbody></table></body></html>"));
    EXPECT_TRUE(whole.contains("<h1>Reel 1</h1><h2>Problem Report</h2>"));
    // Each special character is replaced once. Escaping & after < would turn &lt; into &amp;lt;.
    EXPECT_TRUE(whole.contains("<tr><td>01:00:00:05</td><td>&lt;b&gt;&amp;&quot; flash</td></tr>"));
    EXPECT_TRUE(whole.contains("<tr><td></td><td>Timecode missing</td></tr>"));
    // With false, only the headings and the table are returned, without the document and style
    // around them.
    const QString body = *generateHTMLForPrinting(rows, name, false);
    EXPECT_TRUE(body.startsWith("<h1>Reel 1</h1>"));
    EXPECT_TRUE(body.endsWith("</tbody></table>"));
}

TEST(VantryReport, FourExportTexts)
{
    ResultRows rows;
    appendFindings(rows,
                   {videoFinding(5, {"Long frame (2 frames)"}),
                    videoFinding(6, {"Flash \"frame\", twice"}),
                    metaFinding("Timecode missing")});
    // Only long frames have a colour here, code 6, Blue. The others get 0, for which the marker
    // list writes Red although colorNameFromIndex(0) is empty.
    const auto codes = [](const QString &key) { return key == prefs::kColorCodeLongFrame ? qint64(6) : qint64(0); };
    EXPECT_EQ(fcpMarkerList(rows, QStringLiteral("Reel 1"), codes),
              "Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n"
              "Reel 1\tClip\tLong frame (2 frames)\t\t01:00:00:05\t00:00:00:00\tBlue\n"
              "Reel 1\tClip\tFlash \"frame\", twice\t\t01:00:00:06\t00:00:00:00\tRed\n"
              "Reel 1\tClip\tTimecode missing\t\t\t00:00:00:00\tRed\n");
    // This format takes no colour lookup: the long frame is red here too. A row without a timecode
    // keeps its empty field, so the columns stay in place.
    EXPECT_EQ(avidLocatorList(rows),
              "Vantry\t01:00:00:05\tV1\tred\tLong frame (2 frames)\n"
              "Vantry\t01:00:00:06\tV1\tred\tFlash \"frame\", twice\n"
              "Vantry\t\tV1\tred\tTimecode missing\n");
    // Each value is quoted, even an empty one, and a quote inside is doubled, so the comma in the
    // second description does not start a new column.
    EXPECT_EQ(csvOutput(rows),
              "Timecode,Description\n"
              "\"01:00:00:05\",\"Long frame (2 frames)\"\n"
              "\"01:00:00:06\",\"Flash \"\"frame\"\", twice\"\n"
              "\"\",\"Timecode missing\"\n");
    EXPECT_EQ(textOutput(rows),
              "01:00:00:05 Long frame (2 frames)\n"
              "01:00:00:06 Flash \"frame\", twice\n"
              " Timecode missing\n");
    EXPECT_EQ(exportItems().size(), 4);
    // The position in the list matters to whoever picks a format by index; CSV is the third.
    EXPECT_EQ(exportItems()[2].fileTypes, QStringList{"csv"});
    EXPECT_EQ(exportFileName(QStringLiteral("Reel 1")), QStringLiteral("Reel 1 Vantry Results"));
}

TEST(VantryReport, ExportsWriteUtf8AndReportFailures)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("vantry-export"));
    ResultRows rows;
    appendFindings(rows, {videoFinding(1, {"Flash frame (1 frame)"})});
    // The accented letter is in the path as well as in the text, so both encodings are tested.
    const QString path = folder + QStringLiteral("/Café Vantry Results.txt");
    QString error;
    ASSERT_TRUE(
        writeExport(path, fcpMarkerList(rows, QStringLiteral("Café"), [](const QString &) { return 0; }), &error))
        << error.toStdString();
    EXPECT_TRUE(QString::fromUtf8(testsupport::readFile(path)).contains(QStringLiteral("Café\tClip\tFlash frame")));

    // A folder that cannot be written, and a folder that is a file (which stops root too).
    const QString locked = folder + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    // The folder can be listed and entered but takes no new file.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString notAFolder = folder + QStringLiteral("/plain file");
    ASSERT_TRUE(testsupport::writeFile(notAFolder, "x"));
    QStringList destinations{notAFolder + QStringLiteral("/out.txt")};
    // Permission bits do not stop root, so as root the locked folder would accept the file and the
    // check would fail.
    if (::geteuid() != 0)
        destinations.append(locked + QStringLiteral("/out.txt"));
    for (const QString &destination : destinations) {
        // Clearing first makes sure that a text found afterwards was set by this call, not by the
        // one before.
        error.clear();
        EXPECT_FALSE(writeExport(destination, textOutput(rows), &error)) << destination.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(destination));
    }
}
