/*
 * Tests the editor's documents and application controller through real windows, menus and files,
 * with a double in the place of Final Cut Pro. The fixture sets up the application, the double and
 * an observer that answers alerts and records their text. Tests then open a document through the
 * shared document controller and check its state, its menu items, the recorded alerts and the
 * bytes on disk. Much of this state is shared by the whole process, so what a test sets has to be
 * undone before the next one runs.
 */
#include "AppController.h"
#include "IconTextCell.h"
#include "MyDocument.h"

#include "Alert.h"
#include "Application.h"
#include "Bundle.h"
#include "Controls.h"
#include "DocumentController.h"
#include "FileSizeLimit.h"
#include "MenuValidation.h"
#include "TWFinalCutProDouble.h"
#include "TWFinderInfo.h"
#include "TWPrintViewController.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "WindowController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

using pembrill::MyDocument;

namespace {

// The literal starts right at the XML declaration, which must be the very first thing in a
// document. One sequence lies inside a bin and holds the only clip; the other stands at the top
// level, with neither a uuid nor media.
const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
<bin><name>Edits</name><children>
<sequence id="seq-a"><uuid>A-1</uuid><name>Reel 1</name><media><video><track>
<clipitem id="c1"><name>Interview</name></clipitem></track></video></media></sequence>
</children></bin>
<sequence id="seq-b"><name>Reel 2</name></sequence>
</children></project></xmeml>
)";

// GoogleTest makes a new fixture object for every test, so alerts starts out empty each time. The
// double, the alert observer and the document controller are reached through static calls and
// outlive the object, which is why TearDown() has work to do.
class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("editor"));
        application = std::make_unique<platform::Application>(std::make_unique<pembrill::AppController>());
        // Set before any document opens, because menuItem() looks for its actions in the menu bar
        // of the document's window.
        application->setMainMenuBuilder([](QMenuBar &bar) { pembrill::AppController::buildMainMenu(bar); });
        editor = TWFinalCutProDouble::install();
        // Clicking the default button closes the alert at once, so a test is not left waiting for
        // a user. The text is kept as "message / informative text", the form the tests compare
        // against.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
    }
    // Documents close first, while the double and the alert observer are still there for anything
    // closing may set off. The observer captures this fixture, so it has to be cleared before the
    // fixture goes away. The application goes last.
    void TearDown() override
    {
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        QApplication::processEvents();
        platform::Alert::setPresentationObserverForTesting({});
        TWFinalCutProDouble::uninstall();
        application.reset();
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        testsupport::writeFile(path, bytes);
        return path;
    }
    // Opens a document and returns once its threads are done and the events they queued have been
    // handled, so tests can check the result directly. It returns a value, which rules out ASSERT
    // macros here: a failure is recorded and null returned, and callers stop on that themselves.
    MyDocument *open(const QString &path)
    {
        QString error;
        auto *document = qobject_cast<MyDocument *>(
            platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error));
        EXPECT_NE(document, nullptr) << error.toStdString();
        if (document) {
            document->waitForThreads();
            QApplication::processEvents();
        }
        return document;
    }
    // The File menu item of an action after the front window's menus were validated.
    static QAction *fileItem(MyDocument *document, const QString &title)
    {
        return menuItem(document, QStringLiteral("File"), title);
    }
    // Looking an item up has side effects: the window is made active and its menu bar validated,
    // so visibility, enabled state and shortcut match the document as it is now. After a change to
    // the document, look the item up again before checking it. Titles must match exactly, with the
    // dots of "Save As...", and submenus are not searched. Null means no such item.
    static QAction *menuItem(MyDocument *document, const QString &menuTitle, const QString &title)
    {
        QMainWindow *window = document->mainWindow();
        QApplication::setActiveWindow(window);
        platform::MenuValidation::validateMenuBar(window);
        for (QAction *menu : window->menuBar()->actions()) {
            if (menu->text() != menuTitle)
                continue;
            for (QAction *item : menu->menu()->actions()) {
                if (item->text() == title)
                    return item;
            }
        }
        return nullptr;
    }

    QString folder;
    std::unique_ptr<platform::Application> application;
    std::shared_ptr<TWFinalCutProDouble> editor;
    // Alerts in the order they were shown. Tests compare the whole list or its size, so an
    // unexpected alert fails them too; clear it between the steps of a test.
    QStringList alerts;
};

} // namespace

