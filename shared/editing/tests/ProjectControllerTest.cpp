/*
 * Takes a project controller through its ways of getting a project: from an XML file, from the
 * double of the editor, and through the export script for Premiere Pro. A load that fails has to
 * leave the document already held as it was, so the tests load kProject first and count its nodes
 * again after bad input. Lookups by uuid and the naming of a movie's codec have tests of their
 * own; the codec test is skipped without ffmpeg and mediainfo.
 */
#include "TWFCPProjectController.h"

#include "EditorDoubleTest.h"
#include "Machine.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWFinalCutProDouble.h"
#include "TWLog.h"
#include "TWPremiere.h"
#include "TWPremiereEvents.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/time.h>

using platform::XMLDocument;
using platform::XMLNode;

namespace {

// The counts below rest on this text: two clips and three sequences. U-2 stands on both the bin
// and its first sequence, so a lookup has to heed the element type; U-3 and U-4 sit one level too
// deep to belong to the sequence or clip around them. One uuid holds both kinds of quote, which no
// single XPath 1.0 literal can.
const QByteArray kProject = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5">
  <project>
    <name>Show</name>
    <children>
      <clip id="masterclip-1"><name>Caf&#233; "A" &amp; 'B'</name><uuid>U-1</uuid></clip>
      <bin><name>Bin</name><uuid>U-2</uuid><children>
        <sequence id="seq-a"><name>Cut</name><uuid>U-2</uuid></sequence>
        <sequence id="seq-b"><name>Cut "2"</name><uuid>it's "quoted"</uuid></sequence>
        <sequence id="seq-c"><name>Deep</name><media><uuid>U-3</uuid></media></sequence>
      </children></bin>
      <clip id="masterclip-2"><name>Other</name><file><uuid>U-4</uuid></file></clip>
    </children>
  </project>
</xmeml>
)";

class ProjectControllerTest : public EditorDoubleTest
{
protected:
    // A failed write is recorded, yet the path is still returned, so the call can stand inside an
    // argument list. ASSERT_TRUE would not compile here, as it needs a function returning void.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }
    // A node without an id still adds an entry, so the result has the length and order of the
    // input.
    static QStringList ids(const QList<XMLNode> &nodes)
    {
        QStringList result;
        for (const XMLNode &node : nodes)
            result.append(node.attributeForName(QStringLiteral("id")).stringValue());
        return result;
    }
};

} // namespace

// One controller goes through the whole test, each step relying on the document left by the one
// before. show.xml has to stay on disk, because the last step loads it again.
TEST_F(ProjectControllerTest, LoadsFilesAndKeepsItsDocumentWhenTextDoesNotParse)
{
    TWFCPProjectController controller;
    ASSERT_FALSE(controller.xmlDoc().isNull());
    EXPECT_TRUE(controller.xmlDoc().rootElement().isNull()) << "a new controller holds an empty document";
    EXPECT_TRUE(controller.nodesForQuery(QStringLiteral("//clip")).isEmpty());

    EXPECT_FALSE(controller.setXmlDocFromFilePath(folder + QStringLiteral("/missing.xml")));
    ASSERT_TRUE(controller.setXmlDocFromFilePath(write(QStringLiteral("show.xml"), kProject)));
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//clip")).size(), 2);

    // Text that does not parse is refused, and the project already held stays.
    EXPECT_FALSE(controller.setXmlDocFromFilePath(write(QStringLiteral("broken.xml"), "<xmeml><clip></xmeml>")));
    // The refused text has a single clip, so a count of 2 shows that nothing of it got in.
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//clip")).size(), 2);

    // A file that declares entities (here an external one) is refused; the project already held stays.
    const QString secret = write(QStringLiteral("secret.txt"), "TOPSECRET");
    // The entity points at a real file with a known word; if it were expanded, that word would be
    // the text of n.
    EXPECT_FALSE(controller.setXmlDocFromFilePath(
        write(QStringLiteral("xxe.xml"),
              "<!DOCTYPE x [<!ENTITY s SYSTEM \"file://" + QFile::encodeName(secret) + "\">]><x><n>&s;</n></x>")));
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//clip")).size(), 2);
    EXPECT_FALSE(
        controller.stringValuesForQuery(QStringLiteral("//n")).join(QString()).contains(QStringLiteral("TOPSECRET")));

    controller.xmlDocSelect(folder + QStringLiteral("/show.xml"));
    // The absolute path picks the project's own name; //name would also bring those of the clips,
    // the bin and the sequences.
    EXPECT_EQ(controller.stringValuesForQuery(QStringLiteral("/xmeml/project/name")), QStringList{"Show"});
}

