// The markers and effects views of the project window: their tables' values and edits, their commands, the
// offset sheet, the marker list panels, the alerts and the progress sheet of the send.

#include "MyDocument.h"

#include "ChoiceCells.h"
#include "Controls.h"
#include "DocumentUtilities.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "ProgressSheet.h"
#include "TWAlert.h"
#include "TWLog.h"
#include "TableCell.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pembrill {

namespace {

// Both texts are shared by the import and export panels, so the two refusals read alike.
const QString kMarkersLoading = QStringLiteral("Markers are still loading");
const QString kPleaseWait
    = QStringLiteral("Please wait for markers to finish loading before attempting this operation.");

} // namespace

// ---- Controls ------------------------------------------------------------------------------------------------

void MyDocument::addMarkerControls(QWidget *view, QHBoxLayout *controls)
{
    // Builds one push button, adds it to the row and records it in m_editControls, which is what
    // lets updateEditControls() switch it off. The object name is set so that the button can be
    // found by name among the view's children. The document is the context of the connection, so
    // the action is not called once the document is gone.
    const auto button = [this, view, controls](const char *title, const char *name, std::function<void()> action) {
        auto *pushButton = new QPushButton(QString::fromUtf8(title), view);
        pushButton->setObjectName(QString::fromLatin1(name));
        connect(pushButton, &QPushButton::clicked, this, std::move(action));
        controls->addWidget(pushButton);
        m_editControls.append(pushButton);
        return pushButton;
    };
    button("Add", "addMarkerButton", [this] { addMarkerFromWindow(); });
    button("Remove", "removeMarkersButton", [this] { removeSelectedMarkers(); });
    button("Offset…", "offsetMarkersButton", [this] { showMarkerOffsetWindow(); });

    auto *lists = new QToolButton(view);
    lists->setObjectName(QStringLiteral("markerListsButton"));
    lists->setText(QStringLiteral("Lists"));
    lists->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(lists);
    // The array lives only until this function returns. connect() stores its own copy of each
    // action, so the menu items do not depend on it afterwards.
    const std::pair<const char *, std::function<void()>> items[] = {
        {"Import Final Cut Pro Markers…", [this] { showMarkerListOpenDialog(QStringLiteral("fcp")); }},
        {"Import Avid Locators…", [this] { showMarkerListOpenDialog(QStringLiteral("avid")); }},
        {"Import Final Cut Pro X Markers…", [this] { showMarkerListOpenDialog(QStringLiteral("fcpx")); }},
        {"Export Final Cut Pro Markers…", [this] { showMarkerListSaveDialog(QStringLiteral("fcp")); }},
        {"Export Avid Locators…", [this] { showMarkerListSaveDialog(QStringLiteral("avid")); }},
    };
    for (const auto &[title, action] : items)
        connect(menu->addAction(QString::fromUtf8(title)), &QAction::triggered, this, action);
    lists->setMenu(menu);
    controls->addWidget(lists);
    // The whole menu button is registered, so the export items are switched off together with the
    // import items.
    m_editControls.append(lists);
}

void MyDocument::updateEditControls()
{
    // The tree changes only while no list is being read from it.
    const bool editable = canEditTree();
    // as_const keeps the loop from detaching the list, which a range-for over a non-const Qt
    // container can do.
    for (QWidget *control : std::as_const(m_editControls))
        control->setEnabled(editable);
}

void MyDocument::populateDrivePopUp(platform::PopUpButton *popUp)
{
    if (!popUp)
        return;
    // The list is rebuilt from nothing, so a repeated call does not add the drives a second time.
    popUp->removeAllItems();
    QFileIconProvider icons;
    for (const DriveItem &item : driveItems()) {
        // An entry without a path carries an invalid QVariant instead of an empty string, and it
        // gets no icon. Code that reads the choice can thus tell it from a real volume.
        popUp->addItemWithTitle(item.title, item.path.isEmpty() ? QVariant() : QVariant(item.path));
        // The icon goes to the last index because the item was appended just before.
        if (!item.path.isEmpty())
            popUp->setItemIcon(popUp->numberOfItems() - 1, icons.icon(QFileInfo(item.path)));
    }
}