TEST_F(EditorTest, APremiereExportOpensWithItsSequencesInTheMarkerTable)
{
    const QString path = testsupport::sourceDir() + QStringLiteral("/../shared/data/xmeml/premiere_example.xml");
    // The sample lies outside the source folder, so a checkout without it skips this test instead
    // of failing.
    if (!QFile::exists(path))
        GTEST_SKIP() << "../shared/data is not there";
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->xmlType(), 1);
    // Its sequence and the one nested in its clips.
    const pembrill::ProjectMenu sequences = document->sequenceMenu();
    ASSERT_EQ(sequences.size(), 3);
    QStringList titles;
    for (const pembrill::ProjectMenuItem &item : sequences)
        titles.append(item.title);
    // The marker table's sequence cell has to offer the same titles in the same order as the
    // sequence menu, including the entry beyond the two sequences.
    EXPECT_EQ(document->markerSequenceCellItems(), titles);
    for (auto step :
         {MyDocument::PopulateStep::Media, MyDocument::PopulateStep::Effects, MyDocument::PopulateStep::Markers})
        EXPECT_FALSE(document->isBusyIndicatorRunning(step));

    // The toolbar swaps the views into the window; each item shows as selected.
    EXPECT_EQ(document->selectedToolbarItemIdentifier(), MyDocument::kMediaItem);
    EXPECT_EQ(document->mainWindow()->centralWidget(), document->viewForToolbarItem(MyDocument::kMediaItem));
    EXPECT_EQ(document->toolbarSelectableItemIdentifiers(),
              (QStringList{MyDocument::kMediaItem, MyDocument::kEffectsItem, MyDocument::kMarkersItem}));
    // Goes through the toolbar item's own action, while the calls further down use the document's
    // methods directly. Both ways must end with the matching view as the central widget.
    document->toolbar()->itemWithIdentifier(MyDocument::kMarkersItem)->trigger();
    EXPECT_EQ(document->selectedToolbarItemIdentifier(), MyDocument::kMarkersItem);
    EXPECT_EQ(document->mainWindow()->centralWidget(), document->viewForToolbarItem(MyDocument::kMarkersItem));
    EXPECT_TRUE(document->toolbar()->itemWithIdentifier(MyDocument::kMarkersItem)->isChecked());
    EXPECT_FALSE(document->toolbar()->itemWithIdentifier(MyDocument::kMediaItem)->isChecked());
    document->toolbarEffects();
    EXPECT_EQ(document->mainWindow()->centralWidget(), document->viewForToolbarItem(MyDocument::kEffectsItem));
    document->toolbarMarkers();
    // Every marker shows its sequence, and its parent with the clip's or the sequence's image (from a bundle that
    // carries the program's images).
    const QString bundle = folder + QStringLiteral("/Pembrill.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    for (const char *image : {"clip.png", "sequence.png"})
        ASSERT_TRUE(QFile::copy(testsupport::sourceDir() + QStringLiteral("/pembrill/app/resources/") + image,
                                bundle + QStringLiteral("/Contents/Resources/") + image));
    platform::Bundle::setMainBundlePathForTesting(bundle);
    platform::TableView &markers = *document->markerTableView();
    auto *parentCell = dynamic_cast<pembrill::IconTextCell *>(markers.cellForColumn(QStringLiteral("parent")));
    ASSERT_NE(parentCell, nullptr);
    // Without this check an empty table would pass, as the loop below would not run at all.
    ASSERT_GT(markers.numberOfRows(), 0);
    for (int row = 0; row < markers.numberOfRows(); ++row) {
        // toInt() gives 0 for a value that is not a number, so asking for at least 1 also catches
        // a row without a sequence.
        EXPECT_GE(document->objectValue(markers, QStringLiteral("sequence"), row).toInt(), 1) << row;
        EXPECT_FALSE(document->objectValue(markers, QStringLiteral("parent"), row).toString().isEmpty()) << row;
        // One cell object serves every row. Without clearing it, the icon set for row 0 would
        // still be there for row 1 and hide a missing image.
        parentCell->setIcon(QIcon());
        document->willDisplayCell(markers, *parentCell, QStringLiteral("parent"), row);
        EXPECT_FALSE(parentCell->icon().isNull()) << row;
    }
    // The bundle path is a process-wide setting, so it is put back for the tests that follow.
    platform::Bundle::setMainBundlePathForTesting(QString());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EditorTest, AProjectFromTheEditorPutsCommandSOnSendUntilSavedAsXML)
{
    const QString project = folder + QStringLiteral("/Feature.fcp");
    // The project's bytes go to the double, and the test itself writes no "Feature.fcp". The
    // project is also opened in the double before the document asks for it.
    editor->addProject(project, kProject);
    editor->openProject(project);
    MyDocument *document = open(project);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->isFCPProject());
    // Three entries for two sequences: the menu's size is not the number of sequences.
    EXPECT_EQ(document->sequenceMenu().size(), 3);

    QAction *save = fileItem(document, QStringLiteral("Save"));
    QAction *send = fileItem(document, QStringLiteral("Send to Final Cut Pro"));
    ASSERT_TRUE(save && send);
    // Save and Send share Ctrl+S, and only one may hold it at a time. Qt treats a shortcut held by
    // two active actions as ambiguous and triggers neither, so the hidden item must give its
    // shortcut up.
    EXPECT_FALSE(save->isVisible());
    EXPECT_TRUE(save->shortcut().isEmpty());
    EXPECT_FALSE(fileItem(document, QStringLiteral("Save As..."))->isVisible());
    EXPECT_FALSE(fileItem(document, QStringLiteral("Revert to Saved"))->isVisible());
    EXPECT_TRUE(send->isVisible());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));

    // Command-S sends; with nothing changed the send says so and contacts nobody.
    QTest::keyClick(document->mainWindow(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(alerts,
              QStringList{QStringLiteral("No changes to send to Final Cut Pro / Pembrill only sends modified sequences "
                                         "to Final Cut Pro and no sequences have been changed yet.")});
    // The double keeps the requests made to it, so an empty list shows that nothing was sent.
    EXPECT_TRUE(editor->requests(QStringLiteral("iXML")).isEmpty());
    // Saving as the project kind sends too, and writes nothing.
    QString error;
    const QString nowhere = folder + QStringLiteral("/Nowhere.fcp");
    EXPECT_FALSE(document->writeToURL(
        nowhere, pembrill::MyDocumentProject::kProjectType, platform::SaveOperation::Save, &error));
    EXPECT_FALSE(QFile::exists(nowhere));

    // Saved as XML, it is an XML document: Save is back on Command-S and Send hides.
    const QString xml = folder + QStringLiteral("/Feature.xml");
    // A successful Save As in the XML type is what turns the document from a project into an XML
    // one; the checks below depend on it.
    ASSERT_TRUE(
        document->saveToURL(xml, pembrill::MyDocumentProject::kXMLFileType, platform::SaveOperation::SaveAs, &error))
        << error.toStdString();
    EXPECT_FALSE(document->isFCPProject());
    // Fetched again because the lookup validates the menus, which brings both items up to date
    // with the document's new kind.
    save = fileItem(document, QStringLiteral("Save"));
    send = fileItem(document, QStringLiteral("Send to Final Cut Pro"));
    EXPECT_TRUE(save->isVisible());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(send->isVisible());
    EXPECT_TRUE(send->shortcut().isEmpty());

    // The file: well-formed for an independent reader, pretty printed, typed for the editor.
    const testsupport::ProcessResult lint
        = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xml});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
    const QByteArray saved = testsupport::readFile(xml);
    // kProject has these elements on one line, so the line breaks and the indent of two spaces per
    // level can only come from the writer.
    EXPECT_TRUE(saved.contains("\n  <project>\n    <name>Feature</name>")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("<!DOCTYPE xmeml>"));
    // Depends on the machine: without the tool, or where the attribute cannot be read, the check
    // is left out and the test still passes.
    if (testsupport::haveTool(QStringLiteral("getfattr"))) {
        const testsupport::ProcessResult info = testsupport::run(
            QStringLiteral("getfattr"),
            {QStringLiteral("--only-values"), QStringLiteral("-n"), QStringLiteral("user.com.apple.FinderInfo"), xml});
        // Finder info begins with a four-character file type and a four-character creator, here
        // "XML " with its trailing space and then "KeyG".
        if (info.exitCode == 0)
            EXPECT_EQ(info.standardOutput.left(8), QByteArray("XML KeyG"));
    }
}

