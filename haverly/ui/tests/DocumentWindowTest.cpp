// Haverly's window as a person uses it: opening files, ticking sequences and rules, processing, cancelling,
// saving an XML file and sending a project with Command-S.

#include "HaverlyWindowFixture.h"

#include "FilePanels.h"
#include "ProgressSheet.h"
#include "PythonPeer.h"
#include "TWFCPProjectController.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

namespace {

// Three sequences, listed as rows 0 to 2 in the tests below. Only seq-a has material for the
// rules: two overlapping tracks (Insert covers 100 to 200 of Wide's 0 to 300) and the one marker.
// It also sits inside a bin while the other two do not, so the row order shows that nested
// sequences are found as well.
const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
<bin><name>Edits</name><children>
<sequence id="seq-a" MZ.EditLine="0"><uuid>A-1</uuid><name>Reel 1</name><media><video>
<track><clipitem id="a1"><name>Wide</name><start>0</start><end>300</end><in>10</in><out>310</out>
<marker><name>Focus</name><in>5</in><out>-1</out></marker></clipitem></track>
<track><clipitem id="a2"><name>Insert</name><start>100</start><end>200</end><in>0</in><out>100</out></clipitem></track>
</video></media></sequence>
</children></bin>
<sequence id="seq-b"><uuid>B-1</uuid><name>Reel 2</name><media><video><track>
<clipitem id="b1"><name>Shot</name><start>0</start><end>50</end><in>0</in><out>50</out></clipitem></track></video></media></sequence>
<sequence id="seq-c"><uuid>C-1</uuid><name>Reel 3</name><media><video><track>
<clipitem id="c1"><name>Shot</name><start>0</start><end>50</end><in>0</in><out>50</out></clipitem></track></video></media></sequence>
</children></project></xmeml>
)";

} // namespace

