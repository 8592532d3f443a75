// The edits the batch's quick tasks, movie settings, timecode and encoding-attribute panels record, and what
// their replay does to movies, without windows.

#include "BatchTestSupport.h"
#include "Movie.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "TWImageDescriptionController.h"
#include "TWMovTrack.h"
#include "TWQuickTimeEditing.h"
#include "TWTimecodeController.h"
#include "TestSupport.h"
#include "VelmoraRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using batchtest::RecordingBatch;
using velmora::ArgumentKind;
using velmora::ArgumentValue;
using velmora::BatchDocumentModel;
using QuickTaskStep = velmora::BatchDocumentModel::QuickTaskStep;

namespace {

// The title and the informative text of an alert joined by " | ", which is the form in which
// RecordingBatch lists the alerts it is asked to show.
const QString kQueued = QStringLiteral("Quick Task queued | You can now process the files or continue making changes.");

// Works on a copy, so a test may edit or rewrite the movie without changing the source for the
// tests after it. The result can be null: the failure is reported here, but a function with a
// return value cannot use ASSERT, so callers test the pointer before using it.
std::shared_ptr<platform::Movie> openCopy(const QString &source, const QString &name = QStringLiteral("clip.mov"))
{
    const QString path = batchtest::copyInto(source, name);
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// The queue's texts in recording order, so one comparison covers the number of records, their
// order and their wording.
QStringList descriptions(const BatchDocumentModel &batch)
{
    QStringList texts;
    for (const TWQueuedTask &task : batch.taskQueue())
        texts << task.desc;
    return texts;
}

// A short MJPEG movie with five mono sound tracks, made once.
QString fiveSoundTracks()
{
    // The lambda runs at the first call and its path is kept, so later callers reuse the same file
    // and ffmpeg runs once per test program.
    static const QString path = [] {
        const QString out = QDir(testsupport::makeTempDir(QStringLiteral("batchpanels"))).filePath("five.mov");
        QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=25:duration=0.2"};
        // Inputs 1 to 5 are tones of 300, 400, 500, 600 and 700 Hz; input 0 is the picture.
        for (int i = 0; i < 5; ++i)
            args += {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:duration=0.2").arg(300 + 100 * i)};
        // Six maps, for inputs 0 to 5. Without them ffmpeg would choose a single sound stream and
        // the movie would have one track instead of five.
        for (int i = 0; i <= 5; ++i)
            args += {"-map", QString::number(i)};
        args += {"-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "1", out};
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        // Waits up to a minute. If ffmpeg made no file, the test that opens the path reports it.
        ffmpeg.waitForFinished(60000);
        return out;
    }();
    return path;
}

// Two recorded values of the kinds the panels fix at recording time.
bool sameArgument(const ArgumentValue &a, const ArgumentValue &b)
{
    // Has to come first: std::get throws when the variant holds another alternative, and past this
    // line both values are known to hold the same one.
    if (a.index() != b.index())
        return false;
    // Location and length are compared one by one, so {0, 2} and {0, 4} differ although both start
    // at the first track.
    if (const auto *range = std::get_if<TWTrackRange>(&a))
        return range->location == std::get<TWTrackRange>(b).location
               && range->length == std::get<TWTrackRange>(b).length;
    if (const auto *date = std::get_if<QDateTime>(&a))
        return *date == std::get<QDateTime>(b);
    if (const auto *text = std::get_if<QString>(&a))
        return *text == std::get<QString>(b);
    if (const auto *flag = std::get_if<bool>(&a))
        return *flag == std::get<bool>(b);
    if (const auto *number = std::get_if<int64_t>(&a))
        return *number == std::get<int64_t>(b);
    // Kinds not handled above, such as rows, reals and movies, count as different even when they
    // are equal. A new table entry of such a kind therefore fails loudly until it gets its own
    // comparison.
    return false;
}

// Keeps the order in which the movie lists its tracks; the range tests below depend on that order
// to tell the first tracks from later ones.
std::vector<std::shared_ptr<platform::Track>> soundTracks(const platform::Movie &movie)
{
    return movie.tracksOfMediaType(platform::MediaType::sound);
}

// The start of the first timecode track as text, or a null text when the movie has none. In that
// case the reel is not written to, so it keeps whatever the caller put there.
QString firstTimecode(const platform::Movie &movie, QString *reel = nullptr)
{
    const auto tracks = movie.tracksOfMediaType(platform::MediaType::timecode);
    if (tracks.empty())
        return QString();
    platform::TimecodeDefinition definition;
    return TWTimecodeController::timecodeForTrack(*tracks.front(), &definition, reel);
}

} // namespace

// Every tag records its operation with its fixed arguments, the placeholder in the movie's slot, and its
// description; the explanation is the tag's own.
TEST(BatchQuickTasks, EachTagRecordsItsCall)
{
    struct Case
    {
        // One expected recording. An empty value in fixed means that the movie is the operation's
        // sole argument.
        int tag;
        const char *className;
        const char *selector;
        int movieSlot;
        ArgumentValue fixed; // the other argument, when there is one
        const char *description;
    };
    // A set time in place of the real clock, so the date recorded by tag 6 can be compared
    // exactly.
    const QDateTime clock(QDate(2026, 3, 4), QTime(10, 15, 0));
    const auto range = [](uint32_t keep) { return ArgumentValue(TWTrackRange{0, keep}); };
    // Builds the QString explicitly. A bare C string would leave it to the variant to pick an
    // alternative, and that need not be the text.
    const auto text = [](const char *value) { return ArgumentValue(QString::fromLatin1(value)); };
    // Tags 7 and 23 are left out because they can ask for a folder instead of recording at once;
    // FolderTasksAskWhenTheyMust covers them.
    const std::vector<Case> cases = {
        {1, "TWQuickTaskController", "removeEmptyTracks:", 2, {}, "Quick Task: Remove empty tracks"},
        {2, "TWQuickTaskController", "removeGammaCorrection:", 2, {}, "Quick Task: Remove gamma correction"},
        {3,
         "TWQuickTaskController",
         "removeAllAudioTracks:exceptRange:",
         2,
         range(1),
         "Quick Task: Remove audio tracks except track 1"},
        {4,
         "TWQuickTaskController",
         "removeAllAudioTracks:exceptRange:",
         2,
         range(2),
         "Quick Task: Remove audio tracks except tracks 1-2"},
        {5,
         "TWQuickTaskController",
         "timecodeTrackFromCreationTime:",
         2,
         {},
         "Quick Task: Set timecode from movie creation time"},
        {6,
         "TWTimecodeController",
         "addTimecodeTrackWithDate:movie:",
         3,
         ArgumentValue(clock),
         "Quick Task: Set timecode from current time"},
        {8,
         "TWImageDescriptionController",
         "setPixelAspectRatio:movie:",
         3,
         text("40:33"),
         "Quick Task: Set NTSC anamorphic pixel aspect ratio"},
        {9,
         "TWImageDescriptionController",
         "setPixelAspectRatio:movie:",
         3,
         text("118:81"),
         "Quick Task: Set PAL anamorphic pixel aspect ratio"},
        {10,
         "TWQuickTaskController",
         "timecodeTrackFromFileCreationTime:",
         2,
         {},
         "Quick Task: Set timecode from file creation time"},
        {11, "TWQuickTaskController", "removeAllTimecodeTracks:", 2, {}, "Quick Task: Remove all timecode tracks"},
        {12,
         "TWQuickTaskController",
         "addTimecodeTrackFromUserDataField:",
         2,
         {},
         "Quick Task: Set timecode from user data field"},
        {13,
         "TWImageDescriptionController",
         "setPixelAspectRatio:movie:",
         3,
         text("1:1"),
         "Quick Task: Set 1:1 pixel aspect ratio"},
        {14, "TWQuickTaskController", "stripAdobeXMPMetadata:", 2, {}, "Quick Task: Strip Adobe XMP metadata"},
        {15,
         "TWQuickTaskController",
         "disableAllAudioTracks:exceptRange:",
         2,
         range(1),
         "Quick Task: Disable audio tracks except track 1"},
        {16,
         "TWQuickTaskController",
         "disableAllAudioTracks:exceptRange:",
         2,
         range(2),
         "Quick Task: Disable audio tracks except tracks 1-2"},
        {17, "TWQuickTaskController", "enableAllAudioTracks:", 2, {}, "Quick Task: Enable all audio tracks"},
        {18, "TWQuickTaskController", "removeApertureDimensions:", 2, {}, "Quick Task: Strip aperture data"},
        {19,
         "TWImageDescriptionController",
         "setPixelAspectRatio:movie:",
         3,
         text("10:11"),
         "Quick Task: Set NTSC D1 anamorphic pixel aspect ratio"},
        {20, "TWQuickTaskController", "copyARRIReelToFCPXReel:", 2, {}, "Quick Task: Copy ARRI Reel to FCPX Reel"},
        {21, "TWQuickTaskController", "setARRIGammaToLogC:", 2, {}, "Quick Task: Flag ARRI media as Log-C"},
        {22,
         "TWQuickTaskController",
         "removeAllAudioTracks:exceptRange:",
         2,
         range(0),
         "Quick Task: Remove all audio tracks"},
        {24,
         "TWQuickTaskController",
         "disableAllAudioTracks:exceptRange:",
         2,
         range(4),
         "Quick Task: Disable audio tracks except tracks 1-4"},
        {25,
         "TWQuickTaskController",
         "disableAllAudioTracks:exceptRange:",
         2,
         range(6),
         "Quick Task: Disable audio tracks except tracks 1-6"},
        {26,
         "TWQuickTaskController",
         "disableAllAudioTracks:exceptRange:",
         2,
         range(8),
         "Quick Task: Disable audio tracks except tracks 1-8"},
        {27,
         "TWQuickTaskController",
         "removeAllAudioTracks:exceptRange:",
         2,
         range(4),
         "Quick Task: Remove audio tracks except tracks 1-4"},
        {28,
         "TWQuickTaskController",
         "removeAllAudioTracks:exceptRange:",
         2,
         range(6),
         "Quick Task: Remove audio tracks except tracks 1-6"},
        {29,
         "TWQuickTaskController",
         "removeAllAudioTracks:exceptRange:",
         2,
         range(8),
         "Quick Task: Remove audio tracks except tracks 1-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        // A new batch per tag, so the single record in its queue is the one this tag made.
        RecordingBatch batch;
        EXPECT_EQ(batch.performQuickTask(c.tag, clock), QuickTaskStep::Queued);
        EXPECT_EQ(batch.alerts, QStringList{kQueued});
        const std::vector<TWQueuedTask> queue = batch.taskQueue();
        // Stops the test on a wrong size, since the lines below index the first record and follow
        // its call pointer.
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].desc, QString::fromLatin1(c.description));
        const velmora::BatchInvocation &call = *queue[0].invocation;
        EXPECT_EQ(call.targetClass(), QString::fromLatin1(c.className));
        EXPECT_EQ(call.selector(), QString::fromLatin1(c.selector));
        EXPECT_EQ(call.movieArgumentIndex(), c.movieSlot);
        // The slot must still hold the placeholder: a call recorded with a real movie could not be
        // meant for the whole list.
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<TWPlaceholderMovie>>(call.argument(c.movieSlot)));
        // The count includes the target and the selector: 2 + 1 = 3 for an operation that takes
        // just the movie, 2 + 2 = 4 when there is a fixed argument too.
        EXPECT_EQ(call.numberOfArguments(), std::holds_alternative<std::monostate>(c.fixed) ? 3 : 4);
        if (!std::holds_alternative<std::monostate>(c.fixed)) {
            // With two arguments in slots 2 and 3, the fixed one is in whichever slot the movie is
            // not.
            EXPECT_TRUE(sameArgument(call.argument(c.movieSlot == 2 ? 3 : 2), c.fixed));
        }
        EXPECT_FALSE(BatchDocumentModel::quickTaskExplanationForTag(c.tag).isEmpty());
    }
    // Texts from the start, the later part and the very end of the table. A row added or lost
    // before them would shift the tags and show up here.
    EXPECT_EQ(BatchDocumentModel::quickTaskExplanationForTag(1), QStringLiteral("Removes all tracks without media."));
    EXPECT_EQ(BatchDocumentModel::quickTaskExplanationForTag(23),
              QStringLiteral("Browse to a folder containing movie files and the timecode in each file will be "
                             "assigned to a file in the batch that has an identical filename."));
    EXPECT_EQ(BatchDocumentModel::quickTaskExplanationForTag(29),
              QStringLiteral("Removes all audio tracks except the first eight."));
    // Outside the tags: no explanation, nothing recorded, and the alert all the same.
    for (int tag : {0, 30}) {
        // Tags 0 and 30 lie just outside either end of the range 1 to 29.
        EXPECT_TRUE(BatchDocumentModel::quickTaskExplanationForTag(tag).isNull());
        RecordingBatch batch;
        EXPECT_EQ(batch.performQuickTask(tag, clock), QuickTaskStep::Queued);
        EXPECT_TRUE(batch.taskQueue().empty());
        EXPECT_EQ(batch.alerts, QStringList{kQueued});
    }
}

// The sound-track ranges on a movie with five sound tracks: removal keeps the first n, disabling leaves
// only the first n enabled; a range longer than the list keeps every track.
TEST(BatchQuickTasks, SoundRangesKeepTheFirstTracks)
{
    // The number kept is the smaller of the tag's range and the five tracks of the movie: tag 27
    // keeps 4, while tag 28 asks for 6 and keeps 5.
    struct Case
    {
        int tag;
        bool removes;
        size_t kept;
    };
    const std::vector<Case> cases = {
        {22, true, 0},
        {3, true, 1},
        {4, true, 2},
        {27, true, 4},
        {28, true, 5},
        {29, true, 5},
        {15, false, 1},
        {16, false, 2},
        {24, false, 4},
        {25, false, 5},
        {26, false, 5},
    };
    const QString source = fiveSoundTracks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        RecordingBatch batch;
        // The clock is passed because the signature wants one; the range tasks do not read it.
        batch.performQuickTask(c.tag, QDateTime::currentDateTime());
        // Opened afresh for each case, so the tracks removed for one tag are back for the next.
        const std::shared_ptr<platform::Movie> movie = openCopy(source);
        ASSERT_TRUE(movie);
        // The expected numbers hold for exactly five sound tracks, so the test stops if the made
        // movie has another count.
        ASSERT_EQ(soundTracks(*movie).size(), 5u);
        // Every sound track starts enabled.
        TWQuickTaskController::enableAllAudioTracks(*movie);
        // An empty answer means that the replay reported no failure.
        EXPECT_TRUE(batch.processQueueForMovie(movie).isEmpty());
        const auto sounds = soundTracks(*movie);
        // Counting alone would accept the right number of enabled tracks in the wrong places, so
        // the loop also demands that each enabled track lies before index kept.
        size_t enabled = 0;
        for (size_t i = 0; i < sounds.size(); ++i) {
            if (sounds[i]->isEnabled()) {
                ++enabled;
                EXPECT_LT(i, c.kept) << "a later track stayed enabled";
            }
        }
        // Removal shortens the list to the kept tracks; disabling leaves all five in place.
        EXPECT_EQ(sounds.size(), c.removes ? c.kept : 5u);
        // Holds for both kinds, because the tracks spared by a removal keep the enabled state they
        // were given before the replay.
        EXPECT_EQ(enabled, c.kept);
    }
}

