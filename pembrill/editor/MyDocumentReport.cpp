// The media tab, the report tables' cells, sorting and column moves, the printed report, and the marker presets and
// custom marker fields of Pembrill's project window.

#include "MyDocument.h"

#include "Alert.h"
#include "Bundle.h"
#include "ChoiceCells.h"
#include "Controls.h"
#include "FileIcons.h"
#include "IconTextCell.h"
#include "MainThread.h"
#include "PrintOperation.h"
#include "StandardFolders.h"
#include "TWAlert.h"
#include "TWFileManager.h"
#include "TWGraphView.h"
#include "TWLog.h"
#include "TWPrint.h"
#include "TWPrintViewController.h"
#include "TableCell.h"
#include "Workspace.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>

namespace pembrill {

namespace {

// User-default key of the report's title. generateHTMLForPrinting falls back to the project file's
// name when nothing is stored under it.
const QString kProjectTitle = QStringLiteral("projectTitle");
const QString kPrintColorLabels = QStringLiteral("printColorLabels");
// The order decides the layout: addMediaStatistics fills a grid of three rows column by column, so
// the first three names form the left column and the last three the right. The names double as the
// labels' object names, so a renamed entry must be renamed in the setMediaStatisticText calls too.
const QStringList kStatisticFields{QStringLiteral("mediaTotalSize"),
                                   QStringLiteral("mediaTotalFiles"),
                                   QStringLiteral("mediaFilteredSize"),
                                   QStringLiteral("mediaFilteredFiles"),
                                   QStringLiteral("mediaLargestFile"),
                                   QStringLiteral("mediaSmallestFile")};

// Also handed to the report generator as its image lookup. Callers in this code test the path for
// empty before making an icon from it.
QString imagePathOfResource(const QString &name)
{
    return platform::Bundle::mainBundle().pathForResource(name, QStringLiteral("png"));
}

} // namespace

// ---- The media tab ----------------------------------------------------------------------------------------------

void MyDocument::addMediaStatistics(QWidget *view, QLayout *layout)
{
    auto *row = new QHBoxLayout;
    auto *grid = new QGridLayout;
    for (int i = 0; i < kStatisticFields.size(); ++i) {
        // No member points to these labels. mediaStatisticText and setMediaStatisticText find them
        // again by object name under m_mediaView, so the view passed in has to be that view or sit
        // inside it.
        auto *label = new QLabel(view);
        label->setObjectName(kStatisticFields.at(i));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Row is the remainder and column the quotient: entry 1 goes to row 1, column 0, and entry
        // 4 to row 1, column 1, so the filtered file count stands beside the total file count.
        grid->addWidget(label, i % 3, i / 3);
    }
    row->addLayout(grid, 1);
    m_graphView = new TWGraphView(view);
    m_graphView->setObjectName(QStringLiteral("mediaGraphView"));
    m_graphView->setFixedSize(96, 96);
    row->addWidget(m_graphView);
    auto *reveal = new QPushButton(QStringLiteral("Reveal"), view);
    reveal->setObjectName(QStringLiteral("mediaRevealButton"));
    connect(reveal, &QPushButton::clicked, this, [this] { revealMediaInFinder(); });
    row->addWidget(reveal, 0, Qt::AlignBottom);
    // The cast is unchecked, so the caller has to pass a box layout; a grid or form layout here
    // would be undefined behaviour.
    static_cast<QBoxLayout *>(layout)->addLayout(row);
}

// Gives an empty string both when the media tab has not been built and when no label has that
// name, so the result cannot tell these from a label without text.
QString MyDocument::mediaStatisticText(const QString &field) const
{
    const QLabel *label = m_mediaView ? m_mediaView->findChild<QLabel *>(field) : nullptr;
    return label ? label->text() : QString();
}

// Does nothing while the media tab has not been built, so totals that come in before then are not
// shown by this call.
void MyDocument::setMediaStatisticText(const QString &field, const QString &text)
{
    if (QLabel *label = m_mediaView ? m_mediaView->findChild<QLabel *>(field) : nullptr)
        label->setText(text);
}

// The media step is handled here, from the project's XML and its type; the other steps go on to
// the base class.
void MyDocument::populateStep(PopulateStep step)
{
    if (step == PopulateStep::Media)
        populateMediaData(xmlDoc(), xmlType());
    else
        MyDocumentEdits::populateStep(step);
}

// Runs the indicator change on the main thread, where widgets have to be touched. The QPointer
// turns null if the document is deleted before the block runs, and the block then does nothing.
void MyDocument::mediaBusyChanged(bool busy)
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, busy] {
            if (self)
                self->setBusyIndicator(PopulateStep::Media, busy);
        },
        true);
}

// Takes the totals of the media list as a whole; the figures for the filtered rows come separately
// through filteredMediaDidChange. The values are copied into the block, so it does not depend on
// the caller's variables.
void MyDocument::mediaTotalsDidChange(quint64 totalSize, int fileCount)
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, totalSize, fileCount] {
            if (!self)
                return;
            self->setMediaStatisticText(
                QStringLiteral("mediaTotalSize"),
                QStringLiteral("Total size: %1").arg(TWFileManager::formatFileSize(double(totalSize))));
            self->setMediaStatisticText(QStringLiteral("mediaTotalFiles"),
                                        QStringLiteral("Total number of files: %1").arg(fileCount));
        },
        true);
}

