/*
 * Builds the quick task and conform tabs of a document window and carries out what they ask of the
 * open movie. A chosen item's tag goes from the pop-up through performQuickTask to runQuickTask,
 * and the outcome comes back to reportQuickTaskOutcome for the closing alert. Most tasks judge
 * success by comparing the movie before and after the edit, and a change marks the document as
 * edited. The conform works on the file on disk instead: it waits for a running save, saves
 * pending edits, conforms the file and loads the movie again.
 */
#include "MyDocumentQuickTasks.h"

#include "Alert.h"
#include "FilePanels.h"
#include "Format.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "TWAlert.h"
#include "TWConformController.h"
#include "TWFileManager.h"
#include "TWImageDescriptionController.h"
#include "TWLog.h"
#include "TWMetadataController.h"
#include "TWMovTrack.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTaskController.h"
#include "TWQuickTime.h"
#include "TWTimecodeController.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <QVBoxLayout>
#include <optional>
#include <utility>

#include <algorithm>
#include <functional>
#include <vector>

namespace velmora {

namespace {

namespace MediaType = platform::MediaType;

const QString kUnableToAddTimecode = QStringLiteral("Unable to add timecode track");
// This defaults key is used twice in conformFrameRate: to decide whether the first warning is
// shown, and as the suppression key handed to that same alert. Both uses must name the same key,
// or a stored choice would have no effect.
const QString kSuppressConformWarning = QStringLiteral("suppressConformWarning");
const QString kConformAdvice
    = QStringLiteral("Conforming cannot be undone and is recommended to be performed on a duplicate of the file.");

// One pop-up entry. The tag is what links an entry to its behaviour: quickTaskDescriptionForTag
// and runQuickTask both switch on it, so a new entry needs a case in each. The position in the
// table affects nothing but the display order.
struct QuickTaskItem
{
    int tag;
    // Read as Latin-1 when the pop-up is filled, so characters beyond that set would come out
    // wrong.
    const char *title;
};

// The pop-up's items in the order the tab lists them. Task 23 belongs to the batch only.
const QuickTaskItem kQuickTaskItems[] = {
    {1, "Remove Empty Tracks"},
    {11, "Remove All Timecode Tracks"},
    {22, "Remove All Audio Tracks"},
    {3, "Remove All Audio Tracks Except the First"},
    {4, "Remove All Audio Tracks Except the First Two"},
    {27, "Remove All Audio Tracks Except the First Four"},
    {28, "Remove All Audio Tracks Except the First Six"},
    {29, "Remove All Audio Tracks Except the First Eight"},
    {15, "Disable All Audio Tracks Except the First"},
    {16, "Disable All Audio Tracks Except the First Two"},
    {24, "Disable All Audio Tracks Except the First Four"},
    {25, "Disable All Audio Tracks Except the First Six"},
    {26, "Disable All Audio Tracks Except the First Eight"},
    {17, "Enable All Audio Tracks"},
    {5, "Timecode Track from Movie Creation Time"},
    {10, "Timecode Track from File Creation Date"},
    {6, "Timecode Track from Time of Day"},
    {7, "Timecode Track from THM File"},
    {12, "Timecode Track from User Data"},
    {8, "Pixel Aspect Ratio 40:33 (NTSC Anamorphic)"},
    {9, "Pixel Aspect Ratio 118:81 (PAL Anamorphic)"},
    {19, "Pixel Aspect Ratio 10:11 (NTSC D1)"},
    {13, "Pixel Aspect Ratio 1:1"},
    {2, "Remove Gamma"},
    {18, "Remove Aperture Dimensions"},
    {14, "Strip Adobe XMP Metadata"},
    {20, "Copy ARRI Reel to Final Cut Pro X Reel"},
    {21, "Flag as Log-C"},
};

// Suggestions for the editable conform combo. They are plain text that conformFrameRate parses
// like typed input, so "23.976" means exactly 23.976 and not 24000/1001.
const char *const kFrameRates[] = {"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};

// Calls back whenever the watched widget is shown.
class ShowWatcher : public QObject
{
public:
    // The watcher is made a child of the widget it watches, so it is deleted along with it and the
    // creator need not keep the pointer.
    ShowWatcher(QWidget *watched, std::function<void()> shown)
        : QObject(watched)
        , m_shown(std::move(shown))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The callback runs before the widget handles the show event itself. The event is then
        // passed on through the base class, which does not swallow it, so the widget still appears
        // normally.
        if (event->type() == QEvent::Show && m_shown)
            m_shown();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_shown;
};

// Takes a snapshot of the enabled flags in track order. Callers compare a snapshot from before a
// task with one from after it, which works because entry i stands for the same track in both.
std::vector<bool> soundTrackStates(const platform::Movie &movie)
{
    std::vector<bool> states;
    for (const std::shared_ptr<platform::Track> &track : movie.tracksOfMediaType(MediaType::sound))
        states.push_back(track->isEnabled());
    return states;
}

// Returns null when the movie has no video track, which setPixelAspectRatio treats as nothing to
// change.
std::shared_ptr<platform::Track> firstQuickTaskVideoTrack(const platform::Movie &movie)
{
    const std::vector<std::shared_ptr<platform::Track>> tracks = movie.tracksOfMediaType(MediaType::video);
    return tracks.empty() ? nullptr : tracks.front();
}

bool hasApertureDimensions(const platform::Movie &movie)
{
    for (const std::shared_ptr<platform::Track> &track : movie.tracks())
        if (track->apertureDimensions())
            return true;
    return false;
}

QVariantList movieMetadataRows(platform::Movie &movie)
{
    // A reference that yields no metadata array is treated like one without rows, so callers can
    // loop over the result without a check.
    return TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forMovie(movie))
        .value_or(QVariantList());
}

// The values of the movie's metadata rows with the key, in row order.
QStringList metadataValues(platform::Movie &movie, const QString &key)
{
    // Duplicate keys are kept, so the list may hold several values for one key, and it is empty
    // when the key is absent. The Log-C check relies on seeing each of the duplicates.
    QStringList values;
    for (const QVariant &row : movieMetadataRows(movie))
        if (row.toMap().value(QStringLiteral("key")).toString() == key)
            values << row.toMap().value(QStringLiteral("value")).toString();
    return values;
}

// Whether a task found something to change and left the movie as it should be.
QuickTaskOutcome outcomeOf(bool neededChange, bool reached)
{
    // The need for a change is tested first, so a task that had nothing to do is not reported as
    // failed even when reached is false. A caller that wants an unreached state to count as a
    // failure must therefore fold it into neededChange, as the enable and disable tasks do.
    if (!neededChange)
        return QuickTaskOutcome::NothingToChange;
    return reached ? QuickTaskOutcome::Changed : QuickTaskOutcome::Failed;
}

// The movie's own removal of its aperture-mode dimensions; the dimensions are kept per track, so all of
// them go. Unlike the batch's task it looks at nothing else.
void removeApertureModeDimensions(platform::Movie &movie)
{
    TWMovieEditableRestore editable(movie);
    QString error;
    // The error goes to the log alone. The caller learns of a failure by looking for remaining
    // aperture dimensions afterwards.
    if (!platform::MovieEdit::removeApertureDimensions(movie, &error))
        TWLog::appendLog(QStringLiteral("Unable to remove the aperture dimensions: %@"), error);
}

} // namespace

MyDocumentQuickTasks::MyDocumentQuickTasks() = default;
MyDocumentQuickTasks::~MyDocumentQuickTasks() = default;

// The cast down is unchecked, so this class may exist only as the base part of a MyDocument. It
// must not be called from this class's own constructor or destructor, when the derived part does
// not exist.
MyDocument &MyDocumentQuickTasks::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentQuickTasks::document() const
{
    return static_cast<const MyDocument &>(*this);
}

// ---- The tabs --------------------------------------------------------------------------------------------

QWidget *MyDocumentQuickTasks::makeQuickTasksTab()
{
    // The panel has no parent yet, so whoever receives it must place or own it. The widgets made
    // below are its children and go with it; the member pointers to them do not own anything.
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    auto *row = new QHBoxLayout;
    m_quickTaskPopup = new QComboBox(panel);
    m_quickTaskPopup->setObjectName(QStringLiteral("quickTaskPopup"));
    // The tag is stored as the item's data and read back through currentData, so the row number
    // has no meaning for the tasks.
    for (const QuickTaskItem &item : kQuickTaskItems)
        m_quickTaskPopup->addItem(QString::fromLatin1(item.title), item.tag);
    row->addWidget(m_quickTaskPopup, 1);
    auto *perform = new QPushButton(QStringLiteral("Perform Task"), panel);
    perform->setObjectName(QStringLiteral("performQuickTask"));
    row->addWidget(perform);
    layout->addLayout(row);
    m_quickTaskDescription = new QLabel(panel);
    m_quickTaskDescription->setObjectName(QStringLiteral("quickTaskDescription"));
    m_quickTaskDescription->setWordWrap(true);
    m_quickTaskDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_quickTaskDescription);
    layout->addStretch(1);

