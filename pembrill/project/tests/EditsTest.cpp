/*
 * Checks that markers and effects of an XML project are read into rows, edited, and carried back
 * into the XML tree, a saved file, a marker list or a request to the editor. Most tests load a
 * project through a recording subclass that waits for the worker threads and then fills the
 * filtered tables, since edits are refused while a populate step runs. An edit is then judged on
 * both sides: the row's values and the marker or filter element the row stands for. Saved files
 * are mostly read back with outside command line tools, so that the program's own reader does not
 * vouch for its own writer.
 */
#include "DocumentUtilities.h"
#include "MyDocumentEdits.h"
#include "TWFCPXMLParser.h"
#include "TWFinalCutProDouble.h"
#include "TWMarkerListParser.h"
#include "TWXMLParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>

#include <condition_variable>
#include <mutex>
#include <thread>

// Texts show as text when a check fails.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using pembrill::MyDocumentEdits;
using pembrill::ReportRow;
using pembrill::ReportRows;
namespace markers = pembrill::markers;

namespace {

// The edits part with its window hooks recorded.
class RecordingEdits : public MyDocumentEdits
{
public:
    // The wait has to happen here and not only in the base class: once this destructor ends, the
    // members and overrides below are gone, and a thread still at work could call a hook on a
    // half-destroyed object.
    ~RecordingEdits() override { waitForThreads(); }
    // Turns the threaded load into one blocking call. The order matters: the threads fill the
    // complete marker and effect arrays, and only then can the two filtered tables, which the
    // index-based edits refer to, be built from them. False means the load did not start; the
    // tables are then left as they were.
    bool load(const QString &path)
    {
        if (!startLoading(kXMLFileType, path))
            return false;
        waitForThreads();
        populateFilteredMarkerData();
        populateFilteredEffectData();
        return true;
    }
    // Searches the complete array, so a row the table filter hides is found too. With duplicate
    // names the first row wins, and an unknown name gives a null row, which callers must not
    // dereference. The row is shared with the document: values inserted through it show in the
    // document as well.
    ReportRow marker(const QString &name) const
    {
        for (const ReportRow &row : markerArray()) {
            if (row->value(QStringLiteral("name")).toString() == name)
                return row;
        }
        return nullptr;
    }
    // Gives the position in the filtered table, which is the number the table edits such as
    // setMarkerValue, offsetMarkers and removeMarkers take. It is not an index into markerArray(),
    // and -1 means the marker is not on show.
    int indexOfMarker(const QString &name) const
    {
        const ReportRows rows = markerTableArray();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i)->value(QStringLiteral("name")).toString() == name)
                return i;
        }
        return -1;
    }

    // Alerts and confirmation questions share this list in the order they came up, so last() is
    // the latest of either kind.
    QStringList alerts;
    // Edits announced since the last announcement with the cleared flag, which sets the count back
    // to 0. A test can thus tell an edit from a refused one, and a finished send from a failed
    // one.
    int changes = 0;
    // The reply confirm() gives. Tests set it to false before a removal to act as a user who
    // declines.
    bool answer = true;
    // What projectFilePath() reports to the base class. It stays empty except in the send test,
    // which needs a project file known to the editor double.
    QString projectPath;

protected:
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        alerts.append(message + QStringLiteral(" / ") + informativeText);
    }
    // The question is recorded even when the answer is no, so a test can check the wording of a
    // removal that was then declined. Only the message is kept; the other two texts are dropped.
    bool confirm(const QString &message, const QString &, const QString &) override
    {
        alerts.append(message);
        return answer;
    }
    void documentDidChange(bool cleared) override { changes = cleared ? 0 : changes + 1; }
    QString projectFilePath() const override { return projectPath; }
};

// Two sequences (one in a bin) at different rates, clip and sequence markers, flags, custom fields, colours, an
// inactive multiclip angle, filters on clips and on a generator.
const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
 <bin><name>Edits</name><children>
  <sequence id="Scene 4"><uuid>SEQ-A</uuid><name>Scene 4</name>
   <timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><frame>90000</frame><displayformat>NDF</displayformat></timecode>
   <media><video><track>
    <clipitem id="clip-1"><uuid>CLIP-1</uuid><name>Interview</name><start>100</start><end>200</end><in>50</in><out>150</out>
     <filter><enabled>FALSE</enabled><effect><name>Gaussian Blur</name><mediatype>video</mediatype></effect></filter>
     <filter><effect><name>Basic Motion</name><mediatype>video</mediatype></effect></filter>
     <marker><name>Clip note</name><comment>Take 2&lt;TWCUSTOM_SHOT&gt;12A&lt;_TWCUSTOM_SHOT&gt;&lt;TWCUSTOM_LENS&gt;35mm&lt;_TWCUSTOM_LENS&gt;</comment><color><alpha>0</alpha><red>255</red><green>127</green><blue>0</blue></color><in>60</in><out>-1</out></marker>
    </clipitem>
    <clipitem id="clip-2"><uuid>CLIP-2</uuid><name>Cutaway</name><start>200</start><end>300</end><in>0</in><out>100</out>
     <marker><name>Cut note</name><comment></comment><in>10</in><out>20</out></marker>
    </clipitem>
    <generatoritem id="gen-1"><name>Slug</name><start>300</start><end>350</end>
     <effect><name>Slug</name><mediatype>video</mediatype></effect>
     <filter><enabled>fAlSe</enabled><effect><name>Motion Blur</name><mediatype>video</mediatype></effect></filter>
    </generatoritem>
    <clipitem id="mc-1"><name>Multi</name><start>350</start><end>400</end><in>0</in><out>50</out>
     <multiclip id="mc"><name>Multi</name>
      <angle><activevideoangle>TRUE</activevideoangle><clip id="ang-a"><name>Cam A</name><marker><name>Active angle</name><in>5</in><out>-1</out></marker></clip></angle>
      <angle><activevideoangle>FALSE</activevideoangle><activeaudioangle>FALSE</activeaudioangle><clip id="ang-b"><name>Cam B</name><marker><name>Hidden angle</name><in>6</in><out>-1</out></marker></clip></angle>
     </multiclip>
    </clipitem>
   </track></video>
   <audio><track>
    <clipitem id="a-1"><name>Music</name>
     <filter><effect><name>Audio Levels</name><mediatype>audio</mediatype></effect></filter>
     <filter><effect><name>Reverb</name><mediatype>audio</mediatype></effect></filter>
    </clipitem>
   </track></audio></media>
   <marker><name>Intro</name><comment>Scene 4 &lt;CHAPTER&gt;</comment><color><alpha>0</alpha><red>48</red><green>191</green><blue>72</blue></color><in>250</in><out>300</out></marker>
   <marker><name>Chapter only</name><comment>&lt;CHAPTER&gt;</comment><in>500</in><out>-1</out></marker>
  </sequence>
 </children></bin>
 <sequence id="Reel 2"><uuid>SEQ-B</uuid><name>Reel 2</name>
  <timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><frame>0</frame><displayformat>DF</displayformat></timecode>
  <media><video><track/></video></media>
  <marker><name>B one</name><comment>X</comment><color><alpha>255</alpha><red>255</red><green>127</green><blue>0</blue></color><in>30</in><out>-1</out></marker>
 </sequence>
</children></project></xmeml>
)";

// A single sequence as Premiere Pro exports it, with sequences nested in its clips two levels deep: a nested
// sequence is written in full at its first use and as an empty element with its id after that, and a file element
// is written in full again inside a nested sequence. Filters and markers at every level.
const char kNestedFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="4">
<sequence id="sequence-1"><uuid>MAIN-UUID</uuid><name>Main</name>
 <timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><frame>90000</frame><displayformat>NDF</displayformat></timecode>
 <media><video><track>
  <clipitem id="clipitem-1"><name>shot.mov</name><start>0</start><end>100</end><in>0</in><out>100</out>
   <file id="file-1"><name>shot.mov</name><pathurl>file://localhost/media/shot.mov</pathurl></file>
   <filter><effect><name>Color Corrector</name><mediatype>video</mediatype></effect></filter>
   <marker><name>Clip marker</name><comment>on the main clip</comment><in>40</in><out>-1</out></marker>
  </clipitem>
  <clipitem id="clipitem-2"><name>Nest A</name><start>100</start><end>200</end><in>0</in><out>100</out>
   <sequence id="sequence-2"><name>Nest A</name>
    <timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><frame>0</frame><displayformat>NDF</displayformat></timecode>
    <media><video><track>
     <clipitem id="clipitem-3"><name>shot.mov</name><start>0</start><end>50</end><in>10</in><out>60</out>
      <file id="file-1"><name>shot.mov</name><pathurl>file://localhost/media/shot.mov</pathurl></file>
      <filter><enabled>TRUE</enabled><effect><name>Gaussian Blur</name><mediatype>video</mediatype></effect></filter>
      <marker><name>Nested clip marker</name><comment></comment><in>20</in><out>-1</out></marker>
     </clipitem>
     <clipitem id="clipitem-4"><name>Nest B</name><start>50</start><end>100</end><in>0</in><out>50</out>
      <sequence id="sequence-3"><name>Nest B</name>
       <timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><frame>0</frame><displayformat>DF</displayformat></timecode>
       <media><video><track>
        <clipitem id="clipitem-5"><name>other.mov</name><start>0</start><end>50</end><in>0</in><out>50</out>
         <file id="file-2"><name>other.mov</name><pathurl>file://localhost/media/other.mov</pathurl></file>
         <filter><effect><name>Sharpen</name><mediatype>video</mediatype></effect></filter>
        </clipitem>
       </track></video></media>
       <marker><name>Deep sequence marker</name><comment></comment><in>5</in><out>-1</out></marker>
      </sequence>
     </clipitem>
    </track></video></media>
    <marker><name>Nested sequence marker</name><comment></comment><in>30</in><out>40</out></marker>
   </sequence>
  </clipitem>
  <clipitem id="clipitem-6"><name>Nest A</name><start>200</start><end>300</end><in>0</in><out>100</out>
   <sequence id="sequence-2"/>
  </clipitem>
 </track></video></media>
 <marker><name>Sequence marker</name><comment></comment><in>250</in><out>-1</out></marker>
