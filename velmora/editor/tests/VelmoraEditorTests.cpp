// The movie document and the application controller, headless: opening fixture movies, the track list and
// its tabs, edits, every kind of save read back with ffprobe, failed saves, the quit that waits for a save,
// and the small rules behind the transport and the save.
#include "Alert.h"
#include "AppController.h"
#include "Application.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "TWBatchDocument.h"
#include "TWInfoController.h"
#include "TWMovTrack.h"
#include "TWTrackTableView.h"
#include "TWTrackTextFieldCell.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VelmoraRules.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/xattr.h>

#include <thread>

using editortest::AlertLog;
using editortest::answerAlerts;
using editortest::waitFor;
using velmora::MyDocument;

namespace {

// A 2-second movie: 25 fps video, stereo sound and a timecode track starting at 01:00:00:00.
QString makeFixture(const QString &folder, const QString &name = QStringLiteral("clip.mov"))
{
    const QString path = folder + QLatin1Char('/') + name;
    // The test source gives 50 frames at 25 fps, and -ac 2 turns the one-channel sine into stereo.
    // The -timecode option makes the muxer add a third track, which is why later checks expect 3
    // streams in a saved file.
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-hide_banner"),
                            QStringLiteral("-loglevel"),
                            QStringLiteral("error"),
                            QStringLiteral("-y"),
                            QStringLiteral("-f"),
                            QStringLiteral("lavfi"),
                            QStringLiteral("-i"),
                            QStringLiteral("testsrc=size=160x120:rate=25:duration=2"),
                            QStringLiteral("-f"),
                            QStringLiteral("lavfi"),
                            QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:duration=2:sample_rate=48000"),
                            QStringLiteral("-ac"),
                            QStringLiteral("2"),
                            QStringLiteral("-c:v"),
                            QStringLiteral("mjpeg"),
                            QStringLiteral("-c:a"),
                            QStringLiteral("pcm_s16le"),
                            QStringLiteral("-timecode"),
                            QStringLiteral("01:00:00:00"),
                            path});
    // An empty path stands for a failed ffmpeg run. SetUp asserts on it; tests that make a second
    // fixture find out when the document fails to open.
    return result.exitCode == 0 ? path : QString();
}

// Returns one entry per stream, holding its codec type. A file ffprobe rejects gives an empty
// list, so a check for 3 streams also fails on a missing or broken file.
QStringList probeStreams(const QString &path)
{
    // With p=0 the csv writer leaves out the section name, so each line is the bare type. Skipping
    // empty parts drops the piece after the last newline, which would otherwise count as one more
    // stream.
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffprobe"),
                                                               {QStringLiteral("-v"),
                                                                QStringLiteral("error"),
                                                                QStringLiteral("-show_entries"),
                                                                QStringLiteral("stream=codec_type"),
                                                                QStringLiteral("-of"),
                                                                QStringLiteral("csv=p=0"),
                                                                path});
    if (result.exitCode != 0)
        return {};
    return QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The HFS type and creator of a file ("MooVTVOD"), or empty.
QByteArray typeAndCreator(const QString &path)
{
    // Finder info is a 32-byte record: four bytes of type, then four of creator. getxattr returns
    // -1 where the attribute or its support is absent, and that falls under the size check as an
    // empty result.
    char info[32] = {};
    const ssize_t size = getxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", info, sizeof info);
    return size >= 8 ? QByteArray(info, 8) : QByteArray();
}

// Hash of the whole content, taken before and after a save to show that not one byte of a file
// changed.
QByteArray digest(const QString &path)
{
    return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256);
}

