/*
 * Holds one movie and keeps the player, the track list and the tabs for the selected row in step
 * with it. An edit changes m_qtMov, marks the document changed and queues a hand-over to the
 * player, which reports its time back to the movie. A save normally runs on its own thread and
 * takes the movie along, so m_isSaving makes the timecode timer, the edit observer and the queued
 * view reset stand back meanwhile. The movie is detached on one thread before the other attaches
 * it. setupWindow builds the window and windowControllerDidLoadNib fills it; a movie loaded
 * earlier waits for that.
 */
#include "MyDocument.h"

#include "Alert.h"
#include "Application.h"
#include "FilePanels.h"
#include "Format.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieWriter.h"
#include "SafeReplace.h"
#include "TWAlert.h"
#include "TWClipView.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWMovTrack.h"
#include "TWQTWindow.h"
#include "TWQuickTime.h"
#include "TWTimecode.h"
#include "TWTrackTableView.h"
#include "TWTrackTextFieldCell.h"
#include "UserDefaults.h"
#include "VelmoraRules.h"
#include "WindowController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace velmora {

namespace {

struct TabInfo
{
    const char *identifier;
    const char *label;
};

// The identifier is the key into m_tabViews and the value of a page's "tabIdentifier" property,
// while the label is just what the user reads. The order here does not decide the order of the
// tabs; that comes from the addTab calls in tableViewSelectionDidChange.
const TabInfo kTabs[] = {
    {"tabInfo", "Info"},
    {"tabQuickTasks", "Quick Tasks"},
    {"tabSettings", "Settings"},
    {"tabConform", "Conform"},
    {"tabChapters", "Chapters"},
    {"tabMetadata", "Metadata"},
    {"tabMedia", "Media"},
    {"tabAttributes", "Encoding Attributes"},
};

// An identifier that is missing from kTabs serves as its own label, so the tab still gets a title.
QString tabLabel(const QString &identifier)
{
    for (const TabInfo &tab : kTabs)
        if (identifier == QLatin1String(tab.identifier))
            return QString::fromLatin1(tab.label);
    return identifier;
}

// Null when the movie has no video track, so callers must be ready for that.
std::shared_ptr<platform::Track> firstVideoTrack(const platform::Movie &movie)
{
    const auto tracks = movie.tracksOfMediaType(platform::MediaType::video);
    return tracks.empty() ? nullptr : tracks.front();
}

} // namespace

// The actions look up the movie view when they run, not here, because the view is created later in
// setupWindow. The empty movie at the end goes through loadQTMovie before any window is loaded, so
// it sets up the movie, its observer and the rows but touches no view.
MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
{
    setFileType(kTypeName);
    addAction(QStringLiteral("fastForward"), [this] { fastForward(); });
    addAction(QStringLiteral("rewind"), [this] { rewind(); });
    addAction(QStringLiteral("stopPlayback"), [this] { stopPlayback(); });
    addAction(QStringLiteral("fullscreenVideo"), [this] { fullscreenVideo(); });
    addAction(QStringLiteral("openInDefaultPlayer"), [this] { openInDefaultPlayer(); });
    addAction(QStringLiteral("exportQTMovie"), [this] { exportQTMovie(); });
    addAction(QStringLiteral("exportFrame"), [this] { exportFrame(); });
    addAction(QStringLiteral("stepForward"), [this] {
        if (m_qtMovieView)
            m_qtMovieView->stepForward();
    });
    addAction(QStringLiteral("stepBackward"), [this] {
        if (m_qtMovieView)
            m_qtMovieView->stepBackward();
    });
    addAction(QStringLiteral("togglePlayback"), [this] {
        if (!m_qtMovieView)
            return;
        // Any rate other than zero counts as playing, so during fast forward or rewind this pauses
        // instead of switching to normal play.
        if (m_qtMovieView->rate() != 0.0f)
            m_qtMovieView->pause();
        else
            m_qtMovieView->play();
    });
    // Every edit marks the document changed: the view then shows the movie as edited.
    connect(this, &platform::Document::changeCountChanged, this, [this] { scheduleMovieViewReset(); });
    // Integer division gives 33 ms, about thirty updates a second.
    m_timecodeTimer.setInterval(1000 / 30);
    connect(&m_timecodeTimer, &QTimer::timeout, this, &MyDocument::updateTimecode);
    // An untitled document holds an empty movie, which its edits fill.
    loadQTMovie(platform::Movie::makeEmpty());
}

// Both worker threads use this object, so they must have ended before its members go. Destroying a
// std::thread that is still joinable would also end the program.
MyDocument::~MyDocument()
{
    if (m_saveThread.joinable())
        m_saveThread.join();
    waitForExportThread();
    stopObserving();
    m_timecodeTimer.stop();
}

// ---- The movie and the track list ---------------------------------------------------------------------------

bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    TWLog::appendLog(QStringLiteral("Loading QuickTime movie %@"), path);
    // Checking first separates two failures for the user: a readable file that is no movie, and a
    // file that cannot be read. An error found while opening gets its own text further down.
    if (!platform::Movie::canOpen(path)) {
        TWLog::appendLog(QStringLiteral("Error loading movie: %@"), QStringLiteral("not a QuickTime movie"));
        if (error)
            *error = QFileInfo(path).isReadable() ? QStringLiteral("The file is not a QuickTime movie.")
                                                  : QStringLiteral("The file cannot be read.");
        return false;
    }
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        TWLog::appendLogAndPrint(QStringLiteral("Error loading movie: %@"), opened.errorText);
        if (error)
            *error = QStringLiteral("The movie could not be read: %1").arg(opened.errorText);
        return false;
    }
    return loadQTMovie(opened.movie);
}

// Used to reload the document from the file a save has just written. It reports failure only
// through the log and the result, and on a failed open the document keeps the movie it had.
bool MyDocument::loadMovieFromURL(const QString &path)
{
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        TWLog::appendLog(QStringLiteral("Error loading movie: %@"), opened.errorText);
        return false;
    }
    return loadQTMovie(opened.movie);
}

// Every way of getting a movie ends here: the empty start, opening a file and the reload after a
// save. A null movie is refused before anything changes. The player is skipped until the window is
// loaded, and windowControllerDidLoadNib catches up on it. The selection handler runs last because
// the tabs it fills read the new rows and the new movie.
bool MyDocument::loadQTMovie(const std::shared_ptr<platform::Movie> &movie)
{
    try {
        if (!movie)
            return false;
        m_qtMov = movie;
        m_qtMov->attachToCurrentThread();
        // Zero means not yet worked out. The frame length belongs to the previous movie, so
        // qtTimeStringFromFormatString has to compute it again.
        m_oneFrameLength = 0;
        if (m_uiLoaded)
            resetQTMovieView();
        observeMovie();
        loadTracks(false);
        selectMovieRowIfNone();
        tableViewSelectionDidChange();
        return true;
    } catch (const std::exception &e) {
        TWLog::appendLogAndPrint(QStringLiteral("Exception loading movie: %@"), QString::fromUtf8(e.what()));
        return false;
    }
}

