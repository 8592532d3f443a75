/*
 * Loads the start, flags and reel name of a timecode track into a form and writes the form back to
 * the track. The form's controls share modifyTimecodeData, which decides whether the typed start
 * belongs to the frame on screen and passes on to the rewrite; the Set at Current Position button
 * takes a shorter path. Both paths end in writeStart, which checks the start against the track
 * before changing it, and a successful write is followed by a reload, so the form shows what the
 * track holds. makeTimecodeView must run first, because loading and writing use the control
 * pointers it sets.
 */
#include "MyDocumentTimecode.h"

#include "TimecodeFormControls.h"

#include "Controls.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "TWAlert.h"
#include "TWLog.h"
#include "TWMovTrack.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTime.h"
#include "TWTimecode.h"
#include "TWTimecodeController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace velmora {

namespace {

constexpr int kTimecodeTrackType = 3;

// A null track counts as not being a timecode track, so callers can pass the result of
// selectedTrack() on without a null check of their own.
bool isTimecodeTrack(const std::shared_ptr<TWMovTrack> &track)
{
    return track && track->trackType() == kTimecodeTrackType;
}

// The leading integer of a text, as a typed number is read: white space, a sign and digits; 0 without digits.
int intValueOf(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype position = 0;
    bool negative = false;
    // One sign is taken at most: in "--5" the second sign is not a digit, so the loop below stops
    // at once and the result is 0.
    if (position < trimmed.size()
        && (trimmed.at(position) == QLatin1Char('-') || trimmed.at(position) == QLatin1Char('+'))) {
        negative = trimmed.at(position) == QLatin1Char('-');
        ++position;
    }
    // Wider than int, so the digit that passes INT_MAX is noticed before the value is narrowed:
    // "99999999999" leaves the loop at 9999999999 with INT_MAX, and with a minus sign in front
    // with INT_MIN. "12abc" gives 12.
    long long value = 0;
    for (; position < trimmed.size() && trimmed.at(position).isDigit(); ++position) {
        value = value * 10 + trimmed.at(position).digitValue();
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return int(negative ? -value : value);
}

// Timecode text split into its fields at ":" and ";".
QStringList timecodeFields(const QString &text)
{
    // Drop frame timecode is commonly written with ";" before the frames, so "01:00:00;02" gives
    // four fields as well. Empty parts are kept: "01::02:03" is still four fields, the second one
    // empty.
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    return text.split(separators);
}

// The integer values of the first four fields (missing ones 0), whole: the track decides what it can show.
std::array<int, 4> fieldValues(const QStringList &fields)
{
    // value() gives an empty string past the end of the list, and that reads as 0: "10:20" becomes
    // {10, 20, 0, 0}.
    return {intValueOf(fields.value(0)),
            intValueOf(fields.value(1)),
            intValueOf(fields.value(2)),
            intValueOf(fields.value(3))};
}

} // namespace

// The cast is not checked at run time. It holds because the object is the base part of a
// MyDocument, so it must not be used in this class's constructor or destructor, when the derived
// object does not exist.
MyDocument &MyDocumentTimecode::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentTimecode::document() const
{
    return static_cast<const MyDocument &>(*this);
}

bool MyDocumentTimecode::counterSelected() const
{
    // checkedId() is -1 when no button is checked, so a matrix without a choice is treated as
    // timecode, as is a tab that has not been made.
    return m_timecodeFormatMatrix && m_timecodeFormatMatrix->checkedId() == kCounterRow;
}

int MyDocumentTimecode::currentFrame() const
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    // Without a movie the frame is 0, which leaves a start unchanged when it is subtracted.
    return movie ? TWQuickTime::frameCountForQTTime(movie->currentTime(), *movie) : 0;
}

