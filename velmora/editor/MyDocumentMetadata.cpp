/*
 * Shows the metadata of the open movie or of its selected track in an editable table, and adds,
 * changes, removes, imports and exports entries. The rows are maps in m_metaArray, which the table
 * reads through handlers registered with the document, so a load replaces the array and then asks
 * the table to reload. Changes go to the movie first, and the rows are then patched or read again.
 * The target comes from the document's selected track at the time of each operation; it is not
 * stored with the rows. Import candidates wait in a second array, m_metaImportArray, until the
 * user confirms the sheet. makeMetadataTab has to run before there are widgets to show any of
 * this.
 */
#include "MyDocumentMetadata.h"

#include "MetadataPanelParts.h"

#include "FilePanels.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieWriter.h"
#include "MyDocument.h"
#include "PropertyList.h"
#include "Sheet.h"
#include "TWAlert.h"
#include "TWMetadataController.h"
#include "TWMetadataLists.h"
#include "TWMovTrack.h"
#include "TWMovieEditableScope.h"
#include "TableCell.h"
#include "TableView.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// These strings are both the keys of the row maps and the identifiers of the table columns, which
// lets the objectValue handlers look a cell up by its column name without a translation step.
const QString kDescription = QStringLiteral("description");
const QString kValue = QStringLiteral("value");
const QString kKey = QStringLiteral("key");
const QString kAttribute = QStringLiteral("attribute");
const QString kSelected = QStringLiteral("selected");
const QString kDisplayNameKey = QStringLiteral("com.apple.quicktime.displayname");

QString sourceNameOf(const QString &path)
{
    // completeBaseName drops only the last suffix: "trip.day1.mov" gives "trip.day1".
    return path.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path).completeBaseName();
}

bool isMovieFile(const QString &path)
{
    // Lower case makes "CLIP.MOV" match as well. A file with another extension, or none, still
    // counts as a movie when its file type is 'MooV'; that test stands last, so the type is looked
    // up only when the name does not settle it.
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("mov") || extension == QLatin1String("qt") || extension == QLatin1String("mp4")
           || extension == QLatin1String("m4v") || platform::MovieWriter::fileType(path) == platform::fourCC("MooV");
}

// The import rows of a movie: its copyright and title, then its metadata items.
QVariantList importRowsFromMovie(const QString &path)
{
    const platform::Movie::OpenResult opened = platform::Movie::open(path);
    const std::shared_ptr<platform::Movie> &movie = opened.movie;
    QVariantList rows;
    rows.append(
        QVariantMap{{kKey, QStringLiteral("Copyright")},
                    {kValue, movie ? TWMovieCommonText::text(*movie, TWMovieCommonText::Kind::Copyright) : QString()},
                    {kSelected, 1}});
    rows.append(
        QVariantMap{{kKey, QStringLiteral("Title")},
                    {kValue, movie ? TWMovieCommonText::text(*movie, TWMovieCommonText::Kind::Title) : QString()},
                    {kSelected, 1}});
    // A movie that cannot be opened still yields the two fixed rows, with empty values.
    if (!movie)
        return rows;
    const std::optional<QVariantList> items
        = TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forMovie(*movie));
    for (const QVariant &item : items.value_or(QVariantList())) {
        QVariantMap row = item.toMap();
        // An item that already brings its own selection state keeps it; the others start selected.
        if (!row.contains(kSelected))
            row.insert(kSelected, 1);
        rows.append(row);
    }
    return rows;
}

} // namespace

// The constructor and destructor are defined here because the header only forward-declares
// OpenPanel and SavePanel, and the unique_ptr members need the complete types to destroy them.
MyDocumentMetadata::MyDocumentMetadata() = default;

MyDocumentMetadata::~MyDocumentMetadata() = default;