// Brings the table and the figures under it up to date in one main-thread block, so the user does
// not see new rows beside old figures. The statistics are captured by value because the caller's
// object may belong to another thread's stack.
void MyDocument::filteredMediaDidChange(const MediaStatistics &statistics)
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, statistics] {
            if (!self)
                return;
            if (self->m_mediaTable)
                self->m_mediaTable->reloadData();
            self->updateMediaStats(statistics);
        },
        true);
}

// Lets code on another thread ask which tab is on show without reading the toolbar state there;
// the comparison itself runs on the main thread. The answer is false if the document is already
// gone.
bool MyDocument::isMediaTabOnShow() const
{
    bool onShow = false;
    QPointer<const MyDocument> self(this);
    // The block writes to a local variable through a reference, so perform must not return before
    // the block has run. Making this call asynchronous would return false too early and leave the
    // block writing to a dead stack frame.
    platform::MainThread::perform(
        [self, &onShow] {
            if (self)
                onShow = self->m_selectedToolbarItemIdentifier == kMediaItem;
        },
        true);
    return onShow;
}

// Has to run on the main thread, since it writes to labels and the graph; filteredMediaDidChange
// sees to that.
void MyDocument::updateMediaStats(const MediaStatistics &statistics)
{
    try {
        setMediaStatisticText(QStringLiteral("mediaFilteredSize"),
                              QStringLiteral("Total size of filtered media: %1")
                                  .arg(TWFileManager::formatFileSize(double(statistics.totalSize))));
        // The count is taken from the rows on show, while the sizes come from the statistics
        // passed in. Both must describe the same filtered list, so the table array has to be set
        // before this runs.
        setMediaStatisticText(QStringLiteral("mediaFilteredFiles"),
                              QStringLiteral("Number of filtered media files: %1").arg(mediaTableArray().size()));
        // The name is dereferenced only when it is set. When there is no largest file, the label
        // says Unknown instead of showing a size without a name.
        setMediaStatisticText(
            QStringLiteral("mediaLargestFile"),
            statistics.largestFile
                ? QStringLiteral("Largest file: %1 (%2)")
                      .arg(*statistics.largestFile, TWFileManager::formatFileSize(double(statistics.largestFileSize)))
                : QStringLiteral("Largest file: Unknown"));
        setMediaStatisticText(
            QStringLiteral("mediaSmallestFile"),
            statistics.smallestFile
                ? QStringLiteral("Smallest file: %1 (%2)")
                      .arg(*statistics.smallestFile, TWFileManager::formatFileSize(double(statistics.smallestFileSize)))
                : QStringLiteral("Smallest file: Unknown"));
        // The graph compares two numbers of bytes: the size of the filtered media and the space
        // available on the volume that holds the root folder, whichever drive the media filter
        // selects.
        if (m_graphView) {
            const double freeBytes = double(QStorageInfo(QStringLiteral("/")).bytesAvailable());
            m_graphView->setValues({double(statistics.totalSize), freeBytes});
            m_graphView->refresh();
        }
    } catch (const std::exception &exception) {
        // The exception stops here, so the caller is not told. Labels set before the throw keep
        // their new text and the later ones their old text.
        TWException::logException(exception, "-[MyDocument updateMediaStats:]");
    }
}

// Reads both pop-ups and only then rebuilds the list, since populateFilteredMediaData works from
// the stored filter. A missing file-type pop-up counts as item 0, and a drive item without a
// represented object gives an empty drive string.
void MyDocument::changeMediaFilter()
{
    const int kindItem = m_mediaFileTypePopUp ? m_mediaFileTypePopUp->indexOfSelectedItem() : 0;
    const QVariant drive = m_mediaDrivePopUp ? m_mediaDrivePopUp->representedObjectOfSelectedItem() : QVariant();
    setMediaFilter(kindItem, drive.isValid() ? drive.toString() : QString());
    populateFilteredMediaData();
}

// Shows the first of the selected rows in the file manager and ignores the others. Without a
// table, a selection or an existing file it returns quietly; a failure of the workspace call is
// logged.
void MyDocument::revealMediaInFinder()
{
    if (!m_mediaTable)
        return;
    const QList<int> selected = m_mediaTable->selectedRowIndexes();
    if (selected.isEmpty())
        return;
    const QVariantMap row = mediaTableArray().value(selected.first()).toMap();
    const QString path
        = row.value(MediaKey::directory).toString() + QLatin1Char('/') + row.value(MediaKey::filename).toString();
    if (!QFileInfo::exists(path))
        return;
    QString error;
    if (!platform::Workspace::showItems({path}, &error))
        TWLog::appendLog(QStringLiteral("Unable to show %@: %@"), path, error);
}

// ---- Report tables ------------------------------------------------------------------------------------------------

QString MyDocument::reportTablePrefix(const platform::TableView &table) const
{
    // The prefix starts the user-default keys for sorting, so the media table uses
    // mediaSortedColumn and mediaSortedDescending. Changing a prefix would lose the sort order
    // users have stored. An empty result marks a table that is not a report table, and
    // didClickTableColumn then ignores the click.
    if (&table == m_mediaTable)
        return QStringLiteral("media");
    if (&table == m_effectTable)
        return QStringLiteral("effect");
    if (&table == m_markerTable)
        return QStringLiteral("marker");
    return QString();
}

