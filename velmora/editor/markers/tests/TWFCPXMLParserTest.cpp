/*
 * Checks how markers in Final Cut Pro X project files become chapter records. Most tests build a
 * small project with fcpxml, save it with writeProject, read it through markersFromXMLFile and
 * compare the names, seconds or timecodes that namesOf, secondsOf and timecodesOf pull out. The
 * rule behind the expected numbers is marker start - parent start + parent offset, with a missing
 * attribute counting as 0. Further tests cover the time strings by themselves and real project
 * files, which are skipped when absent.
 */
#include "TWFCPXMLParser.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QVariantMap>

#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// A project file with one sequence in a library; frameDuration nullptr leaves the format out.
QByteArray fcpxml(const char *frameDuration, const char *tcFormat, const char *tcStart, const QByteArray &spine)
{
    // Without a format element the query for the frame duration finds nothing, which leads the
    // reader to its fallback rate.
    QByteArray format;
    if (frameDuration)
        format = QByteArray("<format id=\"r1\" name=\"Test\" frameDuration=\"") + frameDuration + "\"/>";
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.8\">\n"
                      "<resources>")
           + format
           + "</resources>\n"
             "<library><event name=\"Event\"><project name=\"Project\">\n"
             "<sequence format=\"r1\" duration=\"100s\" tcStart=\""
           + tcStart + "\" tcFormat=\"" + tcFormat + "\">\n<spine>\n" + spine
           + "\n</spine>\n</sequence>\n</project></event></library>\n</fcpxml>\n";
}

QString writeProject(const QByteArray &contents)
{
    const QString path = testsupport::makeTempDir(QStringLiteral("fcpx")) + QStringLiteral("/Project.fcpxml");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failed write the path is still returned, and the reader then gives
    // an empty list.
    EXPECT_TRUE(testsupport::writeFile(path, contents));
    return path;
}

// An empty record gives an empty string instead of being left out, so the names stay in step with
// the records and a marker without a value can be seen in the comparison.
QStringList namesOf(const QVariantList &records)
{
    QStringList names;
    for (const QVariant &record : records)
        names.append(record.toMap().value(QStringLiteral("name")).toString());
    return names;
}

// A record without "seconds" reads as 0, so tests that must tell a missing key from position 0
// look at the map itself.
std::vector<double> secondsOf(const QVariantList &records)
{
    std::vector<double> seconds;
    for (const QVariant &record : records)
        seconds.push_back(record.toMap().value(QStringLiteral("seconds")).toDouble());
    return seconds;
}

QStringList timecodesOf(const QVariantList &records)
{
    QStringList timecodes;
    for (const QVariant &record : records)
        timecodes.append(record.toMap().value(QStringLiteral("startTimecode")).toString());
    return timecodes;
}

// Markers in every kind of storyline item, directly in the sequence's spine and nested below it.
const char *const kItems = R"(
<clip name="A" offset="0s" start="0s" duration="10s"><marker start="1s" duration="1/25s" value="in clip"/></clip>
<mc-clip name="B" offset="10s" start="100s" duration="10s"><marker start="102s" value="in multicam clip"/></mc-clip>
<transition name="T" offset="19s" duration="2s"><marker start="1s" value="in transition"/></transition>
<title name="C" offset="20s" start="3600s" duration="10s"><marker start="3605s" value="in title"/></title>
<gap name="Gap" offset="30s" start="3600s" duration="10s">
  <marker start="3601s" value="in gap"/>
  <clip name="Connected" lane="1" offset="3602s" start="0s" duration="5s">
    <marker start="2s" value="in connected clip"/>
  </clip>
</gap>
<asset-clip name="D" offset="40s" duration="10s"><marker start="1s" value="in asset clip"/></asset-clip>
<ref-clip name="E" offset="50s" duration="10s"><marker start="1s" value="in compound clip"/></ref-clip>
<sync-clip name="S" offset="70s" duration="10s"><marker start="3s" value="in synchronized clip"/>
  <asset-clip name="I" lane="1" offset="1s" duration="2s"><marker start="1s" value="in connected asset clip"/></asset-clip>
</sync-clip>
<clip name="F" offset="60s" start="0s" duration="10s">
  <spine lane="1" offset="2s">
    <title name="G" offset="2s" start="0s" duration="3s"><marker start="1s" value="in title of inner storyline"/></title>
  </spine>
  <mc-clip name="H" lane="-1" offset="4s" duration="2s"><marker start="0s" value="in connected multicam clip"/></mc-clip>
