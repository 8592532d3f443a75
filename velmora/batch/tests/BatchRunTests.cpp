// Batch runs on fixture movies, without windows: the three output modes, forced resaves, cancelling,
// the failure list, a failed replacement and runs killed part way.

#include "BatchTestSupport.h"
#include "Machine.h"
#include "Movie.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "PrivilegedAccess.h"
#include "TWLog.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using batchtest::RecordingBatch;
using velmora::BatchDocumentModel;

namespace {

const QString kComment = QStringLiteral("com.apple.quicktime.comment");

struct Sources
{
    QString folder;
    QStringList paths;
    QList<QByteArray> bytes; // as they were before the run
    QStringList originals;   // the fixtures they were copied from
};

// Three movies of three writers' layouts in one new folder.
Sources threeMovies(const QStringList &names
                    = {QStringLiteral("a.mov"), QStringLiteral("b.mov"), QStringLiteral("c.mov")})
{
    Sources sources;
    sources.folder = testsupport::makeTempDir(QStringLiteral("sources"));
    const QStringList fixtures = {QStringLiteral("mjpeg_df"), QStringLiteral("h264_fast"), QStringLiteral("dnxhr")};
    for (int i = 0; i < names.size(); ++i) {
        sources.originals << moviefixtures::fixture(fixtures.at(i % 3));
        sources.paths << batchtest::copyInto(sources.originals.last(), names.at(i), sources.folder);
        sources.bytes << testsupport::readFile(sources.paths.last());
    }
    return sources;
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A batch of the files with one queued metadata edit.
void prepare(RecordingBatch &batch, const QStringList &files, const QString &value = QStringLiteral("batched"))
{
    for (const QString &file : files)
        batch.addFileToBatch(file);
    batchtest::queueMetadataSet(batch, kComment, value);
}

QString failedAlert(const QStringList &entries)
{
    return QStringLiteral("Batch failed | The following files failed to process:\n\n") + entries.join('\n');
}

const QString kComplete = QStringLiteral("Batch complete | Batch processing was successful.");

} // namespace

TEST(BatchRun, OutputNamesBesideTheSourceAndInAFolder)
{
    struct Case
    {
        const char *source;
        int mode;
        const char *extension;
        const char *output;
    };
    const std::vector<Case> cases = {
        {"/m/clip.mov", 1, "-processed", "/m/clip-processed.mov"},
        {"/m/clip", 1, "-processed", "/m/clip-processed"},
        {"/m/clip.final.mov", 1, "_v2", "/m/clip.final_v2.mov"},
        {"/m/.hidden", 1, "-processed", "/m/.hidden-processed"},
        {"/m/clip.mov", 2, "-processed", "/out/clip.mov"},
        {"/m/clip.mov", 0, "-processed", "/m/clip.mov"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(BatchDocumentModel::outputPathForSource(
                      QString::fromLatin1(c.source), c.mode, QString::fromLatin1(c.extension), QStringLiteral("/out")),
                  QString::fromLatin1(c.output));
    }
}

// Each mode writes the edit where it says, leaves what it must not touch, and puts a file it replaces in
// the Trash.
TEST(BatchRun, EachModeWritesItsOutputs)
{
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        batchtest::emptyTrash();
        const Sources sources = threeMovies({QStringLiteral("a.mov"), QStringLiteral("b"), QStringLiteral("c.mov")});
        const QString folder = testsupport::makeTempDir(QStringLiteral("out")) + QStringLiteral("/new/folder");
        batchtest::setRunDefaults(QStringLiteral("-processed"), folder);
        // An earlier output beside the first source goes to the Trash when it is replaced.
        const QString earlier = sources.folder + QStringLiteral("/a-processed.mov");
        if (mode == 1)
            batchtest::copyInto(
                moviefixtures::fixture(QStringLiteral("mjpeg_df")), QStringLiteral("a-processed.mov"), sources.folder);
        const QList<ino_t> inodes = {inodeOf(sources.paths[0]), inodeOf(sources.paths[1]), inodeOf(sources.paths[2])};
        RecordingBatch batch;
        prepare(batch, sources.paths);
        batch.batchProcessOnThread(mode);

        EXPECT_EQ(batch.alerts, QStringList{kComplete});
        EXPECT_EQ(batch.labels,
                  (QStringList{QStringLiteral("Processing a.mov..."),
                               QStringLiteral("Processing b..."),
                               QStringLiteral("Processing c.mov...")}));
        EXPECT_EQ(batch.increments, 3);
        EXPECT_EQ(batch.maxProgress, 3.0);
        EXPECT_TRUE(batch.taskQueue().empty());
        for (int i = 0; i < 3; ++i) {
            const QString output
                = BatchDocumentModel::outputPathForSource(sources.paths[i], mode, QStringLiteral("-processed"), folder);
            EXPECT_EQ(batchtest::metadataValue(output, kComment), QStringLiteral("batched")) << output.toStdString();
            if (mode == 0) {
                // Updated in place: the same file, its media where it was.
                EXPECT_EQ(inodeOf(output), inodes[i]);
            } else {
                EXPECT_EQ(testsupport::readFile(sources.paths[i]), sources.bytes[i]);
                EXPECT_EQ(platform::MovieWriter::fileType(output), platform::fourCC("MooV"));
            }
        }
        if (mode == 1) {
            EXPECT_TRUE(QFileInfo::exists(sources.folder + QStringLiteral("/b-processed")));
            EXPECT_EQ(batchtest::trashedNames().size(), 1);
        } else {
            EXPECT_TRUE(batchtest::trashedNames().isEmpty());
        }
        // No hidden or set-aside files are left behind.
        EXPECT_EQ(QDir(sources.folder).entryList(QDir::Files | QDir::Hidden).size(), mode == 1 ? 6 : 3);
    }
}

// Two sources of one name from two folders: the second output replaces the first, which goes to the Trash.
TEST(BatchRun, IntoAFolderTheLastOfOneNameWins)
{
    batchtest::emptyTrash();
    const QString first
        = batchtest::copyInto(moviefixtures::fixture(QStringLiteral("mjpeg_df")), QStringLiteral("take.mov"));
    const QString second
        = batchtest::copyInto(moviefixtures::fixture(QStringLiteral("h264_fast")), QStringLiteral("take.mov"));
    const QString folder = testsupport::makeTempDir(QStringLiteral("out"));
    batchtest::setRunDefaults(QStringLiteral("-processed"), folder);
    RecordingBatch batch;
    prepare(batch, {first, second});
    batch.batchProcessOnThread(2);
    EXPECT_EQ(batch.alerts, QStringList{kComplete});
    const QString output = folder + QStringLiteral("/take.mov");
    const platform::Movie::OpenResult written = platform::Movie::open(output);
    ASSERT_TRUE(written.movie);
    // The H.264 movie's picture is the one there.
    EXPECT_EQ(written.movie->tracksOfMediaType(platform::MediaType::video).front()->sampleDescription(1)->format,
              platform::fourCC("avc1"));
    EXPECT_EQ(batchtest::trashedNames().size(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("take.mov")});
}

// "batchForceResave": the first movie written in place is written anew, flattened, the next ones updated.
TEST(BatchRun, ForcedResaveRewritesTheFirstMovie)
{
    batchtest::emptyTrash();
    const Sources sources = threeMovies();
    batchtest::setRunDefaults(QStringLiteral("-processed"), QString(), 1);
    const QList<ino_t> inodes = {inodeOf(sources.paths[0]), inodeOf(sources.paths[1]), inodeOf(sources.paths[2])};
    RecordingBatch batch;
    prepare(batch, sources.paths);
    batch.batchProcessOnThread(0);
    EXPECT_EQ(batch.alerts, QStringList{kComplete});
    EXPECT_NE(inodeOf(sources.paths[0]), inodes[0]);
    EXPECT_EQ(inodeOf(sources.paths[1]), inodes[1]);
    EXPECT_EQ(inodeOf(sources.paths[2]), inodes[2]);
    for (const QString &path : sources.paths)
        EXPECT_EQ(batchtest::metadataValue(path, kComment), QStringLiteral("batched"));
    // The file written anew replaced the old one, which is in the Trash, never deleted.
    EXPECT_EQ(batchtest::trashedNames().size(), 1);
    EXPECT_FALSE(batch.needsFlattening());
}

// On a volume whose file system is not HFS-like, a run in place writes anew, as "nonHFSResave" asks.
TEST(BatchRun, NonHFSVolumesAreWrittenFlattened)
{
    for (bool nonHFSResave : {true, false}) {
        SCOPED_TRACE(nonHFSResave);
        batchtest::emptyTrash();
        const Sources sources = threeMovies();
        batchtest::setRunDefaults(QStringLiteral("-processed"), QString(), 0, nonHFSResave);
        const ino_t before = inodeOf(sources.paths[1]);
        RecordingBatch batch;
        batch.writeOptions().fileSystemType = [](const QString &) { return QStringLiteral("vfat"); };
        prepare(batch, sources.paths);
        batch.batchProcessOnThread(0);
        EXPECT_EQ(batch.alerts, QStringList{kComplete});
        EXPECT_EQ(inodeOf(sources.paths[1]) != before, nonHFSResave);
        EXPECT_EQ(batchtest::trashedNames().size(), nonHFSResave ? 3 : 0);
        EXPECT_EQ(batchtest::metadataValue(sources.paths[1], kComment), QStringLiteral("batched"));
    }
}

// Cancelling during the second of three files: the second is finished, the third untouched, no closing
// alert, and the queue stays for the next run without its conform: the movies written were conformed, and a
// second conform would change their rate again.
TEST(BatchRun, CancellingFinishesTheFileInHand)
{
    const Sources sources = threeMovies();
    batchtest::setRunDefaults();
    RecordingBatch batch;
    prepare(batch, sources.paths);
    ASSERT_TRUE(batch.conformFrameRate(QStringLiteral("25")));
    batch.onLabel = [&batch](const QString &label) {
        if (label == QStringLiteral("Processing b.mov..."))
            batch.cancelProgress();
    };
    batch.batchProcessOnThread(1);
    EXPECT_TRUE(batch.alerts.isEmpty());
    EXPECT_TRUE(batch.progressHidden);
    EXPECT_EQ(batch.labels.last(), QStringLiteral("Cancelling..."));
    EXPECT_EQ(batchtest::metadataValue(sources.folder + "/a-processed.mov", kComment), QStringLiteral("batched"));
    EXPECT_EQ(batchtest::metadataValue(sources.folder + "/b-processed.mov", kComment), QStringLiteral("batched"));
    EXPECT_FALSE(QFileInfo::exists(sources.folder + "/c-processed.mov"));
    EXPECT_EQ(batch.taskQueue().size(), 1u);
    EXPECT_FALSE(batch.taskQueue().front().isConformRecord());
    EXPECT_DOUBLE_EQ(batch.conformFPS(), 0.0);
    EXPECT_TRUE(batch.isSubmitEnabled());
}

// The run on its own thread, as the window starts it: every load and interface change on the main thread.
TEST(BatchRun, RunsOnItsOwnThread)
{
    const Sources sources = threeMovies();
    batchtest::setRunDefaults();
    RecordingBatch batch;
    prepare(batch, sources.paths);
    ASSERT_TRUE(batch.startBatchProcess(0));
    EXPECT_FALSE(batch.startBatchProcess(0));
    batch.waitForBatchProcess();
    EXPECT_FALSE(batch.isProcessing());
    EXPECT_EQ(batch.alerts, QStringList{kComplete});
    for (const QString &path : sources.paths)
        EXPECT_EQ(batchtest::metadataValue(path, kComment), QStringLiteral("batched"));
    // The last movie loaded stays loaded, and no thread holds it.
    ASSERT_TRUE(batch.processMovie());
    EXPECT_TRUE(batch.processMovie()->attachToCurrentThread());
}

// A movie is written only when every edit applied to it: one that cannot be read, or whose edit did not
// apply, is left as it was (nothing is written for it) and listed with the reason.
TEST(BatchRun, FailuresAreListedWithTheirReasonsAndLeaveTheMovie)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const Sources sources = threeMovies();
        const QString notAMovie = sources.folder + QStringLiteral("/notes.mov");
        testsupport::writeFile(notAMovie, "these are notes, not a movie");
        const QString sound = batchtest::copyInto(
            moviefixtures::fixture(QStringLiteral("aac51")), QStringLiteral("sound.mov"), sources.folder);
        const QByteArray soundBytes = testsupport::readFile(sound);
        batchtest::setRunDefaults();
        RecordingBatch batch;
        prepare(batch, {sources.paths[0], notAMovie, sound});
        auto gamma
            = BatchDocumentModel::invocationForSelector(QStringLiteral("imageDescriptionExtension:setValue:forMovie:"),
                                                        QStringLiteral("TWImageDescriptionController"));
        gamma->setArgument(QVariantMap{{QStringLiteral("description"), QStringLiteral("Gamma")}}, 2);
        gamma->setArgument(QVariant(QStringLiteral("2.2")), 3);
        gamma->setArgument(TWPlaceholderMovie::placeholder(), 4);
        batch.queueInvocation(gamma, QStringLiteral("Set attribute Gamma to 2.2"));
        batch.batchProcessOnThread(mode);