QVariantList MyDocument::rowsOfTable(const platform::TableView &table) const
{
    if (&table == m_mediaTable)
        return mediaTableArray();
    if (&table == m_effectTable || &table == m_markerTable) {
        QVariantList rows;
        // A null row becomes an invalid QVariant instead of being left out, so that position n in
        // the result is still row n of the table. generateHTMLForPrinting needs this, because it
        // picks rows by the table's selected indexes.
        for (const ReportRow &row : &table == m_effectTable ? effectTableArray() : markerTableArray())
            rows.append(row ? QVariant(*row) : QVariant());
        return rows;
    }
    return {};
}

void MyDocument::setRowsOfTable(const platform::TableView &table, const QVariantList &rows)
{
    // The marker and effects tables keep their rows in the document's lists; they sort themselves.
    if (&table == m_mediaTable)
        setMediaTableArray(rows);
}

void MyDocument::setTableArray(const QVariantList &rows)
{
    ReportRows shown;
    // Each map is put into a shared pointer once, and both lists receive the same pointers. A
    // value that is not a map becomes an empty row, not a null one, so the number of rows stays
    // the same.
    for (const QVariant &row : rows)
        shown.append(std::make_shared<QVariantMap>(row.toMap()));
    setMarkerTableArray(shown);
    setEffectTableArray(shown);
    markerTableDidChange();
    effectTableDidChange();
}

// Prepares a cell just before it is drawn for one row. A cell belongs to its column (cellForColumn
// takes no row), so the branches also set an empty icon when there is nothing to show; otherwise
// the icon of a row drawn earlier would remain.
void MyDocument::willDisplayCell(platform::TableView &table, platform::TableCell &cell, const QString &column, int row)
{
    // Comparing the address makes sure that the cell passed in is the clip pop-up itself, so its
    // items can be set through the member without a cast.
    if (&table == m_markerTable && column == QLatin1String("clip") && &cell == m_markerClipCell) {
        // Each row's clip pop-up lists the clips of its own sequence.
        QStringList titles;
        for (const ProjectMenuItem &item : clipMenuForRow(markerTableArray().value(row)))
            titles.append(item.title);
        m_markerClipCell->setItems(titles);
        return;
    }
    if (&table == m_mediaTable) {
        auto *iconCell = dynamic_cast<IconTextCell *>(&cell);
        if (!iconCell)
            return;
        const QVariantMap media = mediaTableArray().value(row).toMap();
        const QString directory = media.value(MediaKey::directory).toString();
        QIcon icon;
        // A row index out of range gives an empty map, which fails both contains tests. The icon
        // then stays empty and no file is looked up.
        if (column == MediaKey::filename && media.contains(MediaKey::filename)) {
            icon = platform::FileIcons::iconForFile(directory + QLatin1Char('/')
                                                    + media.value(MediaKey::filename).toString());
        } else if (column == MediaKey::directory && media.contains(MediaKey::directory)) {
            // A folder on a volume shows the volume's icon; any other that of the startup volume.
            const QString volume
                = MediaInventory::volumeForDirectory(directory, platform::StandardFolders::volumeRoots());
            icon = platform::FileIcons::iconForFile(volume.isEmpty() ? QStringLiteral("/") : volume);
        }
        iconCell->setIcon(icon);
        return;
    }
    if (&table == m_effectTable && (column == QLatin1String("clip") || column == QLatin1String("sequence"))) {
        // The application's image of the column's name, when the row has a value there.
        if (auto *iconCell = dynamic_cast<IconTextCell *>(&cell)) {
            // The column's identifier is also the name of the image, so a clip cell with a value
            // shows clip.png. Renaming either column means renaming its resource.
            const QString path
                = objectValue(table, column, row).toString().isEmpty() ? QString() : imagePathOfResource(column);
            iconCell->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
        }
        return;
    }
    if (&table == m_markerTable && column == QLatin1String("parent")) {
        // The clip's or the sequence's image, by what holds the marker.
        if (auto *iconCell = dynamic_cast<IconTextCell *>(&cell)) {
            // The image is named after the row's parentType. A null row or a missing type gives an
            // empty path, and so an empty icon.
            const ReportRow marker = markerTableArray().value(row);
            const QString type = marker ? marker->value(QStringLiteral("parentType")).toString() : QString();
            const QString path = type.isEmpty() ? QString() : imagePathOfResource(type);
            iconCell->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
        }
        return;
    }
    if (&table == m_printColumnTable) {
        // The checkbox's title comes from m_reportColumns, whose index is the row number here.
        // printDocument therefore fills that list before it reloads this table.
        if (auto *box = dynamic_cast<platform::ButtonCell *>(&cell))
            box->setTitle(m_reportColumns.value(row).title);
        return;
    }
    if (&table == m_markerPresetTable) {
        if (auto *iconCell = dynamic_cast<IconTextCell *>(&cell)) {
            // Row n stands for colour n of the list. A colour named Red, for example, would use
            // the resource marker-red.
            const QString color = MarkerPresets::colorNames().value(row);
            const QString path = imagePathOfResource(QStringLiteral("marker-") + color.toLower());
            iconCell->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
        }
    }
}