MyDocument &MyDocumentMetadata::document()
{
    // The downcast holds only because every object of this class is the base part of a MyDocument.
    // It must not be used from this class's own constructor or destructor, when the derived part
    // does not exist.
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentMetadata::document() const
{
    return static_cast<const MyDocument &>(*this);
}

// ---- Rows ---------------------------------------------------------------------------------------------------

void MyDocumentMetadata::loadMovieMetadata()
{
    // Without a movie the list stays empty, so the load clears the table instead of leaving old
    // rows.
    QVariantList rows;
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov()) {
        rows.append(QVariantMap{{kDescription, QStringLiteral("Title")},
                                {kValue, TWMovieCommonText::text(*movie, TWMovieCommonText::Kind::Title)},
                                {kKey, kDisplayNameKey}});
        // This row has an attribute and no key. That difference is what the edit and remove
        // methods test to choose between setMovieAttribute and the metadata controller.
        rows.append(QVariantMap{{kDescription, QStringLiteral("Copyright")},
                                {kValue, TWMovieCommonText::text(*movie, TWMovieCommonText::Kind::Copyright)},
                                {kAttribute, kCopyrightAttribute}});
        const std::optional<QVariantList> items
            = TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forMovie(*movie));
        rows.append(items.value_or(QVariantList()));
    }
    m_metaArray = rows;
    // The view is a QPointer, null before the tab is built and after it is destroyed; the rows are
    // still kept in that case.
    if (m_metaTableView)
        m_metaTableView->reloadData();
}

void MyDocumentMetadata::loadTrackMetadata(const std::shared_ptr<TWMovTrack> &track)
{
    if (!track)
        return;
    const std::shared_ptr<platform::Track> qtTrack = document().qtTrackForTrack(*track);
    // Both early returns leave m_metaArray as it was, so a caller that wants no stale rows calls
    // clearMetadataRows first.
    if (!qtTrack)
        return;
    const std::optional<QVariantList> items
        = TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forTrack(*qtTrack));
    // A failed read, unlike a missing track, replaces the rows with an empty list.
    m_metaArray = items.value_or(QVariantList());
    if (m_metaTableView)
        m_metaTableView->reloadData();
}

void MyDocumentMetadata::clearMetadataRows()
{
    m_metaArray.clear();
    if (m_metaTableView)
        m_metaTableView->reloadData();
}

void MyDocumentMetadata::reloadSelectedTargetRows()
{
    if (const std::shared_ptr<TWMovTrack> track = document().selectedTrack())
        loadTrackMetadata(track);
    else
        loadMovieMetadata();
}

void MyDocumentMetadata::setMovieAttribute(platform::Movie &movie, const QString &attribute, const QString &value)
{
    // An attribute that has no matching text kind is ignored without a message.
    if (const std::optional<TWMovieCommonText::Kind> kind = TWMovieCommonText::kindOfAttribute(attribute)) {
        // The scope is a named object so that it lives until the end of the block and encloses
        // setText; a temporary would be gone before the text is set.
        TWMovieEditableScope editable(movie);
        TWMovieCommonText::setText(movie, *kind, value);
    }
}

// ---- The tab ------------------------------------------------------------------------------------------------

