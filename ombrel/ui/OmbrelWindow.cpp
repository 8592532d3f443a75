/*
 * Builds two mirrored sides, a row of controls and a report pane, and leaves the work behind them
 * to a controller. User actions go out through the signal connections and drop observers that
 * setController makes, with the side where one applies; the controller answers through the
 * OmbrelWindowInterface methods, which change the views, fields and report. The window keeps no
 * copy of paths or timecodes but reads them from the line edits on request. setController has to
 * run before the controls are used, because the click handlers call straight through the stored
 * pointer.
 */
#include "OmbrelWindow.h"

#include "Bundle.h"
#include "Colors.h"
#include "FilePanels.h"
#include "OmbrelController.h"
#include "OmbrelMovieView.h"
#include "TWAlert.h"
#include "TWQTWindow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ombrel {

namespace {

// The movie files the panels offer.
const QStringList kMovieTypes
    = {QStringLiteral("mov"), QStringLiteral("qt"), QStringLiteral("m4v"), QStringLiteral("'MooV'")};

} // namespace

OmbrelWindow::OmbrelWindow()
{
    setWindowTitle(QStringLiteral("Ombrel"));
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    auto *sides = new QHBoxLayout;
    sides->addWidget(makeSide(Side::Source), 1);
    sides->addWidget(makeSide(Side::Dest), 1);
    outer->addLayout(sides, 3);

    auto *controls = new QHBoxLayout;
    m_linkBtn = new QCheckBox(central);
    m_linkBtn->setObjectName(QStringLiteral("linkBtn"));
    m_linkLabel = new QLabel(QStringLiteral("Link playheads"), central);
    m_linkLabel->setObjectName(QStringLiteral("linkLabel"));
    m_linkLabel->setBuddy(m_linkBtn);
    m_swapButton = new QPushButton(QStringLiteral("Swap"), central);
    m_checkButton = new QPushButton(QStringLiteral("Check"), central);
    m_checkButton->setDefault(true);
    m_syncButton = new QPushButton(QStringLiteral("Sync Metadata"), central);
    controls->addWidget(m_linkBtn);
    controls->addWidget(m_linkLabel);
    controls->addStretch(1);
    controls->addWidget(m_swapButton);
    controls->addWidget(m_syncButton);
    controls->addWidget(m_checkButton);
    outer->addLayout(controls);

    m_resultsView = new QTextEdit(central);
    m_resultsView->setObjectName(QStringLiteral("resultsView"));
    m_resultsView->setReadOnly(true);
    m_resultsView->setMinimumHeight(160);
    outer->addWidget(m_resultsView, 2);
    setCentralWidget(central);
    resize(1100, 760);
    // The link starts off and greyed; going through setLinkEnabled makes the box and its separate
    // label agree from the start.
    setLinkEnabled(false);
    m_keys = new TWQTWindow(this, TWQTWindow::Keys::TextOnly);
}