    // The panel is the context object, so both connections end when it is destroyed. The lambdas
    // also use this object, which therefore has to outlive the panel. The second lambda drops the
    // button's checked flag, which could otherwise be taken for a tag.
    QObject::connect(m_quickTaskPopup, &QComboBox::currentIndexChanged, panel, [this] { changeQuickTask(); });
    QObject::connect(perform, &QPushButton::clicked, panel, [this] { performQuickTask(); });
    // The first item became current while the pop-up was being filled, before the signal was
    // connected, so the description has to be set once by hand.
    changeQuickTask();
    return panel;
}

QWidget *MyDocumentQuickTasks::makeConformTab()
{
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    auto *form = new QFormLayout;
    m_conformFPSCombo = new QComboBox(panel);
    m_conformFPSCombo->setObjectName(QStringLiteral("conformFPSCombo"));
    m_conformFPSCombo->setEditable(true);
    // A typed rate stays in the edit field and is not added to the suggestions when Return is
    // pressed.
    m_conformFPSCombo->setInsertPolicy(QComboBox::NoInsert);
    for (const char *rate : kFrameRates)
        m_conformFPSCombo->addItem(QString::fromLatin1(rate));
    // Adding the first suggestion also puts it in the edit field. Clearing the text keeps 23.976
    // from looking like the movie's rate and gives the show watcher below the empty field it waits
    // for.
    m_conformFPSCombo->setEditText(QString());
    form->addRow(QStringLiteral("Conform to frame rate:"), m_conformFPSCombo);
    layout->addLayout(form);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *conform = new QPushButton(QStringLiteral("Conform"), panel);
    conform->setObjectName(QStringLiteral("conformFrameRate"));
    row->addWidget(conform);
    layout->addLayout(row);
    layout->addStretch(1);

    QObject::connect(conform, &QPushButton::clicked, panel, [this] { conformFrameRate(); });
    // Until the movie settings have put the movie's rate in, the tab shows it itself.
    new ShowWatcher(panel, [this] {
        // Filling an empty field only means that a rate the user has typed survives switching to
        // another tab and back.
        if (m_conformFPSCombo && m_conformFPSCombo->currentText().isEmpty())
            fillConformFrameRate();
    });
    return panel;
}