// Tag 6 takes the clock when it is queued: every movie replayed later starts at that time of day; a task
// queued twice runs twice.
TEST(BatchQuickTasks, TheTimeOfDayIsTakenWhenQueued)
{
    RecordingBatch batch;
    // The queued time is far from any clock the test reads later; the replay below receives no
    // time at all, so 10:15:00 can come only from the recorded argument.
    batch.performQuickTask(6, QDateTime(QDate(2026, 3, 4), QTime(10, 15, 0)));
    // One batch is replayed on two movies in turn, which also shows that a replay does not use up
    // the recorded call or its placeholder.
    for (const char *fixture : {"gst_qtmux", "mjpeg_df"}) {
        SCOPED_TRACE(fixture);
        const std::shared_ptr<platform::Movie> movie = openCopy(moviefixtures::fixture(QString::fromLatin1(fixture)));
        ASSERT_TRUE(movie);
        // Taken before the replay, since the test makes no assumption that a fixture starts
        // without timecode tracks.
        const size_t before = movie->tracksOfMediaType(platform::MediaType::timecode).size();
        EXPECT_TRUE(batch.processQueueForMovie(movie).isEmpty());
        const auto timecodes = movie->tracksOfMediaType(platform::MediaType::timecode);
        ASSERT_EQ(timecodes.size(), before + 1);
        platform::TimecodeDefinition definition;
        bool found = false;
        // The new track may stand anywhere in the list, so each one is looked at. Matching just
        // the start of the text leaves out the frame digits and the separator before them.
        for (const auto &track : timecodes)
            found
                = found || TWTimecodeController::timecodeForTrack(*track, &definition, nullptr).startsWith("10:15:00");
        EXPECT_TRUE(found);
    }

    RecordingBatch twice;
    // An invalid date does no harm here, because tag 8 records a ratio and does not read the date.
    twice.performQuickTask(8, QDateTime());
    twice.performQuickTask(6, QDateTime(QDate(2026, 3, 4), QTime(9, 0, 0)));
    twice.performQuickTask(6, QDateTime(QDate(2026, 3, 4), QTime(9, 0, 0)));
    // Two identical tag 6 records and one tag 8 record: equal tasks are not merged in the queue.
    EXPECT_EQ(twice.taskQueue().size(), 3u);
    const std::shared_ptr<platform::Movie> movie = openCopy(moviefixtures::fixture("gst_qtmux"));
    EXPECT_TRUE(twice.processQueueForMovie(movie).isEmpty());
    // The two tag 6 records add one track each, while the ratio task adds none.
    EXPECT_EQ(movie->tracksOfMediaType(platform::MediaType::timecode).size(), 2u);
}