</sequence>
</xmeml>
)";

// Keeps the order and the duplicates of the rows, so comparing the result with a list checks order
// and count along with the names.
QStringList names(const ReportRows &rows)
{
    QStringList list;
    for (const ReportRow &row : rows)
        list.append(row->value(QStringLiteral("name")).toString());
    return list;
}

// Reads a saved file with a tool that shares no code with the program. Only standard output is
// handed back and the exit code is not looked at, so a query that matches nothing and a run that
// fails can both look like empty text.
QString xmlstarlet(const QStringList &arguments)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("xmlstarlet"), arguments);
    return QString::fromUtf8(result.standardOutput);
}

// The project file is written once for the suite, while the document is an ordinary member and so
// is built and loaded anew for every test. Edits of one test therefore do not reach the next, as
// long as no test writes over Feature.xml itself.
class EditsTest : public testing::Test
{
protected:
    // Runs once, before the first test of the suite. The folder has to be made before the path,
    // which is built from it.
    static void SetUpTestSuite()
    {
        folder = new QString(testsupport::makeTempDir(QStringLiteral("edits")));
        projectPath = new QString(*folder + QStringLiteral("/Feature.xml"));
        testsupport::writeFile(*projectPath, kProject);
    }
    // Frees the two strings only; the files the tests wrote into the folder are not touched here.
    static void TearDownTestSuite()
    {
        delete folder;
        delete projectPath;
    }
    // A failed load is a fatal failure in SetUp, and GoogleTest then skips the test body, so the
    // tests may rely on a loaded document and filled tables.
    void SetUp() override { ASSERT_TRUE(document.load(*projectPath)); }
    // The folder is shared by all tests of the suite, so each test picks file names of its own for
    // what it saves.
    QString path(const QString &name) const { return *folder + QLatin1Char('/') + name; }

    // Pointers, so that the strings are made in SetUpTestSuite and released in TearDownTestSuite,
    // and not during static initialisation and exit.
    static QString *folder;
    static QString *projectPath;
    RecordingEdits document;
};
QString *EditsTest::folder = nullptr;
QString *EditsTest::projectPath = nullptr;

} // namespace

// ---- Reading -----------------------------------------------------------------------------------------------------