        EXPECT_EQ(batch.alerts,
                  QStringList{failedAlert(
                      {notAMovie + QStringLiteral(" (Unable to init QuickTime movie for batch processing)"),
                       sound + QStringLiteral(" (Set attribute Gamma to 2.2: The movie has no video track)")})});
        EXPECT_EQ(batch.failedFiles().size(), 2);
        EXPECT_EQ(batch.increments, 3);
        EXPECT_TRUE(batch.taskQueue().empty());
        // The movie that took every edit is written; the others are as they were, with no output.
        const QString first = BatchDocumentModel::outputPathForSource(sources.paths[0], mode, "-processed", {});
        EXPECT_EQ(batchtest::metadataValue(first, kComment), QStringLiteral("batched"));
        EXPECT_EQ(testsupport::readFile(sound), soundBytes);
        EXPECT_EQ(testsupport::readFile(notAMovie), QByteArray("these are notes, not a movie"));
        EXPECT_FALSE(QFileInfo::exists(sources.folder + QStringLiteral("/notes-processed.mov")));
        EXPECT_FALSE(QFileInfo::exists(sources.folder + QStringLiteral("/sound-processed.mov")));
    }
}

TEST(BatchRun, AMissingFolderThatCannotBeMadeStopsTheRun)
{
    // No administrator is asked here.
    struct Refusing : platform::Authorizer
    {
        std::unique_ptr<platform::PrivilegedSession> authorize() override { return nullptr; }
        std::unique_ptr<platform::PrivilegedSession> authorizeWithCredentials(const QString &, const QString &) override
        {
            return nullptr;
        }
    };
    platform::PrivilegedAccess::setAuthorizer(std::make_shared<Refusing>());
    platform::Machine::Overrides asUser;
    asUser.isRoot = [] { return false; };
    platform::Machine::setOverrides(asUser);
    const Sources sources = threeMovies();
    const QString blocker = sources.folder + QStringLiteral("/file");
    testsupport::writeFile(blocker, "a file, not a folder");
    batchtest::setRunDefaults(QStringLiteral("-processed"), blocker + QStringLiteral("/out"));
    RecordingBatch batch;
    prepare(batch, sources.paths);
    batch.batchProcessOnThread(2);
    EXPECT_EQ(batch.alerts,
              QStringList{QStringLiteral("Unable to process batch | Directory %1/out does not exist.").arg(blocker)});
    EXPECT_TRUE(batch.labels.isEmpty());
    EXPECT_EQ(batch.taskQueue().size(), 1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testsupport::readFile(sources.paths[i]), sources.bytes[i]);
    platform::PrivilegedAccess::setAuthorizer(nullptr);
    platform::Machine::resetOverrides();
}

