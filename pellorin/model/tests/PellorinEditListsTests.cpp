// The edit lists as texts: each format from a fixed list of edit points, timing and rows.
#include "PellorinEditLists.h"
#include "TWTimecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

using pellorin::EditListSource;
using pellorin::EditListTiming;
using pellorin::TWEditPoint;
namespace editlists = pellorin::editlists;

namespace {

// Gives the rows 0 to n-1 in list order, the form in which the format functions take a selection.
// A source without edit points gives an empty list, which stands for headers alone and not for
// "everything".
QList<int> allRows(const EditListSource &source)
{
    QList<int> rows;
    for (int row = 0; row < int(source.editPoints.size()); ++row)
        rows.append(row);
    return rows;
}

// A movie at 25 fps without drop frame (time scale 25: a frame is one unit), its first frame at 10:00:00:00,
// with edit points at the given frames and as many frames as length.
EditListSource palSource(const QList<int> &frames, int length, const QString &path = "/media/Clip.mov")
{
    EditListSource source;
    // The file name without folder and extension becomes the title and clip name in the lists, so
    // "Clip" in the expected texts comes from the default path.
    source.moviePath = path;
    source.timing = EditListTiming::fromLumtickReplies("25 0 0", "0 10:00:00:00\n");
    // 10 hours × 3600 × 25 = 900000. Every timecode below is counted from this offset, while frame
    // starts and times count from the beginning of the movie.
    const int64_t start = source.timing.frameCountOfTimecode("10:00:00:00");
    for (int frame : frames)
        source.editPoints.push_back(
            TWEditPoint::editPointWithFrameStart(uint64_t(frame + 1),
                                                 platform::MovieTime(frame, 25),
                                                 TWTimecode::timecodeFromFrameCount(frame, 25, false, false, start),
                                                 QImage()));
    // This is the timecode of the last frame itself and not of the end: with a length of 100 it is
    // frame 99, 10:00:03:24. Lists that need an end have to add one frame.
    source.lastFrameTimecode = TWTimecode::timecodeFromFrameCount(length - 1, 25, false, false, start);
    source.durationValue = length;
    source.durationScale = 25;
    source.frameRate = 25.0;
    return source;
}

// The two replies are read independently: the 24 fps case keeps its timing although its start
// reply is empty. Within the timing reply it is all or nothing, so "25 0" yields timebase 30 and
// not 25 with the missing flag filled in. The start timecode is the second field of its reply,
// with or without a line end after it.
TEST(PellorinEditLists, TimingFromLumtickAndItsFallbacks)
{
    struct Case
    {
        QString timing;
        QString start;
        int timebase;
        bool ntsc;
        bool dropFrame;
        QString startTimecode;
    } cases[] = {
        {"30 1 1", "0 01:00:00;00\n", 30, true, true, "01:00:00;00"},
        {"25 0 0\n", "0 10:00:00:00", 25, false, false, "10:00:00:00"},
        {"24 1 0", "", 24, true, false, ""},
        // Lumtick missing or answering something else: 30, NTSC, drop frame, no start timecode.
        {"", "", 30, true, true, ""},
        {"Error: Cannot initialize QuickTime movie", "garbage", 30, true, true, ""},
        {"25 0", "0", 30, true, true, ""},
    };
    for (const Case &c : cases) {
        const EditListTiming timing = EditListTiming::fromLumtickReplies(c.timing, c.start);
        EXPECT_EQ(timing.timebase, c.timebase) << c.timing.toStdString();
        EXPECT_EQ(timing.ntsc, c.ntsc) << c.timing.toStdString();
        EXPECT_EQ(timing.dropFrame, c.dropFrame) << c.timing.toStdString();
        EXPECT_EQ(timing.startTimecode, c.startTimecode) << c.start.toStdString();
    }
}

TEST(PellorinEditLists, PlainListsByteForByte)
{
    // Two edits of 50 frames each: 0 to 50 and 50 to 100, or 2 seconds apiece at 25 fps. The
    // source columns below therefore run from 10:00:00:00 to 10:00:04:00, and the EDL's record
    // columns from 01:00:00:00 to 01:00:04:00.
    const EditListSource source = palSource({0, 50}, 100);
    const QList<int> rows = allRows(source);
    // Whole texts are compared because tabs, the empty comment field and the final line end are
    // part of the format. A change in spacing alone must fail here.
    EXPECT_EQ(editlists::fcpMarkerList(source, rows),
              "Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n"
              "Clip\tClip\tEdit Point 1\t\t10:00:00:00\t00:00:00:00\tRed\n"
              "Clip\tClip\tEdit Point 2\t\t10:00:02:00\t00:00:00:00\tRed\n");
    EXPECT_EQ(editlists::avidLocatorList(source, rows),
              "Pellorin\t10:00:00:00\tV1\tred\tEdit Point 1\n"
              "Pellorin\t10:00:02:00\tV1\tred\tEdit Point 2\n");
    EXPECT_EQ(editlists::csvOutput(source, rows), "Edit Point\n\"10:00:00:00\"\n\"10:00:02:00\"\n");
    EXPECT_EQ(editlists::textOutput(source, rows), "10:00:00:00\n10:00:02:00\n");
    // The last edit ends one frame after the last frame (10:00:03:24), where the movie ends.
    EXPECT_EQ(editlists::editDecisionList(source, rows),
              "TITLE: CLIP\r\nFCM: NON-DROP FRAME\r\n\r\n"
              "001        AX AA/V  C       10:00:00:00 10:00:02:00 01:00:00:00 01:00:02:00  \r\n"
              "* FROM CLIP NAME:  CLIP.MOV\r\n\r\n"
              "002        AX AA/V  C       10:00:02:00 10:00:04:00 01:00:02:00 01:00:04:00  \r\n"
              "* FROM CLIP NAME:  CLIP.MOV\r\n\r\n");
    EXPECT_EQ(editlists::avidLogExchange(source, rows),
              "Heading\nFIELD_DELIM\tTABS\nVIDEO_FORMAT\tPAL\nFPS\t25\nTAPE\tClip\n\n"
              "Column\nName\tTracks\tStart\tEnd\tMark IN\tMark OUT\n\nData\n"
              "Clip Edit 1\tVA1A2\t10:00:00:00\t10:00:02:00\n"
              "Clip Edit 2\tVA1A2\t10:00:02:00\t10:00:04:00\n");
}

// An empty selection is valid input for every format. Those with a heading still write it, and
// those made of rows alone give an empty text. In the two XML formats the ending shows that the
// enclosing elements are closed with no marker between them.
TEST(PellorinEditLists, AnEmptyRowSetGivesTheHeadersAlone)
{
    const EditListSource source = palSource({0, 50}, 100);
    EXPECT_EQ(editlists::fcpMarkerList(source, {}), "Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n");
    EXPECT_EQ(editlists::avidLocatorList(source, {}), "");
    EXPECT_EQ(editlists::csvOutput(source, {}), "Edit Point\n");
    EXPECT_EQ(editlists::textOutput(source, {}), "");
    EXPECT_EQ(editlists::editDecisionList(source, {}), "TITLE: CLIP\r\nFCM: NON-DROP FRAME\r\n\r\n");
    EXPECT_TRUE(editlists::avidLogExchange(source, {}).endsWith("\n\nData\n"));
    EXPECT_TRUE(editlists::fcpXMLMarkers(source, {}).endsWith("</file></clip></xmeml>"));
    EXPECT_TRUE(editlists::fcpxXMLEvent(source, {}).endsWith("</video></clip></project></fcpxml>"));
    // The text of an empty list is written as an empty file, not left out.
    EXPECT_FALSE(editlists::textForFormat(pellorin::ExportFormat::Text, source, {}).isNull());
}

TEST(PellorinEditLists, ASubsetIsNumberedFromOneAndEndsAtTheNextEditOfTheList)
{
    const EditListSource source = palSource({0, 25, 50, 75, 100}, 125);
    // The rows have to be sorted and the repeated one dropped before numbering. What remains is
    // row 1 at frame 25 and row 2 at frame 50, which become edits 1 and 2.
    const QList<int> rows = {2, 1, 2}; // the second and third, given out of order and twice
    const QString markers = editlists::fcpMarkerList(source, rows);
    EXPECT_TRUE(markers.contains("Edit Point 1\t\t10:00:01:00")) << markers.toStdString();
    EXPECT_TRUE(markers.contains("Edit Point 2\t\t10:00:02:00")) << markers.toStdString();
    // A third number would mean that the repeated row had been written twice.
    EXPECT_FALSE(markers.contains("Edit Point 3"));
    const QString edl = editlists::editDecisionList(source, rows);
    EXPECT_TRUE(edl.contains("001        AX AA/V  C       10:00:01:00 10:00:02:00 01:00:00:00 01:00:01:00  "))
        << edl.toStdString();
    // Recorded from where the first ended.
    EXPECT_TRUE(edl.contains("002        AX AA/V  C       10:00:02:00 10:00:03:00 01:00:01:00 01:00:02:00  "))
        << edl.toStdString();
    const QString ale = editlists::avidLogExchange(source, rows);
    EXPECT_TRUE(ale.contains("Clip Edit 1\tVA1A2\t10:00:01:00\t10:00:02:00\n"));
    EXPECT_TRUE(ale.contains("Clip Edit 2\tVA1A2\t10:00:02:00\t10:00:03:00\n"));
    const QString xml = editlists::fcpXMLMarkers(source, rows);
    // The in point is counted in frames from the start of the movie, here 25, and does not include
    // the timecode offset of 900000.
    EXPECT_TRUE(xml.contains("<name>Edit Point 1</name><color><alpha>0</alpha><red>255</red><green>0</green>"
                             "<blue>0</blue></color><in>25</in><out>-1</out></marker>"));
    EXPECT_TRUE(xml.contains("<name>Edit Point 2</name>"));
    EXPECT_FALSE(xml.contains("Edit Point 3"));
}

TEST(PellorinEditLists, EventNumbersHaveAtLeastThreeDigits)
{
    // One edit per frame gives exactly 1000 events, the smallest count that reaches a fourth
    // digit.
    QList<int> frames;
    for (int frame = 0; frame < 1000; ++frame)
        frames.append(frame);
    const EditListSource source = palSource(frames, 1000);
    const QString edl = editlists::editDecisionList(source, allRows(source));
    EXPECT_TRUE(edl.contains("\r\n001        AX"));
    EXPECT_TRUE(edl.contains("\r\n012        AX"));
    EXPECT_TRUE(edl.contains("\r\n123        AX"));
    // Three digits are a minimum and not a fixed width. The number grows to four digits, with the
    // same eight spaces after it, so the later columns move right by one.
    EXPECT_TRUE(edl.contains("\r\n1000        AX"));
    // Colons break up the timecodes, so a run of five digits could only come from an event number
    // padded too far.
    EXPECT_FALSE(edl.contains("01000"));
    // Every line ends with CR LF.
    EXPECT_FALSE(edl.contains(QRegularExpression("[^\r]\n")));
}

// The rate is chosen from the timebase and is not calculated: 24 with the NTSC flag is still
// written as "24", and 60, which has no entry of its own, comes out as 29.97. Of these cases only
// 25 gives PAL.
TEST(PellorinEditLists, AleRateAndFormatByTimebase)
{
    struct Case
    {
        QString timing;
        QString format;
        QString rate;
    } cases[]
        = {{"25 0 0", "PAL", "25"}, {"24 1 0", "NTSC", "24"}, {"30 1 1", "NTSC", "29.97"}, {"60 0 0", "NTSC", "29.97"}};
    for (const Case &c : cases) {
        EditListSource source = palSource({0}, 10);
        // Replaces the timing after the edit point got its timecode at 25 fps. The two no longer
        // agree, which is harmless here because only the heading is checked.
        source.timing = EditListTiming::fromLumtickReplies(c.timing, "0 00:00:00:00");
        const QString ale = editlists::avidLogExchange(source, {0});
        EXPECT_TRUE(ale.contains("\nVIDEO_FORMAT\t" + c.format + "\nFPS\t" + c.rate + "\n")) << c.timing.toStdString();
    }
}

TEST(PellorinEditLists, EdlAtTwentyNineNinetySevenDropFrame)
{
    // 29.97 drop frame at time scale 30000: a frame lasts 1001 units; the movie starts at 01:00:00;00.
    EditListSource source;
    source.moviePath = "/media/Reel.mov";
    source.timing = EditListTiming::fromLumtickReplies("30 1 1", "0 01:00:00;00");
    // An hour of drop-frame numbering holds 108000 - 2 × 54 = 107892 frames: two numbers are
    // skipped in each minute except every tenth.
    const int64_t start = TWTimecode::oneHourDropFrameCount;
    // The semicolon is turned into a colon, so source timecodes and calculated record timecodes
    // differ in their separator in the events below, even where the digits agree.
    const auto timecodeOf
        = [&](int frame) { return TWTimecode::timecodeFromFrameCount(frame, 30, true, true, start).replace(';', ':'); };
    // The frames lie around the first skipped numbers: 1798 is 01:00:59;28, and 1800 is
    // 01:01:00;02 and not ;00.
    for (int frame : {0, 1798, 1800, 3600})
        source.editPoints.push_back(TWEditPoint::editPointWithFrameStart(
            frame + 1, platform::MovieTime(frame * 1001LL, 30000), timecodeOf(frame), {}));
    source.lastFrameTimecode = timecodeOf(5399);
    source.durationValue = 5400 * 1001LL;
    source.durationScale = 30000;
    source.frameRate = 30000.0 / 1001.0;
    const QString edl = editlists::editDecisionList(source, allRows(source));
    EXPECT_TRUE(edl.startsWith("TITLE: REEL\r\nFCM: DROP FRAME\r\n\r\n"));
    // The minute's first two frame numbers are skipped on both sides: 1798 frames from 01:00:00;00 end at
    // 01:00:59;28, and the next edit begins there.
    EXPECT_TRUE(edl.contains("001        AX AA/V  C       01:00:00:00 01:00:59:28 01:00:00;00 01:00:59;28  "))
        << edl.toStdString();
    // This edit is only two frames long, ;28 and ;29, although its numbers seem to jump by more.
    // Lengths must come from frame counts and not from subtracting timecode digits.
    EXPECT_TRUE(edl.contains("002        AX AA/V  C       01:00:59:28 01:01:00:02 01:00:59;28 01:01:00;02  "))
        << edl.toStdString();
    // The last edit runs to the movie's end: source out one frame after the last frame, record out at the
    // total length.
    EXPECT_TRUE(edl.contains(" " + TWTimecode::timecodeFromFrameCount(5400, 30, true, true, start) + "  \r\n"));
    // Source out is directly followed by record in, which for the edit at frame 3600 is
    // 01:02:00;04. The two strings together tie the check to the last event.
    EXPECT_TRUE(edl.contains(TWTimecode::timecode(source.lastFrameTimecode, 1, 30, true, true) + " 01:02:00;"));
}

TEST(PellorinEditLists, XmemlForFinalCutAndPremiere)
{
    EditListSource source = palSource({0, 50}, 100);
    source.xmemlVersion = 5;
    // Only row 1 is selected, so the second edit of the list is named "Edit Point 1" but keeps its
    // own position, frame 50. The start timecode appears twice, as text and as its frame count
    // 900000.
    const QString fcp = editlists::fcpXMLMarkers(source, {1});
    EXPECT_EQ(fcp,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE xmeml> <xmeml version=\"5\">"
              "<clip id=\"Clip\"><name>Clip</name><duration>100</duration><rate><ntsc>FALSE</ntsc>"
              "<timebase>25</timebase></rate>"
              "<file id=\"Clip1\"><name>Clip1</name><pathurl>file:///media/Clip.mov</pathurl><rate><timebase>25"
              "</timebase><ntsc>FALSE</ntsc></rate><duration>100</duration><timecode><rate><timebase>25</timebase>"
              "<ntsc>FALSE</ntsc></rate><string>10:00:00:00</string><frame>900000</frame><displayformat>NDF"
              "</displayformat><source>source</source></timecode></file>"
              "<marker><name>Edit Point 1</name><color><alpha>0</alpha><red>255</red><green>0</green><blue>0</blue>"
              "</color><in>50</in><out>-1</out></marker></clip></xmeml>");
    // The third argument selects the Premiere form, which wraps the file in media, video, track
    // and clipitem elements. The markers stay at clip level in both forms.
    const QString premiere = editlists::fcpXMLMarkers(source, {1}, true);
    EXPECT_TRUE(premiere.contains("<timebase>25</timebase></rate><media><video><track><clipitem id=\"Clip-clipitem\">"
                                  "<name>Clip</name><duration>100</duration>"));
    // The markers follow the closed media element.
    EXPECT_TRUE(premiere.contains("<media><video></video><audio></audio><audio></audio></media></file></clipitem>"
                                  "</track></video></media><marker><name>Edit Point 1</name>"));
    // Without a start timecode: 00:00:00:00 at frame 0.
    source.timing.startTimecode.clear();
    EXPECT_TRUE(editlists::fcpXMLMarkers(source, {}).contains("<string>00:00:00:00</string><frame>0</frame>"));
}

TEST(PellorinEditLists, FcpxEventRationals)
{
    EditListSource source = palSource({0}, 10);
    source.timing = EditListTiming::fromLumtickReplies("30 1 0", "0 00:00:01:00");
    source.durationValue = 6006; // 10.01 seconds
    // 6006 / 600 s × 30 = 300.3 frames, rounded up to 301 so that the event does not end before
    // the movie. At the true rate of 29.97 it would be 300 frames exactly, so the nominal timebase
    // is what counts.
    source.durationScale = 600;
    source.hasSound = true;
    source.editPoints[0]->setQtTimeStart(platform::MovieTime(301, 600)); // 0.501 s: frame 15.03, rounded up
    const QString event = editlists::fcpxXMLEvent(source, {0});
    // Video times are whole frames over the timebase and audio times are samples over 48000. The
    // audio duration is therefore exact, 6006 × 48000 / 600 = 480480, and not rounded up with the
    // picture. The marker is the rounded frame 16 plus the start of 30 frames, hence 46/30s.
    EXPECT_EQ(event,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><!DOCTYPE fcpxml><fcpxml version=\"1.1\">"
              "<project name=\"Clip\"><resources><asset id=\"r1\" name=\"Clip\" src=\"file:///media/Clip.mov\" "
              "duration=\"301/30s\" hasVideo=\"1\" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"2\" "
              "audioRate=\"48000\"/></resources>"
              "<clip name=\"Clip\" offset=\"30/30s\" start=\"30/30s\" duration=\"301/30s\" tcFormat=\"NDF\">"
              "<video ref=\"r1\" offset=\"30/30s\" start=\"30/30s\" duration=\"301/30s\">"
              "<audio lane=\"-1\" ref=\"r1\" offset=\"48000/48000s\" start=\"48000/48000s\" "
              "duration=\"480480/48000s\" role=\"dialogue\"/></video>"
              "<marker start=\"46/30s\" duration=\"1/30s\" value=\"Edit Point 1\"/></clip></project></fcpxml>");
    // A drop-frame start one hour in: no floating-point step rounds the whole frame count up.
    source.timing = EditListTiming::fromLumtickReplies("30 1 1", "0 01:00:00;00");
    // 107892 is the frame count of one drop-frame hour. An error in the last binary digit followed
    // by rounding up would give 107893.
    EXPECT_TRUE(editlists::fcpxXMLEvent(source, {}).contains("offset=\"107892/30s\" start=\"107892/30s\""));
}

TEST(PellorinEditLists, NamesAreEscapedAndTheXmlIsWellFormed)
{
    if (!testsupport::haveTool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    const QString folder = testsupport::makeTempDir("editlists");
    // The name holds all five characters that XML reserves and one outside ASCII. No movie is
    // created there, since the path is only turned into text.
    const EditListSource source = palSource({0, 50}, 100, folder + "/A & B <é> \"q\" 'x'.mov");
    const QList<int> rows = allRows(source);
    const struct
    {
        const char *name;
        QString text;
    } documents[] = {{"fcp.xml", editlists::fcpXMLMarkers(source, rows)},
                     {"premiere.xml", editlists::fcpXMLMarkers(source, rows, true)},
                     {"event.fcpxml", editlists::fcpxXMLEvent(source, rows)}};
    for (const auto &document : documents) {
        const QString path = folder + "/" + document.name;
        // The bytes have to be UTF-8 to match the encoding declared in the XML header, otherwise
        // the é would make the parser fail.
        ASSERT_TRUE(testsupport::writeFile(path, document.text.toUtf8()));
        // With --noout the tool only parses and reports errors. This proves that the text is well
        // formed, not that it follows the schema of either format.
        const testsupport::ProcessResult lint = testsupport::run("xmllint", {"--noout", path});
        EXPECT_EQ(lint.exitCode, 0) << document.name << ": " << lint.standardError.toStdString();
        EXPECT_TRUE(document.text.contains("A &amp; B &lt;é&gt; &quot;q&quot; &apos;x&apos;")) << document.name;
        // The URL is percent-encoded.
        EXPECT_TRUE(document.text.contains("A%20&amp;%20B%20%3C%C3%A9%3E%20%22q%22%20'x'.mov")
                    || document.text.contains("A%20&amp;%20B%20%3C%C3%A9%3E%20%22q%22%20&apos;x&apos;.mov"))
            << document.name << ": " << document.text.toStdString();
    }
}

} // namespace
