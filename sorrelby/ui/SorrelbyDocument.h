#pragma once

#include "Document.h"
#include "NotificationCenter.h"
#include "OutlineView.h"
#include "SorrelbyProject.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThreadPool;

namespace platform {
class PopUpButton;
class ProgressSheet;
class TableView;
class Toolbar;
} // namespace platform

namespace sorrelby {

class RangeTableSource;
class FilterTableSource;

// Sorrelby's document: one Final Cut Pro 7 project or XML interchange file in a window whose outline shows the bin
// tree, restored when the project opens. A project's bins are sent to Final Cut Pro (the toolbar's Send and
// Command-S), an XML file's are saved into it (Save); either way the progress sheet covers the window while a worker
// does the job. Main thread, but for the hooks of the project part, which hand their work to the main thread and
// wait.
class MyDocument : public platform::Document, public SorrelbyProject, public platform::OutlineDataSource
{
    Q_OBJECT
public:
    // The document kinds.
    static inline const QString kProjectType = QStringLiteral("Final Cut Pro Project");
    static inline const QString kXMLFileType = QStringLiteral("Final Cut Pro XML File");
    // The outline's only column.
    static inline const QString kNameColumn = QStringLiteral("name");
    // Posted with the outline as object when its selection holds a bin of a range, or none.
    static inline const QString kDisableAddButtons = QStringLiteral("disableAddButtons");
    static inline const QString kEnableAddButtons = QStringLiteral("enableAddButtons");
    // The filter table's columns.
    static inline const QString kFilterTypeColumn = QStringLiteral("filterType");
    static inline const QString kFilterMatchColumn = QStringLiteral("filterMatch");
    static inline const QString kFilterStringColumn = QStringLiteral("filterString");
    // The refusals of the creation commands.
    static inline const QString kBinRefusal = QStringLiteral("Bins can only be added to regular bins");
    static inline const QString kRangeRefusal = QStringLiteral("Ranges can only be added to regular bins");
    static inline const QString kSmartBinRefusal = QStringLiteral("Smart bins can only be added to regular bins");
    static inline const QString kSmartRangeRefusal = QStringLiteral("Smart ranges can only be added to regular bins");
    static inline const QString kNoFilterMessage = QStringLiteral("Unable to create smart bin");

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    // Loads the project and restores its tree. A file whose root holds a sequence fails with
    // kIncompatibleMessage as its error (openProjectDocument() tells the user why).
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    // Saves an XML file with the bins put in; true only once the file is written whole. A project is sent, never
    // saved.
    bool writeToURL(const QString &path,
                    const QString &type,
                    platform::SaveOperation operation,
                    QString *error) override;
    // The save already replaces the file only once the new one is written whole.
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    QStringList writableExtensions() const override { return {QStringLiteral("xml")}; }
    bool validateMenuItem(platform::MenuItem &item) override;
    // A send under way ends (its hand-overs to the main thread served) before the window goes.
    void close() override;

    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;

    // The send on a worker thread of its own; false when one is under way or the document is not a project.
    bool sendToFCP();
    bool isBusy() const { return m_busy.load(); }
    // Waits for the worker (on the main thread while dispatching its events).
    void waitForWorker();

    // Item operations: the parent is a regular bin, or none for the top level. Each change marks the document
    // edited. With reload the parent's row is reloaded with its children and the new item (the first of a list)
    // becomes the selected row; with edit its name is put into editing.
    void addItem(const BinItemPtr &item,
                 platform::OutlineView &outline,
                 const BinItemPtr &parent,
                 bool reloadData,
                 bool enterEditMode);
    void addItems(const BinItemList &items, platform::OutlineView &outline, const BinItemPtr &parent, bool reloadData);
    void removeItem(const BinItemPtr &item, platform::OutlineView &outline, const BinItemPtr &parent, bool reloadData);

    // The commands of the window.
    void outlineViewDoubleClick(const void *item);
    void remove();
    void enableAddButtons();
    void disableAddButtons();
    void emptyBinClick();
    // The bin range sheet: opened on "Reel [1-10]", or on the range of a bin when one is given.
    void binRangeClick(const BinItemPtr &range = nullptr);
    void rangeTextDidChange();
    void createRangeClick();
    void cancelCreateRange();
    // The smart bin sheet, opened with one filter row.
    void smartBinClick();
    void smartBinAddItem();
    void smartBinRemoveItem();
    void createSmartBinClick();
    void cancelCreateSmartBin();
    // The smart range sheet: previews run one after the other, Create after the last.
    void smartRangeClick();
    void smartRangeChangeCriteria();
    void createSmartRangeClick();
    void cancelCreateSmartRange();
    // Waits (dispatching events) until the sheets' queued work is done.
    void waitForSheetWork();

    // The outline's data source.
    int numberOfChildrenOfItem(platform::OutlineView &outline, const void *item) override;
    const void *child(platform::OutlineView &outline, int index, const void *item) override;
    bool isItemExpandable(platform::OutlineView &outline, const void *item) override;
    QVariant objectValue(platform::OutlineView &outline, const QString &column, const void *item) override;
    void willDisplayCell(platform::OutlineView &outline,
                         platform::TableCell &cell,
                         const QString &column,
                         const void *item) override;
    void setObjectValue(platform::OutlineView &outline,
                        const QVariant &value,
                        const QString &column,
                        const void *item) override;
    bool shouldEditTableColumn(platform::OutlineView &outline, const QString &column, const void *item) override;
    void selectionDidChange(platform::OutlineView &outline) override;
    void doubleClicked(platform::OutlineView &outline, const QString &column, const void *item) override;

