#pragma once

// The picker of the projects open in Final Cut Pro 7: a modal window listing their paths with their icons, whose
// Open button (enabled only when there are projects) opens each chosen project as a document of the running
// application through the shared document controller. A project that cannot be opened is reported with "Error
// loading project" and the next one is opened. Main thread only.

#include "TableView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QDialog>
class QPushButton;

class TWFCPProjectLoader : public QObject, public platform::TableDataSource
{
    Q_OBJECT
public:
    // Shows the picker, modal for the application, and returns; the chosen projects open when Open is pressed.
    static void showOpenDialog();
    // The picker shown last (its window may be closed by now); none before the first.
    static TWFCPProjectLoader *currentLoader();

    ~TWFCPProjectLoader() override;

    void awakeFromNib();
    void windowWillClose();
    void closeDialog();
    void openProject();

    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;

    QDialog *windowOpenDialog() const { return m_window; }
    platform::TableView *tableView() const { return m_tableView; }
    QPushButton *openButton() const { return m_openButton; }
    QStringList projectArray() const { return m_projectArray; }
    bool isModalSessionRunning() const { return m_modalSession; }

private:
    TWFCPProjectLoader();
    void buildWindow();

    QPointer<QDialog> m_window;
    platform::TableView *m_tableView = nullptr;
    QPushButton *m_openButton = nullptr;
    QStringList m_projectArray;
    bool m_modalSession = false;
};