// Common ground of the document tests: a new folder with one fixture movie, alerts answered
// without a person and logged in m_alerts, and a save panel that can be scripted. Saves run on
// their own thread, so a test starts one, calls waitForSave() and then looks at the result.
class VelmoraEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but GoogleTest still
        // calls TearDown. TearDown must therefore cope with members that were never filled.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        m_folder = testsupport::makeTempDir(QStringLiteral("velmora"));
        m_movie = makeFixture(m_folder);
        ASSERT_FALSE(m_movie.isEmpty());
        // Each alert is answered with its default button and its texts go into m_alerts. A test
        // that needs another answer calls answerAlerts() again with the same log.
        answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    }

    // The hooks go first, since the alert hook writes into a member of this fixture, which is
    // destroyed after the test. Documents are closed before the unmounting because some of them
    // were opened from those volumes.
    void TearDown() override
    {
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        // MNT_DETACH takes the mount out of the tree at once and finishes when its last user is
        // gone, so a file still open there does not make the unmount fail as busy.
        for (const QString &mount : m_mounts)
            umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
    }

    // Null means either that the open failed or that the document is of another class;
    // qobject_cast passes a null pointer through. The error text is dropped, so callers assert on
    // the pointer.
    MyDocument *open(const QString &path)
    {
        QString error;
        platform::Document *document
            = platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
                path, true, &error);
        return qobject_cast<MyDocument *>(document);
    }

    // The save panel answers with this destination.
    void answerSavePanel(const QString &destination)
    {
        // The destination is captured by value because the runner is called later, during the
        // save, when the argument of this method no longer exists. It stays in force until the
        // next call or TearDown.
        platform::SavePanel::setRunnerForTesting([destination](platform::SavePanel &panel) {
            panel.setDirectoryURL(QFileInfo(destination).absolutePath());
            panel.setNameFieldStringValue(QFileInfo(destination).fileName());
            panel.setChosenPathsForTesting({destination});
            return platform::SavePanel::kOKButton;
        });
    }

    // Both conditions are needed: the thread must have ended and the document must no longer count
    // itself as saving. ASSERT_TRUE returns from this helper and not from the test, so callers
    // check the outcome of the save themselves.
    void waitForSave(MyDocument *document)
    {
        ASSERT_TRUE(waitFor([document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }));
    }

    // A tmpfs of the size, or empty when this machine does not let the test mount one.
    QString mountTmpfs(const QString &options)
    {
        const QString point = testsupport::makeTempDir(QStringLiteral("mount"));
        // Mounting needs privileges that a container or a normal user often lacks. The point is
        // added to m_mounts after success, so TearDown unmounts just what was mounted here.
        if (mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, options.toUtf8().constData()) != 0)
            return QString();
        m_mounts << point;
        return point;
    }

    QString m_folder;
    QString m_movie;
    AlertLog m_alerts;
    QStringList m_mounts;
};

} // namespace

TEST(VelmoraRules, ShuttleRates)
{
    // Repeated presses from pause, and rates set by other means.
    const std::vector<std::pair<float, float>> forward
        = {{0, 1}, {1, 2}, {2, 4}, {4, 8}, {8, 16}, {16, 2}, {-4, 1}, {1.5f, 2}};
    // Forward steps run 1, 2, 4, 8, 16, and from 16 fall back to 2. Any backward rate such as -4
    // restarts at 1, and 1.5 goes to the next step, 2, not to its double. Exact comparison works
    // because these are all exact floats.
    for (const auto &[from, to] : forward)
        EXPECT_EQ(velmora::nextFastForwardRate(from), to) << from;
    const std::vector<std::pair<float, float>> backward
        = {{0, -1}, {-1, -2}, {-2, -4}, {-4, -8}, {-8, -16}, {-16, -1}, {1, -1}, {4, 1}, {1.5f, 1}};
    // Backward steps mirror the forward ones down to -16, which wraps to -1. A rate above 1 first
    // drops to normal speed, so 4 gives 1 and the next press gives -1.
    for (const auto &[from, to] : backward)
        EXPECT_EQ(velmora::nextRewindRate(from), to) << from;
}

TEST(VelmoraRules, FileSystemsThatCountAsHFS)
{
    for (const char *type : {"ext4", "xfs", "btrfs", "f2fs", "zfs", "tmpfs", "hfs", "hfsplus", "apfs", "HFS+"})
        EXPECT_TRUE(velmora::isHFSLikeFileSystem(QString::fromLatin1(type))) << type;
    // The empty string and an unknown name are refused too, so a file system that could not be
    // determined is treated as one that does not count.
    for (const char *type : {"vfat", "exfat", "ntfs", "fuseblk", "nfs", "cifs", "smb2", "", "unknown"})
        EXPECT_FALSE(velmora::isHFSLikeFileSystem(QString::fromLatin1(type))) << type;
    // A destination that does not exist yet is judged by its folder.
    const QString folder = testsupport::makeTempDir(QStringLiteral("fs"));
    // Neither the file nor its folder "new" exists, so the lookup has to climb to the nearest
    // folder that does. A lookup on the path as given would find nothing and return an empty type.
    EXPECT_FALSE(velmora::fileSystemTypeForPath(folder + QStringLiteral("/new/name.mov")).isEmpty());
}

TEST(VelmoraRules, TypedTimecodeAsMovieTimeText)
{
    // The result reads days:hours:minutes:seconds.units/scale. 25 hours become 1 day and 1 hour,
    // hence 01:01:00:00, with no frames left over and so 0 units of 30000.
    EXPECT_EQ(velmora::qtTimeStringFromFormatString(QStringLiteral("25:00:00:00"), 30000, 1001),
              QStringLiteral("01:01:00:00.0/30000"));
    // The frames turn into units of the time scale: 5 frames of 100 units are 500 units of 2500,
    // which is 0.2 seconds.
    EXPECT_EQ(velmora::qtTimeStringFromFormatString(QStringLiteral("00:00:01:05"), 2500, 100),
              QStringLiteral("00:00:00:01.500/2500"));
    // A minus sign moves to the front of the whole text, and a semicolon before the frames is read
    // like a colon. With a frame length of 0 a frame counts as 100 units, so 2 frames give 200 of
    // 600.
    EXPECT_EQ(velmora::qtTimeStringFromFormatString(QStringLiteral("-00:00:01;02"), 600, 0),
              QStringLiteral("-00:00:00:01.200/600"));
}