    // The window's pieces (for the programs and the tests).
    QMainWindow *windowMain() const { return m_windowMain; }
    platform::OutlineView *outlineView() const { return m_outlineView; }
    QAction *btnSendToFCP() const { return m_btnSendToFCP; }
    QAction *btnBin() const { return m_btnBin; }
    QAction *btnBinRange() const { return m_btnBinRange; }
    QAction *btnSmartBin() const { return m_btnSmartBin; }
    QAction *btnSmartBinRange() const { return m_btnSmartBinRange; }
    platform::Toolbar *toolbar() const { return m_toolbar; }
    platform::ProgressSheet *windowProgress() const { return m_windowProgress.get(); }
    QDialog *windowRange() const { return m_windowRange; }
    QLineEdit *rangeTextField() const { return m_rangeTextField; }
    platform::TableView *rangeTableView() const { return m_rangeTableView; }
    QLabel *rangeCount() const { return m_rangeCount; }
    QDialog *windowSmartBin() const { return m_windowSmartBin; }
    platform::TableView *smartBinTableView() const { return m_smartBinTableView; }
    QLineEdit *smartBinNameTextField() const { return m_smartBinNameTextField; }
    platform::PopUpButton *smartBinMatchTypePopUp() const { return m_smartBinMatchTypePopUp; }
    QDialog *windowSmartRange() const { return m_windowSmartRange; }
    platform::OutlineView *smartRangeOutlineView() const { return m_smartRangeOutlineView; }
    platform::PopUpButton *smartRangeCriteriaPopUp() const { return m_smartRangeCriteriaPopUp; }
    QPushButton *smartRangeCreateBtn() const { return m_smartRangeCreateBtn; }
    // The open sheet's rows.
    QStringList rangeNames() const { return m_rangeNames; }
    FilterList filters() const { return m_filters; }
    BinItemList previewGroups() const { return m_previewGroups; }
    bool isUpdatingPreview() const { return m_isUpdatingPreview.load(); }

protected:
    void startProgress() override;
    void updateProgressLabel(const QString &text) override;
    void endProgress() override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    void documentWasSent() override;
    void dataArrayDidChange() override;

private:
    friend class RangeTableSource;
    friend class FilterTableSource;

    // The tree in the outline, every bin expanded.
    void showTree();
    // The parent of a new bin: the selected regular bin, or none with no row selected; false for any other row.
    bool parentForNewBin(BinItemPtr *parent) const;
    void setAddButtonsEnabled(bool enabled);
    void makeRangeSheet();
    void makeSmartBinSheet();
    void makeSmartRangeSheet();
    void updateRangeTable();
    // Runs a job on the sheets' serial queue.
    void enqueue(std::function<void()> job);
    void finishCreatingSmartBin(const BinItemPtr &bin);
    void createSmartRange();
    // The progress sheet, made at its first use.
    platform::ProgressSheet &progressSheet();
    // Runs the job on the worker; false when one is under way.
    bool startWorker(std::function<void()> job);
    void joinWorker();

    QPointer<QMainWindow> m_windowMain;
    platform::OutlineView *m_outlineView = nullptr;
    platform::Toolbar *m_toolbar = nullptr;
    QAction *m_btnBin = nullptr;
    QAction *m_btnBinRange = nullptr;
    QAction *m_btnSmartBin = nullptr;
    QAction *m_btnSmartBinRange = nullptr;
    QAction *m_btnSendToFCP = nullptr;
    bool m_wideningSelection = false;
    QList<platform::NotificationCenter::Token> m_observers;

    QDialog *m_windowRange = nullptr;
    QLineEdit *m_rangeTextField = nullptr;
    platform::TableView *m_rangeTableView = nullptr;
    QLabel *m_rangeCount = nullptr;
    std::unique_ptr<RangeTableSource> m_rangeSource;
    QDialog *m_windowSmartBin = nullptr;
    platform::TableView *m_smartBinTableView = nullptr;
    QLineEdit *m_smartBinNameTextField = nullptr;
    platform::PopUpButton *m_smartBinMatchTypePopUp = nullptr;
    QProgressBar *m_smartBinSpinner = nullptr;
    std::unique_ptr<FilterTableSource> m_filterSource;
    QDialog *m_windowSmartRange = nullptr;
    platform::OutlineView *m_smartRangeOutlineView = nullptr;
    platform::PopUpButton *m_smartRangeCriteriaPopUp = nullptr;
    QProgressBar *m_smartRangeSpinner = nullptr;
    QPushButton *m_smartRangeCreateBtn = nullptr;
    // The rows of the open sheet.
    QStringList m_rangeNames;
    FilterList m_filters;
    BinItemList m_previewGroups;
    std::atomic<bool> m_isUpdatingPreview{false};
    // Smart bin creation and the smart range previews and creation, one job after the other.
    std::unique_ptr<QThreadPool> m_sheetQueue;
    std::atomic<int> m_queuedJobs{0};
    std::unique_ptr<platform::ProgressSheet> m_windowProgress;
    // The tree on show, taken on the main thread; it keeps the items the outline points at alive.
    BinItemList m_rows;

    std::thread m_worker;
    std::atomic<bool> m_busy{false};
};

// The document kinds of the program: a Final Cut Pro project ("fcp", 'FCPF') and an XML interchange file ("xml",
// 'XML ').
void registerDocumentTypes();

// An image of the program's resources ("<name>.png").
QImage resourceImage(const QString &name);

// The menu rules of the bin documents, Command-S saving an XML file and sending a project: the answer for the
// items they cover (open from Final Cut Pro, Save, Save As, Revert, Send), none for the others.
std::optional<bool> validateBinMenuItem(platform::MenuItem &item, bool project, bool busy);

// Opens a file as a shown document; a failure is told to the user (a sequence-only XML file with the alert
// "This file is incompatible with Sorrelby").
bool openProjectDocument(const QString &path);

} // namespace sorrelby
