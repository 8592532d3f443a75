/*
 * Works the report window as a user would, with header clicks, key presses, pop-up choices and
 * typed cells, and checks lists, statistics, stored settings, printed text and drawn pixels. The
 * fixture builds a small project whose media lie in folders that play the part of volumes, and
 * clears the defaults and presets that would carry over from test to test. Alerts are logged and
 * answered from a queue, so a test that needs a button other than the default fills the queue
 * before the call that raises the alert. Tests that put in their own rows first switch to the tab
 * that is to receive them.
 */
#include "AppController.h"
#include "MyDocument.h"
#include "TWGraphView.h"

#include "Alert.h"
#include "Application.h"
#include "Controls.h"
#include "DocumentController.h"
#include "FileManagerDouble.h"
#include "MainThread.h"
#include "PrintDialog.h"
#include "PrintOperation.h"
#include "TWLocalPaths.h"
#include "TWPremiere.h"
#include "TWPrint.h"
#include "TWPrintViewController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <mutex>

using pembrill::MarkerFields;
using pembrill::MarkerPresets;
using pembrill::MyDocument;

namespace {

// Gives the localhost form of a file URL. Slashes are left out of the encoding so the path keeps
// its parts, while a folder named "a b" becomes a%20b.
QString url(const QString &path)
{
    return QStringLiteral("file://localhost") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/"));
}

class ReportWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("report"));
        volumes = folder + QStringLiteral("/media");
        // Set before the application is built and unset after it is gone, so the test's own media
        // folder can stand in as the place of volumes for as long as the application runs.
        qputenv("TARNWELL_VOLUME_ROOTS", volumes.toLocal8Bit());
        application = std::make_unique<platform::Application>(std::make_unique<pembrill::AppController>());
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
            // Answers are taken from the front, one per alert, and the default button is pressed
            // once they run out. A single queued kAlternateReturn therefore cancels the next alert
            // and leaves later ones on the default.
            const int code = answers.isEmpty() ? platform::Alert::kDefaultReturn : answers.takeFirst();
            alert.buttonWithReturnCode(code)->click();
        });
        // Presets and defaults outlive a fixture object, unlike its members. Without this
        // clearing, a preset or sort order stored by one test would decide what the next one sees.
        QDir(MarkerPresets::presetsFolder()).removeRecursively();
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        for (const QString &key : {MarkerPresets::kSelectedPresetKey,
                                   MarkerFields::kDefaultsKey,
                                   QStringLiteral("printColorLabels"),
                                   QStringLiteral("projectTitle"),
                                   QStringLiteral("mediaSortedColumn"),
                                   QStringLiteral("mediaSortedDescending"),
                                   QStringLiteral("markerSortedColumn"),
                                   QStringLiteral("markerSortedDescending")})
            defaults.removeObjectForKey(key);
    }
    void TearDown() override
    {
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        QApplication::processEvents();
        platform::Alert::setPresentationObserverForTesting({});
        // The print test's observer refers to a local variable of that test, which is gone by now,
        // so it mustn't stay installed.
        platform::PrintOperation::setPresentationObserverForTesting({});
        application.reset();
        qunsetenv("TARNWELL_VOLUME_ROOTS");
    }

    // ASSERT_TRUE leaves the enclosing function without a value, which is why this helper is void.
    // The bytes themselves don't matter, just their number, which the statistics are checked
    // against.
    void makeFile(const QString &path, int bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(testsupport::writeFile(path, QByteArray(bytes, 'x')));
    }
    // Media on two volumes named Media and Media2, at home, and one that is gone; a.mov used three times.
    QString writeProject()
    {
        makeFile(volumes + QStringLiteral("/Media/a.mov"), 3000);
        makeFile(volumes + QStringLiteral("/Media2/b.mov"), 2000);
        makeFile(folder + QStringLiteral("/home/voice.wav"), 500);
        // Later uses of a.mov are bare file elements that refer to the first by id. The four URLs
        // go in with one call to arg, which doesn't look for place markers inside inserted text;
        // chained calls could take a percent code in a URL for one.
        const QString xml
            = QStringLiteral("<?xml version=\"1.0\"?><xmeml version=\"5\"><project><name>Doc</name><children>"
                             "<sequence id=\"s1\"><name>One</name><media><video><track>"
                             "<clipitem id=\"c1\"><file id=\"a\"><pathurl>%1</pathurl></file></clipitem>"
                             "<clipitem id=\"c2\"><file id=\"a\"/></clipitem>"
                             "<clipitem id=\"c3\"><file id=\"b\"><pathurl>%2</pathurl></file></clipitem>"
                             "<clipitem id=\"c4\"><file id=\"g\"><pathurl>%4</pathurl></file></clipitem>"
                             "</track></video><audio><track>"
                             "<clipitem id=\"c5\"><file id=\"v\"><pathurl>%3</pathurl></file></clipitem>"
                             "</track></audio></media></sequence>"
                             "<sequence id=\"s2\"><name>Two</name><media><video><track>"
                             "<clipitem id=\"d1\"><file id=\"a\"/></clipitem>"
                             "</track></video></media></sequence>"
                             "</children></project></xmeml>")
                  .arg(url(volumes + QStringLiteral("/Media/a.mov")),
                       url(volumes + QStringLiteral("/Media2/b.mov")),
                       url(folder + QStringLiteral("/home/voice.wav")),
                       url(volumes + QStringLiteral("/Gone/lost.mov")));
        const QString path = folder + QStringLiteral("/Doc.xml");
        testsupport::writeFile(path, xml.toUtf8());
        return path;
    }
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
    // Reads the displayed texts, formatted and in the current sort order, rather than the raw
    // rows.
    static QStringList column(platform::TableView *table, const QString &identifier)
    {
        QStringList values;
        const int index = table->columnWithIdentifier(identifier);
        for (int row = 0; row < table->model()->rowCount(); ++row)
            values << table->model()->index(row, index).data().toString();
        return values;
    }
    // The viewport gets the click because it is the part of a header that receives mouse events.
    // The point lies a few pixels inside the section, clear of the edge shared with its neighbour.
    static void clickHeader(platform::TableView *table, const QString &identifier)
    {
        QHeaderView *header = table->horizontalHeader();
        const int section = table->columnWithIdentifier(identifier);
        QTest::mouseClick(header->viewport(),
                          Qt::LeftButton,
                          {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    }
    // Puts the test's own drives in place of those of the machine. All Drives stays at index 0, so
    // the first pair given is index 1.
    static void setDrives(MyDocument *document, const QList<std::pair<QString, QString>> &drives)
    {
        platform::PopUpButton *popUp = document->mediaDrivePopUp();
        popUp->removeAllItems();
        popUp->addItemWithTitle(QStringLiteral("All Drives"));
        for (const auto &[title, path] : drives)
            popUp->addItemWithTitle(title, path);
    }
    // The signal is sent by hand to stand for a user's pick, so that the handlers tied to it
    // filter the list again.
    static void choose(platform::PopUpButton *popUp, int index)
    {
        popUp->selectItemAtIndex(index);
        emit popUp->activated(index);
    }

    QString folder;
    QString volumes;
    std::unique_ptr<platform::Application> application;
    QStringList alerts;
    QList<int> answers;
};

} // namespace