TEST(VelmoraTrackCell, NamesAndFills)
{
    TWTrackTextFieldCell cell;
    const QStringList names = {QStringLiteral("Movie"),
                               QStringLiteral("Video"),
                               QStringLiteral("Audio"),
                               QStringLiteral("Timecode"),
                               QStringLiteral("Text"),
                               QStringLiteral("Sprite"),
                               QStringLiteral("Captions"),
                               QStringLiteral("Unknown")};
    // Type numbers index the names in this order, from 0 for the movie itself to 7 for an unknown
    // kind. Types 0 to 6 have a gradient and 7 has none, which callers see as an empty optional.
    for (int type = 0; type <= 7; ++type) {
        EXPECT_EQ(cell.nameForType(type), names.at(type));
        EXPECT_EQ(TWTrackTextFieldCell::gradientForType(type).has_value(), type != 7) << type;
    }
    cell.setCustomTitle(QStringLiteral("Audio (Stereo)"));
    EXPECT_EQ(cell.nameForType(2), QStringLiteral("Audio (Stereo)"));
    // An empty custom title means none is set, so the name falls back to that of the type and not
    // to blank text.
    cell.setCustomTitle(QString());
    EXPECT_EQ(cell.nameForType(2), QStringLiteral("Audio"));
    // The value of a cell is the type number with an optional channel text behind it. Here 2 is
    // read from the front and "(Left)" does not disturb it.
    cell.setObjectValue(QStringLiteral("2(Left)"));
    EXPECT_EQ(cell.typeValue(), 2);
}