QWidget *MyDocumentMetadata::makeMetadataTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewMetaData"));
    auto *layout = new QVBoxLayout(view);

    m_metaTableView = new platform::TableView(view);
    m_metaTableView->setObjectName(QStringLiteral("metaTableView"));
    m_metaTableView->addTableColumn(kDescription, QStringLiteral("Description"), 200);
    m_metaTableView->addTableColumn(kValue, QStringLiteral("Value"), 280, nullptr, true);
    m_metaTableView->horizontalHeader()->setStretchLastSection(true);
    // The document is the data source of both tables here; it finds the content for each through
    // the handlers that registerTables hands it.
    m_metaTableView->setDataSource(&document());
    layout->addWidget(m_metaTableView, 1);

    auto *buttons = new QHBoxLayout;
    auto *addButton = new QPushButton(QStringLiteral("+"), view);
    addButton->setObjectName(QStringLiteral("addMetadataButton"));
    addButton->setToolTip(QStringLiteral("Add Metadata"));
    auto *removeButton = new QPushButton(QStringLiteral("\u2212"), view);
    removeButton->setObjectName(QStringLiteral("removeMetadataButton"));
    removeButton->setToolTip(QStringLiteral("Remove Metadata"));
    auto *importButton = new QPushButton(QStringLiteral("Import..."), view);
    importButton->setObjectName(QStringLiteral("importMetadataButton"));
    auto *exportButton = new QPushButton(QStringLiteral("Export..."), view);
    exportButton->setObjectName(QStringLiteral("exportMetadataButton"));
    for (QPushButton *small : {addButton, removeButton})
        small->setFixedWidth(32);
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addStretch(1);
    buttons->addWidget(importButton);
    buttons->addWidget(exportButton);
    layout->addLayout(buttons);
    // The view is the context object of these connections, so they end when the view is destroyed
    // and the lambdas cannot run from it afterwards.
    QObject::connect(addButton, &QPushButton::clicked, view, [this, addButton] { showMetadataMenu(addButton); });
    QObject::connect(removeButton, &QPushButton::clicked, view, [this] { removeMetaData(); });
    QObject::connect(importButton, &QPushButton::clicked, view, [this] { importMetadata(); });
    QObject::connect(exportButton, &QPushButton::clicked, view, [this] { exportMetadata(); });

    m_addMetadataMenuPopup = new QMenu(view);
    m_addMetadataMenuPopup->setObjectName(QStringLiteral("addMetadataMenuPopup"));

    // The custom-key sheet.
    const MetadataAddSheet addSheet = makeMetadataAddSheet(
        view, [this] { cancelAddMetaDataDialog(); }, [this] { addMetaData(); });
    m_windowMetadataAdd = addSheet.sheet;
    m_metadataAddKeyText = addSheet.keyText;
    m_metadataAddValueText = addSheet.valueText;

    // The import sheet.
    m_windowMetadataImport = new QDialog(view);
    m_windowMetadataImport->setObjectName(QStringLiteral("windowMetadataImport"));
    m_windowMetadataImport->setWindowTitle(QStringLiteral("Import Metadata"));
    m_windowMetadataImport->resize(560, 360);
    auto *importLayout = new QVBoxLayout(m_windowMetadataImport);
    importLayout->addWidget(new QLabel(QStringLiteral("Choose the metadata to import:"), m_windowMetadataImport));
    m_metaImportTableView = new platform::TableView(m_windowMetadataImport);
    m_metaImportTableView->setObjectName(QStringLiteral("metaImportTableView"));
    m_metaImportTableView->addTableColumn(
        kSelected, QString(), 30, new platform::ButtonCell(m_metaImportTableView), true);
    m_metaImportTableView->addTableColumn(kKey, QStringLiteral("Key"), 200);
    m_metaImportTableView->addTableColumn(kValue, QStringLiteral("Value"), 280);
    m_metaImportTableView->horizontalHeader()->setStretchLastSection(true);
    m_metaImportTableView->setMinimumSize(520, 260);
    m_metaImportTableView->setDataSource(&document());
    importLayout->addWidget(m_metaImportTableView, 1);
    auto *importButtons = new QHBoxLayout;
    auto *importCancel = new QPushButton(QStringLiteral("Cancel"), m_windowMetadataImport);
    m_metaImportBtn = new QPushButton(QStringLiteral("Import"), m_windowMetadataImport);
    m_metaImportBtn->setObjectName(QStringLiteral("metaImportBtn"));
    importButtons->addStretch(1);
    importButtons->addWidget(importCancel);
    importButtons->addWidget(m_metaImportBtn);
    importLayout->addLayout(importButtons);
    QObject::connect(importCancel, &QPushButton::clicked, view, [this] { cancelMetadataImportDialog(); });
    QObject::connect(m_metaImportBtn, &QPushButton::clicked, view, [this] { importMetadataAction(); });
    // Escape and the window's close button end in rejected, so they take the same path as Cancel
    // and the sheet is ended properly too.
    QObject::connect(m_windowMetadataImport, &QDialog::rejected, view, [this] { cancelMetadataImportDialog(); });

    // Has to come after both tables are created, since the handlers are registered by table
    // pointer.
    registerTables();
    return view;
}