void MyDocumentQuickTasks::fillConformFrameRate()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!m_conformFPSCombo || !movie)
        return;
    // Two decimals are shown, so 29.97003 appears as 29.97. This text serves as the starting point
    // for the target rate; conformFrameRate reads the source rate from the movie again.
    m_conformFPSCombo->setEditText(platform::format(QStringLiteral("%0.2f"), TWQuickTime::fpsForMovie(*movie)));
}

// ---- Quick tasks ------------------------------------------------------------------------------------------

QString MyDocumentQuickTasks::quickTaskDescriptionForTag(int tag)
{
    switch (tag) {
    case 1:
        return QStringLiteral("Removes all tracks without media.");
    case 2:
        return QStringLiteral("Removes all gamma metadata.");
    case 3:
        return QStringLiteral("Removes all audio tracks except the first audio track.");
    case 4:
        return QStringLiteral("Removes all audio tracks except the first and second audio tracks.");
    case 5:
        return QStringLiteral("Creates a new timecode track using the time the movie was created as the start time. "
                              "This time is obtained from the metadata within the file.");
    case 6:
        return QStringLiteral("Creates a new timecode track using the current time of day as the start time.");
    case 7:
        return QStringLiteral("Creates a new timecode track using the creation date stored in a separate THM file. "
                              "These files are commonly created alongside movie clips in DSLR cameras and contain "
                              "additional metadata.");
    case 8:
        return QStringLiteral("Sets the pixel aspect ratio to compensate for anamorphic NTSC material. Useful to make "
                              "files appear correctly in applications that ignore the anamorphic flag.");
    case 9:
        return QStringLiteral("Sets the pixel aspect ratio to compensate for anamorphic PAL material. Useful to make "
                              "files appear correctly in applications that ignore the anamorphic flag.");
    case 10:
        return QStringLiteral("Creates a new timecode track using the time the movie was created as the start time. "
                              "This time is obtained from the file creation date on disk.");
    case 11:
        return QStringLiteral("Removes all timecode tracks within the movie.");
    case 12:
        return QStringLiteral("Creates a new timecode track using information in the timecode user data field, if "
                              "present. Some applications write auxiliary timecode to this field.");
    case 13:
        return QStringLiteral("Sets the pixel aspect ratio to 1:1.");
    case 14:
        return QStringLiteral("Strips XMP metadata added by Adobe applications.");
    case 15:
        return QStringLiteral("Disables all audio tracks except the first audio track.");
    case 16:
        return QStringLiteral("Disables all audio tracks except the first and second audio tracks.");
    case 17:
        return QStringLiteral("Enables all currently-disabled audio tracks in the movie.");
    case 18:
        return QStringLiteral("Removes all aperture sizes from the movie.");
    case 19:
        return QStringLiteral("Sets the pixel aspect ratio to 10:11 for NTSC D1 media.");
    case 20:
        return QStringLiteral("Copies the value of the ARRI Reel field to Final Cut Pro X's Reel metadata field.");
    case 21:
        return QStringLiteral("Flags the file as a Log-C color space movie.");
    case 22:
        return QStringLiteral("Removes all audio tracks in the file.");
    case 24:
        return QStringLiteral("Disables all audio tracks except the first four.");
    case 25:
        return QStringLiteral("Disables all audio tracks except the first six.");
    case 26:
        return QStringLiteral("Disables all audio tracks except the first eight.");
    case 27:
        return QStringLiteral("Removes all audio tracks except the first four.");
    case 28:
        return QStringLiteral("Removes all audio tracks except the first six.");
    case 29:
        return QStringLiteral("Removes all audio tracks except the first eight.");
    default:
        // A null string marks a tag without a description, and changeQuickTask tests for exactly
        // that with isNull. Tag 23 ends up here too.
        return QString();
    }
}

void MyDocumentQuickTasks::changeQuickTask()
{
    if (!m_quickTaskPopup || !m_quickTaskDescription)
        return;
    // With no current item the data is an invalid variant, toInt gives 0, and no case matches 0.
    // The label then keeps its previous text.
    const QString description = quickTaskDescriptionForTag(m_quickTaskPopup->currentData().toInt());
    if (!description.isNull())
        m_quickTaskDescription->setText(description);
}