TEST_F(VelmoraEditorTest, TrackListRowsAndTabs)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    TWTrackTableView &table = *document->trackTableView();
    // Row 0 stands for the movie and the tracks follow from row 1, so a movie of 3 tracks has 4
    // rows. Row numbers in these tests are therefore one higher than indexes into the movie's own
    // track list.
    ASSERT_EQ(document->trackRowCount(), int(document->qtMov()->trackCount()) + 1);
    EXPECT_EQ(document->objectValue(table, QStringLiteral("trackView"), 0), QVariant(0));
    // An invalid QVariant leaves the cell blank: the movie row has no start, length or switch of
    // its own in the list.
    for (const char *column : {"in", "duration", "enabled"})
        EXPECT_FALSE(document->objectValue(table, QString::fromLatin1(column), 0).isValid()) << column;
    EXPECT_NE(document->dataCell(table, QStringLiteral("enabled"), 0), nullptr); // plain text, no check box
    EXPECT_EQ(document->dataCell(table, QStringLiteral("enabled"), 1), nullptr);

    // Rows in ascending track ID order, each with the tabs of its kind.
    int previousID = 0;
    for (int row = 1; row < document->trackRowCount(); ++row) {
        const std::shared_ptr<TWMovTrack> track = document->trackAtRow(row);
        EXPECT_GT(track->trackID(), previousID);
        previousID = track->trackID();
        const QString kind = document->objectValue(table, QStringLiteral("trackView"), row).toString();
        document->selectRow(row);
        // A track without a known type falls back to 0 here, so its row value would have to start
        // with "0".
        const int type = track->trackType().value_or(0);
        EXPECT_TRUE(kind.startsWith(QString::number(type))) << kind.toStdString();
        QStringList expected = {QStringLiteral("tabInfo"), QStringLiteral("tabQuickTasks")};
        QString selected = QStringLiteral("tabMedia");
        // A timecode track has a Settings tab in the place where other tracks have Media, and that
        // tab is the one selected for it. The lists are compared with their order, so the order of
        // appending counts.
        if (type == 3) {
            expected << QStringLiteral("tabSettings") << QStringLiteral("tabMetadata");
            selected = QStringLiteral("tabSettings");
        } else {
            expected << QStringLiteral("tabMedia") << QStringLiteral("tabMetadata");
        }
        // Attributes belongs to video tracks and comes last, after Metadata.
        if (type == 1)
            expected << QStringLiteral("tabAttributes");
        EXPECT_EQ(document->tabIdentifiers(), expected) << "row " << row;
        EXPECT_EQ(document->selectedTabIdentifier(), selected);
        EXPECT_FALSE(document->objectValue(table, QStringLiteral("in"), row).toString().isEmpty());
    }
    document->selectRow(0);
    EXPECT_EQ(document->tabIdentifiers(),
              (QStringList{QStringLiteral("tabInfo"),
                           QStringLiteral("tabQuickTasks"),
                           QStringLiteral("tabSettings"),
                           QStringLiteral("tabConform"),
                           QStringLiteral("tabChapters"),
                           QStringLiteral("tabMetadata")}));
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabQuickTasks"));
    document->selectRow(-1);
    EXPECT_EQ(document->tabIdentifiers(), (QStringList{QStringLiteral("tabInfo"), QStringLiteral("tabQuickTasks")}));
    // Walking through the rows fills the tabs and selects among them; none of that may count as an
    // edit.
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(VelmoraEditorTest, SoundOnlyMovieShowsItsTrackTimes)
{
    const QString path = m_folder + QStringLiteral("/sound.mov");
    // The length of 2.5 seconds is deliberate: a fraction is left that the time text cannot show
    // as frames when no video track gives a frame rate.
    ASSERT_EQ(testsupport::runFfmpeg(
                  {"-f", "lavfi", "-i", "sine=frequency=440:duration=2.5:sample_rate=48000", "-c:a", "pcm_s16le", path})
                  .exitCode,
              0);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    TWTrackTableView &table = *document->trackTableView();
    ASSERT_EQ(document->trackRowCount(), 2);
    // Without a video track the times still show, their frames "00".
    EXPECT_EQ(document->objectValue(table, QStringLiteral("in"), 1).toString(), QStringLiteral("00:00:00:00"));
    // 2.5 seconds show as 2 seconds and frames "00"; the half second is cut off in the text, not
    // in the movie. The saved file shows that below.
    EXPECT_EQ(document->objectValue(table, QStringLiteral("duration"), 1).toString(), QStringLiteral("00:00:02:00"));

    // A typed start moves the sound and shows; ffprobe reads the sound starting there.
    document->setObjectValue(table, QStringLiteral("00:00:01:00"), QStringLiteral("in"), 1);
    EXPECT_EQ(document->objectValue(table, QStringLiteral("in"), 1).toString(), QStringLiteral("00:00:01:00"));
    EXPECT_EQ(document->objectValue(table, QStringLiteral("duration"), 1).toString(), QStringLiteral("00:00:02:00"));
    // A true result means the save was started. Whether the file was written is known after
    // waitForSave(), from lastSaveSucceeded().
    ASSERT_TRUE(document->saveDocument());
    waitForSave(document);
    ASSERT_TRUE(document->lastSaveSucceeded());
    const testsupport::ProcessResult probe = testsupport::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    const QJsonObject json = QJsonDocument::fromJson(probe.standardOutput).object();
    const QJsonObject audio = json.value(QStringLiteral("streams")).toArray().first().toObject();
    // ffprobe's JSON gives times as strings, hence the detour through toString(). The small
    // tolerance allows for rounding to the time scale.
    EXPECT_NEAR(audio.value(QStringLiteral("start_time")).toString().toDouble(), 1.0, 0.001);
    // The sound now starts at 1.0 and still lasts its full 2.5 seconds, so the file ends at 3.5.
    // An end at 3.0 would mean that the shortened text had been written back as the length.
    EXPECT_NEAR(json.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(),
                3.5,
                0.01);
}

TEST_F(VelmoraEditorTest, InfoTextOfMovieAndTrack)
{
    const platform::Movie::OpenResult opened = platform::Movie::open(m_movie);
    ASSERT_TRUE(opened.movie);
    const QString text = TWInfoController::infoForMovie(*opened.movie);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Filename: ") + m_movie + QLatin1Char('\n')));
    // A field without a value keeps its line, with nothing after the label.
    EXPECT_TRUE(text.contains(QStringLiteral("\nCopyright: \n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nFrame Size: 160x120\n")));
    // 160 divided by 120 is 1.333, shown with two decimals.
    EXPECT_TRUE(text.contains(QStringLiteral("\nAspect Ratio: 1.33:1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nTrack 1:\nDisplay Name: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Frame / Sample Rate: 25.00\n")));
    const QString several = TWInfoController::infoForMovies({opened.movie, opened.movie});
    // For several movies each text gets a heading with the bare file name and is closed by a blank
    // line. The same movie passed twice is enough to test this, and the check covers the first
    // block.
    EXPECT_TRUE(several.startsWith(QStringLiteral("clip.mov:\n\n") + text + QStringLiteral("\n\n")));
}