</clip>
)";

} // namespace

TEST(FCPXMarkers, MainStorylineReadsTheItemsOfTheFirstSpine)
{
    const QString path = writeProject(fcpxml("100/2500s", "NDF", "0s", kItems));
    // Positions in seconds, duplicates kept, main storyline only. Markers of items nested in a
    // clip or a gap must not appear, although kItems holds several.
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, false, false, true);
    EXPECT_EQ(namesOf(records),
              (QStringList{"in clip",
                           "in multicam clip",
                           "in transition",
                           "in title",
                           "in gap",
                           "in asset clip",
                           "in compound clip",
                           "in synchronized clip"}));
    // Multicam clip: 102 - 100 + 10 = 12. The transition has no start, so 1 - 0 + 19 = 20. Title:
    // 3605 - 3600 + 20 = 25. Synchronized clip: 3 - 0 + 70 = 73. With whole seconds the doubles
    // are exact and can be compared with ==.
    EXPECT_EQ(secondsOf(records), (std::vector<double>{1, 12, 20, 25, 31, 41, 51, 73}));
    // A record carries either seconds or a timecode, not both, and the position is stored as a
    // double, not as text.
    for (const QVariant &record : records) {
        EXPECT_FALSE(record.toMap().contains(QStringLiteral("startTimecode")));
        EXPECT_EQ(record.toMap().value(QStringLiteral("seconds")).typeId(), QMetaType::Double);
    }
}

TEST(FCPXMarkers, AllStorylinesCountFromTheMarkersOwnParent)
{
    const QString path = writeProject(fcpxml("100/2500s", "NDF", "0s", kItems));
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, false, false, false);
    EXPECT_EQ(namesOf(records),
              (QStringList{"in clip",
                           "in multicam clip",
                           "in transition",
                           "in title",
                           "in gap",
                           "in connected clip",
                           "in asset clip",
                           "in compound clip",
                           "in synchronized clip",
                           "in connected asset clip",
                           "in title of inner storyline",
                           "in connected multicam clip"}));
    // Offsets of outer items are not added up. The connected clip gives 2 - 0 + 3602 = 3604,
    // without mapping back through the gap that holds it, and the title of the inner storyline
    // gives 1 - 0 + 2 = 3, leaving out the inner spine's 2s and clip F's 60s. Records follow
    // document order, so 3604 stands before 41: callers that need them by time have to sort.
    EXPECT_EQ(secondsOf(records), (std::vector<double>{1, 12, 20, 25, 31, 3604, 41, 51, 73, 2, 3, 4}));
}

TEST(FCPXMarkers, TheShortFormReadsTheMainStorylineAsTimecode)
{
    const QString path = writeProject(fcpxml("100/2500s", "NDF", "3600s", kItems));
    // The two-argument form stands for duplicates kept, main storyline only and hours unshifted.
    // The sequence starts at 3600s, which is 90000 frames at 25 frames a second, so the marker at
    // 73s reads 01:01:13:00.
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, true);
    EXPECT_EQ(timecodesOf(records),
              (QStringList{"01:00:01:00",
                           "01:00:12:00",
                           "01:00:20:00",
                           "01:00:25:00",
                           "01:00:31:00",
                           "01:00:41:00",
                           "01:00:51:00",
                           "01:01:13:00"}));
    for (const QVariant &record : records)
        EXPECT_FALSE(record.toMap().contains(QStringLiteral("seconds")));
}

TEST(FCPXMarkers, KeepsMarkersFromTheParentsStartToItsEnd)
{
    // Both ends belong to the item. Clip A shows its media from 10s to 15s, so the markers at 10s
    // and 15s stay and those at 9s and 16s go. The gap without a duration counts as 0s long, which
    // leaves room for a marker exactly at its start.
    const QByteArray spine = R"(
<clip name="A" offset="100s" start="10s" duration="5s">
  <marker start="9s" value="before start"/>
  <marker start="10s" value="at start"/>
  <marker start="12.5s" value="inside"/>
  <marker start="15s" value="at end"/>
  <marker start="16s" value="after end"/>
</clip>
<gap name="No duration" offset="200s">
  <marker start="0s" value="at start of a gap without duration"/>
  <marker start="1s" value="after start of a gap without duration"/>
</gap>)";
    const QVariantList records
        = TWFCPXMLParser::markersFromXMLFile(writeProject(fcpxml("100/2500s", "NDF", "0s", spine)), false, false, true);
    EXPECT_EQ(namesOf(records), (QStringList{"at start", "inside", "at end", "at start of a gap without duration"}));
    // The clip's media start is taken off before its offset is added: 12.5 - 10 + 100 = 102.5.
    EXPECT_EQ(secondsOf(records), (std::vector<double>{100, 102.5, 105, 200}));
}

