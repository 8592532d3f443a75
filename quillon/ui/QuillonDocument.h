#pragma once

#include "Document.h"
#include "QuillonBatch.h"
#include "TableView.h"
#include "TokenField.h"
#include "WindowController.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace platform {
class ProgressSheet;
}

namespace quillon {

// The batch window: the file table with each file's name and the name it would get (a caution mark where two
// previews collide, changed names in bold), the task pop-up with the settings pane of the chosen task, and the
// add, remove and rename buttons. The document is a batch file (".qlb"). Main thread, but for the hooks of the
// batch model, which hand their work to the main thread.
// The batch window's controller: an unsaved batch is titled "Untitled Batch" ("Untitled Batch 2", ...).
class TWWindowController : public platform::WindowController
{
    Q_OBJECT
public:
    using platform::WindowController::WindowController;
    QString windowTitleForDocumentDisplayName(const QString &displayName) const override;
};

class MyDocument : public platform::Document,
                   public BatchDocumentModel,
                   public platform::TableDataSource,
                   public platform::TokenFieldDelegate
{
    Q_OBJECT
public:
    static inline const QString kBatchType = QStringLiteral("Quillon Batch");
    static inline const QString kFilenameColumn = QStringLiteral("filename");
    static inline const QString kPreviewColumn = QStringLiteral("preview");
    static inline const QString kShowFullSourcePathsKey = QStringLiteral("showFullSourcePaths");

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    bool writeToURL(const QString &path,
                    const QString &type,
                    platform::SaveOperation operation,
                    QString *error) override;
    // The batch file is written whole beside its place and then moved in.
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    QStringList writableExtensions() const override { return {QStringLiteral("qlb")}; }
    void close() override;

    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void makeWindowControllers() override;
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;

    // The window's actions.
    void import();
    void importFolders();
    void remove();
    void changeTask();
    void process();
    void cancelProgress();
    void checkFrameGaps();
    // Adds paths the way the import panel does (the program's open files and the tests' way in).
    void addPaths(const QStringList &paths) { startAddingItems(paths); }
    // Selects a task by tag (as the pop-up does).
    void selectTask(int tag);
    // Puts a settings dictionary into the selected task's controls.
    void setSettingsFromDictionary(const QVariantMap &settings);
    // The format field's objects: token texts ("@@ Frame Number @@") and the typed runs between them.
    QStringList formatObjects() const;
    // The format menu's action: puts the named token in its place and asks for a new preview.
    void insertToken(const QString &name);
    platform::TokenField *formatField() const { return m_formatField; }

    // The format field's delegate: token texts are rounded tokens showing their name; typed text is never
    // turned into tokens (confirming it asks for a new preview).
    QString displayStringForRepresentedObject(platform::TokenField &field, const QString &object) override;
    platform::TokenStyle styleForRepresentedObject(platform::TokenField &field, const QString &object) override;
    QStringList shouldAddObjects(platform::TokenField &field, const QStringList &objects, int index) override;

    // The table's data source.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    void selectionDidChange(platform::TableView &table) override;
    QString toolTipForCell(platform::TableView &table, const QString &column, int row) override;
    // Files and folders dropped from a file manager join the batch (a folder's files at any depth).
    bool validateDrop(platform::TableView &table,
                      const QStringList &paths,
                      int row,
                      platform::DropOperation operation) override;
    bool acceptDrop(platform::TableView &table,
                    const QStringList &paths,
                    int row,
                    platform::DropOperation operation) override;
    QByteArray dataForDraggedRows(platform::TableView &table, const QList<int> &rows) override;
    bool validateRowDrop(platform::TableView &table,
                         const QByteArray &data,
                         int &row,
                         platform::DropOperation &operation) override;
    bool acceptRowDrop(platform::TableView &table,
                       const QByteArray &data,
                       int row,
                       platform::DropOperation operation) override;

    // The window's pieces (for the program and the tests).
    QMainWindow *mainWindow() const { return m_mainWindow; }
    platform::TableView *fileTable() const { return m_fileTable; }
    QPushButton *renameButton() const { return m_renameButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    QComboBox *taskPopUp() const { return m_taskPopUp; }
    QLineEdit *field(const QString &name) const;
    QCheckBox *checkBox(const QString &name) const;
    platform::ProgressSheet *progressSheet() const { return m_progressSheet.get(); }
    // The rows as the table shows them now.
    int shownRowCount() const { return static_cast<int>(m_rows.size()); }

protected:
    void addingWillStart() override;
    void addingDidFinish() override;
    void previewsWillStart() override;
    void previewsDidFinish() override;
    void listDidChange() override;
    void startProgress(int maximum) override;
    void incrementProgress() override;
    void endProgress() override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    void requestAttention() override;

private:
    QWidget *buildPanes(QWidget *holder);
    void settingsDidChange();
    QVariantMap settingsFromControls() const;
    void reloadTable();
    void enableDisableRenameButton();
    void onMain(std::function<void()> work, bool wait);

    QPointer<QMainWindow> m_mainWindow;
    platform::TableView *m_fileTable = nullptr;
    QProgressBar *m_addingSpinner = nullptr;
    QProgressBar *m_previewSpinner = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_addFoldersButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QPushButton *m_renameButton = nullptr;
    QComboBox *m_taskPopUp = nullptr;
    QScrollArea *m_settingsArea = nullptr;
    QWidget *m_paneHolder = nullptr;
    QMap<QString, QWidget *> m_panes;
    QLabel *m_blankDescription = nullptr;
    platform::TokenField *m_formatField = nullptr;
    QPushButton *m_checkGapsButton = nullptr;
    std::unique_ptr<platform::ProgressSheet> m_progressSheet;
    bool m_loadingSettings = false;
    bool m_confirming = false;
    ItemList m_rows;
    std::atomic<int> m_progressValue{0};
    std::atomic<bool> m_progressUpdatePending{false};
};

// The program's document kind: the batch file, extension "qlb".
void registerDocumentTypes();

} // namespace quillon