// Hands back each token that setController kept. This happens before the base destructor deletes
// the child movie views, so the senders named in the observations still exist at that point.
OmbrelWindow::~OmbrelWindow()
{
    for (platform::NotificationCenter::Token token : m_observations)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Builds one column and stores its widgets in that side's members, so the accessors in the header
// return null until the constructor has made both sides. Object names differ by side, while the
// layout is the same for both.
QWidget *OmbrelWindow::makeSide(Side side)
{
    const bool source = side == Side::Source;
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(source ? QStringLiteral("Source") : QStringLiteral("Destination"), box);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    auto *fileRow = new QHBoxLayout;
    auto *filename = new QLineEdit(box);
    filename->setObjectName(source ? QStringLiteral("sourceFilenameText") : QStringLiteral("destFilenameText"));
    filename->setPlaceholderText(QStringLiteral("Movie file"));
    auto *browse = new QPushButton(QStringLiteral("Browse..."), box);
    fileRow->addWidget(filename, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);

    auto *view = new TWMovieView(box);
    view->setObjectName(source ? QStringLiteral("sourceMovieView") : QStringLiteral("destMovieView"));
    view->setMinimumSize(400, 260);
    view->setControllerVisible(true);
    layout->addWidget(view, 1);

    auto *timecodeRow = new QHBoxLayout;
    auto *timecode = new QLineEdit(box);
    timecode->setObjectName(source ? QStringLiteral("sourceTimecodeText") : QStringLiteral("destTimecodeText"));
    timecode->setAlignment(Qt::AlignCenter);
    // Wide enough for the eleven characters of a full timecode in the field's own font, plus 24
    // pixels to spare.
    timecode->setFixedWidth(QFontMetrics(timecode->font()).horizontalAdvance(QStringLiteral("00:00:00:00")) + 24);
    timecodeRow->addStretch(1);
    timecodeRow->addWidget(new QLabel(QStringLiteral("Timecode:"), box));
    timecodeRow->addWidget(timecode);
    timecodeRow->addStretch(1);
    layout->addLayout(timecodeRow);

    (source ? m_sourceFilenameText : m_destFilenameText) = filename;
    (source ? m_browseSource : m_browseDest) = browse;
    (source ? m_sourceMovieView : m_destMovieView) = view;
    (source ? m_sourceTimecodeText : m_destTimecodeText) = timecode;
    return box;
}

// Call it once for a window: a second call would add another set of connections and observers, and
// each click would then reach the controller twice. The pointer is borrowed, so nothing here
// deletes the controller.
void OmbrelWindow::setController(OmbrelController *controller)
{
    m_controller = controller;
    for (Side side : {Side::Source, Side::Dest}) {
        connect(browseButton(side), &QPushButton::clicked, this, [this, side] { m_controller->browse(side); });
        connect(filenameField(side), &QLineEdit::returnPressed, this, [this, side] { m_controller->modifyPath(side); });
        connect(
            timecodeField(side), &QLineEdit::returnPressed, this, [this, side] { m_controller->changeTimecode(side); });
        connect(movieView(side),
                &TWQTMovieView::currentTimeChanged,
                this,
                [this, side](const platform::MovieTime &time) { m_controller->movieTimeChanged(side, time); });
        // A QPointer turns null when its window is destroyed, so the observer tests it before
        // using the window. Naming the view as sender keeps a drop on one side from reaching the
        // other side's observer.
        QPointer<OmbrelWindow> self(this);
        m_observations.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            TWMovieView::kFilesDroppedNotification,
            movieView(side),
            [self, side](const platform::Notification &notification) {
                if (self && self->m_controller)
                    self->m_controller->filesDroppedOnMovieView(
                        side, notification.userInfo.value(TWMovieView::kFilesKey).toStringList());
            }));
    }
    connect(m_swapButton, &QPushButton::clicked, this, [this] { m_controller->swapMovies(); });
    connect(m_checkButton, &QPushButton::clicked, this, [this] { m_controller->checkAction(); });
    connect(m_syncButton, &QPushButton::clicked, this, [this] { m_controller->syncMetadata(); });
}

// ---- The views ----------------------------------------------------------------------------------------------

void OmbrelWindow::showMovie(Side side, const platform::Movie *movie, bool keepTime)
{
    if (movie)
        movieView(side)->setMovie(*movie, keepTime);
    else
        movieView(side)->clearMovie();
}

void OmbrelWindow::setViewTime(Side side, const platform::MovieTime &time)
{
    movieView(side)->setCurrentTime(time);
}

void OmbrelWindow::stopMovies()
{
    m_sourceMovieView->pause();
    m_destMovieView->pause();
}

// ---- Fields -------------------------------------------------------------------------------------------------

QString OmbrelWindow::filenameText(Side side) const
{
    return filenameField(side)->text();
}

void OmbrelWindow::setFilenameText(Side side, const QString &path)
{
    filenameField(side)->setText(path);
}

QString OmbrelWindow::timecodeText(Side side) const
{
    return timecodeField(side)->text();
}

void OmbrelWindow::setTimecodeText(Side side, const QString &timecode)
{
    // QLineEdit::setText moves the cursor to the end and drops the selection and undo history even
    // for equal text, so an unchanged timecode is left alone.
    if (timecodeField(side)->text() != timecode)
        timecodeField(side)->setText(timecode);
}