// The new file cannot be moved into place: the source stays byte for byte, nothing goes to the Trash and
// the file is listed.
TEST(BatchRun, AFailedMoveLeavesTheSourceAsItWas)
{
    batchtest::emptyTrash();
    const Sources sources = threeMovies();
    batchtest::setRunDefaults(QStringLiteral("-processed"), QString(), 1);
    RecordingBatch batch;
    prepare(batch, sources.paths);
    const QString hidden = sources.folder + QStringLiteral("/.a.mov");
    batch.writeOptions().stepHook = [&](const char *step) {
        if (qstrcmp(step, "set-aside") == 0)
            QFile::remove(hidden); // the new file vanishes before it is moved in
    };
    batch.batchProcessOnThread(0);
    EXPECT_EQ(
        batch.alerts,
        QStringList{failedAlert(
            {sources.paths[0] + QStringLiteral(" (Unable to write %1: Failed to move file.)").arg(sources.paths[0])})});
    EXPECT_EQ(testsupport::readFile(sources.paths[0]), sources.bytes[0]);
    EXPECT_TRUE(batchtest::trashedNames().isEmpty());
    EXPECT_EQ(QDir(sources.folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("a.mov"), QStringLiteral("b.mov"), QStringLiteral("c.mov")}));
    EXPECT_EQ(batchtest::metadataValue(sources.paths[1], kComment), QStringLiteral("batched"));
}

