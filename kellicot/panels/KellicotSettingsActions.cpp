/*
 * Carries out the settings actions behind the windows' controls: destinations, project paths,
 * archive folder, metadata columns and the check of metadata values. The folder and file choosers
 * return at once and do their work in a handler that runs when the sheet closes with OK.
 * Destination changes meet in setDestinationList, which updates the transfer controller, the table
 * and the preferences in that order. Recent projects and paths share recordRecent, which stores
 * the list and refills the combo box.
 */
#include "KellicotSettingsActions.h"

#include "FilePanels.h"
#include "KellicotPreferences.h"
#include "KellicotSettings.h"
#include "MetadataFieldsView.h"
#include "TWAlert.h"
#include "TWHelpActions.h"
#include "TWMetadataController.h"
#include "TableView.h"
#include "TransferController.h"

#include <QComboBox>
#include <QHeaderView>

#include <memory>

namespace kellicot::settings {

namespace {

// For the actions that are handed no preferences; setDestinationList uses the controller's
// instead.
platform::UserDefaults &defaults()
{
    return KellicotPreferences::shared().defaults();
}

// Adds the combo box's text to the recent list under the key and refills the box from that list. A
// null box or an empty text changes nothing.
void recordRecent(QComboBox *comboBox, const QString &key)
{
    if (!comboBox)
        return;
    // Read before clear, which would empty it; it is put back at the end.
    const QString text = comboBox->currentText();
    if (text.isEmpty())
        return;
    QStringList list = defaults().stringArrayForKey(key);
    if (addRecentEntry(list, text))
        defaults().setObject(list, key);
    // Clearing and refilling would otherwise report text changes that the user did not make.
    const QSignalBlocker blocker(comboBox);
    comboBox->clear();
    comboBox->addItems(list);
    comboBox->setCurrentText(text);
}

} // namespace

void setDestinationList(TransferController &controller,
                        const QVariantList &destinations,
                        const std::function<void()> &reloadDestinationTable)
{
    // The controller takes the list before the callback runs, so a table that reads its rows from
    // the controller shows the new ones.
    controller.setDestinationList(destinations);
    if (reloadDestinationTable)
        reloadDestinationTable();
    controller.preferences().setDestinationList(destinations);
    controller.refreshTotalRemainingSpace();
}

void browseMediaDestination(QWidget *mainWindow,
                            TransferController &controller,
                            std::function<void()> reloadDestinationTable)
{
    // The handler holds a share of the panel, which keeps it alive after this function returns.
    // The controller is held by reference and must still exist when the sheet closes.
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    panel->setCanCreateDirectories(true);
    panel->beginSheetModalForWindow(
        mainWindow, [panel, &controller, reload = std::move(reloadDestinationTable)](int code) {
            if (code != platform::SavePanel::kOKButton)
                return;
            // The folders are added to the list as it stands on closing, so changes made while the
            // sheet was open are kept.
            setDestinationList(
                controller, destinationListAddingFolders(controller.destinationList(), panel->URLs()), reload);
        });
}

void removeDestination(platform::TableView &destinationTable,
                       TransferController &controller,
                       const std::function<void()> &reloadDestinationTable)
{
    const QList<int> rows = destinationTable.selectedRowIndexes();
    if (rows.isEmpty())
        return;
    const QVariantList kept = destinationListRemovingRows(controller.destinationList(), rows);
    // The row numbers belong to the old list. With rows 0 and 2 of three removed, one row is left,
    // and a selection still naming row 2 would lie past the end.
    destinationTable.deselectAll();
    setDestinationList(controller, kept, reloadDestinationTable);
}

void browseProject(QWidget *mainWindow, QComboBox *projectPath)
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    panel->setAllowedFileTypes(projectFileTypes());
    // QPointer turns null if the combo box is destroyed while the sheet is open. The path is then
    // still stored, and changeProjectPath does nothing.
    panel->beginSheetModalForWindow(mainWindow, [panel, projectPath = QPointer<QComboBox>(projectPath)](int code) {
        if (code != platform::SavePanel::kOKButton || panel->URLs().isEmpty())
            return;
        const QString path = panel->URLs().first();
        // Must come before changeProjectPath, which takes the path from the combo box's text.
        if (projectPath)
            projectPath->setCurrentText(path);
        defaults().setObject(path, QStringLiteral("fcpProjectPath"));
        changeProjectPath(projectPath);
    });
}