// ---- Filters ---------------------------------------------------------------------------------------------------

void MyDocument::changeMarkerFilter()
{
    // The filter is passed as the position of the chosen item, so reordering the pop-up's items
    // changes what they select. Without a pop-up the earlier filter stays in force and the rows
    // are still filtered again.
    if (m_markerFilterPopUp)
        setMarkerFilter(m_markerFilterPopUp->indexOfSelectedItem());
    populateFilteredMarkerData();
}

void MyDocument::changeEffectFilter()
{
    // The pop-up decides whether the filter is updated at all. A missing checkbox counts as
    // unchecked and a missing search field as no text.
    if (m_effectFilterPopUp)
        setEffectFilter(m_effectFilterPopUp->indexOfSelectedItem(),
                        m_effectShowDefaults && m_effectShowDefaults->isChecked(),
                        m_effectSearchField ? m_effectSearchField->text() : QString());
    populateFilteredEffectData();
}

void MyDocument::sortDescriptorsDidChange(platform::TableView &table, const QList<platform::SortDescriptor> &old)
{
    Q_UNUSED(old);
    const QList<platform::SortDescriptor> sort = table.sortDescriptors();
    // Only the first descriptor counts. With "name" descending followed by "in" ascending, the key
    // is "name" and ascending is false. An empty list gives an empty key and ascending true.
    const QString key = sort.isEmpty() ? QString() : sort.first().key;
    const bool ascending = sort.isEmpty() || sort.first().ascending;
    // The rows on show are sorted again; the sort also holds for the next filtering.
    if (&table == m_markerTable) {
        // The key is stored first because sortMarkerTableArray() takes no arguments; the table is
        // reloaded last so that it shows the new order. A table that is neither of these two is
        // left alone.
        setMarkerSort(key, ascending);
        sortMarkerTableArray();
        markerTableDidChange();
    } else if (&table == m_effectTable) {
        setEffectSort(key, ascending);
        sortEffectTableArray();
        effectTableDidChange();
    }
}

QString MyDocument::effectStatusLine() const
{
    return effectStatusText(m_effectTable ? int(m_effectTable->selectedRowIndexes().size()) : 0);
}

// ---- Hooks -------------------------------------------------------------------------------------------------------

void MyDocument::markerTableDidChange()
{
    if (m_markerTable)
        m_markerTable->reloadData();
}

void MyDocument::effectTableDidChange()
{
    // The table is reloaded before the status line is built, because that line counts the selected
    // rows.
    if (m_effectTable)
        m_effectTable->reloadData();
    if (m_effectStatusText)
        m_effectStatusText->setText(effectStatusLine());
}

void MyDocument::documentDidChange(bool cleared)
{
    updateChangeCount(cleared ? platform::ChangeType::Cleared : platform::ChangeType::Done);
}

void MyDocument::presentAlert(const QString &message, const QString &informativeText)
{
    TWAlert::alertSheetWithMessageText(message, informativeText, windowForSheet());
}

bool MyDocument::confirm(const QString &message, const QString &defaultButton, const QString &cancelButton)
{
    // Only the result 1 counts as consent; any other result is taken as a refusal.
    return TWAlert::alertSheetWithMessageText(
               message, defaultButton, cancelButton, QString(), QString(), windowForSheet(), true)
           == 1;
}

void MyDocument::startProgress(const QString &label)
{
    // The sheet is made on first use and kept for later runs, so the label and the state are set
    // again each time.
    if (!m_progressSheet)
        m_progressSheet = std::make_unique<platform::ProgressSheet>();
    m_progressSheet->setLabel(label);
    m_progressSheet->setIndeterminate(true);
    // Cancelling only takes the sheet down here. The handler may hold this because the document
    // owns the sheet.
    m_progressSheet->setCancelHandler([this] { m_progressSheet->end(); });
    m_progressSheet->show(windowForSheet());
    // Gives pending events a turn, so the sheet can appear before the caller goes on with its
    // work.
    platform::MainThread::pumpEvents(0);
}