// The observation is bound to one movie object, so it must be renewed whenever m_qtMov is
// replaced; the old token is removed first, or edits of the former movie would still arrive. Token
// 0 means no observation. The callback holds a QPointer, as a notification delivered through the
// main thread may come after the document is gone.
void MyDocument::observeMovie()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    if (m_movieObservation)
        center.removeObserver(m_movieObservation);
    m_movieObservation = 0;
    if (!m_qtMov)
        return;
    // Only this document's own movie; the batch edits other movies on its own thread.
    QPointer<MyDocument> self(this);
    m_movieObservation = center.addObserver(
        platform::MovieEdit::movieEditedNotification(),
        m_qtMov.get(),
        [self](const platform::Notification &) {
            if (!self || !self->m_qtMov || self->m_isSaving)
                return;
            TWLog::appendLog(QStringLiteral("movie was edited"));
            // A different number of rows means a track was added or removed, and that marks the
            // document changed here. An edit that keeps the count only refreshes the rows and the
            // view, and leaves the change count to the code that made the edit.
            const int rows = self->trackRowCount();
            self->loadTracks(false);
            if (rows != self->trackRowCount())
                self->updateChangeCount(platform::ChangeType::Done);
            self->scheduleMovieViewReset();
        },
        platform::NotificationCenter::Delivery::MainThread);
}

// Can be called more than once, as close and the destructor both do: the list is emptied and the
// token zeroed after the first pass.
void MyDocument::stopObserving()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    for (platform::NotificationCenter::Token token : m_observations)
        center.removeObserver(token);
    m_observations.clear();
    if (m_movieObservation)
        center.removeObserver(m_movieObservation);
    m_movieObservation = 0;
}

// Rebuilds the rows from the movie, sorted by track ID, so a track keeps its place when its start
// or length changes. Without a movie the list becomes empty. With reselect false the tabs are not
// refilled; the caller does that where it is needed.
void MyDocument::loadTracks(bool reselect)
{
    std::vector<std::shared_ptr<TWMovTrack>> rows;
    if (m_qtMov) {
        std::vector<std::shared_ptr<platform::Track>> tracks = m_qtMov->tracks();
        std::stable_sort(
            tracks.begin(), tracks.end(), [](const auto &a, const auto &b) { return a->trackID() < b->trackID(); });
        for (const std::shared_ptr<platform::Track> &track : tracks)
            rows.push_back(TWMovTrack::trackWithQTTrack(track));
    }
    m_trackArray = std::move(rows);
    if (m_trackTableView)
        m_trackTableView->reloadData();
    if (reselect)
        tableViewSelectionDidChange();
}

void MyDocument::selectMovieRowIfNone()
{
    // A loaded movie shows its Movie row, and with it the movie's Info, until the person picks another row.
    if (!m_trackTableView || !m_qtMov || m_trackTableView->selectedRow() >= 0)
        return;
    // Signals are blocked so that this selection does not fill the tabs by itself. Both callers
    // run tableViewSelectionDidChange straight afterwards, which then happens once.
    const QSignalBlocker block(m_trackTableView->selectionModel());
    m_trackTableView->selectRowIndexes({0}, false);
}

// Row 0 is the movie, so tracks start at row 1. With three tracks, rows 1 to 3 give entries 0 to
// 2, while -1 (no selection), 0 and 4 give null.
std::shared_ptr<TWMovTrack> MyDocument::trackAtRow(int row) const
{
    if (row < 1 || row > int(m_trackArray.size()))
        return nullptr;
    return m_trackArray[size_t(row - 1)];
}

std::shared_ptr<TWMovTrack> MyDocument::selectedTrack() const
{
    if (!m_trackTableView || !m_qtMov)
        return nullptr;
    return trackAtRow(m_trackTableView->selectedRow());
}

// Compares objects, not track IDs, so the argument must be one of the objects now in m_trackArray.
// Otherwise the selection stays as it is.
void MyDocument::selectTrack(const std::shared_ptr<TWMovTrack> &track)
{
    if (!track || !m_trackTableView)
        return;
    for (size_t i = 0; i < m_trackArray.size(); ++i)
        if (m_trackArray[i] == track)
            selectRow(int(i) + 1);
}

// A negative row clears the selection. Row 0 selects the movie.
void MyDocument::selectRow(int row)
{
    if (!m_trackTableView)
        return;
    if (row < 0)
        m_trackTableView->deselectAll();
    else
        m_trackTableView->selectRowIndexes({row}, false);
}

// Finds the track in the current movie by ID instead of using the one the row object holds,
// because edits must go to the movie that will be saved. Null means the ID no longer exists there,
// and callers have to check for it.
std::shared_ptr<platform::Track> MyDocument::qtTrackForTrack(const TWMovTrack &track) const
{
    if (!m_qtMov)
        return nullptr;
    std::shared_ptr<platform::Track> found;
    for (const std::shared_ptr<platform::Track> &candidate : m_qtMov->tracks())
        if (int(candidate->trackID()) == track.trackID())
            found = candidate; // the last match in the movie's order
    return found;
}

// Takes the duration of the sample at media time 0 as the frame length, so it describes the first
// frame and not an average. The result is 0 without media, without samples, or when no sample lies
// at time 0.
int32_t MyDocument::trackFrameDuration(const platform::Track &track)
{
    if (!track.hasMedia() || track.sampleCount() == 0)
        return 0;
    const std::optional<uint32_t> sample = track.sampleIndexAtMediaTime(0);
    return sample ? int32_t(track.sampleDuration(*sample)) : 0;
}

// Hands the current movie to the player and puts the player back at the time it had. During a save
// the movie may be in use on the save's thread, so its own time is set only if it can be attached
// to this one.
void MyDocument::resetQTMovieView()
{
    if (!m_qtMovieView)
        return;
    const platform::MovieTime time = m_qtMovieView->currentTime();
    if (m_qtMov) {
        // The view takes the movie as it is now, unsaved edits included, and stays at its time.
        m_qtMovieView->setMovie(*m_qtMov, true);
        m_qtMovieView->setCurrentTime(time);
        // Remembers which movie, and which state of it, the player now shows.
        // scheduleMovieViewReset compares these two values to see whether a hand-over is still
        // due.
        m_viewMovie = m_qtMov.get();
        m_viewEditCount = m_qtMov->editCount();
        // The document's movie is at the view's time (also a movie just loaded by a save).
        if (!m_isSaving || m_qtMov->attachToCurrentThread())
            m_qtMov->setCurrentTime(m_qtMovieView->currentTime());
    } else {
        m_qtMovieView->clearMovie();
        m_viewMovie = nullptr;
    }
    if (m_trackTableView)
        m_trackTableView->reloadData();
}

