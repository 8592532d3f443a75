// The batch's quick tasks without their widgets: each tag's explanation, the call it records and the
// description the queue shows.
#include "BatchDocumentModel.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace velmora {

namespace {

// How a tag's call is made: the operation, and what goes into the slots after the movie (or before it).
enum class Form {
    MovieOnly,     // operation(movie)
    MovieAndRange, // operation(movie, range)
    RatioFirst,    // setPixelAspectRatio(ratio, movie)
    DateFirst,     // addTimecodeTrackWithDate(date, movie)
    FolderFirst,   // operation(folder, movie), after a folder is known
};

// One row of the tag table. The strings are plain pointers to literals, so a row owns nothing and
// can be read for the whole run of the program. The class and selector together must name an
// operation the model can record, because callForTask fills the slots of the call it gets back
// straight away.
struct QuickTask
{
    const char *explanation;
    const char *className;
    const char *selector;
    // Decides which slots callForTask fills and which of the two fields below it reads. It has to
    // agree with the argument order in the selector: "setPixelAspectRatio:movie:" takes the movie
    // second, so it needs RatioFirst.
    Form form;
    // The number of sound tracks kept (MovieAndRange), the ratio (RatioFirst).
    uint32_t keep;
    // Null in the rows of other forms, where it is not read. Only the RatioFirst case turns it
    // into a text, for example "40:33" for tag 8.
    const char *ratio;
    // Recorded with the call as the queue's text. Tag 7 is the exception when its folder was
    // picked by the user: quickTaskFolderChosen then uses a text of its own.
    const char *description;
};

constexpr const char *kQuickTasks = "TWQuickTaskController";
constexpr const char *kTimecode = "TWTimecodeController";
constexpr const char *kImage = "TWImageDescriptionController";

// Tags 1 to 29 in order.
const std::array<QuickTask, BatchDocumentModel::quickTaskCount> &quickTasks()
{
    // Built once, at the first call, and kept until the program ends, so pointers into it stay
    // valid. A row's position is its tag less one: inserting a row in the middle renumbers the
    // tags after it and breaks the tag constants below. A missing row at the end would still
    // compile and leave null texts there, so the row count must match quickTaskCount.
    static const std::array<QuickTask, BatchDocumentModel::quickTaskCount> table = {{
        {"Removes all tracks without media.",
         kQuickTasks,
         "removeEmptyTracks:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Remove empty tracks"},
        {"Removes all gamma metadata.",
         kQuickTasks,
         "removeGammaCorrection:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Remove gamma correction"},
        {"Removes all audio tracks except the first audio track.",
         kQuickTasks,
         "removeAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         1,
         nullptr,
         "Quick Task: Remove audio tracks except track 1"},
        {"Removes all audio tracks except the first and second audio tracks.",
         kQuickTasks,
         "removeAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         2,
         nullptr,
         "Quick Task: Remove audio tracks except tracks 1-2"},
        {"Creates a new timecode track using the time the movie was created as the start time. This time is "
         "obtained from the metadata within the file.",
         kQuickTasks,
         "timecodeTrackFromCreationTime:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Set timecode from movie creation time"},
        {"Creates a new timecode track using the current time of day as the start time.",
         kTimecode,
         "addTimecodeTrackWithDate:movie:",
         Form::DateFirst,
         0,
         nullptr,
         "Quick Task: Set timecode from current time"},
        {"Creates a new timecode track using the creation date stored in a separate THM file. These files are "
         "commonly created alongside movie clips in DSLR cameras and contain additional metadata.",
         kTimecode,
         "addTimecodeFromTHMFolder:movie:",
         Form::FolderFirst,
         0,
         nullptr,
         "Quick Task: Import timecode from THM file"},
        {"Sets the pixel aspect ratio to compensate for anamorphic NTSC material. Useful to make files appear "
         "correctly in applications that ignore the anamorphic flag.",
         kImage,
         "setPixelAspectRatio:movie:",
         Form::RatioFirst,
         0,
         "40:33",
         "Quick Task: Set NTSC anamorphic pixel aspect ratio"},
        {"Sets the pixel aspect ratio to compensate for anamorphic PAL material. Useful to make files appear "
         "correctly in applications that ignore the anamorphic flag.",
         kImage,
         "setPixelAspectRatio:movie:",
         Form::RatioFirst,
         0,
         "118:81",
         "Quick Task: Set PAL anamorphic pixel aspect ratio"},
        {"Creates a new timecode track using the time the movie was created as the start time. This time is "
         "obtained from the file creation date on disk.",
         kQuickTasks,
         "timecodeTrackFromFileCreationTime:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Set timecode from file creation time"},
        {"Removes all timecode tracks within the movie.",
         kQuickTasks,
         "removeAllTimecodeTracks:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Remove all timecode tracks"},
        {"Creates a new timecode track using information in the timecode user data field, if present. Some "
         "applications write auxiliary timecode to this field.",
         kQuickTasks,
         "addTimecodeTrackFromUserDataField:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Set timecode from user data field"},
        {"Sets the pixel aspect ratio to 1:1.",
         kImage,
         "setPixelAspectRatio:movie:",
         Form::RatioFirst,
         0,
         "1:1",
         "Quick Task: Set 1:1 pixel aspect ratio"},
        {"Strips XMP metadata added by Adobe applications.",
         kQuickTasks,
         "stripAdobeXMPMetadata:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Strip Adobe XMP metadata"},
        {"Disables all audio tracks except the first audio track.",
         kQuickTasks,
         "disableAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         1,
         nullptr,
         "Quick Task: Disable audio tracks except track 1"},
        {"Disables all audio tracks except the first and second audio tracks.",
         kQuickTasks,
         "disableAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         2,
         nullptr,
         "Quick Task: Disable audio tracks except tracks 1-2"},
        {"Enables all currently-disabled audio tracks in the movie.",
         kQuickTasks,
         "enableAllAudioTracks:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Enable all audio tracks"},
        {"Removes aperture size information from the movie.",
         kQuickTasks,
         "removeApertureDimensions:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Strip aperture data"},
        {"Sets the pixel aspect ratio to 10:11 for NTSC D1 media.",
         kImage,
         "setPixelAspectRatio:movie:",
         Form::RatioFirst,
         0,
         "10:11",
         "Quick Task: Set NTSC D1 anamorphic pixel aspect ratio"},
        {"Copies the value of the ARRI Reel field to Final Cut Pro X's Reel metadata field.",
         kQuickTasks,
         "copyARRIReelToFCPXReel:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Copy ARRI Reel to FCPX Reel"},
        {"Flags the file as a Log-C color space movie.",
         kQuickTasks,
         "setARRIGammaToLogC:",
         Form::MovieOnly,
         0,
         nullptr,
         "Quick Task: Flag ARRI media as Log-C"},
        {"Removes all audio tracks in the movie.",
         kQuickTasks,
         "removeAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         0,
         nullptr,
         "Quick Task: Remove all audio tracks"},
        {"Browse to a folder containing movie files and the timecode in each file will be assigned to a file in "
         "the batch that has an identical filename.",
         kTimecode,
         "addTimecodeFromMovieInFolder:destMovie:",
         Form::FolderFirst,
         0,
         nullptr,
         "Quick Task: Set timecode from QuickTime movie"},
        {"Disables all audio tracks except the first four.",
         kQuickTasks,
         "disableAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         4,
         nullptr,
         "Quick Task: Disable audio tracks except tracks 1-4"},
        {"Disables all audio tracks except the first six.",
         kQuickTasks,
         "disableAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         6,
         nullptr,
         "Quick Task: Disable audio tracks except tracks 1-6"},
        {"Disables all audio tracks except the first eight.",
         kQuickTasks,
         "disableAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         8,
         nullptr,
         "Quick Task: Disable audio tracks except tracks 1-8"},
        {"Removes all audio tracks except the first four.",
         kQuickTasks,
         "removeAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         4,
         nullptr,
         "Quick Task: Remove audio tracks except tracks 1-4"},
        {"Removes all audio tracks except the first six.",
         kQuickTasks,
         "removeAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         6,
         nullptr,
         "Quick Task: Remove audio tracks except tracks 1-6"},
        {"Removes all audio tracks except the first eight.",
         kQuickTasks,
         "removeAllAudioTracks:exceptRange:",
         Form::MovieAndRange,
         8,
         nullptr,
         "Quick Task: Remove audio tracks except tracks 1-8"},
    }};
    return table;
}

// These three tags get special handling in performQuickTask and must follow the table: tag 7 is
// the row at index 6, tag 23 the row at index 22, tag 6 the row at index 5.
constexpr int kTHMTag = 7;
constexpr int kMovieFolderTag = 23;
constexpr int kDateTag = 6;

// Null for a tag outside the table. The pointer refers to the static table, so callers neither own
// it nor need to copy the row.
const QuickTask *taskForTag(int tag)
{
    // The range is tested while the tag is still signed. Tag 0 would otherwise become -1 and wrap
    // to a huge index in the cast below.
    if (tag < 1 || tag > BatchDocumentModel::quickTaskCount)
        return nullptr;
    return &quickTasks()[size_t(tag - 1)];
}

// The call of a tag with its fixed arguments; the date and the folder are given for the tags that take them.
std::shared_ptr<BatchInvocation> callForTask(const QuickTask &task, const QDateTime &date, const QString &folder)
{
    // Each request makes a new call, so two queued records of the same tag have separate slots and
    // setting one leaves the other as it was.
    std::shared_ptr<BatchInvocation> call = BatchDocumentModel::invocationForSelector(
        QString::fromLatin1(task.selector), QString::fromLatin1(task.className));
    const auto placeholder = TWPlaceholderMovie::placeholder();
    // Slot numbers start at 2, after the target and the selector. The movie slot gets the
    // placeholder here and is given a real movie at replay; until then the call cannot be made.
    switch (task.form) {
    case Form::MovieOnly:
        call->setArgument(placeholder, 2);
        break;
    case Form::MovieAndRange:
        call->setArgument(placeholder, 2);
        // The range starts at the first sound track and its length is the number of tracks spared.
        // Tag 4 gives {0, 2}, which covers tracks 1 and 2 as the user counts them; tag 22 gives
        // {0, 0}, which spares none.
        call->setArgument(TWTrackRange{0, task.keep}, 3);
        break;
    case Form::RatioFirst:
        // The ratio stays a text such as "118:81"; the operation receives it in that form, and the
        // movie moves on to slot 3.
        call->setArgument(QString::fromLatin1(task.ratio), 2);
        call->setArgument(placeholder, 3);
        break;
    case Form::DateFirst:
        // The date is fixed at recording time, so each movie the call is replayed on gets the same
        // start.
        call->setArgument(date, 2);
        call->setArgument(placeholder, 3);
        break;
    case Form::FolderFirst:
        // Serves both tag 7 and tag 23: their operations differ, but each takes the folder first
        // and the movie second.
        call->setArgument(folder, 2);
        call->setArgument(placeholder, 3);
        break;
    }
    return call;
}

const QString kQueued = QStringLiteral("Quick Task queued");
const QString kQueuedInformative = QStringLiteral("You can now process the files or continue making changes.");

} // namespace