void MyDocument::endProgress()
{
    // The sheet may already have been ended by its cancel handler, hence the visibility test.
    if (m_progressSheet && m_progressSheet->isVisible())
        m_progressSheet->end();
}

// ---- Tables -------------------------------------------------------------------------------------------------------

QVariant MyDocument::editsObjectValue(platform::TableView &table, const QString &column, int row)
{
    // Any table other than the marker table is read as the effect table, so callers must pass one
    // of these two.
    const bool markers = &table == m_markerTable;
    // value() gives a null record for a row out of range, for instance when the table asks for a
    // row the array no longer has. The cell is then empty.
    const ReportRow record = (markers ? markerTableArray() : effectTableArray()).value(row);
    if (!record)
        return QVariant();
    if (markers) {
        if (column == QLatin1String("in"))
            return markers::inTimecode(*record);
        // The "out" column shows what durationTimecode() gives for the record.
        if (column == QLatin1String("out"))
            return markers::durationTimecode(*record);
        // The pop-up columns hand over an item index, not a title; a record without one shows item
        // 0.
        if (column == QLatin1String("sequence"))
            return record->value(QStringLiteral("sequenceIndex"), 0);
        if (column == QLatin1String("clip"))
            return record->value(QStringLiteral("clipIndex"), 0);
        // Checkbox values are reduced to 1 or 0: a stored 1 gives 1, while a missing value or a 2
        // gives 0.
        if (column == QLatin1String("chapter") || column == QLatin1String("scoring")
            || column == QLatin1String("compression"))
            return record->value(column).toInt() == 1 ? 1 : 0;
    }
    const QVariant value = record->value(column);
    // A record can also hold XML nodes, which have no text for a cell and are shown as empty.
    return value.canConvert<platform::XMLNode>() ? QVariant() : value;
}

bool MyDocument::shouldEditTableColumn(platform::TableView &table, const QString &column, int row)
{
    if (&table == m_markerTable || &table == m_effectTable) {
        if (!canEditTree())
            return false;
        // One cell serves the clip column for all rows, but the choices depend on the marker. They
        // are therefore refilled for this row just before editing begins.
        if (&table == m_markerTable && column == QLatin1String("clip") && m_markerClipCell) {
            QStringList titles;
            for (const ProjectMenuItem &item : clipMenuForRow(markerTableArray().value(row)))
                titles.append(item.title);
            m_markerClipCell->setItems(titles);
        }
        // The effects' "enabled" column can be changed even when the table does not mark it as
        // editable.
        return table.isColumnEditable(column) || (&table == m_effectTable && column == QLatin1String("enabled"));
    }
    return platform::TableDataSource::shouldEditTableColumn(table, column, row);
}

void MyDocument::selectionDidChange(platform::TableView &table)
{
    // A new selection alters only the count in the status line, so the table is not reloaded.
    if (&table == m_effectTable && m_effectStatusText)
        m_effectStatusText->setText(effectStatusLine());
}

// ---- Commands -----------------------------------------------------------------------------------------------------

void MyDocument::addMarkerFromWindow()
{
    const ReportRow row = addMarker();
    if (!row || !m_markerTable)
        return;
    // The new row is looked up because a sorted list need not hold it at the end.
    const int index = int(markerTableArray().indexOf(row));
    m_markerTable->selectRowIndexes({index}, false);
    const int nameColumn = m_markerTable->columnWithIdentifier(QStringLiteral("name"));
    // A negative index means the table has no "name" column; the marker then stays added and
    // selected without an edit.
    if (nameColumn >= 0)
        m_markerTable->editColumn(nameColumn, index);
}

void MyDocument::removeSelectedMarkers()
{
    // The selection is dropped only after a removal, since the row numbers then stand for other
    // rows: with rows 2 and 3 gone, the former row 4 is row 2. If nothing was removed, the
    // selection stays.
    if (m_markerTable && removeMarkers(m_markerTable->selectedRowIndexes()))
        m_markerTable->deselectAll();
}