// Gathers all requests made before the event loop runs again into one reset, since handing over
// the movie for each small edit would be wasteful. The flag is cleared at the start of the
// callback, so an edit made during the reset can queue another.
void MyDocument::scheduleMovieViewReset()
{
    if (m_viewResetScheduled)
        return;
    m_viewResetScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_viewResetScheduled = false;
        // While a save holds the movie the view keeps what it has; the save's end hands it over again.
        if (m_isSaving || !m_qtMov)
            return;
        // A direct reset may already have done the work. After a track is moved, for example, the
        // change count queues a reset, incrementTrackOffset then resets the view itself, and the
        // queued call finds the same movie and edit count and does nothing.
        if (m_viewMovie != m_qtMov.get() || m_viewEditCount != m_qtMov->editCount())
            resetQTMovieView();
    });
}

QStringList MyDocument::tabIdentifiers() const
{
    QStringList identifiers;
    if (!m_tabView)
        return identifiers;
    for (int i = 0; i < m_tabView->count(); ++i)
        identifiers << m_tabView->widget(i)->property("tabIdentifier").toString();
    return identifiers;
}

QString MyDocument::selectedTabIdentifier() const
{
    if (!m_tabView || !m_tabView->currentWidget())
        return QString();
    return m_tabView->currentWidget()->property("tabIdentifier").toString();
}

// The identifier is stored on the page itself so that tabIdentifiers and selectedTabIdentifier can
// read it back without relying on the visible label. An identifier with no page in m_tabViews adds
// nothing.
void MyDocument::addTab(const QString &identifier)
{
    QWidget *view = m_tabViews.value(identifier);
    if (!view || !m_tabView)
        return;
    view->setProperty("tabIdentifier", identifier);
    m_tabView->addTab(view, tabLabel(identifier));
}

// Shows a panel in a scroll area by wrapping it in a new clip view. If the panel is already in the
// layout of the widget shown there, nothing is rebuilt.
void MyDocument::setView(QWidget *view, QScrollArea *container)
{
    if (!view || !container)
        return;
    if (container->widget() && container->widget()->layout() && container->widget()->layout()->indexOf(view) >= 0)
        return;
    // takeWidget gives the old clip view back to us, so we must delete it. Its children would go
    // with it, which is why the two shared settings panels move to the holder first.
    QWidget *old = container->takeWidget();
    if (old) {
        // Keep the panels: only the clip view goes.
        for (QWidget *panel : {m_viewMovieSettings, m_viewTimecode})
            if (panel && panel->parentWidget() == old)
                panel->setParent(m_panelHolder);
        old->deleteLater();
    }
    container->setWidget(new TWClipView(view));
}

// Rebuilds the tabs for the selected row. The movie row gets Info, Quick Tasks, Settings, Conform,
// Chapters and Metadata. A track gets Info, Quick Tasks, then Settings for type 3 or Media for
// other types, then Metadata, and Encoding Attributes for type 1. Without a valid row only the
// first two remain.
void MyDocument::tableViewSelectionDidChange()
{
    if (!m_tabView || !m_trackTableView)
        return;
    const int row = m_trackTableView->selectedRow();
    // Removing and adding pages changes the current tab several times; blocking the signals keeps
    // listeners from reacting to these steps. removeTab does not delete the page, so the widgets
    // in m_tabViews can be added again.
    const QSignalBlocker blocker(m_tabView);
    while (m_tabView->count() > 0)
        m_tabView->removeTab(0);
    addTab(QStringLiteral("tabInfo"));
    addTab(QStringLiteral("tabQuickTasks"));
    clearChapterThumbCache();
    if (row == 0 && m_qtMov) {
        setView(m_viewMovieSettings, m_settingsView);
        loadMovieSettings();
        loadMovieMetadata();
        m_infoController.showInfoForMovie(*m_qtMov);
        addTab(QStringLiteral("tabSettings"));
        addTab(QStringLiteral("tabConform"));
        addTab(QStringLiteral("tabChapters"));
        addTab(QStringLiteral("tabMetadata"));
        // Index 1 is Quick Tasks, as Info was added first.
        m_tabView->setCurrentIndex(1);
        return;
    }
    const std::shared_ptr<TWMovTrack> element = trackAtRow(row);
    if (!element)
        return;
    if (const std::shared_ptr<platform::Track> track = element->track())
        m_infoController.showInfoForTrack(*track);
    // A track without a known type becomes 0 and takes the general path with the plain Media tab.
    const int type = element->trackType().value_or(0);
    if (type == 3) {
        setView(m_viewTimecode, m_settingsView);
        addTab(QStringLiteral("tabSettings"));
        loadTimecodeDataForTrack(element);
    } else {
        if (type == 4) {
            // The text box: the top at 85 % of the track's height, the box below it.
            const QRectF bounds = element->trackBounds();
            // Rounded down to whole pixels: a height of 486 gives 413.1, so the top is 413 and the
            // box height 486 - 413 = 73.
            const int top = int(std::floor(0.85 * bounds.height()));
            m_mediaTextFields.value(QStringLiteral("mediaTextBoxPositionTop"))
                ->setText(platform::format(QStringLiteral("%i"), top));
            m_mediaTextFields.value(QStringLiteral("mediaTextBoxSizeWidth"))
                ->setText(QString::number(int(bounds.width())));
            m_mediaTextFields.value(QStringLiteral("mediaTextBoxSizeHeight"))
                ->setText(QString::number(int(bounds.height() - top)));
        }
        // Two panels share the one Media tab, so the map entry is switched to the right panel
        // before addTab looks it up.
        m_tabViews[QStringLiteral("tabMedia")] = type == 4 ? m_viewMediaText : m_viewMedia;
        addTab(QStringLiteral("tabMedia"));
    }
    addTab(QStringLiteral("tabMetadata"));
    if (type == 1) {
        loadImageDescriptionExtensionsForTrack(element);
        addTab(QStringLiteral("tabAttributes"));
    }
    loadMediaDataForTrack(element);
    clearMetadataRows();
    loadTrackMetadata(element);
    // Index 2 is the first tab after Info and Quick Tasks: Settings for type 3, Media for other
    // types.
    m_tabView->setCurrentIndex(2);
}

// ---- Window ------------------------------------------------------------------------------------------------

void MyDocument::preparePanel(platform::SavePanel &panel, const QString &title) const
{
    // A document without a file leaves the panel's folder as it was.
    panel.setTitle(title);
    if (!fileURL().isEmpty())
        panel.setDirectoryURL(QFileInfo(fileURL()).absolutePath());
}

// True only for the Remove button; any other answer counts as no, so a caller removes nothing
// unless told to.
bool MyDocument::askToRemove(const QString &question)
{
    const long answer = TWAlert::alertSheetWithMessageText(
        question, QStringLiteral("Remove"), QStringLiteral("Cancel"), QString(), QString(), windowMain(), true);
    return answer == platform::Alert::kDefaultReturn;
}

QWidget *MyDocument::makePlaceholderPanel(const QString &title)
{
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    auto *label = new QLabel(title, panel);
    label->setEnabled(false);
    layout->addWidget(label);
    layout->addStretch(1);
    return panel;
}

QLineEdit *MyDocument::mediaTextField(const QString &name) const
{
    return m_mediaTextFields.value(name);
}