void MyDocumentMetadata::registerTables()
{
    // The handlers capture this and read the arrays at call time, so replacing an array needs only
    // a reload and no new registration.
    TabTableHandlers rows;
    rows.numberOfRows = [this] { return int(m_metaArray.size()); };
    rows.objectValue = [this](const QString &column, int row) {
        // A row outside the array, such as one asked for after the rows have shrunk, gives an
        // invalid QVariant; at() must not be called with such an index.
        return row >= 0 && row < m_metaArray.size() ? m_metaArray.at(row).toMap().value(column) : QVariant();
    };
    rows.setObjectValue = [this](const QVariant &value, const QString &column, int row) {
        // The column can be ignored because shouldEditTableColumn lets only the value column be
        // edited.
        Q_UNUSED(column);
        setMetadataValueFromTable(value, row);
    };
    rows.shouldEditTableColumn = [](const QString &column, int) { return column == kValue; };
    document().registerTabTable(m_metaTableView, std::move(rows));

    TabTableHandlers imports;
    imports.numberOfRows = [this] { return int(m_metaImportArray.size()); };
    imports.objectValue = [this](const QString &column, int row) {
        return row >= 0 && row < m_metaImportArray.size() ? m_metaImportArray.at(row).toMap().value(column)
                                                          : QVariant();
    };
    imports.setObjectValue = [this](const QVariant &value, const QString &column, int row) {
        if (column != kSelected || row < 0 || row >= m_metaImportArray.size())
            return;
        // toMap returns a copy, so the changed entry has to be written back into the array;
        // changing the copy alone would lose the tick.
        QVariantMap entry = m_metaImportArray.at(row).toMap();
        entry.insert(kSelected, value);
        m_metaImportArray[row] = entry;
    };
    imports.shouldEditTableColumn = [](const QString &column, int) { return column == kSelected; };
    document().registerTabTable(m_metaImportTableView, std::move(imports));
}

// A value typed into the table: a movie attribute row changes the attribute and the row in place; any other
// row sets its key on the selected target and the rows are read again.
void MyDocumentMetadata::setMetadataValueFromTable(const QVariant &value, int row)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie || row < 0 || row >= m_metaArray.size())
        return;
    QVariantMap entry = m_metaArray.at(row).toMap();
    const QString text = value.toString();
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    // Null both when no track is selected and when the selected one has no counterpart in the
    // movie; track itself tells the two cases apart below.
    const std::shared_ptr<platform::Track> qtTrack = track ? document().qtTrackForTrack(*track) : nullptr;
    // Attributes belong to the movie, so this path is closed while a track is selected.
    if (entry.contains(kAttribute) && !track) {
        setMovieAttribute(*movie, entry.value(kAttribute).toString(), text);
        // Only this one entry changes, so the row is patched and the table keeps its position
        // without a full reload.
        entry.insert(kValue, text);
        m_metaArray[row] = entry;
        document().updateChangeCount(platform::ChangeType::Done);
        return;
    }
    // Three outcomes: no selected track gives the movie, a track found in the movie gives that
    // track, and a track not found gives a null reference. The last ends the edit below without
    // touching the movie or its change count.
    const TWMetaDataReference reference
        = track ? (qtTrack ? TWMetaDataReference::forTrack(*qtTrack) : TWMetaDataReference())
                : TWMetaDataReference::forMovie(*movie);
    if (reference.isNull())
        return;
    TWMetadataController::setMetaDataValue(text, entry.value(kKey).toString(), reference, *movie);
    document().updateChangeCount(platform::ChangeType::Done);
    if (track)
        loadTrackMetadata(track);
    else
        loadMovieMetadata();
}

// ---- Adding and removing ------------------------------------------------------------------------------------

void MyDocumentMetadata::populateMetadataPopUp()
{
    if (!m_addMetadataMenuPopup)
        return;
    const std::optional<QVariant> groups = platform::PropertyList::readFile(TWMetadataController::metadataPlistPath());
    // A property list that is missing or unreadable becomes an empty list; the menu is still
    // filled, with the callback for a custom key handed over as usual.
    fillMetadataMenu(
        m_addMetadataMenuPopup,
        groups.value_or(QVariant()).toList(),
        [this](QAction *item) { addMetadataPreset(item); },
        [this] { showAddMetaDataDialog(); });
}

