// Haverly's Final Cut Pro X window, its controller and its preferences as a person uses them: an fcpxml project
// from the command line cleaned up and saved as a new file, a library refused, the rule boxes that remember their
// state, the open panel's types, the menus with no document, and the effect exclusion table.

#include "HaverlyPreferencesWindow.h"
#include "HaverlyWindowFixture.h"
#include "TWFCPXDoc.h"

#include "FilePanels.h"
#include "FileTypes.h"
#include "ProgressSheet.h"
#include "PropertyList.h"
#include "StandardFolders.h"
#include "TWServicesInterface.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using haverly::TWFCPXDoc;

namespace {

// V2's clip covers V1's whole clip; it carries one filter.
const char kCoveredClip[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmeml version="5"><project><name>Blur</name><children>
<sequence id="cover"><uuid>S-1</uuid><name>Cover</name><media><video>
<track><clipitem id="under"><name>Under</name><start>0</start><end>100</end><in>0</in><out>100</out></clipitem></track>
<track><clipitem id="over"><name>Over</name><start>0</start><end>100</end><in>0</in><out>100</out>
<filter><effect><name>Gaussian Blur</name><effectid>gaussianblur</effectid></effect></filter></clipitem></track>
</video></media></sequence>
</children></project></xmeml>
)";

// Helpers shared by the tests below. Files are judged with outside tools (plistutil, xmllint,
// xmlstarlet) rather than with the program's own reader, so a mistake made alike in reading and
// writing would still show.
class ControllerWindowTest : public DocumentWindowTest
{
protected:
    haverly::AppController *controller() const
    {
        // The cast gives null if the application runs with another kind of delegate; the tests use
        // the result without checking it.
        return dynamic_cast<haverly::AppController *>(application->delegate());
    }
    QString dataFile(const QString &name) const
    {
        return testsupport::sourceDir() + QStringLiteral("/../shared/data/fcpxml/") + name;
    }
    // The standard preferences as plistutil prints them.
    static QByteArray preferencesAsXML()
    {
        // The tool reads the file the defaults name, so whatever it prints has been stored there
        // and is not merely held in memory.
        return testsupport::run(QStringLiteral("plistutil"),
                                {QStringLiteral("-i"),
                                 platform::UserDefaults::standardUserDefaults().filePath(),
                                 QStringLiteral("-f"),
                                 QStringLiteral("xml")})
            .standardOutput;
    }
    static QByteArray canonical(const QString &path)
    {
        // Canonical form evens out attribute order and the way empty elements are written, and
        // blank nodes are dropped, so two files compare equal by content. It also leaves out the
        // document type, which therefore needs a check of its own.
        return testsupport::run(QStringLiteral("xmllint"),
                                {QStringLiteral("--noblanks"), QStringLiteral("--c14n"), path})
            .standardOutput;
    }
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, which lets a caller poll for a file that
        // does not exist yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Processes the ticked sequences of an XML project, saves it, and counts the clip items of the newest bin.
    QByteArray clipsAfterRun(TWFCPDoc *document)
    {
        // An alert left from an earlier run would satisfy the wait below at once.
        alerts.clear();
        QTest::mouseClick(document->processButton(), Qt::LeftButton);
        // The wait keeps the event loop turning, which the run needs because its hooks hand work
        // to the main thread. Both conditions count: the closing alert may be recorded while the
        // run is still winding up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && !document->isProcessing(); }, 20000));
        document->waitForThreads();
        QString error;
        EXPECT_TRUE(
            document->saveToURL(document->fileURL(), document->fileType(), platform::SaveOperation::Save, &error))
            << error.toStdString();
        // Each run leaves a bin named Haverly, so a second run saved to the same file gives two.
        // The parentheses make last() choose from all of them in document order; without them it
        // would pick the last one under each parent.
        return testsupport::run(QStringLiteral("xmllint"),
                                {QStringLiteral("--xpath"),
                                 QStringLiteral("count((//bin[name='Haverly'])[last()]//clipitem)"),
                                 document->fileURL()})
            .standardOutput.trimmed();
    }
};

} // namespace