// Creates the widgets once and keeps them for the life of the window; later only their placement
// among tabs and holder changes. No movie data is filled in here, as that follows in
// windowControllerDidLoadNib.
void MyDocument::setupWindow(QMainWindow &window)
{
    m_window = &window;
    window.resize(1100, 720);
    auto *central = new QWidget(&window);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(8, 8, 8, 8);
    auto *splitter = new QSplitter(Qt::Vertical, central);

    // The movie view and the running timecode.
    auto *top = new QWidget(splitter);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    m_qtMovieView = new TWQTMovieView(top);
    m_qtMovieView->setObjectName(QStringLiteral("qtMovieView"));
    topLayout->addWidget(m_qtMovieView, 1);
    auto *timecodeRow = new QHBoxLayout;
    timecodeRow->addStretch(1);
    m_movieTimecodeText = new QLineEdit(top);
    m_movieTimecodeText->setObjectName(QStringLiteral("movieTimecodeText"));
    m_movieTimecodeText->setAlignment(Qt::AlignCenter);
    m_movieTimecodeText->setFixedWidth(130);
    QFont mono = m_movieTimecodeText->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setPointSizeF(mono.pointSizeF() * 1.3);
    m_movieTimecodeText->setFont(mono);
    timecodeRow->addWidget(m_movieTimecodeText);
    timecodeRow->addStretch(1);
    topLayout->addLayout(timecodeRow);

    // The track list and the tabs.
    auto *bottom = new QSplitter(Qt::Horizontal, splitter);
    m_trackTableView = new TWTrackTableView(bottom);
    m_trackTableView->setObjectName(QStringLiteral("trackTableView"));
    // One cell object serves the whole Track column, so willDisplayCell has to set its title anew
    // for each row.
    m_trackCell = new TWTrackTextFieldCell(m_trackTableView);
    m_plainCell = new platform::TableCell(m_trackTableView);
    m_trackTableView->addTableColumn(QStringLiteral("trackView"), QStringLiteral("Track"), 150, m_trackCell);
    m_trackTableView->addTableColumn(QStringLiteral("in"), QStringLiteral("In"), 100, nullptr, true);
    m_trackTableView->addTableColumn(QStringLiteral("duration"), QStringLiteral("Duration"), 100, nullptr, true);
    m_trackTableView->addTableColumn(
        QStringLiteral("enabled"), QStringLiteral("Enabled"), 60, new platform::ButtonCell(m_trackTableView), true);
    m_trackTableView->setRowHeightPixels(26);
    m_trackTableView->setMinimumWidth(420);
    m_trackTableView->setDataSource(this);

    m_tabView = new QTabWidget(bottom);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    m_infoText = new QTextEdit;
    m_infoText->setReadOnly(true);
    m_infoController.setInfoTextView(m_infoText);
    m_tabViews.insert(QStringLiteral("tabInfo"), m_infoText);
    m_tabViews.insert(QStringLiteral("tabQuickTasks"), makeQuickTasksTab());
    m_settingsView = new QScrollArea;
    m_settingsView->setWidgetResizable(true);
    m_settingsView->setFrameShape(QFrame::NoFrame);
    m_tabViews.insert(QStringLiteral("tabSettings"), m_settingsView);
    m_viewMovieSettings = makeMovieSettingsView();
    m_viewTimecode = makeTimecodeView();
    m_tabViews.insert(QStringLiteral("tabConform"), makeConformTab());
    m_tabViews.insert(QStringLiteral("tabChapters"), makeChaptersTab());
    m_tabViews.insert(QStringLiteral("tabMetadata"), makeMetadataTab());
    m_viewMedia = makeMediaView();
    m_viewMediaText = new QWidget;
    auto *form = new QFormLayout(m_viewMediaText);
    for (const char *name : {"mediaTextText",
                             "mediaTextBoxPositionLeft",
                             "mediaTextBoxPositionTop",
                             "mediaTextBoxSizeWidth",
                             "mediaTextBoxSizeHeight"}) {
        auto *field = new QLineEdit(m_viewMediaText);
        field->setObjectName(QString::fromLatin1(name));
        m_mediaTextFields.insert(QString::fromLatin1(name), field);
    }
    form->addRow(QStringLiteral("Text:"), m_mediaTextFields.value(QStringLiteral("mediaTextText")));
    form->addRow(QStringLiteral("Left:"), m_mediaTextFields.value(QStringLiteral("mediaTextBoxPositionLeft")));
    form->addRow(QStringLiteral("Top:"), m_mediaTextFields.value(QStringLiteral("mediaTextBoxPositionTop")));
    form->addRow(QStringLiteral("Width:"), m_mediaTextFields.value(QStringLiteral("mediaTextBoxSizeWidth")));
    form->addRow(QStringLiteral("Height:"), m_mediaTextFields.value(QStringLiteral("mediaTextBoxSizeHeight")));
    completeMediaTextView(*form);
    m_tabViews.insert(QStringLiteral("tabMedia"), m_viewMedia);
    m_tabViews.insert(QStringLiteral("tabAttributes"), makeAttributesTab());
    // Panels wait in a hidden holder while no tab shows them.
    m_panelHolder = new QWidget(central);
    m_panelHolder->hide();
    // Gives each page a parent from the start, so pages that no tab shows are hidden and still
    // destroyed with the window.
    for (QWidget *view : m_tabViews)
        view->setParent(m_panelHolder);
    // These three are not in m_tabViews at this point: the text panel takes over the Media entry
    // only when needed, and the two settings panels are shown inside the scroll area.
    for (QWidget *view : {m_viewMediaText, m_viewMovieSettings, m_viewTimecode})
        view->setParent(m_panelHolder);

    // The track list with the add-track button under it.
    auto *trackColumn = new QWidget(bottom);
    auto *trackColumnLayout = new QVBoxLayout(trackColumn);
    trackColumnLayout->setContentsMargins(0, 0, 0, 0);
    trackColumnLayout->addWidget(m_trackTableView, 1);
    trackColumnLayout->addWidget(makeAddTrackButton(), 0, Qt::AlignLeft);
    // A QSplitter takes in a child as soon as it is created with the splitter as parent, and
    // addWidget moves one that is already there to the end. These calls therefore fix the order,
    // track column 0 and tabs 1, which the stretch factor below counts on.
    bottom->addWidget(trackColumn);
    bottom->addWidget(m_tabView);
    bottom->setStretchFactor(1, 1);
    // The same holds here: movie view 0, lower part 1, sharing spare height 3 to 2.
    splitter->addWidget(top);
    splitter->addWidget(bottom);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    outer->addWidget(splitter);
    window.setCentralWidget(central);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);
    m_keyHandler = new TWQTWindow(&window);
}