TEST_F(EditsTest, MarkersAreReadWithTheirCommentsColoursAndContext)
{
    // The order is that of the walk through the file: the markers of a sequence's clips come
    // before the sequence's own, then the next sequence follows. "Hidden angle" is left out
    // because its angle is switched off for both video and audio.
    EXPECT_EQ(names(document.markerArray()),
              (QStringList{"Clip note", "Cut note", "Active angle", "Intro", "Chapter only", "B one"}));
    struct Case
    {
        const char *name;
        QVariantMap expected;
    };
    // Each map lists only the keys that matter to its case. "Clip note" and "B one" both hold red
    // 255, green 127, blue 0, yet read as colours 1 and 0, because alpha is 0 in the first and 255
    // in the second. "Active angle" takes its clip name from the clip inside the angle, "Cam A",
    // and not from the surrounding item "Multi".
    const Case cases[] = {
        {"Clip note",
         {{"comment", "Take 2"},
          {"TWCUSTOM_SHOT", "12A"},
          {"TWCUSTOM_LENS", "35mm"},
          {"color", 1},
          {"clipName", "Interview"},
          {"clipID", "clip-1"},
          {"clipUUID", "CLIP-1"},
          {"clipIndex", 1},
          {"sequenceName", "Scene 4"},
          {"sequenceIndex", 1},
          {"timebase", 25},
          {"startFrame", 90000},
          {"in", "60"},
          {"out", "-1"},
          {"parent", "Interview"},
          {"parentType", "clip"}}},
        {"Cut note", {{"comment", ""}, {"color", 0}, {"clipName", "Cutaway"}, {"clipIndex", 2}}},
        {"Active angle", {{"clipName", "Cam A"}, {"sequenceUUID", "SEQ-A"}}},
        {"Intro",
         {{"comment", "Scene 4"},
          {"chapter", 1},
          {"color", 3},
          {"sequenceUUID", "SEQ-A"},
          {"parent", "Scene 4"},
          {"parentType", "sequence"}}},
        {"Chapter only", {{"comment", "<CHAPTER>"}, {"chapter", 1}}},
        {"B one",
         {{"color", 0},
          {"sequenceName", "Reel 2"},
          {"sequenceIndex", 2},
          {"timebase", 30},
          {"ntsc", true},
          {"dropFrame", true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportRow row = document.marker(QString::fromLatin1(c.name));
        ASSERT_TRUE(row);
        // Both sides are compared as text, because a row may hold a number as text: "in" is kept
        // as "60", while the timebase is expected as the number 25.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(row->value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    }
    // A marker of the sequence itself must not carry a clip key at all; an empty value would not
    // do, since other code may tell the two kinds apart by whether the key is there.
    EXPECT_FALSE(document.marker(QStringLiteral("Intro"))->contains(QStringLiteral("clip")));
}

TEST(MarkerRows, CommentsColoursTimecodesAndFieldNames)
{
    struct CommentCase
    {
        QString comment;
        QVariantMap expected;
    };
    // Flag tags and custom fields are cut out of the text and become keys. "Scene 4 <CHAPTER>"
    // gives "Scene 4" with chapter 1, the space before the tag going too. A comment that is
    // nothing but a flag keeps it as its text. A custom field closes with "<_NAME>", so the form
    // with a slash stays plain text, and an empty field still gives its key. Without tags, even a
    // trailing space is kept.
    const CommentCase comments[] = {
        {"Scene 4 <CHAPTER>", {{"comment", "Scene 4"}, {"chapter", 1}}},
        {"<CHAPTER>", {{"comment", "<CHAPTER>"}, {"chapter", 1}}},
        {"A <SCORING> <COMPRESSION>", {{"comment", "A"}, {"scoring", 1}, {"compression", 1}}},
        {"<TWCUSTOM_E></_TWCUSTOM_E>", {{"comment", "<TWCUSTOM_E></_TWCUSTOM_E>"}}},
        {"x<TWCUSTOM_E><_TWCUSTOM_E>y", {{"comment", "xy"}, {"TWCUSTOM_E", ""}}},
        {"line\nbreak ", {{"comment", "line\nbreak "}}},
    };
    // The whole maps are compared, so a key that parseComment adds beyond the expected ones fails
    // the case as well.
    for (const CommentCase &c : comments)
        EXPECT_EQ(markers::parseComment(c.comment), c.expected) << c.comment.toStdString();

    // The arguments run alpha, red, green, blue. All four have to match a known colour: (0, 255,
    // 127, 0) is 1, but the same colour with alpha 255 falls back to 0. Index 0 thus stands both
    // for red and for anything unknown.
    EXPECT_EQ(markers::colorIndexForComponents(0, 255, 127, 0), 1);
    EXPECT_EQ(markers::colorIndexForComponents(255, 255, 127, 0), 0);
    EXPECT_EQ(markers::colorIndexForComponents(0, 0, 128, 255), 5);
    EXPECT_EQ(markers::colorIndexForComponents(0, 1, 2, 3), 0);
    // Names are matched without regard to case, and an unknown name such as "cyan" gives 0, just
    // as unknown components do.
    EXPECT_EQ(markers::colorIndexForName(QStringLiteral("GREEN")), 3);
    EXPECT_EQ(markers::colorIndexForName(QStringLiteral("cyan")), 0);

    // The start frame is added before a frame is shown as a time: 90000 + 250 = 90250 frames, at
    // 25 a second 3610 seconds, so 01:00:10:00. The way back takes the start frame off again and
    // must return 250. The duration is out minus in, 300 - 250 = 50 frames or two seconds, with no
    // start frame in it.
    const QVariantMap row{
        {"timebase", 25}, {"ntsc", false}, {"dropFrame", false}, {"startFrame", 90000}, {"in", "250"}, {"out", "300"}};
    EXPECT_EQ(markers::inTimecode(row), QStringLiteral("01:00:10:00"));
    EXPECT_EQ(markers::frameCountFromTimecode(QStringLiteral("01:00:10:00"), row), 250);
    EXPECT_EQ(markers::durationTimecode(row), QStringLiteral("00:00:02:00"));
    // An out point of -1 means the marker has no duration. It must not go into the subtraction,
    // which would give -1 - 250 = -251 frames.
    QVariantMap noOut = row;
    noOut.insert(QStringLiteral("out"), QStringLiteral("-1"));
    EXPECT_EQ(markers::durationTimecode(noOut), QStringLiteral("00:00:00:00"));

    // A title becomes an upper case identifier with the TWCUSTOM_ prefix, which is not put on
    // twice. Only the first space is taken out, so "a b c" turns into "AB C", and an empty title
    // gets a name of its own, so that no identifier is the bare prefix.
    const std::pair<const char *, const char *> fields[] = {{"shot number", "TWCUSTOM_SHOTNUMBER"},
                                                            {"take 2", "TWCUSTOM_TAKE2"},
                                                            {"", "TWCUSTOM_UNTITLED"},
                                                            {"TWCUSTOM_A", "TWCUSTOM_A"},
                                                            {"a b c", "TWCUSTOM_AB C"}};
    for (const auto &[title, identifier] : fields)
        EXPECT_EQ(markers::formatMarkerFieldName(QString::fromUtf8(title)), QString::fromLatin1(identifier)) << title;
}

TEST(DocumentUtilities, FileSizesAndTheDrivePopUp)
{
    // Units step at 1024: 1536 / 1024 = 1.5 is shown as "1.50 KB", with two decimals, while sizes
    // below 1024 are shown as whole bytes.
    const std::pair<double, const char *> sizes[]
        = {{1023, "1023 B"}, {1536, "1.50 KB"}, {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}};
    for (const auto &[bytes, text] : sizes)
        EXPECT_EQ(pembrill::formatFileSize(bytes), QString::fromLatin1(text));

    // Two root folders stand in for the places where volumes are mounted. One folder carries the
    // boot volume's name, to check that the entry for it leads to "/" and not to the folder it was
    // found in. The plain file must not be listed, as only folders count as volumes.
    const QString roots = testsupport::makeTempDir(QStringLiteral("volumes"));
    for (const QString &name : {QStringLiteral("a/Zeta"),
                                QStringLiteral("a/Card 2"),
                                QStringLiteral("b/Alpha"),
                                QStringLiteral("b/") + pembrill::bootVolumeName()})
        ASSERT_TRUE(QDir().mkpath(roots + QLatin1Char('/') + name));
    testsupport::writeFile(roots + QStringLiteral("/a/file.txt"), "not a volume");
    // The roots are read from the environment, parted by a colon. The variable is set just for the
    // one call and removed straight after, so later tests in the same process see the real volumes
    // again.
    qputenv("TARNWELL_VOLUME_ROOTS", (roots + QStringLiteral("/a:") + roots + QStringLiteral("/b")).toUtf8());
    const QList<pembrill::DriveItem> items = pembrill::driveItems();
    qunsetenv("TARNWELL_VOLUME_ROOTS");
    QStringList titles;
    for (const pembrill::DriveItem &item : items) {
        titles.append(item.title);
        if (item.title == pembrill::bootVolumeName()) {
            EXPECT_EQ(item.path, QStringLiteral("/"));
        }
    }
    // The boot volume's name depends on the machine, so the expected order cannot be written out
    // and is sorted here, by the rules of the locale. "All Drives" is put in front only after the
    // sort, because its place is fixed at the top and does not follow the alphabet.
    QStringList volumes{
        QStringLiteral("Alpha"), QStringLiteral("Card 2"), QStringLiteral("Zeta"), pembrill::bootVolumeName()};
    std::sort(volumes.begin(), volumes.end(), [](const QString &a, const QString &b) {
        return QString::localeAwareCompare(a, b) < 0;
    });
    volumes.prepend(QStringLiteral("All Drives"));
    EXPECT_EQ(titles, volumes);
    // The volumes of both roots are merged into one sorted list, yet each entry keeps the full
    // path under its own root.
    EXPECT_EQ(items.at(titles.indexOf(QStringLiteral("Alpha"))).path, roots + QStringLiteral("/b/Alpha"));
}

// ---- Write-back ------------------------------------------------------------------------------------------------

TEST_F(EditsTest, FlagsAndCustomFieldsAreWrittenIntoTheComment)
{
    const ReportRow intro = document.marker(QStringLiteral("Intro"));
    const ReportRow one = document.marker(QStringLiteral("B one"));
    const ReportRow clipNote = document.marker(QStringLiteral("Clip note"));
    // Reads the comment from the marker's XML element and not from the row. The row holds the
    // parts taken apart (text, flags, fields), while the element holds them joined, and it is the
    // joined form that gets saved.
    const auto commentOf = [](const ReportRow &row) {
        return pembrill::rowNode(row, QStringLiteral("markerElement"))
            .nodesForXPath(QStringLiteral("comment"))
            .value(0)
            .stringValue();
    };
    struct Case
    {
        ReportRow row;
        const char *key;
        const char *value;
        const char *comment;
    };
    // The cases build on one another, so their order matters: each starts from the comment the one
    // before it left. Flags go in front of the text, each after a space, and custom fields behind
    // it. Setting chapter to 1 a second time does not add a second tag, and changing the text of
    // "B one" to "Y" leaves its flag and field alone. An empty value takes the whole field out:
    // SHOT goes while LENS stays.
    const Case cases[] = {
        {intro, "chapter", "0", "Scene 4"},
        {intro, "chapter", "1", " <CHAPTER>Scene 4"},
        {intro, "scoring", "1", " <SCORING> <CHAPTER>Scene 4"},
        {intro, "chapter", "1", " <SCORING> <CHAPTER>Scene 4"},
        {one, "chapter", "1", " <CHAPTER>X"},
        {one, "TWCUSTOM_SHOT", "7", " <CHAPTER>X<TWCUSTOM_SHOT>7<_TWCUSTOM_SHOT>"},
        {one, "comment", "Y", " <CHAPTER>Y<TWCUSTOM_SHOT>7<_TWCUSTOM_SHOT>"},
        {clipNote, "TWCUSTOM_SHOT", "", "Take 2<TWCUSTOM_LENS>35mm<_TWCUSTOM_LENS>"},
    };
    for (const Case &c : cases) {
        document.updateXMLMarker(c.row, QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        EXPECT_EQ(commentOf(c.row), QString::fromLatin1(c.comment)) << c.key << "=" << c.value;
    }
    // The row keeps the bare text, although the element's comment now holds "
    // <CHAPTER>Y<TWCUSTOM_SHOT>7<_TWCUSTOM_SHOT>".
    EXPECT_EQ(one->value(QStringLiteral("comment")).toString(), QStringLiteral("Y"));
    // Read back, the comment gives the same row values.
    RecordingEdits reread;
    const QString saved = path(QStringLiteral("flags.xml"));
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    ASSERT_TRUE(reread.load(saved));
    const ReportRow back = reread.marker(QStringLiteral("B one"));
    EXPECT_EQ(back->value(QStringLiteral("comment")).toString(), QStringLiteral("Y"));
    EXPECT_EQ(back->value(QStringLiteral("chapter")).toInt(), 1);
    EXPECT_EQ(back->value(QStringLiteral("TWCUSTOM_SHOT")).toString(), QStringLiteral("7"));
    // Several edits in one sequence list it once, in the order of the first edit: "Intro" touched
    // SEQ-A before "B one" touched SEQ-B, and the later edit of "Clip note" in SEQ-A adds nothing.
    EXPECT_EQ(document.modifiedSequenceUUIDs(), (QStringList{"SEQ-A", "SEQ-B"}));
}

TEST_F(EditsTest, ColoursAreWrittenComponentByComponent)
{
    // Index 9 is no known colour and is written as red. The element starts with only a red
    // component, which is updated where it stands, and the others are added behind it as alpha,
    // green, blue. This is why red comes first in the result.
    const platform::XMLNode color = platform::XMLNode::elementFromText(QStringLiteral("<color><red>1</red></color>"));
    document.setXMLMarkerColorIndex(9, color);
    EXPECT_EQ(color.xmlString(),
              QStringLiteral("<color><red>255</red><alpha>0</alpha><green>0</green><blue>0</blue></color>"));
    // "Cut note" has no colour element in the file, so one is made with all four components, this
    // time in the plain order alpha, red, green, blue.
    const ReportRow cut = document.marker(QStringLiteral("Cut note"));
    document.updateXMLMarker(cut, QStringLiteral("color"), QStringLiteral("4"));
    EXPECT_EQ(pembrill::rowNode(cut, QStringLiteral("markerElement"))
                  .nodesForXPath(QStringLiteral("color"))
                  .value(0)
                  .xmlString(),
              QStringLiteral("<color><alpha>0</alpha><red>48</red><green>191</green><blue>191</blue></color>"));
    EXPECT_EQ(cut->value(QStringLiteral("color")).toInt(), 4);
}

TEST_F(EditsTest, ARowWithoutItsElementFindsItsMarkerBySequenceClipInAndName)
{
    // Works on a copy of the map, because the document shares its rows: taking the element out of
    // the original would change the document's own row. Without its element the row has to be
    // matched to a marker by its values, and the match must use the old name before the new one is
    // set.
    ReportRow row = std::make_shared<QVariantMap>(*document.marker(QStringLiteral("Clip note")));
    row->remove(QStringLiteral("markerElement"));
    document.updateXMLMarker(row, QStringLiteral("name"), QStringLiteral("Found"));
    const QString saved = path(QStringLiteral("lookup.xml"));
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "//clipitem[@id='clip-1']/marker/name", saved}), QStringLiteral("Found"));
    // One of another clip: nothing found, the tree stays, the row changes.
    ReportRow stray = std::make_shared<QVariantMap>(*row);
    // The marker named "Found" sits in clip-1, so with clip-2 as its clip the row matches no
    // element. The edit must then leave the tree alone and not settle for a marker that agrees
    // only in name and in point.
    stray->insert(QStringLiteral("clipID"), QStringLiteral("clip-2"));
    document.updateXMLMarker(stray, QStringLiteral("name"), QStringLiteral("Nowhere"));
    EXPECT_EQ(stray->value(QStringLiteral("name")).toString(), QStringLiteral("Nowhere"));
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "count(//marker[name='Nowhere'])", saved}), QStringLiteral("0"));
}

