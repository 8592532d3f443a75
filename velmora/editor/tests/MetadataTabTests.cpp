// The Metadata tab of the movie document, headless: the rows of the movie and of a track, presets, custom keys,
// table edits, removal, import from movies and list files, export, and the saved movie read back by exiftool
// and ffprobe.
#include "Alert.h"
#include "AppController.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieWriter.h"
#include "MyDocument.h"
#include "TWMovTrack.h"
#include "TableView.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

using editortest::AlertLog;
using editortest::answerAlerts;
using editortest::waitFor;
using velmora::MyDocument;

namespace {

// A one-second movie with user data title, copyright and comment, as other programs write them.
QString makeMovie(const QString &path, const QStringList &metadata)
{
    // The lavfi test source gives ten 64x48 frames (rate 10 for one second), so no sample file has
    // to be kept with the tests. The -y flag lets ffmpeg overwrite an existing file instead of
    // stopping to ask.
    QStringList arguments = {QStringLiteral("-hide_banner"),
                             QStringLiteral("-loglevel"),
                             QStringLiteral("error"),
                             QStringLiteral("-y"),
                             QStringLiteral("-f"),
                             QStringLiteral("lavfi"),
                             QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=64x48:rate=10:duration=1"),
                             QStringLiteral("-c:v"),
                             QStringLiteral("mjpeg")};
    // Each entry is a whole "name=value" string with its own -metadata flag. The flags must come
    // before the output path, because ffmpeg applies options to the file that follows them.
    for (const QString &entry : metadata)
        arguments << QStringLiteral("-metadata") << entry;
    arguments << path;
    // An empty string means ffmpeg failed, and callers assert on it before they open anything.
    return testsupport::run(QStringLiteral("ffmpeg"), arguments).exitCode == 0 ? path : QString();
}

// The container tags ffprobe reads from a movie.
QVariantMap probeFormatTags(const QString &path)
{
    // Only the format section is asked for, so tags that belong to a single track don't appear in
    // the result.
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffprobe"),
                                                               {QStringLiteral("-v"),
                                                                QStringLiteral("error"),
                                                                QStringLiteral("-show_format"),
                                                                QStringLiteral("-of"),
                                                                QStringLiteral("json"),
                                                                path});
    // The tags sit at format → tags in the JSON. Output that doesn't parse, or that lacks one of
    // the levels, falls through as empty objects and ends as an empty map.
    const QJsonObject root = QJsonDocument::fromJson(result.standardOutput).object();
    return root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject().toVariantMap();
}

// exiftool's reading of the movie: tag name → value, every group.
QVariantMap exifTags(const QString &path)
{
    // The -G1 flag puts the group before each tag name, as in "Keys:Author" or "UserData:Title".
    // This lets a test tell where in the file a value is stored, not just that it is present.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"), path});
    const QJsonDocument json = QJsonDocument::fromJson(result.standardOutput);
    // With -j exiftool prints an array holding one object per file, and one file is passed, so the
    // first object is the whole answer.
    return json.array().isEmpty() ? QVariantMap() : json.array().first().toObject().toVariantMap();
}

// Gives the first row whose field holds the text, or an empty map. A field taken from that empty
// map is an invalid QVariant, so a comparison with real text fails rather than passing by
// accident.
QVariantMap rowWith(const QVariantList &rows, const QString &field, const QString &text)
{
    for (const QVariant &row : rows)
        if (row.toMap().value(field).toString() == text)
            return row.toMap();
    return {};
}

// Gives the position of the first match, or -1. The position also serves as the table row, because
// the table shows the array in order. An index found before an edit may be stale if that edit
// reads the rows again.
int rowIndexWith(const QVariantList &rows, const QString &field, const QString &text)
{
    for (int index = 0; index < rows.size(); ++index)
        if (rows.at(index).toMap().value(field).toString() == text)
            return index;
    return -1;
}

// Looks for a preset by the key stored in the action's data, not by its visible text. Presets sit
// one level down, inside the group submenus. A null result means that no group offers the key.
QAction *presetItem(QMenu &menu, const QString &key)
{
    for (QAction *group : menu.actions()) {
        // The separator and "Custom..." have no submenu, so they are passed over.
        if (!group->menu())
            continue;
        for (QAction *item : group->menu()->actions())
            if (item->data().toString() == key)
                return item;
    }
    return nullptr;
}