// The first moment at which the movie and the window both exist. m_uiLoaded is set before anything
// else so that later loads reach the player by themselves, while a movie read earlier is handed
// over now.
void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    platform::Document::windowControllerDidLoadNib(controller);
    m_uiLoaded = true;
    try {
        if (m_qtMov)
            resetQTMovieView();
    } catch (const std::exception &e) {
        TWLog::appendLogAndPrint(QStringLiteral("Exception loading movie: %@"), QString::fromUtf8(e.what()));
    }
    m_qtMovieView->setControllerVisible(true);
    m_qtMovieView->setDelegate(this);
    auto &center = platform::NotificationCenter::defaultCenter();
    QPointer<MyDocument> self(this);
    // The observers listen to this document's own table only, so a nudge in another window does
    // not move a track here. The tokens are kept for stopObserving.
    m_observations.push_back(
        center.addObserver(TWTrackTableView::kIncrementFrameNotification, m_trackTableView, [self](const auto &) {
            if (self)
                self->incrementTrackByOneFrame();
        }));
    m_observations.push_back(
        center.addObserver(TWTrackTableView::kDecrementFrameNotification, m_trackTableView, [self](const auto &) {
            if (self)
                self->decrementTrackByOneFrame();
        }));
    // The movie row must be selected before the tabs are built, or they would be built for no
    // selection. The timer starts last, when the widgets it writes to are filled.
    selectMovieRowIfNone();
    tableViewSelectionDidChange();
    populateMetadataPopUp();
    m_timecodeTimer.start();
}

QWidget *MyDocument::windowMain() const
{
    return m_window;
}

// Runs on each timer tick and reads the time from m_qtMov, which movieViewTimeDidChange keeps
// equal to the player's. It stands back during a save, when the movie is rewound and may be on
// another thread.
void MyDocument::updateTimecode()
{
    if (!m_qtMov || !m_movieTimecodeText || m_isSaving)
        return;
    if (m_movieTimecodeText->hasFocus())
        return; // the user is typing a timecode
    // At the very end the time equals the duration, and the field keeps the last timecode shown.
    const platform::MovieTime now = m_qtMov->currentTime();
    if (now < m_qtMov->duration())
        m_movieTimecodeText->setText(TWQuickTime::timecodeAtTime(now, *m_qtMov));
}

void MyDocument::openInDefaultPlayer()
{
    if (!fileURL().isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(fileURL()));
}

// ---- Tables ------------------------------------------------------------------------------------------------

void MyDocument::registerTabTable(platform::TableView *table, TabTableHandlers handlers)
{
    // The tabs' tables share this document as data source. Each registers its handlers here, and
    // the data-source methods below look them up by table. A handler left empty gets a neutral
    // default, such as no rows or not editable. Registering a table again replaces its handlers.
    m_tabTables.insert(table, std::move(handlers));
}

const TabTableHandlers *MyDocument::tabTable(const platform::TableView &table) const
{
    const auto found = m_tabTables.constFind(&table);
    return found == m_tabTables.constEnd() ? nullptr : &found.value();
}

int MyDocument::numberOfRows(platform::TableView &table)
{
    if (&table == m_trackTableView)
        return trackRowCount();
    const TabTableHandlers *handlers = tabTable(table);
    return handlers && handlers->numberOfRows ? handlers->numberOfRows() : 0;
}

// Tables of the tabs are answered by their handlers first; what follows is for the track list. An
// unknown row or column gives an empty value.
QVariant MyDocument::objectValue(platform::TableView &table, const QString &column, int row)
{
    if (const TabTableHandlers *handlers = tabTable(table))
        return handlers->objectValue ? handlers->objectValue(column, row) : QVariant();
    if (&table != m_trackTableView || !m_qtMov)
        return QVariant();
    if (row == 0)
        return column == QLatin1String("trackView") ? QVariant(0) : QVariant();
    const std::shared_ptr<TWMovTrack> track = trackAtRow(row);
    if (!track)
        return QVariant();
    // The value is the type number, with the channel label behind it for audio: type 2 with the
    // label "Left" gives "2(Left)". A track of unknown type gives an empty string.
    if (column == QLatin1String("trackView")) {
        const std::optional<int> type = track->trackType();
        QString suffix;
        if (type == 2) {
            const QString label = TWQuickTime::friendlyAudioChannelLabel(track->audioChannelDescription());
            if (!label.isEmpty() && label != QLatin1String("Unknown"))
                suffix = QStringLiteral("(%1)").arg(label);
        }
        return QStringLiteral("%1%2").arg(type ? QString::number(*type) : QString(), suffix);
    }
    if (column == QLatin1String("in") || column == QLatin1String("duration")) {
        // Without a video track the times show with frames "00".
        const std::shared_ptr<platform::Track> video = firstVideoTrack(*m_qtMov);
        const platform::MovieTime time = column == QLatin1String("in") ? track->inPoint() : track->duration();
        return TWQuickTime::formattedQTTime(time, video.get());
    }
    if (column == QLatin1String("enabled"))
        return track->enabled() ? 1 : 0;
    return QVariant();
}

bool MyDocument::shouldEditTableColumn(platform::TableView &table, const QString &column, int row)
{
    if (const TabTableHandlers *handlers = tabTable(table))
        return handlers->shouldEditTableColumn ? handlers->shouldEditTableColumn(column, row) : false;
    // The movie row cannot be edited. This allows every column of a track row; setObjectValue then
    // ignores columns it does not know.
    return &table == m_trackTableView && row > 0;
}

// Writes a track-list edit into the movie. The row object supplies the old range and the ID, while
// the change itself goes to the track found in m_qtMov. The movie is made editable just for the
// edit, and each path after that point must switch it back.
void MyDocument::setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row)
{
    if (const TabTableHandlers *handlers = tabTable(table)) {
        if (handlers->setObjectValue)
            handlers->setObjectValue(value, column, row);
        return;
    }
    if (&table != m_trackTableView || !m_qtMov)
        return;
    const std::shared_ptr<TWMovTrack> element = trackAtRow(row);
    if (!element)
        return;
    const bool timeColumn = column == QLatin1String("in") || column == QLatin1String("duration");
    if (!timeColumn && column != QLatin1String("enabled"))
        return;
    const std::shared_ptr<platform::Track> track = qtTrackForTrack(*element);
    if (!track) {
        platform::Alert alert(QStringLiteral("Unable to find track"),
                              QStringLiteral("OK"),
                              QString(),
                              QString(),
                              QStringLiteral("Velmora could not locate the track."));
        alert.runModal();
        return;
    }
    platform::MovieEdit::setEditable(*m_qtMov, true);
    if (timeColumn) {
        // The typed text becomes a timecode, then a time string in the movie's time scale, then a
        // time. Editing "in" moves the start and keeps the length; editing "duration" keeps the
        // start.
        const int32_t timeScale = m_qtMov->timeScale();
        const platform::MovieTimeRange range = element->timeRange();
        const QString timecode
            = TWTimecode::timecodeFromUserString(value.toString(), false, QStringLiteral("00:00:00:00"));
        const std::optional<platform::MovieTime> time
            = platform::MovieTime::fromString(qtTimeStringFromFormatString(timecode, timeScale));
        // Text that gives no time changes nothing and does not mark the document.
        if (time) {
            QString error;
            const bool changed = column == QLatin1String("in")
                                     ? platform::MovieEdit::setRange(*track, *time, range.duration, &error)
                                     : platform::MovieEdit::setRange(*track, range.time, *time, &error);
            if (changed)
                updateChangeCount(platform::ChangeType::Done);
            else
                TWLog::appendLog(QStringLiteral("Unable to set the track range: %@"), error);
        }
        platform::MovieEdit::setEditable(*m_qtMov, false);
        // Done after failures too, so the table shows the track's real range again and not the
        // rejected text.
        loadTracks(false);
        resetQTMovieView();
        return;
    }
    const bool enabled = value.toBool();
    // The row object is updated by hand because this path does not rebuild the list. Document and
    // row change only when the movie accepted the edit.
    if (platform::MovieEdit::setEnabled(*track, enabled)) {
        element->setEnabled(enabled);
        updateChangeCount(platform::ChangeType::Done);
    }
    platform::MovieEdit::setEditable(*m_qtMov, false);
    resetQTMovieView();
}

