/*
 * Builds the main window in code, answers both tables' questions about rows and cells, and passes
 * the user's actions on to the controller. The constructor makes the toolbar, the settings panel
 * and a volume table without metadata columns; setController then rebuilds that table from the
 * preferences and fills the other controls. The window is the data source of the volume table and
 * of the destination table, so the callbacks compare the table's address before they look at the
 * column. An edit goes to the controller first, and a reload then reads the result back. The
 * toolbar's state is not worked out here but handed in through setToolbarState.
 */
#include "TransferWindow.h"

#include "Alert.h"
#include "FileIcons.h"
#include "FilePanels.h"
#include "Format.h"
#include "KellicotCenteredTextCell.h"
#include "KellicotPreferences.h"
#include "KellicotSettings.h"
#include "KellicotSettingsActions.h"
#include "LauncherEntry.h"
#include "TWAlert.h"
#include "TWFileManager.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TWProgressIndicatorCell.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <sys/statvfs.h>

namespace kellicot {

namespace {

// These identifiers tie the columns made in buildTable and buildSettings to the callbacks that
// fill them. kColName is used in both tables, so a column name alone does not tell which table is
// meant.
const QString kColName = QStringLiteral("colName");
const QString kColDestination = QStringLiteral("colDestination");
const QString kColStatus = QStringLiteral("colStatus");
const QString kColCancel = QStringLiteral("colCancel");
const QString kColSelected = QStringLiteral("colSelected");

// Tests a range, both ends included, so it depends on the numeric order of the status constants: a
// status numbered between copying and unmounting counts as running. willDisplayCell uses it to
// decide whether a row shows progress.
bool isRunning(std::int64_t status)
{
    return status >= TWVolume::kStatusCopying && status <= TWVolume::kStatusUnmounting;
}

// The information panel's table: "key" in the first column, "val" in the second.
class InfoSource : public platform::TableDataSource
{
public:
    // Borrows the list and does not copy it. The list must outlive this object, and new contents
    // assigned to the same list are seen at the table's next reload.
    explicit InfoSource(const QVariantList *rows)
        : m_rows(rows)
    {}
    int numberOfRows(platform::TableView &) override { return int(m_rows->size()); }
    QVariant objectValue(platform::TableView &, const QString &column, int row) override
    {
        // QVariantList::value gives an invalid variant for a row outside the list, which becomes
        // an empty map, so such a row reads as blank.
        const QVariantMap record = m_rows->value(row).toMap();
        return column == QLatin1String("key") ? record.value(QStringLiteral("key"))
                                              : record.value(QStringLiteral("val"));
    }

private:
    const QVariantList *m_rows;
};

} // namespace

TransferWindow::TransferWindow()
{
    QMainWindow::setWindowTitle(QStringLiteral("Kellicot"));
    setObjectName(QStringLiteral("windowMain"));

    QToolBar *toolbar = addToolBar(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setMovable(false);
    QStyle *style = QApplication::style();
    m_transfer = toolbar->addAction(style->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Transfer"));
    m_kellicot = toolbar->addAction(style->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Automatic Transfer"));
    m_kellicot->setCheckable(true);
    toolbar->addSeparator();
    m_eject = toolbar->addAction(style->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Eject"));
    m_erase = toolbar->addAction(style->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Erase"));
    m_ignore = toolbar->addAction(style->standardIcon(QStyle::SP_DialogNoButton), QStringLiteral("Ignore"));
    m_info = toolbar->addAction(style->standardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("Info"));
    toolbar->addSeparator();
    m_import = toolbar->addAction(style->standardIcon(QStyle::SP_DirOpenIcon), QStringLiteral("Import Folders"));
    connect(m_transfer, &QAction::triggered, this, [this] { transfer(); });
    connect(m_kellicot, &QAction::triggered, this, [this] { toggleKellicot(); });
    connect(m_eject, &QAction::triggered, this, [this] { eject(); });
    connect(m_erase, &QAction::triggered, this, [this] { erase(); });
    connect(m_ignore, &QAction::triggered, this, [this] { ignore(); });
    connect(m_info, &QAction::triggered, this, [this] { showInfo(); });
    connect(m_import, &QAction::triggered, this, [this] { importFolders(); });

    // The central widget has to be set before buildSettings and buildTable run, since both take
    // centralWidget() as a parent and buildTable also fetches its layout. The volume table is
    // built last but inserted at position 0, so it stands above the settings and the space label.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);
    m_spaceLabel = new QLabel(central);
    m_spaceLabel->setObjectName(QStringLiteral("totalRemainingSpaceLabel"));
    setCentralWidget(central);
    layout->addWidget(buildSettings());
    layout->addWidget(m_spaceLabel);
    buildTable();
    resize(1000, 640);
}

QWidget *TransferWindow::buildSettings()
{
    auto *panel = new QWidget(centralWidget());
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);

    auto *destinations = new QGroupBox(QStringLiteral("Destinations"), panel);
    auto *column = new QVBoxLayout(destinations);
    m_destinationTable = new platform::TableView(destinations);
    m_destinationTable->setObjectName(QStringLiteral("destinationTableView"));
    m_destinationTable->setRowHeightPixels(44);
    m_destinationTable->setAllowsMultipleSelection(true);
    m_destinationTable->addTableColumn(kColSelected, QString(), 28, new platform::ButtonCell(m_destinationTable), true);
    m_destinationNameCell = new TWImageTextCell(m_destinationTable);
    m_destinationNameCell->setSubtitleColor(Qt::gray);
    m_destinationTable->addTableColumn(kColName, QStringLiteral("Destination"), 400, m_destinationNameCell);
    m_destinationTable->horizontalHeader()->setStretchLastSection(true);
    m_destinationTable->setMinimumHeight(150);
    // The controller is still null here, so the table gets zero rows until setController reloads
    // it.
    m_destinationTable->setDataSource(this);
    column->addWidget(m_destinationTable, 1);
    auto *buttons = new QHBoxLayout;
    m_addDestination = new QPushButton(QStringLiteral("+"), destinations);
    m_addDestination->setObjectName(QStringLiteral("browseMediaDestination"));
    m_addDestination->setToolTip(QStringLiteral("Add destination folders"));
    m_removeDestination = new QPushButton(QStringLiteral("-"), destinations);
    m_removeDestination->setObjectName(QStringLiteral("removeDestination"));
    m_removeDestination->setToolTip(QStringLiteral("Remove the selected destinations"));
    for (QPushButton *button : {m_addDestination, m_removeDestination}) {
        button->setFixedWidth(32);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addWidget(destinations, 3);

    auto *project = new QGroupBox(QStringLiteral("Project"), panel);
    auto *form = new QFormLayout(project);
    m_projectName = new QComboBox(project);
    m_projectName->setObjectName(QStringLiteral("projectName"));
    m_projectPath = new QComboBox(project);
    m_projectPath->setObjectName(QStringLiteral("projectPath"));
    for (QComboBox *box : {m_projectName, m_projectPath}) {
        box->setEditable(true);
        // With NoInsert the box does not add typed text to its own list on Return; the list is
        // filled from the stored recent entries in showProjectSettings.
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMinimumContentsLength(24);
        // The width follows the minimum of 24 characters and not the longest entry, so a long
        // project path does not widen the window.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    form->addRow(QStringLiteral("Project name:"), m_projectName);
    auto *pathRow = new QHBoxLayout;
    m_browseProject = new QPushButton(QStringLiteral("Choose..."), project);
    m_browseProject->setObjectName(QStringLiteral("browseProject"));
    pathRow->addWidget(m_projectPath, 1);
    pathRow->addWidget(m_browseProject);
    form->addRow(QStringLiteral("Final Cut Pro project:"), pathRow);
    row->addWidget(project, 2);

    connect(m_addDestination, &QPushButton::clicked, this, [this] { browseMediaDestination(); });
    connect(m_removeDestination, &QPushButton::clicked, this, [this] { removeDestination(); });
    connect(m_browseProject, &QPushButton::clicked, this, [this] { browseProject(); });
    // editingFinished comes on Return and also when the field loses focus, while textActivated
    // comes when an entry is picked from the list. One choice can therefore reach changeProject
    // twice; storeComboText does not write the same text again.
    connect(m_projectName->lineEdit(), &QLineEdit::editingFinished, this, [this] { changeProject(); });
    connect(m_projectName, &QComboBox::textActivated, this, [this] { changeProject(); });
    connect(m_projectPath->lineEdit(), &QLineEdit::editingFinished, this, [this] { changeProjectPath(); });
    connect(m_projectPath, &QComboBox::textActivated, this, [this] { changeProjectPath(); });
    return panel;
}

void TransferWindow::showProjectSettings()
{
    if (!m_controller)
        return;
    platform::UserDefaults &defaults = m_controller->preferences().defaults();
    // setCurrentText has to come last: filling an emptied box selects its first entry. With "B"
    // stored and the recent names "A" and "B", the box shows "A" after addItems and "B" only after
    // setCurrentText. The blocker silences the box's own signals during these steps and ends with
    // the lambda.
    const auto show = [](QComboBox *box, const QString &text, const QStringList &recent) {
        const QSignalBlocker blocker(box);
        box->clear();
        box->addItems(recent);
        box->setCurrentText(text);
    };
    show(m_projectName,
         m_controller->preferences().projectName(),
         defaults.stringArrayForKey(QStringLiteral("recentProjects")));
    show(m_projectPath,
         defaults.stringForKey(QStringLiteral("fcpProjectPath")),
         defaults.stringArrayForKey(QStringLiteral("recentProjectPaths")));
    // The stored names are recorded among the recent ones, as a start-up does.
    settings::changeProject(m_projectName);
    settings::changeProjectPath(m_projectPath);
}

// Needs a controller, which both callers check first. The comparison avoids a preference write
// when the text is unchanged.
void TransferWindow::storeComboText(QComboBox *comboBox, const QString &key)
{
    platform::UserDefaults &defaults = m_controller->preferences().defaults();
    const QString text = comboBox->currentText();
    if (defaults.stringForKey(key) != text)
        defaults.setObject(text, key);
}

void TransferWindow::changeProject()
{
    if (!m_controller)
        return;
    storeComboText(m_projectName, QStringLiteral("projectName"));
    settings::changeProject(m_projectName);
}

void TransferWindow::changeProjectPath()
{
    if (!m_controller)
        return;
    storeComboText(m_projectPath, QStringLiteral("fcpProjectPath"));
    settings::changeProjectPath(m_projectPath);
}

void TransferWindow::browseMediaDestination()
{
    // The callback captures the window, and it reloads both tables, because the volume rows depend
    // on the destination list too.
    if (m_controller)
        settings::browseMediaDestination(
            this, m_controller->transferController(), [this] { reloadDestinationTable(); });
}

void TransferWindow::removeDestination()
{
    if (m_controller)
        settings::removeDestination(
            *m_destinationTable, m_controller->transferController(), [this] { reloadDestinationTable(); });
}

void TransferWindow::browseProject()
{
    settings::browseProject(this, m_projectPath);
}

void TransferWindow::reloadDestinationTable()
{
    m_destinationTable->reloadData();
    // The volumes' destination pop-ups list the enabled destinations.
    if (m_table)
        m_table->reloadData();
}

int TransferWindow::destinationRows() const
{
    return m_controller ? int(m_controller->destinationList().size()) : 0;
}

QVariant TransferWindow::destinationValue(const QString &column, int row) const
{
    // A missing controller or a row outside the list leads to an empty record, so the lookups
    // below find no path and no selected flag.
    const QVariantMap record = m_controller ? m_controller->destinationList().value(row).toMap() : QVariantMap();
    if (column == kColName)
        return record.value(QStringLiteral("path"));
    return platform::UserDefaults::integerValue(record.value(QStringLiteral("selected")));
}

void TransferWindow::displayDestinationCell(platform::TableCell &cell, const QString &column, int row)
{
    // The address test makes sure that the cell about to be drawn is the one this method changes
    // through m_destinationNameCell.
    if (column != kColName || &cell != m_destinationNameCell || !m_controller)
        return;
    const QString path = m_controller->destinationList().value(row).toMap().value(QStringLiteral("path")).toString();
    m_destinationNameCell->setImage(platform::FileIcons::iconForFile(path).pixmap(32, 32).toImage());
    // The size line of the drive that holds the folder; none when its file system cannot be read (offline).
    struct statvfs info = {};
    // One cell object draws every row of the column. The subtitle is therefore set even when it is
    // empty, or an unreadable folder would show the size line of the row drawn before it.
    QString subtitle;
    // statvfs counts blocks in units of f_frsize, so 250,000,000 blocks of 4096 bytes make
    // 1,024,000,000,000 bytes. The factors become doubles before the multiplication, which keeps a
    // large drive from overflowing an integer. f_bavail is the space open to ordinary users,
    // without the blocks reserved for root. Nothing is cached, so a redraw gives current figures.
    if (!path.isEmpty() && ::statvfs(QFile::encodeName(path).constData(), &info) == 0)
        subtitle = platform::format(QStringLiteral("Size: %@, Free: %@"),
                                    TWFileManager::formatFileSize(double(info.f_blocks) * double(info.f_frsize)),
                                    TWFileManager::formatFileSize(double(info.f_bavail) * double(info.f_frsize)));
    m_destinationNameCell->setSubtitle(subtitle);
}

void TransferWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (pathPreviewUpdater)
        pathPreviewUpdater();
}

// The tables are child widgets, which Qt deletes in the base class destructor, after this class's
// own members such as m_infoSource and m_infoArray are gone. Detaching the data sources here keeps
// a table from calling into a half-destroyed window or a freed source.
TransferWindow::~TransferWindow()
{
    if (m_table)
        m_table->setDataSource(nullptr);
    if (m_destinationTable)
        m_destinationTable->setDataSource(nullptr);
    if (m_infoTableView)
        m_infoTableView->setDataSource(nullptr);
}

// The pointer is stored first because the three calls below read from it. The window does not own
// the controller. With null, both tables become empty and the project boxes keep what they showed.
void TransferWindow::setController(AppController *controller)
{
    m_controller = controller;
    populateMetadataColumns();
    reloadDestinationTable();
    showProjectSettings();
}

// Makes the volume table anew instead of changing its columns, so the selection and any widths set
// by the user are lost. The cells are children of the table and go with it, which is why the cell
// pointers are set again on each build.
void TransferWindow::buildTable()
{
    // The cast relies on the constructor having given the central widget a QVBoxLayout;
    // insertWidget below needs that type.
    auto *layout = static_cast<QVBoxLayout *>(centralWidget()->layout());
    if (m_table) {
        m_table->setDataSource(nullptr);
        layout->removeWidget(m_table);
        // deleteLater waits until control is back in the event loop, so a rebuild started from one
        // of the old table's own signals does not destroy the table beneath its caller.
        m_table->deleteLater();
    }
    m_table = new platform::TableView(centralWidget());
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setRowHeightPixels(44);
    m_table->setAllowsMultipleSelection(true);
    m_nameCell = new TWImageTextCell(m_table);
    m_nameCell->setSubtitleColor(Qt::gray);
    m_statusCell = new TWProgressIndicatorCell(m_table);
    m_cancelCell = new TWImageTextCell(m_table);
    m_table->addTableColumn(kColName, QStringLiteral("Volume"), 200, m_nameCell);
    m_table->addTableColumn(kColDestination, QStringLiteral("Destination"), 130);
    m_table->addTableColumn(kColStatus, QStringLiteral("Status"), 300, m_statusCell);
    m_table->addTableColumn(kColCancel, QString(), 28, m_cancelCell);
    m_metadataColumns.clear();
    if (m_controller) {
        QList<TableColumnLayout> fixed;
        for (int index = 0; index < m_table->numberOfColumns(); ++index)
            fixed.append({m_table->columnIdentifier(index), QString(), m_table->columnWidth(index), 0});
        // The result must begin with the fixed columns in their old order, possibly with new
        // widths, followed by the metadata columns. With four fixed columns and a result of seven
        // entries, entries 0 to 3 adjust widths and entries 4 to 6 are added. Inside this block
        // the name layout means this list and hides the box layout used again further down.
        const QList<TableColumnLayout> layout
            = metadataColumnsLayout(fixed, m_controller->preferences().metadataFields());
        for (qsizetype index = 0; index < fixed.size(); ++index) {
            if (layout[index].width != fixed[index].width)
                m_table->setColumnWidth(int(index), layout[index].width);
        }
        for (qsizetype index = fixed.size(); index < layout.size(); ++index) {
            const TableColumnLayout &column = layout[index];
            m_table->addTableColumn(
                column.identifier, column.title, column.width, new TWCenteredTextCell(m_table), true);
            m_metadataColumns << column.identifier;
        }
    }
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setDataSource(this);
    // The connection belongs to this table object and disappears with it, so each rebuild has to
    // make it again.
    connect(m_table, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        cellClicked(m_table->columnIdentifier(index.column()), index.row());
    });
    layout->insertWidget(0, m_table, 1);
    m_table->reloadData();
}

void TransferWindow::populateMetadataColumns()
{
    buildTable();
    // The folder pattern follows the fields (one added or removed changes it too).
    if (pathPreviewUpdater)
        pathPreviewUpdater();
}

void TransferWindow::reloadMetadataColumns()
{
    populateMetadataColumns();
}

int TransferWindow::numberOfRows(platform::TableView &table)
{
    if (&table == m_destinationTable)
        return destinationRows();
    // Answers zero for an unknown table or before there is a controller, so the cell callbacks
    // have no rows to ask about.
    if (&table != m_table || !m_controller)
        return 0;
    return int(m_controller->dataArray().size());
}

QVariant TransferWindow::objectValue(platform::TableView &table, const QString &column, int row)
{
    if (&table == m_destinationTable)
        return destinationValue(column, row);
    if (&table != m_table || !m_controller)
        return {};
    const auto volumes = m_controller->dataArray();
    // The list is fetched afresh on each call and may have become shorter since the last reload,
    // so the row is checked before at(), which requires a valid index.
    if (row < 0 || row >= volumes.size())
        return {};
    if (column == kColName)
        return volumes.at(row)->name();
    if (column == kColDestination) {
        // An empty choice stands for all destinations. Otherwise the last part of the path is
        // shown, so "/mnt/raid/Rushes" appears as "Rushes".
        const QString chosen = m_controller->chosenDestination(row);
        return chosen.isEmpty() ? QStringLiteral("All") : QFileInfo(chosen).fileName();
    }
    if (column == kColStatus)
        return m_controller->statusText(row);
    // Metadata columns are recognised by this prefix here, in setObjectValue and in
    // shouldEditTableColumn. An identifier without it would stay blank and could not be edited.
    if (column.startsWith(QLatin1String("TWMeta")))
        return m_controller->metadataValue(row, column);
    return {};
}

void TransferWindow::setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row)
{
    if (&table == m_destinationTable && m_controller && column == kColSelected) {
        m_controller->setDestinationSelected(row, value.toInt() != 0);
        reloadDestinationTable();
        return;
    }
    if (&table != m_table || !m_controller || !column.startsWith(QLatin1String("TWMeta")))
        return;
    // The reload makes the table show what the controller now holds for the field, which need not
    // be the text as typed.
    m_controller->setMetadataValue(row, column, value.toString());
    m_table->reloadData();
}

bool TransferWindow::shouldEditTableColumn(platform::TableView &table, const QString &column, int)
{
    // In the destination table the check box can be changed but the path cannot.
    if (&table == m_destinationTable)
        return column == kColSelected;
    return column.startsWith(QLatin1String("TWMeta"));
}

void TransferWindow::willDisplayCell(platform::TableView &table,
                                     platform::TableCell &cell,
                                     const QString &column,
                                     int row)
{
    if (&table == m_destinationTable) {
        displayDestinationCell(cell, column, row);
        return;
    }
    if (&table != m_table || !m_controller)
        return;
    const auto volumes = m_controller->dataArray();
    if (row < 0 || row >= volumes.size())
        return;
    // The shared pointer keeps the volume alive while its cells are prepared. As each column has
    // one cell for all rows, every branch sets its values on both outcomes, so nothing carries
    // over from another row.
    const std::shared_ptr<TWVolume> volume = volumes.at(row);
    if (column == kColName && &cell == m_nameCell) {
        m_nameCell->setImage(platform::FileIcons::iconForFile(volume->path()).pixmap(24, 24).toImage());
        m_nameCell->setSubtitle(volume->typeName());
        m_nameCell->setSubtitleColor(Qt::gray);
    } else if (column == kColStatus && &cell == m_statusCell) {
        if (isRunning(volume->status())) {
            // A maximum of zero, when the total is not known, gives 0.0 instead of a division by
            // zero; 30 of 120 gives 0.25. A row that is not running gets nullopt, which is
            // distinct from a progress of zero.
            const double maximum = volume->progressMaxValue();
            m_statusCell->setProgress(maximum > 0 ? volume->progressValue() / maximum : 0.0);
        } else {
            m_statusCell->setProgress(std::nullopt);
        }
        m_statusCell->setSubtitle(m_controller->statusSubtitle(row));
    } else if (column == kColCancel && &cell == m_cancelCell) {
        // The stop icon follows isCancellable and not isRunning, the test used for progress. A
        // null image removes the icon left by another row.
        const bool busy = AppController::isCancellable(volume->status());
        m_cancelCell->setImage(
            busy ? QApplication::style()->standardIcon(QStyle::SP_BrowserStop).pixmap(16, 16).toImage() : QImage());
    }
}

void TransferWindow::selectionDidChange(platform::TableView &table)
{
    if (&table == m_table && m_controller)
        m_controller->updateToolbarForTableSelection();
}

void TransferWindow::cellClicked(const QString &column, int row)
{
    if (!m_controller)
        return;
    // The click is passed on whether or not the row shows a stop icon, so the controller has to
    // decide if there is anything to cancel.
    if (column == kColCancel)
        m_controller->cancelRow(row);
    else if (column == kColDestination)
        showDestinationMenu(row);
}

// Needs a controller, which cellClicked checks. A chosen path that is no longer among the choices
// leaves every item unchecked, "All" included.
void TransferWindow::showDestinationMenu(int row)
{
    QMenu menu(this);
    QAction *all = menu.addAction(QStringLiteral("All"));
    all->setCheckable(true);
    const QString chosen = m_controller->chosenDestination(row);
    all->setChecked(chosen.isEmpty());
    for (const QString &path : m_controller->destinationChoices()) {
        QAction *item = menu.addAction(platform::FileIcons::iconForFile(path), QFileInfo(path).fileName());
        item->setData(path);
        item->setCheckable(true);
        item->setChecked(path == chosen);
    }
    const int column = m_table->columnWithIdentifier(kColDestination);
    const QRect cell = m_table->frameOfCellAtColumn(column, row);
    // exec waits until the menu closes and returns null when it is dismissed, which keeps the
    // present choice. The cell's frame is relative to the viewport, so it is mapped from there to
    // the screen.
    QAction *picked = menu.exec(m_table->viewport()->mapToGlobal(cell.bottomLeft()));
    if (!picked)
        return;
    // The "All" item carries no data and so yields an empty string, the same value that
    // chosenDestination uses for all destinations.
    m_controller->chooseDestination(row, picked->data().toString());
    m_table->reloadData();
}

QList<int> TransferWindow::selectedVolumeRows()
{
    return m_table ? m_table->selectedRowIndexes() : QList<int>{};
}

void TransferWindow::transfer()
{
    // The button's text is the record of its state. The comparison must match the text set in
    // setToolbarState exactly, spaces included; otherwise a click on Cancel would be passed on as
    // a request to transfer.
    if (m_controller)
        m_controller->transfer(m_transfer->text() == QLatin1String(" Cancel "));
}

void TransferWindow::toggleKellicot()
{
    if (m_controller)
        m_controller->toggleKellicot();
}

void TransferWindow::eject()
{
    // The rows are positions in the controller's dataArray. An empty selection is passed on as an
    // empty list, here and in erase and ignore.
    if (m_controller)
        m_controller->eject(selectedVolumeRows());
}

void TransferWindow::erase()
{
    if (m_controller)
        m_controller->erase(selectedVolumeRows());
}

void TransferWindow::ignore()
{
    if (m_controller)
        m_controller->ignore(selectedVolumeRows());
}

void TransferWindow::showInfo()
{
    if (!m_controller)
        return;
    const QList<int> rows = selectedVolumeRows();
    if (rows.isEmpty())
        return;
    // With several rows selected the panel describes the topmost: rows 5 and 2 give 2. min_element
    // is dereferenced at once, so the empty check above has to come first.
    const int row = *std::min_element(rows.begin(), rows.end());
    const auto volume = m_controller->dataArray().value(row);
    if (!volume)
        return;
    // The panel is built on first use and then refilled. m_panelInfo is a QPointer and turns null
    // if the dialog is destroyed, in which case the panel is built again.
    if (!m_panelInfo) {
        m_panelInfo = new QDialog(this);
        m_panelInfo->setObjectName(QStringLiteral("panelInfo"));
        m_panelInfo->setWindowTitle(QStringLiteral("Info"));
        m_panelInfo->resize(460, 300);
        auto *layout = new QVBoxLayout(m_panelInfo);
        auto *header = new QHBoxLayout;
        m_infoVolIcon = new QLabel(m_panelInfo);
        m_infoVolName = new QLabel(m_panelInfo);
        QFont bold = m_infoVolName->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        m_infoVolName->setFont(bold);
        header->addWidget(m_infoVolIcon);
        header->addWidget(m_infoVolName, 1);
        layout->addLayout(header);
        m_infoTableView = new platform::TableView(m_panelInfo);
        m_infoTableView->addTableColumn(QStringLiteral("key"), QStringLiteral("Property"), 140);
        m_infoTableView->addTableColumn(QStringLiteral("val"), QStringLiteral("Value"), 300);
        m_infoTableView->horizontalHeader()->setStretchLastSection(true);
        m_infoSource = std::make_unique<InfoSource>(&m_infoArray);
        m_infoTableView->setDataSource(m_infoSource.get());
        layout->addWidget(m_infoTableView, 1);
    }
    m_infoVolIcon->setPixmap(platform::FileIcons::iconForFile(volume->path()).pixmap(32, 32));
    m_infoVolName->setText(volume->name());
    // Assigned in place, because the panel's source holds the address of m_infoArray; the reload
    // then picks up the new rows. The panel is a snapshot and does not follow the volume until
    // showInfo runs again.
    m_infoArray = m_controller->infoArrayForRow(row);
    m_infoTableView->reloadData();
    m_panelInfo->show();
    m_panelInfo->raise();
    m_panelInfo->activateWindow();
}

void TransferWindow::importFolders()
{
    if (!m_controller)
        return;
    // The callback still uses the panel after this function may have returned, so the panel lives
    // on the heap and the callback deletes it. The folders are read before that deletion, and the
    // controller is checked again because it can change while the sheet is open. Cancelling gives
    // an empty list and imports nothing.
    auto *panel = new platform::OpenPanel;
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    panel->setCanCreateDirectories(true);
    panel->beginSheetModalForWindow(this, [this, panel](int code) {
        const QStringList folders = code == platform::SavePanel::kOKButton ? panel->URLs() : QStringList();
        delete panel;
        if (m_controller && !folders.isEmpty())
            m_controller->importFolders(folders);
    });
}

void TransferWindow::reloadVolumeTable()
{
    if (m_table)
        m_table->reloadData();
}

void TransferWindow::updateToolbar()
{
    if (m_controller)
        m_controller->updateToolbarForTableSelection();
}

void TransferWindow::setTotalRemainingSpaceText(const QString &text)
{
    m_spaceLabel->setText(text);
    // The free space changed with the destinations: their size lines too.
    if (m_destinationTable)
        m_destinationTable->reloadData();
}

void TransferWindow::setDockBadge(const QString &text)
{
    m_dockBadge = text;
    bool ok = false;
    const double percent = QString(text).remove(QLatin1Char('%')).trimmed().toDouble(&ok);
    platform::LauncherEntry::setProgress(ok && !text.isEmpty() ? std::optional<double>(percent / 100.0) : std::nullopt);
}

void TransferWindow::setWindowTitle(const QString &title)
{
    // The class name is required: an unqualified call would come back to this override without
    // end.
    QMainWindow::setWindowTitle(title);
}

void TransferWindow::showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (verificationFailureHandler)
        verificationFailureHandler(volume);
    else
        TWLog::appendLog(QStringLiteral("Verification failed for volume %@"), volume->name());
}

void TransferWindow::showAlert(const QString &messageText, const QString &informativeText)
{
    // The callback is called by the alert itself, so the deletion is queued to run after that call
    // has returned. It is queued on qApp and not on the window, so it does not depend on the
    // window still existing.
    auto *alert = new platform::Alert(messageText, QString(), QString(), QString(), informativeText);
    alert->beginSheetModalForWindow(this, [alert](int) {
        QMetaObject::invokeMethod(
            qApp, [alert] { delete alert; }, Qt::QueuedConnection);
    });
}

void TransferWindow::requestUserAttention()
{
    QApplication::alert(this);
}

QString TransferWindow::currentProjectName()
{
    // Reads the stored name and not the combo box, so text typed but not yet committed does not
    // count.
    return m_controller ? m_controller->preferences().projectName() : QString();
}

void TransferWindow::setEraseItemEnabled(bool enabled)
{
    // setToolbarState sets the same button, so the later of the two calls decides.
    m_erase->setEnabled(enabled);
}

int TransferWindow::runQuestion(const QString &message, const QString &informative, const QStringList &buttons)
{
    // value() gives an empty string for a missing entry, so a list of one or two buttons works
    // without an index error; entries after the third are ignored. The alert's result is returned
    // unchanged for the controller to interpret.
    return int(TWAlert::alertSheetWithMessageText(
        message, buttons.value(0), buttons.value(1), buttons.value(2), informative, this, true));
}

void TransferWindow::showAlertSheet(const QString &message, const QString &informative)
{
    TWAlert::alertSheetWithMessageText(message, informative, this);
}

void TransferWindow::activateApplication()
{
    show();
    raise();
    activateWindow();
}

void TransferWindow::setToolbarState(const ToolbarState &state)
{
    QStyle *style = QApplication::style();
    // Text and icon change together, and transfer() reads the text back to tell a cancel from a
    // start.
    if (state.transferShowsCancel) {
        m_transfer->setText(QStringLiteral(" Cancel "));
        m_transfer->setIcon(style->standardIcon(QStyle::SP_BrowserStop));
    } else {
        m_transfer->setText(QStringLiteral("Transfer"));
        m_transfer->setIcon(style->standardIcon(QStyle::SP_ArrowForward));
    }
    m_transfer->setEnabled(state.transferEnabled);
    m_erase->setEnabled(state.eraseEnabled);
    m_eject->setEnabled(state.ejectEnabled);
    m_ignore->setEnabled(state.ignoreEnabled);
    m_info->setEnabled(state.infoEnabled);
    // This state has no toolbar button; it is kept for revealTransferredEnabled(), which the menu
    // item follows.
    m_revealTransferredEnabled = state.revealTransferredEnabled;
}

void TransferWindow::setAutomaticTransferSelected(bool selected)
{
    // setChecked emits toggled but not triggered, so setting the state from the controller does
    // not lead back into toggleKellicot. It also corrects the mark that Qt flips by itself on a
    // click.
    m_kellicot->setChecked(selected);
}

} // namespace kellicot