TEST_F(VelmoraEditorTest, EditsMarkTheDocumentChangedAndSaveInPlace)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    TWTrackTableView &table = *document->trackTableView();
    const int videoRow = 1;
    ASSERT_EQ(document->trackAtRow(videoRow)->trackType(), 1);
    // Kept to tell an in-place update from a full rewrite appended to the file. The sound alone is
    // 2 s x 48000 x 2 channels x 2 bytes = 384000 bytes, far above the growth of 65536 bytes
    // allowed below, which leaves room for a new movie header.
    const qint64 sizeBefore = QFileInfo(m_movie).size();

    document->setObjectValue(table, QStringLiteral("00:00:00:05"), QStringLiteral("in"), videoRow);
    EXPECT_TRUE(document->isDocumentEdited());
    // Typed frames count at the rate of the video: 5 frames at 25 fps are 0.2 seconds.
    EXPECT_EQ(document->trackAtRow(videoRow)->inPoint().seconds(), 0.2);
    document->setObjectValue(table, false, QStringLiteral("enabled"), 2);
    EXPECT_FALSE(document->trackAtRow(2)->enabled());

    ASSERT_TRUE(document->saveDocument());
    waitForSave(document);
    EXPECT_TRUE(document->lastSaveSucceeded());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join(QLatin1Char('|')).toStdString();
    // Updated in place: the media data stayed where it was.
    EXPECT_LT(QFileInfo(m_movie).size() - sizeBefore, 64 * 1024);
    EXPECT_EQ(probeStreams(m_movie).size(), 3);
    // Opened a second time from disk, so that the checks see what was written and not the
    // document's own movie in memory. Index 0 here is row 1 of the list.
    const platform::Movie::OpenResult reread = platform::Movie::open(m_movie);
    ASSERT_TRUE(reread.movie);
    const auto tracks = reread.movie->tracks();
    EXPECT_EQ(tracks.at(0)->range().time.seconds(), 0.2);
    EXPECT_FALSE(tracks.at(1)->isEnabled());
}

TEST_F(VelmoraEditorTest, SaveAsAndSaveToWriteSelfContainedFiles)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    document->setObjectValue(*document->trackTableView(), QStringLiteral("00:00:01:00"), QStringLiteral("duration"), 1);
    // Taken after the edit, which lives in memory until a save. Both saves below go elsewhere, so
    // this digest must hold to the end.
    const QByteArray original = digest(m_movie);

    const QString copy = m_folder + QStringLiteral("/copy.mov");
    answerSavePanel(copy);
    ASSERT_TRUE(document->saveDocumentTo());
    waitForSave(document);
    EXPECT_TRUE(document->lastSaveSucceeded());
    EXPECT_EQ(document->fileURL(), m_movie); // a copy does not become the document's file
    EXPECT_EQ(probeStreams(copy).size(), 3);
    EXPECT_EQ(digest(m_movie), original);

    const QString renamed = m_folder + QStringLiteral("/renamed");
    answerSavePanel(renamed); // the panel adds the extension
    ASSERT_TRUE(document->saveDocumentAs());
    waitForSave(document);
    const QString expected = renamed + QStringLiteral(".mov");
    EXPECT_EQ(document->fileURL(), expected);
    // The document and its movie must name the same new file; otherwise a later save would write
    // to one while the movie still pointed at the other.
    EXPECT_EQ(document->qtMov()->filePath(), expected);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(probeStreams(expected).size(), 3);
    EXPECT_EQ(digest(m_movie), original);
    const platform::Movie::OpenResult reread = platform::Movie::open(expected);
    ASSERT_TRUE(reread.movie);
    // The edited length of 1 second has to arrive in the new file, where the source was 2 seconds
    // long.
    EXPECT_EQ(reread.movie->tracks().at(0)->range().duration.seconds(), 1.0);
    // Files written anew carry the movie's HFS type and creator where the file system keeps attributes.
    const QByteArray attributes = typeAndCreator(expected);
    // Empty means the file system or the kernel refused the user attribute. The check is then
    // passed over, since the movie itself is still good.
    if (!attributes.isEmpty()) {
        EXPECT_EQ(attributes, QByteArray("MooVTVOD"));
    }
    EXPECT_TRUE(typeAndCreator(m_movie).isEmpty()); // the original was never rewritten
}