// Names audio rows by channel count: 1 is mono, 2 is stereo, 6 is multi-channel, and 0 leaves the
// title empty.
void MyDocument::willDisplayCell(platform::TableView &table, platform::TableCell &cell, const QString &column, int row)
{
    if (const TabTableHandlers *handlers = tabTable(table)) {
        if (handlers->willDisplayCell)
            handlers->willDisplayCell(cell, column, row);
        return;
    }
    if (&table != m_trackTableView || column != QLatin1String("trackView"))
        return;
    auto *trackCell = qobject_cast<TWTrackTextFieldCell *>(&cell);
    if (!trackCell)
        return;
    QString title;
    const std::shared_ptr<TWMovTrack> track = trackAtRow(row);
    if (track && track->trackType() == 2) {
        const quint32 channels = track->channels();
        if (channels == 1)
            title = QStringLiteral("Audio (Mono)");
        else if (channels == 2)
            title = QStringLiteral("Audio (Stereo)");
        else if (channels != 0)
            title = QStringLiteral("Audio (Multi-Channel)");
    }
    // Set for every row, even when empty, because the same cell object draws them all and would
    // otherwise carry an audio title over to the next row.
    trackCell->setCustomTitle(title);
}

platform::TableCell *MyDocument::dataCell(platform::TableView &table, const QString &column, int row)
{
    if (const TabTableHandlers *handlers = tabTable(table))
        return handlers->dataCell ? handlers->dataCell(column, row) : nullptr;
    // The movie row shows no check box.
    if (&table == m_trackTableView && row == 0 && column == QLatin1String("enabled"))
        return m_plainCell;
    return nullptr;
}

void MyDocument::selectionDidChange(platform::TableView &table)
{
    if (&table == m_trackTableView)
        tableViewSelectionDidChange();
    else if (const TabTableHandlers *handlers = tabTable(table); handlers && handlers->selectionDidChange)
        handlers->selectionDidChange();
}

// Works out the movie's frame length on first use and keeps it until loadQTMovie sets it back to
// 0. If the length comes out as 0, it is computed again on the next call.
QString MyDocument::qtTimeStringFromFormatString(const QString &text, int32_t timeScale)
{
    if (m_oneFrameLength == 0 && m_qtMov)
        m_oneFrameLength = TWQuickTime::frameLengthForMovie(*m_qtMov);
    // The namespace is spelled out because this member hides the free function of the same name.
    return velmora::qtTimeStringFromFormatString(text, timeScale, m_oneFrameLength);
}

// ---- Playback and the track nudge ------------------------------------------------------------------------------

void MyDocument::fastForward()
{
    if (m_qtMovieView)
        m_qtMovieView->setRate(nextFastForwardRate(m_qtMovieView->rate()));
}

void MyDocument::rewind()
{
    if (m_qtMovieView)
        m_qtMovieView->setRate(nextRewindRate(m_qtMovieView->rate()));
}

void MyDocument::stopPlayback()
{
    if (m_qtMovieView)
        m_qtMovieView->pause();
}

void MyDocument::fullscreenVideo()
{
    if (!m_qtMovieView)
        return;
    if (m_qtMovieView->isInFullScreenMode())
        m_qtMovieView->exitFullScreenMode();
    else
        m_qtMovieView->enterFullScreenMode();
}

// Carries the player's position over to the document's movie, which the timecode field reads.
// During a save the movie's time is left alone, since the save sets it to the beginning and
// restores it later.
void MyDocument::movieViewTimeDidChange(const platform::MovieTime &time)
{
    if (m_qtMov && !m_isSaving)
        m_qtMov->setCurrentTime(time);
}

// Only the sign of amount counts: a negative value moves the track one step earlier, anything else
// one step later, and its length stays the same. selectedTrack returns null without a movie, so
// m_qtMov can be used freely after that check.
void MyDocument::incrementTrackOffset(int amount)
{
    const std::shared_ptr<TWMovTrack> element = selectedTrack();
    if (!element)
        return;
    const std::shared_ptr<platform::Track> track = qtTrackForTrack(*element);
    if (!track)
        return;
    platform::MovieEdit::setEditable(*m_qtMov, true);
    // One step is 100 units of the movie's time scale: a frame at 29.97 (scale 2997).
    const platform::MovieTime step(100, m_qtMov->timeScale());
    const platform::MovieTimeRange range = element->timeRange();
    const platform::MovieTime start = amount < 0 ? range.time - step : range.time + step;
    QString error;
    const bool moved = platform::MovieEdit::setRange(*track, start, range.duration, &error);
    // Switched back before the result is examined, so a failed move does not leave the movie
    // editable.
    platform::MovieEdit::setEditable(*m_qtMov, false);
    if (!moved) {
        TWLog::appendLog(QStringLiteral("Unable to move the track: %@"), error);
        return;
    }
    updateChangeCount(platform::ChangeType::Done);
    // The row number is read before the reload and selected again after it, so repeated nudges
    // keep hitting the same track. It still fits because rows are sorted by track ID, which a move
    // does not change.
    const int row = m_trackTableView ? m_trackTableView->selectedRow() : -1;
    loadTracks(false);
    if (row >= 0)
        selectRow(row);
    resetQTMovieView();
}

// ---- Progress sheet ---------------------------------------------------------------------------------------------

void MyDocument::showProgress()
{
    // Each run starts uncancelled; without this, a cancel from an earlier run would stop the next
    // one.
    m_processingCancelled = false;
    m_progress.setCancelHandler([this] { cancelProgress(); });
    if (!m_progress.isVisible() && m_window)
        m_progress.show(m_window);
}

void MyDocument::updateProgressLabel(const QString &text)
{
    m_progress.setLabel(text);
}

void MyDocument::setMaxProgress(double maximum)
{
    m_progress.setMaxValue(maximum);
}

void MyDocument::setProgress(double value)
{
    m_progress.setValue(value);
}

void MyDocument::endProgress()
{
    if (m_progress.isVisible())
        m_progress.end();
}

// Just raises a flag. The running work has to look at it and stop by itself, and must still call
// endProgress.
void MyDocument::cancelProgress()
{
    m_processingCancelled = true;
}

// ---- Saving ----------------------------------------------------------------------------------------------------