// The person's path: the file given at launch (no panel), Remove markers ticked, Process, "Processing complete",
// Save As a new file. The new file equals xmlstarlet's deletion of the first sequence's markers, keeps the
// document type and carries no Finder information. A save before processing fails and leaves the file alone.
TEST_F(ControllerWindowTest, AnFCPXProjectIsCleanedUpAndSavedAsANewFile)
{
    if (!QFile::exists(dataFile(QStringLiteral("fcpx_project.fcpxml"))))
        GTEST_SKIP() << "../shared/data is not there";
    // The test works on a copy, so the shared sample is never the file being saved over.
    const QString path = folder + QStringLiteral("/fcpx_project.fcpxml");
    ASSERT_TRUE(QFile::copy(dataFile(QStringLiteral("fcpx_project.fcpxml")), path));
    // QFile::copy carries the permissions over, so a read-only sample would give a read-only copy.
    // With owner write access, the failing save below cannot be put down to permissions.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = readAll(path);
    // The startup panel is switched on, so that a count of zero shows the file on the command line
    // kept it away, not the preference.
    platform::UserDefaults::standardUserDefaults().setInteger(1, haverly::AppController::kShowOpenDialogAtStartup);
    int panels = 0;
    // The runner takes the place of the panel: it counts the call and answers Cancel, so nothing
    // waits for a person.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &) {
        ++panels;
        return int(platform::SavePanel::kCancelButton);
    });
    application->launch({path});
    platform::SavePanel::setRunnerForTesting({});
    EXPECT_EQ(panels, 0);
    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    ASSERT_EQ(documents.documents().size(), 1);
    auto *document = qobject_cast<TWFCPXDoc *>(documents.documents().first());
    ASSERT_NE(document, nullptr);

    // The fcpxml window's File menu: Save with Command-S, no send.
    QAction *save = menuItem(document->mainWindow(), QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(menuItem(document->mainWindow(), QStringLiteral("Send to Final Cut Pro"))->isVisible());
    // No run has taken place yet, so there is no content to write and the save has to fail.
    save->trigger();
    EXPECT_EQ(alerts.size(), 1); // the save's failure is shown
    EXPECT_EQ(readAll(path), before);
    // The list is compared as a whole after the run, so the alert of the failed save must not stay
    // in it.
    alerts.clear();

    document->removeMarkersCheckBox()->click();
    ASSERT_TRUE(document->removeMarkersCheckBox()->isChecked());
    QTest::mouseClick(document->processButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && !document->isProcessing(); }, 20000));
    document->waitForThreads();
    // Comparing the whole list also proves that the run showed exactly one alert.
    EXPECT_EQ(alerts, QStringList{"Processing complete / Please save the XML file."});
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->progressSheet()->isVisible());
    // The button is enabled by a block handed to the main thread, which may still be queued when
    // the threads have ended, so the test waits for it instead of looking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return document->processButton()->isEnabled(); }, 5000));

    const QString saved = folder + QStringLiteral("/Cleaned.fcpxml");
    QString error;
    ASSERT_TRUE(document->saveToURL(saved, document->fileType(), platform::SaveOperation::SaveAs, &error))
        << error.toStdString();
    EXPECT_FALSE(document->isDocumentEdited());
    // Saving under a new name must leave the source as it was; it also serves as the input of the
    // comparison edit below.
    EXPECT_EQ(readAll(path), before);
    // The expected result is made from the source without the program. The path stops at the first
    // sequence of the first project, so markers anywhere else must survive in the saved file too.
    const testsupport::ProcessResult edit = testsupport::run(
        QStringLiteral("xmlstarlet"),
        {QStringLiteral("ed"), QStringLiteral("-d"), QStringLiteral("/fcpxml/project[1]/sequence[1]//marker"), path});
    ASSERT_EQ(edit.exitCode, 0) << "xmlstarlet is needed";
    const QString expected = folder + QStringLiteral("/expected.fcpxml");
    testsupport::writeFile(expected, edit.standardOutput);
    EXPECT_EQ(canonical(saved), canonical(expected));
    EXPECT_TRUE(readAll(saved).contains("<!DOCTYPE fcpxml>"));
    // getfattr ends with a non-zero code when the attribute is absent, so here the failing exit is
    // the wanted outcome.
    const testsupport::ProcessResult info = testsupport::run(
        QStringLiteral("getfattr"), {QStringLiteral("-n"), QStringLiteral("user.com.apple.FinderInfo"), saved});
    EXPECT_NE(info.exitCode, 0) << info.standardOutput.toStdString();
}