// Runs the task selected in the pop-up. Without a pop-up or a selection it returns quietly,
// whereas the overload with a tag shows an alert for its outcome.
QuickTaskOutcome MyDocumentQuickTasks::performQuickTask()
{
    if (!m_quickTaskPopup || m_quickTaskPopup->currentIndex() < 0)
        return QuickTaskOutcome::NothingToChange;
    return performQuickTask(m_quickTaskPopup->currentData().toInt());
}

// Runs one task and reports its outcome once. A document without a movie is reported as nothing to
// change, and no task is logged or started.
QuickTaskOutcome MyDocumentQuickTasks::performQuickTask(int tag)
{
    QuickTaskOutcome outcome = QuickTaskOutcome::NothingToChange;
    if (document().qtMov()) {
        TWLog::appendLog(QStringLiteral("Performing quick task %i"), tag);
        // runQuickTask dereferences the movie without a check of its own, so it may be called only
        // inside this test.
        outcome = runQuickTask(tag);
    }
    reportQuickTaskOutcome(outcome);
    return outcome;
}

void MyDocumentQuickTasks::reportQuickTaskOutcome(QuickTaskOutcome outcome)
{
    QWidget *window = document().windowMain();
    switch (outcome) {
    case QuickTaskOutcome::Changed:
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Quick Task complete"), QStringLiteral("The task finished successfully."), window);
        break;
    case QuickTaskOutcome::NothingToChange:
        TWAlert::alertSheetWithMessageText(QStringLiteral("Nothing to change"),
                                           QStringLiteral("The task found nothing to change in this movie."),
                                           window);
        break;
    case QuickTaskOutcome::Failed:
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Quick Task failed"), QStringLiteral("The task could not change the movie."), window);
        break;
    // Both of these stay silent on purpose: in the first case the task has already shown a more
    // precise alert, and in the second a file panel is still open and the result is not known.
    case QuickTaskOutcome::FailureReported:
    case QuickTaskOutcome::AwaitingFile:
        break;
    }
}

// Maps a tag to its task and requires an open movie. Several tags share one method and differ in
// the numbers passed, such as how many audio tracks to keep or which ratio to set.
QuickTaskOutcome MyDocumentQuickTasks::runQuickTask(int tag)
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    switch (tag) {
    case 1: {
        // Tracks with a duration of zero are counted before the removal, because afterwards there
        // is nothing left to compare with. With three empty tracks and two removed, the outcome is
        // Failed.
        int empty = 0;
        for (const std::shared_ptr<platform::Track> &track : movie.tracks())
            empty += track->range().duration.timeValue == 0 ? 1 : 0;
        const int removed = TWQuickTaskController::removeEmptyTracks(movie);
        // A partial removal has changed the movie as well, so the list is reloaded and the
        // document marked as edited whatever the outcome says.
        if (removed > 0) {
            doc.loadTracks();
            doc.updateChangeCount(platform::ChangeType::Done);
        }
        return outcomeOf(empty > 0, removed == empty);
    }
    case 2:
        return removeGamma();
    case 3:
        return removeSoundTracks(1);
    case 4:
        return removeSoundTracks(2);
    case 5:
        // The track is created while the argument is evaluated; addTimecodeTrackForTask then deals
        // with the result, where null means that no track was made.
        return addTimecodeTrackForTask(TWTimecodeController::addTimecodeTrackWithDate(movie.creationTime(), movie));
    case 6:
        return addTimecodeTrackForTask(
            TWTimecodeController::addTimecodeTrackWithDate(QDateTime::currentDateTime(), movie));
    case 7:
        return addTimecodeFromTHM();
    case 8:
        return setPixelAspectRatio(40, 33);
    case 9:
        return setPixelAspectRatio(118, 81);
    case 10: {
        QDateTime created;
        if (!movie.filePath().isEmpty())
            created = QFileInfo(movie.filePath()).birthTime();
        // Some file systems record no birth time, and a movie may have no path. In both cases the
        // date is invalid here and the creation time stored in the movie is used.
        if (!created.isValid())
            created = movie.creationTime();
        return addTimecodeTrackForTask(TWTimecodeController::addTimecodeTrackWithDate(created, movie));
    }
    case 11: {
        // Counted first for the same reason as the empty tracks in task 1: success means that the
        // number removed equals the number that was there.
        const int timecodeTracks = int(movie.tracksOfMediaType(MediaType::timecode).size());
        const int removed = TWQuickTaskController::removeAllTimecodeTracks(movie);
        if (removed > 0) {
            doc.loadTracks();
            doc.updateChangeCount(platform::ChangeType::Done);
        }
        return outcomeOf(timecodeTracks > 0, removed == timecodeTracks);
    }
    case 12:
        return addTimecodeFromUserData();
    case 13:
        return setPixelAspectRatio(1, 1);
    case 14:
    case 18:
    case 20:
    case 21:
        return changeMovieMetadata(tag);
    case 15:
        return disableSoundTracks(1);
    case 16:
        return disableSoundTracks(2);
    case 17:
        return enableSoundTracks();
    case 19:
        return setPixelAspectRatio(10, 11);
    case 22:
        // Keeping zero tracks makes every audio track surplus, so removing all of them needs no
        // code of its own.
        return removeSoundTracks(0);
    case 24:
        return disableSoundTracks(4);
    case 25:
        return disableSoundTracks(6);
    case 26:
        return disableSoundTracks(8);
    case 27:
        return removeSoundTracks(4);
    case 28:
        return removeSoundTracks(6);
    case 29:
        return removeSoundTracks(8);
    default:
        // 23 is a batch task; other numbers name no task.
        return QuickTaskOutcome::NothingToChange;
    }
}