// ---- Marker commands -------------------------------------------------------------------------------------------

TEST_F(EditsTest, OffsetsMoveInPointsOnly)
{
    struct Case
    {
        const char *offset;
        qint64 frames;
    };
    // The first row on show is at 25 frames a second.
    const Case cases[] = {{"-00:00:01:00", -25}, {"10", 10}, {"-3", -3}, {"1.", 25}, {"abc", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(document.markerOffsetFrames(QString::fromLatin1(c.offset)), c.frames) << c.offset;

    const ReportRow intro = document.marker(QStringLiteral("Intro"));
    // The selection mixes a sequence marker and a clip marker, and both move by the same 25
    // frames. "Intro" goes from 250 to 225 while its out point stays at 300, so its duration grows
    // from 50 to 75 frames. "Cut note" goes from 10 to -15: an in point is not held at 0.
    document.offsetMarkers(
        QStringLiteral("-00:00:01:00"),
        {document.indexOfMarker(QStringLiteral("Intro")), document.indexOfMarker(QStringLiteral("Cut note"))});
    EXPECT_EQ(intro->value(QStringLiteral("in")).toString(), QStringLiteral("225"));
    EXPECT_EQ(intro->value(QStringLiteral("out")).toString(), QStringLiteral("300"));
    EXPECT_EQ(document.marker(QStringLiteral("Cut note"))->value(QStringLiteral("in")).toString(),
              QStringLiteral("-15"));
    // The element has to follow the row, since saving writes the tree and not the rows.
    const platform::XMLNode element = pembrill::rowNode(intro, QStringLiteral("markerElement"));
    EXPECT_EQ(element.nodesForXPath(QStringLiteral("in")).value(0).stringValue(), QStringLiteral("225"));
    EXPECT_EQ(element.nodesForXPath(QStringLiteral("out")).value(0).stringValue(), QStringLiteral("300"));
}

TEST_F(EditsTest, AdditionsByFramesAndByTimecodes)
{
    // "Marker n" goes to the first sequence, at the first in point (a multiple of 5) none of its markers has.
    const ReportRow first = document.addMarker();
    const ReportRow second = document.addMarker();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value(QStringLiteral("name")).toString(), QStringLiteral("Marker 1"));
    EXPECT_EQ(first->value(QStringLiteral("in")).toString(), QStringLiteral("0"));
    EXPECT_EQ(second->value(QStringLiteral("name")).toString(), QStringLiteral("Marker 2"));
    // 5 and 10 are taken by markers of the first sequence too.
    EXPECT_EQ(second->value(QStringLiteral("in")).toString(), QStringLiteral("15"));
    EXPECT_EQ(second->value(QStringLiteral("out")).toString(), QStringLiteral("-1"));
    EXPECT_EQ(second->value(QStringLiteral("color")).toInt(), 0);
    // A new marker is on show at once, without filling the table again, and the table holds the
    // very row that addMarker returned and not a copy.
    EXPECT_EQ(document.markerTableArray().last(), second);

    struct Case
    {
        const char *start;
        const char *duration;
        const char *parent;
        const char *in;
        const char *out;
        int sequenceIndex;
    };
    // Start times count from the sequence's start frame and durations from zero: in "Scene 4",
    // 01:00:10:00 is 90250 - 90000 = 250, and two seconds add 50 to give an out point of 300. A
    // zero or an empty duration gives -1. An unknown parent name falls back to the first sequence.
    // "Reel 2" starts at 0 with timebase 30, so one second is 30 and one more gives 60.
    const Case cases[] = {{"01:00:10:00", "00:00:02:00", "Scene 4", "250", "300", 1},
                          {"01:00:10:00", "00:00:00:00", "Scene 4", "250", "-1", 1},
                          {"01:00:10:00", "", "No such", "250", "-1", 1},
                          {"00:00:01;00", "00:00:01;00", "Reel 2", "30", "60", 2}};
    for (const Case &c : cases) {
        const ReportRow row = document.addMarkerWithName(QStringLiteral("T"),
                                                         QString::fromLatin1(c.start),
                                                         QString::fromLatin1(c.duration),
                                                         QString(),
                                                         QStringLiteral("Green"),
                                                         QString::fromLatin1(c.parent));
        ASSERT_TRUE(row) << c.start;
        EXPECT_EQ(row->value(QStringLiteral("in")).toString(), QString::fromLatin1(c.in));
        EXPECT_EQ(row->value(QStringLiteral("out")).toString(), QString::fromLatin1(c.out));
        EXPECT_EQ(row->value(QStringLiteral("sequenceIndex")).toInt(), c.sequenceIndex);
        EXPECT_EQ(row->value(QStringLiteral("color")).toInt(), 3);
    }
}

TEST_F(EditsTest, ANewMarkersNameAndCommentStayTextWhateverTheyHold)
{
    // Both texts hold characters that mean something in XML, and the comment even imitates a
    // closing tag with a marker behind it. They have to go in as text nodes; pasted into markup,
    // they would break the file or plant a second marker.
    const QString name = QStringLiteral("Intro <b> & Co");
    const QString comment = QStringLiteral("</comment><marker><name>x</name></marker> é");
    ASSERT_TRUE(document.addMarkerWithName(name, 0, -1, comment, QStringLiteral("red"), QStringLiteral("Reel 2")));
    const QString saved = path(QStringLiteral("text.xml"));
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    EXPECT_EQ(testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), saved}).exitCode, 0);
    // The -T option makes xmlstarlet print plain text; without it, the output would be escaped and
    // would not equal the original strings. The new marker is picked with last() because "Reel 2"
    // already holds "B one".
    EXPECT_EQ(xmlstarlet({"sel", "-T", "-t", "-v", "//sequence[@id='Reel 2']/marker[last()]/name", saved}), name);
    EXPECT_EQ(xmlstarlet({"sel", "-T", "-t", "-v", "//sequence[@id='Reel 2']/marker[last()]/comment", saved}), comment);
    // The project has seven marker elements, counting the one in the inactive angle that gets no
    // row, and the new one makes eight. A ninth would mean that the comment's text had been read
    // as markup.
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "count(//marker)", saved}), QStringLiteral("8"));
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "count(//b)", saved}), QStringLiteral("0"));
}

TEST_F(EditsTest, RemovalAsksAndTakesTheElementsOut)
{
    // Declining has to leave the array at its six rows. The question names "these markers" for two
    // rows and "this marker" for one.
    document.answer = false;
    EXPECT_FALSE(document.removeMarkers({0, 1}));
    EXPECT_EQ(document.alerts.last(), QStringLiteral("Are you sure you wish to remove these markers?"));
    EXPECT_EQ(document.markerArray().size(), 6);
    document.answer = true;
    const ReportRow cut = document.marker(QStringLiteral("Cut note"));
    EXPECT_TRUE(document.removeMarkers({document.indexOfMarker(QStringLiteral("Cut note"))}));
    EXPECT_EQ(document.alerts.last(), QStringLiteral("Are you sure you wish to remove this marker?"));
    EXPECT_EQ(document.markerArray().size(), 5);
    // The element is cut out of the tree but stays alive as long as the row holds it. An edit that
    // arrives late through such a row therefore works on a loose element and cannot come back into
    // the saved file.
    EXPECT_TRUE(pembrill::rowNode(cut, QStringLiteral("markerElement")).parent().isNull());
    // An edit of the removed row (still held by a table) touches only the detached element.
    document.updateXMLMarker(cut, QStringLiteral("name"), QStringLiteral("Gone"));
    const QString saved = path(QStringLiteral("removed.xml"));
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "count(//marker[name='Cut note' or name='Gone'])", saved}),
              QStringLiteral("0"));
}