// The first good load fills the document whose three sequences the later failures must leave
// alone, so the order of the steps matters.
TEST_F(ProjectControllerTest, LoadsFromTheEditor)
{
    TWFCPProjectController controller;
    // No project file: the editor is not asked.
    EXPECT_FALSE(controller.loadXMLFromFCP(folder + QStringLiteral("/None.fcp")));
    EXPECT_TRUE(editor->requests().isEmpty());

    const QString path = folder + QStringLiteral("/Show.fcp");
    editor->addProject(path, kProject);
    // With the double marked as not running, loadXMLFromFCP() has to start it before it can ask
    // for the project.
    editor->setRunning(false);
    ASSERT_TRUE(controller.loadXMLFromFCP(path));
    EXPECT_EQ(editor->openProjects(), QStringList{path}) << "started, and the project stays open";
    EXPECT_EQ(ids(controller.nodesForQuery(QStringLiteral("//sequence"))), (QStringList{"seq-a", "seq-b", "seq-c"}));

    ASSERT_TRUE(controller.loadTOCFromFCP(path));
    EXPECT_TRUE(editor->requests().last().eventID == QLatin1String("eTCX"));

    // An answer that does not parse leaves the project as it was: none of the document vanishes.
    const QString broken = folder + QStringLiteral("/Broken.fcp");
    // The double knows this project, so both loads get an answer and fail on its text, not on a
    // missing file.
    editor->addProject(broken, "<xmeml><project></xmeml>");
    EXPECT_FALSE(controller.loadXMLFromFCP(broken));
    EXPECT_FALSE(controller.loadTOCFromFCP(broken));
    // One matching line is expected after two refused loads; logging from both, or from neither,
    // fails here.
    EXPECT_EQ(systemLog().filter(QRegularExpression(QStringLiteral("^Error importing XML: .+"))).size(), 1);
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//sequence")).size(), 3);

    // An editor that answers nothing.
    editor->setReplyWithoutData(QStringLiteral("eXML"));
    EXPECT_FALSE(controller.loadXMLFromFCP(path));
    // fcpProjectSelect() is judged by its effect alone: the three sequences must still be there.
    controller.fcpProjectSelect(path);
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//sequence")).size(), 3);
}