TEST(FCPXMarkers, StripsMarkersAtATakenPositionOnlyWhenAsked)
{
    // The clips overlap so that the positions meet: clip A gives 5 and 6, clip B gives 0 + 5 = 5
    // and 1 + 5 = 6.
    const QByteArray spine = R"(
<clip name="A" offset="0s" start="0s" duration="10s"><marker start="5s" value="first"/><marker start="6s"/></clip>
<clip name="B" offset="5s" start="0s" duration="10s"><marker start="0s" value="same place"/>
  <marker start="1s" value="also taken"/></clip>)";
    const QString path = writeProject(fcpxml("100/2500s", "NDF", "0s", spine));

    // A marker without a value gives an empty record, and its position still counts as taken.
    const QVariantList all = TWFCPXMLParser::markersFromXMLFile(path, false, false, true);
    // The size has to be certain before all[1] is read below.
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(all[1].toMap().isEmpty());
    EXPECT_EQ(namesOf(all), (QStringList{"first", "", "same place", "also taken"}));

    // The earlier marker in the document wins. "also taken" is lost to the unnamed marker at 6s,
    // so stripping can remove a named chapter and keep an empty record in its place.
    const QVariantList stripped = TWFCPXMLParser::markersFromXMLFile(path, false, true, true);
    EXPECT_EQ(namesOf(stripped), (QStringList{"first", ""}));
    // Duplicates are matched on the position in seconds, before a timecode is made, so the count
    // is the same in timecode mode.
    EXPECT_EQ(TWFCPXMLParser::markersFromXMLFile(path, true, true, true).size(), 2);
}

// The time texts go into the XML as they stand, so a case can use any spelling the reader has to
// understand. A negative relativeHour leaves the hours alone.
struct TimecodeCase
{
    const char *description;
    const char *frameDuration;
    const char *tcFormat;
    const char *tcStart;
    const char *markerStart;
    const char *parentStart;
    const char *parentOffset;
    qint64 relativeHour;
    const char *timecode;
};

// Lets googletest print the description when a case fails instead of the bytes of the struct. It
// must stay in the same namespace as TimecodeCase, or the lookup will not find it.
std::ostream &operator<<(std::ostream &out, const TimecodeCase &c)
{
    return out << c.description;
}

class FCPXMarkerTimecode : public testing::TestWithParam<TimecodeCase>
{
};

TEST_P(FCPXMarkerTimecode, GivesTheTimelinesTimecode)
{
    const TimecodeCase &c = GetParam();
    // The clip lasts 100s, longer than any marker start in the table, so the range check never
    // drops the marker and exactly one record is due.
    const QByteArray spine = QByteArray("<clip name=\"A\" offset=\"") + c.parentOffset + "\" start=\"" + c.parentStart
                             + "\" duration=\"100s\"><marker start=\"" + c.markerStart + "\" value=\"Marker\"/></clip>";
    const QString path = writeProject(fcpxml(c.frameDuration, c.tcFormat, c.tcStart, spine));
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, true, false, true, c.relativeHour);
    // Fatal, because first() must not be called on an empty list.
    ASSERT_EQ(records.size(), 1);
    const QVariantMap record = records.first().toMap();
    EXPECT_EQ(record.value(QStringLiteral("startTimecode")).toString(), QString::fromLatin1(c.timecode));
    EXPECT_EQ(record.value(QStringLiteral("name")).toString(), QStringLiteral("Marker"));
    EXPECT_FALSE(record.contains(QStringLiteral("seconds")));
}