// Tag 7 takes the first file's folder when the first file has its THM file beside it; otherwise (and with
// no file at all) it asks for a folder. Tag 23 always asks. A cancelled panel records and shows nothing.
TEST(BatchQuickTasks, FolderTasksAskWhenTheyMust)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("thm"));
    const QString first = QDir(folder).filePath("A001.mov");
    const QString second = QDir(folder).filePath("A002.mov");
    // Empty files are enough, because recording a THM task looks at names and existence and does
    // not open anything. A001 gets no THM file on purpose; A002 does.
    for (const QString &path : {first, second, QDir(folder).filePath("A002.THM")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    {
        SCOPED_TRACE("only a later file has a THM file");
        RecordingBatch batch;
        batch.addFileToBatch(first);
        batch.addFileToBatch(second);
        // A001 is first in the list and has no THM file, so the one beside A002 must not be picked
        // up.
        EXPECT_EQ(batch.performQuickTask(7, QDateTime()), QuickTaskStep::NeedsTHMFolder);
        EXPECT_TRUE(batch.taskQueue().empty());
        EXPECT_TRUE(batch.alerts.isEmpty());
        // An empty folder stands for a cancelled panel: still no record and no alert.
        batch.quickTaskFolderChosen(QuickTaskStep::NeedsTHMFolder, QString());
        EXPECT_TRUE(batch.taskQueue().empty());
        EXPECT_TRUE(batch.alerts.isEmpty());
        // The folder need not exist for the task to be recorded; the path is stored as given.
        batch.quickTaskFolderChosen(QuickTaskStep::NeedsTHMFolder, QStringLiteral("/media/cards/thm"));
        ASSERT_EQ(batch.taskQueue().size(), 1u);
        // The wording for a folder picked by the user, which differs from the "Import" wording of
        // the automatic route below.
        EXPECT_EQ(descriptions(batch), QStringList{"Quick Task: Set timecode from THM file"});
        EXPECT_EQ(std::get<QString>(batch.taskQueue()[0].invocation->argument(2)), QStringLiteral("/media/cards/thm"));
        // A single alert for the whole sequence: neither the request for a folder nor the
        // cancelled panel added one.
        EXPECT_EQ(batch.alerts, QStringList{kQueued});
    }
    {
        SCOPED_TRACE("the first file has a THM file");
        RecordingBatch batch;
        // The same two files in the opposite order. A002 is now first, and that alone turns the
        // request for a folder into a recorded task.
        batch.addFileToBatch(second);
        batch.addFileToBatch(first);
        EXPECT_EQ(batch.performQuickTask(7, QDateTime()), QuickTaskStep::Queued);
        EXPECT_EQ(descriptions(batch), QStringList{"Quick Task: Import timecode from THM file"});
        const velmora::BatchInvocation &call = *batch.taskQueue()[0].invocation;
        EXPECT_EQ(call.selector(), QStringLiteral("addTimecodeFromTHMFolder:movie:"));
        // The recorded folder is the one that holds the first file, as an absolute path, not the
        // path of the THM file itself.
        EXPECT_EQ(std::get<QString>(call.argument(2)), QFileInfo(folder).absoluteFilePath());
        EXPECT_EQ(batch.alerts, QStringList{kQueued});
    }
    {
        SCOPED_TRACE("no files: the folder is asked for");
        RecordingBatch batch;
        // With an empty list there is no first file to look beside, so the step is a request and
        // not an error.
        EXPECT_EQ(batch.performQuickTask(7, QDateTime()), QuickTaskStep::NeedsTHMFolder);
        EXPECT_TRUE(batch.alerts.isEmpty());
    }
    {
        SCOPED_TRACE("tag 23");
        RecordingBatch batch;
        batch.addFileToBatch(first);
        // A file in the batch makes no difference to tag 23, whose source folder cannot be derived
        // from the list.
        EXPECT_EQ(batch.performQuickTask(23, QDateTime()), QuickTaskStep::NeedsMovieFolder);
        batch.quickTaskFolderChosen(QuickTaskStep::NeedsMovieFolder, QString());
        EXPECT_TRUE(batch.taskQueue().empty());
        batch.quickTaskFolderChosen(QuickTaskStep::NeedsMovieFolder, folder);
        EXPECT_EQ(descriptions(batch), QStringList{"Quick Task: Set timecode from QuickTime movie"});
        EXPECT_EQ(batch.taskQueue()[0].invocation->selector(),
                  QStringLiteral("addTimecodeFromMovieInFolder:destMovie:"));
        // One alert again, from the chosen folder; the cancelled panel before it showed nothing.
        EXPECT_EQ(batch.alerts, QStringList{kQueued});
    }
}

// Runs each movie settings action on an empty batch and compares the one call it records: class,
// selector, slot of the movie, fixed value and queue text.
TEST(BatchMovieSettings, ActionsRecordTheirCalls)
{
    struct Case
    {
        const char *name;
        std::function<void(BatchDocumentModel &)> act;
        const char *selector;
        // Left empty for actions whose operation takes just the movie.
        ArgumentValue fixed;
        const char *description;
    };
    // Showing and hiding the controller are two operations without a flag, while the toggles
    // record the new state as a flag. Index 5 lies past the known aperture choices and is recorded
    // as 'enco', the same mode that index 3 stands for in the reverse lookup below.
    const std::vector<Case> cases = {
        {"flop", [](BatchDocumentModel &b) { b.movieSettingsFlop(); }, "flopMovie:", {}, "Flop movie"},
        {"flip", [](BatchDocumentModel &b) { b.movieSettingsFlip(); }, "flipMovie:", {}, "Flip movie"},
        {"right", [](BatchDocumentModel &b) { b.movieSettingsRotateRight(); }, "rotateMovieRight:", {}, "Rotate right"},
        {"left", [](BatchDocumentModel &b) { b.movieSettingsRotateLeft(); }, "rotateMovieLeft:", {}, "Rotate left"},
        {"auto quit",
         [](BatchDocumentModel &b) { b.movieSettingsAutoQuitToggle(true); },
         "setAutoQuit:forMovie:",
         ArgumentValue(true),
         "Toggle auto quit"},
        {"auto close",
         [](BatchDocumentModel &b) { b.movieSettingsAutoCloseToggle(false); },
         "setAutoClose:forMovie:",
         ArgumentValue(false),
         "Toggle auto close"},
        {"autoplay",
         [](BatchDocumentModel &b) { b.movieSettingsAutoplayToggle(true); },
         "setAutoPlay:forMovie:",
         ArgumentValue(true),
         "Toggle autoplay"},
        {"hide",
         [](BatchDocumentModel &b) { b.movieSettingsControllerShowHide(true); },
         "setMovieControllerNone:",
         {},
         "Hide movie controller"},
        {"show",
         [](BatchDocumentModel &b) { b.movieSettingsControllerShowHide(false); },
         "setMovieControllerDefault:",
         {},
         "Show movie controller"},
        {"aperture 0",
         [](BatchDocumentModel &b) { b.movieSettingsApertureChange(0); },
         "setApertureMode:forMovie:",
         ArgumentValue(int64_t(platform::fourCC("clas"))),
         "Change aperture mode"},
        {"aperture 1",
         [](BatchDocumentModel &b) { b.movieSettingsApertureChange(1); },
         "setApertureMode:forMovie:",
         ArgumentValue(int64_t(platform::fourCC("clea"))),
         "Change aperture mode"},
        {"aperture 2",
         [](BatchDocumentModel &b) { b.movieSettingsApertureChange(2); },
         "setApertureMode:forMovie:",
         ArgumentValue(int64_t(platform::fourCC("prod"))),
         "Change aperture mode"},
        {"aperture 5",
         [](BatchDocumentModel &b) { b.movieSettingsApertureChange(5); },
         "setApertureMode:forMovie:",
         ArgumentValue(int64_t(platform::fourCC("enco"))),
         "Change aperture mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBatch batch;
        c.act(batch);
        const std::vector<TWQueuedTask> queue = batch.taskQueue();
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].desc, QString::fromLatin1(c.description));
        const velmora::BatchInvocation &call = *queue[0].invocation;
        EXPECT_EQ(call.targetClass(), QStringLiteral("TWQuickTimeEditing"));
        EXPECT_EQ(call.selector(), QString::fromLatin1(c.selector));
        const bool hasFixed = !std::holds_alternative<std::monostate>(c.fixed);
        // A fixed value takes slot 2 and pushes the movie to slot 3; without one the movie is in
        // slot 2.
        EXPECT_EQ(call.movieArgumentIndex(), hasFixed ? 3 : 2);
        if (hasFixed) {
            EXPECT_TRUE(sameArgument(call.argument(2), c.fixed));
        }
    }
    // The way back from a mode to its menu index. An unknown code and 0 both fall back to index 0,
    // so the menu has a valid choice for a movie without a known mode.
    const std::vector<std::pair<uint32_t, int>> indexes = {{platform::fourCC("clas"), 0},
                                                           {platform::fourCC("clea"), 1},
                                                           {platform::fourCC("prod"), 2},
                                                           {platform::fourCC("enco"), 3},
                                                           {platform::fourCC("????"), 0},
                                                           {0, 0}};
    for (const auto &[mode, index] : indexes)
        EXPECT_EQ(BatchDocumentModel::apertureIndexForMode(mode), index) << mode;
}