TEST_F(EditsTest, CellEditsCarryInPointsBetweenSequencesAndClips)
{
    // The clip spans 100 to 200 on the timeline and starts at media frame 50.
    const platform::XMLNode clip
        = document.clipMenuForSequence(document.sequenceMenu().at(1).representedObject).at(1).representedObject;
    struct Case
    {
        const char *in;
        const char *result;
    };
    // A timeline frame becomes a media frame as frame - clip start + clip in: 120 - 100 + 50 = 70.
    // Frames outside the clip land one frame inside its nearer edge, so that the marker stays on
    // the clip: 90 gives 50 + 1 = 51 and 250 gives 150 - 1 = 149.
    for (const Case &c : {Case{"120", "70"}, Case{"90", "51"}, Case{"250", "149"}}) {
        const QVariantMap row{{"in", c.in}};
        EXPECT_EQ(markers::inPointForObject(row, clip, QStringLiteral("clip")), QString::fromLatin1(c.result));
    }
    // Out of a clip, into its sequence (which has no start of its own) and into another clip.
    const QVariantMap inClip{{"in", "70"}, {"clipIndex", 1}};
    EXPECT_EQ(
        markers::inPointForObject(inClip, document.sequenceMenu().at(1).representedObject, QStringLiteral("sequence")),
        QStringLiteral("70"));
    const platform::XMLNode cutaway
        = document.clipMenuForSequence(document.sequenceMenu().at(1).representedObject).at(2).representedObject;
    EXPECT_EQ(markers::inPointForObject(inClip, cutaway, QStringLiteral("clip")), QStringLiteral("1"));
    const QVariantMap late{{"in", "320"}, {"clipIndex", 1}};
    EXPECT_EQ(markers::inPointForObject(late, cutaway, QStringLiteral("clip")), QStringLiteral("99"));

    // A sequence marker moved into a clip through the table, then back out by choosing no clip.
    const ReportRow intro = document.marker(QStringLiteral("Intro"));
    const int row = document.indexOfMarker(QStringLiteral("Intro"));
    // Written into the row only, so that the move starts from a frame within the first clip. The
    // marker's own 250 lies outside that clip and would be held at its edge, as 149.
    intro->insert(QStringLiteral("in"), QStringLiteral("120"));
    // For the clip and sequence columns the value is a menu index, not a name. Clip 1 makes the in
    // point 120 - 100 + 50 = 70, and the marker's element must move under that clip in the tree,
    // or the saved file would still show it on the sequence.
    document.setMarkerValue(1, QStringLiteral("clip"), row, {row});
    EXPECT_EQ(intro->value(QStringLiteral("in")).toString(), QStringLiteral("70"));
    EXPECT_EQ(intro->value(QStringLiteral("clipName")).toString(), QStringLiteral("Interview"));
    const platform::XMLNode element = pembrill::rowNode(intro, QStringLiteral("markerElement"));
    EXPECT_EQ(element.parent().attributeForName(QStringLiteral("id")).stringValue(), QStringLiteral("clip-1"));
    // Index 0 means no clip: the element returns to the sequence that holds it, and the clip keys
    // have to leave the row, since their presence marks a clip marker.
    document.setMarkerValue(0, QStringLiteral("clip"), row, {row});
    EXPECT_EQ(element.parent().attributeForName(QStringLiteral("id")).stringValue(), QStringLiteral("Scene 4"));
    EXPECT_FALSE(intro->contains(QStringLiteral("clipName")));
    // Into the other sequence: its timing comes along.
    document.setMarkerValue(2, QStringLiteral("sequence"), row, {row});
    EXPECT_EQ(element.parent().attributeForName(QStringLiteral("id")).stringValue(), QStringLiteral("Reel 2"));
    EXPECT_EQ(intro->value(QStringLiteral("timebase")).toInt(), 30);
    EXPECT_EQ(intro->value(QStringLiteral("sequenceName")).toString(), QStringLiteral("Reel 2"));
}

TEST_F(EditsTest, TimecodeAndTextCellEditsApplyToEverySelectedRow)
{
    const int intro = document.indexOfMarker(QStringLiteral("Intro"));
    const int chapter = document.indexOfMarker(QStringLiteral("Chapter only"));
    const int cut = document.indexOfMarker(QStringLiteral("Cut note"));
    // A timecode for the in point is absolute: 01:00:10:00 is frame 90250, less the start frame
    // 90000 gives 250.
    document.setMarkerValue(QStringLiteral("01:00:10:00"), QStringLiteral("in"), intro, {intro});
    EXPECT_EQ(document.marker(QStringLiteral("Intro"))->value(QStringLiteral("in")).toString(), QStringLiteral("250"));
    // The out column takes a duration and not a position: two seconds are 50 frames, added to the
    // in point 250 to give 300. A duration of 0 is stored as -1, the value for a marker without an
    // out point.
    document.setMarkerValue(QStringLiteral("00:00:02:00"), QStringLiteral("out"), intro, {intro});
    EXPECT_EQ(document.marker(QStringLiteral("Intro"))->value(QStringLiteral("out")).toString(), QStringLiteral("300"));
    document.setMarkerValue(QStringLiteral("0"), QStringLiteral("out"), intro, {intro});
    EXPECT_EQ(document.marker(QStringLiteral("Intro"))->value(QStringLiteral("out")).toString(), QStringLiteral("-1"));
    // The edited row and the selection are passed separately, and every selected row gets the
    // name, not just the one the edit was made in.
    document.setMarkerValue(QStringLiteral("Same"), QStringLiteral("name"), intro, {cut, intro, chapter});
    EXPECT_EQ(names(document.markerArray()).count(QStringLiteral("Same")), 3);
    document.setMarkerValue(true, QStringLiteral("chapter"), cut, {cut});
    // Three markers are now called "Same", and the lookup gives the first in file order. That is
    // the former "Cut note", the row whose flag was just set.
    EXPECT_EQ(document.marker(QStringLiteral("Same"))->value(QStringLiteral("chapter")).toInt(), 1);
}

// ---- Effects ------------------------------------------------------------------------------------------------

TEST_F(EditsTest, EffectKindsDefaultsSearchAndStatus)
{
    struct Case
    {
        int kind;
        bool defaults;
        const char *search;
        QStringList shown;
    };
    // The results show the kinds: 0 is every effect, 1 the filters, 2 the video filters, 3 the
    // audio filters and 4 the generator's own effect; nothing in this project is of kind 5. With
    // defaults off, "Basic Motion", "Motion Blur" and "Audio Levels" are hidden. The search
    // ignores case and works on top of that, so "blur" finds "Motion Blur" only with defaults on.
    const Case cases[] = {
        {0, false, "", {"Gaussian Blur", "Reverb", "Slug"}},
        {0, true, "", {"Gaussian Blur", "Basic Motion", "Motion Blur", "Audio Levels", "Reverb", "Slug"}},
        {1, true, "", {"Gaussian Blur", "Basic Motion", "Motion Blur", "Audio Levels", "Reverb"}},
        {1, false, "", {"Gaussian Blur", "Reverb"}},
        {2, true, "", {"Gaussian Blur", "Basic Motion", "Motion Blur"}},
        {3, true, "", {"Audio Levels", "Reverb"}},
        {4, true, "", {"Slug"}},
        {5, true, "", {}},
        {0, false, "blur", {"Gaussian Blur"}},
        {0, true, "BLUR", {"Gaussian Blur", "Motion Blur"}},
    };
    for (const Case &c : cases) {
        document.setEffectFilter(c.kind, c.defaults, QString::fromLatin1(c.search));
        document.populateFilteredEffectData();
        EXPECT_EQ(names(document.effectTableArray()), c.shown) << c.kind << c.defaults << c.search;
    }
    // Packs each effect into three characters: the enabled value, the first letter of the effect
    // type and that of the media type. "0FV" is a video filter switched off. "fAlSe" counts as
    // off, so the value is read without regard to case, and an effect without the element counts
    // as on.
    QStringList enabled;
    for (const ReportRow &row : document.effectArray())
        enabled.append(row->value(QStringLiteral("enabled")).toString()
                       + row->value(QStringLiteral("effectType")).toString().left(1)
                       + row->value(QStringLiteral("mediaType")).toString().left(1));
    EXPECT_EQ(enabled, (QStringList{"0FV", "1FV", "0FV", "1FA", "1FA", "1GV"}));
    EXPECT_EQ(document.effectArray().first()->value(QStringLiteral("clip")).toString(), QStringLiteral("Interview"));
    EXPECT_EQ(document.effectArray().first()->value(QStringLiteral("sequence")).toString(), QStringLiteral("Scene 4"));

    document.setEffectFilter(4, true, QString());
    document.populateFilteredEffectData();
    // The status counts the rows on show, not all effects. One row takes the singular, and the
    // selected count appears only when something is selected.
    EXPECT_EQ(document.effectStatusText(0), QStringLiteral("1 item"));
    document.setEffectFilter(1, true, QString());
    document.populateFilteredEffectData();
    EXPECT_EQ(document.effectStatusText(2), QStringLiteral("5 items (2 selected)"));
}

TEST_F(EditsTest, EffectEditsWriteEverySelectedRowAndRemovalAsks)
{
    // With the defaults shown, the table holds all six effects in file order, so the indices below
    // mean Gaussian Blur 0, Basic Motion 1, Motion Blur 2, Audio Levels 3 and Reverb 4.
    document.setEffectFilter(0, true, QString());
    document.populateFilteredEffectData();
    document.setEffectValue(false, QStringLiteral("enabled"), {1, 2, 3});
    document.setEffectValue(true, QStringLiteral("enabled"), {0});
    document.answer = false;
    // Declined first, then accepted for the same row. Had the first call removed anything, the
    // second would hit "Slug", which has moved up to index 4, and the array would be one shorter
    // than the five expected below.
    EXPECT_FALSE(document.removeEffects({4}));
    document.answer = true;
    EXPECT_TRUE(document.removeEffects({4}));
    EXPECT_EQ(document.alerts.last(), QStringLiteral("Are you sure you wish to remove this effect?"));
    EXPECT_EQ(document.effectArray().size(), 5);
    const QString saved = path(QStringLiteral("effects.xml"));
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    // Reads the filters straight from the saved file. Basic Motion and Audio Levels had no enabled
    // element, so one must have been added, and Reverb must be gone. The generator's own effect is
    // not a filter element, so "Slug" is not listed.
    EXPECT_EQ(xmlstarlet({"sel",
                          "-t",
                          "-m",
                          "//*[self::clipitem or self::generatoritem]/filter",
                          "-v",
                          "effect/name",
                          "-o",
                          "=",
                          "-v",
                          "enabled",
                          "-n",
                          saved})
                  .trimmed(),
              QStringLiteral("Gaussian Blur=TRUE\nBasic Motion=FALSE\nMotion Blur=FALSE\nAudio Levels=FALSE"));
    EXPECT_EQ(document.modifiedSequenceUUIDs(), QStringList{"SEQ-A"});
}

