#pragma once

#include "Document.h"
#include "MyDocumentEdits.h"
#include "TableView.h"
#include "UserDefaults.h"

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
class MyDocument : public platform::Document, public MyDocumentEdits, public platform::TableDataSource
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
    void setupMarkerFields() override;
    void documentDidChange(bool cleared) override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    bool confirm(const QString &message, const QString &defaultButton, const QString &cancelButton) override;
    void startProgress(const QString &label) override;
    void endProgress() override;
    QString projectFilePath() const override { return fileURL(); }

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
    QVariantList m_printColumnArray;
    std::unique_ptr<TWPrintViewController> m_printViewController;
    QList<platform::UserDefaults::ObserverToken> m_observations;
};

// The document kinds of the program: a Final Cut Pro project ("fcp"), an XML interchange file and any XML file.
void registerProjectDocumentTypes();

} // namespace pembrill