void MyDocumentTimecode::loadTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    // The QPointer turns null when the view is deleted, so this test also protects the plain
    // pointers to the controls, which go away with the view.
    if (!isTimecodeTrack(track) || !m_viewTimecode)
        return;
    const std::shared_ptr<platform::Track> qtTrack = document().qtTrackForTrack(*track);
    if (!qtTrack)
        return;
    platform::TimecodeDefinition definition;
    QString reelName;
    const QString start = TWTimecodeController::timecodeForTrack(*qtTrack, &definition, &reelName);
    TWLog::appendLog(QStringLiteral("timecode flags: %u"), unsigned(definition.flags));
    // Drop frame is offered only at the rates whose timecode skips frame numbers.
    const bool dropFrameRate = TWTimecodeController::dropFrameAllowed(definition);
    m_timecodeDropFrameCheck->setEnabled(dropFrameRate);
    // writeStart reads isChecked() without asking whether the box is enabled, so a tick left over
    // from another track would be written to this one.
    if (!dropFrameRate)
        m_timecodeDropFrameCheck->setChecked(false);
    if (definition.flags & TWTimecodeController::Counter) {
        // Counter mode keeps the check boxes as they are.
        m_timecodeFormatMatrix->button(kCounterRow)->setChecked(true);
    } else {
        m_timecodeFormatMatrix->button(kTimecodeRow)->setChecked(true);
        m_timecodeDropFrameCheck->setChecked(definition.flags & TWTimecodeController::DropFrame);
        m_timecodeNegativeCheck->setChecked(definition.flags & TWTimecodeController::NegativeTimesOK);
        m_timecode24HourCheck->setChecked(definition.flags & TWTimecodeController::Max24Hour);
    }
    m_timecodeStartText->setText(start);
    m_timecodeReelName->setText(reelName);
}

void MyDocumentTimecode::modifyTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    // The typed value is written as the track's own start here, whatever the start-type pop-up
    // says.
    modifyTimecodeDataForTrack(track, false);
}

void MyDocumentTimecode::modifyTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track, bool setAtCurrentPos)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    // Turns false when the start is refused: the typed text then stays in the field for correction
    // instead of being replaced by the track's start.
    bool refill = true;
    // The movie ends not editable and the tab shows the track again, also when the rewrite throws.
    const auto closing = [&] {
        if (movie)
            platform::MovieEdit::setEditable(*movie, false);
        if (refill)
            loadTimecodeDataForTrack(track);
    };
    try {
        if (isTimecodeTrack(track))
            refill = rewriteTimecodeTrack(*track, setAtCurrentPos);
    } catch (...) {
        // refill is still true here, since the exception came before rewriteTimecodeTrack could
        // return a value.
        closing();
        throw;
    }
    closing();
}

bool MyDocumentTimecode::rewriteTimecodeTrack(const TWMovTrack &track, bool setAtCurrentPos)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    const std::shared_ptr<platform::Track> qtTrack = movie ? document().qtTrackForTrack(track) : nullptr;
    // Nothing to rewrite is not a refusal: no alert was shown, so the caller may refill the tab.
    if (!qtTrack)
        return true;
    if (counterSelected()) {
        // In counter mode the field holds a plain frame number. With 1000 typed while frame 240 is
        // shown, the track has to start at 760; with 100 typed the result would be negative and is
        // held at 0.
        int count = intValueOf(m_timecodeStartText->text());
        if (setAtCurrentPos)
            count = std::max(0, count - currentFrame());
        if (!writeStart({0, 0, 0, count}, track, true))
            return false;
        // Counted after the track has taken the start, so a refused one does not mark the document
        // as changed.
        document().updateChangeCount(platform::ChangeType::Done);
        return true;
    }
    QString text
        = TWTimecode::timecodeFromUserString(m_timecodeStartText->text(), false, QStringLiteral("00:00:00:00"));
    if (setAtCurrentPos)
        text = timecodeBeforeCurrentFrame(text, m_timecodeDropFrameCheck->isChecked());
    const QStringList fields = timecodeFields(text);
    // The alert comes before any write, so text that does not split into exactly four parts leaves
    // the track as it was.
    if (fields.size() != 4) {
        showInvalidTimecodeAlert();
        return false;
    }
    if (!writeStart(fieldValues(fields), track, false))
        return false;
    document().updateChangeCount(platform::ChangeType::Done);
    return true;
}