// Every test gets its own temporary folder and a fresh clip.mov, so saving over the movie in one
// test can't affect the next. The panel and alert hooks set here are static and outlive a test, so
// TearDown has to clear them.
class MetadataTabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at the first missing tool, and the test body then doesn't
        // run. TearDown still does, so it must work when no movie was made and no document is
        // open.
        for (const char *tool : {"ffmpeg", "ffprobe", "exiftool"})
            if (!testsupport::haveTool(QString::fromLatin1(tool)))
                GTEST_SKIP() << tool << " is needed to make and read the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        m_folder = testsupport::makeTempDir(QStringLiteral("metadata"));
        m_movie = makeMovie(
            m_folder + QStringLiteral("/clip.mov"),
            {QStringLiteral("title=Old Title"), QStringLiteral("copyright=Old Co"), QStringLiteral("comment=hello")});
        ASSERT_FALSE(m_movie.isEmpty());
        answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    }

    void TearDown() override
    {
        // The panel runner may hold a reference to a document of this test. It is dropped before
        // the documents are closed, so it can't be called with a reference to a destroyed one.
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // Returns null when the file can't be opened or opens as another kind of document. The
    // document controller keeps the document, so callers must not delete it.
    MyDocument *open(const QString &path)
    {
        QString error;
        platform::Document *document
            = platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
                path, true, &error);
        auto *movieDocument = qobject_cast<MyDocument *>(document);
        // Row 0 is the movie itself and the tracks follow. Selecting it makes metaArray() hold the
        // movie's rows when a test begins.
        if (movieDocument)
            movieDocument->selectRow(0);
        return movieDocument;
    }

    // The next panel answers OK with this file, the accessory's pop-up set to the index.
    void answerPanel(MyDocument &document, const QString &path, int popUpIndex = 0)
    {
        // The runner is only stored here and is called later, when the document puts up its panel.
        // It therefore copies the path and index but keeps the document by reference, which must
        // still be alive at that time.
        platform::SavePanel::setRunnerForTesting([&document, path, popUpIndex](platform::SavePanel &panel) {
            // Name and types are recorded before the pop-up is touched, so they show how the
            // document first set up the panel and not the effect of the choice made below.
            m_lastPanelName = panel.nameFieldStringValue();
            m_lastPanelTypes = panel.allowedFileTypes();
            platform::FileTypePopUp &popUp = document.fileTypeAccessoryPopup();
            m_lastPopUpTitles.clear();
            for (int index = 0; index < popUp.popUp()->count(); ++index)
                m_lastPopUpTitles << popUp.popUp()->itemText(index);
            // The item is selected first because fileTypesOfSelectedItem() reads the selection.
            // The types are then handed to the panel explicitly.
            popUp.selectItemAtIndex(popUpIndex);
            platform::FileTypePopUp::changePanelFileType(&panel, popUp.fileTypesOfSelectedItem());
            panel.setChosenPathsForTesting({path});
            return platform::SavePanel::kOKButton;
        });
    }

    // Replaces the previous runner, so every later panel is cancelled until answerPanel is called
    // again.
    void cancelPanels()
    {
        platform::SavePanel::setRunnerForTesting(
            [](platform::SavePanel &) { return platform::SavePanel::kCancelButton; });
    }

    // Imports the file into the sheet; the sheet is then up.
    void importFile(MyDocument &document, const QString &path, int popUpIndex = 0)
    {
        // The runner has to be in place before importMetadata(), which runs the panel.
        answerPanel(document, path, popUpIndex);
        document.importMetadata();
    }

    // The assertions here return only from this helper. A test that calls it goes on to its next
    // line even after a failed save.
    void save(MyDocument &document)
    {
        ASSERT_TRUE(document.saveDocument());
        // The save may still be at work on its thread when saveDocument() returns. Both flags must
        // be down before the result is read or another program opens the file.
        ASSERT_TRUE(platform::MainThread::runUntil(
            [&document] { return !document.isSaveThreadExecuting() && !document.isSaving(); }, 10, 60000));
        ASSERT_TRUE(document.lastSaveSucceeded());
    }

    QString m_folder;
    QString m_movie;
    AlertLog m_alerts;
    // Static so that the panel runner can fill them without capturing the fixture. They hold what
    // the most recent answered panel showed.
    static inline QString m_lastPanelName;
    static inline QStringList m_lastPanelTypes;
    static inline QStringList m_lastPopUpTitles;
};

} // namespace