void MyDocumentMetadata::showMetadataMenu(QWidget *sender)
{
    if (!m_addMetadataMenuPopup || !sender)
        return;
    // The first item stands where the button does.
    const QList<QAction *> items = m_addMetadataMenuPopup->actions();
    m_addMetadataMenuPopup->popup(sender->mapToGlobal(QPoint(0, 0)), items.isEmpty() ? nullptr : items.first());
}

void MyDocumentMetadata::addMetadataPreset(QAction *item)
{
    // A menu item without data has no key to add.
    if (!item || !item->data().isValid())
        return;
    const QString key = item->data().toString();
    // Adds the key and reloads m_metaArray, so the search below has to come after it to find the
    // new row.
    addMetdataKey(key, QString());
    for (int row = 0; row < m_metaArray.size(); ++row) {
        if (m_metaArray.at(row).toMap().value(kKey).toString() != key)
            continue;
        // Column 1 is the value column, by the order in which makeMetadataTab adds them
        // (description 0, value 1). Only the first row with the key is opened for editing: for the
        // display name key on the movie that is row 0, the Title row. If no row has the key,
        // nothing is opened.
        if (m_metaTableView)
            m_metaTableView->editColumn(1, row);
        return;
    }
}

void MyDocumentMetadata::addMetdataKey(const QString &key, const QString &value)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return;
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    TWMetaDataReference reference = TWMetaDataReference::forMovie(*movie);
    std::shared_ptr<platform::Track> qtTrack;
    if (track) {
        qtTrack = document().qtTrackForTrack(*track);
        // A selected track that is not found must not fall back to the movie, or the value would
        // be written to the wrong target. The null reference skips the write, and the document is
        // not marked changed.
        reference = qtTrack ? TWMetaDataReference::forTrack(*qtTrack) : TWMetaDataReference();
    }
    if (!reference.isNull()) {
        TWMetadataController::setMetaDataValue(value, key, reference, *movie);
        document().updateChangeCount(platform::ChangeType::Done);
    }
    // The reload runs even when nothing was written.
    if (track)
        loadTrackMetadata(track);
    else
        loadMovieMetadata();
}

void MyDocumentMetadata::beginSheet(QDialog *sheet)
{
    if (!sheet)
        return;
    if (!platform::Sheet::beginSheet(sheet, document().windowMain()))
        sheet->show(); // no window to hang on: a window of its own
    // Runs for both ways of showing, and also brings forward a sheet that was already open.
    sheet->raise();
}

void MyDocumentMetadata::showAddMetaDataDialog()
{
    beginSheet(m_windowMetadataAdd);
    // Asked for after the sheet is shown, so that typing starts in the key field.
    if (m_metadataAddKeyText)
        m_metadataAddKeyText->setFocus();
}

void MyDocumentMetadata::addMetaData()
{
    if (!m_metadataAddKeyText || !m_metadataAddValueText)
        return;
    // An empty key stops here with the sheet still open beneath the alert, so what was typed as
    // the value is kept. An empty value is accepted.
    if (m_metadataAddKeyText->text().isEmpty()) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("You must enter a key name"),
                                           QStringLiteral("This field cannot be left blank."),
                                           m_windowMetadataAdd);
        return;
    }
    // Closing only hides the sheet, so the fields can still be read on the next line. The sheet
    // goes first, leaving the reloaded table in view.
    cancelAddMetaDataDialog();
    addMetdataKey(m_metadataAddKeyText->text(), m_metadataAddValueText->text());
}

void MyDocumentMetadata::cancelAddMetaDataDialog()
{
    if (!m_windowMetadataAdd)
        return;
    platform::Sheet::endSheet(m_windowMetadataAdd);
    // The hide also covers a sheet that beginSheet had to show as a window of its own.
    m_windowMetadataAdd->hide();
}