QString MyDocumentTimecode::timecodeBeforeCurrentFrame(const QString &timecode, bool dropFrame) const
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    const float fps = movie ? float(TWQuickTime::fpsForMovie(*movie)) : 0.0f;
    // A fractional rate is counted with the next whole number of frames per second: 29.97 gives a
    // timebase of 30 with ntsc true, because int(29.97) is 29, while 25 gives 25 and false.
    const int timebase = int(std::ceil(fps));
    const bool ntsc = int(fps) != timebase;
    // The subtraction is done in frames, and both conversions must use the same rate and drop
    // frame setting. At 25 fps, 01:00:10:00 is frame 90250; with frame 50 shown that leaves 90200,
    // which is 01:00:08:00. A result below 0 becomes 0.
    const qint64 frames = TWTimecode::frameCountFromTimecode(timecode, timebase, ntsc, dropFrame, 0);
    return TWTimecode::timecodeFromFrameCount(
        std::max<qint64>(0, frames - currentFrame()), timebase, ntsc, dropFrame, 0);
}

bool MyDocumentTimecode::writeStart(const std::array<int, 4> &fields, const TWMovTrack &track, bool counter)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    const std::shared_ptr<platform::Track> qtTrack = movie ? document().qtTrackForTrack(track) : nullptr;
    if (!qtTrack)
        return true;
    // Counter mode leaves the ticks in the boxes as they are, so the three switches are forced to
    // false here and old ticks do not reach a counter track.
    const bool dropFrame = !counter && m_timecodeDropFrameCheck->isChecked();
    const bool negative = !counter && m_timecodeNegativeCheck->isChecked();
    const bool limit24 = !counter && m_timecode24HourCheck->isChecked();
    // The fields go whole to the track, which refuses what it cannot show (minutes above 59, a count below
    // 0, a frame that drop frame skips ...): such a start is refused here with the format alert.
    if (!TWTimecodeController::timecodeFitsTrack(
            fields[0], fields[1], fields[2], fields[3], *qtTrack, dropFrame, limit24, counter)) {
        showInvalidTimecodeAlert();
        return false;
    }
    TWTimecodeController::modifyTimecode(fields[0],
                                         fields[1],
                                         fields[2],
                                         fields[3],
                                         m_timecodeReelName->text(),
                                         *qtTrack,
                                         *movie,
                                         dropFrame,
                                         negative,
                                         limit24,
                                         counter);
    return true;
}

void MyDocumentTimecode::showInvalidTimecodeAlert()
{
    TWAlert::alertSheetWithMessageText(QStringLiteral("Invalid timecode format"),
                                       QString(),
                                       QString(),
                                       QString(),
                                       QStringLiteral("Timecode must take the format 00:00:00:00."),
                                       document().windowMain(),
                                       false);
}

void MyDocumentTimecode::modifyTimecodeData(QObject *sender)
{
    // A nested call is dropped here, otherwise one edit could write the track twice or show the
    // alert twice.
    if (m_modifyingTimecode)
        return;
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!isTimecodeTrack(track))
        return;
    // The start is shifted just for the start field and its pop-up. For a check box or the reel
    // name the field already holds the track's own start, and shifting it at frame 50 would move
    // the track by 50 frames with a click on a box.
    bool setAtCurrentPos = m_timecodeStartTypePopUp->currentIndex() == kCurrentFrame
                           && (sender == m_timecodeStartTypePopUp || sender == m_timecodeStartText);
    if (sender == m_timecodeStartText) {
        // Return in the start field without a change keeps the start where it is.
        const std::shared_ptr<platform::Track> qtTrack = document().qtTrackForTrack(*track);
        const QString present
            = qtTrack ? TWTimecodeController::timecodeForTrack(*qtTrack, nullptr, nullptr) : QString();
        // After a rewrite the field shows the resulting start, not the typed timecode. Leaving the
        // field once more would subtract the current frame again if equal text were not
        // recognised.
        if (m_timecodeStartText->text() == present)
            setAtCurrentPos = false;
    }
    m_modifyingTimecode = true;
    try {
        modifyTimecodeDataForTrack(track, setAtCurrentPos);
    } catch (...) {
        // The flag has to be cleared on this way out too; left set, it would turn later actions of
        // the controls away at the top.
        m_modifyingTimecode = false;
        throw;
    }
    m_modifyingTimecode = false;
}