TEST_F(MetadataTabTest, MovieRowsPresetsCustomKeysAndTableEditsReachTheSavedFile)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::TableView &table = *document->metaTableView();
    ASSERT_GE(document->metaArray().size(), 2);
    EXPECT_EQ(document->metaArray().at(0).toMap(),
              (QVariantMap{{QStringLiteral("description"), QStringLiteral("Title")},
                           {QStringLiteral("value"), QStringLiteral("Old Title")},
                           {QStringLiteral("key"), QStringLiteral("com.apple.quicktime.displayname")}}));
    EXPECT_EQ(document->metaArray().at(1).toMap(),
              (QVariantMap{{QStringLiteral("description"), QStringLiteral("Copyright")},
                           {QStringLiteral("value"), QStringLiteral("Old Co")},
                           {QStringLiteral("attribute"), QStringLiteral("QTMovieCopyrightAttribute")}}));
    // The table asks the document for its contents, so the row count and cell values must agree
    // with metaArray().
    EXPECT_EQ(document->numberOfRows(table), document->metaArray().size());
    EXPECT_EQ(document->objectValue(table, QStringLiteral("value"), 0), QVariant(QStringLiteral("Old Title")));
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("\u00A9cmt"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("hello")));
    EXPECT_FALSE(document->shouldEditTableColumn(table, QStringLiteral("description"), 0));
    EXPECT_TRUE(document->shouldEditTableColumn(table, QStringLiteral("value"), 0));

    // The preset menu: one submenu per group of "metadata.plist", then "Custom...".
    QMenu &menu = *document->addMetadataMenuPopup();
    // The smallest valid menu has three entries: one group, the separator and "Custom...".
    ASSERT_GE(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions().first()->text(), QStringLiteral("User Data"));
    EXPECT_TRUE(menu.actions().at(menu.actions().size() - 2)->isSeparator());
    EXPECT_EQ(menu.actions().last()->text(), QStringLiteral("Custom..."));

    // A new preset key: added empty and its value cell edited.
    document->tabView()->setCurrentIndex(document->tabIdentifiers().indexOf(QStringLiteral("tabMetadata")));
    QAction *author = presetItem(menu, QStringLiteral("com.apple.quicktime.author"));
    ASSERT_NE(author, nullptr);
    author->trigger();
    // The row is looked up after the trigger, since the new key has no row before it.
    int row = rowIndexWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.apple.quicktime.author"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(document->metaArray().at(row).toMap().value(QStringLiteral("value")), QVariant(QString()));
    EXPECT_EQ(document->metaArray().at(row).toMap().value(QStringLiteral("description")),
              QVariant(QStringLiteral("QuickTime: Author")));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(table.currentIndex().row(), row);
    // Column 0 is the description and column 1 the value, the only one of the two that takes
    // edits.
    EXPECT_EQ(table.currentIndex().column(), 1);
    EXPECT_TRUE(table.isEditing());

    // The value typed into the table.
    document->setObjectValue(table, QStringLiteral("Ann Author"), QStringLiteral("value"), row);
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.apple.quicktime.author"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("Ann Author")));

    // A preset the movie already has: its value is emptied and its row edited.
    QAction *comment = presetItem(menu, QStringLiteral("\u00A9cmt"));
    ASSERT_NE(comment, nullptr);
    comment->trigger();
    // This key held "hello" from the fixture. Finding it now with an empty value shows that the
    // preset reused the item.
    row = rowIndexWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("\u00A9cmt"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(document->metaArray().at(row).toMap().value(QStringLiteral("value")), QVariant(QString()));
    EXPECT_EQ(table.currentIndex().row(), row);
    document->setObjectValue(table, QStringLiteral("a new comment"), QStringLiteral("value"), row);

    // A custom key: an empty key is refused with the sheet left open.
    document->showAddMetaDataDialog();
    QDialog &sheet = *document->windowMetadataAdd();
    EXPECT_TRUE(sheet.isVisible());
    // The value is filled while the key stays blank, so the refusal can only come from the key.
    document->metadataAddKeyText()->clear();
    document->metadataAddValueText()->setText(QStringLiteral("ignored"));
    document->addMetaData();
    // The whole list is compared, which also proves that none of the earlier steps raised an
    // alert.
    ASSERT_EQ(m_alerts.messages, QStringList{QStringLiteral("You must enter a key name")});
    EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("This field cannot be left blank.")});
    EXPECT_TRUE(sheet.isVisible());
    // The same open sheet is corrected and accepted. The accented letters in the value are there
    // to test the text encoding all the way to the saved file.
    document->metadataAddKeyText()->setText(QStringLiteral("com.example.reel"));
    document->metadataAddValueText()->setText(QStringLiteral("Reel \u00E9t\u00E9 7"));
    document->addMetaData();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.example.reel"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("Reel \u00E9t\u00E9 7")));

    // The copyright row changes the attribute and the row in place, without reading the rows again: the
    // copyright's user data row still shows the old text.
    document->setObjectValue(table, QStringLiteral("\u00A9 2026 Nordlicht"), QStringLiteral("value"), 1);
    EXPECT_EQ(document->qtMov()->copyright(), QStringLiteral("\u00A9 2026 Nordlicht"));
    EXPECT_EQ(document->metaArray().at(1).toMap().value(QStringLiteral("value")),
              QVariant(QStringLiteral("\u00A9 2026 Nordlicht")));
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("\u00A9cpy"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("Old Co")));
    // The title row sets the title in every place the movie keeps it and reads the rows again.
    document->setObjectValue(table, QStringLiteral("New Title"), QStringLiteral("value"), 0);
    EXPECT_EQ(document->qtMov()->displayName(), QStringLiteral("New Title"));
    EXPECT_EQ(document->metaArray().at(0).toMap().value(QStringLiteral("value")),
              QVariant(QStringLiteral("New Title")));
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("\u00A9cpy"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("\u00A9 2026 Nordlicht")));

    // The add button pops the menu up; its last item opens the custom-key sheet.
    auto *addButton = table.parentWidget()->findChild<QPushButton *>(QStringLiteral("addMetadataButton"));
    ASSERT_NE(addButton, nullptr);
    addButton->click();
    // The click returns while the menu is still open, so the test can look at it and then has to
    // hide it itself.
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    menu.actions().last()->trigger();
    EXPECT_TRUE(sheet.isVisible());
    document->cancelAddMetaDataDialog();
    EXPECT_FALSE(sheet.isVisible());

    // A track's rows are its own; a key added while it is selected goes to the track.
    document->selectRow(1);
    EXPECT_TRUE(document->metaArray().isEmpty());
    document->addMetdataKey(QStringLiteral("com.example.camera"), QStringLiteral("B camera"));
    ASSERT_EQ(document->metaArray().size(), 1);
    EXPECT_EQ(document->metaArray().at(0).toMap().value(QStringLiteral("value")), QVariant(QStringLiteral("B camera")));
    // metaArray() follows the selection, so the movie is selected again before checking that the
    // track's key didn't end up there.
    document->selectRow(0);
    EXPECT_TRUE(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.example.camera")).isEmpty());

    save(*document);
    EXPECT_FALSE(document->isDocumentEdited());
    // The save went over the opened file, so the readers below look at m_movie itself.
    const QVariantMap tags = probeFormatTags(m_movie);
    EXPECT_EQ(tags.value(QStringLiteral("com.apple.quicktime.author")), QVariant(QStringLiteral("Ann Author")));
    EXPECT_EQ(tags.value(QStringLiteral("com.example.reel")), QVariant(QStringLiteral("Reel \u00E9t\u00E9 7")));
    EXPECT_EQ(tags.value(QStringLiteral("title")), QVariant(QStringLiteral("New Title")));
    // The title row names the displayname key, but editing the title doesn't add that key to a
    // movie that keeps its title in user data only.
    EXPECT_FALSE(tags.contains(QStringLiteral("com.apple.quicktime.displayname")));
    EXPECT_EQ(tags.value(QStringLiteral("copyright")), QVariant(QStringLiteral("\u00A9 2026 Nordlicht")));
    EXPECT_EQ(tags.value(QStringLiteral("comment")), QVariant(QStringLiteral("a new comment")));
    const QVariantMap exif = exifTags(m_movie);
    EXPECT_EQ(exif.value(QStringLiteral("Keys:Author")), QVariant(QStringLiteral("Ann Author")));
    EXPECT_EQ(exif.value(QStringLiteral("UserData:Title")), QVariant(QStringLiteral("New Title")));
    EXPECT_EQ(exif.value(QStringLiteral("UserData:Copyright")), QVariant(QStringLiteral("\u00A9 2026 Nordlicht")));
    // The ffprobe helper reads container tags only, so the track's key is checked by opening the
    // saved movie again.
    const platform::Movie::OpenResult reread = platform::Movie::open(m_movie);
    ASSERT_TRUE(reread.movie);
    bool trackKeyFound = false;
    for (const platform::MetadataItem &item : reread.movie->tracks().at(0)->metadataItems())
        trackKeyFound = trackKeyFound || (item.key == "com.example.camera" && item.valueText() == "B camera");
    EXPECT_TRUE(trackKeyFound);
}