namespace {

// Runs the batch in a child killed at the count-th durable step of its writes; answers whether it was killed.
bool runKilledAtStep(int count, int mode, const QStringList &files, int forceResave)
{
    TWLog::finishWriting();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        batchtest::setRunDefaults(QStringLiteral("-processed"), QString(), forceResave);
        RecordingBatch batch;
        prepare(batch, files);
        int steps = 0;
        batch.writeOptions().stepHook = [&](const char *) {
            if (++steps == count)
                ::raise(SIGKILL);
        };
        batch.batchProcessOnThread(mode);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

// Killed at any durable step, a run leaves every source and every output either as it was or as the run
// writes it, never half written. A movie updated in place may carry the unfinished update as free space,
// which every reader steps over: it still reads as the old movie.
TEST(BatchRun, AKilledRunLeavesEveryFileOldOrNew)
{
    struct Case
    {
        const char *name;
        int mode;
        int forceResave;
    };
    for (const Case &c : {Case{"in place", 0, 0}, Case{"in place, forced", 0, 1}, Case{"beside", 1, 0}}) {
        for (int count = 1;; ++count) {
            SCOPED_TRACE(testing::Message() << c.name << " step " << count);
            const Sources sources = threeMovies({QStringLiteral("a.mov"), QStringLiteral("b.mov")});
            const bool killed = runKilledAtStep(count, c.mode, sources.paths, c.forceResave);
            for (int i = 0; i < sources.paths.size(); ++i) {
                const QString output = BatchDocumentModel::outputPathForSource(
                    sources.paths[i], c.mode, QStringLiteral("-processed"), QString());
                const QString comment = batchtest::metadataValue(output, kComment);
                if (c.mode == 0) {
                    EXPECT_TRUE(comment.isEmpty() || comment == QStringLiteral("batched")) << comment.toStdString();
                    EXPECT_EQ(batchtest::sampleCounts(output), batchtest::sampleCounts(sources.originals[i]));
                } else {
                    EXPECT_TRUE(!QFileInfo::exists(output) || comment == QStringLiteral("batched"));
                    EXPECT_EQ(testsupport::readFile(sources.paths[i]), sources.bytes[i]);
                }
            }
            if (!killed)
                break;
        }
    }
}

namespace {

// A 25 fps movie with a time scale of 2500, a timecode track at 01:00:00:00 and PCM sound, made once.
QString conformFixture()
{
    static const QString path = [] {
        const QString made = testsupport::makeTempDir(QStringLiteral("conform")) + QStringLiteral("/clip.mov");
        const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffmpeg"),
                                                                   {"-v",
                                                                    "error",
                                                                    "-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "testsrc=size=32x16:rate=25:duration=0.4",
                                                                    "-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "sine=frequency=440:sample_rate=48000:duration=0.4",
                                                                    "-c:v",
                                                                    "mjpeg",
                                                                    "-c:a",
                                                                    "pcm_s16le",
                                                                    "-video_track_timescale",
                                                                    "2500",
                                                                    "-timecode",
                                                                    "01:00:00:00",
                                                                    made});
        return result.exitCode == 0 ? made : QString();
    }();
    return path;
}

QJsonObject streamOfType(const QString &path, const QString &type)
{
    for (const QJsonValue stream : moviefixtures::probe(path).value("streams").toArray())
        if (stream.toObject().value("codec_type").toString() == type)
            return stream.toObject();
    return {};
}

// The hash column of ffmpeg's per-frame digests of the first video stream.
QStringList frameDigests(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    QStringList digests;
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            digests << QString::fromLatin1(line.split(',').last().trimmed());
    return digests;
}

} // namespace

// A queued conform runs on each movie before it is written: the rate changes, the frames stay the same, and
// the timecode track is made anew at the new rate with its start. In place with only the conform queued,
// the file keeps its media where it lies.
TEST(BatchRun, TheConformFollowsEachWrite)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
        GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
    ASSERT_FALSE(conformFixture().isEmpty());
    const QStringList before = frameDigests(conformFixture());
    ASSERT_EQ(before.size(), 10);
    struct Case
    {
        const char *name;
        int mode;
        bool withEdit;
    };
    for (const Case &c : {Case{"beside, with an edit", 1, true}, Case{"in place, only the conform", 0, false}}) {
        SCOPED_TRACE(c.name);
        const QString source = batchtest::copyInto(conformFixture(), QStringLiteral("clip.mov"));
        const ino_t inode = inodeOf(source);
        const qint64 size = QFileInfo(source).size();
        batchtest::setRunDefaults();
        RecordingBatch batch;
        batch.addFileToBatch(source);
        if (c.withEdit)
            batchtest::queueMetadataSet(batch, kComment, QStringLiteral("conformed"));
        ASSERT_TRUE(batch.conformFrameRate(QStringLiteral("23,976")));
        batch.batchProcessOnThread(c.mode);
        EXPECT_EQ(batch.alerts, QStringList{kComplete});
        const QString output = c.mode == 1 ? QFileInfo(source).path() + QStringLiteral("/clip-processed.mov") : source;
        const QJsonObject video = streamOfType(output, QStringLiteral("video"));
        EXPECT_EQ(video.value("r_frame_rate").toString(), QStringLiteral("24000/1001"));
        EXPECT_EQ(video.value("tags").toObject().value("timecode").toString(), QStringLiteral("01:00:00:00"));
        const QJsonObject timecode = streamOfType(output, QStringLiteral("data"));
        EXPECT_EQ(timecode.value("tags").toObject().value("timecode").toString(), QStringLiteral("01:00:00:00"));
        EXPECT_EQ(frameDigests(output), before);
        EXPECT_EQ(batchtest::metadataValue(output, kComment), c.withEdit ? QStringLiteral("conformed") : QString());
        if (c.mode == 0) {
            // The same file: the timing rewritten where it lies, the new timecode track added by an update.
            EXPECT_EQ(inodeOf(source), inode);
            EXPECT_GE(QFileInfo(source).size(), size);
        }
        EXPECT_DOUBLE_EQ(batch.conformFPS(), 0.0);
    }
}