void MyDocumentMetadata::removeMetaData()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!m_metaTableView || !movie)
        return;
    const int row = m_metaTableView->selectedRow();
    // With no row selected there is nothing to remove, so the checks come before the question and
    // the user is not asked in vain.
    if (row < 0 || row >= m_metaArray.size())
        return;
    if (!document().askToRemove(QStringLiteral("Are you sure you wish to remove this metadata value?")))
        return;
    QVariantMap entry = m_metaArray.at(row).toMap();
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    const std::shared_ptr<platform::Track> qtTrack = track ? document().qtTrackForTrack(*track) : nullptr;
    // Only the movie takes the attributes its rows stand for.
    if (entry.contains(kAttribute) && !track) {
        setMovieAttribute(*movie, entry.value(kAttribute).toString(), QString());
        entry.insert(kValue, QString());
        m_metaArray[row] = entry;
        document().updateChangeCount(platform::ChangeType::Done);
        m_metaTableView->viewport()->update(); // shows the emptied row; the rows are not read again
        return;
    }
    const TWMetaDataReference reference
        = track ? (qtTrack ? TWMetaDataReference::forTrack(*qtTrack) : TWMetaDataReference())
                : TWMetaDataReference::forMovie(*movie);
    if (reference.isNull())
        return;
    // The movie's Title row ends here too, since it has a key and no attribute. The reload below
    // then brings it back, because loadMovieMetadata lists it every time.
    TWMetadataController::removeMetaDataKey(entry.value(kKey).toString(), reference, *movie);
    document().updateChangeCount(platform::ChangeType::Done);
    reloadSelectedTargetRows();
}

// ---- Import -------------------------------------------------------------------------------------------------

void MyDocumentMetadata::importMetadata()
{
    // The panel is a member because its callback runs after this method has returned and holds a
    // reference to it. Starting another import destroys the previous panel.
    m_importPanel = std::make_unique<platform::OpenPanel>();
    platform::OpenPanel &panel = *m_importPanel;
    document().preparePanel(panel, QStringLiteral("Import Metadata"));
    // The same list limits the panel and backs the first entry of the type menu, so the two agree
    // when the panel opens. The quoted entry is a file type code, not an extension; isMovieFile
    // accepts the same code.
    const QStringList movieTypes = {QStringLiteral("mov"),
                                    QStringLiteral("qt"),
                                    QStringLiteral("mp4"),
                                    QStringLiteral("m4v"),
                                    QStringLiteral("'MooV'")};
    panel.setAllowedFileTypes(movieTypes);
    platform::FileTypePopUp &popUp = document().fileTypeAccessoryPopup();
    // The document has one type menu that export fills as well, so the entries of the last panel
    // have to be cleared first.
    popUp.removeAllItems();
    popUp.addItem(QStringLiteral("QuickTime Movie (*.mov,*.qt,*.mp4,*.m4v)"), movieTypes);
    popUp.addItem(QStringLiteral("CSV (*.csv)"), {QStringLiteral("csv")});
    popUp.addItem(QStringLiteral("Text (*.txt)"), {QStringLiteral("txt")});
    popUp.selectItemAtIndex(0);
    panel.setAccessoryView(popUp.view());
    // The document may be destroyed while the panel is open, and the panel it owns goes with it.
    // The guarded pointer is therefore tested before the panel reference is used.
    QPointer<MyDocument> self(&document());
    panel.beginSheetModalForWindow(document().windowMain(), [self, &panel](int returnCode) {
        if (self)
            self->importMetadataPanelDidEnd(panel, returnCode);
    });
}

void MyDocumentMetadata::importMetadataPanelDidEnd(platform::OpenPanel &panel, int returnCode)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    const QStringList paths = panel.URLs();
    const QString path = paths.isEmpty() ? QString() : paths.first();
    if (path.isEmpty())
        return;
    // The file itself decides how it is read, not the entry chosen in the type menu. The array is
    // filled before the sheet is shown, and whatever an earlier import left there is replaced.
    m_metaImportArray = isMovieFile(path) ? importRowsFromMovie(path) : TWMetadataLists::importRowsFromFile(path);
    beginSheet(m_windowMetadataImport);
    if (m_metaImportTableView)
        m_metaImportTableView->reloadData();
}

