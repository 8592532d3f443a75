#pragma once

#include "AppController.h"
#include "TableView.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class TWImageTextCell;
class TWProgressIndicatorCell;

namespace kellicot {

// Kellicot's main window: the volume table (name and kind, destination, status with progress, cancel, one column
// per visible metadata field), the destination table (a check box per destination, its icon, path and "Size: …,
// Free: …", with add and remove), the project name and the Final Cut Pro project (combo boxes of the recent
// names and paths, and a browse button), the free-space label and the toolbar. It shows what the application
// controller holds and hands every action to it; the controller asks its questions through this window. Main
// thread.
class TransferWindow : public QMainWindow, public AppControllerInterface, public platform::TableDataSource
{
    Q_OBJECT
public:
    TransferWindow();
    ~TransferWindow() override;

    void setController(AppController *controller);
    AppController *controller() const { return m_controller; }

    platform::TableView *tableView() const { return m_table; }
    platform::TableView *destinationTableView() const { return m_destinationTable; }
    QComboBox *projectName() const { return m_projectName; }
    QComboBox *projectPath() const { return m_projectPath; }
    QPushButton *addDestinationButton() const { return m_addDestination; }
    QPushButton *removeDestinationButton() const { return m_removeDestination; }
    QPushButton *browseProjectButton() const { return m_browseProject; }
    QAction *toolbarTransferItem() const { return m_transfer; }
    QAction *toolbarKellicotItem() const { return m_kellicot; }
    QAction *toolbarEraseItem() const { return m_erase; }
    QAction *toolbarEjectItem() const { return m_eject; }
    QAction *toolbarIgnoreItem() const { return m_ignore; }
    QAction *toolbarInfoItem() const { return m_info; }
    QLabel *totalRemainingSpaceLabel() const { return m_spaceLabel; }
    QDialog *panelInfo() const { return m_panelInfo; }
    // The rows the information panel shows.
    QVariantList infoArray() const { return m_infoArray; }
    // The Dock badge as last set ("42%", empty when cleared).
    QString dockBadge() const { return m_dockBadge; }
    // The menu item Reveal Transferred Files follows the selection.
    bool revealTransferredEnabled() const { return m_revealTransferredEnabled; }

    // Actions of the toolbar and menus.
    void transfer();
    void toggleKellicot();
    void eject();
    void erase();
    void ignore();
    void showInfo();
    void importFolders();
    // The destination and project settings.
    void browseMediaDestination();
    void removeDestination();
    void browseProject();
    // The combo boxes' text was committed (Return, or a recent entry chosen): stored and recorded as recent.
    void changeProject();
    void changeProjectPath();
    // The destination table shows the destination list again.
    void reloadDestinationTable();
    // Rebuilds the metadata columns from the "metadata" preference, then the metadata editor's path preview.
    void populateMetadataColumns();

    // Where the failure panel is shown (the panel's owner sets it); unset, failures are only logged.
    std::function<void(const std::shared_ptr<TWVolume> &)> verificationFailureHandler;
    // The metadata editor's path preview follows the metadata columns and the window's size (set by the panels).
    std::function<void()> pathPreviewUpdater;

    // TransferInterface
    void reloadVolumeTable() override;
    void updateToolbar() override;
    void setTotalRemainingSpaceText(const QString &text) override;
    void setDockBadge(const QString &text) override;
    void setWindowTitle(const QString &title) override;
    void showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume) override;
    void showAlert(const QString &messageText, const QString &informativeText) override;
    void requestUserAttention() override;
    QString currentProjectName() override;
    void setEraseItemEnabled(bool enabled) override;
    // AppControllerInterface
    int runQuestion(const QString &message, const QString &informative, const QStringList &buttons) override;
    void showAlertSheet(const QString &message, const QString &informative) override;
    void activateApplication() override;
    void setToolbarState(const ToolbarState &state) override;
    void setAutomaticTransferSelected(bool selected) override;
    void reloadMetadataColumns() override;
    QList<int> selectedVolumeRows() override;

    // The volume table's data source.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    bool shouldEditTableColumn(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    void selectionDidChange(platform::TableView &table) override;

    // A click in a cell: the destination pop-up or the cancel cell.
    void cellClicked(const QString &column, int row);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildTable();
    QWidget *buildSettings();
    // The combo boxes show the stored names and their recent lists (the controller's start, and after a change
    // made elsewhere).
    void showProjectSettings();
    // Stores the combo box's text under the preference key when it changed.
    void storeComboText(QComboBox *comboBox, const QString &key);
    void showDestinationMenu(int row);
    // The destination table's rows.
    int destinationRows() const;
    QVariant destinationValue(const QString &column, int row) const;
    void displayDestinationCell(platform::TableCell &cell, const QString &column, int row);

    AppController *m_controller = nullptr;
    platform::TableView *m_table = nullptr;
    TWImageTextCell *m_nameCell = nullptr;
    TWProgressIndicatorCell *m_statusCell = nullptr;
    TWImageTextCell *m_cancelCell = nullptr;
    QStringList m_metadataColumns;
    platform::TableView *m_destinationTable = nullptr;
    TWImageTextCell *m_destinationNameCell = nullptr;
    QComboBox *m_projectName = nullptr;
    QComboBox *m_projectPath = nullptr;
    QPushButton *m_addDestination = nullptr;
    QPushButton *m_removeDestination = nullptr;
    QPushButton *m_browseProject = nullptr;
    QLabel *m_spaceLabel = nullptr;
    QAction *m_transfer = nullptr;
    QAction *m_kellicot = nullptr;
    QAction *m_erase = nullptr;
    QAction *m_eject = nullptr;
    QAction *m_ignore = nullptr;
    QAction *m_info = nullptr;
    QAction *m_import = nullptr;
    QPointer<QDialog> m_panelInfo;
    QLabel *m_infoVolIcon = nullptr;
    QLabel *m_infoVolName = nullptr;
    platform::TableView *m_infoTableView = nullptr;
    std::unique_ptr<platform::TableDataSource> m_infoSource;
    QVariantList m_infoArray;
    QString m_dockBadge;
    bool m_revealTransferredEnabled = false;
};

} // namespace kellicot