// The panel shows the loaded movie; autoplay toggled twice is recorded twice and the last state wins.
TEST(BatchMovieSettings, ShowsTheLoadedMovieAndTheLastToggleWins)
{
    RecordingBatch batch;
    // With no movie loaded there are no settings to show.
    EXPECT_FALSE(batch.movieSettings());
    const QString path = batchtest::copyInto(moviefixtures::fixture("mjpeg_df"), "clip.mov");
    {
        const platform::Movie::OpenResult opened = platform::Movie::open(path);
        ASSERT_TRUE(opened.movie);
        // These three edits are made on an open movie and are not written to its file.
        TWQuickTimeEditing::setAutoPlay(true, *opened.movie);
        TWQuickTimeEditing::setMovieControllerNone(*opened.movie);
        TWQuickTimeEditing::setApertureMode(platform::fourCC("prod"), *opened.movie);
        batch.loadMovieForProcessing(path);
        // The settings are read from the open movie, saved or not.
    }
    // By now the edited movie has gone out of scope, so loading the path again reads the file,
    // which still has its original settings.
    batch.unloadProcessingMovie();
    batch.loadMovieForProcessing(path);
    const auto plain = batch.movieSettings();
    ASSERT_TRUE(plain);
    // The rate is shown with two decimals.
    EXPECT_EQ(plain->conformText, QStringLiteral("29.97"));
    EXPECT_FALSE(plain->autoPlay);
    EXPECT_FALSE(plain->controllerHidden);

    // Two opposite states in a row. Both stay in the queue, and since records replay in order, the
    // later false decides the result.
    batch.movieSettingsAutoplayToggle(true);
    batch.movieSettingsAutoplayToggle(false);
    batch.movieSettingsControllerShowHide(true);
    batch.movieSettingsApertureChange(2);
    // Two autoplay records, one for the controller and one for the aperture: toggling back does
    // not cancel the earlier record.
    EXPECT_EQ(batch.taskQueue().size(), 4u);
    const std::shared_ptr<platform::Movie> movie = openCopy(moviefixtures::fixture("gst_qtmux"));
    EXPECT_TRUE(batch.processQueueForMovie(movie).isEmpty());
    EXPECT_FALSE(TWQuickTimeEditing::autoPlay(*movie));
    EXPECT_EQ(TWQuickTimeEditing::movieControllerType(*movie), platform::fourCC("none"));
    EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(*movie), platform::fourCC("prod"));

    // The panel of a movie carrying those settings.
    batch.unloadProcessingMovie();
    // Empties the queue so that the earlier edits, including the autoplay false, are not replayed
    // on the next movie.
    batch.setTaskQueue({});
    batch.movieSettingsAutoplayToggle(true);
    const QString changed = batchtest::copyInto(moviefixtures::fixture("gst_qtmux"), "changed.mov");
    {
        const platform::Movie::OpenResult opened = platform::Movie::open(changed);
        ASSERT_TRUE(opened.movie);
        // Autoplay reaches the movie through the queue, the controller and the aperture directly.
        // The update in place then stores them, so that the load below finds them in the file.
        EXPECT_TRUE(batch.processQueueForMovie(opened.movie).isEmpty());
        TWQuickTimeEditing::setMovieControllerNone(*opened.movie);
        TWQuickTimeEditing::setApertureMode(platform::fourCC("clea"), *opened.movie);
        ASSERT_TRUE(platform::MovieWriter::updateInPlace(*opened.movie)) << "the fixture could not be written";
    }
    batch.loadMovieForProcessing(changed);
    const auto shown = batch.movieSettings();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->autoPlay);
    EXPECT_TRUE(shown->controllerHidden);
    // 'clea' is the second aperture choice, hence index 1.
    EXPECT_EQ(shown->apertureIndex, 1);
    EXPECT_EQ(shown->conformText, QStringLiteral("25.00"));
}

