#pragma once

#include "BatchDocumentModel.h"
#include "Document.h"
#include "FilePanels.h"
#include "ProgressSheet.h"
#include "TWInfoController.h"
#include "TWTableView.h"

#include "Controls.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

class QButtonGroup;
class QComboBox;
class QLabel;
class QScrollArea;
class QCheckBox;
class QDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTextEdit;
class TWQTMovieView;

// A batch window: the movie files to process, a player for the selected one, the edit panels and the queue
// of recorded edits, the run sheet and the progress sheet. The list, the queue, the replay and the run are
// the batch model's; this class is their window. Nothing is saved or read: the batch lives as long as its
// window. Main thread.
class TWBatchDocument : public platform::Document,
                        public velmora::BatchDocumentModel,
                        public platform::TableDataSource,
                        public TWTableViewKeyDelegate
{
    Q_OBJECT
public:
    explicit TWBatchDocument(QObject *parent = nullptr);
    // The files in order; a path already listed is skipped.
    TWBatchDocument(const QStringList &urls, QObject *parent = nullptr);
    ~TWBatchDocument() override;

    QString windowNibName() const override { return QStringLiteral("TWBatchDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    bool validateMenuItem(platform::MenuItem &item) override;
    bool windowShouldClose(QWidget *window) override;
    void close() override;

    // ---- Actions ---------------------------------------------------------------------------------------------
    void addFile();
    void removeFile();
    // Adds the paths in order and rebuilds the panels.
    void addFiles(const QStringList &paths);
    void showBatchProcessWindow();
    void changeBatchTypeSelection();
    void browseForBatchProcessingFolder();
    void cancelBatchProcess();
    void batchProcess();
    void enableDisableBatchSubmitButton();
    void loadTabs();
    // Metadata panel.
    void populateMetadataPopUp();
    void showMetadataMenu(QWidget *sender);
    void addMetadataPreset(const QString &key);
    void showAddMetaDataDialog();
    void cancelAddMetaDataDialog();
    void addMetaData();
    void removeMetaData();
    // Conform panel.
    void conformFrameRate();
    // The player's movie was edited: logged only.
    void movieEdited();
    // The add panel's file-type accessory: the panel's allowed types become those of the chosen item; nothing
    // happens without a panel.
    void changePanelFileType(platform::SavePanel *panel);
    // Quick tasks panel.
    void changeQuickTask();
    void performQuickTask();
    // Movie settings panel: the controls show the loaded movie (disabled without one).
    void loadMovieSettings();
    void setView(QWidget *view, QScrollArea *container);
    // Timecode panel: records the start, reel and boxes as they stand.
    void updateTimecode();
    using velmora::BatchDocumentModel::updateTimecode;
    // Encoding-attribute panel.
    void showAddAttributeMenu(QWidget *sender);
    void removeAttribute();

    // ---- Outlets ---------------------------------------------------------------------------------------------
    QWidget *windowMain() const;
    platform::TableView *fileTableView() const { return m_fileTableView; }
    TWTableView *taskQueueTableView() const { return m_taskQueueTableView; }
    platform::TableView *metaTableView() const { return m_metaTableView; }
    QTabWidget *tabView() const { return m_tabView; }
    QPushButton *batchSubmitBtn() const { return m_batchSubmitBtn; }
    TWQTMovieView *qtMovieView() const { return m_qtMovieView; }
    QLineEdit *conformFPSCombo() const { return m_conformFPSCombo; }
    QWidget *viewFileTypeAccessory() const { return m_fileTypeAccessory->view(); }
    QComboBox *fileTypeAccessoryPopup() const { return m_fileTypeAccessory->popUp(); }
    platform::PopUpButton *quickTaskPopup() const { return m_quickTaskPopup; }
    QLabel *quickTaskDescription() const { return m_quickTaskDescription; }
    QScrollArea *settingsScrollView() const { return m_settingsScrollView; }
    platform::PopUpButton *movieSettingsAperturePopUp() const { return m_movieSettingsAperturePopUp; }
    QCheckBox *movieSettingsAutoplay() const { return m_movieSettingsAutoplay; }
    QCheckBox *movieSettingsAutoClose() const { return m_movieSettingsAutoClose; }
    QCheckBox *movieSettingsAutoQuit() const { return m_movieSettingsAutoQuit; }
    QCheckBox *movieSettingsControllerHidden() const { return m_movieSettingsControllerHidden; }
    QButtonGroup *timecodeFormatMatrix() const { return m_timecodeFormatMatrix; }
    QLineEdit *timecodeStartText() const { return m_timecodeStartText; }
    QLineEdit *timecodeReelName() const { return m_timecodeReelName; }
    QCheckBox *timecodeDropFrameCheck() const { return m_timecodeDropFrameCheck; }
    QCheckBox *timecodeNegativeCheck() const { return m_timecodeNegativeCheck; }
    QCheckBox *timecode24HourCheck() const { return m_timecode24HourCheck; }
    platform::TableView *attributeTableView() const { return m_attributeTableView; }
    QMenu *addAttributeMenuPopup() const { return m_addAttributeMenuPopup; }
    QMenu *addMetadataMenuPopup() const { return m_addMetadataMenuPopup; }
    QDialog *windowMetadataAdd() const { return m_windowMetadataAdd; }
    QLineEdit *metadataAddKeyText() const { return m_metadataAddKeyText; }
    QLineEdit *metadataAddValueText() const { return m_metadataAddValueText; }
    QDialog *windowBatchProcess() const { return m_windowBatchProcess; }
    QButtonGroup *batchProcessType() const { return m_batchProcessType; }
    QLineEdit *batchProcessAppendText() const { return m_batchProcessAppendText; }
    QLineEdit *batchProcessDirectoryText() const { return m_batchProcessDirectoryText; }
    QPushButton *batchProcessDirectoryBrowseBtn() const { return m_batchProcessDirectoryBrowseBtn; }
    QCheckBox *batchProcessForceResave() const { return m_batchProcessForceResave; }
    platform::ProgressSheet &progressSheet() { return m_progress; }
    TWInfoController &infoController() { return m_infoController; }

    // ---- Table data source and key hook ----------------------------------------------------------------------
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    platform::TableCell *dataCell(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    void selectionDidChange(platform::TableView &table) override;
    bool validateDrop(platform::TableView &table,
                      const QStringList &paths,
                      int row,
                      platform::DropOperation op) override;
    bool acceptDrop(platform::TableView &table, const QStringList &paths, int row, platform::DropOperation op) override;
    bool tableViewKeyDown(TWTableView &tableView, QKeyEvent *event) override;
    bool tableViewKeyUp(TWTableView &tableView, QKeyEvent *event) override;

protected:
    void reloadQueueTable() override;
    void reloadMetadataTable() override;
    void reloadAttributeTable() override;
    void showProgress() override;
    void setMaxProgress(double maxValue) override;
    void incrementProgress() override;
    void updateProgressLabel(const QString &text) override;
    void hideProgress() override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    // The player and the panels show the selected movie again, as written by the run.
    void batchProcessDidEnd() override;

private:
    QWidget *makeMetadataTab();
    QWidget *makeConformTab();
    QWidget *makeQuickTasksTab();
    QWidget *makeMovieSettingsView();
    QWidget *makeTimecodeTab();
    QWidget *makeAttributesTab();
    // Opens the folder panel of a quick task that needs one; its end records the task.
    void browseForQuickTaskFolder(QuickTaskStep step);
    // Listens for edits of the player's movie only (the run edits other movies on its own thread).
    void observeDisplayMovie();
    void makeRunSheet(QWidget *parent);
    void beginSheet(QDialog *sheet);

    QPointer<QMainWindow> m_window;
    platform::TableView *m_fileTableView = nullptr;
    TWTableView *m_taskQueueTableView = nullptr;
    platform::TableView *m_metaTableView = nullptr;
    QTabWidget *m_tabView = nullptr;
    QWidget *m_viewInfo = nullptr;
    QWidget *m_viewConform = nullptr;
    QWidget *m_viewMetaData = nullptr;
    QPushButton *m_batchSubmitBtn = nullptr;
    TWQTMovieView *m_qtMovieView = nullptr;
    QTextEdit *m_infoText = nullptr;
    QLineEdit *m_conformFPSCombo = nullptr;
    QWidget *m_viewQuickTasks = nullptr;
    QWidget *m_viewSettings = nullptr;
    QWidget *m_viewMovieSettings = nullptr;
    QWidget *m_viewTimecode = nullptr;
    QWidget *m_viewAttributes = nullptr;
    platform::PopUpButton *m_quickTaskPopup = nullptr;
    QLabel *m_quickTaskDescription = nullptr;
    QScrollArea *m_settingsScrollView = nullptr;
    platform::PopUpButton *m_movieSettingsAperturePopUp = nullptr;
    QCheckBox *m_movieSettingsAutoplay = nullptr;
    QCheckBox *m_movieSettingsAutoClose = nullptr;
    QCheckBox *m_movieSettingsAutoQuit = nullptr;
    QCheckBox *m_movieSettingsControllerHidden = nullptr;
    QButtonGroup *m_timecodeFormatMatrix = nullptr;
    QLineEdit *m_timecodeStartText = nullptr;
    QLineEdit *m_timecodeReelName = nullptr;
    QCheckBox *m_timecodeDropFrameCheck = nullptr;
    QCheckBox *m_timecodeNegativeCheck = nullptr;
    QCheckBox *m_timecode24HourCheck = nullptr;
    platform::TableView *m_attributeTableView = nullptr;
    QMenu *m_addAttributeMenuPopup = nullptr;
    QHash<int, QPointer<platform::TableCell>> m_attributeCells;
    std::unique_ptr<platform::FileTypePopUp> m_fileTypeAccessory;
    uint64_t m_movieObservation = 0;
    QMenu *m_addMetadataMenuPopup = nullptr;
    QDialog *m_windowMetadataAdd = nullptr;
    QLineEdit *m_metadataAddKeyText = nullptr;
    QLineEdit *m_metadataAddValueText = nullptr;
    QDialog *m_windowBatchProcess = nullptr;
    QButtonGroup *m_batchProcessType = nullptr;
    QLineEdit *m_batchProcessAppendText = nullptr;
    QLineEdit *m_batchProcessDirectoryText = nullptr;
    QPushButton *m_batchProcessDirectoryBrowseBtn = nullptr;
    QCheckBox *m_batchProcessForceResave = nullptr;
    platform::ProgressSheet m_progress;
    TWInfoController m_infoController;
    std::shared_ptr<platform::Movie> m_displayMovie;
};