TEST_F(ProjectControllerTest, FindsElementsByUUIDAndType)
{
    TWFCPProjectController controller;
    ASSERT_TRUE(controller.setXmlDocFromFilePath(write(QStringLiteral("show.xml"), kProject)));
    struct Case
    {
        const char *uuid;
        const char *type;
        const char *id; // nullptr: none
    };
    // The two U-2 rows must give different elements for one uuid, and the empty uuid must find
    // nothing, not the first clip.
    const Case cases[] = {
        {"U-2", "sequence", "seq-a"}, // the bin of that uuid is of another name
        {"U-2", "bin", ""},           // the bin has no id attribute, but is found
        {"it's \"quoted\"", "sequence", "seq-b"},
        {"U-3", "sequence", nullptr}, // only its own uuid child counts
        {"U-1", "clip", "masterclip-1"},
        {"U-1", "sequence", nullptr},
        {"", "clip", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uuid);
        const XMLNode node = controller.nodeWithUUID(QString::fromUtf8(c.uuid), QString::fromLatin1(c.type));
        // In the table nullptr means no node at all and "" a node without an id: the row for the
        // bin goes on and compares the absent attribute's text with "".
        if (!c.id) {
            EXPECT_TRUE(node.isNull());
            continue;
        }
        ASSERT_FALSE(node.isNull());
        EXPECT_EQ(node.name(), QString::fromLatin1(c.type));
        EXPECT_EQ(node.attributeForName(QStringLiteral("id")).stringValue(), QString::fromLatin1(c.id));
    }

    controller.setClips(controller.nodesForQuery(QStringLiteral("//clip")));
    EXPECT_EQ(controller.clipNodeWithUUID(QStringLiteral("U-1")), controller.clips().value(0));
    EXPECT_TRUE(controller.clipNodeWithUUID(QStringLiteral("U-4")).isNull()) << "a uuid below the clip is not its own";
    // The parser has resolved the references: &#233; arrives as é and &amp; as &.
    EXPECT_EQ(controller.firstNodeForQuery(QStringLiteral("//clip/name")).stringValue(),
              QStringLiteral("Caf\u00e9 \"A\" & 'B'"));
    EXPECT_TRUE(controller.firstNodeForQuery(QStringLiteral("//clip[")).isNull());
}

TEST_F(ProjectControllerTest, NamesTheCodecOfAMovieLikeMediainfo)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("mediainfo")))
        GTEST_SKIP() << "ffmpeg or mediainfo is not installed";
    // The two names are kept apart because they differ for the same file: AVC beside H.264, VC-3
    // beside DNxHD.
    struct Case
    {
        const char *name;
        QStringList arguments;
        const char *mediainfoFormat;
        const char *codec;
    };
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=size=256x144:rate=25", "-frames:v", "1"};
    const QList<Case> cases = {
        {"prores.mov", picture + QStringList{"-c:v", "prores_ks"}, "ProRes", "ProRes"},
        {"h264.mov", picture + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "AVC", "H.264"},
        {"dnxhr.mov",
         picture + QStringList{"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"},
         "VC-3",
         "DNxHD"},
    };
    TWFCPProjectController controller;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
        const testsupport::ProcessResult made = testsupport::run(
            QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + c.arguments + QStringList{path});
        // Ends the whole test when an encode fails, since later steps use prores.mov again.
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const testsupport::ProcessResult info
            = testsupport::run(QStringLiteral("mediainfo"), {QStringLiteral("--Inform=Video;%Format%"), path});
        // mediainfo vouches for the file first, so a mismatch on the next line points at
        // codecNameForFile() and not at the encode.
        EXPECT_EQ(QString::fromUtf8(info.standardOutput).trimmed(), QString::fromLatin1(c.mediainfoFormat));
        EXPECT_EQ(controller.codecNameForFile(path), QString::fromLatin1(c.codec));
        EXPECT_TRUE(controller.hasOpenMovie()) << "the movie stays open until the next question";
    }

    // A movie written by GStreamer.
    if (testsupport::haveTool(QStringLiteral("gst-launch-1.0"))) {
        const QString path = folder + QStringLiteral("/gst.mov");
        const testsupport::ProcessResult made = testsupport::run(QStringLiteral("gst-launch-1.0"),
                                                                 {"-q",
                                                                  "videotestsrc",
                                                                  "num-buffers=3",
                                                                  "!",
                                                                  "video/x-raw,width=64,height=48",
                                                                  "!",
                                                                  "x264enc",
                                                                  "!",
                                                                  "qtmux",
                                                                  "!",
                                                                  "filesink",
                                                                  "location=" + path});
        // A pipeline that fails, for instance because x264enc is not installed, is passed over and
        // not reported.
        if (made.exitCode == 0) {
            EXPECT_EQ(controller.codecNameForFile(path), QStringLiteral("H.264"));
        }
    }

    // Sound only, and a file that is no movie: "Unknown", and no movie left open.
    const QString sound = folder + QStringLiteral("/sound.mov");
    ASSERT_EQ(
        testsupport::run(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.1", "-c:a", "pcm_s16le", sound})
            .exitCode,
        0);
    EXPECT_EQ(controller.codecNameForFile(sound), QStringLiteral("Unknown"));
    EXPECT_FALSE(controller.hasOpenMovie());
    // Opens a movie again, as the sound file left none; without this the next hasOpenMovie() check
    // would hold before notes.txt was even asked about.
    controller.codecNameForFile(folder + QStringLiteral("/prores.mov"));
    EXPECT_EQ(controller.codecNameForFile(write(QStringLiteral("notes.txt"), "not a movie")),
              QStringLiteral("Unknown"));
    EXPECT_FALSE(controller.hasOpenMovie());
    EXPECT_EQ(controller.codecNameForFile(folder + QStringLiteral("/missing.mov")), QStringLiteral("Unknown"));
}