// A person opens a project file, ticks two sequences and a rule, processes and saves: the file gains the bin with
// the two copies, typed for the editor, and the user's sequences read back as they were.
TEST_F(DocumentWindowTest, AnXMLProjectIsProcessedAndSaved)
{
    const QString path = write(QStringLiteral("Feature.xml"), kProject);
    TWFCPDoc *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(rows(document), (QStringList{"Reel 1", "Reel 2", "Reel 3"}));
    // The ticks go from none to one, two, one and none again, so the button is seen to follow
    // whether a row is ticked, and not merely to switch on at the first tick.
    EXPECT_FALSE(document->processButton()->isEnabled());
    tick(document, 0, true);
    EXPECT_TRUE(document->processButton()->isEnabled());
    tick(document, 2, true);
    tick(document, 0, false);
    tick(document, 2, false);
    EXPECT_FALSE(document->processButton()->isEnabled());
    tick(document, 0, true);
    tick(document, 1, true);
    // The marker count of 0 further down depends on this rule.
    document->ruleCheckBox(QStringLiteral("removeMarkersCheckBox"))->setChecked(true);
    // The trimming goes with the collapse.
    document->ruleCheckBox(QStringLiteral("collapseTracksCheckBox"))->setChecked(false);
    EXPECT_FALSE(document->ruleCheckBox(QStringLiteral("collapseUncompositedClipsCheckBox"))->isEnabled());
    document->ruleCheckBox(QStringLiteral("collapseTracksCheckBox"))->setChecked(true);
    EXPECT_TRUE(document->ruleCheckBox(QStringLiteral("collapseUncompositedClipsCheckBox"))->isEnabled());

    QTest::mouseClick(document->processButton(), Qt::LeftButton);
    // The wait runs the event loop, which lets the alert appear. The fixture's observer records it
    // and clicks its default button, so no one has to answer it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
    document->waitForThreads();
    // Comparing the whole list makes an unexpected second alert fail here too.
    EXPECT_EQ(alerts, QStringList{"Processing complete / Please save the XML file."});
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->progressSheet()->isVisible());
    // The button comes back once the main thread hears that the run has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return document->processButton()->isEnabled(); }, 5000));

    // fileItem validates the menus with this window in front before it looks the item up, so
    // visibility and shortcut are those of an XML document. Save and Send share Ctrl+S, hence the
    // check that Send is hidden.
    QAction *save = fileItem(document, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(fileItem(document, QStringLiteral("Send to Final Cut Pro"))->isVisible());
    // The save goes back to the file that was opened, which is why the checks below read the same
    // path.
    save->trigger();
    EXPECT_FALSE(document->isDocumentEdited());

    // Read back by other readers: xmllint for the bin, Python for the user's sequences, getfattr for the type.
    const testsupport::ProcessResult ids = testsupport::run(
        QStringLiteral("xmllint"),
        {QStringLiteral("--xpath"), QStringLiteral("//bin[name='Haverly']/children/sequence/name/text()"), path});
    // The copies are named after the sequence id, not the title: rows 0 and 1 were ticked, so
    // seq-a and seq-b appear and seq-c does not.
    EXPECT_EQ(ids.standardOutput.trimmed(), "seq-a-Tidied\nseq-b-Tidied");
    const testsupport::ProcessResult markers
        = testsupport::run(QStringLiteral("xmllint"),
                           {QStringLiteral("--xpath"), QStringLiteral("count(//bin[name='Haverly']//marker)"), path});
    // Only Wide in seq-a carries a marker, so a copy made without the rule would give 1.
    EXPECT_EQ(markers.standardOutput.trimmed(), "0");
    // The save has overwritten the first file, so the comparison needs the untouched project under
    // another name.
    const QString original = write(QStringLiteral("Original.xml"), kProject);
    // Canonical form with stripped text ignores attribute order and indentation, which a save may
    // change. The saved file holds five sequences; dropping the ids that end in -Tidied leaves the
    // user's three, and the length check stops two equally empty lists from passing.
    const QString compare = QStringLiteral(
        "import sys, xml.etree.ElementTree as ET\n"
        "def seqs(p):\n"
        "    return [ET.canonicalize(ET.tostring(s), strip_text=True) for s in ET.parse(p).getroot().iter('sequence')\n"
        "            if not s.get('id').endswith('-Tidied')]\n"
        "print(seqs(sys.argv[1]) == seqs(sys.argv[2]) and len(seqs(sys.argv[1])) == 3)\n");
    EXPECT_EQ(testsupport::run(testsupport::python3(), {QStringLiteral("-c"), compare, original, path})
                  .standardOutput.trimmed(),
              "True");
    // The type is checked only where it can be read: the tool may be missing, and getfattr fails
    // on a file system without user attributes.
    if (testsupport::haveTool(QStringLiteral("getfattr"))) {
        const testsupport::ProcessResult type = testsupport::run(
            QStringLiteral("getfattr"),
            {QStringLiteral("--only-values"), QStringLiteral("-n"), QStringLiteral("user.com.apple.FinderInfo"), path});
        if (type.exitCode == 0) {
            // Finder information begins with a four-character type and a four-character creator,
            // here "XML " with its trailing space and "KeyG".
            EXPECT_EQ(type.standardOutput.left(8), QByteArray("XML KeyG"));
        }
    }
}

