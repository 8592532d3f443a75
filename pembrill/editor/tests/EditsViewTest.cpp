/*
 * Drives a project document through its window's own methods and then judges the saved XML with
 * command-line readers, so that the document never vouches for itself. The fixture writes the
 * project text to a temporary folder and answers alerts in place of a user. The first test edits,
 * exports and imports markers and effects, then compares what the saved files hold. The second
 * holds loading half way with a hook, checks that edits are refused until it ends, and then edits
 * a row that has been removed.
 */
#include "AppController.h"
#include "MyDocument.h"

#include "Alert.h"
#include "Application.h"
#include "Controls.h"
#include "DocumentController.h"
#include "MainThread.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QWidget>

#include <condition_variable>
#include <mutex>

using pembrill::MyDocument;
using pembrill::ReportRow;

// Googletest finds this overload by argument-dependent lookup, so it stands in the global
// namespace beside QString and not in the unnamed one below.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Bins, clip and sequence markers, an inactive multiclip angle, flags, custom fields, filters and a generator.
const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
 <bin><name>Edits</name><children>
  <sequence id="Scene 4"><uuid>SEQ-A</uuid><name>Scene 4</name>
   <timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><frame>90000</frame><displayformat>NDF</displayformat></timecode>
   <media><video><track>
    <clipitem id="clip-1"><uuid>CLIP-1</uuid><name>Interview</name><start>100</start><end>200</end><in>50</in><out>150</out>
     <filter><effect><name>Gaussian Blur</name><mediatype>video</mediatype></effect></filter>
     <filter><effect><name>Color Corrector</name><mediatype>video</mediatype></effect></filter>
     <marker><name>Clip note</name><comment>Take 2&lt;TWCUSTOM_SHOT&gt;12A&lt;_TWCUSTOM_SHOT&gt;</comment><in>60</in><out>-1</out></marker>
    </clipitem>
    <generatoritem id="gen-1"><name>Slug</name><start>300</start><end>350</end>
     <effect><name>Slug</name><mediatype>video</mediatype></effect>
     <filter><effect><name>Reverb</name><mediatype>audio</mediatype></effect></filter>
    </generatoritem>
    <clipitem id="mc-1"><name>Multi</name><multiclip id="mc"><name>Multi</name>
      <angle><activevideoangle>FALSE</activevideoangle><activeaudioangle>FALSE</activeaudioangle><clip id="ang-b"><name>Cam B</name><marker><name>Hidden</name><in>6</in><out>-1</out></marker></clip></angle>
    </multiclip></clipitem>
   </track></video></media>
   <marker><name>Intro</name><comment>Scene 4 &lt;CHAPTER&gt;</comment><in>250</in><out>300</out></marker>
   <marker><name>Second</name><comment></comment><in>400</in><out>-1</out></marker>
  </sequence>
 </children></bin>
 <sequence id="Reel 2"><uuid>SEQ-B</uuid><name>Reel 2</name>
  <timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><frame>0</frame><displayformat>NDF</displayformat></timecode>
  <media><video><track/></video></media>
  <marker><name>B one</name><comment>X</comment><in>30</in><out>-1</out></marker>
 </sequence>
</children></project></xmeml>
)";

QString xmlstarlet(const QStringList &arguments)
{
    // Queries built with -n end in a newline; trimming drops it, so expected texts have no final
    // line break.
    return QString::fromUtf8(testsupport::run(QStringLiteral("xmlstarlet"), arguments).standardOutput).trimmed();
}

class EditsViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("editsview"));
        application = std::make_unique<platform::Application>(std::make_unique<pembrill::AppController>());
        application->setMainMenuBuilder([](QMenuBar &bar) { pembrill::AppController::buildMainMenu(bar); });
        editor = TWFinalCutProDouble::install();
        // Alerts are answered at once with the default button, as no user is there to close them.
        // The lambda holds this, so TearDown has to take it out before the fixture goes.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
        projectPath = folder + QStringLiteral("/Feature.xml");
        testsupport::writeFile(projectPath, kProject);
    }
    void TearDown() override
    {
        // Documents are closed while the application, the alert observer and the double are still
        // in place; the event pass then delivers what the closing has queued.
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        QApplication::processEvents();
        platform::Alert::setPresentationObserverForTesting({});
        TWFinalCutProDouble::uninstall();
        application.reset();
    }
    // Loading goes on in threads after the open call returns, so they are waited for and the event
    // loop then delivers their results. A failed open records a failure and returns null, so
    // callers need their own ASSERT.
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
    // Rows are looked up at the moment of use, since adding and removing shift their indexes. The
    // first match wins, and -1 means none.
    static int rowNamed(MyDocument *document, const QString &name)
    {
        const pembrill::ReportRows rows = document->markerTableArray();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i)->value(QStringLiteral("name")).toString() == name)
                return i;
        }
        return -1;
    }

    QString folder;
    QString projectPath;
    std::unique_ptr<platform::Application> application;
    std::shared_ptr<TWFinalCutProDouble> editor;
    QStringList alerts;
};

} // namespace

