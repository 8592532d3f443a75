/*
 * The tests run the TWAppleEvents calls against an editor double that records each request it gets
 * and keeps its own open projects, contents and running state. A test usually registers projects,
 * opens some in the double, makes a call, and then compares the recorded event IDs, the double's
 * state and the system log. These three build up during a test, so a phase that checks exact lists
 * clears the requests, behaviours or log first. The value tests further down need no double, and
 * the version tests take the channel away and read bundles from disk instead.
 */
#include "TWAppleEvents.h"

#include "EditorDoubleTest.h"
#include "PropertyList.h"
#include "StandardFolders.h"
#include "SystemLog.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <mutex>

using platform::aeCode;
using Request = TWFinalCutProDouble::Request;

namespace {

// Several tests depend on details of this document. The third sequence has no name, so the
// sequence listing must leave it out. The first one carries a timebase and a clip item, which lets
// a table of contents be told from a full export. SEQ-2 is a small element whose exported start
// can be compared literally.
const QByteArray kProject = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5">
  <project>
    <name>Show</name>
    <children>
      <bin>
        <name>Selects</name>
        <uuid>BIN-1</uuid>
        <children>
          <clip id="c1"><name>Interview</name><uuid>CLIP-1</uuid><duration>100</duration>
            <file id="f1"><pathurl>file://localhost/media/a.mov</pathurl></file></clip>
        </children>
      </bin>
      <sequence id="s1"><name>Cut 1</name><uuid>SEQ-1</uuid><duration>200</duration>
        <rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>
        <media><video><track><clipitem id="ci1"><name>Interview</name></clipitem></track></video></media>
      </sequence>
      <sequence id="s2"><name>Cut 2</name><uuid>SEQ-2</uuid></sequence>
      <sequence id="nameless"><uuid>SEQ-3</uuid></sequence>
    </children>
  </project>
</xmeml>
)";

// Tests that drive the editor double and read the system log.
class AppleEventsTest : public EditorDoubleTest
{
protected:
    // Registers the project with the double and puts its file on disk, but does not open it. A
    // test that needs it open has to call openProject with the returned path.
    QString project(const QString &name)
    {
        const QString path = folder + QLatin1Char('/') + name;
        editor->addProject(path, kProject);
        return path;
    }
    // Gives the IDs in the order the double received them, counted from the last clearRequests, so
    // a comparison checks the sequence of events as well as their presence.
    QStringList eventIDs()
    {
        QStringList ids;
        for (const Request &request : editor->requests())
            ids.append(request.eventID);
        return ids;
    }
};

} // namespace

TEST_F(AppleEventsTest, ListsOpenProjectsInTheEditorsOrder)
{
    const QString b = project(QStringLiteral("B Project.fcp"));
    const QString a = project(QStringLiteral("A Proj\u00e9t.fcp"));
    const QString gone = project(QStringLiteral("Gone.fcp"));
    // The result is an optional: a running editor with nothing open gives a list that is present
    // and empty, which differs from no list at all.
    EXPECT_EQ(TWAppleEvents::listOfOpenFCPProjects(), QStringList{});
    editor->openProject(b);
    editor->openProject(a);
    // B was opened before A, so sorting by name would fail here.
    EXPECT_EQ(TWAppleEvents::listOfOpenFCPProjects(), (QStringList{b, a}));

    // The walk stops at a project whose file is no longer there.
    editor->openProject(gone);
    // This project's file stays on disk. Its absence from the result shows that the walk ends at
    // the missing file and does not just skip it.
    editor->openProject(project(QStringLiteral("After.fcp")));
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_EQ(TWAppleEvents::listOfOpenFCPProjects(), (QStringList{b, a}));

    // An editor that does not answer gives an empty list; one that does not run gives none.
    editor->setFailure(QStringLiteral("fcLP"), platform::AEError::timeout);
    EXPECT_EQ(TWAppleEvents::listOfOpenFCPProjects(), QStringList{});
    // The check at the end compares the whole log, so lines left by the earlier calls have to go
    // first.
    clearLog();
    editor->setRunning(false);
    EXPECT_FALSE(TWAppleEvents::isFCPRunning());
    EXPECT_FALSE(TWAppleEvents::listOfOpenFCPProjects().has_value());
    // Two calls were made, but one line is expected: asking whether the editor runs logs nothing
    // by itself.
    EXPECT_EQ(systemLog(), QStringList{"Error: Final Cut Pro is not running."});
}