// A library export is refused once, with the reason; a text file with the parser's reason; no document stays.
TEST_F(ControllerWindowTest, WhatIsNoFCPXProjectIsRefusedWithTheReason)
{
    const QString notes = write(QStringLiteral("Notes.fcpxml"), "Shot list, not XML.\n");
    QStringList files = {notes};
    // The library export is optional sample data. Without it the loop still runs for the text file
    // alone.
    if (QFile::exists(dataFile(QStringLiteral("fcpx_example.fcpxml"))))
        files.prepend(dataFile(QStringLiteral("fcpx_example.fcpxml")));
    for (const QString &file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        alerts.clear();
        EXPECT_FALSE(TWServicesInterface::openDocument(file));
        // Exactly one alert: a failure reported both by the read and by the opening code would
        // make two.
        ASSERT_EQ(alerts.size(), 1);
        const QString name = QFileInfo(file).fileName();
        EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("The document “%1” could not be opened.").arg(name)));
        // The two truth values must agree. For the library export both are true, so the message is
        // required; for Notes.fcpxml both are false, so the message must be absent and the reason
        // has to be another one.
        EXPECT_EQ(alerts.first().contains(QStringLiteral("Invalid FCPX project. Please make sure you are importing the "
                                                         "XML from an FCPX project, not an event.")),
                  file != notes);
        // Checked in each round, so a document left by one refused file cannot go unnoticed behind
        // the next.
        EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
    }
}

// "showOpenDialogAtStartup" 0: no panel and no document, only the menu bar, whose Save shows and whose send hides.
TEST_F(ControllerWindowTest, WithoutTheStartupPanelOnlyTheMenuBarShows)
{
    // The opposite setting to the launch test above: nothing is named on the command line either,
    // so a panel could only come from ignoring this preference.
    platform::UserDefaults::standardUserDefaults().setInteger(0, haverly::AppController::kShowOpenDialogAtStartup);
    int panels = 0;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &) {
        ++panels;
        return int(platform::SavePanel::kCancelButton);
    });
    application->launch({});
    platform::SavePanel::setRunnerForTesting({});
    EXPECT_EQ(panels, 0);
    EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
    // With no document there is no document window to carry the menus, so they are looked up in
    // the application's own menu bar window.
    QMainWindow *menuBar = application->menuBarWindow();
    ASSERT_NE(menuBar, nullptr);
    QAction *save = menuItem(menuBar, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    QAction *send = menuItem(menuBar, QStringLiteral("Send to Final Cut Pro"));
    EXPECT_FALSE(send->isVisible());
    EXPECT_TRUE(send->shortcut().isEmpty());
}

// The five bound rule boxes start from their preferences and store each click, which the next window shows; the
// other five start unticked.
TEST_F(ControllerWindowTest, RuleBoxesRememberTheirState)
{
    const QString path = write(QStringLiteral("Blur.xml"), kCoveredClip);
    TWFCPDoc *first = open(path);
    ASSERT_NE(first, nullptr);
    const QStringList bound = {"removeDisabledVideoClipsCheckBox",
                               "removeDisabledAudioClipsCheckBox",
                               "collapseTracksCheckBox",
                               "collapseUncompositedClipsCheckBox",
                               "removeUnusedTracksCheckBox"};
    const QStringList unbound = {"removeSilentAudioCheckBox",
                                 "collapseMultiClipsCheckBox",
                                 "replaceGapsCheckBox",
                                 "removeFiltersCheckBox",
                                 "removeMarkersCheckBox"};
    // Nothing has been clicked yet, so these ticks are the values the preferences give before a
    // person changes them.
    for (const QString &name : bound)
        EXPECT_TRUE(first->ruleCheckBox(name)->isChecked()) << name.toStdString();
    for (const QString &name : unbound)
        EXPECT_FALSE(first->ruleCheckBox(name)->isChecked()) << name.toStdString();

    // Both boxes start ticked, so one click each turns them off and should store 0.
    first->ruleCheckBox(QStringLiteral("collapseTracksCheckBox"))->click();
    first->ruleCheckBox(QStringLiteral("removeDisabledAudioClipsCheckBox"))->click();
    const QByteArray stored = preferencesAsXML();
    // The key differs from the name of the box: collapseTracksCheckBox stores under
    // collapseVideoLayers. The value is an integer, not a plist boolean, so the text to look for
    // is 0 and not false.
    EXPECT_TRUE(stored.contains("<key>collapseVideoLayers</key>\n\t<integer>0</integer>")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("<key>removeDisabledAudioClips</key>\n\t<integer>0</integer>"));
    // The first window is closed before the same path is opened again, so that the ticks seen next
    // come from a newly built window and not from the one that was clicked.
    first->close();

    TWFCPDoc *next = open(path);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->ruleCheckBox(QStringLiteral("collapseTracksCheckBox"))->isChecked());
    // This box depends on collapseTracksCheckBox and is disabled while that one is off. Nobody has
    // clicked in the new window, so the dependence must already be applied when the window is set
    // up.
    EXPECT_FALSE(next->ruleCheckBox(QStringLiteral("collapseUncompositedClipsCheckBox"))->isEnabled());
    EXPECT_FALSE(next->ruleCheckBox(QStringLiteral("removeDisabledAudioClipsCheckBox"))->isChecked());
    EXPECT_TRUE(next->ruleCheckBox(QStringLiteral("removeDisabledVideoClipsCheckBox"))->isChecked());
    // Both boxes are ticked again, which shows that the stored value goes from 0 back to 1 and
    // leaves the two preferences as the test found them.
    next->ruleCheckBox(QStringLiteral("collapseTracksCheckBox"))->click();
    next->ruleCheckBox(QStringLiteral("removeDisabledAudioClipsCheckBox"))->click();
    EXPECT_TRUE(preferencesAsXML().contains("<key>collapseVideoLayers</key>\n\t<integer>1</integer>"));
}