TEST_F(EditsViewTest, MarkersAndEffectsEditedInTheWindowAreSavedForOtherReaders)
{
    MyDocument *document = open(projectPath);
    ASSERT_TRUE(document);
    platform::TableView &markers = *document->markerTableView();
    document->toolbarMarkers();
    // What an independent reader finds outside the inactive angle.
    EXPECT_EQ(markers.numberOfRows(), 4);
    // The sequence starts at frame 90000, one hour at 25 frames per second; frame 250 is 10
    // seconds after that.
    EXPECT_EQ(document->objectValue(markers, QStringLiteral("in"), rowNamed(document, QStringLiteral("Intro"))),
              QStringLiteral("01:00:10:00"));
    // The out column shows a length, not a position: 300 - 250 is 50 frames, or 2 seconds.
    EXPECT_EQ(document->objectValue(markers, QStringLiteral("out"), rowNamed(document, QStringLiteral("Intro"))),
              QStringLiteral("00:00:02:00"));

    // A new marker, named, coloured, flagged, placed and moved into a clip through its cells.
    document->addMarkerFromWindow();
    int row = markers.numberOfRows() - 1;
    EXPECT_EQ(markers.selectedRowIndexes(), QList<int>{row});
    const ReportRow added = document->markerTableArray().value(row);
    // Markup characters have to come back as text; the count of b elements in the saved file
    // checks this below.
    document->setObjectValue(markers, QStringLiteral("Intro <b> & Co"), QStringLiteral("name"), row);
    document->setObjectValue(markers, 3, QStringLiteral("color"), row);
    // The flag is saved at the end of the comment, so this marker's empty comment becomes a space
    // and the word CHAPTER in angle brackets.
    document->setObjectValue(markers, 1, QStringLiteral("chapter"), row);
    // 4 seconds and 20 frames past the sequence start: 4 x 25 + 20 = 120.
    document->setObjectValue(markers, QStringLiteral("01:00:04:20"), QStringLiteral("in"), row);
    EXPECT_EQ(added->value(QStringLiteral("in")).toString(), QStringLiteral("120"));
    // Inside a clip, positions count in source frames. Frame 120 lies 20 past the clip's start of
    // 100, and the clip's in point is 50, so the marker lands at 70.
    document->setObjectValue(markers, 1, QStringLiteral("clip"), row);
    EXPECT_EQ(added->value(QStringLiteral("in")).toString(), QStringLiteral("70"));
    EXPECT_EQ(document->objectValue(markers, QStringLiteral("parent"), row), QStringLiteral("Interview"));

    // Three markers moved a second earlier, one removed.
    markers.selectRowIndexes({rowNamed(document, QStringLiteral("Intro")),
                              rowNamed(document, QStringLiteral("Second")),
                              rowNamed(document, QStringLiteral("B one"))},
                             false);
    // One second is 25 frames: Intro goes from 250 to 225 and B one from 30 to 5. The out point of
    // Intro stays at 300 in the saved file.
    document->offsetMarkers(QStringLiteral("-00:00:01:00"), markers.selectedRowIndexes());
    markers.selectRowIndexes({rowNamed(document, QStringLiteral("Second"))}, false);
    document->removeSelectedMarkers();
    EXPECT_TRUE(alerts.contains(QStringLiteral("Are you sure you wish to remove this marker?")));
    EXPECT_EQ(markers.numberOfRows(), 4);

    // Two effects switched off, one removed.
    document->toolbarEffects();
    platform::TableView &effects = *document->effectTableView();
    ASSERT_EQ(effects.numberOfRows(), 4);
    effects.selectRowIndexes({0, 1}, false);
    // Row 0 is set while rows 0 and 1 are selected, and the change reaches both: the saved file
    // has FALSE for the blur and for the colour filter.
    document->setObjectValue(effects, false, QStringLiteral("enabled"), 0);
    EXPECT_EQ(document->effectStatusLine(), QStringLiteral("4 items (2 selected)"));
    effects.selectRowIndexes({2}, false);
    document->removeSelectedEffects();
    EXPECT_EQ(effects.numberOfRows(), 3);

    // Both lists out, and into a copy of the project.
    const QString fcpList = folder + QStringLiteral("/Feature Markers.txt");
    const QString avidList = folder + QStringLiteral("/Feature Locators.txt");
    ASSERT_TRUE(document->exportMarkerList(QStringLiteral("fcp"), fcpList, nullptr));
    ASSERT_TRUE(document->exportMarkerList(QStringLiteral("avid"), avidList, nullptr));
    const QString copyPath = folder + QStringLiteral("/Copy.xml");
    testsupport::writeFile(copyPath, kProject);
    MyDocument *copy = open(copyPath);
    ASSERT_TRUE(copy);
    // Four markers are listed in the window at this point, from both sequences, and either format
    // has to bring back all four. The one in the inactive angle isn't counted.
    EXPECT_EQ(copy->importMarkerLists(QStringLiteral("fcp"), {fcpList}), 4);
    EXPECT_EQ(copy->importMarkerLists(QStringLiteral("avid"), {avidList}), 4);
    EXPECT_TRUE(copy->isDocumentEdited());

    const QString saved = folder + QStringLiteral("/Saved.xml");
    QString error;
    ASSERT_TRUE(document->writeToURL(saved, MyDocument::kXMLFileType, platform::SaveOperation::Save, &error))
        << error.toStdString();
    EXPECT_EQ(testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), saved}).exitCode, 0);
    // One line per marker in document order. The added marker stands second because it now sits in
    // the clip, and 191 is the green part of its colour 3. Hidden, which the window didn't list,
    // is still saved as it was.
    EXPECT_EQ(
        xmlstarlet({"sel", "-T", "-t", "-m", "//marker", "-v",  "name", "-o", "|",  "-v",          "comment", "-o", "|",
                    "-v",  "in", "-o", "|",  "-v",       "out", "-o",   "|",  "-v", "color/green", "-n",      saved}),
        QStringLiteral("Clip note|Take 2<TWCUSTOM_SHOT>12A<_TWCUSTOM_SHOT>|60|-1|\n"
                       "Intro <b> & Co| <CHAPTER>|70|-1|191\n"
                       "Hidden||6|-1|\n"
                       "Intro|Scene 4 <CHAPTER>|225|300|\n"
                       "B one|X|5|-1|"));
    EXPECT_EQ(
        xmlstarlet({"sel", "-T", "-t", "-m", "//filter", "-v", "effect/name", "-o", "=", "-v", "enabled", "-n", saved}),
        QStringLiteral("Gaussian Blur=FALSE\nColor Corrector=FALSE"));
    // Two checks in one count: a b element would mean that the name was taken as markup, and any
    // other child of a marker would mean that window values such as parent or chapter had leaked
    // into the project.
    EXPECT_EQ(xmlstarlet({"sel",
                          "-t",
                          "-v",
                          "count(//b | //marker/*[not(self::name or self::comment or self::color "
                          "or self::in or self::out)])",
                          saved}),
              QStringLiteral("0"));

    const QString copySaved = folder + QStringLiteral("/CopySaved.xml");
    ASSERT_TRUE(copy->writeToURL(copySaved, MyDocument::kXMLFileType, platform::SaveOperation::Save, &error));
    EXPECT_EQ(testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), copySaved}).exitCode, 0);
    // The copy was written from the constant, so a marker of this name can only come from the
    // imports. Both hits keep frame 70, but the one from the locator list has a green part of 0.
    EXPECT_EQ(xmlstarlet({"sel",
                          "-T",
                          "-t",
                          "-m",
                          "//sequence[@id='Scene 4']//marker[name='Intro <b> & Co']",
                          "-v",
                          "../name",
                          "-o",
                          "|",
                          "-v",
                          "in",
                          "-o",
                          "|",
                          "-v",
                          "color/green",
                          "-n",
                          copySaved}),
              // The Final Cut Pro list brings the clip marker back onto its clip; the locator list has no parent.
              QStringLiteral("Interview|70|191\nScene 4|70|0"));
}