// Shows how a typed start is completed to a full counter or timecode when it is recorded, which
// input is refused with an alert, and what the accepted ones do to a movie.
TEST(BatchTimecodePanel, TheStartIsCompletedOrRefused)
{
    struct Case
    {
        int row;
        const char *typed;
        const char *description; // empty: refused with the alert
    };
    // For a counter the leading digits count: "12abc" gives 12, and "none" gives 0. For a timecode
    // the fields fill from the right, so "1" is one frame, 00:00:00:01, while the dot in "1."
    // stands for an empty frame field and moves the 1 to the seconds, 00:00:01:00. Six fields or
    // plain letters are refused.
    const std::vector<Case> cases = {
        {0, "300", "Set counter to 300 and reel to A001"},
        {0, "12abc", "Set counter to 12 and reel to A001"},
        {0, "none", "Set counter to 0 and reel to A001"},
        {1, "1", "Set timecode to 00:00:00:01 and reel to A001"},
        {1, "10:00:00:00", "Set timecode to 10:00:00:00 and reel to A001"},
        {2, "1.", "Set timecode to 00:00:01:00 and reel to A001"},
        {1, "1:2:3:4:5:6", ""},
        {3, "abcdefghijk", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        RecordingBatch batch;
        // The empty description marks the refused cases, so one field of the table decides both
        // the expected answer and the expected alert.
        const bool recorded = *c.description != 0;
        EXPECT_EQ(batch.updateTimecode(c.row, QString::fromLatin1(c.typed), "A001", false, false, true), recorded);
        if (recorded) {
            EXPECT_EQ(descriptions(batch), QStringList{QString::fromLatin1(c.description)});
            EXPECT_TRUE(batch.alerts.isEmpty());
        } else {
            EXPECT_TRUE(batch.taskQueue().empty());
            // A refused start leaves the queue empty and shows exactly one alert.
            EXPECT_EQ(batch.alerts,
                      QStringList{"Invalid timecode format | Timecode must take the format 00:00:00:00."});
        }
    }

    // Replayed: the counter starts at 300; the timecode at the completed text with its reel.
    RecordingBatch counter;
    counter.updateTimecode(0, "300", "A001", false, false, false);
    const std::shared_ptr<platform::Movie> counted = openCopy(moviefixtures::fixture("gst_qtmux"));
    EXPECT_TRUE(counter.processQueueForMovie(counted).isEmpty());
    // A counter is read back as a plain number, without the colons of a timecode.
    EXPECT_EQ(firstTimecode(*counted), QStringLiteral("300"));

    RecordingBatch timecode;
    timecode.updateTimecode(1, "1", "A001", false, false, true);
    const std::shared_ptr<platform::Movie> stamped = openCopy(moviefixtures::fixture("gst_qtmux_tc"));
    EXPECT_TRUE(timecode.processQueueForMovie(stamped).isEmpty());
    QString reel;
    // The recorded start must be the one found in the movie's first timecode track, so an older
    // track in front of it would make this fail.
    EXPECT_EQ(firstTimecode(*stamped, &reel), QStringLiteral("00:00:00:01"));
    EXPECT_EQ(reel, QStringLiteral("A001"));
}

// Walks the attribute panel from an empty batch through its menu and the edits it records to their
// replay on a movie, and ends with a removal.
TEST(BatchAttributePanel, MenuRowsAndRecordedEdits)
{
    RecordingBatch batch;
    // No movie, then a movie without video: no rows, all seven names offered.
    const QStringList all
        = {"Encoded width", "Encoded height", "Pixel aspect ratio", "Gamma", "Color", "Color Space", "Fields"};
    // Called with no movie loaded: it must leave the rows empty and not fail.
    batch.loadImageDescriptionExtensions();
    EXPECT_TRUE(batch.attributeArray().isEmpty());
    const QString sound = batchtest::copyInto(moviefixtures::fixture("aac51"), "sound.mov");
    batch.loadMovieForProcessing(sound);
    batch.loadImageDescriptionExtensions();
    // A movie with sound alone has no image description, so loading it gives the same empty rows
    // as no movie at all.
    EXPECT_TRUE(batch.attributeArray().isEmpty());
    EXPECT_EQ(batch.addAttributeMenuTitles(), all);

    // The menu per set of rows added: Gamma and Color only while neither is present; the names that add no
    // row stay offered.
    struct MenuCase
    {
        QStringList added;
        QStringList offered;
    };
    // Adding Gamma or Color takes both names off the menu. "Pixel aspect ratio" stays offered
    // after it was added, because it makes no row; "Fields" does make one and goes.
    const std::vector<MenuCase> menus = {
        {{"Color"}, {"Encoded width", "Encoded height", "Pixel aspect ratio", "Color Space", "Fields"}},
        {{"Gamma"}, {"Encoded width", "Encoded height", "Pixel aspect ratio", "Color Space", "Fields"}},
        {{"Fields", "Pixel aspect ratio"},
         {"Encoded width", "Encoded height", "Pixel aspect ratio", "Gamma", "Color", "Color Space"}},
        {{"Gamma", "Color Space", "Fields"}, {"Encoded width", "Encoded height", "Pixel aspect ratio"}},
    };
    for (const MenuCase &m : menus) {
        SCOPED_TRACE(m.added.join(",").toStdString());
        RecordingBatch menu;
        for (const QString &name : m.added)
            menu.addAttribute(name);
        // The comparison includes the order: the names left over keep their places from the full
        // list.
        EXPECT_EQ(menu.addAttributeMenuTitles(), m.offered);
    }
    // The rows of a movie with video leave out the names they carry.
    RecordingBatch loaded;
    loaded.loadMovieForProcessing(batchtest::copyInto(moviefixtures::fixture("prores_2398"), "interlaced.mov"));
    loaded.loadImageDescriptionExtensions();
    QStringList present;
    for (const QVariant &row : loaded.attributeArray())
        present << row.toMap().value("description").toString();
    // Needed for the next line to mean anything: "Fields" has to be among the loaded rows before
    // its absence from the menu says something.
    EXPECT_TRUE(present.contains("Fields")) << present.join(",").toStdString();
    EXPECT_FALSE(loaded.addAttributeMenuTitles().contains("Fields"));

    // Recorded edits.
    RecordingBatch edits;
    // Refused because this name adds no row, and so nothing is recorded for it either.
    EXPECT_FALSE(edits.addAttribute("Encoded width"));
    EXPECT_TRUE(edits.addAttribute("Color"));
    EXPECT_TRUE(edits.addAttribute("Fields"));
    // Two added attributes give three rows: "Fields" brings "Field Dominance" along as the row
    // after it.
    ASSERT_EQ(edits.attributeArray().size(), 3);
    EXPECT_EQ(edits.attributeArray().at(2).toMap().value("description"), QStringLiteral("Field Dominance"));
    // "(various)" is a text and not a choice from the row's list, so it is refused and the row
    // keeps its value.
    EXPECT_FALSE(edits.setAttributeValue(0, QStringLiteral("(various)")));
    EXPECT_TRUE(edits.setAttributeValue(0, 1));
    EXPECT_TRUE(edits.setAttributeValue(1, 1));
    EXPECT_EQ(edits.attributeArray().at(0).toMap().value("value"), 1);
    // There are three rows, so row 7 does not exist; the edit is refused.
    EXPECT_FALSE(edits.setAttributeValue(7, 1));
    EXPECT_EQ(edits.addAttributeMenuTitles(),
              (QStringList{"Encoded width", "Encoded height", "Pixel aspect ratio", "Color Space"}));
    // The two adds record three edits, one per row, each with the starting value 0, followed by
    // the two accepted changes. The refused edits left no trace.
    EXPECT_EQ(descriptions(edits),
              (QStringList{"Add attribute Color=0",
                           "Add attribute Fields=0",
                           "Add attribute Field Dominance=0",
                           "Set attribute Color to 1",
                           "Set attribute Fields to 1"}));
    // Row 1 is "Fields" and offers two choices; its companion "Field Dominance" offers the five
    // listed below.
    EXPECT_EQ(edits.attributeArray().at(1).toMap().value("popupvalues").toList().size(), 2);
    EXPECT_EQ(velmora::popUpTitles(edits.attributeArray().at(2).toMap().value("popupvalues")),
              (QStringList{"Top First (Temporal)",
                           "Bottom First (Temporal)",
                           "First Line Early (Spatial)",
                           "First Line Late (Spatial)",
                           "Unknown"}));

    // Replayed: PAL colour, interlaced top field first.
    const std::shared_ptr<platform::Movie> movie = openCopy(moviefixtures::fixture("gst_qtmux"));
    EXPECT_TRUE(edits.processQueueForMovie(movie).isEmpty());
    const auto track = TWMovTrack::firstTrackOfType(1, *movie);
    ASSERT_TRUE(track);
    // A track without readable extensions gives an empty list. The map below then stays empty and
    // the comparisons fail with a clear message.
    const QVariantList rows
        = TWImageDescriptionController::imageDescriptionExtensionsForTrack(*track).value_or(QVariantList());
    // The choice each row of the movie now shows, by its title.
    QMap<QString, QString> shown;
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        // A row stores the index of its choice, so the index is looked up in the row's own titles.
        // An index outside the list gives an empty text.
        shown.insert(row.value("description").toString(),
                     velmora::popUpTitles(row.value("popupvalues")).value(row.value("value").toInt()));
    }
    // Both edited rows were set to choice 1, which is "PAL" for the colour and "Interlaced" for
    // the fields. The dominance was left at 0, its first title.
    EXPECT_EQ(shown.value("Color"), QStringLiteral("PAL"));
    EXPECT_EQ(shown.value("Fields"), QStringLiteral("Interlaced"));
    EXPECT_EQ(shown.value("Field Dominance"), QStringLiteral("Top First (Temporal)"));

    // Removal.
    EXPECT_TRUE(edits.removeAttributeAtIndex(0));
    // The removal is recorded at the end of the queue; it does not take back the earlier "Add" and
    // "Set" records for the same attribute.
    EXPECT_EQ(descriptions(edits).last(), QStringLiteral("Remove attribute Color"));
    EXPECT_FALSE(edits.removeAttributeAtIndex(9));
}