TEST_F(AppleEventsTest, ExportOfAProjectThatIsNotOpenNeedsLaunch)
{
    const QString path = project(QStringLiteral("Show.fcp"));

    // Without launch: logged, nothing sent.
    EXPECT_FALSE(TWAppleEvents::getProjectXMLData(path, false, true).has_value());
    EXPECT_TRUE(systemLog().contains(QStringLiteral("Error: project is not open.")));
    EXPECT_TRUE(editor->requests(QStringLiteral("eXML")).isEmpty());
    EXPECT_TRUE(editor->requests(QStringLiteral("open")).isEmpty());
    // The text variant passes missing data on as a null string, so a caller can tell it from an
    // export that is present but empty.
    EXPECT_TRUE(TWAppleEvents::getProjectXML(path).isNull());

    // With launch and close: opened, exported, then closed with saving.
    editor->clearRequests();
    const std::optional<QByteArray> data = TWAppleEvents::getProjectXMLData(path, true, true);
    ASSERT_TRUE(data.has_value());
    EXPECT_FALSE(data->endsWith('\0')) << "the editor's trailing NUL is cut off";
    EXPECT_TRUE(data->contains("<name>Show</name>"));
    // The list of open projects is asked for first, because its answer decides whether the project
    // must be opened, and so also whether it is closed at the end.
    EXPECT_EQ(eventIDs(), (QStringList{"fcLP", "open", "eXML", "cfcP"}));
    const Request close = editor->requests(QStringLiteral("cfcP")).value(0);
    EXPECT_EQ(close.projectPath, path);
    EXPECT_EQ(close.urlPath, path);
    EXPECT_EQ(close.flag, true) << "closed saving its changes";
    // List equality is sensitive to order, so the parameters must be added to the event in this
    // sequence too.
    EXPECT_EQ(close.keywords, (QList<platform::AECode>{aeCode("fcpP"), aeCode("fcpU"), aeCode("fcCF")}));
    EXPECT_TRUE(editor->openProjects().isEmpty());

    // Already open: exported and left open, close or not.
    editor->openProject(path);
    editor->clearRequests();
    EXPECT_FALSE(TWAppleEvents::getProjectXML(path, false, true).isEmpty());
    // The close argument is true here, yet no cfcP follows: a project is closed only if this call
    // had opened it. Otherwise an export would shut a project the user is working in.
    EXPECT_EQ(eventIDs(), (QStringList{"fcLP", "eXML"}));
    EXPECT_EQ(editor->openProjects(), QStringList{path});
}

TEST_F(AppleEventsTest, LaunchStartsTheEditorAndClosesWhatItOpened)
{
    const QString path = project(QStringLiteral("Show.fcp"));
    // The project is known to the double but the editor is stopped, so the launch argument has to
    // bring up both.
    editor->setRunning(false);
    const QString xml = TWAppleEvents::getProjectXML(path, true, true);
    EXPECT_TRUE(xml.contains(QStringLiteral("<uuid>SEQ-1</uuid>")));
    EXPECT_TRUE(editor->running());
    EXPECT_EQ(editor->requests(QStringLiteral("open")).value(0).flag, true) << "brought to the front";
    EXPECT_EQ(editor->requests(QStringLiteral("cfcP")).size(), 1);

    // Without launch and without the editor: nothing at all, and no complaint about the project.
    editor->setRunning(false);
    editor->clearRequests();
    clearLog();
    // The last argument refuses the launch. The stopped editor ends the call before any request
    // goes out, so the log stays empty, whereas a running editor without the project makes an
    // export log that the project is not open.
    EXPECT_FALSE(TWAppleEvents::getItemXMLData(QStringLiteral("SEQ-1"), path, false).has_value());
    EXPECT_TRUE(editor->requests().isEmpty());
    EXPECT_TRUE(systemLog().isEmpty());
}