// Runs the load without Premiere Pro: the lambda given as runTask plays the program's part,
// answering first with kProject and then with text that does not parse.
TEST_F(ProjectControllerTest, LoadsWhatPremiereExports)
{
    platform::Machine::setOverrides({[] { return false; }, {}, {}});
    TWPremiere::setVersionLookup([] { return QStringList{"6.0"}; });
    const QString running = folder + QStringLiteral("/Adobe Premiere Pro.app");
    ASSERT_TRUE(QDir().mkpath(running + QStringLiteral("/Contents")));
    ASSERT_TRUE(
        platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("CFBundleVersion"), QStringLiteral("6.0.2")}},
                                          running + QStringLiteral("/Contents/Info.plist")));
    editor->addApplication(TWPremiere::kBundleIdentifier, running, true);

    // The stand-in for Premiere Pro writes the export where the script says, finished a while ago.
    QByteArray exported = kProject;
    // Both locals are captured by reference: the lambda appends to commands, and whatever exported
    // holds at that moment is what the next export writes.
    QStringList commands;
    TWPremiereEvents::environment().runTask = [&](const QString &, const QStringList &arguments, double) {
        const QString script = QString::fromUtf8(testsupport::readFile(arguments.last()));
        // Takes the first call of the form app.name('text') with no quote or backslash in the
        // text. From app.openDocument('/tmp/Show.prproj') it captures openDocument and
        // /tmp/Show.prproj.
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("app\\.(\\S+)\\('([^'\\\\]*)'\\)")).match(script);
        // A failed ASSERT leaves only the lambda; the load under test goes on, and the failure is
        // still reported.
        ASSERT_TRUE(match.hasMatch()) << script.toStdString();
        commands.append(match.captured(1));
        if (match.captured(1) != QLatin1String("project.exportFinalCutProXML"))
            return;
        const QString output = match.captured(2);
        ASSERT_TRUE(testsupport::writeFile(output, exported));
        // utimes() takes the access time, then the modification time; both become 1000000000
        // seconds after 1970, which is in September 2001.
        const struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(output).constData(), past), 0);
    };
    TWPremiereEvents::environment().pause = [](double) {};
    TWPremiereEvents::environment().alertSheet = [](const QString &, const QString &) {};

    TWFCPProjectController controller;
    ASSERT_TRUE(controller.loadXMLFromPremiere(folder + QStringLiteral("/Show.prproj")));
    EXPECT_EQ(commands, (QStringList{"openDocument", "project.exportFinalCutProXML"}));
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//sequence")).size(), 3);

    exported = "<xmeml><unclosed></xmeml>";
    EXPECT_FALSE(controller.loadXMLFromPremiere(folder + QStringLiteral("/Show.prproj")));
    EXPECT_EQ(controller.nodesForQuery(QStringLiteral("//sequence")).size(), 3);

    // Tests run later in the same process would otherwise call the lambda, whose captured locals
    // are gone once this test returns.
    TWPremiereEvents::resetEnvironment();
    TWPremiere::setVersionLookup({});
    platform::Machine::resetOverrides();
}