// At 25 frames a second, 10 - 0 + 5 = 15s is 375 frames on top of the start frame. At 29.97, 60s
// is 1798.2 frames, cut to 1798 = 59 * 30 + 28, so the text ends in 59 and 28 with or without drop
// frame; only the separator differs. 1001/1000s at 25 is 25.025 frames, cut to 25. At the fallback
// rate 2.5s is 75 frames, or two seconds and 15 frames.
INSTANTIATE_TEST_SUITE_P(
    Projects,
    FCPXMarkerTimecode,
    testing::Values(
        TimecodeCase{"25 fps from one hour", "100/2500s", "NDF", "3600s", "10s", "0s", "5s", -1, "01:00:15:00"},
        TimecodeCase{
            "the start hour counts as hour 0", "100/2500s", "NDF", "3600s", "10s", "0s", "5s", 1, "00:00:15:00"},
        TimecodeCase{"a later hour counts from it", "100/2500s", "NDF", "7200s", "10s", "0s", "5s", 1, "01:00:15:00"},
        TimecodeCase{"an earlier hour stays", "100/2500s", "NDF", "0s", "10s", "0s", "5s", 1, "00:00:15:00"},
        TimecodeCase{"29.97 drop frame", "1001/30000s", "DF", "0s", "60s", "0s", "0s", -1, "00:00:59;28"},
        TimecodeCase{"29.97 without drop frame", "1001/30000s", "NDF", "0s", "60s", "0s", "0s", -1, "00:00:59:28"},
        // The start frame is rounded up: one hour of 29.97 is 107892.1 frames, so the count begins at 107893.
        TimecodeCase{
            "29.97 drop frame from one hour", "1001/30000s", "DF", "3600s", "0s", "0s", "0s", -1, "01:00:00;01"},
        TimecodeCase{
            "a shifted drop-frame text uses colons", "1001/30000s", "DF", "3600s", "0s", "0s", "0s", 1, "00:00:00:01"},
        TimecodeCase{"a rational position truncated to frames",
                     "100/2500s",
                     "NDF",
                     "0s",
                     "1001/1000s",
                     "0s",
                     "0s",
                     -1,
                     "00:00:01:00"},
        // Without a usable rate the reader counts at 30 frames a second.
        TimecodeCase{"a zero frame duration", "0/2500s", "NDF", "0s", "2s", "0s", "0s", -1, "00:00:02:00"},
        TimecodeCase{"no format", nullptr, "NDF", "0s", "2.5s", "0s", "0s", -1, "00:00:02:15"}));

TEST(FCPXMarkers, UnreadableFilesGiveNoMarkers)
{
    // A missing file and a text with unclosed elements both end in an empty list. A project
    // without markers gives the same answer, so a caller cannot tell these cases apart by the
    // result.
    EXPECT_TRUE(TWFCPXMLParser::markersFromXMLFile(QStringLiteral("/nonexistent/Project.fcpxml"), true).isEmpty());
    EXPECT_TRUE(TWFCPXMLParser::markersFromXMLFile(writeProject("<fcpxml><library>"), false).isEmpty());
}

// Current files leave out the library: the project stands in an event at the top, or directly under the root, and
// its clips are asset clips and compound clips. A library, when there is one, still names the project that is read.
TEST(FCPXMarkers, ProjectsInAnEventOrUnderTheRootAreRead)
{
    // "Answer" lands at 12 - 10 + 0 = 2s and "Inside compound" at 2 - 0 + 20 = 22s. "Before the
    // clip" starts at 5s, ahead of the clip's 10s, and must be dropped. "Connected" is nested in
    // the gap, so it appears only when all storylines are read.
    const QByteArray project
        = R"(<project name="Cut"><sequence format="r1" duration="60s" tcStart="3600s" tcFormat="NDF">
<spine>
  <asset-clip name="Interview" ref="r2" offset="0s" start="10s" duration="20s">
    <marker start="12s" duration="1/25s" value="Answer"/>
    <marker start="5s" value="Before the clip"/>
  </asset-clip>
  <ref-clip name="Compound" ref="r3" offset="20s" duration="10s"><marker start="2s" value="Inside compound"/></ref-clip>
  <gap name="Gap" offset="30s" start="3600s" duration="10s">
    <asset-clip name="B-roll" lane="1" offset="3601s" duration="5s"><marker start="1s" value="Connected"/></asset-clip>
  </gap>
</spine></sequence></project>)";
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.8"><resources><format id="r1" frameDuration="100/2500s"/></resources>
)";
    // Its marker has a name of its own, which shows which project was read when both are in one
    // file.
    const QByteArray other = R"(<project name="Other"><sequence format="r1" tcStart="0s"><spine>