TEST_F(AppleEventsTest, ExportsItemsAndReportsFailures)
{
    const QString path = project(QStringLiteral("Show.fcp"));
    editor->openProject(path);

    const QString item = TWAppleEvents::getItemXML(QStringLiteral("SEQ-2"), path);
    // The item comes back as a complete document: the XML declaration, the doctype and an xmeml
    // root are wrapped around the bare sequence element.
    EXPECT_TRUE(item.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"
                                               "<xmeml version=\"5\"><sequence id=\"s2\">")))
        << item.toStdString();
    const Request request = editor->requests(QStringLiteral("gXML")).value(0);
    EXPECT_EQ(request.itemUUID, QStringLiteral("SEQ-2"));
    EXPECT_EQ(request.keywords, (QList<platform::AECode>{aeCode("fcpP"), aeCode("fcIU")}));

    struct Case
    {
        const char *behaviour;
        const char *logged;
    };
    // Both cases end in a null string for the caller, and only the log line tells a send that
    // failed from a reply that arrived without XML.
    for (const Case &c : {Case{"fail", "Error sending AppleEvent"}, Case{"no data", "Error getting XML information"}}) {
        SCOPED_TRACE(c.behaviour);
        // Behaviours stay set until cleared. Without this the failure from the first case would
        // still apply in the second and hide the empty reply.
        editor->clearBehaviours();
        if (QByteArray(c.behaviour) == "fail")
            editor->setFailure(QStringLiteral("gXML"), platform::AEError::eventNotHandled);
        else
            editor->setReplyWithoutData(QStringLiteral("gXML"));
        clearLog();
        EXPECT_TRUE(TWAppleEvents::getItemXML(QStringLiteral("SEQ-2"), path).isNull());
        EXPECT_EQ(systemLog(), QStringList{QString::fromLatin1(c.logged)});
    }
    // An item the editor does not have: the reply carries no data.
    editor->clearBehaviours();
    EXPECT_FALSE(TWAppleEvents::getItemXMLData(QStringLiteral("NONE"), path, false).has_value());
}

TEST_F(AppleEventsTest, ImportSendsTheEscapedDocumentAndLeavesOutAMissingProject)
{
    const QString path = project(QStringLiteral("Show.fcp"));
    editor->openProject(path);
    const QString text
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml version=\"5\">"
                         "<bin><name>Caf\u00e9\r\t\n&amp; \U0001F600</name></bin></xmeml>");
    ASSERT_TRUE(TWAppleEvents::sendXMLToFCP(text, path));
    Request import = editor->requests(QStringLiteral("iXML")).value(0);
    // Non-ASCII characters travel as decimal references, for example U+00E9 as 233 and U+1F600 as
    // 128512. The carriage return needs one too, since an XML parser turns a raw one into a line
    // feed. The existing &amp; stays as it is, because the text is already markup and a second
    // escape would change its meaning.
    EXPECT_EQ(import.xml,
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml version=\"5\">"
                         "<bin><name>Caf&#233;&#13;\t\n&amp; &#128512;</name></bin></xmeml>"));
    EXPECT_EQ(import.keywords, (QList<platform::AECode>{aeCode("fcpP"), aeCode("xmlD")}));
    // A tick is a sixtieth of a second, so 36000 ticks allow the editor ten minutes for a long
    // import.
    EXPECT_EQ(import.timeoutTicks, 36000);
    EXPECT_TRUE(editor->isProjectModified(path));
    // The double has read the references and stored the characters as UTF-8, so the name survives
    // the round trip. Only the carriage return is still written as a reference.
    EXPECT_TRUE(editor->projectXML(path).contains("<name>Caf\xc3\xa9&#13;\t\n&amp; \xf0\x9f\x98\x80</name>"))
        << editor->projectXML(path).toStdString();

    // A project path whose file is missing goes unmentioned; the event is still sent.
    editor->clearRequests();
    ASSERT_TRUE(
        TWAppleEvents::sendXMLToFCP(QStringLiteral("<xmeml version=\"5\"/>"), folder + QStringLiteral("/No.fcp")));
    import = editor->requests(QStringLiteral("iXML")).value(0);
    // Only the document parameter is left. The call succeeds all the same, so a true result does
    // not mean that the named project was used.
    EXPECT_EQ(import.keywords, QList<platform::AECode>{aeCode("xmlD")});
    EXPECT_TRUE(import.projectPath.isEmpty());

    // Delivered counts as done whatever the editor answered; a failed send does not.
    EXPECT_TRUE(TWAppleEvents::sendXMLToFCP(QStringLiteral("not xml"), QString()));
    editor->setRunning(false);
    clearLog();
    EXPECT_FALSE(TWAppleEvents::sendXMLToFCP(QStringLiteral("<xmeml/>"), path));
    // -600 is the system's code for a process that was not found. This path adds the number to its
    // message, while the item export above logs the message without one.
    EXPECT_EQ(systemLog(), QStringList{"Error sending AppleEvent: -600"});
}