// Receives edits from the tables whose data source is this document and sends each to the data
// behind that table. Edits in the preset and field tables change only the arrays in memory; they
// reach storage when addMarkerPreset or hideMarkerFieldsDialog runs.
void MyDocument::setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row)
{
    if (&table == m_markerTable) {
        setMarkerValue(value, column, row, table.selectedRowIndexes());
        return;
    }
    if (&table == m_effectTable) {
        // An edit inside the selection applies to all selected rows, and one outside it to its own
        // row only. With rows 2 and 5 selected, an edit in row 5 changes both, while an edit in
        // row 7 changes row 7 alone.
        QList<int> rows = table.selectedRowIndexes();
        if (!rows.contains(row))
            rows = {row};
        setEffectValue(value, column, rows);
        return;
    }
    if (&table == m_printColumnTable) {
        setPrintColumnSelected(row, value.toInt() == 1);
        return;
    }
    if (&table == m_markerPresetTable) {
        if (row >= 0 && row < m_markerPresetTableDataArray.size()) {
            // toMap returns a copy, so the changed record has to be put back into the array;
            // inserting into the copy alone would lose the edit.
            QVariantMap record = m_markerPresetTableDataArray.at(row).toMap();
            record.insert(column, value.toString());
            m_markerPresetTableDataArray[row] = record;
        }
        return;
    }
    if (&table == m_markerFieldTable) {
        if (row >= 0 && row < m_markerFieldArray.size())
            m_markerFieldArray[row]
                = MarkerFields::editedField(m_markerFieldArray.at(row).toMap(), column, value.toString());
        return;
    }
}

void MyDocument::didClickTableColumn(platform::TableView &table, const QString &column)
{
    try {
        const QString prefix = reportTablePrefix(table);
        if (prefix.isEmpty())
            return;
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        const QString columnKey = prefix + QStringLiteral("SortedColumn");
        const QString directionKey = prefix + QStringLiteral("SortedDescending");
        QString sorted = defaults.stringForKey(columnKey);
        bool descending = defaults.boolForKey(directionKey);
        // A click on a new column sorts it ascending; another click on the same column turns the
        // direction round. The descriptor takes the opposite flag: a second click on filename
        // makes descending true and so passes false.
        if (column != sorted) {
            sorted = column;
            descending = false;
        } else {
            descending = !descending;
        }
        // The indicator sits on the sorted column, in the direction of the rows.
        // (The marker and effects tables sort their rows on show when their sort descriptors change.)
        table.setSortDescriptors({platform::SortDescriptor{sorted, !descending}});
        // With the marker and effects tables excluded and tables without a prefix already gone,
        // the media table is the one sorted here. setRowsOfTable accepts rows for that table
        // alone.
        if (&table != m_markerTable && &table != m_effectTable) {
            const QVariantList rows = ProjectReport::sortedRows(rowsOfTable(table), sorted, descending);
            setRowsOfTable(table, rows);
        }
        if (&table == m_mediaTable)
            setMediaSort(sorted, descending);
        table.reloadData();
        // Stored last, so an exception during sorting leaves the earlier choice in the defaults.
        defaults.setObject(sorted, columnKey);
        defaults.setBool(descending, directionKey);
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument tableView:didClickTableColumn:]");
    }
}

bool MyDocument::eventFilter(QObject *watched, QEvent *event)
{
    // Backspace or Delete in the effects table takes the selected rows out of the rows on show (the project keeps
    // the effects); every other key goes on as usual.
    if (watched == m_effectTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !m_effectTable->selectedRowIndexes().isEmpty()) {
            // The indexes are read before the selection is cleared. Clearing it afterwards matters
            // too, because the rows below have moved up and the old indexes would select other
            // rows. Returning true then keeps the key from the table itself.
            takeEffectRowsOffShow(m_effectTable->selectedRowIndexes());
            m_effectTable->deselectAll();
            effectTableDidChange();
            return true;
        }
    }
    return platform::Document::eventFilter(watched, event);
}

// Columns whose identifier lacks the custom-field prefix are ignored. A move of a custom column
// changes the order of the fields and is stored at once, so that setupMarkerFields, which reads
// the stored fields, finds the new order.
void MyDocument::columnDidMove(platform::TableView &table, const QString &column, int newIndex)
{
    if (&table != m_markerTable || !column.startsWith(MarkerFields::kIdentifierPrefix))
        return;
    m_markerFieldArray = MarkerFields::fieldsAfterColumnMove(m_markerFieldArray, column, newIndex);
    MarkerFields::storeFields(m_markerFieldArray);
}

void MyDocument::doubleClicked(platform::TableView &table, const QString &column, int row)
{
    if (&table == m_mediaTable) {
        const QVariantMap media = mediaTableArray().value(row).toMap();
        const QString path = media.value(MediaKey::directory).toString() + QLatin1Char('/')
                             + media.value(MediaKey::filename).toString();
        // Row -1 gives an empty map, and the path is then just a slash, which names the root
        // folder. The row test keeps that folder from being opened.
        if (row >= 0 && TWFileManager::fileExistsAtPath(path))
            platform::Workspace::openFiles({path});
        return;
    }
    if (&table == m_markerTable) {
        // Double-clicking a marker starts editing only on a real row and in an editable column;
        // elsewhere the click has no effect.
        const int index = table.columnWithIdentifier(column);
        if (row >= 0 && index >= 0 && table.isColumnEditable(column))
            table.editColumn(index, row);
    }
}

// ---- The printed report -------------------------------------------------------------------------------------------