// Removes the audio tracks after the first keep ones. Success is judged by count: the number
// removed must equal the surplus worked out beforehand.
QuickTaskOutcome MyDocumentQuickTasks::removeSoundTracks(uint32_t keep)
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    const int sounds = int(movie.tracksOfMediaType(MediaType::sound).size());
    // The subtraction is done on signed values and held at zero. Six tracks with four to keep give
    // a surplus of 2, while one track with two to keep gives -1, which becomes 0 and means nothing
    // to change.
    const int surplus = std::max(sounds - int(keep), 0);
    // The list follows the removals through the movie-edited observer.
    const int removed = TWQuickTaskController::removeAllAudioTracks(movie, TWTrackRange{0, keep});
    if (removed > 0)
        doc.updateChangeCount(platform::ChangeType::Done);
    // With a surplus of 2 and one track removed the result is Failed, although the document has
    // been marked as edited for the track that did go.
    return outcomeOf(surplus > 0, removed == surplus);
}

// Leaves the first keep audio tracks enabled and the others disabled. The verdict comes from
// snapshots of the flags taken on both sides of the edit, not from a return value.
QuickTaskOutcome MyDocumentQuickTasks::disableSoundTracks(uint32_t keep)
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    const std::vector<bool> before = soundTrackStates(movie);
    TWQuickTaskController::disableAllAudioTracks(movie, TWTrackRange{0, keep});
    const std::vector<bool> after = soundTrackStates(movie);
    // The kept tracks play, every later one is off.
    bool reached = true;
    // The check covers the whole list. For four tracks and keep equal to 2 it expects on, on, off,
    // off. A movie without audio tracks passes at once.
    for (size_t i = 0; i < after.size(); ++i)
        reached = reached && after[i] == (i < keep);
    // Turning a kept track back on is a change as much as turning a later one off.
    const bool changed = before != after;
    if (changed) {
        doc.updateChangeCount(platform::ChangeType::Done);
        doc.loadTracks(false); // enabling is not a structural edit: the list is told here
    }
    // If the flags were already right, both halves are false and the outcome is NothingToChange.
    // If nothing changed but the flags are still wrong, the second half makes it Failed instead of
    // hiding the problem.
    return outcomeOf(changed || !reached, reached);
}

QuickTaskOutcome MyDocumentQuickTasks::enableSoundTracks()
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    const std::vector<bool> before = soundTrackStates(movie);
    TWQuickTaskController::enableAllAudioTracks(movie);
    const std::vector<bool> after = soundTrackStates(movie);
    // A movie without audio tracks has no disabled one either, so it counts as reached and
    // unchanged, and the outcome is NothingToChange.
    const bool reached = std::find(after.begin(), after.end(), false) == after.end();
    const bool changed = before != after;
    if (changed) {
        doc.updateChangeCount(platform::ChangeType::Done);
        doc.loadTracks(false);
    }
    return outcomeOf(changed || !reached, reached);
}

// Removes the gamma attribute from the first video track's image description and then reads the
// description again to see whether it has gone. Further video tracks are not touched.
QuickTaskOutcome MyDocumentQuickTasks::removeGamma()
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    const std::shared_ptr<TWMovTrack> video = TWMovTrack::firstTrackOfType(1, movie);
    if (!video || !video->track())
        return QuickTaskOutcome::NothingToChange;
    // Fetches the description anew on each call, so the same lambda can answer for the state
    // before and after the removal. A track without a description counts as having no gamma.
    const auto gammaOf = [&video] {
        const std::optional<platform::ImageDescription> description = video->track()->imageDescription();
        return description && description->gamma().has_value();
    };
    // Has to be read before the removal, since this value is what separates nothing to change from
    // a failure.
    const bool hadGamma = gammaOf();
    TWImageDescriptionController::removeAttribute(QVariantMap{{QStringLiteral("description"), QStringLiteral("Gamma")}},
                                                  *video);
    const bool removed = hadGamma && !gammaOf();
    if (removed)
        doc.updateChangeCount(platform::ChangeType::Done);
    // The extension list is refreshed whatever the result, so it shows the track's present state
    // after a failed removal too.
    doc.loadImageDescriptionExtensionsForTrack(video);
    return outcomeOf(hadGamma, removed);
}