// With a project in front, Command-S sends the ticked sequences to Final Cut Pro; the list comes back unticked with
// the new sequences.
TEST_F(DocumentWindowTest, AProjectSendsWithCommandS)
{
    // The project's XML is given to the editor double, which has the project open before the
    // window opens the same path.
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    TWFCPDoc *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(rows(document), (QStringList{"Reel 1", "Reel 2", "Reel 3"}));
    QAction *send = fileItem(document, QStringLiteral("Send to Final Cut Pro"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    // The reverse of the XML case: Ctrl+S belongs to Send here, so both save items have to be out
    // of the way.
    EXPECT_FALSE(fileItem(document, QStringLiteral("Save"))->isVisible());
    EXPECT_FALSE(fileItem(document, QStringLiteral("Save As..."))->isVisible());
    EXPECT_TRUE(fileItem(document, QStringLiteral("Open Final Cut Pro Project..."))->isEnabled());

    tick(document, 1, true);
    QTest::mouseClick(document->processButton(), Qt::LeftButton);
    // The alert can come while the run is still winding up, so both conditions are awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && !document->isProcessing(); }, 20000));
    document->waitForThreads();
    EXPECT_EQ(alerts,
              QStringList{"Processing complete / A duplicate of the sequence has been added to the Haverly bin."});
    EXPECT_EQ(editor->requests(QStringLiteral("fcOI")).size(), 1);
    // Lets events that are already queued reach the window before its rows are read.
    QApplication::processEvents();
    EXPECT_EQ(rows(document), (QStringList{"Reel 1", "Reel 2", "Reel 3", "seq-b-Tidied"}));
    EXPECT_FALSE(document->processButton()->isEnabled());

    // Command-S of the menu: the same bin, now empty, for nothing is ticked.
    fileItem(document, QStringLiteral("Send to Final Cut Pro"))->trigger();
    // The processing run accounts for the first iXML request, so a count of 2 means that the
    // menu's own send has arrived and last() below is that one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->requests(QStringLiteral("iXML")).size() == 2; }, 20000));
    document->waitForThreads();
    EXPECT_TRUE(editor->requests(QStringLiteral("iXML")).last().xml.contains("<children></children>"));
}

// Cancels while the first of three sequences is still being fetched. The run must neither ask for
// the second nor send anything back.
TEST_F(DocumentWindowTest, CancelStopsTheRunAndSendsNothing)
{
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    // Holds back the answer to gXML for 1.5 seconds. Without the delay the run could be over
    // before the test has found the sheet and clicked Cancel.
    editor->setDelay(QStringLiteral("gXML"), std::chrono::milliseconds(1500));
    TWFCPDoc *document = open(path);
    ASSERT_NE(document, nullptr);
    for (int row = 0; row < 3; ++row)
        tick(document, row, true);
    QTest::mouseClick(document->processButton(), Qt::LeftButton);
    // The sheet pointer can be null until a run shows it, so it is tested before it is used.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return document->progressSheet() && document->progressSheet()->isVisible(); }, 10000));
    // Cancel is clicked only once the first request is out, so that it interrupts a run that is
    // truly under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->requests(QStringLiteral("gXML")).size() == 1; }, 10000));
    document->progressSheet()->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isProcessing(); }, 20000));
    document->waitForThreads();
    EXPECT_FALSE(document->progressSheet()->isVisible());
    EXPECT_TRUE(editor->requests(QStringLiteral("iXML")).isEmpty());
    // Still 1 although three rows were ticked: the cancelled run went no further.
    EXPECT_EQ(editor->requests(QStringLiteral("gXML")).size(), 1);
    EXPECT_TRUE(alerts.isEmpty());
}

// The program opens files from its command line and the open panel; one that is not XML is refused with the
// reason, and the others still open.
TEST_F(DocumentWindowTest, TheProgramOpensFilesFromItsCommandLineAndTheOpenPanel)
{
    const QString good = write(QStringLiteral("Feature.xml"), kProject);
    const QString broken = write(QStringLiteral("Broken.xml"), "<xmeml><project>");
    // SetUp stores 0. With 1 stored, the missing panel at launch can only be due to the file that
    // was given.
    platform::UserDefaults::standardUserDefaults().setInteger(1, haverly::AppController::kShowOpenDialogAtStartup);
    int panels = 0;
    // Stands in for the person at the panel. The broken file is chosen first, so the good one
    // opens only if a refusal does not end the loop.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        ++panels;
        EXPECT_EQ(panel.allowedFileTypes(), haverly::AppController::kOpenFileTypes);
        panel.setChosenPathsForTesting({broken, good});
        return int(platform::SavePanel::kOKButton);
    });
    // A file given at launch: no panel.
    application->launch({good});
    EXPECT_EQ(panels, 0);
    auto *delegate = dynamic_cast<haverly::AppController *>(application->delegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(delegate->showOpenDialog());
    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    ASSERT_EQ(documents.documents().size(), 1);

    // Empties the list, so that the one document counted below comes from the panel and not from
    // the launch.
    documents.closeAllDocuments();
    delegate->openFileAction();
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.value(0).startsWith(QStringLiteral("The document “Broken.xml” could not be opened.")));
    EXPECT_TRUE(alerts.value(0).contains(QStringLiteral("not well-formed XML")));
    ASSERT_EQ(documents.documents().size(), 1);
    EXPECT_EQ(documents.documents().first()->fileURL(), good);
    // The runner refers to locals of this test and TearDown does not clear it, so it has to go
    // before they do.
    platform::SavePanel::setRunnerForTesting({});
}