// Statistics fall into two groups here: the total number of files describes the whole project
// whatever the filter, while the filtered figures and the largest and smallest file follow the
// rows shown.
TEST_F(ReportWindowTest, TheMediaTabListsCountsFiltersAndReveals)
{
    MyDocument *document = open(writeProject());
    ASSERT_NE(document, nullptr);
    document->toolbarMedia();
    platform::TableView *table = document->mediaTableView();
    EXPECT_EQ(column(table, QStringLiteral("filename")),
              (QStringList{QStringLiteral("a.mov"),
                           QStringLiteral("b.mov"),
                           QStringLiteral("lost.mov"),
                           QStringLiteral("voice.wav")}));
    // a.mov is used by c1 and c2 in the first sequence and by d1 in the second, so uses are added
    // up across sequences.
    EXPECT_EQ(column(table, QStringLiteral("usageCount")),
              (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}));
    // Kilobytes are 1024 bytes: 3000 gives 2.93 and 2000 gives 1.95, while 500 stays in bytes. The
    // missing file has an empty cell rather than a zero.
    EXPECT_EQ(column(table, QStringLiteral("filesize")),
              (QStringList{QStringLiteral("2.93 KB"), QStringLiteral("1.95 KB"), QString(), QStringLiteral("500 B")}));
    EXPECT_EQ(column(table, QStringLiteral("filetype")).value(3), QStringLiteral("Audio Clip"));
    EXPECT_EQ(document->mediaArray().value(2).toMap().value(pembrill::MediaKey::missing).toBool(), true);
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaTotalSize")), QStringLiteral("Total size: 5.37 KB"));
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaTotalFiles")),
              QStringLiteral("Total number of files: 4"));
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaLargestFile")),
              QStringLiteral("Largest file: a.mov (2.93 KB)"));
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaSmallestFile")),
              QStringLiteral("Smallest file: voice.wav (500 B)"));
    // The first value is the size of the listed media in bytes, 3000 + 2000 + 500 here. The second
    // is just required to be above zero.
    ASSERT_EQ(document->graphView()->values().size(), 2);
    EXPECT_EQ(document->graphView()->values().first(), 5500.0);
    EXPECT_GT(document->graphView()->values().last(), 0.0);

    // Media beside Media2: the drive keeps its own folder only.
    setDrives(document,
              {{QStringLiteral("Media"), volumes + QStringLiteral("/Media")},
               {QStringLiteral("Media2"), volumes + QStringLiteral("/Media2")},
               {QStringLiteral("System"), QStringLiteral("/")}});
    // The path of Media is also the beginning of the path of Media2, so a bare prefix test would
    // let b.mov in as well.
    choose(document->mediaDrivePopUp(), 1);
    EXPECT_EQ(column(table, QStringLiteral("filename")), QStringList{QStringLiteral("a.mov")});
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaFilteredFiles")),
              QStringLiteral("Number of filtered media files: 1"));
    EXPECT_EQ(document->graphView()->values().first(), 3000.0);
    // Sounds of the startup drive: the overall figures still describe everything.
    choose(document->mediaDrivePopUp(), 3);
    // voice.wav lies beside the media folder and not inside it, so it belongs to no test volume
    // and falls to the drive at the root.
    choose(document->mediaFileTypePopUp(), 2);
    EXPECT_EQ(column(table, QStringLiteral("filename")), QStringList{QStringLiteral("voice.wav")});
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaFilteredSize")),
              QStringLiteral("Total size of filtered media: 500 B"));
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaTotalFiles")),
              QStringLiteral("Total number of files: 4"));
    // Movies of the volume that is gone: nothing has a size.
    setDrives(document, {{QStringLiteral("Gone"), volumes + QStringLiteral("/Gone")}});
    choose(document->mediaFileTypePopUp(), 1);
    choose(document->mediaDrivePopUp(), 1);
    EXPECT_EQ(column(table, QStringLiteral("filename")), QStringList{QStringLiteral("lost.mov")});
    // lost.mov passes the filter but has no size, so there is nothing to rank, while the sum below
    // still reads 0 B.
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaLargestFile")),
              QStringLiteral("Largest file: Unknown"));
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaSmallestFile")),
              QStringLiteral("Smallest file: Unknown"));
    EXPECT_EQ(document->mediaStatisticText(QStringLiteral("mediaFilteredSize")),
              QStringLiteral("Total size of filtered media: 0 B"));

    // Reveal: a missing file shows nothing; an existing one is shown selected by the file manager.
    testsupport::FileManagerDouble fileManager;
    ASSERT_TRUE(fileManager.install());
    table->selectRowIndexes({0}, false);
    document->revealMediaInFinder();
    EXPECT_TRUE(fileManager.shownItems().isEmpty());
    // Both filters go back to everything, so row 0 is no longer lost.mov but a.mov, which exists
    // and can be revealed.
    choose(document->mediaFileTypePopUp(), 0);
    setDrives(document, {});
    choose(document->mediaDrivePopUp(), 0);
    table->selectRowIndexes({0}, false);
    document->revealMediaInFinder();
    EXPECT_EQ(fileManager.shownItems(),
              QStringList{QUrl::fromLocalFile(volumes + QStringLiteral("/Media/a.mov")).toString(QUrl::FullyEncoded)});
}