TEST_F(MetadataTabTest, RemovingRowsAsksFirstAndSavesAs)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::TableView &table = *document->metaTableView();
    document->addMetdataKey(QStringLiteral("com.example.reel"), QStringLiteral("R1"));
    document->setObjectValue(table, QStringLiteral("Display Title"), QStringLiteral("value"), 0);
    // The two edits above marked the document as changed. The mark is cleared so that
    // isDocumentEdited() below reports on the removals alone.
    document->updateChangeCount(platform::ChangeType::Cleared);

    // Nothing selected: no question, no change.
    table.deselectAll();
    document->removeMetaData();
    EXPECT_TRUE(m_alerts.messages.isEmpty());

    // "Cancel" keeps the row.
    const int reelRow = rowIndexWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.example.reel"));
    ASSERT_GE(reelRow, 0);
    table.selectRowIndexes({reelRow}, false);
    // The alternate button is "Cancel" here and the default button is "Remove".
    answerAlerts(m_alerts, platform::Alert::kAlternateReturn);
    document->removeMetaData();
    ASSERT_EQ(m_alerts.messages, QStringList{QStringLiteral("Are you sure you wish to remove this metadata value?")});
    EXPECT_GE(rowIndexWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.example.reel")), 0);
    EXPECT_FALSE(document->isDocumentEdited());

    // "Remove" removes the item.
    answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    // The index from before is still right, because the cancelled removal left the rows as they
    // were.
    table.selectRowIndexes({reelRow}, false);
    document->removeMetaData();
    EXPECT_EQ(rowIndexWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.example.reel")), -1);
    EXPECT_TRUE(document->isDocumentEdited());

    // The copyright row empties the attribute and the row in place.
    const int rowCount = document->metaArray().size();
    table.selectRowIndexes({1}, false);
    document->removeMetaData();
    EXPECT_TRUE(document->qtMov()->copyright().isEmpty());
    EXPECT_EQ(document->metaArray().size(), rowCount);
    EXPECT_EQ(document->metaArray().at(1).toMap().value(QStringLiteral("value")), QVariant(QString()));

    // The title row removes the title from every place the movie keeps it.
    table.selectRowIndexes({0}, false);
    document->removeMetaData();
    EXPECT_TRUE(document->qtMov()->displayName().isEmpty());
    EXPECT_EQ(document->metaArray().at(0).toMap().value(QStringLiteral("value")), QVariant(QString()));

    const QString copy = m_folder + QStringLiteral("/removed.mov");
    answerPanel(*document, copy);
    ASSERT_TRUE(document->saveDocumentAs());
    // The same wait as in save(), written out because that helper saves in place and this test
    // saves to a new file.
    ASSERT_TRUE(platform::MainThread::runUntil(
        [document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }, 10, 60000));
    ASSERT_TRUE(document->lastSaveSucceeded());
    const QVariantMap tags = probeFormatTags(copy);
    EXPECT_FALSE(tags.contains(QStringLiteral("com.example.reel")));
    EXPECT_FALSE(tags.contains(QStringLiteral("com.apple.quicktime.displayname")));
    EXPECT_FALSE(tags.contains(QStringLiteral("title")));
    EXPECT_FALSE(tags.contains(QStringLiteral("copyright")));
    // The comment was never removed. Finding it also shows that ffprobe read the copy, so the
    // missing tags above are not just the result of an empty answer.
    EXPECT_EQ(tags.value(QStringLiteral("comment")), QVariant(QStringLiteral("hello")));
    // The exiftool check makes sure that the user data items are gone from the file and not merely
    // left empty.
    const QVariantMap exif = exifTags(copy);
    EXPECT_FALSE(exif.contains(QStringLiteral("UserData:Copyright")));
    EXPECT_FALSE(exif.contains(QStringLiteral("UserData:Title")));
}

TEST_F(MetadataTabTest, ImportFromAMovieGoesToTheMovieWhileATrackIsSelected)
{
    // The source has the same three fields as clip.mov with other values, so each result shows
    // which movie it came from.
    const QString source = makeMovie(m_folder + QStringLiteral("/source.mov"),
                                     {QStringLiteral("title=Imported Title"),
                                      QStringLiteral("copyright=Imported Co"),
                                      QStringLiteral("comment=imported comment")});
    ASSERT_FALSE(source.isEmpty());
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    document->selectRow(1);
    // Selecting a track brings up its Media tab. This is asserted first so that finding the
    // Metadata tab after the import proves that the import switched to it.
    ASSERT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabMedia"));

    importFile(*document, source);
    // These are the types for the first pop-up entry. The quoted last one is an HFS file type,
    // listed next to the plain extensions.
    EXPECT_EQ(m_lastPanelTypes,
              (QStringList{QStringLiteral("mov"),
                           QStringLiteral("qt"),
                           QStringLiteral("mp4"),
                           QStringLiteral("m4v"),
                           QStringLiteral("'MooV'")}));
    EXPECT_EQ(m_lastPopUpTitles,
              (QStringList{QStringLiteral("QuickTime Movie (*.mov,*.qt,*.mp4,*.m4v)"),
                           QStringLiteral("CSV (*.csv)"),
                           QStringLiteral("Text (*.txt)")}));
    EXPECT_TRUE(document->windowMetadataImport()->isVisible());
    // This is a copy of the list, so the clicks made below in the sheet don't change it.
    const QVariantList rows = document->metaImportArray();
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows.at(0).toMap(),
              (QVariantMap{{QStringLiteral("key"), QStringLiteral("Copyright")},
                           {QStringLiteral("value"), QStringLiteral("Imported Co")},
                           {QStringLiteral("selected"), 1}}));
    EXPECT_EQ(rows.at(1).toMap(),
              (QVariantMap{{QStringLiteral("key"), QStringLiteral("Title")},
                           {QStringLiteral("value"), QStringLiteral("Imported Title")},
                           {QStringLiteral("selected"), 1}}));
    const QVariantMap commentRow = rowWith(rows, QStringLiteral("key"), QStringLiteral("\u00A9cmt"));
    EXPECT_EQ(commentRow.value(QStringLiteral("value")), QVariant(QStringLiteral("imported comment")));
    EXPECT_EQ(commentRow.value(QStringLiteral("selected")), QVariant(1));
    EXPECT_FALSE(commentRow.value(QStringLiteral("description")).toString().isEmpty());

    // The check box column of the sheet chooses the rows; the other columns take no edits.
    platform::TableView &importTable = *document->metaImportTableView();
    EXPECT_TRUE(document->shouldEditTableColumn(importTable, QStringLiteral("selected"), 0));
    EXPECT_FALSE(document->shouldEditTableColumn(importTable, QStringLiteral("value"), 0));
    // The copyright comes both as the attribute and as its user data item: neither is chosen.
    document->setObjectValue(importTable, 0, QStringLiteral("selected"), 0);
    // Clearing only row 0 would not be enough: the user data row would still bring in "Imported
    // Co".
    const int copyrightItemRow = rowIndexWith(rows, QStringLiteral("key"), QStringLiteral("\u00A9cpy"));
    ASSERT_GE(copyrightItemRow, 0);
    document->setObjectValue(importTable, false, QStringLiteral("selected"), copyrightItemRow);
    // An edit to another column is ignored, so row 1 still offers "Imported Title" when the import
    // runs.
    document->setObjectValue(importTable, QStringLiteral("changed"), QStringLiteral("value"), 1);
    EXPECT_EQ(document->objectValue(importTable, QStringLiteral("selected"), 0), QVariant(0));
    EXPECT_EQ(document->objectValue(importTable, QStringLiteral("value"), 1),
              QVariant(QStringLiteral("Imported Title")));

    document->metaImportBtn()->click();
    EXPECT_FALSE(document->windowMetadataImport()->isVisible());
    EXPECT_EQ(document->qtMov()->displayName(), QStringLiteral("Imported Title"));
    EXPECT_EQ(document->qtMov()->copyright(), QStringLiteral("Old Co")); // not chosen
    // The movie's rows are shown, in the Metadata tab, though the track stays selected.
    EXPECT_EQ(document->metaArray().at(0).toMap().value(QStringLiteral("value")),
              QVariant(QStringLiteral("Imported Title")));
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("\u00A9cmt"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("imported comment")));
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabMetadata"));
    // The import wrote to the movie and showed its rows, but it must not change which track is
    // selected.
    EXPECT_NE(document->selectedTrack(), nullptr);
    EXPECT_TRUE(document->isDocumentEdited());

    save(*document);
    const QVariantMap tags = probeFormatTags(m_movie);
    EXPECT_EQ(tags.value(QStringLiteral("comment")), QVariant(QStringLiteral("imported comment")));
    EXPECT_EQ(tags.value(QStringLiteral("copyright")), QVariant(QStringLiteral("Old Co")));
    EXPECT_EQ(exifTags(m_movie).value(QStringLiteral("UserData:Title")), QVariant(QStringLiteral("Imported Title")));
}

