#pragma once

#include "Document.h"
#include "FilePanels.h"
#include "MovieTime.h"
#include "MyDocumentChapters.h"
#include "MyDocumentExport.h"
#include "MyDocumentMedia.h"
#include "MyDocumentMetadata.h"
#include "MyDocumentQuickTasks.h"
#include "MyDocumentSettings.h"
#include "MyDocumentTimecode.h"
#include "NotificationCenter.h"
#include "ProgressSheet.h"
#include "TWInfoController.h"
#include "TWQTMovieView.h"
#include "TabTableHandlers.h"
#include "TableView.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class QLineEdit;
class QScrollArea;
class QTabWidget;
class QTextEdit;
class TWMovTrack;
class TWQTWindow;
class TWTrackTableView;
class TWTrackTextFieldCell;

namespace platform {
class Movie;
class Track;
} // namespace platform

namespace velmora {

// A movie document: one open QuickTime movie, its window (the movie view, the track list with the movie in
// row 0 and one row per track by ascending track ID, the tabs of the selected row and the running
// timecode), the keyboard transport and track nudge, and its own save (in place or flattened, on a save
// thread, never risking the file). The work of each tab lives in its own part (MyDocumentMetadata,
// MyDocumentChapters, …), whose operations are the document's own.
class MyDocument : public platform::Document,
                   public platform::TableDataSource,
                   public TWQTMovieViewDelegate,
                   public MyDocumentMetadata,
                   public MyDocumentChapters,
                   public MyDocumentTimecode,
                   public MyDocumentSettings,
                   public MyDocumentMedia,
                   public MyDocumentQuickTasks,
                   public MyDocumentExport
{
    Q_OBJECT
public:
    static inline const QString kFinishedWritingNotification = QStringLiteral("TWDocumentFinishedWriting");
    static inline const QString kTypeName = QStringLiteral("QuickTime Movie");

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    // ---- The movie and the track list -----------------------------------------------------------------
    std::shared_ptr<platform::Movie> qtMov() const { return m_qtMov; }
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    bool loadMovieFromURL(const QString &path);
    bool loadQTMovie(const std::shared_ptr<platform::Movie> &movie);
    void loadTracks(bool reselect = true);
    // Row 0 is the movie (no track model); rows 1… the tracks.
    int trackRowCount() const { return int(m_trackArray.size()) + 1; }
    std::shared_ptr<TWMovTrack> trackAtRow(int row) const;
    std::shared_ptr<TWMovTrack> selectedTrack() const;
    void selectTrack(const std::shared_ptr<TWMovTrack> &track);
    void selectRow(int row);
    // Selects the Movie row when a movie is loaded and no row is selected.
    void selectMovieRowIfNone();
    std::shared_ptr<platform::Track> qtTrackForTrack(const TWMovTrack &track) const;
    static int32_t trackFrameDuration(const platform::Track &track);
    void resetQTMovieView();
    // Hands the movie to the view again once the events now waiting are handled, when it changed since
    // the view last took it (edits made outside the document's own actions, edits coalesced).
    void scheduleMovieViewReset();
    // The per-row tabs.
    QStringList tabIdentifiers() const;
    QString selectedTabIdentifier() const;
    void tableViewSelectionDidChange();

    // ---- Window ------------------------------------------------------------------------------------------
    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;
    QWidget *windowMain() const;
    TWTrackTableView *trackTableView() const { return m_trackTableView; }
    QTabWidget *tabView() const { return m_tabView; }
    TWQTMovieView *qtMovieView() const { return m_qtMovieView; }
    QLineEdit *movieTimecodeText() const { return m_movieTimecodeText; }
    TWInfoController &infoController() { return m_infoController; }
    QLineEdit *mediaTextField(const QString &name) const;
    void updateTimecode();
    void openInDefaultPlayer();

    // The file-type accessory shared by the document's save and open panels (frame export, metadata and
    // chapter panels): each user refills it; choosing an item narrows the panel to that item's types.
    platform::FileTypePopUp &fileTypeAccessoryPopup() { return m_fileTypeAccessory; }
    // Titles a panel of the document with its action and opens it in the movie's folder.
    void preparePanel(platform::SavePanel &panel, const QString &title) const;
    // Asks on the document window, waiting for the answer, with "Remove" (default) and "Cancel"; true for
    // "Remove".
    bool askToRemove(const QString &question);
    // A titled empty panel, for a tab that has nothing to show yet.
    static QWidget *makePlaceholderPanel(const QString &title);

    // ---- Tables --------------------------------------------------------------------------------------------
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    bool shouldEditTableColumn(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    platform::TableCell *dataCell(platform::TableView &table, const QString &column, int row) override;
    void selectionDidChange(platform::TableView &table) override;
    // The tables inside the tabs register here; the track list is served by the document itself.
    void registerTabTable(platform::TableView *table, TabTableHandlers handlers);
    // Typed timecode as a movie time text at the time scale (one frame of the movie per frame).
    QString qtTimeStringFromFormatString(const QString &text, int32_t timeScale);

    // ---- Playback and the track nudge ---------------------------------------------------------------------
    void fastForward() override;
    void rewind() override;
    void stopPlayback() override;
    void fullscreenVideo();
    void incrementTrackOffset(int amount);
    void incrementTrackByOneFrame() { incrementTrackOffset(100); }
    void decrementTrackByOneFrame() { incrementTrackOffset(-100); }
    void movieViewTimeDidChange(const platform::MovieTime &time) override;

    // ---- Progress sheet -------------------------------------------------------------------------------------
    void showProgress();
    void updateProgressLabel(const QString &text);
    void setMaxProgress(double maximum);
    void setProgress(double value);
    void endProgress();
    void cancelProgress();
    bool processingCancelled() const { return m_processingCancelled.load(); }
    platform::ProgressSheet &progressSheet() { return m_progress; }

    // ---- Saving ----------------------------------------------------------------------------------------------
    bool saveDocument() override;
    bool saveDocumentAs() override;
    bool saveDocumentTo() override;
    bool saveToURL(const QString &path,
                   const QString &type,
                   platform::SaveOperation operation,
                   QString *error) override;
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    bool prepareSavePanel(platform::SavePanel &panel) override;
    QStringList writableExtensions() const override { return {QStringLiteral("mov")}; }
    bool windowShouldClose(QWidget *window) override;
    void close() override;
    bool documentCanQuit();
    bool isSaveThreadExecuting() const { return m_saveThreadRunning.load(); }
    bool isSaving() const { return m_isSaving.load(); }
    bool isQuitting() const { return m_isQuitting.load(); }
    bool needsFlattening() const { return m_needsFlattening.load(); }
    void setNeedsFlattening(bool needs) { m_needsFlattening = needs; }
    // What the last save body did, for the tests and the log: true when the file holds the movie.
    bool lastSaveSucceeded() const { return m_lastSaveSucceeded.load(); }

private:
    struct SaveRequest
    {
        QString path;
        platform::SaveOperation operation = platform::SaveOperation::Save;
        QString previousURL;
        bool nonHFSResave = true;
        int autoFlatten = 1;
    };
    void writeToURLOnThread(const SaveRequest &request);
    bool writeAnew(const QString &destination, QString *errorText, bool *sheetShown);
    void finishFailedSave(const SaveRequest &request, const QString &message, const QString &informativeText);
    void observeMovie();
    void stopObserving();
    const TabTableHandlers *tabTable(const platform::TableView &table) const;
    void setView(QWidget *view, QScrollArea *container);
    void addTab(const QString &identifier);

    std::shared_ptr<platform::Movie> m_qtMov;
    std::vector<std::shared_ptr<TWMovTrack>> m_trackArray;
    std::atomic<bool> m_needsFlattening{false};
    std::atomic<bool> m_processingCancelled{false};
    int64_t m_oneFrameLength = 0;
    bool m_uiLoaded = false;
    // The movie the view last took, and its edit count then.
    const platform::Movie *m_viewMovie = nullptr;
    uint64_t m_viewEditCount = 0;
    bool m_viewResetScheduled = false;
    std::thread m_saveThread;
    std::atomic<bool> m_saveThreadRunning{false};
    std::atomic<bool> m_isQuitting{false};
    std::atomic<bool> m_isClosing{false};
    std::atomic<bool> m_isSaving{false};
    std::atomic<bool> m_userSave{false};
    std::atomic<bool> m_lastSaveSucceeded{false};
    QString m_previousURL;
    QTimer m_timecodeTimer;
    platform::ProgressSheet m_progress;
    platform::FileTypePopUp m_fileTypeAccessory{QStringLiteral("Format:")};
    TWInfoController m_infoController;
    std::vector<platform::NotificationCenter::Token> m_observations;
    platform::NotificationCenter::Token m_movieObservation = 0;

    QPointer<QMainWindow> m_window;
    TWQTWindow *m_keyHandler = nullptr;
    TWTrackTableView *m_trackTableView = nullptr;
    TWTrackTextFieldCell *m_trackCell = nullptr;
    platform::TableCell *m_plainCell = nullptr;
    TWQTMovieView *m_qtMovieView = nullptr;
    QTabWidget *m_tabView = nullptr;
    QLineEdit *m_movieTimecodeText = nullptr;
    QTextEdit *m_infoText = nullptr;
    QHash<QString, QWidget *> m_tabViews;
    QHash<const platform::TableView *, TabTableHandlers> m_tabTables;
    QHash<QString, QLineEdit *> m_mediaTextFields;
    QScrollArea *m_settingsView = nullptr;
    QWidget *m_panelHolder = nullptr;
    QWidget *m_viewMovieSettings = nullptr;
    QWidget *m_viewTimecode = nullptr;
    QWidget *m_viewMedia = nullptr;
    QWidget *m_viewMediaText = nullptr;
};

} // namespace velmora