// Sets the ratio on the movie, checks it on the first video track and brings the attributes tab to
// the front. The views are refreshed even when the ratio was already right or could not be set.
QuickTaskOutcome MyDocumentQuickTasks::setPixelAspectRatio(uint32_t horizontal, uint32_t vertical)
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    const auto ratioOf = [&movie]() -> std::optional<platform::PixelAspectRatio> {
        const std::shared_ptr<platform::Track> video = firstQuickTaskVideoTrack(movie);
        if (!video)
            return std::nullopt;
        const std::optional<platform::ImageDescription> description = video->imageDescription();
        return description ? description->pixelAspectRatio() : std::nullopt;
    };
    // The two numbers are compared as they stand, without reducing them, so 80:66 does not count
    // as 40:33. A missing ratio is not a match either: a track that stores none still needs a
    // change for the 1:1 task.
    const auto isTarget = [horizontal, vertical](const std::optional<platform::PixelAspectRatio> &ratio) {
        return ratio && ratio->horizontalSpacing == horizontal && ratio->verticalSpacing == vertical;
    };
    if (!firstQuickTaskVideoTrack(movie))
        return QuickTaskOutcome::NothingToChange;
    const bool wasTarget = isTarget(ratioOf());

    // The first video track of the list shows the new ratio in its attributes tab.
    for (int row = 1; row < doc.trackRowCount(); ++row) {
        const std::shared_ptr<TWMovTrack> track = doc.trackAtRow(row);
        // Row 0 is not looked at, and the loop stops at the first match, so at most one row gets
        // selected.
        if (track && track->trackType() == 1) {
            doc.selectTrack(track);
            break;
        }
    }
    // The controller takes the ratio as text, for example "40:33".
    TWImageDescriptionController::setPixelAspectRatio(QStringLiteral("%1:%2").arg(horizontal).arg(vertical), movie);
    const bool reached = isTarget(ratioOf());
    if (!wasTarget && reached)
        doc.updateChangeCount(platform::ChangeType::Done);
    doc.loadTracks(true);
    if (QTabWidget *tabs = doc.tabView()) {
        const int index = doc.tabIdentifiers().indexOf(QStringLiteral("tabAttributes"));
        // The index is -1 when the window has no such tab, and the current tab then stays in
        // front.
        if (index >= 0)
            tabs->setCurrentIndex(index);
    }
    doc.resetQTMovieView();
    return outcomeOf(!wasTarget, reached);
}

// Handles the four tasks that change metadata or aperture dimensions. Each branch notes whether a
// change is needed, makes the edit, and then looks whether the goal was reached; the shared end
// turns the two flags into the edited mark and the outcome. The need must be determined before the
// edit, or it would describe the result.
QuickTaskOutcome MyDocumentQuickTasks::changeMovieMetadata(int tag)
{
    MyDocument &doc = document();
    platform::Movie &movie = *doc.qtMov();
    bool neededChange = false;
    bool reached = false;
    if (tag == 14) {
        // Adobe's XMP packet is the movie's 'XMP_' user data item; the task removes the first one.
        neededChange = movie.userDataItem(platform::fourCC("XMP_")).has_value();
        // Success here means that the number of metadata items fell by exactly one, for example
        // from 12 to 11. Adding one to the later count, instead of subtracting from the earlier
        // one, keeps the unsigned values from wrapping when there were no items.
        const size_t items = movie.metadataItems().size();
        TWQuickTaskController::stripAdobeXMPMetadata(movie);
        reached = movie.metadataItems().size() + 1 == items;
    } else if (tag == 18) {
        neededChange = hasApertureDimensions(movie);
        removeApertureModeDimensions(movie);
        reached = !hasApertureDimensions(movie);
    } else if (tag == 20) {
        const QStringList reels = metadataValues(movie, QStringLiteral("com.arri.camera.ReelName"));
        // Where there are several reel names, the first one is the value looked for in the target
        // field. An empty name leaves both flags false, so the outcome is NothingToChange.
        const QString reel = reels.isEmpty() ? QString() : reels.first();
        const auto copied
            = [&] { return metadataValues(movie, QStringLiteral("com.apple.proapps.reel")).contains(reel); };
        // The lambda reads the metadata again at each call, so this use sees the state before the
        // copy and the later one the state after it.
        neededChange = !reel.isEmpty() && !copied();
        TWQuickTaskController::copyARRIReelToFCPXReel(movie);
        reached = !reel.isEmpty() && copied();
    } else if (tag == 21) {
        const auto flagged = [&] {
            // The flag must be present and every one of its values must be LOG-C. Two values of
            // which one differs give a count of 1 against a size of 2, so the movie still needs
            // the change.
            const QStringList values = metadataValues(movie, QStringLiteral("com.arri.camera.ColorGammaSxS"));
            return !values.isEmpty() && values.count(QStringLiteral("LOG-C")) == values.size();
        };
        neededChange = !flagged();
        TWQuickTaskController::setARRIGammaToLogC(movie);
        reached = flagged();
    }
    if (neededChange && reached)
        doc.updateChangeCount(platform::ChangeType::Done);
    doc.loadMovieMetadata();
    return outcomeOf(neededChange, reached);
}

// ---- New timecode tracks ----------------------------------------------------------------------------------

void MyDocumentQuickTasks::takeNewTimecodeTrack()
{
    // Shared last step for a timecode track that has just been added. The list must be reloaded
    // before the selection, because the new row does not exist until then: with five rows after
    // the reload, row 4 is selected.
    MyDocument &doc = document();
    // The new track has the highest ID, so it is the list's last row.
    doc.loadTracks(false);
    doc.selectRow(doc.trackRowCount() - 1);
    doc.updateChangeCount(platform::ChangeType::Done);
    doc.resetQTMovieView();
}