bool MyDocument::saveDocument()
{
    // The three save commands set this before calling the base class, because writeSafelyToURL
    // uses it to tell a save asked for by the user from one started by a quit.
    m_userSave = true;
    // Takes over the file's present date, so the document and the file agree on it when the base
    // save begins.
    if (!fileURL().isEmpty())
        setFileModificationDate(QFileInfo(fileURL()).lastModified());
    return platform::Document::saveDocument();
}

bool MyDocument::saveDocumentAs()
{
    m_userSave = true;
    return platform::Document::saveDocumentAs();
}

bool MyDocument::saveDocumentTo()
{
    m_userSave = true;
    return platform::Document::saveDocumentTo();
}

// The old path is noted before the base class runs, since a Save As can change it and
// finishFailedSave needs it to go back. From here on m_isSaving keeps observers and timer away
// from the movie.
bool MyDocument::saveToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    m_previousURL = fileURL();
    m_isSaving = true;
    return platform::Document::saveToURL(path, type, operation, error);
}

bool MyDocument::prepareSavePanel(platform::SavePanel &panel)
{
    const QString name = panel.nameFieldStringValue();
    // A bare name such as "clip" becomes "clip.mov"; a name that already has a suffix, or an empty
    // one, is left alone.
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
        panel.setNameFieldStringValue(name + QStringLiteral(".mov"));
    return true;
}

// Collects what the save needs and starts it. A true result means started, not written; the
// outcome is known only when writeToURLOnThread ends.
bool MyDocument::writeSafelyToURL(const QString &path,
                                  const QString &type,
                                  platform::SaveOperation operation,
                                  QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(error);
    if (m_saveThreadRunning) {
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Unable to save"), QStringLiteral("A save operation is already in progress."), windowMain());
        m_isSaving = false;
        return false;
    }
    // With neither a save command nor a pending close behind it, the write is taken to come from a
    // quit.
    if (!m_userSave && !m_isClosing)
        m_isQuitting = true;
    m_isSaving = true;
    if (!m_qtMov)
        return false;
    // The request is copied into the thread, so preferences and paths are those of the moment the
    // save began, whatever the user changes meanwhile.
    SaveRequest request;
    request.path = path;
    request.operation = operation;
    request.previousURL = m_previousURL;
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    request.nonHFSResave = defaults.boolForKey(QStringLiteral("nonHFSResave"));
    request.autoFlatten = int(defaults.integerForKey(QStringLiteral("autoFlatten")));
    // During a quit the write runs on the calling thread, so it is finished before this returns
    // and the program cannot end halfway through it.
    if (m_isQuitting) {
        writeToURLOnThread(request);
        return true;
    }
    // The previous save's thread has finished its work but may not have been joined. Assigning a
    // new thread to one that is still joinable would end the program.
    if (m_saveThread.joinable())
        m_saveThread.join();
    m_saveThreadRunning = true;
    // The movie must be released here before the new thread attaches it at the start of
    // writeToURLOnThread.
    m_qtMov->detachFromCurrentThread();
    platform::Application::beginActivity(); // the program does not quit by itself during the save
    m_saveThread = std::thread([this, request] {
        writeToURLOnThread(request);
        m_saveThreadRunning = false;
        platform::Application::endActivity();
    });
    // The platform takes the save as started; the body reports what it finds and marks the document
    // changed again when nothing was written.
    return true;
}

// Tries a direct write first and falls back to writing a temporary file that then replaces the
// destination. The direct write is skipped when the destination is the movie's own source.
// sheetShown tells the caller that the user has already seen the error, so it is not reported
// twice.
bool MyDocument::writeAnew(const QString &destination, QString *errorText, bool *sheetShown)
{
    platform::Movie &movie = *m_qtMov;
    // A direct write cannot go over a file the movie still reads from.
    bool written = false;
    // Absolute paths are compared, so a relative and a full spelling of the same file count as
    // equal.
    const bool overSource = QFileInfo(destination).absoluteFilePath() == QFileInfo(movie.filePath()).absoluteFilePath();
    if (!overSource)
        written = platform::MovieWriter::writeFlattened(movie, destination, errorText);
    if (written)
        return true;
    if (!overSource)
        QFile::remove(destination + QStringLiteral(".partial")); // nothing of ours is left behind
    TWLog::appendLog(QStringLiteral("Unable to save - creating temp file..."));
    QString replaceError;
    // The movie is written in full to the temporary file before anything is moved, so a failed
    // write leaves the existing file in place.
    const bool replaced = platform::SafeReplace::replaceFile(
        destination,
        [&movie](const QString &temporary, int fd, QString *writeError) {
            return platform::MovieWriter::writeFlattened(movie, temporary, writeError, fd);
        },
        &replaceError,
        [destination](const char *step) {
            TWLog::appendLog(QStringLiteral("Saving to %@: %@"), destination, QString::fromLatin1(step));
        });
    if (replaced)
        return true;
    // These texts must match the ones replaceFile reports word for word. If they are changed
    // there, the failure is still reported, but through the general message in writeToURLOnThread.
    if (replaceError == QLatin1String("Failed to move existing file.")
        || replaceError == QLatin1String("Failed to move file.")) {
        TWLog::appendLog(replaceError == QLatin1String("Failed to move file.")
                             ? QStringLiteral("Failed to move file - restoring old version...")
                             : QStringLiteral("Failed to move old file"));
        // The progress sheet has to be gone before the alert appears on the same window.
        platform::MainThread::perform([this] { endProgress(); }, true);
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to save"), replaceError, windowMain());
        *sheetShown = true;
    }
    *errorText = replaceError;
    return false;
}

void MyDocument::finishFailedSave(const SaveRequest &request, const QString &message, const QString &informativeText)
{
    // Nothing reached the file: the document keeps its changes and, after a failed Save As, its old file.
    platform::MainThread::perform(
        [this, request] {
            // Tests the operation that was asked for, not the one the save fell back to. A plain
            // Save that turned into a Save As keeps its path, as that never changed. A failed Save
            // To touches neither path nor change count, because it only writes a copy.
            if (request.operation == platform::SaveOperation::SaveAs && fileURL() != request.previousURL)
                setFileURL(request.previousURL);
            if (request.operation != platform::SaveOperation::SaveTo)
                updateChangeCount(platform::ChangeType::Done);
        },
        true);
    // An empty message means writeAnew has already told the user.
    if (!message.isEmpty()) {
        platform::MainThread::perform([this] { endProgress(); }, true);
        TWAlert::alertSheetWithMessageText(message, informativeText, windowMain());
    }
}

