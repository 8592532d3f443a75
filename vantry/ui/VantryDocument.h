#pragma once

#include "Document.h"
#include "FilePanels.h"
#include "ProgressSheet.h"
#include "TableView.h"
#include "VantryDocumentModel.h"

#include <QMainWindow>
#include <QPointer>
#include <QVariantMap>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TWQTMovieView;

namespace platform {
class Alert;
}

namespace vantry {

class TWColoredTableView;

// Vantry's document: one movie, shown in the movie view, with the check's settings, the Process button, the
// filter pop-up and the coloured results table; the print and export of the rows it shows. The run itself is
// MyDocumentModel's; this class is its window.
class MyDocument : public platform::Document, public platform::TableDataSource, public MyDocumentWindow
{
    Q_OBJECT
public:
    static inline const QString kTypeName = QStringLiteral("QuickTime Movie");
    // The movie kinds Vantry opens: "mov", "qt", the HFS types 'MooV' and 'moov', "m4v", "mp4", "dv" and any
    // other movie.
    static QStringList movieFileTypes();
    static void registerDocumentType();

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;
    bool windowShouldClose(QWidget *window) override;
    void close() override;
    bool validateMenuItem(platform::MenuItem &item) override;

    std::shared_ptr<MyDocumentModel> model() const { return m_model; }

    // Actions.
    void process();
    void stopProcessing();
    void changeBitDepth();
    void changeFilter();
    void reloadResults();
    // The report printed through the shared HTML printing (the print panel first when asked); nothing without
    // rows. Settings are print info attributes (a PDF file, for instance).
    void printDocument();
    void printDocumentWithSettings(const QVariantMap &settings, bool showPrintPanel);
    // The export panel; exportPanelDidEnd writes the chosen format.
    void exportResults();
    void exportPanelDidEnd(platform::SavePanel &panel, int returnCode);
    // The text of an export format for the rows on show (empty for an unknown index).
    QString exportText(int formatIndex) const;

    // The rows on show: filtered and sorted.
    const ResultRows &resultsArray() const { return m_filteredResultsArray; }
    QString movieName() const;

    // The window's parts (tests look at them).
    QMainWindow *mainWindow() const { return m_windowMain; }
    TWQTMovieView *movieView() const { return m_qtMovieView; }
    TWColoredTableView *resultsTable() const { return m_resultsTable; }
    QComboBox *bitDepthPopUp() const { return m_bitDepthPopUp; }
    QComboBox *filterPopUp() const { return m_filterPopUp; }
    QLineEdit *refBlackField() const { return m_refBlackField; }
    QLineEdit *refWhiteField() const { return m_refWhiteField; }
    QPushButton *processButton() const { return m_processButton; }
    platform::ProgressSheet &progressSheet() { return m_windowProgress; }
    platform::FileTypePopUp &exportPopUp() { return m_exportPopUp; }

    // TableDataSource
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void didClickTableColumn(platform::TableView &table, const QString &column) override;
    void selectionDidChange(platform::TableView &table) override;

    // MyDocumentWindow
    void showProgressSheet() override;
    void endProgressSheet() override;
    void setProgressSheetMax(double maxValue) override;
    void setProgressSheetValue(double value, const QString &remainingText) override;
    void setProgressSheetLabel(const QString &text) override;
    void setFrameCountText(const QString &text) override;
    void resultsDidChange() override;
    void presentMessage(const QString &message, const QString &informativeText) override;

private:
    void setupSorting();
    QList<SortKey> sortKeys() const;
    void showDetailLine();
    int bitDepthTag() const;

    std::shared_ptr<MyDocumentModel> m_model;
    ResultRows m_filteredResultsArray;
    QPointer<QMainWindow> m_windowMain;
    TWQTMovieView *m_qtMovieView = nullptr;
    TWColoredTableView *m_resultsTable = nullptr;
    QComboBox *m_bitDepthPopUp = nullptr;
    QComboBox *m_filterPopUp = nullptr;
    QLineEdit *m_refBlackField = nullptr;
    QLineEdit *m_refWhiteField = nullptr;
    QLineEdit *m_flashFrameLengthField = nullptr;
    QPushButton *m_processButton = nullptr;
    platform::ProgressSheet m_windowProgress;
    QString m_frameCountText;
    QString m_remainingText;
    platform::FileTypePopUp m_exportPopUp;
    std::unique_ptr<platform::SavePanel> m_exportPanel;
    std::vector<std::unique_ptr<platform::Alert>> m_alerts;
};

} // namespace vantry