// A null text, not just an empty one, tells the caller that the tag does not exist.
QString BatchDocumentModel::quickTaskExplanationForTag(int tag)
{
    const QuickTask *task = taskForTag(tag);
    return task ? QString::fromUtf8(task->explanation) : QString();
}

// Either records the task, shows the alert and answers Queued, or answers that a folder is needed,
// in which case nothing has been recorded or shown yet. The second case is finished by passing the
// same step and the chosen folder to quickTaskFolderChosen. The time in now is used by tag 6
// alone.
BatchDocumentModel::QuickTaskStep BatchDocumentModel::performQuickTask(int tag, const QDateTime &now)
{
    const QuickTask *task = taskForTag(tag);
    // An unknown tag still shows the alert and answers Queued although the queue stays as it was,
    // so Queued does not prove that a record was added.
    if (!task) {
        presentAlert(kQueued, kQueuedInformative);
        return QuickTaskStep::Queued;
    }
    // Must come before the general path at the end, which would record the call with an empty
    // folder.
    if (tag == kMovieFolderTag)
        return QuickTaskStep::NeedsMovieFolder;
    if (tag == kTHMTag) {
        // The first file's THM file, beside it under its name with the extension "THM", serves the whole
        // batch from that folder; without one the user picks the folder.
        const QStringList files = fileArray();
        // Taking the first element needs a list that is not empty; with no files there is no
        // folder to derive either.
        if (files.isEmpty())
            return QuickTaskStep::NeedsTHMFolder;
        // Just the last extension is dropped, so "A001.take.mov" looks for "A001.take.THM". The
        // test wants an existing file, so a folder of that name does not count, and on a
        // case-sensitive file system neither does "A001.take.thm".
        const QFileInfo first(files.first());
        if (!QFileInfo(first.dir().filePath(first.completeBaseName() + QStringLiteral(".THM"))).isFile())
            return QuickTaskStep::NeedsTHMFolder;
        // The folder is recorded as an absolute path, so the replay does not depend on the working
        // directory. The date is left invalid because the FolderFirst form does not read it.
        queueInvocation(callForTask(*task, QDateTime(), first.absolutePath()), QString::fromLatin1(task->description));
        presentAlert(kQueued, kQueuedInformative);
        return QuickTaskStep::Queued;
    }
    // The forms that reach this point without tag 6 ignore the date, and none of them reads the
    // folder, so both can be passed empty.
    queueInvocation(callForTask(*task, tag == kDateTag ? now : QDateTime(), QString()),
                    QString::fromLatin1(task->description));
    presentAlert(kQueued, kQueuedInformative);
    return QuickTaskStep::Queued;
}

// Second half of a folder task: records it with the folder the user picked and shows the alert
// that performQuickTask held back.
void BatchDocumentModel::quickTaskFolderChosen(QuickTaskStep step, const QString &folder)
{
    // An empty folder stands for a cancelled panel, and the Queued step has no folder outstanding.
    // Both leave the queue alone and show nothing.
    if (folder.isEmpty() || step == QuickTaskStep::Queued)
        return;
    const bool thm = step == QuickTaskStep::NeedsTHMFolder;
    // The lookup cannot give null here, because both constants lie inside the table.
    const QuickTask &task = *taskForTag(thm ? kTHMTag : kMovieFolderTag);
    // For tag 7 the queue shows "Set timecode from THM file" here, but "Import timecode from THM
    // file" when the folder was found beside the first file, so the two routes can be told apart
    // in the queue.
    queueInvocation(callForTask(task, QDateTime(), folder),
                    thm ? QStringLiteral("Quick Task: Set timecode from THM file")
                        : QString::fromLatin1(task.description));
    presentAlert(kQueued, kQueuedInformative);
}

} // namespace velmora