// The timecode after a conform keeps its start label, as the editor's does: the frame field is scaled only
// where the new rate cannot show it, and drop frame stays only at 29.97 and 59.94. ffprobe and mediainfo
// read the label back.
TEST(BatchRun, TimecodeAfterTheConformKeepsItsStartLabel)
{
    if (!testsupport::haveTool(QStringLiteral("mediainfo")))
        GTEST_SKIP() << "mediainfo is needed to read the timecode back";
    struct Case
    {
        const char *fixture;
        const char *target;
        const char *timecode;
        const char *mediainfo;
    };
    const Case cases[] = {
        {"rate_30000-1001_tc01-00-00;00", "25", "01:00:00:00", "25.000 01:00:00:00"},
        {"rate_24000-1001_tc01-00-00-00", "25", "01:00:00:00", "25.000 01:00:00:00"},
        {"rate_60000-1001_tc23-59-59;58", "29.97", "23:59:59;29", "29.970 23:59:59;29"},
        {"rate_60000-1001_tc23-59-59;58", "23.976", "23:59:59:23", "23.976 23:59:59:23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " to " + c.target);
        const QString source
            = batchtest::copyInto(moviefixtures::fixture(QString::fromLatin1(c.fixture)), QStringLiteral("clip.mov"));
        batchtest::setRunDefaults();
        RecordingBatch batch;
        batch.addFileToBatch(source);
        ASSERT_TRUE(batch.conformFrameRate(QString::fromLatin1(c.target)));
        batch.batchProcessOnThread(1);
        EXPECT_EQ(batch.alerts, QStringList{kComplete});
        const QString output = QFileInfo(source).path() + QStringLiteral("/clip-processed.mov");
        EXPECT_EQ(streamOfType(output, QStringLiteral("data")).value("tags").toObject().value("timecode").toString(),
                  QString::fromLatin1(c.timecode));
        EXPECT_EQ(moviefixtures::mediainfoTimecode(output), QString::fromLatin1(c.mediainfo));
    }
}

// Each movie is all or nothing: of three movies whose edits and conform are queued, the one whose AAC sound
// refuses the conform is left byte for byte, in place as beside it, and named with the reason; the others
// take every edit.
TEST(BatchRun, AMovieWhoseConformIsRefusedKeepsEveryByte)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const QString folder = testsupport::makeTempDir(QStringLiteral("sources"));
        const QString a = batchtest::copyInto(conformFixture(), QStringLiteral("a.mov"), folder);
        const QString aac
            = batchtest::copyInto(moviefixtures::fixture(QStringLiteral("h264_fast")), QStringLiteral("b.mov"), folder);
        const QString c = batchtest::copyInto(
            moviefixtures::fixture(QStringLiteral("rate_25_tc01-00-00-00")), QStringLiteral("c.mov"), folder);
        const QByteArray aacBytes = testsupport::readFile(aac);
        batchtest::setRunDefaults();
        RecordingBatch batch;
        prepare(batch, {a, aac, c});
        ASSERT_TRUE(batch.updateTimecode(1, QStringLiteral("02:00:00:00"), QStringLiteral("R2"), false, false, false));
        ASSERT_TRUE(batch.conformFrameRate(QStringLiteral("24")));
        batch.batchProcessOnThread(mode);

        ASSERT_EQ(batch.alerts.size(), 1);
        EXPECT_TRUE(batch.alerts.first().startsWith(
            failedAlert({aac + QStringLiteral(" (Conform movie to 24 fps: The movie's AAC sound")})))
            << batch.alerts.first().toStdString();
        EXPECT_EQ(batch.failedFiles().size(), 1);
        EXPECT_EQ(testsupport::readFile(aac), aacBytes);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/b-processed.mov")));
        for (const QString &source : {a, c}) {
            const QString output = BatchDocumentModel::outputPathForSource(source, mode, "-processed", {});
            EXPECT_EQ(batchtest::metadataValue(output, kComment), QStringLiteral("batched"));
            EXPECT_EQ(streamOfType(output, QStringLiteral("video")).value("r_frame_rate").toString(),
                      QStringLiteral("24/1"));
            EXPECT_EQ(
                streamOfType(output, QStringLiteral("data")).value("tags").toObject().value("timecode").toString(),
                QStringLiteral("02:00:00:00"));
        }
    }
}