TEST_F(MetadataTabTest, ImportFromListFiles)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QVariantList rows; // {key, value} pairs
    };
    // Builds the expected rows in the form the import sheet holds them. Every row read from a list
    // starts selected.
    const auto pairs = [](std::initializer_list<std::pair<QString, QString>> list) {
        QVariantList rows;
        for (const auto &[key, value] : list)
            rows.append(QVariantMap{
                {QStringLiteral("key"), key}, {QStringLiteral("value"), value}, {QStringLiteral("selected"), 1}});
        return rows;
    };
    // The first CSV line is a header and gives no row. Quotes protect the comma in "Hello, World",
    // and doubled quotes become one. "lonely" has no second column and is dropped, as are third
    // columns such as "extra". Text files have no header, so their first line already counts. The
    // UTF-8 city name is split into two literals because the "b" after \xB8 would otherwise be
    // read as another hex digit.
    const std::vector<Case> cases = {
        {"header.csv", "Description,Value\n", {}},
        {"quoted.csv",
         "Description,Value\n\"Title\",\"Hello, World\"\n\"com.example.note\",\"He said \"\"hi\"\"\"\n"
         "lonely\n\"com.example.city\",\"K\xC3\xB8"
         "benhavn\",extra\n",
         pairs({{QStringLiteral("Title"), QStringLiteral("Hello, World")},
                {QStringLiteral("com.example.note"), QStringLiteral("He said \"hi\"")},
                {QStringLiteral("com.example.city"), QStringLiteral("K\u00F8benhavn")}})},
        {"tabbed.txt",
         "Copyright\tTabbed Co\nno tab here\ncom.example.mood\tcalme \xC3\xA9t\xC3\xA9\tignored\n",
         pairs({{QStringLiteral("Copyright"), QStringLiteral("Tabbed Co")},
                {QStringLiteral("com.example.mood"), QStringLiteral("calme \u00E9t\u00E9")}})},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(entry.name);
        ASSERT_TRUE(testsupport::writeFile(path, entry.bytes));
        // The import pop-up lists movies at 0, CSV at 1 and text at 2.
        importFile(*document, path, path.endsWith(QLatin1String(".csv")) ? 1 : 2);
        EXPECT_TRUE(document->windowMetadataImport()->isVisible()); // shown even when empty
        EXPECT_EQ(document->metaImportArray(), entry.rows);
        EXPECT_EQ(document->numberOfRows(*document->metaImportTableView()), entry.rows.size());
        // Each list is imported into the same document, so the values build up. The header-only
        // file goes through this step too and adds nothing.
        document->importMetadataAction();
    }
    EXPECT_EQ(document->qtMov()->displayName(), QStringLiteral("Hello, World"));
    EXPECT_EQ(document->qtMov()->copyright(), QStringLiteral("Tabbed Co"));
    EXPECT_EQ(rowWith(document->metaArray(), QStringLiteral("key"), QStringLiteral("com.example.note"))
                  .value(QStringLiteral("value")),
              QVariant(QStringLiteral("He said \"hi\"")));

    // A file the user cancels, or an import sheet cancelled, changes nothing.
    save(*document);
    const QVariantList before = document->metaArray();
    cancelPanels();
    document->importMetadata();
    EXPECT_FALSE(document->windowMetadataImport()->isVisible());
    const QString more = m_folder + QStringLiteral("/more.txt");
    ASSERT_TRUE(testsupport::writeFile(more, "Title\tCancelled\ncom.example.extra\tx\n"));
    importFile(*document, more, 2);
    // Two rows prove that the list was read and ready to import, so the cancel that follows really
    // discards something.
    ASSERT_EQ(document->metaImportArray().size(), 2);
    document->windowMetadataImport()->reject(); // Escape
    EXPECT_FALSE(document->windowMetadataImport()->isVisible());
    importFile(*document, more, 2);
    // The second way out is the sheet's own cancel method, where reject() above stood for the
    // Escape key.
    document->cancelMetadataImportDialog();
    EXPECT_FALSE(document->windowMetadataImport()->isVisible());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->metaArray(), before);

    // A file of the HFS type "MooV" is read as a movie, whatever its name.
    const QString typed = m_folder + QStringLiteral("/typed.bin");
    // The copy is made after the save, so it carries the imported title "Hello, World".
    ASSERT_TRUE(QFile::copy(m_movie, typed));
    // Not every file system keeps an HFS type. Where it can't be set or doesn't read back, this
    // part is left out.
    if (platform::MovieWriter::setTypeAndCreator(typed) && platform::MovieWriter::fileType(typed) != 0) {
        // The text format is chosen on purpose: the file's type has to win over both the pop-up
        // and the .bin name.
        importFile(*document, typed, 2);
        EXPECT_EQ(rowWith(document->metaImportArray(), QStringLiteral("key"), QStringLiteral("Title"))
                      .value(QStringLiteral("value")),
                  QVariant(QStringLiteral("Hello, World")));
        document->cancelMetadataImportDialog();
    }

    // Nothing was saved after the cancelled imports, so this reads the file written by the save
    // above.
    const QVariantMap tags = probeFormatTags(m_movie);
    EXPECT_EQ(tags.value(QStringLiteral("title")), QVariant(QStringLiteral("Hello, World")));
    EXPECT_EQ(tags.value(QStringLiteral("com.example.city")), QVariant(QStringLiteral("K\u00F8benhavn")));
    EXPECT_EQ(tags.value(QStringLiteral("com.example.mood")), QVariant(QStringLiteral("calme \u00E9t\u00E9")));
    EXPECT_EQ(tags.value(QStringLiteral("copyright")), QVariant(QStringLiteral("Tabbed Co")));
}