// Compares the batch's typed-time conversion with the shared rule it must agree with, then reads
// the rate and frame duration of a real video track.
TEST(BatchSharedOperations, TypedTimesAndTrackTiming)
{
    // The batch's form takes no third argument and has to behave like the shared function with 0
    // there.
    EXPECT_EQ(BatchDocumentModel::qtTimeStringFromFormatString("01:00:00:12", 2500),
              velmora::qtTimeStringFromFormatString("01:00:00:12", 2500, 0));
    const platform::Movie::OpenResult opened = platform::Movie::open(moviefixtures::fixture("mjpeg_df"));
    ASSERT_TRUE(opened.movie);
    const auto video = opened.movie->tracksOfMediaType(platform::MediaType::video);
    // The lines below take the first track, which needs a list that is not empty.
    ASSERT_FALSE(video.empty());
    // The tolerance accepts 30000/1001, which is about 29.970.
    EXPECT_NEAR(BatchDocumentModel::frameRateForMedia(*video.front()), 29.97, 0.01);
    EXPECT_GT(BatchDocumentModel::trackFrameDuration(*video.front()), 0);
}

namespace {

// A 25 fps MJPEG movie with two sound tracks, with a timecode track when one is given, made by ffmpeg.
QString twoSoundTracks(const QString &folder, const QString &name, const QString &timecode)
{
    // At 25 frames a second, 0.4 seconds give ten frames. Inputs 1 and 2 are tones of 440 and 660
    // Hz, and the three maps keep both of them, where ffmpeg would otherwise choose one.
    const QString out = QDir(folder).filePath(name);
    QStringList args = {"-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=48x32:rate=25:duration=0.4",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:duration=0.4",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=660:duration=0.4",
                        "-map",
                        "0",
                        "-map",
                        "1",
                        "-map",
                        "2",
                        "-c:v",
                        "mjpeg",
                        "-c:a",
                        "pcm_s16le"};
    // Without this option no start timecode is asked for, which is how the run test gets one
    // source with and one without.
    if (!timecode.isEmpty())
        args += {"-timecode", timecode};
    // The output goes last, because ffmpeg applies the options in front of a file name to that
    // file.
    args << out;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForFinished(60000);
    return out;
}

// The first video stream as ffprobe describes it. When there is none, the empty object makes each
// lookup give an empty value, so the comparisons fail and nothing crashes.
QJsonObject videoStream(const QString &path)
{
    for (const QJsonValue &stream : moviefixtures::probe(path).value("streams").toArray())
        if (stream.toObject().value("codec_type").toString() == QLatin1String("video"))
            return stream.toObject();
    return {};
}

// What a tool prints, trimmed.
QString toolOutput(const char *tool, const QStringList &arguments)
{
    // Standard output alone is returned; a tool that cannot be started gives an empty text.
    // Trimming removes the final line break, so results can be compared directly.
    QProcess process;
    process.start(QString::fromLatin1(tool), arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The rotation sits in one entry of the stream's side data list, among possible others. Zero means
// that no entry carries one.
int rotationOf(const QJsonObject &stream)
{
    for (const QJsonValue &data : stream.value("side_data_list").toArray())
        if (data.toObject().contains("rotation"))
            return data.toObject().value("rotation").toInt();
    return 0;
}

} // namespace

// The edits of every panel, queued once, reach every movie written beside its source: movies by ffmpeg (one
// with a timecode track) and by GStreamer.
TEST(BatchPanelRun, TheQueuedEditsReachEveryOutput)
{
    // The outputs are read with independent tools, so the test is skipped, not failed, on a
    // machine that lacks one.
    for (const char *tool : {"ffprobe", "mediainfo", "exiftool"})
        if (!testsupport::haveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the outputs";
    const QString folder = testsupport::makeTempDir(QStringLiteral("batchpanelrun"));
    // Three different starting points: a movie made without a timecode, one that starts at
    // 01:00:00:00, and one from the fixtures. The same queue has to bring each to the same result.
    const QStringList sources = {twoSoundTracks(folder, "a.mov", QString()),
                                 twoSoundTracks(folder, "b.mov", QStringLiteral("01:00:00:00")),
                                 batchtest::copyInto(moviefixtures::fixture("gst_qtmux"), "c.mov", folder)};
    RecordingBatch batch;
    for (const QString &source : sources)
        batch.addFileToBatch(source);
    const QDateTime now = QDateTime::currentDateTime();
    batch.performQuickTask(8, now);
    batch.performQuickTask(15, now);
    batch.movieSettingsRotateRight();
    batch.movieSettingsAutoplayToggle(true);
    batch.movieSettingsControllerShowHide(true);
    batch.movieSettingsApertureChange(1);
    ASSERT_TRUE(batch.updateTimecode(1, "1", "A001", false, false, true));
    ASSERT_TRUE(batch.addAttribute("Color"));
    // "Color" was added just before, so its row is the last one.
    ASSERT_TRUE(batch.setAttributeValue(int(batch.attributeArray().size()) - 1, 1));
    ASSERT_TRUE(batch.addAttribute("Fields"));
    // "Fields" adds two rows, itself and "Field Dominance" behind it, so it is the last but one.
    ASSERT_TRUE(batch.setAttributeValue(int(batch.attributeArray().size()) - 2, 1));
    batchtest::setRunDefaults(QStringLiteral("-processed"));
    // The outputs are read right after this call, so the run has to be complete when it returns.
    batch.batchProcessOnThread(BatchDocumentModel::BesideSource);
    EXPECT_TRUE(batch.failedFiles().isEmpty()) << batch.failedFiles().join(", ").toStdString();

    for (const QString &source : sources) {
        // Drops the four characters of ".mov" before adding the suffix: "a.mov" becomes
        // "a-processed.mov" in the same folder.
        const QString output = source.chopped(4) + QStringLiteral("-processed.mov");
        SCOPED_TRACE(output.toStdString());
        const QJsonObject video = videoStream(output);
        EXPECT_EQ(video.value("sample_aspect_ratio").toString(), QStringLiteral("40:33"));
        // A quarter turn to the right is reported by ffprobe as -90, since it counts the angle
        // counter-clockwise.
        EXPECT_EQ(rotationOf(video), -90);
        // "tt" is ffprobe's name for interlaced with the top field first, the result of "Fields"
        // at 1 and its dominance at 0.
        EXPECT_EQ(video.value("field_order").toString(), QStringLiteral("tt"));
        // The colour as the container says it (ffprobe shows what the decoder reports instead).
        EXPECT_EQ(
            toolOutput("mediainfo",
                       {"--Inform=Video;%colour_primaries%|%matrix_coefficients%|%colour_primaries_Source%", output}),
            QStringLiteral("BT.601 PAL|BT.601|Container"));
        EXPECT_EQ(toolOutput("exiftool", {"-s3", "-UserData:ApertureMode", output}), QStringLiteral("clea"));
        // The same start for each output, also for the source that began at 01:00:00:00: its old
        // start must no longer be the one shown.
        EXPECT_EQ(video.value("tags").toObject().value("timecode").toString(), QStringLiteral("00:00:00:01"));

        // The settings are read once more through the platform's own reader, from the written file
        // and not from a movie still in memory.
        const platform::Movie::OpenResult opened = platform::Movie::open(output);
        ASSERT_TRUE(opened.movie);
        EXPECT_TRUE(TWQuickTimeEditing::autoPlay(*opened.movie));
        EXPECT_EQ(TWQuickTimeEditing::movieControllerType(*opened.movie), platform::fourCC("none"));
        EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(*opened.movie), platform::fourCC("clea"));
        QString reel;
        EXPECT_EQ(firstTimecode(*opened.movie, &reel), QStringLiteral("00:00:00:01"));
        EXPECT_EQ(reel, QStringLiteral("A001"));
        size_t enabled = 0;
        for (const auto &track : soundTracks(*opened.movie))
            enabled += track->isEnabled() ? 1 : 0;
        // Tag 15 leaves the first sound track enabled and disables the rest, so one remains even
        // where the source had two.
        EXPECT_EQ(enabled, 1u);
    }
}

// Tag 7 with THM files beside two movies of three stamps those two and names the third, which is left as
// it was; tag 23 copies the start of the same-named movies of a folder.
TEST(BatchPanelRun, FolderTasksStampFromTheirFolders)
{
    // ffprobe reads the results and exiftool writes the dates into the THM files, so neither part
    // can run without its tool.
    for (const char *tool : {"ffprobe", "exiftool"})
        if (!testsupport::haveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed";
    const QString folder = testsupport::makeTempDir(QStringLiteral("thmrun"));
    QStringList sources;
    for (const char *name : {"a.mov", "b.mov", "c.mov"})
        sources << batchtest::copyInto(moviefixtures::fixture("rate_25"), QString::fromLatin1(name), folder);
    // THM files: small JPEGs carrying the date the clip was shot.
    for (const char *name : {"a.THM", "b.THM"}) {
        const QString thm = QDir(folder).filePath(QString::fromLatin1(name));
        // A single 16 by 16 frame written as a JPEG; it serves just as a carrier for the date.
        toolOutput("ffmpeg",
                   {"-v", "error", "-f", "lavfi", "-i", "color=size=16x16", "-frames:v", "1", "-f", "mjpeg", thm});
        // -overwrite_original keeps exiftool from leaving a backup copy of each THM file in the
        // folder.
        toolOutput("exiftool", {"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:06 10:11:12", thm});
    }
    RecordingBatch thm;
    for (const QString &source : sources)
        thm.addFileToBatch(source);
    // a.THM lies beside the first file, so the task is recorded with that folder and no panel is
    // needed. The missing c.THM does not matter until c.mov is processed.
    ASSERT_EQ(thm.performQuickTask(7, QDateTime()), QuickTaskStep::Queued);
    batchtest::setRunDefaults(QStringLiteral("-processed"));
    thm.batchProcessOnThread(BatchDocumentModel::BesideSource);
    // A failure entry is the source path, then in brackets the queue text of the task that failed
    // and its reason, here with the name of the THM file it looked for.
    EXPECT_EQ(thm.failedFiles(),
              QStringList{sources[2] + " (Quick Task: Import timecode from THM file: No original date in THM file "
                          + QDir(folder).filePath("c.THM") + ")"});
    // A movie whose task failed gets no output, while the two others are still written.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("c-processed.mov")));
    ASSERT_FALSE(thm.alerts.isEmpty());
    EXPECT_TRUE(thm.alerts.last().startsWith("Batch failed"));
    for (const char *name : {"a-processed.mov", "b-processed.mov"}) {
        const QJsonObject video = videoStream(QDir(folder).filePath(QString::fromLatin1(name)));
        // The time of day of 2024:05:06 10:11:12 becomes the start, with frame 00, because the THM
        // date carries no frames.
        EXPECT_EQ(video.value("tags").toObject().value("timecode").toString(), QStringLiteral("10:11:12:00")) << name;
    }

    // Same-named movies starting at 10:00:00:00 in another folder.
    const QString timed = testsupport::makeTempDir(QStringLiteral("timedmovies"));
    for (const char *name : {"a.mov", "b.mov"})
        batchtest::copyInto(moviefixtures::fixture("rate_25_tc10-00-00-00"), QString::fromLatin1(name), timed);
    RecordingBatch movies;
    // Just the first two movies, because the timed folder holds no c.mov to match the third.
    movies.addFileToBatch(sources[0]);
    movies.addFileToBatch(sources[1]);
    ASSERT_EQ(movies.performQuickTask(23, QDateTime()), QuickTaskStep::NeedsMovieFolder);
    movies.quickTaskFolderChosen(QuickTaskStep::NeedsMovieFolder, timed);
    // Another suffix than in the first run, whose "-processed" files are still in the folder.
    batchtest::setRunDefaults(QStringLiteral("-timed"));
    movies.batchProcessOnThread(BatchDocumentModel::BesideSource);
    EXPECT_TRUE(movies.failedFiles().isEmpty());
    for (const char *name : {"a-timed.mov", "b-timed.mov"}) {
        const platform::Movie::OpenResult opened
            = platform::Movie::open(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(opened.movie) << name;
        // The sources are copies of the same fixture without this start, so 10:00:00:00 shows that
        // the start came from the movie of the same name in the timed folder.
        EXPECT_EQ(firstTimecode(*opened.movie), QStringLiteral("10:00:00:00")) << name;
    }
}