TEST_F(ReportWindowTest, HeaderClicksSortAndAreRemembered)
{
    MyDocument *document = open(writeProject());
    ASSERT_NE(document, nullptr);
    document->toolbarMedia();
    platform::TableView *table = document->mediaTableView();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    clickHeader(table, QStringLiteral("filename"));
    EXPECT_EQ(column(table, QStringLiteral("filename")).first(), QStringLiteral("a.mov"));
    // A second click on the same column turns the order round, so the last name comes first.
    clickHeader(table, QStringLiteral("filename"));
    EXPECT_EQ(column(table, QStringLiteral("filename")).first(), QStringLiteral("voice.wav"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("mediaSortedColumn")), QStringLiteral("filename"));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("mediaSortedDescending")));
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Another column starts ascending; the sort outlives a new filter.
    clickHeader(table, QStringLiteral("usageCount"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("mediaSortedDescending")));
    // Ascending order puts the count of 3 behind the three counts of 1. Had the descending order
    // carried over from the filename column, it would stand first.
    EXPECT_EQ(column(table, QStringLiteral("usageCount")).last(), QStringLiteral("3"));
    choose(document->mediaFileTypePopUp(), 1);
    EXPECT_EQ(column(table, QStringLiteral("usageCount")).last(), QStringLiteral("3"));

    // In points sort by in plus start frame, twice turns the order round, another column starts afresh.
    document->toolbarMarkers();
    const auto marker = [](const char *name, int in, int startFrame) {
        return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)},
                           {QStringLiteral("in"), in},
                           {QStringLiteral("out"), -1},
                           {QStringLiteral("timebase"), 25},
                           {QStringLiteral("startFrame"), startFrame}};
    };
    // The rows replace those of the tab in front, so toolbarMarkers has to come first. Positions
    // are 20, 5 and 1 + 10 = 11, which gives b, c, a; sorted by in alone, c would lead.
    document->setTableArray({marker("a", 20, 0), marker("b", 5, 0), marker("c", 1, 10)});
    platform::TableView *markers = document->markerTableView();
    clickHeader(markers, QStringLiteral("in"));
    EXPECT_EQ(column(markers, QStringLiteral("name")).join(QString()), QStringLiteral("bca"));
    clickHeader(markers, QStringLiteral("in"));
    EXPECT_EQ(column(markers, QStringLiteral("name")).join(QString()), QStringLiteral("acb"));
    clickHeader(markers, QStringLiteral("name"));
    EXPECT_EQ(column(markers, QStringLiteral("name")).join(QString()), QStringLiteral("abc"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("markerSortedColumn")), QStringLiteral("name"));
}