// The open panel offers a file without extension whose Finder information says 'FCPF', and it opens as a project
// of the editor.
TEST_F(ControllerWindowTest, ThePanelOpensAnExtensionlessProjectByItsType)
{
    // The name has no extension and the content is plain xmeml, so only the type set on the file
    // below can mark it as a project.
    const QString path = write(QStringLiteral("Feature"), kCoveredClip);
    const testsupport::ProcessResult set
        = testsupport::run(QStringLiteral("setfattr"),
                           {QStringLiteral("-n"),
                            QStringLiteral("user.com.apple.FinderInfo"),
                            QStringLiteral("-v"),
                            QStringLiteral("0x4643504600000000000000000000000000000000000000000000000000000000"),
                            path});
    if (set.exitCode != 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    // The double has to hold the project and have it open before the document asks for its
    // sequences, as a project's list comes from the editor and not from the file.
    editor->addProject(path, kCoveredClip);
    editor->openProject(path);
    // The checks inside run when openFileAction brings up the panel. The runner then chooses the
    // project and answers OK, as a person would.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        EXPECT_EQ(panel.message(), QStringLiteral("Browse for a Final Cut Pro project or XML file"));
        EXPECT_EQ(panel.allowedFileTypes(), haverly::AppController::kOpenFileTypes);
        EXPECT_TRUE(platform::FileTypes::fileMatchesTypes(path, panel.allowedFileTypes()));
        EXPECT_TRUE(
            platform::FileTypes::fileMatchesTypes(folder + QStringLiteral("/x.fcpxml"), panel.allowedFileTypes()));
        panel.setChosenPathsForTesting({path});
        return int(platform::SavePanel::kOKButton);
    });
    // Written after the runner is set but before the panel is asked for, so the file exists by the
    // time the runner matches it against the types.
    testsupport::writeFile(folder + QStringLiteral("/x.fcpxml"), "<fcpxml/>");
    controller()->openFileAction();
    platform::SavePanel::setRunnerForTesting({});
    const QList<platform::Document *> documents = platform::DocumentController::sharedDocumentController().documents();
    ASSERT_EQ(documents.size(), 1);
    auto *document = qobject_cast<TWFCPDoc *>(documents.first());
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->isFCPProject());
    // The listing runs on its own thread and the table takes over the new list on the main thread.
    // Both steps are needed before counting: the wait for the thread, then the events that deliver
    // its result.
    document->waitForThreads();
    QApplication::processEvents();
    EXPECT_EQ(document->sequenceTable()->numberOfRows(), 1);
}

