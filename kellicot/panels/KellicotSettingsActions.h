#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

class QComboBox;
class QWidget;

namespace platform {
class TableCell;
class TableView;
} // namespace platform

namespace kellicot {

class MetadataFieldsView;
class TransferController;

// The application controller's settings actions: where and under which name Kellicot copies. Each works on the
// widgets handed in and stores its values in Kellicot's preferences at once. Main thread only.
namespace settings {

// Replaces the destination list: the controller's copy, the "destinationList" preference, the table (through
// reloadDestinationTable) and the remaining-space label.
void setDestinationList(TransferController &controller,
                        const QVariantList &destinations,
                        const std::function<void()> &reloadDestinationTable);
// An open panel as a sheet on the main window (folders, several, new folders allowed); on OK the folders not
// listed yet are added, selected.
void browseMediaDestination(QWidget *mainWindow,
                            TransferController &controller,
                            std::function<void()> reloadDestinationTable);
// Removes the selected rows of the destination table and clears its selection; nothing without a selection.
void removeDestination(platform::TableView &destinationTable,
                       TransferController &controller,
                       const std::function<void()> &reloadDestinationTable);

// An open panel as a sheet on the main window for one Final Cut Pro project ("fcp" files, or files of type
// 'FCPF'); on OK its path becomes the combo box's text, is stored as "fcpProjectPath" and recorded as recent.
void browseProject(QWidget *mainWindow, QComboBox *projectPath);
// Record the combo box's text in "recentProjects" / "recentProjectPaths" and list them as its items.
void changeProject(QComboBox *projectName);
void changeProjectPath(QComboBox *projectPath);
// An open panel as a sheet on the preferences window (folders, new folders allowed); on OK stored as
// "archiveDirectory".
void prefsBrowseArchiveFolder(QWidget *preferencesWindow);
// The usage-analytics check box: "logQC" of the analytics preference file.
void prefsToggleQCLogging(bool on);

// Rebuilds the volume table's metadata columns from the "metadata" preference: each visible field a column
// "TWMeta" + title without blanks, 70 wide, drawn by a cell from makeCell (editable); then the editor's preview.
void populateMetadataColumns(platform::TableView &volumeTable,
                             const std::function<platform::TableCell *()> &makeCell,
                             MetadataFieldsView *editor);
// The preferences' tab view: the third tab updates the metadata editor's preview.
void tabViewDidSelectTabViewItem(int index, MetadataFieldsView *editor);

// The check of a value typed into a volume's metadata column: false, after the alert "Invalid metadata value"
// on the window, when the value holds ";" or a quotation mark (nothing is to change then).
bool acceptMetadataValue(const QString &value, QWidget *window);

} // namespace settings
} // namespace kellicot