TEST_F(AppleEventsTest, EscapesByCodePoint)
{
    struct Case
    {
        // UTF-16 text lets a case hold a surrogate pair. U+1F600 takes two units here but must
        // come out as one reference, so the escaping has to join the pair before it writes the
        // number.
        const char16_t *text;
        const char16_t *escaped;
    };
    // The fourth row marks the boundary: U+009F, which is 159, stays as it is and U+00A0, which is
    // 160, becomes a reference. Tab, line feed, ampersand, angle bracket and quotes pass through
    // unchanged, and empty text stays empty.
    const Case cases[] = {
        {u"caf\u00e9", u"caf&#233;"},
        {u"a\rb", u"a&#13;b"},
        {u"\t\n&<\"'", u"\t\n&<\"'"},
        {u"\u009f\u00a0", u"\u009f&#160;"},
        {u"\U0001F600", u"&#128512;"},
        {u"", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWAppleEvents::escapeCharactersInXMLString(QString::fromUtf16(c.text)),
                  QString::fromUtf16(c.escaped));
}

TEST_F(AppleEventsTest, SequencesComeFromTheTableOfContentsFromVersion7On)
{
    const QString path = project(QStringLiteral("Show.fcp"));
    editor->openProject(path);
    struct Case
    {
        const char *version;
        const char *event;
    };
    // Version 7.0.3 is asked for the table of contents, while 6.0.6 falls back to exporting the
    // whole project. Both ways must give the same sequences.
    for (const Case &c : {Case{"7.0.3", "eTCX"}, Case{"6.0.6", "eXML"}}) {
        SCOPED_TRACE(c.version);
        editor->setVersion(QString::fromLatin1(c.version));
        editor->clearRequests();
        const std::optional<QList<platform::XMLNode>> sequences = TWAppleEvents::sequencesInProject(path);
        ASSERT_TRUE(sequences.has_value());
        QStringList ids;
        for (const platform::XMLNode &sequence : *sequences)
            ids.append(sequence.attributeForName(QStringLiteral("id")).stringValue());
        // The sequence with the id "nameless" is missing from both results, so the filter on names
        // applies to either source.
        EXPECT_EQ(ids, (QStringList{"s1", "s2"}));
        EXPECT_EQ(editor->requests(QString::fromLatin1(c.event)).size(), 1);
        // The event is also the last one sent, so getting the sequences does not close the project
        // or send anything else afterwards.
        EXPECT_TRUE(editor->requests().last().eventID == QLatin1String(c.event));
    }
    // The table of contents holds the names, not the media.
    const QString contents = TWAppleEvents::getTOC(path);
    EXPECT_TRUE(contents.contains(QStringLiteral("<uuid>SEQ-1</uuid>")));
    EXPECT_TRUE(contents.contains(QStringLiteral("<timebase>25</timebase>")));
    EXPECT_FALSE(contents.contains(QStringLiteral("clipitem")));
    EXPECT_FALSE(contents.contains(QStringLiteral("pathurl")));

    // A project that cannot be had gives none.
    editor->setRunning(false);
    // Stopping the editor would not be enough if the call may launch it, since an open request can
    // start it again. With the open failing as well, there is no way left to reach the project.
    editor->setFailure(QStringLiteral("open"), platform::AEError::processNotFound);
    EXPECT_FALSE(TWAppleEvents::sequencesInProject(path).has_value());
}

TEST_F(AppleEventsTest, TableOfContentsOpensQuietlyAndNeverCloses)
{
    const QString path = project(QStringLiteral("Show.fcp"));
    // The editor runs but the project is not open. The project export logs an error in this state,
    // whereas the table of contents must give nothing without a word.
    EXPECT_FALSE(TWAppleEvents::getTOCData(path, false).has_value());
    EXPECT_TRUE(systemLog().isEmpty()) << systemLog().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(TWAppleEvents::getTOCData(path, true).has_value());
    EXPECT_EQ(editor->requests(QStringLiteral("open")).value(0).flag, false) << "opened without coming forward";
    EXPECT_TRUE(editor->requests(QStringLiteral("cfcP")).isEmpty());
    EXPECT_EQ(editor->openProjects(), QStringList{path});
}

TEST_F(AppleEventsTest, OpensItemsSavesAndCloses)
{
    // The space and the accented letter check that a path reaches the editor and comes back in the
    // requests unchanged.
    const QString path = project(QStringLiteral("My Show \u00e9.fcp"));
    TWAppleEvents::openItem(QStringLiteral("SEQ-1"), path, true);
    // The project was not open, so the launch argument puts an open between the listing and the
    // request for the item.
    EXPECT_EQ(eventIDs(), (QStringList{"fcLP", "open", "fcOI"}));
    EXPECT_EQ(editor->requests(QStringLiteral("fcOI")).value(0).itemUUID, QStringLiteral("SEQ-1"));

    // The import gives the save something to write. The double then counts the project as modified
    // until it is saved, and the checks below look at both that mark and the file.
    ASSERT_TRUE(
        TWAppleEvents::sendXMLToFCP(QStringLiteral("<xmeml version=\"5\"><bin><name>New</name></bin></xmeml>"), path));
    EXPECT_TRUE(TWAppleEvents::saveProject(path));
    const Request save = editor->requests(QStringLiteral("sfcP")).value(0);
    EXPECT_EQ(save.urlPath, path);
    EXPECT_EQ(save.flag, true);
    EXPECT_FALSE(editor->isProjectModified(path));
    EXPECT_TRUE(testsupport::readFile(path).contains("<name>New</name>"));

    // Closing without saving drops the import made since.
    TWAppleEvents::sendXMLToFCP(QStringLiteral("<xmeml version=\"5\"><bin><name>Dropped</name></bin></xmeml>"), path);
    TWAppleEvents::closeProject(path, false);
    EXPECT_EQ(editor->requests(QStringLiteral("cfcP")).value(0).flag, false);
    // The double falls back to the saved contents, so this would still find the name if the close
    // had saved.
    EXPECT_FALSE(editor->projectXML(path).contains("Dropped"));
    EXPECT_TRUE(editor->openProjects().isEmpty());

    editor->setRunning(false);
    clearLog();
    EXPECT_FALSE(TWAppleEvents::saveProject(path));
    // closeProject returns nothing, so its failure shows only in the log. Each of the two calls
    // adds one line.
    TWAppleEvents::closeProject(path, true);
    EXPECT_EQ(systemLog(),
              (QStringList{"Error: Final Cut Pro is not running.", "Error: Final Cut Pro is not running."}));
}

TEST(AppleEventsValues, FormatDataCutsOneTrailingNul)
{
    // The explicit length is needed because the constructor would otherwise stop at the first NUL
    // and the test data would lose it.
    EXPECT_EQ(TWAppleEvents::formatData(QByteArray("abcd\0", 5)), QByteArray("abcd"));
    EXPECT_EQ(TWAppleEvents::formatData(QByteArray("abcd")), QByteArray("abcd"));
    // Only one NUL goes: four bytes become three, and the NUL that is left counts as data.
    EXPECT_EQ(TWAppleEvents::formatData(QByteArray("ab\0\0", 4)), QByteArray("ab\0", 3));
    EXPECT_EQ(TWAppleEvents::formatData(QByteArray()), QByteArray());
}

TEST(AppleEventsValues, GeneratesUpperCaseUUIDs)
{
    const QString uuid = TWAppleEvents::generateUUID();
    // The pattern is anchored at both ends, so braces around the UUID or lower-case digits would
    // fail.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(uuid)
                    .hasMatch())
        << uuid.toStdString();
    EXPECT_NE(uuid, TWAppleEvents::generateUUID());
}