// ---- Marker lists ----------------------------------------------------------------------------------------------

TEST_F(EditsTest, ExportedListsSurviveAwkAndComeBackOnImport)
{
    // A tab or a line break inside a value would split its line into more fields or more lines. On
    // export each becomes a space, and the break at the end of the comment is dropped.
    const ReportRow intro = document.marker(QStringLiteral("Intro"));
    document.updateXMLMarker(intro, QStringLiteral("name"), QStringLiteral("Tab\there"));
    document.updateXMLMarker(intro, QStringLiteral("comment"), QStringLiteral("two\nlines\n"));
    const QString fcp = path(QStringLiteral("Feature Markers.txt"));
    const QString avid = path(QStringLiteral("Feature Locators.txt"));
    ASSERT_TRUE(document.exportMarkerList(QStringLiteral("fcp"), fcp, nullptr));
    ASSERT_TRUE(document.exportMarkerList(QStringLiteral("avid"), avid, nullptr));
    EXPECT_EQ(MyDocumentEdits::proposedMarkerListName(QStringLiteral("/x/MyCut.xml")),
              QStringLiteral("MyCut Markers.txt"));

    // Every line keeps its field count for an independent reader.
    const testsupport::ProcessResult counts
        = testsupport::run(QStringLiteral("awk"), {QStringLiteral("-F\t"), QStringLiteral("{print NF}"), fcp});
    // Seven lines of seven fields: the header and one for each of the six markers.
    EXPECT_EQ(QString::fromUtf8(counts.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList(7, QStringLiteral("7")));
    const QStringList lines = QString::fromUtf8(testsupport::readFile(fcp)).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor"));
    // A clip marker's time is its own in point on top of the sequence's start frame: 90000 + 60
    // gives 01:00:02:10 at 25 a second. The clip's place on the timeline does not enter into it.
    EXPECT_EQ(lines.value(1), QStringLiteral("Interview\tClip\tClip note\tTake 2\t01:00:02:10\t00:00:00:00\tOrange"));
    EXPECT_EQ(lines.value(4),
              QStringLiteral("Scene 4\tSequence\tTab here\ttwo lines\t01:00:10:00\t00:00:02:00\tGreen"));
    EXPECT_EQ(lines.value(6), QStringLiteral("Reel 2\tSequence\tB one\tX\t00:00:01;00\t00:00:00:00\tRed"));
    // The Avid list has no header, so the fourth marker is at index 3 here and at 4 in the other
    // list. "Intro" goes out as red although its colour is green, and the list has no field for
    // the duration.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(avid)).split(QLatin1Char('\n')).value(3),
              QStringLiteral("Tab here\t01:00:10:00\tV1\tred\ttwo lines"));

    // Into a copy of the project: the sequence markers come back in their sequences, the clip markers on their
    // clips.
    RecordingEdits copy;
    ASSERT_TRUE(copy.load(*projectPath));
    // The result is the number of markers added. They go behind the six rows already there in list
    // order, so index 6 is the first line's marker and 6 + 3 is "Intro". The tab and the line
    // break do not come back; they were given up on export.
    EXPECT_EQ(copy.importMarkerLists(QStringLiteral("fcp"), {fcp}), 6);
    const ReportRow clipNote = copy.markerArray().at(6);
    EXPECT_EQ(clipNote->value(QStringLiteral("clipName")).toString(), QStringLiteral("Interview"));
    EXPECT_EQ(clipNote->value(QStringLiteral("in")).toString(), QStringLiteral("60"));
    const ReportRow back = copy.markerArray().at(6 + 3);
    EXPECT_EQ(back->value(QStringLiteral("name")).toString(), QStringLiteral("Tab here"));
    EXPECT_EQ(back->value(QStringLiteral("comment")).toString(), QStringLiteral("two lines"));
    EXPECT_EQ(back->value(QStringLiteral("in")).toString(), QStringLiteral("250"));
    EXPECT_EQ(back->value(QStringLiteral("out")).toString(), QStringLiteral("300"));
    EXPECT_EQ(back->value(QStringLiteral("color")).toInt(), 3);
    EXPECT_EQ(back->value(QStringLiteral("sequenceName")).toString(), QStringLiteral("Scene 4"));
    const ReportRow reel = copy.markerArray().last();
    EXPECT_EQ(reel->value(QStringLiteral("sequenceName")).toString(), QStringLiteral("Reel 2"));
    EXPECT_EQ(reel->value(QStringLiteral("in")).toString(), QStringLiteral("30"));
    EXPECT_EQ(reel->value(QStringLiteral("out")).toString(), QStringLiteral("-1"));
    EXPECT_EQ(copy.importMarkerLists(QStringLiteral("avid"), {avid}), 6);
    EXPECT_EQ(copy.markerArray().last()->value(QStringLiteral("color")).toInt(), 0);
}

TEST_F(EditsTest, ListFilesOfEveryShape)
{
    const auto utf16 = [](const QString &text) {
        // The byte-order mark has to be asked for, as the encoder leaves it out by default, and it
        // is what makes the reader take the bytes for UTF-16.
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    const QString header = QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor");
    const QString line = QStringLiteral("Scene 4\tSequence\tM\tC\t01:00:01:00\t00:00:00:00\tBlue");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *kind;
        int records; // -1: none
        int color;
    };
    // An empty file is a list without records, while text that is not valid in its encoding is no
    // list at all. Lines with six or eight fields are passed over without giving up the good line
    // behind them. A last line counts even when no line end follows it, and with CR LF the colour
    // must still be "Blue", without a CR sticking to it.
    const Case cases[] = {
        {"header only", (header + QLatin1Char('\n')).toUtf8(), "fcp", 0, 0},
        {"empty", QByteArray(), "fcp", 0, 0},
        {"six and eight fields",
         (header + "\nA\tB\tC\tD\tE\tF\nA\tB\tC\tD\tE\tF\tG\tH\n" + line + QLatin1Char('\n')).toUtf8(),
         "fcp",
         1,
         5},
        {"UTF-16 with CR", utf16(header + QLatin1Char('\r') + line + QLatin1Char('\r') + line), "fcp", 2, 5},
        {"CR LF", (header + "\r\n" + line + "\r\n" + line + "\r\n").toUtf8(), "fcp", 2, 5},
        {"not UTF-8", QByteArray("Name\tType\n\xff\xfe\tx\tM\tC\t01:00:00:00\t00:00:00:00\tRed\n"), "fcp", -1, 0},
        {"avid cyan", QByteArray("Cue\t01:00:01:00\tV1\tcyan\tSay hi\r\n"), "avid", 1, 0},
        {"avid UTF-16", utf16(QStringLiteral("Cue\t01:00:01:00\tV1\tred\tSay hi\n")), "avid", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("list.txt"));
        testsupport::writeFile(file, c.bytes);
        // The parser is called directly first, because the import's count alone does not show how
        // many records were read from the file.
        const std::optional<QVariantList> list = QLatin1String(c.kind) == QLatin1String("avid")
                                                     ? TWMarkerListParser::avidLocatorListFromFile(file)
                                                     : TWMarkerListParser::fcpMarkerListFromFile(file);
        if (c.records < 0) {
            EXPECT_FALSE(list);
            continue;
        }
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size(), c.records);
        RecordingEdits copy;
        ASSERT_TRUE(copy.load(*projectPath));
        const int added = copy.importMarkerLists(QString::fromLatin1(c.kind), {file});
        // A list without records gives -1 and not 0. The busy test expects 0 from an import that
        // is refused, so callers can tell the two apart.
        EXPECT_EQ(added, c.records == 0 ? -1 : c.records);
        if (c.records > 0) {
            const ReportRow last = copy.markerArray().last();
            EXPECT_EQ(last->value(QStringLiteral("color")).toInt(), c.color);
            // Both kinds of line hold 01:00:01:00, which in the first sequence is 90025 - 90000 =
            // 25.
            EXPECT_EQ(last->value(QStringLiteral("in")).toString(), QStringLiteral("25"));
            if (QLatin1String(c.kind) == QLatin1String("avid")) {
                EXPECT_EQ(last->value(QStringLiteral("comment")).toString(), QStringLiteral("Say hi"));
                // An Avid line has no duration, so the marker gets no out point.
                EXPECT_EQ(last->value(QStringLiteral("out")).toString(), QStringLiteral("-1"));
            }
        }
    }
}

// ---- Nested sequences --------------------------------------------------------------------------------------------

class NestedEditsTest : public testing::Test
{
protected:
    // Each test gets a folder and file of its own, so one test may write next to its project
    // without disturbing the other.
    void SetUp() override
    {
        file = testsupport::makeTempDir(QStringLiteral("nested")) + QStringLiteral("/Main.xml");
        testsupport::writeFile(file, kNestedFile);
        ASSERT_TRUE(document.load(file));
    }
    QString file;
    RecordingEdits document;
};

