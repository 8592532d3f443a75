#pragma once

#include "TWMetadataController.h"
#include "TableView.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace platform {
class PathControl;
class PopUpButtonCell;
} // namespace platform

namespace kellicot {

class KellicotPreferences;

// The metadata fields editor as the preferences window's tab shows it: the table of field records, the add and
// remove buttons, and the destination folder pattern in a path control at the right of its container. Draws
// kellicot::TWMetadataController and answers its hooks; alerts appear on the main window given.
class MetadataFieldsView : public QWidget, public platform::TableDataSource
{
    Q_OBJECT
public:
    // populateMetadataColumns: the application controller's rebuild of the volume table's metadata columns.
    MetadataFieldsView(KellicotPreferences &preferences,
                       QWidget *mainWindow,
                       std::function<void()> populateMetadataColumns,
                       QWidget *parent = nullptr,
                       const QString &metadataPlistPath = {});
    ~MetadataFieldsView() override;

    TWMetadataController &controller() { return *m_controller; }
    platform::TableView *tableView() const { return m_table; }
    QWidget *previewPathContainer() const { return m_container; }
    QLabel *previewPathLabel() const { return m_label; }
    platform::PathControl *previewPathControl() const { return m_pathControl; }

    // Lays out the path preview again (also when the main window is resized).
    void updatePathPreview();

    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    bool shouldEditTableColumn(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPathPreview();

    std::unique_ptr<TWMetadataController> m_controller;
    QWidget *m_mainWindow = nullptr;
    platform::TableView *m_table = nullptr;
    platform::PopUpButtonCell *m_keyCell = nullptr;
    QWidget *m_container = nullptr;
    QLabel *m_label = nullptr;
    platform::PathControl *m_pathControl = nullptr;
};

} // namespace kellicot