TEST_F(EditorTest, AProjectWithoutTheEditorInstalledLeavesAnEmptyQuietWindow)
{
    // A null version makes the double answer as if the editor were not installed. It must be set
    // before the document opens.
    editor->setVersion(QString());
    const QString project = write(QStringLiteral("Lost.fcp"), "project file");
    // Opening still succeeds and gives a document. The failure to load shows up only as an alert
    // and an empty XML document.
    MyDocument *document = open(project);
    ASSERT_NE(document, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(alerts,
              QStringList{QStringLiteral("Unable to load project / Final Cut Pro 7 is not installed on this system.")});
    EXPECT_TRUE(document->xmlDoc().isNull());
    EXPECT_TRUE(document->mainWindow()->isVisible());
    // The busy indicators have to stop when loading fails too, or the empty window would look as
    // if it were still working.
    for (auto step :
         {MyDocument::PopulateStep::Media, MyDocument::PopulateStep::Effects, MyDocument::PopulateStep::Markers})
        EXPECT_FALSE(document->isBusyIndicatorRunning(step));
    EXPECT_EQ(document->markerSequenceCellItems(), QStringList());
}

TEST_F(EditorTest, SavesReplaceTheFileOnlyWhenWrittenWholeAndNeverWithoutAProject)
{
    const QString path = write(QStringLiteral("Feature.xml"), kProject);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->isFCPProject());
    const QByteArray before = testsupport::readFile(path);

    // A write that comes up short (the file-size limit) fails and leaves the old file as it was.
    bool saved = true;
    // 64 bytes is far less than the project needs, so the write is cut off part way. The outer
    // ASSERT checks that the limit itself could be applied.
    ASSERT_TRUE(testsupport::withFileSizeLimit(64, [&] { saved = document->saveDocument(); }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::readFile(path), before);
    // The size is asserted first because first() must not be called on an empty list.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("The document “Feature.xml” could not be saved.")));

    // A file that does not parse: the reason is shown, and Save refuses to write over the file.
    alerts.clear();
    const QByteArray notes = "These are notes, not a project.\n";
    const QString notesPath = write(QStringLiteral("Notes.xml"), notes);
    // Text that is not XML still opens as a document, only without a project in it. That is the
    // state in which a save could replace the user's notes with nothing.
    MyDocument *empty = open(notesPath);
    ASSERT_NE(empty, nullptr);
    QApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Unable to load project / ")));
    alerts.clear();
    EXPECT_FALSE(empty->saveDocument());
    // Compares the bytes on disk, since a false return alone would not show that the file was left
    // untouched.
    EXPECT_EQ(testsupport::readFile(notesPath), notes);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("nothing to save")));
}