void MyDocumentMetadata::importMetadataAction()
{
    // Without a movie nothing is written, but the rows are still reloaded and the sheet still
    // closes.
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (movie) {
        // Imported metadata belongs to the movie, whichever row is selected.
        const TWMetaDataReference reference = TWMetaDataReference::forMovie(*movie);
        for (const QVariant &rowValue : std::as_const(m_metaImportArray)) {
            const QVariantMap row = rowValue.toMap();
            // A missing selection counts as 0 and is skipped; a tick stored as a boolean true
            // converts to 1 and is taken.
            if (row.value(kSelected).toInt() != 1)
                continue;
            const QString key = row.value(kKey).toString();
            const QString value = row.value(kValue).toString();
            // The match is by the exact word and applies to rows from list files too: "Title" sets
            // the display name attribute, while "title" is written as an ordinary metadata key.
            if (key == QLatin1String("Copyright"))
                setMovieAttribute(*movie, kCopyrightAttribute, value);
            else if (key == QLatin1String("Title"))
                setMovieAttribute(*movie, kDisplayNameAttribute, value);
            else
                TWMetadataController::setMetaDataValue(value, key, reference, *movie);
            // Counted once for each imported row, so three chosen rows add three changes to the
            // document.
            document().updateChangeCount(platform::ChangeType::Done);
        }
    }
    // Shows the movie's rows even while a track is selected, because that is where the values
    // went.
    loadMovieMetadata();
    cancelMetadataImportDialog();
    if (QTabWidget *tabs = document().tabView()) {
        for (int index = 0; index < tabs->count(); ++index) {
            // The tab is found by its identifier property, so its position among the tabs can
            // change without touching this code.
            if (tabs->widget(index)->property("tabIdentifier").toString() == QLatin1String("tabMetadata")) {
                tabs->setCurrentIndex(index);
                break;
            }
        }
    }
}

void MyDocumentMetadata::cancelMetadataImportDialog()
{
    if (!m_windowMetadataImport)
        return;
    platform::Sheet::endSheet(m_windowMetadataImport);
    m_windowMetadataImport->hide();
}

// ---- Export -------------------------------------------------------------------------------------------------

void MyDocumentMetadata::exportMetadata()
{
    // Held as a member for the same reason as the import panel: the callback uses it after this
    // method returns.
    m_exportPanel = std::make_unique<platform::SavePanel>();
    platform::SavePanel &panel = *m_exportPanel;
    document().preparePanel(panel, QStringLiteral("Export Metadata"));
    panel.setCanCreateDirectories(true);
    panel.setAllowedFileTypes({QStringLiteral("csv")});
    platform::FileTypePopUp &popUp = document().fileTypeAccessoryPopup();
    // The order of these entries matters: exportMetadataPanelDidEnd passes the selected index on
    // as the format, 0 for CSV and 1 for text.
    popUp.removeAllItems();
    popUp.addItem(QStringLiteral("CSV (*.csv)"), {QStringLiteral("csv")});
    popUp.addItem(QStringLiteral("Text (*.txt)"), {QStringLiteral("txt")});
    popUp.selectItemAtIndex(0);
    panel.setAccessoryView(popUp.view());
    // A movie at "trip.mov" suggests "trip Metadata.csv"; a document without a path suggests
    // "Untitled Metadata.csv".
    panel.setNameFieldStringValue(QStringLiteral("%1 Metadata.csv").arg(sourceNameOf(document().fileURL())));
    QPointer<MyDocument> self(&document());
    panel.beginSheetModalForWindow(document().windowMain(), [self, &panel](int returnCode) {
        if (self)
            self->exportMetadataPanelDidEnd(panel, returnCode);
    });
}

void MyDocumentMetadata::exportMetadataPanelDidEnd(platform::SavePanel &panel, int returnCode)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    const QString path = panel.URL();
    if (path.isEmpty())
        return;
    QList<TWMetadataLists::Row> rows;
    // Writes the rows as they stand in the table, so a selected track's rows are exported when
    // those are loaded. Only description and value are taken; the keys are left out.
    for (const QVariant &rowValue : std::as_const(m_metaArray)) {
        const QVariantMap row = rowValue.toMap();
        rows.append({row.value(kDescription).toString(), row.value(kValue).toString()});
    }
    QString errorText;
    // The format follows the type menu's index, not the extension of the path. A failed write
    // shows the text the writer left in errorText; a successful one says nothing.
    if (!TWMetadataLists::writeMetadataList(
            path, rows, document().fileTypeAccessoryPopup().indexOfSelectedItem(), &errorText))
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Unable to export metadata"), errorText, document().windowMain());
}

} // namespace velmora