// The installed editor as the Applications folder holds it: the production channel, fake bundles.
struct VersionCase
{
    const char *version; // nullptr: no bundle at all
    const char *where;   // the bundle's place in the local Applications folder
    // nullptr means that no version text is expected.
    const char *versionString;
    int major;
    // The highest xmeml version that the editor release is expected to read.
    int xmeml;
};

class FinalCutProVersion : public testing::TestWithParam<VersionCase>
{
};

TEST_P(FinalCutProVersion, GivesTheXmemlVersion)
{
    // Each case builds its own Applications folder, so the cases do not depend on their order.
    const VersionCase &c = GetParam();
    platform::AppleEventChannel::setCurrent(nullptr);
    const QString applications
        = platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::Local);
    // A bundle left by an earlier case would otherwise be found in place of this one.
    QDir(applications).removeRecursively();
    if (c.version) {
        const QString bundle = applications + QLatin1Char('/') + QString::fromLatin1(c.where);
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents")));
        // The identifier is deliberately a foreign one: the editor is recognised by where its
        // bundle lies, not by this key.
        QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.not-the-editor")}};
        // Here nullptr and an empty string differ. The first makes no bundle at all, the second
        // makes one whose Info.plist lacks the version key.
        if (*c.version)
            info.insert(QStringLiteral("CFBundleShortVersionString"), QString::fromLatin1(c.version));
        ASSERT_TRUE(platform::PropertyList::writeFile(info, bundle + QStringLiteral("/Contents/Info.plist")));
    }
    EXPECT_EQ(TWAppleEvents::finalCutProVersionString(),
              c.versionString ? QString::fromLatin1(c.versionString) : QString());
    EXPECT_EQ(TWAppleEvents::finalCutProMajorVersion(), c.major);
    EXPECT_EQ(TWAppleEvents::maximumXMEMLVersion(), c.xmeml);
}