TEST_F(EditorTest, ReportSettingsAreObservedWithTheirContext)
{
    MyDocument *document = open(write(QStringLiteral("Feature.xml"), kProject));
    ASSERT_NE(document, nullptr);
    // The spy has to exist before the defaults change, as it records only signals sent after it
    // was made.
    QSignalSpy changes(document, &MyDocument::printerSettingsChanged);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults.setObject(QStringLiteral("Dailies"), QStringLiteral("projectTitle")));
    ASSERT_TRUE(defaults.setInteger(1, QStringLiteral("printColorLabels")));
    ASSERT_TRUE(defaults.setObject(QStringLiteral("other"), QStringLiteral("unrelatedKey")));
    // Three keys were set but two signals are expected: "unrelatedKey" is not among the observed
    // ones. The signal carries the key with "values." in front.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("values.projectTitle"));
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("values.printColorLabels"));
    // The settings view shows them.
    EXPECT_EQ(document->printSettingsView()->findChild<QLineEdit *>(QStringLiteral("printTitleField"))->text(),
              QStringLiteral("Dailies"));
    EXPECT_NE(document->printViewController(), nullptr);
    EXPECT_EQ(document->printViewController()->view(), document->printSettingsView());
    // Another context goes nowhere.
    document->observeValueForKeyPath(QStringLiteral("values.projectTitle"), QStringLiteral("SomethingElse"));
    EXPECT_EQ(changes.size(), 2);
    // The standard defaults are shared, so these report settings are removed to keep them from
    // showing up in later tests.
    defaults.removeObjectForKey(QStringLiteral("projectTitle"));
    defaults.removeObjectForKey(QStringLiteral("printColorLabels"));
}