QuickTaskOutcome MyDocumentQuickTasks::addTimecodeTrackForTask(const std::shared_ptr<TWMovTrack> &track)
{
    if (!track) {
        TWAlert::alertSheetWithMessageText(
            kUnableToAddTimecode, QStringLiteral("The timecode track could not be created."), document().windowMain());
        // This outcome, unlike Failed, keeps reportQuickTaskOutcome from putting a second alert on
        // top of the one just shown.
        return QuickTaskOutcome::FailureReported;
    }
    takeNewTimecodeTrack();
    return QuickTaskOutcome::Changed;
}

QuickTaskOutcome MyDocumentQuickTasks::addTimecodeFromUserData()
{
    MyDocument &doc = document();
    // This call tells no more than whether it succeeded, so there is no track to hand to
    // addTimecodeTrackForTask. The list reload and the edited mark are done here instead.
    if (!TWQuickTaskController::addTimecodeTrackFromUserDataField(*doc.qtMov())) {
        TWAlert::alertSheetWithMessageText(
            kUnableToAddTimecode, QStringLiteral("No timecode user data field found."), doc.windowMain());
        return QuickTaskOutcome::FailureReported;
    }
    doc.loadTracks();
    doc.updateChangeCount(platform::ChangeType::Done);
    return QuickTaskOutcome::Changed;
}

// Looks for a THM file next to the movie and asks for one if there is none. The first way finishes
// at once; the second returns while the panel is open, and quickTaskTHMBrowseDidEnd completes the
// task.
QuickTaskOutcome MyDocumentQuickTasks::addTimecodeFromTHM()
{
    MyDocument &doc = document();
    const QString path = doc.fileURL();
    const QFileInfo info(path);
    // The camera writes clip.THM beside clip.MOV.
    const QString thm
        = path.isEmpty() ? QString() : info.dir().filePath(info.completeBaseName() + QStringLiteral(".THM"));
    // Just the last extension is replaced, so clip.final.MOV leads to clip.final.THM. A document
    // without a path skips this search and goes straight to the panel.
    if (!thm.isEmpty() && TWFileManager::fileExistsAtPath(thm)) {
        const std::shared_ptr<TWMovTrack> track = TWTimecodeController::addTimecodeFromTHMFile(thm, *doc.qtMov());
        if (!track) {
            TWAlert::alertSheetWithMessageText(
                kUnableToAddTimecode, QStringLiteral("Could not get data from THM file."), doc.windowMain());
            return QuickTaskOutcome::FailureReported;
        }
        takeNewTimecodeTrack();
        return QuickTaskOutcome::Changed;
    }
    // The panel is held in a member because its callback refers to it and may run after this
    // method has returned. Starting the task again replaces the earlier panel.
    m_thmPanel = std::make_unique<platform::OpenPanel>();
    platform::OpenPanel &panel = *m_thmPanel;
    panel.setTitle(QStringLiteral("Choose THM File"));
    panel.setAllowedFileTypes({QStringLiteral("THM")});
    panel.setAllowsOtherFileTypes(false);
    if (!path.isEmpty())
        panel.setDirectoryURL(info.absolutePath());
    panel.beginSheetModalForWindow(doc.windowMain(),
                                   [this, &panel](int returnCode) { quickTaskTHMBrowseDidEnd(panel, returnCode); });
    return QuickTaskOutcome::AwaitingFile;
}

// Completes the THM task once the panel closes. performQuickTask has already reported by then, so
// success shows no further alert and a failure must raise its own.
void MyDocumentQuickTasks::quickTaskTHMBrowseDidEnd(platform::OpenPanel &panel, int returnCode)
{
    if (returnCode != platform::SavePanel::kOKButton || panel.URLs().isEmpty())
        return;
    MyDocument &doc = document();
    // The movie is fetched and tested again because the document may have changed while the panel
    // was open.
    if (!doc.qtMov())
        return;
    const std::shared_ptr<TWMovTrack> track
        = TWTimecodeController::addTimecodeFromTHMFile(panel.URLs().first(), *doc.qtMov());
    if (!track) {
        TWAlert::alertSheetWithMessageText(
            kUnableToAddTimecode, QStringLiteral("Could not get data from THM file."), doc.windowMain());
        return;
    }
    takeNewTimecodeTrack();
}

// ---- Conform ---------------------------------------------------------------------------------------------

void MyDocumentQuickTasks::waitForRunningSave()
{
    // Returns at once when no save thread is running. Otherwise events are handled during the
    // wait, so the document's state can change meanwhile, and callers should read the movie and
    // the edited flag after this call, not before it.
    MyDocument &doc = document();
    if (!doc.isSaveThreadExecuting())
        return;
    TWLog::appendLog(QStringLiteral("Waiting for the save to end before conforming..."));
    // The save thread hands its progress and its end to the main thread, so events keep flowing here.
    platform::MainThread::runUntil([&doc] { return !doc.isSaveThreadExecuting(); }, 10, -1);
}