TEST_F(MetadataTabTest, ExportWritesUtf8ListsThatImportAgain)
{
    // The copyright as classic Mac text (language 0), the way older programs wrote it.
    const QString macMovie = m_folder + QStringLiteral("/mac.mov");
    {
        const platform::Movie::OpenResult opened = platform::Movie::open(m_movie);
        ASSERT_TRUE(opened.movie);
        platform::MovieEdit::setEditable(*opened.movie, true);
        // The four bytes in front are the length, 0006 for the six letters of "Old Co", and the
        // language, 0000. The text follows with no terminator.
        const QByteArray item = QByteArray::fromHex("00060000") + QByteArray("Old Co");
        // The code is split into two literals because the "c" after \xA9 is a hex digit and would
        // become part of the escape.
        ASSERT_TRUE(platform::MovieEdit::setUserDataItem(*opened.movie,
                                                         platform::fourCC("\xA9"
                                                                          "cpy"),
                                                         item));
        ASSERT_TRUE(platform::MovieWriter::writeFlattened(*opened.movie, macMovie));
    }
    // From here on the fixture's movie is mac.mov. This is also why the export panel below
    // proposes "mac Metadata".
    m_movie = macMovie;
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    bool macText = false;
    for (const platform::MetadataItem &item : document->qtMov()->metadataItems())
        macText = macText || item.dataType == platform::MetadataItem::MacRoman;
    // Without a Mac Roman item in the opened movie, the encoding check at the end would prove
    // nothing.
    ASSERT_TRUE(macText);
    // The value holds both quotes and a comma, the two characters that CSV has to protect.
    document->addMetdataKey(QStringLiteral("com.example.note"), QStringLiteral("Say \"cheese\", please"));
    document->setObjectValue(
        *document->metaTableView(), QStringLiteral("\u00A9 Nordlicht, \u00C5rhus"), QStringLiteral("value"), 1);
    // A snapshot of the table as displayed, taken after the edits, to compare with what comes back
    // from each exported file.
    QList<std::pair<QString, QString>> shown;
    for (const QVariant &row : document->metaArray())
        shown.append({row.toMap().value(QStringLiteral("description")).toString(),
                      row.toMap().value(QStringLiteral("value")).toString()});

    struct Case
    {
        int popUpIndex;
        const char *file;
        QByteArray expectedLine;
    };
    const std::vector<Case> cases = {
        {0, "list.csv", "\"Copyright\",\"\xC2\xA9 Nordlicht, \xC3\x85rhus\"\n"},
        {1, "list.txt", "Copyright\t\xC2\xA9 Nordlicht, \xC3\x85rhus\n"},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.file);
        const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(entry.file);
        answerPanel(*document, path, entry.popUpIndex);
        document->exportMetadata();
        // The name is recorded before the runner picks a format, so it ends in .csv in the text
        // case as well.
        EXPECT_EQ(m_lastPanelName, QStringLiteral("mac Metadata.csv")); // the first format's extension
        EXPECT_EQ(m_lastPopUpTitles, (QStringList{QStringLiteral("CSV (*.csv)"), QStringLiteral("Text (*.txt)")}));
        const QByteArray written = testsupport::readFile(path);
        // One comparison covers both formats: the header must be there for CSV and must be absent
        // from the text file.
        EXPECT_EQ(written.startsWith("Description,Value\n"), entry.popUpIndex == 0);
        EXPECT_TRUE(written.contains(entry.expectedLine)) << written.toStdString();
        if (entry.popUpIndex == 0) {
            EXPECT_TRUE(written.contains("\"Say \"\"cheese\"\", please\"")) << written.toStdString();
        }

        // Read back, the first column becomes the key.
        importFile(*document, path, entry.popUpIndex + 1);
        const QVariantList rows = document->metaImportArray();
        // The sizes are asserted because the loop below uses the same index for both lists.
        ASSERT_EQ(rows.size(), shown.size());
        for (int index = 0; index < rows.size(); ++index) {
            // The export writes descriptions and not keys, so the keys of the imported rows are
            // compared with the descriptions that were shown.
            EXPECT_EQ(rows.at(index).toMap().value(QStringLiteral("key")).toString(), shown.at(index).first);
            EXPECT_EQ(rows.at(index).toMap().value(QStringLiteral("value")).toString(), shown.at(index).second);
        }
        // The sheet is cancelled so that the next format is exported from the same unchanged rows.
        document->cancelMetadataImportDialog();
    }
    // No export or import so far raised an alert, so the message checked at the end can only come
    // from the failed write.
    EXPECT_TRUE(m_alerts.messages.isEmpty());

    // The copyright's user data item keeps its Mac Roman text.
    save(*document);
    EXPECT_EQ(probeFormatTags(m_movie).value(QStringLiteral("copyright")),
              QVariant(QStringLiteral("\u00A9 Nordlicht, \u00C5rhus")));
    // Two readers decode the item independently, so a wrong encoding can't pass unseen. Both
    // non-ASCII characters exist in Mac Roman.
    EXPECT_EQ(exifTags(m_movie).value(QStringLiteral("UserData:Copyright")),
              QVariant(QStringLiteral("\u00A9 Nordlicht, \u00C5rhus")));

    // A list that cannot be written is reported.
    answerPanel(*document, m_folder + QStringLiteral("/missing/folder/list.csv"));
    document->exportMetadata();
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Unable to export metadata")});
    // value(0) gives an empty string when the list is empty, so a missing explanation fails the
    // check instead of reading past the end.
    EXPECT_FALSE(m_alerts.informative.value(0).isEmpty());
}
