#pragma once

#include "Document.h"
#include "FilePanels.h"
#include "PellorinDocumentModel.h"
#include "ProgressSheet.h"
#include "TableView.h"
#include "UserDefaults.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class TWQTMovieView;
class TWTableView;

namespace platform {
class Alert;
}

namespace pellorin {

// Pellorin's document: one movie, opened read-only and never saved, in a window with the movie view (showing
// the display copy), the list of edit points with their thumbnails and timecodes, the sensitivity slider with
// its recalculate button, the detection spinner and the count of edit points. As soon as the window is set up
// the movie is scanned (or its frames come from the cache) and its edit points are found; the work itself is
// MyDocumentModel's, and this class is its window.
class MyDocument : public platform::Document, public platform::TableDataSource, public MyDocumentWindow
{
    Q_OBJECT
public:
    static inline const QString kTypeName = QStringLiteral("QuickTime Movie");
    static inline const QString kThumbnailColumn = QStringLiteral("colThumb");
    static inline const QString kTimecodeColumn = QStringLiteral("colStartFrame");
    // The preference that keeps the format chosen last in the export panel.
    static inline const QString kLastExportKey = QStringLiteral("lastExport");
    // The slider runs from 0 to 2000 (thresholds 2070 down to 70).
    static constexpr int kSliderMaximum = 2000;

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    // The movie kinds Pellorin opens: "mov", "qt", the HFS types 'MooV' and 'moov', "m4v", "mp4" and "dv".
    static void registerDocumentType();

    // Opens the movie and reports success in every case: a file that gives no movie still opens a window,
    // which tells the user why nothing is scanned.
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;
    // The scan and any detection stop; the movie view lets go of its movie.
    void close() override;
    bool validateMenuItem(platform::MenuItem &item) override;

    std::shared_ptr<MyDocumentModel> model() const { return m_model; }

    // Actions: the sheet's cancel button, the slider, the recalculate button, and the sensitivity reset.
    void cancelProgress();
    void adjustSensitivity();
    void recalculate();
    void resetSensitivity();
    // The list: the add button, the delete keys (after a confirmation), the arrow keys, a double click.
    void insertEditPoint();
    void removeEditPoint();
    void stepMovieBackward();
    void stepMovieForward();
    void tableViewDoubleClick();
    // The export panel (a sheet) and its end.
    void exportEdits();
    void exportPanelDidEnd(platform::SavePanel &panel, int returnCode);

    // The window's parts (tests look at them).
    QMainWindow *mainWindow() const { return m_windowMain; }
    TWQTMovieView *movieView() const { return m_qtMovieView; }
    TWTableView *editTableView() const { return m_editTableView; }
    QSlider *sensitivitySlider() const { return m_sensitivitySlider; }
    QPushButton *recalculateButton() const { return m_recalculateButton; }
    QLabel *itemCountLabel() const { return m_itemCountLabel; }
    QPushButton *addButton() const { return m_addButton; }
    platform::FileTypePopUp &fileTypeAccessoryPopup() { return m_fileTypeAccessoryPopup; }
    QCheckBox *exportSelectedOnlyCheck() const { return m_exportSelectedOnlyCheck; }
    QProgressBar *spinner() const { return m_spinner; }
    platform::ProgressSheet &progressSheet() { return m_windowProgress; }

    // TableDataSource
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    void doubleClicked(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    void selectionDidChange(platform::TableView &table) override;

    // MyDocumentWindow
    void showProgressSheet() override;
    void endProgressSheet() override;
    void setProgressSheetMax(double maxValue) override;
    void setProgressSheetValue(double value, const QString &remainingText) override;
    void setProgressSheetLabel(const QString &text) override;
    void setSpinnerRunning(bool running) override;
    void setDetectionControlsLocked(bool locked) override;
    void editPointsDidChange() override;
    void setItemCountText(const QString &text) override;
    double sensitivitySliderValue() override;
    void presentMessage(const QString &message, const QString &informativeText) override;

private:
    void showSliderValueFromPreferences();
    void selectRow(int row);
    void listDidChange();
    void writeExportText(const QString &path, const QString &text);

    std::shared_ptr<MyDocumentModel> m_model;
    QPointer<QMainWindow> m_windowMain;
    TWQTMovieView *m_qtMovieView = nullptr;
    TWTableView *m_editTableView = nullptr;
    QSlider *m_sensitivitySlider = nullptr;
    QPushButton *m_recalculateButton = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_itemCountLabel = nullptr;
    QPushButton *m_addButton = nullptr;
    // The export panel's accessory: the format pop-up and the check box; it serves every panel of the document.
    std::unique_ptr<QWidget> m_viewFileTypeAccessory;
    platform::FileTypePopUp m_fileTypeAccessoryPopup{QStringLiteral("Format:")};
    QCheckBox *m_exportSelectedOnlyCheck = nullptr;
    std::unique_ptr<platform::SavePanel> m_exportPanel;
    platform::ProgressSheet m_windowProgress;
    std::vector<std::unique_ptr<platform::Alert>> m_alerts;
    platform::UserDefaults::ObserverToken m_sensitivityObservation = 0;
    bool m_settingSlider = false;
};

} // namespace pellorin