TEST_F(ReportWindowTest, BackspaceOrDeleteTakeEffectsOffTheList)
{
    MyDocument *document = open(writeProject());
    ASSERT_NE(document, nullptr);
    document->toolbarEffects();
    const auto effect = [](const char *name) { return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)}}; };
    document->setTableArray({effect("Blur"), effect("Glow"), effect("Crop"), effect("Tint")});
    platform::TableView *table = document->effectTableView();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete); // nothing selected: nothing goes
    EXPECT_EQ(column(table, QStringLiteral("name")).size(), 4);
    // Indexes 1 and 3 are Glow and Tint. With a row between them, removing one mustn't shift the
    // other index onto the wrong effect.
    table->selectRowIndexes({1, 3}, false);
    QTest::keyClick(table, Qt::Key_Backspace);
    EXPECT_EQ(column(table, QStringLiteral("name")), (QStringList{QStringLiteral("Blur"), QStringLiteral("Crop")}));
    // A selection left in place would point at whatever row moved up, and the next key press would
    // take that one too.
    EXPECT_TRUE(table->selectedRowIndexes().isEmpty());
    table->selectRowIndexes({0}, false);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(column(table, QStringLiteral("name")), QStringList{QStringLiteral("Crop")});
}

TEST_F(ReportWindowTest, PresetsLabelTheColoursAndAreSavedSafely)
{
    MyDocument *document = open(writeProject());
    ASSERT_NE(document, nullptr);
    platform::PopUpButton *presets = document->markerPresetPopUp();
    // No folder: "None", a separator and "Create preset..."; the colour names.
    EXPECT_EQ(presets->numberOfItems(), 3);
    EXPECT_EQ(presets->itemTitleAtIndex(2), MarkerPresets::kCreatePresetTitle);
    // The filter has one entry ahead of the colours, so Green is index 4 here but row 3 in the
    // preset sheet.
    EXPECT_EQ(document->markerFilterPopUp()->itemTitleAtIndex(4), QStringLiteral("Green"));

    // Opens the sheet, relabels green, types the name and confirms. The result is false when
    // nothing was saved, and the sheet then stays open for another try.
    const auto save = [&](const QString &typed, const char *greenLabel) {
        document->showMarkerPresetDialog();
        EXPECT_TRUE(document->markerPresetSheet()->isVisible());
        document->setObjectValue(
            *document->markerPresetTableView(), QString::fromUtf8(greenLabel), QStringLiteral("label"), 3);
        document->markerPresetNameField()->setText(typed);
        return document->addMarkerPreset();
    };
    EXPECT_FALSE(save(QString(), "x"));
    EXPECT_EQ(alerts.takeLast(), QStringLiteral("No name specified / Please choose a name for this preset."));
    EXPECT_TRUE(document->markerPresetSheet()->isVisible());

    const QString presetsFolder = MarkerPresets::presetsFolder();
    // A slash in a file name would point into another folder, so it is dropped: a/b is stored as
    // ab.
    ASSERT_TRUE(save(QStringLiteral("a/b"), "Approved"));
    EXPECT_TRUE(QFile::exists(presetsFolder + QStringLiteral("/ab.markerpreset")));
    EXPECT_FALSE(document->markerPresetSheet()->isVisible());
    // Saving also selects the new preset, relabels the filter and stores the choice in the
    // defaults.
    EXPECT_EQ(presets->titleOfSelectedItem(), QStringLiteral("ab"));
    EXPECT_EQ(document->markerFilterPopUp()->itemTitleAtIndex(4), QStringLiteral("Approved"));
    EXPECT_EQ(document->markerFilterPopUp()->itemTitleAtIndex(1), QStringLiteral("Red")); // the sheet's default label
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(MarkerPresets::kSelectedPresetKey),
              QStringLiteral("ab"));
    // The leading dot, which would hide the file, is taken off, so .x is stored as x.
    ASSERT_TRUE(save(QStringLiteral(".x"), "Go"));
    EXPECT_TRUE(QFile::exists(presetsFolder + QStringLiteral("/x.markerpreset")));
    // A name that is nothing but a dot is kept, so the file name has two: the name itself and the
    // dot of the extension.
    ASSERT_TRUE(save(QStringLiteral("."), "Dot"));
    EXPECT_TRUE(QFile::exists(presetsFolder + QStringLiteral("/..markerpreset")));

    // An existing name asks first: Cancel writes nothing and keeps the sheet, Overwrite replaces.
    answers = {platform::Alert::kAlternateReturn};
    EXPECT_FALSE(save(QStringLiteral("ab"), "Changed"));
    EXPECT_EQ(alerts.takeLast(), QStringLiteral("This preset already exists / Would you like to overwrite it?"));
    // The preset is read again from disk, since the sheet still holds the new label and can't show
    // what was kept.
    EXPECT_EQ(MarkerPresets::readPreset(presetsFolder, QStringLiteral("ab"))->value(QStringLiteral("Green")),
              QStringLiteral("Approved"));
    EXPECT_TRUE(document->markerPresetSheet()->isVisible());
    answers = {platform::Alert::kDefaultReturn};
    EXPECT_TRUE(save(QStringLiteral("ab"), "Changed"));
    EXPECT_EQ(MarkerPresets::readPreset(presetsFolder, QStringLiteral("ab"))->value(QStringLiteral("Green")),
              QStringLiteral("Changed"));

    // Capital extensions are listed; an unreadable preset gives empty labels.
    testsupport::writeFile(presetsFolder + QStringLiteral("/Broken.MARKERPRESET"), "nothing");
    // The file was written without the document's help, so the presets have to be listed again
    // before the title can be found.
    document->populateMarkerPresets();
    ASSERT_TRUE(presets->selectItemWithTitle(QStringLiteral("Broken")));
    document->changeMarkerPreset();
    EXPECT_EQ(document->markerFilterPopUp()->itemTitleAtIndex(4), QString());
    // An unreadable preset leaves no label map at all, and the filter then shows blank text. That
    // differs from having no preset chosen, where the colour names are shown.
    EXPECT_FALSE(document->markerLabelDict().has_value());
}