void MyDocument::printDocument()
{
    // Chooses the table to print by the tab on show. On other tabs m_printTableRef keeps its
    // earlier value. If it is null, the column list stays empty and the report is an empty string.
    if (m_selectedToolbarItemIdentifier == kMediaItem)
        m_printTableRef = m_mediaTable;
    else if (m_selectedToolbarItemIdentifier == kEffectsItem)
        m_printTableRef = m_effectTable;
    else if (m_selectedToolbarItemIdentifier == kMarkersItem)
        m_printTableRef = m_markerTable;
    QList<ProjectReport::Column> columns;
    if (m_printTableRef) {
        for (int i = 0; i < m_printTableRef->numberOfColumns(); ++i) {
            const QString identifier = m_printTableRef->columnIdentifier(i);
            platform::TableCell *cell = m_printTableRef->cellForColumn(identifier);
            ProjectReport::Column column;
            column.title = m_printTableRef->model()->headerData(i, Qt::Horizontal).toString();
            column.identifier = identifier;
            // The kind of a column is read from the type of its cell. A column without a cell
            // gives false for both flags, since a dynamic_cast of a null pointer is null.
            column.popUp = dynamic_cast<platform::ChoiceCell *>(cell) != nullptr;
            column.checkBox = dynamic_cast<platform::ButtonCell *>(cell) != nullptr;
            columns.append(column);
        }
    }
    // Must come before the reload and the HTML below: the checkbox titles and the report's columns
    // are both read from this list.
    m_reportColumns = ProjectReport::columnList(columns);
    if (m_printColumnTable)
        m_printColumnTable->reloadData();

    TWPrint *print = TWPrint::sharedController();
    print->setPrintViewController(m_printViewController.get());
    print->setHTMLString(generateHTMLForPrinting(true).value_or(QString()));

    platform::PrintInfo info;
    info.setVerticallyCentered(false);
    info.setHorizontalPagination(platform::PrintInfo::Pagination::Fit);
    std::unique_ptr<platform::PrintOperation> operation = print->printOperationWithPrintInfo(info);
    operation->setShowsPrintPanel(true);
    // The document keeps ownership of the controller and hands out a plain pointer, so the
    // controller must live as long as the operation that uses it.
    if (m_printViewController)
        operation->addAccessoryController(m_printViewController.get());
    // The print sheet may end after the document has been closed, so the callback holds a guarded
    // pointer and skips documentDidPrint when the document is gone.
    QPointer<MyDocument> self(this);
    platform::PrintOperation::runOperationModalForWindow(std::move(operation), windowForSheet(), [self](bool success) {
        if (self)
            self->documentDidPrint(success);
    });
}

// Builds the report from the table chosen by printDocument and returns nullopt when there is none.
// wholeDocument is true for the first load and false for updates of the preview.
std::optional<QString> MyDocument::generateHTMLForPrinting(bool wholeDocument) const
{
    if (!m_printTableRef)
        return std::nullopt;
    QVariantList rows = rowsOfTable(*m_printTableRef);
    const QList<int> selected = m_printTableRef->selectedRowIndexes();
    // A selection limits the report to those rows; without one, all rows are printed. The indexes
    // are sorted so that the report follows the table from top to bottom: a selection given as 5,
    // 2 prints row 2 first. Indexes past the end are skipped.
    if (!selected.isEmpty()) {
        QList<int> ascending = selected;
        std::sort(ascending.begin(), ascending.end());
        QVariantList chosen;
        for (int row : std::as_const(ascending)) {
            if (row >= 0 && row < rows.size())
                chosen.append(rows.at(row));
        }
        rows = chosen;
    }
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    ProjectReport::Settings settings;
    // Testing the stored object tells a title that was set to empty from one that was never set;
    // only the latter falls back to the file name. The fallback drops just the last extension, so
    // Cut.v2.xml gives Cut.v2.
    settings.title = defaults.objectForKey(kProjectTitle).isValid() ? defaults.stringForKey(kProjectTitle)
                                                                    : QFileInfo(fileURL()).completeBaseName();
    settings.printColorLabels = defaults.integerForKey(kPrintColorLabels) == 1;
    // Set by changeMarkerPreset, so the printed marker labels follow the preset chosen in the
    // window.
    settings.markerLabels = m_markerLabelDict;
    settings.imagePath = imagePathOfResource;
    const ProjectReport::Table table = m_printTableRef == m_markerTable   ? ProjectReport::Table::Markers
                                       : m_printTableRef == m_effectTable ? ProjectReport::Table::Effects
                                                                          : ProjectReport::Table::Media;
    return ProjectReport::generateHTML(table, m_reportColumns, rows, settings, wholeDocument);
}

// Called when a checkbox in the print column table changes. The index is that table's row; one
// outside the list is ignored. The flag has to be set before the preview is updated, because the
// report is generated from the same list.
void MyDocument::setPrintColumnSelected(int index, bool selected)
{
    if (index < 0 || index >= m_reportColumns.size())
        return;
    m_reportColumns[index].selected = selected;
    if (m_printColumnTable)
        m_printColumnTable->reloadData();
    updatePrintPreview();
}

void MyDocument::updatePrintPreview()
{
    if (!m_printTableRef)
        return;
    TWPrint::sharedController()->updateHTMLString(generateHTMLForPrinting(false).value_or(QString()));
}