TEST_F(EditsViewTest, EditsWaitForTheListsAndARemovedRowStaysSafeToEdit)
{
    // Made directly and not through the shared controller, so the hook is in place before reading
    // starts. The test has to close the document itself.
    auto document = std::make_unique<MyDocument>();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    // Runs on the loading thread: it reports that it got there, then sleeps until release is set.
    // The predicate covers a wake-up without cause and a release that came first.
    document->setPopulateHook([&](MyDocument::PopulateStep step) {
        if (step != MyDocument::PopulateStep::Effects)
            return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    document->makeWindowControllers();
    document->showWindows();
    QString error;
    ASSERT_TRUE(document->readFromURL(projectPath, MyDocument::kXMLFileType, &error));
    // Loading hands its indicators to the main thread: it is served while waiting.
    platform::MainThread::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return held;
        },
        10);
    // Markers are complete while the effects step is still held, so the edits tried below meet
    // real rows.
    platform::MainThread::runUntil([&] { return !document->populatingMarkers; }, 10);
    QApplication::processEvents();
    document->toolbarMarkers();
    ASSERT_GT(document->markerTableView()->numberOfRows(), 0);
    // An empty list would let the loop below pass without checking a control.
    EXPECT_FALSE(document->editControls().isEmpty());
    for (QWidget *control : document->editControls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // Three ways in are tried while loading is held: the question whether a cell may be edited, a
    // value set past that question, and a new marker. None may change the document.
    EXPECT_FALSE(document->shouldEditTableColumn(*document->markerTableView(), QStringLiteral("name"), 0));
    document->setObjectValue(*document->markerTableView(), QStringLiteral("Changed"), QStringLiteral("name"), 0);
    document->addMarkerFromWindow();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_NE(document->markerTableArray().first()->value(QStringLiteral("name")), QStringLiteral("Changed"));
    {
        // Set under the mutex, so the change can't fall between the hook's test of release and its
        // sleep. Waiting for the threads comes later, as the loader can't finish while the hook
        // holds it.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    document->waitForThreads();
    QApplication::processEvents();
    for (QWidget *control : document->editControls())
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(document->shouldEditTableColumn(*document->markerTableView(), QStringLiteral("name"), 0));

    // A row removed while a cell of it is still being edited: the edit lands in the detached element only.
    const ReportRow removed = document->markerTableArray().first();
    document->markerTableView()->selectRowIndexes({0}, false);
    document->removeSelectedMarkers();
    // Called on the row itself, as a cell editor that closes late would do, because the row no
    // longer has an index in the table.
    document->updateXMLMarker(removed, QStringLiteral("name"), QStringLiteral("Gone"));
    document->updateXMLMarker(removed, QStringLiteral("color"), QStringLiteral("2"));
    const QString saved = folder + QStringLiteral("/AfterRemoval.xml");
    ASSERT_TRUE(document->writeProjectToURL(saved, nullptr));
    // Zero shows two things: Clip note, the first row, has left the project, and the late rename
    // didn't bring it back under its new name.
    EXPECT_EQ(xmlstarlet({"sel", "-t", "-v", "count(//marker[name='Gone' or name='Clip note'])", saved}),
              QStringLiteral("0"));
    document->close();
    // The hook refers to the mutex and flags declared after the document, so the document has to
    // end before they go out of scope.
    document.reset();
}