void MyDocumentTimecode::setTimecodeAtCurrentPosition()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return;
    const TWMovieEditableScope editable(*movie);
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!isTimecodeTrack(track))
        return;
    // The start-type pop-up is not consulted here: the button takes the typed start as the
    // timecode of the current frame whichever entry is chosen.
    bool written = true;
    if (counterSelected()) {
        const int count = std::max(0, intValueOf(m_timecodeStartText->text()) - currentFrame());
        written = writeStart({0, 0, 0, count}, *track, true);
    } else {
        const bool dropFrame = m_timecodeDropFrameCheck->isChecked();
        const QString typed
            = TWTimecode::timecodeFromUserString(m_timecodeStartText->text(), dropFrame, QStringLiteral("00:00:00:00"));
        written = writeStart(fieldValues(timecodeFields(timecodeBeforeCurrentFrame(typed, dropFrame))), *track, false);
    }
    if (!written)
        return;
    document().updateChangeCount(platform::ChangeType::Done);
    loadTimecodeDataForTrack(track);
}

void MyDocumentTimecode::addTimecodeTrack()
{
    MyDocument &doc = document();
    const QString path = doc.fileURL();
    // Lower case makes "CLIP.MP4" match as well. A document with an empty path passes the test.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!path.isEmpty()
        && (extension == QLatin1String("mp4") || extension == QLatin1String("m4v")
            || extension == QLatin1String("dv"))) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to add timecode track"),
                                           QStringLiteral("Timecode tracks are not supported for this file format."),
                                           doc.windowMain());
        return;
    }
    if (const std::shared_ptr<platform::Movie> movie = doc.qtMov())
        TWTimecodeController::insertBlankTimecodeTrack(*movie);
    // The new track has the highest identifier: the rebuilt list ends with it.
    doc.loadTracks(false);
    // The row is counted after loadTracks has rebuilt the list; before that, the last row would
    // still be an older track.
    doc.selectRow(doc.trackRowCount() - 1);
    doc.updateChangeCount(platform::ChangeType::Done);
    doc.resetQTMovieView();
}

void MyDocumentTimecode::changeTimecode()
{
    MyDocument &doc = document();
    QLineEdit *field = doc.movieTimecodeText();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!field || field->text().isEmpty() || !movie)
        return;
    bool dropFrame = false;
    TWQuickTime::getTimingInfoForMovie(*movie, nullptr, nullptr, &dropFrame);
    // The timecode at the movie's time 0 takes the place of the 00:00:00:00 used for the start
    // field, since a movie may begin at another timecode.
    const QString start = TWQuickTime::timecodeAtTime(platform::MovieTime(0, 1), *movie);
    const QString timecode = TWTimecode::timecodeFromUserString(field->text(), dropFrame, start);
    const platform::MovieTime time = TWQuickTime::qtTimeFromTimecode(timecode, *movie);
    if (TWQTMovieView *view = doc.qtMovieView())
        view->setCurrentTime(time);
    // Set on the movie itself too, so the position also changes when there is no movie view.
    movie->setCurrentTime(time);
    // The keyboard goes on from the movie view, so the field shows the running timecode again.
    if (TWQTMovieView *view = doc.qtMovieView()) {
        // The focus chain is a ring. The walk stops at the first visible, enabled widget that
        // accepts Tab, or on coming back to the view; without that second test it would not end in
        // a window that has no such widget.
        QWidget *next = view->nextInFocusChain();
        while (next && next != view
               && !(next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)))
            next = next->nextInFocusChain();
        if (next && next != view)
            next->setFocus(Qt::TabFocusReason);
        else
            field->clearFocus();
    }
}