// Returns to the tab of the printed table through its toolbar action, whether or not the printing
// succeeded.
void MyDocument::documentDidPrint(bool success)
{
    Q_UNUSED(success);
    if (m_printTableRef == m_mediaTable)
        toolbarMedia();
    else if (m_printTableRef == m_effectTable)
        toolbarEffects();
    else if (m_printTableRef == m_markerTable)
        toolbarMarkers();
}

// ---- Marker presets -------------------------------------------------------------------------------------------------

void MyDocument::addMarkerPresetControls(QWidget *view, QLayout *controls)
{
    auto *box = static_cast<QBoxLayout *>(controls);
    m_markerPresetPopUp = new platform::PopUpButton(view);
    m_markerPresetPopUp->setObjectName(QStringLiteral("markerPresetPopUp"));
    // The last item is a command and not a preset, so it opens the sheet and leaves the stored
    // choice alone. Any other item is applied at once.
    m_markerPresetPopUp->setAction([this](platform::PopUpButton &popUp) {
        if (popUp.titleOfSelectedItem() == MarkerPresets::kCreatePresetTitle)
            showMarkerPresetDialog();
        else
            changeMarkerPreset();
    });
    auto *fields = new QPushButton(QStringLiteral("Fields..."), view);
    fields->setObjectName(QStringLiteral("markerFieldsButton"));
    connect(fields, &QPushButton::clicked, this, [this] { showMarkerFieldsDialog(); });
    box->addWidget(new QLabel(QStringLiteral("Labels:"), view));
    box->addWidget(m_markerPresetPopUp);
    box->addWidget(fields);
}

// Rebuilds the pop-up from the presets folder, restores the remembered choice and applies it. It
// is called again whenever the sheet opens or a preset is saved.
void MyDocument::populateMarkerPresets()
{
    if (!m_markerPresetPopUp)
        return;
    // Holds back the pop-up's signals while its items are replaced, so that passing selections do
    // not count as choices. The final call to changeMarkerPreset applies the result once.
    const QSignalBlocker blocker(m_markerPresetPopUp);
    m_markerPresetPopUp->removeAllItems();
    // Has to stay the first item: changeMarkerPreset takes index 0 to mean that no preset is
    // chosen.
    m_markerPresetPopUp->addItemWithTitle(MarkerPresets::kNoPresetTitle);
    for (const QString &name : MarkerPresets::presetNames(MarkerPresets::presetsFolder()))
        m_markerPresetPopUp->addItemWithTitle(name);
    m_markerPresetPopUp->addSeparator();
    m_markerPresetPopUp->addItemWithTitle(MarkerPresets::kCreatePresetTitle);
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    if (defaults.objectForKey(MarkerPresets::kSelectedPresetKey).isValid()) {
        const QString remembered = defaults.stringForKey(MarkerPresets::kSelectedPresetKey);
        // The index is -1 when the remembered preset is no longer in the folder. The title of the
        // create command is also turned into -1, since it names no preset.
        const int index = m_markerPresetPopUp->findText(remembered);
        m_markerPresetPopUp->selectItemAtIndex(remembered == MarkerPresets::kCreatePresetTitle ? -1 : index);
    } else {
        m_markerPresetPopUp->selectItemAtIndex(0);
    }
    changeMarkerPreset();
}

void MyDocument::changeMarkerPreset()
{
    if (!m_markerPresetPopUp)
        return;
    const int index = m_markerPresetPopUp->indexOfSelectedItem();
    const QString title = m_markerPresetPopUp->titleOfSelectedItem();
    // Index 0 is the entry for no preset, and -1 means nothing is selected; neither leads to a
    // file being read. labelsForPreset receives this flag as well as the preset, so it can tell no
    // choice from a preset that could not be read.
    const bool chosen = index > 0 && !title.isEmpty();
    const std::optional<QVariantMap> preset
        = chosen ? MarkerPresets::readPreset(MarkerPresets::presetsFolder(), title) : std::nullopt;
    const QStringList labels = MarkerPresets::labelsForPreset(chosen, preset);
    // Labels start at item 1, leaving item 0 of the filter as it is. The bound guards against a
    // shorter pop-up: with five items, only labels 0 to 3 are written.
    for (int n = 0; n < labels.size(); ++n) {
        if (m_markerFilterPopUp && n + 1 < m_markerFilterPopUp->numberOfItems())
            m_markerFilterPopUp->setItemText(n + 1, labels.at(n));
    }
    if (auto *colourCell = m_markerTable ? dynamic_cast<platform::PopUpButtonCell *>(
                               m_markerTable->cellForColumn(QStringLiteral("color")))
                                         : nullptr)
        colourCell->setItems(labels);
    // Becomes nullopt when no preset is chosen or its file cannot be read. generateHTMLForPrinting
    // passes this value on to the report.
    m_markerLabelDict = preset;
    // The entry for no preset is stored like any other, so that choice is remembered too. With
    // nothing selected the stored name is left as it was.
    if (index >= 0)
        platform::UserDefaults::standardUserDefaults().setObject(title, MarkerPresets::kSelectedPresetKey);
    // The markers themselves have not changed, only the labels used to show them, so a repaint is
    // enough and the rows need no reload.
    if (m_markerTable)
        m_markerTable->viewport()->update();
}