TEST_F(NestedEditsTest, EveryNestedSequenceIsListedWithItsMarkersAndEffects)
{
    QStringList sequences;
    for (const pembrill::ProjectMenuItem &item : document.sequenceMenu())
        sequences.append(item.title);
    // "Nest A" is used by two clips but listed once: the second use is an empty element with the
    // same id. The nested sequences follow the one that contains them, and the place in this menu
    // is the sequenceIndex the rows carry.
    EXPECT_EQ(sequences, (QStringList{"(none)", "Main", "Nest A", "Nest B"}));

    struct Case
    {
        const char *name;
        int sequenceIndex;
        const char *sequenceName;
        const char *clipName; // nullptr: a sequence marker
        int clipIndex;
        int timebase;
    };
    // Clip numbers start again in each sequence: "Nested clip marker" is on clip 1 of "Nest A"
    // although that clip is the third in the file. The timebase is that of the innermost sequence,
    // so the deepest marker has 30 under an outer 25.
    const Case cases[] = {
        {"Clip marker", 1, "Main", "shot.mov", 1, 25},
        {"Nested clip marker", 2, "Nest A", "shot.mov", 1, 25},
        {"Deep sequence marker", 3, "Nest B", nullptr, 0, 30},
        // Inside the clip "Nest A" of Main, but a marker of the sequence nested there.
        {"Nested sequence marker", 2, "Nest A", nullptr, 0, 25},
        {"Sequence marker", 1, "Main", nullptr, 0, 25},
    };
    // Five rows for five marker elements. The second use of "Nest A" must not list the nested
    // markers again.
    EXPECT_EQ(document.markerArray().size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportRow row = document.marker(QString::fromLatin1(c.name));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value(QStringLiteral("sequenceIndex")).toInt(), c.sequenceIndex);
        EXPECT_EQ(row->value(QStringLiteral("sequenceName")).toString(), QString::fromLatin1(c.sequenceName));
        EXPECT_EQ(row->value(QStringLiteral("timebase")).toInt(), c.timebase);
        if (c.clipName) {
            EXPECT_EQ(row->value(QStringLiteral("clipName")).toString(), QString::fromLatin1(c.clipName));
            EXPECT_EQ(row->value(QStringLiteral("clipIndex")).toInt(), c.clipIndex);
            EXPECT_EQ(row->value(QStringLiteral("parent")).toString(), QString::fromLatin1(c.clipName));
            EXPECT_EQ(row->value(QStringLiteral("parentType")).toString(), QStringLiteral("clip"));
        } else {
            // The clip that holds a nested sequence is not the marker's clip, so not one of the
            // clip keys may be set, not even with an empty value.
            for (const QString &key : markers::clipKeys())
                EXPECT_FALSE(row->contains(key)) << key.toStdString();
            EXPECT_EQ(row->value(QStringLiteral("parent")).toString(), QString::fromLatin1(c.sequenceName));
            EXPECT_EQ(row->value(QStringLiteral("parentType")).toString(), QStringLiteral("sequence"));
        }
    }
    // The deep sequence's drop-frame timing shows its marker's time.
    EXPECT_EQ(markers::inTimecode(*document.marker(QStringLiteral("Deep sequence marker"))),
              QStringLiteral("00:00:00;05"));

    // The filters of every level, with their sequence and clip, and each can be switched off.
    document.setEffectFilter(0, true, QString());
    document.populateFilteredEffectData();
    const ReportRows effects = document.effectTableArray();
    QStringList listed;
    for (const ReportRow &row : effects)
        listed.append(QStringList{row->value(QStringLiteral("name")).toString(),
                                  row->value(QStringLiteral("sequence")).toString(),
                                  row->value(QStringLiteral("clip")).toString()}
                          .join(QLatin1Char('|')));
    EXPECT_EQ(
        listed,
        (QStringList{"Color Corrector|Main|shot.mov", "Gaussian Blur|Nest A|shot.mov", "Sharpen|Nest B|other.mov"}));
    // Row 0 is left out on purpose. "Color Corrector" has no enabled element, and the saved file
    // must show that it has not gained one, hence the empty value behind its name. "Sharpen" had
    // none either and gets one, because it was switched off.
    document.setEffectValue(false, QStringLiteral("enabled"), {1, 2});
    const QString saved = testsupport::makeTempDir(QStringLiteral("nested-saved")) + QStringLiteral("/Main.xml");
    ASSERT_TRUE(document.writeProjectToURL(saved, nullptr));
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-m", "//filter", "-v", "effect/name", "-o", "=", "-v", "enabled", "-n", saved})
                  .trimmed(),
              QStringLiteral("Color Corrector=\nGaussian Blur=FALSE\nSharpen=FALSE"));
}

TEST_F(NestedEditsTest, AMarkerListComesBackOntoItsClipsAndSequences)
{
    const QString list = QFileInfo(file).absolutePath() + QStringLiteral("/Main Markers.txt");
    ASSERT_TRUE(document.exportMarkerList(QStringLiteral("fcp"), list, nullptr));
    const QStringList lines = QString::fromUtf8(testsupport::readFile(list)).split(QLatin1Char('\n'));
    // Each marker's time uses the timing of its own sequence. In "Main", which starts at 90000, in
    // point 40 gives 01:00:01:15, while in "Nest A", which starts at 0, in point 20 gives
    // 00:00:00:20.
    EXPECT_EQ(lines.value(1),
              QStringLiteral("shot.mov\tClip\tClip marker\ton the main clip\t01:00:01:15\t00:00:00:00\tRed"));
    EXPECT_EQ(lines.value(2), QStringLiteral("shot.mov\tClip\tNested clip marker\t\t00:00:00:20\t00:00:00:00\tRed"));
    EXPECT_EQ(lines.value(4),
              QStringLiteral("Nest A\tSequence\tNested sequence marker\t\t00:00:01:05\t00:00:00:10\tRed"));

    // Into a fresh copy of the project: every marker comes back where it was, at the same frames, although two
    // clips share the name "shot.mov" (the one whose media holds the marker's frame takes it).
    RecordingEdits copy;
    ASSERT_TRUE(copy.load(file));
    const int count = int(copy.markerArray().size());
    // The two clips are told apart by frame. 00:00:00:20 is frame 20 in "Nest A", within its
    // clip's media 10 to 60, but 20 - 90000 in "Main", far outside. 01:00:01:15 is frame 40 in
    // "Main", within 0 to 100, but 90040 in "Nest A".
    ASSERT_EQ(copy.importMarkerLists(QStringLiteral("fcp"), {list}), count);
    const ReportRows rows = copy.markerArray();
    for (int i = 0; i < count; ++i) {
        const ReportRow original = rows.at(i);
        // Imported rows follow the originals in the same order, so the counterpart of row i is at
        // count + i.
        const ReportRow back = rows.at(count + i);
        SCOPED_TRACE(original->value(QStringLiteral("name")).toString().toStdString());
        for (const char *key :
             {"name", "in", "out", "sequenceIndex", "sequenceName", "clipName", "clipIndex", "parent", "parentType"})
            EXPECT_EQ(back->value(QString::fromLatin1(key)), original->value(QString::fromLatin1(key))) << key;
        // Compares the nodes and not their names: the new marker must hang under the very same
        // clip or sequence element, which equal names would not prove.
        EXPECT_EQ(pembrill::rowNode(back, QStringLiteral("markerElement")).parent(),
                  pembrill::rowNode(original, QStringLiteral("markerElement")).parent());
    }
    // A clip marker whose clip is gone lands in the first sequence, at its time there.
    ASSERT_TRUE(copy.addMarkerWithName(QStringLiteral("Orphan"),
                                       QStringLiteral("01:00:02:00"),
                                       QString(),
                                       QString(),
                                       QStringLiteral("Blue"),
                                       QStringLiteral("gone.mov"),
                                       QStringLiteral("Clip")));
    const ReportRow orphan = copy.markerArray().last();
    EXPECT_EQ(orphan->value(QStringLiteral("parent")).toString(), QStringLiteral("Main"));
    // With no clip of that name, the time is read in "Main": 90050 - 90000 = 50.
    EXPECT_EQ(orphan->value(QStringLiteral("in")).toString(), QStringLiteral("50"));
}

// ---- Busy ---------------------------------------------------------------------------------------------------