TEST_F(VelmoraEditorTest, FlattenQuestionUnlessAutoFlatten)
{
    // The question is asked only while this default is off, so the test switches it off for
    // itself.
    platform::UserDefaults::standardUserDefaults().setObject(0, QStringLiteral("autoFlatten"));
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    document->setNeedsFlattening(true);
    // Replaces the answer set in SetUp but keeps the same log. The button applies to every alert
    // from here on, including the later "Unable to save".
    answerAlerts(m_alerts, platform::Alert::kAlternateReturn); // "Don't Flatten"
    const QString copy = m_folder + QStringLiteral("/copy.mov");
    answerSavePanel(copy);
    ASSERT_TRUE(document->saveDocumentTo());
    waitForSave(document);
    // Removed before the assertions below, which can leave the test early. The default is shared
    // by the whole process and would otherwise change how later tests save.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("autoFlatten"));
    // Has to be an ASSERT: the next lines index entries 0 and 1 of the list.
    ASSERT_GE(m_alerts.messages.size(), 2);
    EXPECT_EQ(m_alerts.messages.at(0), QStringLiteral("This movie needs flattening. Do you wish to flatten it?"));
    EXPECT_EQ(m_alerts.messages.at(1), QStringLiteral("Unable to save")); // the copy's absence is reported
    EXPECT_FALSE(document->needsFlattening());
    EXPECT_FALSE(document->lastSaveSucceeded());
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_F(VelmoraEditorTest, ADocumentFollowsEditsOfItsOwnMovieOnly)
{
    MyDocument *first = open(m_movie);
    MyDocument *second = open(makeFixture(m_folder, QStringLiteral("other.mov")));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both fixtures are made alike, so this count also serves for the first document at the end.
    const int rows = second->trackRowCount();
    // The edit runs on another thread, as the batch does; the document handles it on the main thread.
    std::shared_ptr<platform::Movie> movie = second->qtMov();
    // A movie belongs to one thread at a time: the owner detaches it before another thread
    // attaches, and the same again on the way back. The shared pointer captured by value keeps the
    // movie alive for the worker.
    movie->detachFromCurrentThread();
    std::thread editor([movie] {
        movie->attachToCurrentThread();
        platform::MovieEdit::setEditable(*movie, true);
        platform::MovieEdit::newTrack(*movie, 160, 120, 0);
        platform::MovieEdit::setEditable(*movie, false);
        movie->detachFromCurrentThread();
    });
    // The join must come before attaching here, as it guarantees that the worker has let go of the
    // movie.
    editor.join();
    movie->attachToCurrentThread();
    // The new track reaches the document through the main thread's event loop, so the row does not
    // appear at once and has to be waited for.
    ASSERT_TRUE(waitFor([&] { return second->trackRowCount() == rows + 1; }, 10000));
    EXPECT_TRUE(second->isDocumentEdited());
    EXPECT_FALSE(first->isDocumentEdited());
    EXPECT_EQ(first->trackRowCount(), rows);
}

TEST_F(VelmoraEditorTest, FailedSavesLeaveTheOriginalAndTheDocumentChanged)
{
    // A read-only volume, and a full one.
    const QString readOnly = mountTmpfs(QStringLiteral("size=4m"));
    // Sized to hold the movie with 64 KiB to spare, so the copy below succeeds and the filler then
    // uses up the rest.
    const QString full = mountTmpfs(QStringLiteral("size=%1").arg(QFileInfo(m_movie).size() + 64 * 1024));
    if (readOnly.isEmpty() || full.isEmpty())
        GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
    ASSERT_TRUE(QFile::copy(m_movie, readOnly + QStringLiteral("/clip.mov")));
    // The volume is made read-only by a remount after the movie is on it, since the copy itself
    // needs to write.
    ASSERT_EQ(mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"), 0);
    ASSERT_TRUE(QFile::copy(m_movie, full + QStringLiteral("/clip.mov")));
    {
        // The inner block closes the filler file before the saves begin. The loop ends with the
        // first write that does not take a whole block, either short or -1, which is the sign that
        // the volume is full.
        QFile filler(full + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size()) {
        }
    }

    for (const QString &folder : {readOnly, full}) {
        SCOPED_TRACE(folder.toStdString());
        const QString path = folder + QStringLiteral("/clip.mov");
        const QByteArray original = digest(path);
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        document->setObjectValue(*document->trackTableView(), QStringLiteral("00:00:00:05"), QStringLiteral("in"), 1);
        // A fresh log for each volume, so that last() below speaks of this save and not of the one
        // before.
        m_alerts = AlertLog();
        // The save starts normally even here; the failure turns up on the save thread and is
        // reported by alert and by lastSaveSucceeded().
        ASSERT_TRUE(document->saveDocument());
        waitForSave(document);
        EXPECT_FALSE(document->lastSaveSucceeded());
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_EQ(document->fileURL(), path);
        // A failed save must not have touched the file: the bytes are the same, and the document
        // keeps both its edits and its address, so the person can save elsewhere.
        EXPECT_EQ(digest(path), original);
        ASSERT_FALSE(m_alerts.messages.isEmpty());
        EXPECT_EQ(m_alerts.messages.last(), QStringLiteral("Error writing movie"));
        EXPECT_FALSE(m_alerts.informative.last().isEmpty());
        // A save that fails must also clean up after itself. With the movie and the filler taken
        // off the list, any name left is a temporary file that stayed behind.
        QStringList hidden = QDir(folder).entryList(QDir::Hidden | QDir::Files);
        hidden.removeAll(QStringLiteral("clip.mov"));
        hidden.removeAll(QStringLiteral("filler"));
        EXPECT_TRUE(hidden.isEmpty()) << hidden.join(QLatin1Char(' ')).toStdString();
        // The failed save leaves the document marked as edited. The mark is cleared so that it
        // closes like an unchanged one.
        document->updateChangeCount(platform::ChangeType::Cleared);
        document->close();
    }
}

TEST_F(VelmoraEditorTest, OneSaveAtATimeAndQuitWaitsForIt)
{
    // The application owns the controller through the unique pointer. The raw pointer below merely
    // borrows it and is valid as long as this local object lives.
    platform::Application application(std::make_unique<velmora::AppController>());
    auto *controller = static_cast<velmora::AppController *>(application.delegate());
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    document->setObjectValue(*document->trackTableView(), QStringLiteral("00:00:00:05"), QStringLiteral("in"), 1);
    const QString destination = m_folder + QStringLiteral("/saved.mov");
    answerSavePanel(destination);
    ASSERT_TRUE(document->saveDocumentAs());
    // The save thread waits for the main thread to show its progress sheet: it is still running here.
    ASSERT_TRUE(document->isSaveThreadExecuting());
    // A second write during a running save is refused at once with false and an alert. It must not
    // disturb the first, whose file is checked at the end.
    EXPECT_FALSE(
        document->writeSafelyToURL(destination, MyDocument::kTypeName, platform::SaveOperation::Save, nullptr));
    ASSERT_FALSE(m_alerts.messages.isEmpty());
    EXPECT_EQ(m_alerts.informative.first(), QStringLiteral("A save operation is already in progress."));

    bool terminated = false;
    QObject::connect(&application, &platform::Application::terminated, [&terminated] { terminated = true; });
    // Asked again because the refused save and its alert came in between. If the thread had ended
    // by now the quit would go through directly and there would be nothing to wait for.
    if (document->isSaveThreadExecuting()) {
        application.terminate();
        // terminate() comes back with the quit pending instead of carried out. The controller
        // counts one document still writing, and the end of that save lets the quit go on.
        EXPECT_TRUE(application.isTerminationPending());
        EXPECT_EQ(controller->writingDocs(), 1);
    } else {
        GTEST_SKIP() << "the save ended before the quit could be asked";
    }
    ASSERT_TRUE(waitFor([&] { return terminated; }));
    EXPECT_TRUE(waitFor([document] { return !document->isSaveThreadExecuting(); }));
    EXPECT_EQ(controller->writingDocs(), 0);
    // The wait was worth it if the file is whole: all three streams can be read, although the quit
    // was asked in the middle of writing.
    EXPECT_EQ(probeStreams(destination).size(), 3);
}

// A loaded movie shows its Movie row selected, with the movie's Info; the selection stays through Save As.
TEST_F(VelmoraEditorTest, TheMovieRowIsSelectedAtLoadAndKeptAfterSaveAs)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->trackTableView()->selectedRow(), 0);
    EXPECT_EQ(document->tabIdentifiers().size(), 6); // the movie row's tabs
    document->selectRow(-1);
    EXPECT_EQ(document->tabIdentifiers().size(), 2); // the person may still deselect
    document->selectRow(0);
    const QString destination = m_folder + QStringLiteral("/saved as.mov");
    answerSavePanel(destination);
    ASSERT_TRUE(document->saveDocumentAs());
    waitForSave(document);
    ASSERT_EQ(document->fileURL(), destination);
    EXPECT_EQ(document->trackTableView()->selectedRow(), 0);
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabQuickTasks"));
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join(QLatin1Char(' ')).toStdString();
}