void MyDocument::buildMarkerPresetSheet()
{
    // Built at the first use and kept for later ones. The main window is its parent, so Qt deletes
    // the sheet together with that window.
    auto *sheet = new QDialog(m_mainWindow);
    sheet->setObjectName(QStringLiteral("markerPresetSheet"));
    sheet->setWindowTitle(QStringLiteral("Create Marker Preset"));
    sheet->setWindowModality(Qt::WindowModal);
    m_markerPresetTable = new platform::TableView(sheet);
    m_markerPresetTable->setObjectName(QStringLiteral("markerPresetTableView"));
    // The identifiers icon and label are also the keys of the records in
    // m_markerPresetTableDataArray. The icon is set in willDisplayCell, and edited labels come
    // back through setObjectValue.
    m_markerPresetTable->addTableColumn(QStringLiteral("icon"), QStringLiteral("Color"), 110, new IconTextCell);
    m_markerPresetTable->addTableColumn(QStringLiteral("label"), QStringLiteral("Label"), 200, nullptr, true);
    m_markerPresetTable->setDataSource(this);
    m_markerPresetNameField = new QLineEdit(sheet);
    m_markerPresetNameField->setObjectName(QStringLiteral("markerPresetNameField"));
    auto *buttons = new QDialogButtonBox(sheet);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    // Save calls addMarkerPreset instead of accepting the dialog, so the sheet stays open when the
    // name is empty or the user declines to overwrite.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { addMarkerPreset(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { cancelMarkerPresetDialog(); });
    auto *layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(QStringLiteral("Give each marker color a label:"), sheet));
    layout->addWidget(m_markerPresetTable, 1);
    auto *name = new QHBoxLayout;
    name->addWidget(new QLabel(QStringLiteral("Preset name:"), sheet));
    name->addWidget(m_markerPresetNameField, 1);
    layout->addLayout(name);
    layout->addWidget(buttons);
    sheet->resize(360, 330);
    m_markerPresetSheet = sheet;
}

void MyDocument::showMarkerPresetDialog()
{
    if (!m_markerPresetSheet)
        buildMarkerPresetSheet();
    // Starts afresh each time, with every colour's own name as its label, so edits from a
    // cancelled sheet do not return. The rows follow the order of colorNames, which
    // addMarkerPreset relies on when it saves them.
    m_markerPresetTableDataArray.clear();
    for (const QString &color : MarkerPresets::colorNames())
        m_markerPresetTableDataArray.append(
            QVariantMap{{QStringLiteral("icon"), color}, {QStringLiteral("label"), color}});
    m_markerPresetTable->reloadData();
    m_markerPresetNameField->clear();
    m_markerPresetSheet->show();
    m_markerPresetSheet->raise();
    // The pop-up goes back to the preset in use.
    populateMarkerPresets();
}

void MyDocument::cancelMarkerPresetDialog()
{
    if (m_markerPresetSheet)
        m_markerPresetSheet->hide();
}

bool MyDocument::addMarkerPreset()
{
    if (!m_markerPresetSheet)
        return false;
    // The checks below use the file name made from the typed text, not the text itself, because
    // presetNames lists presets by that name. Text that leaves no usable name brings up the alert
    // and keeps the sheet open.
    const QString name = MarkerPresets::fileNameForTypedName(m_markerPresetNameField->text());
    if (name.isEmpty()) {
        platform::Alert alert(QStringLiteral("No name specified"),
                              QString(),
                              QString(),
                              QString(),
                              QStringLiteral("Please choose a name for this preset."));
        alert.runModal();
        return false;
    }
    const QString folder = MarkerPresets::presetsFolder();
    if (MarkerPresets::presetNames(folder).contains(name)) {
        const long answer = TWAlert::alertSheetWithMessageText(QStringLiteral("This preset already exists"),
                                                               QStringLiteral("Overwrite"),
                                                               QStringLiteral("Cancel"),
                                                               QString(),
                                                               QStringLiteral("Would you like to overwrite it?"),
                                                               m_markerPresetSheet,
                                                               true);
        // Any answer other than the default button's counts as no: nothing is written and the
        // sheet stays open for another name.
        if (answer != platform::Alert::kDefaultReturn)
            return false;
    }
    QVariantMap labels;
    // Colour and label are matched by position: row n belongs to colour n. The file therefore
    // holds labels under colour names and does not depend on the order of the rows.
    for (int n = 0; n < m_markerPresetTableDataArray.size(); ++n)
        labels.insert(MarkerPresets::colorNames().value(n),
                      m_markerPresetTableDataArray.at(n).toMap().value(QStringLiteral("label")).toString());
    QString error;
    if (!MarkerPresets::writePreset(folder, name, labels, &error)) {
        TWLog::appendLog(QStringLiteral("Unable to create preset %@: %@"), name, error);
        platform::Alert alert(
            QStringLiteral("Unable to create preset"),
            QString(),
            QString(),
            QString(),
            QStringLiteral("Please ensure your permissions are correct for the directory %1").arg(folder));
        alert.runModal();
    }
    // The pop-up is filled again first, because a new preset has no item to select until the
    // folder has been read. Selecting the item from code is followed by an explicit call that
    // applies its labels.
    populateMarkerPresets();
    if (m_markerPresetPopUp->selectItemWithTitle(name))
        changeMarkerPreset();
    m_markerPresetSheet->hide();
    return true;
}

// ---- Custom marker fields -----------------------------------------------------------------------------------------