TEST(EditsBusy, EveryEditIsRefusedWhileAPopulateStepRuns)
{
    const QString file = testsupport::makeTempDir(QStringLiteral("busy")) + QStringLiteral("/p.xml");
    testsupport::writeFile(file, kProject);
    RecordingEdits document;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    // The hook stops the thread of the marker step and lets the other step through. While it
    // waits, the condition variable gives up the mutex, so the test can take it to look at the
    // flags.
    document.setPopulateHook([&](MyDocumentEdits::PopulateStep step) {
        if (step != MyDocumentEdits::PopulateStep::Markers)
            return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    // startLoading is called directly, because load() waits for the threads and would not return
    // while the hook holds one of them.
    ASSERT_TRUE(document.startLoading(MyDocumentEdits::kXMLFileType, file));
    {
        std::unique_lock lock(mutex);
        // The predicate covers both orders of events: if the hook has set the flag before this
        // line is reached, the wait ends at once and does not need the notification.
        changed.wait(lock, [&] { return held; });
    }
    // The effects step has ended and its rows are there; the markers' step is held open.
    while (document.populatingEffects)
        std::this_thread::yield();
    // Fills the table from the finished effects step, so that the edits below have a real row to
    // refuse and do not fail merely because the table is empty.
    document.populateFilteredEffectData();
    EXPECT_FALSE(document.canEditTree());
    EXPECT_FALSE(document.addMarker());
    EXPECT_FALSE(document.addMarkerWithName(QStringLiteral("x"), 0, -1, QString(), QString(), QString()));
    EXPECT_FALSE(document.removeEffects({0}));
    document.setEffectValue(false, QStringLiteral("enabled"), {0});
    EXPECT_EQ(document.effectTableArray().value(0)->value(QStringLiteral("enabled")).toInt(),
              0); // Gaussian Blur as read
    document.setEffectFilter(0, true, QString());
    document.populateFilteredEffectData();
    // The edit that tells the most: "Gaussian Blur" was read as off, so only an attempt to switch
    // it on can show whether the edit was refused.
    document.setEffectValue(true, QStringLiteral("enabled"), {0});
    EXPECT_EQ(document.effectTableArray().value(0)->value(QStringLiteral("enabled")).toInt(), 0);
    // 0 is the answer of a refused import; an import that finds no records gives -1.
    EXPECT_EQ(document.importMarkerLists(QStringLiteral("fcp"), {file}), 0);
    EXPECT_EQ(document.changes, 0);
    {
        // The flag is set under the mutex, so the hook cannot check it and go to sleep between the
        // change and the notification. The block ends first, so the woken thread finds the mutex
        // free.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Needed before the test ends as well as for the checks below: the mutex and the condition
    // variable are declared after the document and so are destroyed before it, while the hook
    // still refers to them.
    document.waitForThreads();
    EXPECT_TRUE(document.canEditTree());
    EXPECT_TRUE(document.addMarker());
}

// ---- Send -------------------------------------------------------------------------------------------------

TEST_F(EditsTest, EditsInTwoSequencesAreSentAsOneBinOfRenamedCopies)
{
    // Puts a double in the editor's place that records the requests it gets and can be told to
    // fail. It is taken out again at the end, so later tests do not meet it.
    auto editor = TWFinalCutProDouble::install();
    const QString projectFile = path(QStringLiteral("Feature.fcp"));
    testsupport::writeFile(projectFile, "project");
    editor->addProject(projectFile, kProject);
    ASSERT_TRUE(editor->openProject(projectFile));
    // Names the project this document belongs to. The request that is sent later must carry this
    // path.
    document.projectPath = projectFile;

    // Without edits nothing goes out, and the user is told so.
    document.sendToFCP();
    EXPECT_TRUE(editor->requests(QStringLiteral("iXML")).isEmpty());
    EXPECT_TRUE(document.alerts.last().startsWith(QStringLiteral("No changes to send to Final Cut Pro")));

    // "B one" is edited first and again last. The list keeps the order of first edits, so "Reel 2"
    // stays in front, and the sent bin follows the same order.
    document.updateXMLMarker(document.marker(QStringLiteral("B one")), QStringLiteral("name"), QStringLiteral("B1"));
    document.updateXMLMarker(document.marker(QStringLiteral("Intro")), QStringLiteral("name"), QStringLiteral("I"));
    document.updateXMLMarker(document.marker(QStringLiteral("B one")), QStringLiteral("comment"), QStringLiteral("Z"));
    EXPECT_EQ(document.modifiedSequenceUUIDs(), (QStringList{"SEQ-B", "SEQ-A"}));

    editor->setFailure(QStringLiteral("iXML"), platform::AEError::timeout);
    document.sendToFCP();
    EXPECT_TRUE(document.alerts.last().startsWith(QStringLiteral("Unable to send to Final Cut Pro")));
    // After a failed send the list of edited sequences and the change count must both survive, or
    // a second try would find nothing to send.
    EXPECT_EQ(document.modifiedSequenceUUIDs(), (QStringList{"SEQ-B", "SEQ-A"}));
    EXPECT_GT(document.changes, 0);

    // Removes the failure and also the requests recorded so far, so that the count of one below
    // covers the second try alone.
    editor->clearBehaviours();
    editor->clearRequests();
    document.sendToFCP();
    EXPECT_TRUE(document.alerts.last().startsWith(QStringLiteral("Changes successfully sent to Final Cut Pro")));
    // Only a successful send empties the list and sets the change count back to 0.
    EXPECT_TRUE(document.modifiedSequenceUUIDs().isEmpty());
    EXPECT_EQ(document.changes, 0);
    const QList<TWFinalCutProDouble::Request> sent = editor->requests(QStringLiteral("iXML"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().projectPath, projectFile);
    const QString bin = path(QStringLiteral("bin.xml"));
    testsupport::writeFile(bin, sent.first().xml);
    EXPECT_EQ(testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), bin}).exitCode, 0);
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "/xmeml/bin/name", "-o", "|", "-v", "/xmeml/bin/updatebehavior", bin}),
              QStringLiteral("Pembrill|add"));
    // The id and the name both get the "-Processed" suffix, so the copies stand beside the
    // originals in the editor's project. One attribute is left on each sequence, the id.
    EXPECT_EQ(xmlstarlet({"sel",
                          "-t",
                          "-m",
                          "/xmeml/bin/children/sequence",
                          "-v",
                          "@id",
                          "-o",
                          "|",
                          "-v",
                          "name",
                          "-o",
                          "|",
                          "-v",
                          "count(@*)",
                          "-n",
                          bin})
                  .trimmed(),
              QStringLiteral("Reel 2-Processed|Reel 2-Processed|1\nScene 4-Processed|Scene 4-Processed|1"));
    const QRegularExpression uuidForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"),
                                      QRegularExpression::CaseInsensitiveOption);
    const QStringList uuids = xmlstarlet({"sel", "-t", "-m", "/xmeml/bin/children/sequence", "-v", "uuid", "-n", bin})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The copies need uuids of their own. With the originals' ids kept, the uuid pattern would
    // already fail, as "SEQ-A" does not fit it.
    ASSERT_EQ(uuids.size(), 2);
    for (const QString &uuid : uuids) {
        EXPECT_TRUE(uuidForm.match(uuid).hasMatch()) << uuid.toStdString();
        EXPECT_NE(uuid, QStringLiteral("SEQ-A"));
    }
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "/xmeml/bin/children/sequence[1]/marker/name", bin}),
              QStringLiteral("B1"));
    // The project's own sequences keep their names and uuids.
    EXPECT_EQ(TWXMLParser::stringValuesForQuery(QStringLiteral("//sequence/uuid"), document.xmlDoc()),
              (QStringList{"SEQ-A", "SEQ-B"}));
    TWFinalCutProDouble::uninstall();
}

// ---- Files of other tools ----------------------------------------------------------------------------------

TEST(EditsSharedData, PremiereMarkersAndFinalCutProXMarkers)
{
    const QString data = testsupport::sourceDir() + QStringLiteral("/../shared/data/");
    // The sample files lie outside this source tree, so the test is skipped and not failed where
    // they are not present.
    if (!QFileInfo::exists(data + QStringLiteral("xmeml/premiere_example.xml")))
        GTEST_SKIP() << "../shared/data is not there";
    RecordingEdits document;
    ASSERT_TRUE(document.load(data + QStringLiteral("xmeml/premiere_example.xml")));
    QStringList read;
    for (const ReportRow &row : document.markerArray())
        read.append(row->value(QStringLiteral("name")).toString() + QLatin1Char('|')
                    + row->value(QStringLiteral("in")).toString());
    // The expected list comes from the file itself through another reader, so no names or frames
    // are written out here. Equality also demands document order and that no marker is left out or
    // read twice.
    const QStringList expected = xmlstarlet({"sel",
                                             "-t",
                                             "-m",
                                             "//marker",
                                             "-v",
                                             "name",
                                             "-o",
                                             "|",
                                             "-v",
                                             "in",
                                             "-n",
                                             data + QStringLiteral("xmeml/premiere_example.xml")})
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(read, expected);
    // Each marker belongs to a listed sequence, those of the sequence nested in a clip included.
    for (const ReportRow &row : document.markerArray()) {
        SCOPED_TRACE(row->value(QStringLiteral("in")).toString().toStdString());
        // Index 0 is the menu's "(none)" entry, so a marker with 0 would belong to no sequence.
        EXPECT_GE(row->value(QStringLiteral("sequenceIndex")).toInt(), 1);
        EXPECT_FALSE(row->value(QStringLiteral("parent")).toString().isEmpty());
    }

    const QString fcpx = data + QStringLiteral("fcpxml/fcpx_example.fcpxml");
    const QVariantList records = TWFCPXMLParser::markersFromXMLFile(fcpx, true);
    // The parser can return records without values. These are not imported, so only the others are
    // counted and compared with the result of the import.
    int withValue = 0;
    for (const QVariant &record : records)
        withValue += record.toMap().isEmpty() ? 0 : 1;
    ASSERT_GT(withValue, 0);
    const int before = int(document.markerArray().size());
    EXPECT_EQ(document.importMarkerLists(QStringLiteral("fcpx"), {fcpx}), withValue);
    EXPECT_EQ(document.markerArray().size(), before + withValue);
    // Imported rows are added at the end in the order of the records, so the last row must carry
    // the name of the last record.
    EXPECT_EQ(document.markerArray().last()->value(QStringLiteral("name")).toString(),
              records.last().toMap().value(QStringLiteral("name")).toString());
}