// The exclusion table edits "ignoredEffects", which the collapse reads: with "Gaussian Blur" listed, the blurred
// clip above no longer hides the clip below. Remove takes every selected row, and nothing without a selection.
TEST_F(ControllerWindowTest, TheExclusionTableEditsTheEffectsTheCollapseSeesThrough)
{
    const QString path = write(QStringLiteral("Blur.xml"), kCoveredClip);
    TWFCPDoc *document = open(path);
    ASSERT_NE(document, nullptr);
    // Only ticked sequences are processed; row 0 is the sequence Cover, the single one in the
    // file.
    tick(document, 0, true);
    // Opaque: the clip below is removed and the one above comes down.
    EXPECT_EQ(clipsAfterRun(document), "1");

    QAction *showPreferences
        = menuItem(document->mainWindow(), QStringLiteral("Preferences..."), QStringLiteral("Haverly"));
    ASSERT_NE(showPreferences, nullptr);
    EXPECT_TRUE(showPreferences->isEnabled());
    showPreferences->trigger();
    haverly::PreferencesWindow *preferences = controller()->preferencesWindow();
    ASSERT_NE(preferences, nullptr);
    platform::TableView *table = preferences->exclusionTable();
    // Add makes an empty row and opens it for typing at once, so the row count and the editing
    // state are both checked before the text goes in.
    QTest::mouseClick(preferences->addButton(), Qt::LeftButton);
    ASSERT_EQ(table->numberOfRows(), 1);
    ASSERT_TRUE(table->isEditing());
    // This local is the line edit of the table cell and hides the fixture's editor, the Final Cut
    // Pro double, for the rest of the test.
    auto *editor = table->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Gaussian Blur"));
    // Return commits the text. The cell may close only after further events, hence the wait before
    // the stored list is read.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !table->isEditing(); }, 2000));
    EXPECT_EQ(haverly::PreferencesWindow::exclusions(), QStringList{"Gaussian Blur"});
    EXPECT_TRUE(preferencesAsXML().contains("<key>ignoredEffects</key>\n\t<array>\n\t\t<string>Gaussian Blur</string>"))
        << preferencesAsXML().toStdString();

    // Transparent now: both clips stay.
    tick(document, 0, true);
    // Under and Over both span 0 to 100. With the blur listed, Over no longer counts as covering
    // Under, so both are kept and the newest bin holds 2 clip items where the first run left 1.
    EXPECT_EQ(clipsAfterRun(document), "2");

    // These two rows are filled through the data source instead of the keyboard. A new exclusion
    // is appended, so its row is the count minus one.
    for (const char *name : {"Glow", "Light Rays"}) {
        preferences->prefsAddFilterExclusion();
        preferences->setObjectValue(
            *table, QString::fromLatin1(name), haverly::PreferencesWindow::kExclusionColumn, table->numberOfRows() - 1);
    }
    EXPECT_EQ(haverly::PreferencesWindow::exclusions(), (QStringList{"Gaussian Blur", "Glow", "Light Rays"}));
    // Adding rows may leave one selected, so the selection is emptied first; the click on Remove
    // must then leave all three names.
    table->deselectAll();
    QTest::mouseClick(preferences->removeButton(), Qt::LeftButton);
    EXPECT_EQ(haverly::PreferencesWindow::exclusions().size(), 3);
    // Rows 0 and 2 are Gaussian Blur and Light Rays. If row 0 were removed first and index 2 then
    // used unchanged, Light Rays would already have moved up to row 1 and been missed; only Glow
    // may remain.
    table->selectRowIndexes({0, 2}, false);
    QTest::mouseClick(preferences->removeButton(), Qt::LeftButton);
    EXPECT_EQ(haverly::PreferencesWindow::exclusions(), QStringList{"Glow"});
    EXPECT_EQ(table->numberOfRows(), 1);
}

// Software Update starts the maker's updater, found by its identifier, without arguments and without waiting.
TEST_F(ControllerWindowTest, SoftwareUpdateStartsTheUpdaterByItsIdentifier)
{
    const QString bundle = platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::User)
                           + QStringLiteral("/Tarnwell/Software Update.app");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    // The Info.plist makes the folder an application that can be found: the identifier is what the
    // search goes by, and the executable entry names the script in Contents/MacOS.
    platform::PropertyList::writeFile(
        QVariantMap{{QStringLiteral("CFBundleIdentifier"), haverly::AppController::kSoftwareUpdateIdentifier},
                    {QStringLiteral("CFBundleExecutable"), QStringLiteral("update")}},
        bundle + QStringLiteral("/Contents/Info.plist"));
    const QString started = folder + QStringLiteral("/started");
    const QString script = bundle + QStringLiteral("/Contents/MacOS/update");
    // The script stands in for the updater and writes the number of its arguments to a file, so
    // one file shows both that it was started and how.
    testsupport::writeFile(script, "#!/bin/sh\necho \"$#\" > '" + started.toUtf8() + "'\n");
    // A newly written file is not executable, and the launch would fail without the owner's
    // execute permission.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString path = write(QStringLiteral("Blur.xml"), kCoveredClip);
    TWFCPDoc *document = open(path);
    ASSERT_NE(document, nullptr);
    QAction *update = menuItem(document->mainWindow(), QStringLiteral("Software Update..."), QStringLiteral("Haverly"));
    ASSERT_NE(update, nullptr);
    update->trigger();
    // The shell creates the file empty before echo fills it, so the wait is for content and not
    // for mere existence. The script runs as a process of its own, which is why its result has to
    // be polled for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(started).size() > 0; }, 10000));
    // The echo ends with a newline, which is trimmed; 0 means that no argument was passed.
    EXPECT_EQ(readAll(started).trimmed(), "0");
}