bool OmbrelWindow::isTimecodeFieldInFocus(Side side) const
{
    return timecodeField(side)->hasFocus();
}

void OmbrelWindow::endEditingTimecode(Side side)
{
    // On to the side's view, whose arrows step frames.
    movieView(side)->setFocus(Qt::OtherFocusReason);
}

void OmbrelWindow::setLinkEnabled(bool enabled)
{
    // Enabled and checked move together: the link is switched on whenever it becomes possible and
    // off when it does not. A user's earlier untick is therefore lost on the next call with true.
    m_linkBtn->setEnabled(enabled);
    m_linkBtn->setChecked(enabled);
    // The label is a separate widget that stays enabled, so its colour has to be changed by hand
    // to match the box.
    QPalette palette = m_linkLabel->palette();
    palette.setColor(QPalette::WindowText,
                     enabled ? platform::Colors::controlTextColor() : platform::Colors::disabledControlTextColor());
    m_linkLabel->setPalette(palette);
}

bool OmbrelWindow::isLinkOn() const
{
    return m_linkBtn->isChecked();
}

// ---- The report ---------------------------------------------------------------------------------------------

void OmbrelWindow::clearTextView()
{
    m_resultsView->clear();
}

bool OmbrelWindow::isTextViewEmpty() const
{
    return m_resultsView->document()->isEmpty();
}

// Text goes in exactly as given, with no line break added, so separators between blocks have to
// come from the caller; isTextViewEmpty tells it whether one is needed.
void OmbrelWindow::appendText(const QString &text, bool error, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(12);
    font.setBold(bold);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(error ? QColor(Qt::red) : QColor(Qt::black));
    // This cursor is separate from the visible one, so the text lands at the end even if the user
    // has clicked or selected elsewhere in the report. Handing it back to the view then lets the
    // new text be scrolled into sight.
    QTextCursor cursor(m_resultsView->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
    m_resultsView->setTextCursor(cursor);
    m_resultsView->ensureCursorVisible();
}

// ---- Alerts and panels --------------------------------------------------------------------------------------

void OmbrelWindow::alertSheet(const QString &message, const QString &informativeText)
{
    TWAlert::alertSheetWithMessageText(message, informativeText, this);
}

// The side does not affect the panel, so both sides offer the same choice. Cancelling, or
// accepting with nothing chosen, leaves the handler uncalled.
void OmbrelWindow::runOpenPanel(Side side, std::function<void(const QString &path)> handler)
{
    Q_UNUSED(side);
    auto *panel = new platform::OpenPanel;
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setCanCreateDirectories(false);
    panel->setAllowedFileTypes(kMovieTypes);
    panel->beginSheetModalForWindow(this, [panel, handler](int code) {
        const QStringList chosen = code == platform::SavePanel::kOKButton ? panel->URLs() : QStringList();
        delete panel;
        if (!chosen.isEmpty())
            handler(chosen.first());
    });
}

void OmbrelWindow::runSavePanel(const QString &suggestedPath, std::function<void(const QString &path)> handler)
{
    auto *panel = new platform::SavePanel;
    panel->setTitle(QStringLiteral("Save As"));
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes(kMovieTypes);
    // A known path sets both folder and name: /Movies/a.mov opens the panel in /Movies with a.mov
    // filled in. With an empty path the panel keeps its own defaults.
    if (!suggestedPath.isEmpty()) {
        const QFileInfo info(suggestedPath);
        panel->setDirectoryURL(info.absolutePath());
        panel->setNameFieldStringValue(info.fileName());
    }
    // As in runOpenPanel, the callback owns the panel and deletes it whatever the outcome, and the
    // handler runs only with a non-empty path.
    panel->beginSheetModalForWindow(this, [panel, handler](int code) {
        const QString chosen = code == platform::SavePanel::kOKButton ? panel->URL() : QString();
        delete panel;
        if (!chosen.isEmpty())
            handler(chosen);
    });
}

} // namespace ombrel