void MyDocument::removeSelectedEffects()
{
    // Here the table and the status line are refreshed as well, after deselecting, so the line
    // reports no selected rows.
    if (m_effectTable && removeEffects(m_effectTable->selectedRowIndexes())) {
        m_effectTable->deselectAll();
        effectTableDidChange();
    }
}

void MyDocument::showMarkerOffsetWindow()
{
    if (!canEditTree() || !m_markerTable)
        return;
    // The dialog lives on the stack and owns its widgets; exec() returns only when it is closed,
    // so they last as long as they are needed.
    QDialog sheet(windowForSheet());
    sheet.setObjectName(QStringLiteral("markerOffsetSheet"));
    sheet.setWindowTitle(QStringLiteral("Offset Markers"));
    auto *field = new QLineEdit(&sheet);
    field->setObjectName(QStringLiteral("markerOffsetText"));
    field->setPlaceholderText(QStringLiteral("Frames, or a timecode such as -00:00:01:00"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    auto *layout = new QVBoxLayout(&sheet);
    layout->addWidget(new QLabel(QStringLiteral("Move the selected markers by:"), &sheet));
    layout->addWidget(field);
    layout->addWidget(buttons);
    // Must be set before the dialog is shown, as Qt applies a change of modality only to a hidden
    // window.
    sheet.setWindowModality(Qt::WindowModal);
    // The text goes on as typed, and the selection is read only after the dialog is accepted.
    if (sheet.exec() == QDialog::Accepted)
        offsetMarkers(field->text(), m_markerTable->selectedRowIndexes());
}

void MyDocument::showMarkerListOpenDialog(const QString &kind)
{
    if (!canEditTree()) {
        presentAlert(kMarkersLoading, kPleaseWait);
        return;
    }
    // The handler holds a share of the panel, which keeps it alive to be asked for its files after
    // this function has returned.
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(true);
    // Only "fcpx" reads fcpxml files; the other kinds share the plain text types.
    panel->setAllowedFileTypes(kind == QLatin1String("fcpx")
                                   ? QStringList{QStringLiteral("fcpxml")}
                                   : QStringList{QStringLiteral("txt"), QStringLiteral("'txt '")});
    // The document may be destroyed while the sheet is open; the pointer then turns null and the
    // handler does nothing.
    QPointer<MyDocument> self(this);
    panel->beginSheetModalForWindow(windowForSheet(), [self, panel, kind](int result) {
        if (!self || result != platform::SavePanel::kOKButton)
            return;
        // A negative result alone is reported; zero or more passes without a message.
        if (self->importMarkerLists(kind, panel->URLs()) < 0)
            self->presentAlert(QStringLiteral("No markers to import"),
                               QStringLiteral("There were no markers in the file or it is an invalid format."));
    });
}

void MyDocument::showMarkerListSaveDialog(const QString &kind)
{
    // Export reads the markers without changing the project, so it tests whether they are still
    // being populated, not whether the tree can be edited.
    if (populatingMarkers) {
        presentAlert(kMarkersLoading, kPleaseWait);
        return;
    }
    auto panel = std::make_shared<platform::SavePanel>();
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes({QStringLiteral("txt"), QStringLiteral("'txt '")});
    // The name is proposed from the file's path, or from the display name when the document has no
    // file yet.
    panel->setNameFieldStringValue(proposedMarkerListName(fileURL().isEmpty() ? displayName() : fileURL()));
    QPointer<MyDocument> self(this);
    panel->beginSheetModalForWindow(windowForSheet(), [self, panel, kind](int result) {
        if (!self || result != platform::SavePanel::kOKButton || panel->URL().isEmpty())
            return;
        QString error;
        if (!self->exportMarkerList(kind, panel->URL(), &error))
            self->presentAlert(QStringLiteral("Error saving marker list"), error);
    });
}

} // namespace pembrill