<asset-clip offset="0s" duration="5s"><marker start="1s" value="In the other project"/></asset-clip>
</spine></sequence></project>)";
    // In the last case the library decides although a second project stands directly under the
    // root: once a library is found, the query looks inside it and nowhere else.
    const struct
    {
        const char *description;
        QByteArray body;
        QStringList mainStoryline;
    } cases[] = {
        {"event at the top", "<event name=\"Day 1\">" + project + "</event>", {"Answer", "Inside compound"}},
        {"project under the root", project, {"Answer", "Inside compound"}},
        {"the library's project before a loose one",
         "<library><event>" + other + "</event></library>" + project,
         {"In the other project"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const QString path = writeProject(head + c.body + "</fcpxml>\n");
        const QVariantList main = TWFCPXMLParser::markersFromXMLFile(path, true);
        EXPECT_EQ(namesOf(main), c.mainStoryline);
        // The expectations below belong to the project named "Cut"; the last case reads the other
        // project and is finished here.
        if (c.mainStoryline.first() != QLatin1String("Answer"))
            continue;
        // The sequence starts at 3600s, so 2s and 22s fall in hour 01.
        EXPECT_EQ(timecodesOf(main), (QStringList{"01:00:02:00", "01:00:22:00"}));
        const QVariantList every = TWFCPXMLParser::markersFromXMLFile(path, false, false, false);
        EXPECT_EQ(namesOf(every), (QStringList{"Answer", "Inside compound", "Connected"}));
        // The connected clip counts from its own offset, 1 - 0 + 3601 = 3602, even though its gap
        // sits at 30s.
        EXPECT_EQ(secondsOf(every), (std::vector<double>{2, 22, 3602}));
    }
}

// One text with the result of each of the three readers: as a time in seconds, as a frame duration
// turned into a rate, and as the numerator alone.
struct NumberCase
{
    const char *text;
    double seconds;
    double fps;
    double multiplier;
};

// Streaming a null char pointer is undefined, and the table has a null text, so it is printed as a
// word.
std::ostream &operator<<(std::ostream &out, const NumberCase &c)
{
    return out << (c.text ? c.text : "(null)");
}

class FCPXTimeStrings : public testing::TestWithParam<NumberCase>
{
};

TEST_P(FCPXTimeStrings, ReadNumbers)
{
    const NumberCase &c = GetParam();
    // Keeps a null text apart from an empty one. The null QString is answered by an early return
    // in two of the readers, while "" is split and parsed as a number; both must come to 0.
    const QString text = c.text ? QString::fromUtf8(c.text) : QString();
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which quotients such as 30000/1001
    // need.
    EXPECT_DOUBLE_EQ(TWFCPXMLParser::secondsFromTimeString(text), c.seconds);
    EXPECT_DOUBLE_EQ(TWFCPXMLParser::fpsFromFrameDuration(text), c.fps);
    EXPECT_DOUBLE_EQ(TWFCPXMLParser::multiplierFromFrameDuration(text), c.multiplier);
}

// A rate is the inverse of the duration: "10s" gives 1 / 10 = 0.1 and "100/2500s" gives 2500 / 100
// = 25. "1/2/3s" has too many parts for a time or a rate, yet its numerator is still 1. "-3/2s"
// keeps its sign in all three; the marker reader turns down a rate that is not above 0 and uses 30
// instead. A zero duration gives rate 0, not infinity.
INSTANTIATE_TEST_SUITE_P(Texts,
                         FCPXTimeStrings,
                         testing::Values(NumberCase{"100/2500s", 0.04, 25, 100},
                                         NumberCase{"1001/30000s", 1001.0 / 30000, 30000.0 / 1001, 1001},
                                         NumberCase{"10s", 10, 0.1, 10},
                                         NumberCase{"10", 10, 0.1, 10},
                                         NumberCase{"0.04s", 0.04, 25, 0.04},
                                         NumberCase{" 2.5s", 2.5, 0.4, 2.5},
                                         NumberCase{"-3/2s", -1.5, -2.0 / 3, -3},
                                         NumberCase{"0s", 0, 0, 0},
                                         NumberCase{"0/2500s", 0, 0, 0},
                                         NumberCase{"1/2/3s", 0, 0, 1},
                                         NumberCase{"abc", 0, 0, 0},
                                         NumberCase{"", 0, 0, 0},
                                         NumberCase{nullptr, 0, 0, 0}));

// The real project files from other tools.

namespace {

// Only builds the path, relative to the source directory; whether the file exists is for the
// caller to check.
QString dataFile(const char *name)
{
    return testsupport::sourceDir() + QStringLiteral("/../shared/data/fcpxml/") + QString::fromLatin1(name);
}

} // namespace

class RealFCPXML : public testing::Test
{
protected:
    // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
    // check of their own. The path is set first because the message names it.
    void SetUp() override
    {
        path = dataFile("fcpx_example.fcpxml");
        if (!QFileInfo::exists(path))
            GTEST_SKIP() << "Project files from other tools are not present at " << path.toStdString();
    }
    QString path;
};

// The library holds two projects in one event; only the first project of the event is read. Its markers sit in
// clips, gaps and a compound clip ("Marker 7" at the compound clip's start, "Marker 8"); "Marker 3" lies before its
// clip's start.
TEST_F(RealFCPXML, ReadsTheMainStoryline)
{
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, true);
    EXPECT_EQ(namesOf(records), (QStringList{"Marker 1", "Marker 9", "Marker 7", "Marker 8"}));
    // Marker 9 sits at about 36.525s. At 30 frames a second, 0.525s is 15.75 frames, and the part
    // frame is cut rather than rounded, which gives frame 15.
    EXPECT_EQ(timecodesOf(records), (QStringList{"00:00:06:00", "00:00:36:15", "00:01:20:00", "00:01:30:14"}));

    // Reads the same markers as seconds, where nothing is cut to whole frames, so the fractions
    // behind the timecodes can be checked.
    const QVariantList seconds = TWFCPXMLParser::markersFromXMLFile(path, false);
    ASSERT_EQ(seconds.size(), 4);
    EXPECT_DOUBLE_EQ(seconds[0].toMap().value(QStringLiteral("seconds")).toDouble(), 6.0);
    // Marker 9: start 2596698013/720000s in a gap that starts at 3600s and sits at 30s.
    EXPECT_DOUBLE_EQ(seconds[1].toMap().value(QStringLiteral("seconds")).toDouble(),
                     2596698013.0 / 720000.0 - 3600.0 + 30.0);
    // Marker 8: start 141/10s in a compound clip that starts at 10900/3000s and sits at 80s.
    EXPECT_DOUBLE_EQ(seconds[3].toMap().value(QStringLiteral("seconds")).toDouble(), 2714.0 / 30.0);
}