// "Batch processing was successful" only when every edit did what it was queued for: a task that finds
// nothing to act on where it needs something (no movie of the same name to take timecode from) names the
// movie, which is left as it was.
TEST(BatchRun, AnEditThatFindsNothingToActOnIsReported)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("sources"));
    const QString matched = batchtest::copyInto(moviefixtures::fixture(QStringLiteral("dnxhr")), "a.mov", folder);
    const QString unmatched = batchtest::copyInto(moviefixtures::fixture(QStringLiteral("dnxhr")), "b.mov", folder);
    const QByteArray unmatchedBytes = testsupport::readFile(unmatched);
    const QString timecodes = testsupport::makeTempDir(QStringLiteral("timecodes"));
    batchtest::copyInto(moviefixtures::fixture(QStringLiteral("reel")), QStringLiteral("a.mov"), timecodes);
    batchtest::setRunDefaults();
    RecordingBatch batch;
    prepare(batch, {matched, unmatched});
    ASSERT_EQ(batch.performQuickTask(23, QDateTime::currentDateTime()),
              BatchDocumentModel::QuickTaskStep::NeedsMovieFolder);
    batch.quickTaskFolderChosen(BatchDocumentModel::QuickTaskStep::NeedsMovieFolder, timecodes);
    batch.alerts.clear();
    batch.batchProcessOnThread(0);

    EXPECT_EQ(batch.alerts,
              QStringList{failedAlert({unmatched
                                       + QStringLiteral(" (Quick Task: Set timecode from QuickTime movie: No movie "
                                                        "named b in %1)")
                                             .arg(timecodes)})});
    EXPECT_EQ(testsupport::readFile(unmatched), unmatchedBytes);
    EXPECT_EQ(batchtest::metadataValue(matched, kComment), QStringLiteral("batched"));
    EXPECT_EQ(streamOfType(matched, QStringLiteral("data")).value("tags").toObject().value("reel_name").toString(),
              QStringLiteral("REEL01"));
}

// A file without video has no rate to conform from, and a file that is not a movie cannot be read: both are
// listed with the reason and left as they were.
TEST(BatchRun, AConformWithoutASourceRateIsAFailure)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("sources"));
    const QString sound
        = batchtest::copyInto(moviefixtures::fixture(QStringLiteral("aac51")), QStringLiteral("sound.mov"), folder);
    const QString notes = folder + QStringLiteral("/notes.mov");
    testsupport::writeFile(notes, "not a movie");
    const QByteArray soundBytes = testsupport::readFile(sound);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        batchtest::setRunDefaults();
        RecordingBatch batch;
        batch.addFileToBatch(sound);
        batch.addFileToBatch(notes);
        ASSERT_TRUE(batch.conformFrameRate(QStringLiteral("24")));
        batch.batchProcessOnThread(mode);
        EXPECT_EQ(
            batch.alerts,
            QStringList{failedAlert(
                {sound + QStringLiteral(" (Conform movie to 24 fps: The movie has no frame rate to conform from.)"),
                 notes + QStringLiteral(" (Unable to init QuickTime movie for batch processing)")})});
        EXPECT_EQ(testsupport::readFile(sound), soundBytes);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/sound-processed.mov")));
    }
}