TEST_F(ReportWindowTest, CustomFieldsBecomeColumnsThatKeepTheirPlace)
{
    MyDocument *document = open(writeProject());
    ASSERT_NE(document, nullptr);
    document->showMarkerFieldsDialog();
    // Two fields are added and just the first gets a title, so a titled and an untitled column are
    // both checked.
    document->markerFieldAdd();
    document->markerFieldAdd();
    platform::TableView *fields = document->markerFieldTableView();
    document->setObjectValue(*fields, QStringLiteral("Take"), MarkerFields::kTitle, 0);
    // Nothing is stored before the sheet closes.
    EXPECT_TRUE(MarkerFields::storedFields().isEmpty());
    document->hideMarkerFieldsDialog();
    ASSERT_EQ(MarkerFields::storedFields().size(), 2);
    platform::TableView *markers = document->markerTableView();
    // The identifier is the title in capitals behind a fixed prefix: Take gives TWCUSTOM_TAKE.
    const int take = markers->columnWithIdentifier(QStringLiteral("TWCUSTOM_TAKE"));
    ASSERT_GE(take, 0);
    const int untitled = markers->columnWithIdentifier(QString());
    ASSERT_GE(untitled, 0);
    EXPECT_EQ(markers->model()->headerData(untitled, Qt::Horizontal).toString(), QStringLiteral("Untitled"));

    // Moved by the user to the front: stored at once and kept by a later window.
    markers->horizontalHeader()->moveSection(take, 0);
    EXPECT_EQ(markers->columnIdentifier(0), QStringLiteral("TWCUSTOM_TAKE"));
    // The order of the stored list is separate from the place on screen: Take is last in the list
    // and yet has column index 0. The removal further down relies on this when it selects the last
    // row of the sheet.
    EXPECT_EQ(MarkerFields::storedFields().last().toMap().value(MarkerFields::kColumnIndex).toInt(), 0);
    // A second path gives a second document beside the first, and its window has to place the
    // column from the stored fields.
    const QString copy = folder + QStringLiteral("/Copy.xml");
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/Doc.xml"), copy));
    MyDocument *later = open(copy);
    ASSERT_NE(later, nullptr);
    later->setupMarkerFields();
    EXPECT_EQ(later->markerTableView()->columnIdentifier(0), QStringLiteral("TWCUSTOM_TAKE"));

    // Removed: its column goes when the sheet closes.
    document->showMarkerFieldsDialog();
    fields->selectRowIndexes({int(document->markerFieldArray().size()) - 1}, false);
    document->markerFieldRemove();
    document->hideMarkerFieldsDialog();
    EXPECT_LT(markers->columnWithIdentifier(QStringLiteral("TWCUSTOM_TAKE")), 0);
    EXPECT_GE(markers->columnWithIdentifier(QString()), 0);
}