QWidget *MyDocumentTimecode::makeTimecodeView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewTimecode"));
    auto *form = new QFormLayout(view);

    const TimecodeFormControls format = addTimecodeFormControls(view, form);
    m_timecodeFormatMatrix = format.formatMatrix;
    m_timecodeDropFrameCheck = format.dropFrame;
    m_timecodeNegativeCheck = format.negative;
    m_timecode24HourCheck = format.limit24Hours;

    m_timecodeStartText = new QLineEdit(view);
    m_timecodeStartText->setObjectName(QStringLiteral("timecodeStartText"));
    m_timecodeStartTypePopUp = new platform::PopUpButton(view);
    m_timecodeStartTypePopUp->setObjectName(QStringLiteral("timecodeStartTypePopUp"));
    // The order of the two entries must match kStartOfTrack (0) and kCurrentFrame (1), because
    // modifyTimecodeData compares currentIndex() with them.
    m_timecodeStartTypePopUp->addItemWithTitle(QStringLiteral("at the track's start"));
    m_timecodeStartTypePopUp->addItemWithTitle(QStringLiteral("at the current frame"));
    auto *startRow = new QHBoxLayout;
    startRow->addWidget(m_timecodeStartText, 1);
    startRow->addWidget(m_timecodeStartTypePopUp);
    form->addRow(QStringLiteral("Start:"), startRow);

    m_timecodeReelName = new QLineEdit(view);
    m_timecodeReelName->setObjectName(QStringLiteral("timecodeReelName"));
    form->addRow(QStringLiteral("Reel name:"), m_timecodeReelName);

    auto *setHere = new QPushButton(QStringLiteral("Set at Current Position"), view);
    setHere->setObjectName(QStringLiteral("setTimecodeAtCurrentPosition"));
    form->addRow(QString(), setHere);

    // The view is the context of these connections, so they end with it and the lambdas do not run
    // on deleted controls.
    QObject::connect(m_timecodeFormatMatrix, &QButtonGroup::idClicked, view, [this](int) {
        modifyTimecodeData(m_timecodeFormatMatrix);
    });
    // setChecked() raises toggled but not clicked, so refilling the tab does not start another
    // rewrite of the track.
    for (QCheckBox *check : {m_timecodeDropFrameCheck, m_timecodeNegativeCheck, m_timecode24HourCheck})
        QObject::connect(check, &QCheckBox::clicked, view, [this, check] { modifyTimecodeData(check); });
    // editingFinished comes with Return and also when the field loses the focus, so moving on to
    // another control stores the text.
    for (QLineEdit *field : {m_timecodeStartText, m_timecodeReelName})
        QObject::connect(field, &QLineEdit::editingFinished, view, [this, field] { modifyTimecodeData(field); });
    m_timecodeStartTypePopUp->setAction([this](platform::PopUpButton &popUp) { modifyTimecodeData(&popUp); });
    QObject::connect(setHere, &QPushButton::clicked, view, [this] { setTimecodeAtCurrentPosition(); });
    // The field under the player belongs to the document and has to exist by now, or this
    // connection is not made.
    if (QLineEdit *field = document().movieTimecodeText())
        QObject::connect(field, &QLineEdit::returnPressed, view, [this] { changeTimecode(); });

    // Set last: loadTimecodeDataForTrack takes this pointer as the sign that the controls exist.
    m_viewTimecode = view;
    return view;
}

} // namespace velmora