// Conforms the document's file to the rate in the combo. It returns false when a check, an answer
// or a failure stops it before the file has been conformed, and true from then on, even if the
// reload or the timecode rebuild goes wrong.
bool MyDocumentQuickTasks::conformFrameRate()
{
    MyDocument &doc = document();
    QWidget *window = doc.windowMain();
    // The file and the movie belong to a running save until it ends.
    waitForRunningSave();
    if (doc.isSaving()) {
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Unable to conform"), QStringLiteral("A save operation is already in progress."), window);
        return false;
    }
    // This copy of the pointer keeps the movie alive through the alerts and the save below,
    // whatever the document does with its own.
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return false;
    const double sourceRate = TWQuickTime::fpsForMovie(*movie);
    QString typed = m_conformFPSCombo ? m_conformFPSCombo->currentText() : QString();
    typed.replace(QLatin1Char(','), QLatin1Char('.'));
    bool isNumber = false;
    const double parsed = typed.trimmed().toDouble(&isNumber);
    const double targetRate = isNumber ? parsed : 0.0;
    // Text that is not a number arrives here as 0. Writing the test as a negation also turns away
    // NaN, for which every comparison is false.
    if (!(targetRate >= 1.0)) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to conform"),
                                           QStringLiteral("Frame rate must be at least 1 frame per second."),
                                           window);
        return false;
    }

    if (!platform::UserDefaults::standardUserDefaults().boolForKey(kSuppressConformWarning)) {
        const long answer = TWAlert::alertSheetWithMessageText(
            QStringLiteral("Warning: the conform function is a destructive operation that cannot be undone"),
            QStringLiteral("Continue"),
            QStringLiteral("Cancel"),
            QString(),
            kConformAdvice,
            window,
            nullptr,
            QString(),
            true,
            nullptr,
            kSuppressConformWarning);
        if (answer == platform::Alert::kAlternateReturn)
            return false;
    }

    // A movie read from fragments is written unfragmented by its save; the conform works on that file.
    if (doc.isDocumentEdited() || movie->isFragmented()) {
        const long answer
            = TWAlert::alertSheetWithMessageText(QStringLiteral("This movie must be saved before continuing"),
                                                 QStringLiteral("Save"),
                                                 QStringLiteral("Cancel"),
                                                 QString(),
                                                 kConformAdvice,
                                                 window,
                                                 true);
        // Any answer other than Save ends the conform before anything is written.
        if (answer != platform::Alert::kDefaultReturn)
            return false;
        if (!doc.saveDocument())
            return false;
        // The conform works on the saved file: it starts once the save has ended, and only when it wrote it.
        waitForRunningSave();
        // Both tests are needed. A fragmented movie may have had no edits to begin with, so a
        // clear edited flag would not reveal that its save failed; and an edit made during the
        // wait would be missing from the file.
        if (doc.isDocumentEdited() || !doc.lastSaveSucceeded()) {
            TWLog::appendLog(QStringLiteral("The movie was not saved - the conform does not run."));
            TWAlert::alertSheetWithMessageText(
                QStringLiteral("Unable to conform"), QStringLiteral("The movie was not saved."), window);
            return false;
        }
    }

    // The path is read after the save, in case the save gave the document a different one.
    const QString path = doc.fileURL();
    QString reason;
    // With an empty path the conform is not called and the reason stays empty, so the alert falls
    // back to its general text.
    if (path.isEmpty() || !TWConformController::conformFile(path, sourceRate, targetRate, &reason)) {
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Conform failed"), reason.isEmpty() ? QStringLiteral("Unknown error.") : reason, window);
        return false;
    }
    // The file changed under the document on purpose: it is not another program's change.
    doc.setFileModificationDate(QFileInfo(path).lastModified());
    TWAlert::alertSheetWithMessageText(
        QStringLiteral("Conform complete"),
        platform::format(
            QStringLiteral("The movie was conformed from %0.2f fps to %0.2f fps."), sourceRate, targetRate),
        window);

    // The movie in memory still has the old timing: it is read again from the file.
    const platform::Movie::OpenResult reopened = platform::Movie::open(path);
    if (!reopened.movie) {
        TWLog::appendLog(QStringLiteral("Error loading movie: %@"), reopened.errorText);
        // The file itself has been conformed, so this still counts as success. The document goes
        // on with the movie it had in memory.
        return true;
    }
    doc.loadQTMovie(reopened.movie);
    const std::vector<std::shared_ptr<platform::Track>> timecodeTracks
        = reopened.movie->tracksOfMediaType(MediaType::timecode);
    // Just the first timecode track is rebuilt; further ones stay as they were read from the file.
    if (!timecodeTracks.empty()) {
        // The timecode track is built anew so that its frames follow the new rate, with its start label. It
        // is a change of the movie in memory: the document asks for it to be saved.
        const bool rebuilt = TWTimecodeController::replaceTimecodeTrack(*timecodeTracks.front());
        // The list and the movie view are refreshed before the result is examined, so they match
        // the movie after a failed rebuild as well.
        doc.loadTracks();
        doc.resetQTMovieView();
        if (rebuilt) {
            doc.updateChangeCount(platform::ChangeType::Done);
        } else {
            TWLog::appendLog(QStringLiteral("Unable to rebuild the timecode track"));
            TWAlert::alertSheetWithMessageText(
                QStringLiteral("Unable to rebuild the timecode track"),
                QStringLiteral("The movie was conformed, but its timecode track could not be made at the new rate. "
                               "It keeps its earlier timing, which no longer matches the pictures."),
                window);
        }
    }
    return true;
}

} // namespace velmora