// The rows cover both accepted places, directly in Applications and inside Final Cut Studio. The
// 5.x rows do not simply rise with the version: 5.1 and 5.1.1 give 2, while 5.0 and 5.1.2 give 3.
// Version 8 stays at 5, the highest value in the table, and with no bundle found the answers are
// those of 7.0.
INSTANTIATE_TEST_SUITE_P(
    Bundles,
    FinalCutProVersion,
    testing::Values(VersionCase{"4.5", "Final Cut Pro.app", "4.5", 4, 1},
                    VersionCase{"5.1", "Final Cut Studio/Final Cut Pro.app", "5.1", 5, 2},
                    VersionCase{"5.1.1", "Final Cut Pro.app", "5.1.1", 5, 2},
                    VersionCase{"5.1.2", "Final Cut Pro.app", "5.1.2", 5, 3},
                    VersionCase{"5.0", "Final Cut Pro.app", "5.0", 5, 3},
                    VersionCase{"6.0.6", "Final Cut Studio/Final Cut Pro.app", "6.0.6", 6, 4},
                    VersionCase{"7.0.3", "Final Cut Studio/Final Cut Pro.app", "7.0.3", 7, 5},
                    VersionCase{"7", "Final Cut Pro.app", "7", 7, 5},
                    VersionCase{"8", "Final Cut Pro.app", "8", 8, 5},
                    VersionCase{nullptr, "", "7.0", 7, 5},
                    // A bundle elsewhere is not the editor.
                    VersionCase{"6.0", "Other/Final Cut Pro.app", "7.0", 7, 5},
                    // An Info.plist without the version: no text, major 7, and the padded "0.0.0" reads as 1.
                    VersionCase{"", "Final Cut Pro.app", nullptr, 7, 1}));

TEST_F(AppleEventsTest, TheDoubleAnswersLateOrTimesOut)
{
    // The delay is chosen between the two timeouts below: one tick is about 17 milliseconds and
    // runs out before the answer, while 60 ticks are a full second.
    editor->setDelay(QStringLiteral("fcLP"), std::chrono::milliseconds(100));
    const platform::AppleEvent list(aeCode("KeyG"), aeCode("fcLP"), aeCode("KeyG"));
    platform::AppleEvent reply;
    EXPECT_EQ(editor->sendEvent(list, &reply, 1), platform::AEError::timeout);
    EXPECT_EQ(editor->sendEvent(list, &reply, 60), platform::AEError::noErr);
    EXPECT_EQ(reply.parameter(aeCode("fcOP")).type(), platform::AEType::list);
    // The double records a request even if its sender gave up, so the first entry is the one that
    // timed out.
    EXPECT_EQ(editor->requests(QStringLiteral("fcLP")).value(0).result, platform::AEError::timeout);
    // Another application's events reach nobody.
    EXPECT_EQ(editor->sendEvent(platform::AppleEvent(aeCode("KeyG"), aeCode("fcLP"), aeCode("MACS")), &reply, 60),
              platform::AEError::processNotFound);
}