// Opening a file that is no movie, or a damaged one, says so in the document error alert, from the command
// line and from the open panel alike, and opens no document.
TEST_F(VelmoraEditorTest, FailedOpensShowTheDocumentErrorAlert)
{
    platform::Application application(std::make_unique<velmora::AppController>());
    auto *controller = static_cast<velmora::AppController *>(application.delegate());
    const QString text = m_folder + QStringLiteral("/notes.mov");
    // The name says movie but the content is text, so the refusal has to come from reading the
    // file and not from its extension.
    testsupport::writeFile(text, "just some words, not a movie");
    const QString truncated = m_folder + QStringLiteral("/truncated.mov");
    // ffmpeg writes the movie header after the media data by default, and the sound alone is
    // 384000 bytes. The first 4000 bytes therefore hold the start of the media and no header.
    testsupport::writeFile(truncated, testsupport::readFile(m_movie).left(4000));
    for (const QString &path : {text, truncated}) {
        m_alerts = AlertLog();
        EXPECT_FALSE(controller->openFile(path));
        controller->openChosenFiles({path});
        // One alert from openFile() and one from openChosenFiles(). More would mean that a failure
        // is announced twice, fewer that one of the ways stays silent.
        ASSERT_EQ(m_alerts.messages.size(), 2) << path.toStdString();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(m_alerts.messages.at(i),
                      QStringLiteral("The document “%1” could not be opened.").arg(QFileInfo(path).fileName()));
            EXPECT_FALSE(m_alerts.informative.at(i).isEmpty());
        }
    }
    EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
}