void changeProject(QComboBox *projectName)
{
    recordRecent(projectName, QStringLiteral("recentProjects"));
}

void changeProjectPath(QComboBox *projectPath)
{
    recordRecent(projectPath, QStringLiteral("recentProjectPaths"));
}

void prefsBrowseArchiveFolder(QWidget *preferencesWindow)
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setCanCreateDirectories(true);
    panel->beginSheetModalForWindow(preferencesWindow, [panel](int code) {
        if (code == platform::SavePanel::kOKButton && !panel->URLs().isEmpty())
            defaults().setObject(panel->URLs().first(), QStringLiteral("archiveDirectory"));
    });
}

void prefsToggleQCLogging(bool on)
{
    TWHelpActions::prefsToggleQCLogging(on);
}

void populateMetadataColumns(platform::TableView &volumeTable,
                             const std::function<platform::TableCell *()> &makeCell,
                             MetadataFieldsView *editor)
{
    // The old metadata columns go first, so the column left last takes their room as a last column does.
    QStringList identifiers;
    // The names are gathered first because removing a column shifts the indexes of those after it.
    for (int index = 0; index < volumeTable.numberOfColumns(); ++index)
        identifiers.append(volumeTable.columnIdentifier(index));
    for (const QString &identifier : std::as_const(identifiers)) {
        if (identifier.startsWith(QLatin1String("TWMeta")))
            volumeTable.removeTableColumn(identifier);
    }
    QList<TableColumnLayout> columns;
    // Only the width of these columns is compared later, so the title stays empty.
    for (int index = 0; index < volumeTable.numberOfColumns(); ++index)
        columns.append({volumeTable.columnIdentifier(index), QString(), volumeTable.columnWidth(index), 0});
    const QList<TableColumnLayout> layout
        = metadataColumnsLayout(columns, KellicotPreferences::shared().metadataFields());
    // The layout must begin with the columns that stayed, in the same order. If five stayed and
    // the layout has seven entries, entries 5 and 6 are added here, and entries 0 to 4 only supply
    // widths below.
    for (qsizetype index = columns.size(); index < layout.size(); ++index) {
        const TableColumnLayout &column = layout[index];
        platform::TableCell *cell = makeCell ? makeCell() : nullptr;
        if (cell)
            cell->setEditable(true);
        volumeTable.addTableColumn(column.identifier, column.title, column.width, cell, true);
    }
    // Narrowed columns take their widths once they are no longer last.
    for (qsizetype index = 0; index < columns.size(); ++index) {
        if (layout[index].width != columns[index].width)
            volumeTable.setColumnWidth(static_cast<int>(index), layout[index].width);
    }
    volumeTable.horizontalHeader()->setMinimumSectionSize(kMetadataColumnMinWidth);
    if (editor)
        editor->updatePathPreview();
}

// The 2 must match kMetadataTab in KellicotPreferencesWindow, whose tab signal leads here.
void tabViewDidSelectTabViewItem(int index, MetadataFieldsView *editor)
{
    if (index == 2 && editor)
        editor->updatePathPreview();
}

// Gives true without a message for an acceptable value; otherwise shows the alert on the window
// and gives false.
bool acceptMetadataValue(const QString &value, QWidget *window)
{
    if (isAcceptableMetadataValue(value))
        return true;
    TWAlert::alertSheetWithMessageText(QString::fromLatin1(kInvalidMetadataValueMessage),
                                       QString::fromLatin1(kInvalidMetadataValueInformation),
                                       window);
    return false;
}

} // namespace kellicot::settings