// Does the whole save, on the save thread or, during a quit, on the calling one. It attaches the
// movie, updates the file in place or writes it anew, reloads the movie if a new file became the
// document's, reports failure and hands the movie back. Anything that touches the window goes
// through MainThread::perform.
void MyDocument::writeToURLOnThread(const SaveRequest &request)
{
    const bool onMainThread = platform::MainThread::isMainThread();
    TWLog::appendLog(QStringLiteral("Saving on main thread: %i"), onMainThread ? 1 : 0);
    m_qtMov->attachToCurrentThread();
    platform::MainThread::perform(
        [this] {
            updateProgressLabel(QStringLiteral("Saving..."));
            showProgress();
        },
        true);
    const QString destination = request.path;
    platform::SaveOperation operation = request.operation;
    const QString mountPoint = TWFileManager::volumeMountPointForPath(QFileInfo(destination).absolutePath());
    const QString fileSystem = fileSystemTypeForPath(destination);
    Q_UNUSED(mountPoint);
    // With the preference on, a plain Save to a volume that is not HFS-like is written anew
    // instead of updated in place. The path stays the same.
    if (request.nonHFSResave && !isHFSLikeFileSystem(fileSystem) && operation == platform::SaveOperation::Save) {
        TWLog::appendLog(QStringLiteral("Non-HFS volume detected - forcing a Save As."));
        operation = platform::SaveOperation::SaveAs;
    }
    platform::Movie &movie = *m_qtMov;
    // The write starts from the beginning of the movie, so the user's position is kept here and
    // restored on every way out.
    const platform::MovieTime remembered = movie.currentTime();
    movie.gotoBeginning();
    TWLog::appendLog(QStringLiteral("Saving to %@..."), destination);

    bool writeNew = false;
    bool succeeded = false;
    bool reported = false;
    QString failureMessage;
    QString failureText;
    QString reason;
    // Only a plain Save can update in place. If the movie does not allow it, or the update fails,
    // the operation becomes Save As to the same path; Save As and Save To go directly to a new
    // write.
    if (!platform::MovieWriter::canUpdateInPlace(movie, &reason) && operation == platform::SaveOperation::Save) {
        TWLog::appendLog(QStringLiteral("Unable to update movie file"));
        operation = platform::SaveOperation::SaveAs;
        writeNew = true;
    } else if (operation == platform::SaveOperation::Save) {
        TWLog::appendLog(QStringLiteral("Saving movie..."));
        QString error;
        if (platform::MovieWriter::updateInPlace(movie, &error)) {
            succeeded = true;
        } else {
            TWLog::appendLog(QStringLiteral("Failed to save movie. Trying to Save As..."));
            TWLog::appendLog(QStringLiteral("%@"), error);
            operation = platform::SaveOperation::SaveAs;
            writeNew = true;
        }
    } else {
        // Save As writes anew; a Save To always writes its copy.
        writeNew = true;
    }

    if (writeNew) {
        bool flatten = true;
        if (m_needsFlattening) {
            TWLog::appendLog(QStringLiteral("Movie needs flattening"));
            // Cleared before the question, so the user is asked at most once for each time the
            // flag is set.
            m_needsFlattening = false;
            // A plain Save that gets this far has already become a Save As, so the question comes
            // up only for Save To, and not then if autoFlatten is 1.
            if (operation != platform::SaveOperation::SaveAs && request.autoFlatten != 1) {
                const long answer = TWAlert::alertSheetWithMessageText(
                    QStringLiteral("This movie needs flattening. Do you wish to flatten it?"),
                    QStringLiteral("Flatten"),
                    QStringLiteral("Don't Flatten"),
                    QString(),
                    QStringLiteral("If the movie is a reference movie, this will put the referenced data inside the "
                                   "file and increase the file size.\n\nIn most cases, you should choose to flatten."),
                    m_progress.window() ? static_cast<QWidget *>(m_progress.window()) : windowMain(),
                    true);
                flatten = answer == platform::Alert::kDefaultReturn;
            }
        }
        if (!flatten) {
            failureMessage = QStringLiteral("Unable to save");
            failureText = QStringLiteral("The movie was not written.");
        } else {
            QString error;
            if (writeAnew(destination, &error, &reported)) {
                succeeded = true;
                QString attributeError;
                // The error is not examined: a file whose type and creator could not be set still
                // counts as saved.
                platform::MovieWriter::setTypeAndCreator(
                    destination, platform::fourCC("MooV"), platform::fourCC("TVOD"), &attributeError);
                // After a Save As the document moves to the new file and loads its movie, so later
                // saves update that file. A Save To leaves the document with its own movie and
                // path.
                if (operation != platform::SaveOperation::SaveTo) {
                    // Released here because the reload runs on the main thread. It replaces
                    // m_qtMov and may destroy the old movie, so the reference named movie must not
                    // be used afterwards unless m_qtMov still points to the same object, which the
                    // ending checks.
                    movie.detachFromCurrentThread();
                    platform::MainThread::perform(
                        [this, destination, remembered] {
                            setFileURL(destination);
                            if (loadMovieFromURL(destination))
                                m_qtMov->setCurrentTime(remembered);
                        },
                        true);
                }
            } else if (!reported) {
                failureMessage = QStringLiteral("Error writing movie");
                failureText = error;
            }
        }
    }

    m_lastSaveSucceeded = succeeded;
    if (!succeeded)
        finishFailedSave(request, failureMessage, failureText);
    // The ending, the same for every way through.
    if (m_qtMov.get() == &movie)
        movie.setCurrentTime(remembered);
    // Hands the movie back: released on this thread, then attached on the main thread, where the
    // view, the timer and further edits use it.
    m_qtMov->detachFromCurrentThread();
    platform::MainThread::perform(
        [this] {
            m_qtMov->attachToCurrentThread();
            endProgress();
        },
        true);
    // Edits made to the view's picture while the save held the movie are shown now.
    platform::MainThread::perform([this] { scheduleMovieViewReset(); }, false);
    // Carries out a close that was put off during the save. The base class is called directly
    // because our own close, while the save thread still counts as running, would only put it off
    // again.
    if (m_isClosing)
        platform::MainThread::perform([this] { platform::Document::close(); }, false);
    // Tells the application that this document no longer holds back the quit. It is posted after
    // failed saves too, or the quit would wait forever.
    if (m_isQuitting)
        platform::MainThread::perform(
            [] { platform::NotificationCenter::defaultCenter().postNotification(kFinishedWritingNotification); }, true);
    m_isSaving = false;
}

// During a save the window stays open and the wish is remembered; the end of writeToURLOnThread
// then closes the document.
bool MyDocument::windowShouldClose(QWidget *window)
{
    if (m_saveThreadRunning) {
        m_isClosing = true;
        return false;
    }
    return platform::Document::windowShouldClose(window);
}

// Closing is put off during a save for the same reason. Otherwise the observers and the timer stop
// first, so nothing reaches for the player while it leaves full screen and lets go of its movie.
void MyDocument::close()
{
    if (m_saveThreadRunning) {
        m_isClosing = true;
        return;
    }
    stopObserving();
    m_timecodeTimer.stop();
    if (m_qtMovieView) {
        m_qtMovieView->pause();
        m_qtMovieView->exitFullScreenMode();
        m_qtMovieView->clearMovie();
    }
    platform::Document::close();
}

bool MyDocument::documentCanQuit()
{
    // Set even when the answer is yes, so that a save already running posts its finished
    // notification at the end.
    m_isQuitting = true;
    // The quit has already reviewed unsaved changes: a document still changed here was answered "Don't
    // Save", so only a save under way holds the quit back (it posts the finished-writing notification).
    return !m_saveThreadRunning && !m_isSaving;
}

} // namespace velmora