namespace {

// The marker table's columns as the custom fields arrange them.
class MarkerTableColumns : public MarkerFieldColumns
{
public:
    // Keeps a reference and not a copy, so the table has to outlive this object. setupMarkerFields
    // creates it on the stack for a single call.
    explicit MarkerTableColumns(platform::TableView &table)
        : m_table(table)
    {}
    QStringList columnIdentifiers() const override
    {
        // Built anew on every call, because adding, removing or moving a column shifts the indexes
        // of the others.
        QStringList identifiers;
        for (int i = 0; i < m_table.numberOfColumns(); ++i)
            identifiers.append(m_table.columnIdentifier(i));
        return identifiers;
    }
    void addColumn(const QString &identifier, const QString &title) override
    {
        m_table.addTableColumn(identifier, title, 120, nullptr, true);
    }
    void removeColumn(const QString &identifier) override { m_table.removeTableColumn(identifier); }
    void moveColumn(int from, int to) override { m_table.moveColumn(from, to); }

private:
    platform::TableView &m_table;
};

} // namespace

void MyDocument::setupMarkerFields()
{
    // Also called by the marker populate step, on its own thread: the table changes on the main thread.
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            if (!self)
                return;
            // Replaces the array in memory with the stored fields. Edits not yet stored would be
            // lost, which is why hideMarkerFieldsDialog stores them before calling this. The array
            // is refreshed even when there is no marker table.
            self->m_markerFieldArray = MarkerFields::storedFields();
            if (!self->m_markerTable)
                return;
            MarkerTableColumns columns(*self->m_markerTable);
            // The field logic works through the column interface and does not touch the table type
            // directly. The reload follows it, so that the rows are drawn with the new set of
            // columns.
            MarkerFields::setupColumns(self->m_markerFieldArray, columns);
            self->m_markerTable->reloadData();
        },
        true);
}

void MyDocument::buildMarkerFieldSheet()
{
    auto *sheet = new QDialog(m_mainWindow);
    sheet->setObjectName(QStringLiteral("markerFieldSheet"));
    sheet->setWindowTitle(QStringLiteral("Custom Marker Fields"));
    sheet->setWindowModality(Qt::WindowModal);
    m_markerFieldTable = new platform::TableView(sheet);
    m_markerFieldTable->setObjectName(QStringLiteral("markerFieldTableView"));
    m_markerFieldTable->addTableColumn(MarkerFields::kTitle, QStringLiteral("Field"), 220, nullptr, true);
    m_markerFieldTable->setDataSource(this);
    auto *add = new QPushButton(QStringLiteral("+"), sheet);
    add->setObjectName(QStringLiteral("markerFieldAdd"));
    auto *remove = new QPushButton(QStringLiteral("-"), sheet);
    remove->setObjectName(QStringLiteral("markerFieldRemove"));
    auto *done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setDefault(true);
    connect(add, &QPushButton::clicked, this, [this] { markerFieldAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { markerFieldRemove(); });
    connect(done, &QPushButton::clicked, this, [this] { hideMarkerFieldsDialog(); });
    // Closing the sheet with Escape takes the same path as Done, so it keeps the edits as well;
    // this sheet has no way to discard them.
    connect(sheet, &QDialog::rejected, this, [this] { hideMarkerFieldsDialog(); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(done);
    auto *layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(QStringLiteral("Extra marker columns:"), sheet));
    layout->addWidget(m_markerFieldTable, 1);
    layout->addLayout(buttons);
    sheet->resize(320, 300);
    m_markerFieldSheet = sheet;
}

void MyDocument::showMarkerFieldsDialog()
{
    if (!m_markerFieldSheet)
        buildMarkerFieldSheet();
    // Begins from the stored fields, so the sheet shows what the marker table's columns were last
    // set up from.
    m_markerFieldArray = MarkerFields::storedFields();
    m_markerFieldTable->reloadData();
    m_markerFieldSheet->show();
    m_markerFieldSheet->raise();
    m_markerFieldSheet->activateWindow();
}

void MyDocument::hideMarkerFieldsDialog()
{
    // Storing must come first: setupMarkerFields reads the fields back from storage, and in the
    // opposite order it would overwrite the edits with the old list.
    MarkerFields::storeFields(m_markerFieldArray);
    setupMarkerFields();
    if (m_markerFieldSheet)
        m_markerFieldSheet->hide();
}

void MyDocument::markerFieldAdd()
{
    m_markerFieldArray.append(MarkerFields::newField());
    if (!m_markerFieldTable)
        return;
    m_markerFieldTable->reloadData();
    // The reload above makes the new row exist before its editor opens. The new field is the last
    // one: with two fields already there, the array now holds three and row 2 is edited.
    m_markerFieldTable->editColumn(0, int(m_markerFieldArray.size()) - 1);
}

void MyDocument::markerFieldRemove()
{
    if (!m_markerFieldTable)
        return;
    const int row = m_markerFieldTable->selectedRow();
    // The selected row is negative when nothing is selected. With two fields, rows 0 and 1 pass;
    // an index left over from a longer list is refused.
    if (row < 0 || m_markerFieldArray.isEmpty() || row >= m_markerFieldArray.size())
        return;
    // Removes the field from the array in memory only. The marker table loses its column when the
    // sheet closes and setupMarkerFields runs.
    m_markerFieldArray.removeAt(row);
    m_markerFieldTable->reloadData();
}

} // namespace pembrill
