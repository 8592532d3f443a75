#pragma once

#include "Document.h"
#include "MarkerPresets.h"
#include "MyDocumentEdits.h"
#include "MyDocumentMedia.h"
#include "ProjectReport.h"
#include "TableView.h"
#include "UserDefaults.h"

#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <memory>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class TWGraphView;
class TWPrintViewController;

namespace platform {
class PopUpButton;
class PopUpButtonCell;
class ProgressSheet;
class TableCell;
class Toolbar;
} // namespace platform

namespace pembrill {

// Pembrill's project document: one editing project (a Final Cut Pro 7 project fetched from the editor, or an XML
// interchange file) in one window with three views — media, effects and markers — swapped into the window by its
// toolbar. Loading runs on a thread of its own while the window shows; the views' lists are built afterwards by
// populate steps of their own. An XML file is saved back to its file; a Final Cut Pro project goes back to the
// editor (Command-S sends it).
class MyDocument : public platform::Document,
                   public MyDocumentEdits,
                   public MyDocumentMedia,
                   public platform::TableDataSource
{
    Q_OBJECT
public:
    // The observation context of the report settings that the printed report depends on.
    static inline const QString kPrinterSettingsChanged = QStringLiteral("PrinterSettingsChanged");
    static inline const QString kMediaItem = QStringLiteral("media");
    static inline const QString kEffectsItem = QStringLiteral("effects");
    static inline const QString kMarkersItem = QStringLiteral("markers");

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    // Starts loading and answers at once (false only for a kind the program does not read).
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    // A Final Cut Pro project is sent back to the editor and nothing is written; any other kind writes the XML.
    bool writeToURL(const QString &path,
                    const QString &type,
                    platform::SaveOperation operation,
                    QString *error) override;
    // The tree's own save replaces the file only once the new one is written whole.
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    QStringList writableExtensions() const override { return {QStringLiteral("xml")}; }
    bool validateMenuItem(platform::MenuItem &item) override;
    // Loading and the populate steps end (their hand-overs to the main thread served) before the window goes.
    void close() override;

    // The window.
    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;
    QMainWindow *mainWindow() const { return m_mainWindow; }

    // The three views.
    void toolbarMedia();
    void toolbarEffects();
    void toolbarMarkers();
    QString selectedToolbarItemIdentifier() const { return m_selectedToolbarItemIdentifier; }
    QStringList toolbarSelectableItemIdentifiers() const;
    QWidget *viewForToolbarItem(const QString &identifier) const;

    // A change of an observed user default; with the report settings' context the printed report follows.
    void observeValueForKeyPath(const QString &keyPath, const QString &context);
    TWPrintViewController *printViewController() const { return m_printViewController.get(); }
    QWidget *printSettingsView() const { return m_printSettingsView; }

    // The window's pieces (for the tables' data source and for tests).
    platform::TableView *mediaTableView() const { return m_mediaTable; }
    platform::TableView *effectTableView() const { return m_effectTable; }
    platform::TableView *markerTableView() const { return m_markerTable; }
    platform::Toolbar *toolbar() const { return m_toolbar; }
    bool isBusyIndicatorRunning(PopulateStep step) const;
    // The items of the marker table's "sequence" cell.
    QStringList markerSequenceCellItems() const;

    // Table data source: the rows on show of the view on show.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;

    // ---- Markers and effects (MyDocumentEditsView.cpp) ----
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    bool shouldEditTableColumn(platform::TableView &table, const QString &column, int row) override;
    // ---- The media tab ---------------------------------------------------------------------------------------
    // The kind and drive pop-ups' choice (their action).
    void changeMediaFilter();
    // Shows the first selected file selected in its folder, when it exists.
    void revealMediaInFinder();
    TWGraphView *graphView() const { return m_graphView; }
    platform::PopUpButton *mediaFileTypePopUp() const { return m_mediaFileTypePopUp; }
    platform::PopUpButton *mediaDrivePopUp() const { return m_mediaDrivePopUp; }
    // The text of a statistics field ("mediaTotalSize", "mediaTotalFiles", "mediaFilteredSize",
    // "mediaFilteredFiles", "mediaLargestFile", "mediaSmallestFile").
    QString mediaStatisticText(const QString &field) const;

    // ---- Report tables ------------------------------------------------------------------------------------------
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    void selectionDidChange(platform::TableView &table) override;
    void sortDescriptorsDidChange(platform::TableView &table, const QList<platform::SortDescriptor> &old) override;
    // The window's commands: a new marker whose name is edited at once, removal of the selected markers and
    // effects (asking first), the offset sheet, and the marker list panels ("fcp", "avid", "fcpx").
    void addMarkerFromWindow();
    void removeSelectedMarkers();
    void removeSelectedEffects();
    void showMarkerOffsetWindow();
    void showMarkerListOpenDialog(const QString &kind);
    void showMarkerListSaveDialog(const QString &kind);
    void changeMarkerFilter();
    void changeEffectFilter();
    // "All Drives", then the volumes.
    void populateDrivePopUp(platform::PopUpButton *popUp);
    QString effectStatusLine() const;
    // The controls that change the project, disabled while a list is still being read.
    QList<QWidget *> editControls() const { return m_editControls; }
    void didClickTableColumn(platform::TableView &table, const QString &column) override;
    void columnDidMove(platform::TableView &table, const QString &column, int newIndex) override;
    void doubleClicked(platform::TableView &table, const QString &column, int row) override;
    // The rows on show of the effects or marker table.
    void setTableArray(const QVariantList &rows);
    // Backspace and Delete in the effects table.
    bool eventFilter(QObject *watched, QEvent *event) override;

    // ---- The printed report ---------------------------------------------------------------------------------------
    // Prepares the report of the table on show and runs the print panel on the window.
    void printDocument();
    // The report of the table to print; none without a row. With false only the inside of the body.
    std::optional<QString> generateHTMLForPrinting(bool wholeDocument = true) const;
    platform::TableView *printTableRef() const { return m_printTableRef; }
    QList<ProjectReport::Column> printColumnArray() const { return m_reportColumns; }
    // Ticks or unticks a column of the print panel's list; the preview follows.
    void setPrintColumnSelected(int index, bool selected);
    // The end of a print: the printed table's view is shown again.
    void documentDidPrint(bool success);
    platform::TableView *printColumnTableView() const { return m_printColumnTable; }

    // ---- Marker presets and custom fields -------------------------------------------------------------------------
    void populateMarkerPresets();
    void changeMarkerPreset();
    void showMarkerPresetDialog();
    void cancelMarkerPresetDialog();
    // Saves the sheet's labels under the name field's text; false when the sheet stays open.
    bool addMarkerPreset();
    void setupMarkerFields();
    void showMarkerFieldsDialog();
    void hideMarkerFieldsDialog();
    void markerFieldAdd();
    void markerFieldRemove();
    platform::PopUpButton *markerPresetPopUp() const { return m_markerPresetPopUp; }
    platform::PopUpButton *markerFilterPopUp() const { return m_markerFilterPopUp; }
    std::optional<QVariantMap> markerLabelDict() const { return m_markerLabelDict; }
    QDialog *markerPresetSheet() const { return m_markerPresetSheet; }
    QLineEdit *markerPresetNameField() const { return m_markerPresetNameField; }
    platform::TableView *markerPresetTableView() const { return m_markerPresetTable; }
    QDialog *markerFieldSheet() const { return m_markerFieldSheet; }
    platform::TableView *markerFieldTableView() const { return m_markerFieldTable; }
    QVariantList markerFieldArray() const { return m_markerFieldArray; }

signals:
    // The report settings changed ("projectTitle", "printColorLabels").
    void printerSettingsChanged(const QString &keyPath);

protected:
    void startBusyIndicators() override;
    void stopBusyIndicators() override;
    void presentLoadAlert(const QString &message, const QString &informativeText) override;
    void sequenceMenuDidChange() override;
    void populateStepEnded(PopulateStep step) override;
    void markerTableDidChange() override;
    void effectTableDidChange() override;
    void documentDidChange(bool cleared) override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    bool confirm(const QString &message, const QString &defaultButton, const QString &cancelButton) override;
    void startProgress(const QString &label) override;
    void endProgress() override;
    QString projectFilePath() const override { return fileURL(); }
    void populateStep(PopulateStep step) override;
    // The media part's hooks, handed to the main thread.
    void mediaBusyChanged(bool busy) override;
    void mediaTotalsDidChange(quint64 totalSize, int fileCount) override;
    void filteredMediaDidChange(const MediaStatistics &statistics) override;
    bool isMediaTabOnShow() const override;

private:
    void showView(const QString &identifier);
    void updateEditControls();
    void addMarkerControls(QWidget *view, QHBoxLayout *controls);
    QVariant editsObjectValue(platform::TableView &table, const QString &column, int row);
    void setBusyIndicator(PopulateStep step, bool running);
    void applySequenceMenu();
    QWidget *makeMediaView();
    QWidget *makeEffectsView();
    QWidget *makeMarkersView();
    QWidget *makePrintSettingsView();

    QPointer<QMainWindow> m_mainWindow;
    platform::Toolbar *m_toolbar = nullptr;
    // The views wait in a hidden holder of the window while another one shows.
    QPointer<QWidget> m_viewHolder;
    QPointer<QWidget> m_mediaView;
    QPointer<QWidget> m_effectsView;
    QPointer<QWidget> m_markersView;
    std::unique_ptr<QWidget> m_printSettingsViewOwner;
    QWidget *m_printSettingsView = nullptr;
    platform::TableView *m_mediaTable = nullptr;
    platform::TableView *m_effectTable = nullptr;
    platform::TableView *m_markerTable = nullptr;
    platform::TableView *m_printColumnTable = nullptr;
    platform::PopUpButtonCell *m_markerSequenceCell = nullptr;
    platform::PopUpButtonCell *m_markerClipCell = nullptr;
    platform::PopUpButton *m_markerFilterPopUp = nullptr;
    platform::PopUpButton *m_effectFilterPopUp = nullptr;
    QCheckBox *m_effectShowDefaults = nullptr;
    QLineEdit *m_effectSearchField = nullptr;
    QLabel *m_effectStatusText = nullptr;
    QList<QWidget *> m_editControls;
    std::unique_ptr<platform::ProgressSheet> m_progressSheet;
    QProgressBar *m_mediaSpinner = nullptr;
    QProgressBar *m_effectSpinner = nullptr;
    QProgressBar *m_markerSpinner = nullptr;
    QLineEdit *m_printTitleField = nullptr;
    QCheckBox *m_printColorLabelsSwitch = nullptr;
    QString m_selectedToolbarItemIdentifier;
    QVariantList m_tableArray;
    std::unique_ptr<TWPrintViewController> m_printViewController;
    QList<platform::UserDefaults::ObserverToken> m_observations;

    // The media tab, the report, the presets and fields.
    void updateMediaStats(const MediaStatistics &statistics);
    void setMediaStatisticText(const QString &field, const QString &text);
    void addMediaStatistics(QWidget *view, QLayout *layout);
    QString reportTablePrefix(const platform::TableView &table) const;
    QVariantList rowsOfTable(const platform::TableView &table) const;
    void setRowsOfTable(const platform::TableView &table, const QVariantList &rows);
    void updatePrintPreview();
    void addMarkerPresetControls(QWidget *view, QLayout *controls);
    void buildMarkerPresetSheet();
    void buildMarkerFieldSheet();
    platform::PopUpButton *m_mediaFileTypePopUp = nullptr;
    platform::PopUpButton *m_mediaDrivePopUp = nullptr;
    TWGraphView *m_graphView = nullptr;
    QPointer<platform::TableView> m_printTableRef;
    QList<ProjectReport::Column> m_reportColumns;
    platform::PopUpButton *m_markerPresetPopUp = nullptr;
    std::optional<QVariantMap> m_markerLabelDict;
    QPointer<QDialog> m_markerPresetSheet;
    QLineEdit *m_markerPresetNameField = nullptr;
    platform::TableView *m_markerPresetTable = nullptr;
    QVariantList m_markerPresetTableDataArray;
    QPointer<QDialog> m_markerFieldSheet;
    platform::TableView *m_markerFieldTable = nullptr;
    QVariantList m_markerFieldArray;
};

// The document kinds of the program: a Final Cut Pro project ("fcp"), an XML interchange file and any XML file.
void registerProjectDocumentTypes();

} // namespace pembrill