TEST_F(ReportWindowTest, TheMarkerReportPrintsLabelsAndFollowsTheSettings)
{
    if (!testsupport::haveTool(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is not installed";
    MyDocument *document = open(writeProject());
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(MarkerPresets::writePreset(MarkerPresets::presetsFolder(),
                                           QStringLiteral("Review"),
                                           {{QStringLiteral("Green"), QStringLiteral("Approved")}}));
    document->populateMarkerPresets();
    ASSERT_TRUE(document->markerPresetPopUp()->selectItemWithTitle(QStringLiteral("Review")));
    document->changeMarkerPreset();
    platform::UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("printColorLabels"));
    document->toolbarMarkers();
    // Colour 3 is green, which the preset prints as Approved. Colour 9 prints as Red, a plain
    // colour name, as the preset has no label for it. Intro runs for 150 frames, which at 25 per
    // second prints as 6 seconds.
    document->setTableArray({QVariantMap{{QStringLiteral("name"), QStringLiteral("Intro")},
                                         {QStringLiteral("color"), 3},
                                         {QStringLiteral("in"), 0},
                                         {QStringLiteral("out"), 150},
                                         {QStringLiteral("timebase"), 25},
                                         {QStringLiteral("startFrame"), 0}},
                             QVariantMap{{QStringLiteral("name"), QStringLiteral("Outro & End")},
                                         {QStringLiteral("color"), 9},
                                         {QStringLiteral("in"), 250},
                                         {QStringLiteral("out"), -1},
                                         {QStringLiteral("timebase"), 25},
                                         {QStringLiteral("startFrame"), 0}}});

    const QString pdf = folder + QStringLiteral("/markers.pdf");
    platform::PrintDialog *panel = nullptr;
    // The observer keeps the panel and presses nothing, so printDocument returns with the panel
    // still open and the test can go on working in it.
    platform::PrintOperation::setPresentationObserverForTesting(
        [&](platform::PrintDialog &dialog) { panel = &dialog; });
    document->printDocument();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->tabView()->count(), 2);
    // The first three titled columns are ticked; the page shows the file's name as its title.
    const QList<pembrill::ProjectReport::Column> columns = document->printColumnArray();
    ASSERT_GE(columns.size(), 4);
    EXPECT_TRUE(columns[2].selected);
    EXPECT_FALSE(columns[3].selected);
    EXPECT_TRUE(TWPrint::sharedController()->htmlSource().contains(QStringLiteral("<h1>Doc</h1>")));

    // A title typed in the open panel and a ticked column reach the preview without a reload.
    const int draws = panel->previewDrawCount();
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("Reel & Roll"),
                                                             QStringLiteral("projectTitle"));
    // The changed setting reaches the page by way of the main loop, so the loop is served until
    // the text turns up.
    platform::MainThread::runUntil(
        [] { return TWPrint::sharedController()->htmlSource().contains(QStringLiteral("Reel &amp; Roll")); }, 10, 5000);
    EXPECT_TRUE(TWPrint::sharedController()->htmlSource().contains(QStringLiteral("<h1>Reel &amp; Roll</h1>")));
    EXPECT_GT(panel->previewDrawCount(), draws);
    // Ticking a column needs no such wait: the page source is checked right after the call.
    document->setObjectValue(*document->printColumnTableView(), 1, QStringLiteral("selected"), 3);
    EXPECT_TRUE(TWPrint::sharedController()->htmlSource().contains(QStringLiteral("<th>") + columns[3].title
                                                                   + QStringLiteral("</th>")));

    // The whole page is valid HTML.
    if (testsupport::haveTool(QStringLiteral("xmllint"))) {
        const QString html = folder + QStringLiteral("/report.html");
        testsupport::writeFile(html, document->generateHTMLForPrinting(true).value_or(QString()).toUtf8());
        const testsupport::ProcessResult lint
            = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--html"), QStringLiteral("--noout"), html});
        EXPECT_EQ(lint.exitCode, 0);
        // The HTML parser can carry on past an error with just a message, so the error output has
        // to be empty as well as the exit code zero.
        EXPECT_TRUE(lint.standardError.isEmpty()) << lint.standardError.constData();
    }

    panel->destinationPopUp()->setCurrentIndex(0); // Save as PDF
    panel->fileField()->setText(pdf);
    document->toolbarMedia(); // the end of the print shows the markers again
    panel->printButton()->click();
    // The click returning doesn't mean that the file is there, so the loop runs until the PDF has
    // content. The event pass after it lets the end of the print switch the tab back.
    platform::MainThread::runUntil([&] { return QFileInfo(pdf).size() > 0; }, 10, 20000);
    QApplication::processEvents();
    EXPECT_EQ(document->selectedToolbarItemIdentifier(), MyDocument::kMarkersItem);
    const testsupport::ProcessResult text = testsupport::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    const QString printed = QString::fromUtf8(text.standardOutput);
    for (const char *expected :
         {"Reel & Roll", "Markers", "Name", "Intro (Approved)", "00:00:06:00", "Outro & End (Red)", "00:00:00:00"})
        EXPECT_TRUE(printed.contains(QString::fromUtf8(expected))) << expected << "\n" << printed.toStdString();
}