TEST_F(RealFCPXML, ReadsEveryStoryline)
{
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, true, false, false);
    // The order is that of the document: Marker 5 and Marker 2, an hour in, stand before Marker 9
    // at 36 seconds.
    EXPECT_EQ(namesOf(records),
              (QStringList{"Marker 1", "Marker 5", "Marker 2", "Marker 9", "Marker 4", "Marker 7", "Marker 8"}));
    // Markers of connected clips count from their own clip's offset, which lies an hour into the gap's media.
    EXPECT_EQ(
        timecodesOf(records),
        (QStringList{
            "00:00:06:00", "01:00:02:00", "01:00:08:00", "00:00:36:15", "00:00:14:17", "00:01:20:00", "00:01:30:14"}));

    // With base hour 1 the connected markers drop to hour 00, while markers already in hour 00
    // stay. Both groups then share one hour, so the list is still not sorted by time: 00:00:36:15
    // comes before 00:00:14:17.
    const QVariantList shifted = TWFCPXMLParser::markersFromXMLFile(path, true, false, false, 1);
    EXPECT_EQ(timecodesOf(shifted).mid(0, 5),
              (QStringList{"00:00:06:00", "00:00:02:00", "00:00:08:00", "00:00:36:15", "00:00:14:17"}));
}

// The same project without a library: it stands directly under the root, and gives the same markers.
TEST(RealFCPXMLProject, AProjectOutsideALibraryIsRead)
{
    const QString path = dataFile("fcpx_project.fcpxml");
    // A plain TEST has no SetUp to skip in, so the check for the file is made here, before
    // anything is read.
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "Project files from other tools are not present at " << path.toStdString();
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(path, true);
    EXPECT_EQ(namesOf(records), (QStringList{"Marker 1", "Marker 9", "Marker 7", "Marker 8"}));
    EXPECT_EQ(timecodesOf(records), (QStringList{"00:00:06:00", "00:00:36:15", "00:01:20:00", "00:01:30:14"}));
    // Seven is also the number of markers found across all storylines of the library file.
    EXPECT_EQ(TWFCPXMLParser::markersFromXMLFile(path, false, false, false).size(), 7);
}