TEST_F(EditorTest, TheControllerOpensFilesAndKnowsWhenTheEditorRuns)
{
    // The cast holds because SetUp() gave the application an AppController as its delegate.
    auto *controller = static_cast<pembrill::AppController *>(application->delegate());
    // The answer is expected to change from true to false once a document is open, so the order
    // around openFile() matters.
    EXPECT_TRUE(controller->showOpenDialog());
    const QString path = write(QStringLiteral("Feature.xml"), kProject);
    EXPECT_TRUE(controller->openFile(path));
    EXPECT_FALSE(controller->showOpenDialog());

    // From here on this local hides the fixture's open(). Only the action is filled in, so the
    // item is judged by its action name and not by a title.
    platform::MenuItem open;
    open.action = QStringLiteral("openFCPProject");
    EXPECT_TRUE(controller->validateMenuItem(open));
    // The double counts as running until told otherwise, so the same item goes from valid to
    // invalid with nothing else changed.
    editor->setRunning(false);
    EXPECT_FALSE(controller->validateMenuItem(open));

    // Several files at once: each opens, a missing one does not stop the others.
    const QString other = write(QStringLiteral("Other.xml"), kProject);
    // The missing file comes first on purpose: if its failure ended the loop, "Other.xml" would
    // never be opened.
    controller->openChosenFiles({folder + QStringLiteral("/Missing.xml"), other});
    EXPECT_NE(platform::DocumentController::sharedDocumentController().documentForURL(other), nullptr);
}

// The Markers menu reaches the front document's commands.
TEST_F(EditorTest, TheMarkersMenuActsOnTheFrontDocument)
{
    MyDocument *document = open(write(QStringLiteral("Menu.xml"), kProject));
    ASSERT_NE(document, nullptr);
    // Counted rather than taken as zero, so the check at the end holds whatever markers the
    // project brings along.
    const qsizetype before = document->markerArray().size();
    for (const char *title : {"Add Marker",
                              "Remove Markers",
                              "Offset Markers...",
                              "Import Final Cut Pro Markers...",
                              "Import Avid Locators...",
                              "Import Final Cut Pro X Markers...",
                              "Export Final Cut Pro Markers...",
                              "Export Avid Locators...",
                              "Remove Effects"}) {
        // The loop only looks the items up and triggers none, so the marker count stays as it was.
        // Each lookup validates the menu bar again.
        QAction *item = menuItem(document, QStringLiteral("Markers"), QString::fromLatin1(title));
        ASSERT_NE(item, nullptr) << title;
        EXPECT_TRUE(item->isEnabled()) << title;
    }
    // Going through the menu action shows that the command reaches the front document, which
    // menuItem() has just made the active window.
    menuItem(document, QStringLiteral("Markers"), QStringLiteral("Add Marker"))->trigger();
    EXPECT_EQ(document->markerArray().size(), before + 1);
}