TEST(GraphViewTest, SlicesAnglesAndColours)
{
    // A value takes its share of the sum out of 360 degrees: 30 of 100 gives 108 and 70 gives 252.
    // The second slice starts where the first ends.
    const QList<TWGraphView::Slice> two = TWGraphView::slicesForValues({30, 70});
    ASSERT_EQ(two.size(), 2);
    EXPECT_DOUBLE_EQ(two[0].startDegrees, 0);
    EXPECT_DOUBLE_EQ(two[0].spanDegrees, 108);
    EXPECT_DOUBLE_EQ(two[1].startDegrees, 108);
    EXPECT_DOUBLE_EQ(two[1].spanDegrees, 252);
    EXPECT_TRUE(two[0].gradientFill && two[1].gradientFill);
    // A sum of zero can't be shared out, so there are no slices at all, and the same goes for an
    // empty list.
    EXPECT_TRUE(TWGraphView::slicesForValues({0, 0}).isEmpty());
    EXPECT_TRUE(TWGraphView::slicesForValues({}).isEmpty());
    EXPECT_TRUE(TWGraphView::slicesForValues({1, 2}, 1).isEmpty());
    // A third slice: outlined first in the colour left over (the dark grey), then in red, not filled.
    const QList<TWGraphView::Slice> three = TWGraphView::slicesForValues({1, 1, 2});
    ASSERT_EQ(three.size(), 3);
    EXPECT_FALSE(three[2].gradientFill);
    EXPECT_EQ(three[2].firstOutline, QColor::fromHsvF(0, 0, 0.2f, 1));
    EXPECT_EQ(three[2].secondOutline, QColor(Qt::red));
    // The outline colour carries over from slice to slice: the third ends on red, so the fourth
    // starts with it.
    EXPECT_EQ(TWGraphView::slicesForValues({1, 1, 1, 1}).at(3).firstOutline, QColor(Qt::red));

    // Drawn in the view's whole bounds: green in the first slice, blue in the second, nothing for zeros.
    TWGraphView view;
    view.resize(210, 210);
    view.setValues({30, 70});
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's background out of the image, so
    // what is left on the transparent fill was painted by the view.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Image y grows downwards, so minus 30 is above the centre at 105, 105. Counted
    // counterclockwise from three o'clock, this point is at about 31 degrees, inside 0 to 108; the
    // second is at about 202, inside 108 to 360.
    const QColor first = image.pixelColor(105 + 50, 105 - 30);  // 30 degrees, inside the first slice
    const QColor second = image.pixelColor(105 - 50, 105 + 20); // in the second slice
    EXPECT_GT(first.green(), first.blue());
    EXPECT_GT(second.blue(), second.red());
    view.setValues({0, 0});
    // Without a new fill the slices drawn before would still be there, and the check for a
    // transparent centre would fail.
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(105, 105).alpha(), 0);
}

TEST_F(ReportWindowTest, TheControllerPutsPembrillsPremiereLookupBehindTheBridge)
{
    const QString applications = TWLocalPaths::applicationDirectory(false);
    const QString configuration = applications + QStringLiteral("/Adobe Premiere Pro CS6/Configuration");
    QDir().mkpath(configuration);
    testsupport::writeFile(configuration + QStringLiteral("/XManConfig.xml"),
                           "<Configuration><VariableForExMan><Data key=\"ProductVersion\">6.0.5</Data>"
                           "</VariableForExMan></Configuration>");
    // This folder has no configuration file and adds nothing to the result, so versions are read
    // from the file and not taken from folder names.
    QDir().mkpath(applications + QStringLiteral("/Adobe Premiere Pro CC 2014"));
    // The global class is asked after the test has prepared nothing but folders; the AppController
    // made in SetUp is what the test relies on to have the lookup in place.
    EXPECT_EQ(::TWPremiere::premiereVersions(), QStringList{QStringLiteral("6.0.5")});
    QDir(applications + QStringLiteral("/Adobe Premiere Pro CS6")).removeRecursively();
}