TEST_F(VelmoraEditorTest, ArrowKeysNudgeOnlyTheirOwnDocument)
{
    MyDocument *first = open(m_movie);
    const QString other = makeFixture(m_folder, QStringLiteral("other.mov"));
    MyDocument *second = open(other);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->selectRow(1);
    second->selectRow(1);
    const platform::MovieTime before = second->trackAtRow(1)->inPoint();
    const int32_t scale = first->qtMov()->timeScale();

    QTest::keyClick(first->trackTableView(), Qt::Key_Right);
    // One press of the right arrow moves the track by 100 units of the movie's time scale, and the
    // left arrow takes it back to 0. The length is compared with the untouched twin, as a nudge
    // must move the track and not stretch it.
    EXPECT_EQ(first->trackAtRow(1)->inPoint(), platform::MovieTime(100, scale));
    EXPECT_EQ(first->trackAtRow(1)->duration(), second->trackAtRow(1)->duration());
    EXPECT_TRUE(first->isDocumentEdited());
    EXPECT_EQ(second->trackAtRow(1)->inPoint(), before);
    EXPECT_FALSE(second->isDocumentEdited());
    QTest::keyClick(first->trackTableView(), Qt::Key_Left);
    EXPECT_EQ(first->trackAtRow(1)->inPoint().timeValue, 0);

    // With the movie row selected nothing moves and nothing changes.
    second->selectRow(0);
    QTest::keyClick(second->trackTableView(), Qt::Key_Right);
    EXPECT_FALSE(second->isDocumentEdited());
}

TEST_F(VelmoraEditorTest, TransportKeysOfTheWindow)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    document->trackTableView()->setFocus();
    QTest::keyClick(document->trackTableView(), Qt::Key_L);
    EXPECT_EQ(document->qtMovieView()->rate(), 1.0f);
    QTest::keyClick(document->trackTableView(), Qt::Key_L);
    EXPECT_EQ(document->qtMovieView()->rate(), 2.0f);
    // From rate 2 a press of J first returns to normal speed and does not yet play backward, as in
    // the table of nextRewindRate().
    QTest::keyClick(document->trackTableView(), Qt::Key_J);
    EXPECT_EQ(document->qtMovieView()->rate(), 1.0f);
    QTest::keyClick(document->trackTableView(), Qt::Key_K);
    EXPECT_EQ(document->qtMovieView()->rate(), 0.0f);
    // Typed into a text field, the letter is text.
    QLineEdit *field = document->movieTimecodeText();
    field->setFocus();
    // Emptied first so that the text afterwards is exactly the typed letter. The rate must also
    // stay at 0, which shows that the key did not reach the transport as well.
    field->clear();
    QTest::keyClick(field, Qt::Key_L);
    EXPECT_EQ(field->text(), QStringLiteral("l"));
    EXPECT_EQ(document->qtMovieView()->rate(), 0.0f);
}

TEST_F(VelmoraEditorTest, OpenPanelChoosesADocumentOrABatch)
{
    platform::Application application(std::make_unique<velmora::AppController>());
    auto *controller = static_cast<velmora::AppController *>(application.delegate());
    const QString other = makeFixture(m_folder, QStringLiteral("other.mov"));
    // More than one distinct file opens as a single batch document. The repeated movie is dropped
    // and the order of choice is kept, so three names give a list of two.
    controller->openChosenFiles({m_movie, other, m_movie});
    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    ASSERT_EQ(documents.documents().size(), 1);
    auto *batch = qobject_cast<TWBatchDocument *>(documents.documents().first());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->fileArray(), (QStringList{m_movie, other}));
    // Closed so that the count of 1 below speaks of the next open and not of the batch.
    documents.closeAllDocuments();
    controller->openChosenFiles({m_movie});
    ASSERT_EQ(documents.documents().size(), 1);
    EXPECT_NE(qobject_cast<MyDocument *>(documents.documents().first()), nullptr);
    EXPECT_TRUE(controller->openFile(other));
    EXPECT_FALSE(controller->showOpenDialog());
    EXPECT_FALSE(controller->openFile(m_folder + QStringLiteral("/missing.mov")));
}
