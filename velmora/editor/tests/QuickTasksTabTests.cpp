// The Quick Tasks and Conform tabs of the movie document, headless: every task on fixture movies made by
// ffmpeg, saved and read back by ffprobe and exiftool; what the tab tells the user after a change, a
// failure and a task with nothing to do; and the frame-rate conform, which reopens the movie from the
// rewritten file and waits for a save that is still writing it.
#include "Alert.h"
#include "AppController.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "MyDocument.h"
#include "TWMovTrack.h"
#include "TWQuickTime.h"
#include "TWTrackTableView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>

using editortest::AlertLog;
using editortest::answerAlerts;
using editortest::waitFor;
using velmora::MyDocument;
using velmora::QuickTaskOutcome;

namespace {

// The alert titles are compared as exact strings, and as whole lists of messages, so an additional
// alert or a changed word fails the case just as a missing alert does.
const QString kComplete = QStringLiteral("Quick Task complete");
const QString kNothing = QStringLiteral("Nothing to change");
const QString kUnableToAddTimecode = QStringLiteral("Unable to add timecode track");

// A failing tool is recorded with EXPECT, which keeps its error output in the test report, and the
// result is returned as a bool because ASSERT cannot be used in a function that returns a value.
// The fixture makers turn false into an empty path, which their callers test.
bool runTool(const QString &program, const QStringList &arguments)
{
    const testsupport::ProcessResult result = testsupport::run(program, arguments);
    EXPECT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.standardError.toStdString();
    return result.exitCode == 0;
}

// Opens the file with the model, lets edit change it and writes it back flattened.
bool rewriteWithModel(const QString &path, const std::function<void(platform::Movie &)> &edit)
{
    const platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie)
        return false;
    platform::MovieEdit::setEditable(*opened.movie, true);
    edit(*opened.movie);
    platform::MovieEdit::setEditable(*opened.movie, false);
    // The new movie goes to a sibling file first, so clip.mov becomes clip.mov.new.mov. The source
    // stays in place until the writer has succeeded, and a failed write leaves it as it was.
    const QString rewritten = path + QStringLiteral(".new.mov");
    QString error;
    if (!platform::MovieWriter::writeFlattened(*opened.movie, rewritten, &error))
        return false;
    // QFile::rename does not replace an existing file, so the old one has to be removed before the
    // rewritten one can take its name.
    QFile::remove(path);
    return QFile::rename(rewritten, path);
}

// The numeric value of a kind is also its key in the cache of fixture() and part of the file name
// there: Plain becomes fixture0.mov and Conform fixture5.mov.
enum class Fixture {
    Plain,     // 25 fps MJPEG 32x16 and one PCM sound track
    Rich,      // Plain with pixel aspect 2:1 (and so aperture dimensions), gamma 2.2, a creation time, an ARRI
               // reel item, Adobe XMP, a timecode track at 01:00:00:00 and a "©TIM" user data text
    Sounds,    // picture and nine sound tracks, the first disabled and the others enabled
    SoundOnly, // one sound track, no picture
    Empty,     // Plain with a track without media
    Conform    // 25 fps picture at media time scale 2500, 48 kHz sound, timecode 01:00:00:00
};

// Builds the start of an ffmpeg command: four general options, then the picture as input 0 and the
// sound as input 1. makeFixture depends on this order. It keeps the first four entries for a movie
// without a picture and overwrites the last entry for another sample rate. At 25 frames a second,
// 0.2 seconds gives 5 pictures and 0.4 seconds gives 10.
QStringList ffmpegInputs(double seconds)
{
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("testsrc=size=32x16:rate=25:duration=%1").arg(seconds),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("sine=duration=%1:sample_rate=8000").arg(seconds)};
}

// Returns the path once every step for that kind has succeeded, and a null string otherwise. A
// file may then still lie at the path, half prepared, so callers must go by the returned string
// and not by whether the file exists.
QString makeFixture(Fixture kind, const QString &path)
{
    QStringList args = ffmpegInputs(0.2);
    const QStringList codecs
        = {QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    switch (kind) {
    case Fixture::Plain:
    case Fixture::Empty:
        args << codecs << path;
        if (!runTool(QStringLiteral("ffmpeg"), args))
            return QString();
        // ffmpeg makes the picture and the sound, and the model then adds a third track with no
        // samples in it. That extra track is what task 1 has to find and remove.
        if (kind == Fixture::Empty
            && !rewriteWithModel(path, [](platform::Movie &movie) { platform::MovieEdit::newTrack(movie, 32, 16, 0); }))
            return QString();
        return path;
    case Fixture::Rich:
        // The pixel aspect is set by a filter, so it is part of the encoded stream's description.
        // write_gama makes the muxer store the gamma, and use_metadata_tags lets it keep a key
        // such as com.arri.camera.ReelName that is not among its own known tags.
        args << codecs << QStringLiteral("-vf") << QStringLiteral("setsar=2/1") << QStringLiteral("-color_trc")
             << QStringLiteral("gamma22") << QStringLiteral("-movflags")
             << QStringLiteral("+write_gama+use_metadata_tags") << QStringLiteral("-metadata")
             << QStringLiteral("creation_time=2024-05-06T13:14:15Z") << QStringLiteral("-metadata")
             << QStringLiteral("com.arri.camera.ReelName=A001R1AB") << QStringLiteral("-timecode")
             << QStringLiteral("01:00:00:00") << path;
        // exiftool edits the finished movie in place, so it has to run after ffmpeg. Its overwrite
        // option keeps it from leaving a backup copy beside the fixture.
        if (!runTool(QStringLiteral("ffmpeg"), args)
            || !runTool(QStringLiteral("exiftool"),
                        {QStringLiteral("-q"),
                         QStringLiteral("-overwrite_original"),
                         QStringLiteral("-XMP-dc:Title=From Adobe"),
                         path}))
            return QString();
        // A user data text: length, language, then the text.
        if (!rewriteWithModel(path, [](platform::Movie &movie) {
                // The text is 12 bytes long with its line feed, so the item is 0, 12, two zero
                // bytes for the language and then the text, 16 bytes in all. The high length byte
                // is fixed at 0, which limits this to texts shorter than 256 bytes. Task 12 is
                // expected to give 10:00:00:00, without the line feed.
                const QByteArray text("10:00:00:00\n");
                QByteArray item;
                item.append(char(0)).append(char(text.size())).append(2, '\0').append(text);
                // The hex escape ends at the T, which is not a hexadecimal digit, so the string is
                // the single byte A9 followed by TIM: the four characters fourCC needs.
                platform::MovieEdit::setUserDataItem(movie, platform::fourCC("\xA9TIM"), item);
            }))
            return QString();
        return path;
    case Fixture::Sounds:
        // Mapping input 0 once and input 1 nine times gives one picture track and nine copies of
        // the same sound, told apart by their order and their enabled state.
        args << QStringLiteral("-map") << QStringLiteral("0");
        for (int i = 0; i < 9; ++i)
            args << QStringLiteral("-map") << QStringLiteral("1");
        // The default disposition is written as the track's enabled state. Clearing it on the
        // first sound and setting it on the other eight gives the states 011111111, from which the
        // tasks that enable or disable sounds all have something to do.
        args << QStringLiteral("-disposition:a:0") << QStringLiteral("0");
        for (int i = 1; i < 9; ++i)
            args << QStringLiteral("-disposition:a:%1").arg(i) << QStringLiteral("default");
        args << codecs << path;
        return runTool(QStringLiteral("ffmpeg"), args) ? path : QString();
    case Fixture::SoundOnly:
        // Keeps the four general options and drops both inputs. The sine source added next is then
        // the sole input, and no picture stream can reach the movie.
        args = ffmpegInputs(0.2).mid(0, 4);
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=duration=0.2:sample_rate=8000") << QStringLiteral("-c:a")
             << QStringLiteral("pcm_s16le") << path;
        return runTool(QStringLiteral("ffmpeg"), args) ? path : QString();
    case Fixture::Conform:
        args = ffmpegInputs(0.4);
        // The last argument is the sound source, so replacing it changes the sample rate to 48000
        // and leaves the picture input alone.
        args[args.size() - 1] = QStringLiteral("sine=duration=0.4:sample_rate=48000");
        // At 2500 units a second a 25 fps picture lasts 100 units. A picture at 24000/1001 fps
        // would last about 104.27 units, which is not a whole number, so the conform to 23.976
        // cannot be exact at this time scale.
        args << codecs << QStringLiteral("-video_track_timescale") << QStringLiteral("2500")
             << QStringLiteral("-timecode") << QStringLiteral("01:00:00:00") << path;
        return runTool(QStringLiteral("ffmpeg"), args) ? path : QString();
    }
    return QString();
}

// Each fixture is made once per test process; every case works on its own copy named clip.mov.
QString fixture(Fixture kind)
{
    // A fixture that could not be made is stored as an empty string. It counts as present, so the
    // tools are not run again for it, and later cases that need it get the empty path at once.
    static QHash<int, QString> made;
    static const QString folder = testsupport::makeTempDir(QStringLiteral("quickfixtures"));
    if (!made.contains(int(kind)))
        made.insert(int(kind),
                    makeFixture(kind, QDir(folder).filePath(QStringLiteral("fixture%1.mov").arg(int(kind)))));
    return made.value(int(kind));
}

// Every call gets a new temporary folder, so copies may share the name clip.mov and a case may
// change, delete or put files beside its movie without touching another case or the cached
// fixture. The name can carry another suffix; the bytes stay the same. An empty result means the
// fixture or the copy failed.
QString copyOf(Fixture kind, const QString &name = QStringLiteral("clip.mov"))
{
    const QString source = fixture(kind);
    if (source.isEmpty())
        return QString();
    const QString path = QDir(testsupport::makeTempDir(QStringLiteral("quick"))).filePath(name);
    return QFile::copy(source, path) ? path : QString();
}

// Reports no failure of its own: when ffprobe prints nothing usable, the parsed object is empty
// and the lookups below give empty strings and lists. A check that expects something to be absent
// is therefore only as good as a check on the same movie that expects something to be present.
QJsonObject probe(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffprobe"),
                                                               {QStringLiteral("-v"),
                                                                QStringLiteral("error"),
                                                                QStringLiteral("-show_streams"),
                                                                QStringLiteral("-show_format"),
                                                                QStringLiteral("-of"),
                                                                QStringLiteral("json"),
                                                                path});
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// exiftool prints an array with one object per file, so the first element is the movie. Duplicate
// tags are kept and the keys carry their group, so the same tag in two tracks stays as two
// entries.
QJsonObject exiftool(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"), path});
    return QJsonDocument::fromJson(result.standardOutput).array().at(0).toObject();
}

// The value of an exiftool tag in whatever group it is listed.
QString exifValue(const QJsonObject &tags, const QString &name)
{
    // Compares the part after the last colon, so a key like Track1:Gamma matches Gamma, and the
    // first match wins. The value goes through QVariant because exiftool writes numbers such as
    // 2.2 unquoted, and QJsonValue::toString would give an empty string for those.
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().section(QLatin1Char(':'), -1) == name)
            return it.value().toVariant().toString();
    return QString();
}

// The streams keep the order in which ffprobe lists them. The checks rely on this when they take
// the last timecode as the new one or read the sound states by position.
std::vector<QJsonObject> streamsOfType(const QJsonObject &probed, const QString &type)
{
    std::vector<QJsonObject> streams;
    for (const QJsonValue &value : probed.value(QStringLiteral("streams")).toArray())
        if (value.toObject().value(QStringLiteral("codec_type")).toString() == type)
            streams.push_back(value.toObject());
    return streams;
}

// The start of every timecode track.
QStringList timecodes(const QJsonObject &probed)
{
    // Timecode tracks appear as data streams with the tag tmcd. Reading the timecode from these
    // alone avoids counting it again where ffprobe also shows it on the picture stream. A track
    // without a readable start still adds an empty string, so the length of the list is the number
    // of tracks.
    QStringList starts;
    for (const QJsonObject &stream : streamsOfType(probed, QStringLiteral("data")))
        if (stream.value(QStringLiteral("codec_tag_string")).toString() == QLatin1String("tmcd"))
            starts << stream.value(QStringLiteral("tags")).toObject().value(QStringLiteral("timecode")).toString();
    return starts;
}

// The enabled state of every sound track, as ffprobe's default disposition shows it.
QString soundStates(const QJsonObject &probed)
{
    // One digit per sound track in file order, so nine tracks with the first disabled read
    // 011111111. The length shows the number of tracks as well, and a lost track cannot pass for a
    // disabled one.
    QString states;
    for (const QJsonObject &stream : streamsOfType(probed, QStringLiteral("audio")))
        states += stream.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("default")).toInt() ? '1'
                                                                                                                  : '0';
    return states;
}

// Reads a tag of the movie as a whole, not of one stream. A missing key at any level gives an
// empty string.
QString formatTag(const QJsonObject &probed, const QString &key)
{
    return probed.value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("tags"))
        .toObject()
        .value(key)
        .toString();
}

// Reads the first picture stream only, and gives an empty string when the movie has none.
QString videoValue(const QJsonObject &probed, const QString &key)
{
    const std::vector<QJsonObject> video = streamsOfType(probed, QStringLiteral("video"));
    return video.empty() ? QString() : video.front().value(key).toString();
}

// The start label that the date-based tasks are expected to write: the local time of day with
// frame 00. A creation time of 13:14:15 UTC gives 15:14:15:00 on a machine two hours ahead, so the
// expected text has to be computed and cannot be a constant.
QString timeOfDayStart(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(":00");
}

QByteArray digest(const QString &path)
{
    return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256);
}

class QuickTasksTest : public ::testing::Test
{
protected:
    // GTEST_SKIP leaves SetUp and keeps the test body from running, while TearDown still runs. The
    // defaults and the document type have to be registered before a test opens its first movie,
    // and an answer for alerts is installed here so that one shown early cannot wait for a click.
    void SetUp() override
    {
        for (const char *tool : {"ffmpeg", "ffprobe", "exiftool"})
            if (!testsupport::haveTool(QString::fromLatin1(tool)))
                GTEST_SKIP() << "ffmpeg, ffprobe and exiftool are needed to make and read the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        answerAlerts(platform::Alert::kDefaultReturn);
    }

    void TearDown() override
    {
        // The panel runner, the alert observer, the user defaults and the document controller are
        // shared by the whole process. Without this clean-up, a test that suppresses the conform
        // warning would take it away from the next one, and open documents would pile up.
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("suppressConformWarning"));
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // Records every alert and presses the button with the code (or the default one).
    void answerAlerts(int code)
    {
        // Starting from an empty log makes each comparison cover just the alerts since the last
        // call, and tests that leave out the call on purpose compare alerts of several steps. The
        // helper is called by its qualified name because this method hides the one brought in by
        // the using declaration.
        m_alerts = AlertLog();
        editortest::answerAlerts(m_alerts, code);
    }

    // The document belongs to the shared controller, so tests close it and do not delete it. The
    // result is null when opening failed or the document is of another class, which is why callers
    // assert on it before use.
    MyDocument *open(const QString &path)
    {
        QString error;
        platform::Document *document
            = platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
                path, true, &error);
        EXPECT_NE(document, nullptr) << error.toStdString();
        return qobject_cast<MyDocument *>(document);
    }

    // Chooses the task in the pop-up and performs it, as the tab's button does.
    QuickTaskOutcome perform(MyDocument &document, int tag)
    {
        // A tag that is not in the pop-up, such as 0 or 23, is passed straight to the document.
        // This lets the table of tasks with nothing to change cover numbers a user cannot choose.
        QComboBox *popup = document.quickTaskPopup();
        const int index = popup ? popup->findData(tag) : -1;
        if (index < 0)
            return document.performQuickTask(tag);
        popup->setCurrentIndex(index);
        return document.performQuickTask();
    }

    // saveDocument returns while the writing goes on in a thread, so reading the file right after
    // it could show the old movie. This waits until neither the thread nor the document is saving,
    // then asks for a successful result and a document no longer marked as edited.
    bool save(MyDocument &document)
    {
        if (!document.saveDocument())
            return false;
        if (!waitFor([&document] { return !document.isSaveThreadExecuting() && !document.isSaving(); }))
            return false;
        return document.lastSaveSucceeded() && !document.isDocumentEdited();
    }

    // Replaces the file sheet with a function that picks the given path and returns the given
    // button code. The path is set for Cancel too, so a cancelled sheet shows that the button
    // decides and not the path. The runner stays installed until it is replaced, so the list
    // behind allowedTypes must outlive each sheet shown meanwhile.
    void answerOpenPanel(const QString &chosen, int code, QStringList *allowedTypes = nullptr)
    {
        platform::SavePanel::setRunnerForTesting([chosen, code, allowedTypes](platform::SavePanel &panel) {
            if (allowedTypes)
                *allowedTypes = panel.allowedFileTypes();
            panel.setChosenPathsForTesting({chosen});
            return code;
        });
    }

    // A THM picture with the date it was taken, or without one.
    static QString makeTHM(const QString &path, const QString &dateTaken)
    {
        // The colour source has no end, so the frame count stops it after one picture, and the
        // format is named because the THM suffix does not tell ffmpeg which one to use. Existing
        // files are overwritten, so a second call on the same path swaps a dated picture for an
        // undated one or the reverse.
        if (!runTool(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"),
                      QStringLiteral("error"),
                      QStringLiteral("-y"),
                      QStringLiteral("-f"),
                      QStringLiteral("lavfi"),
                      QStringLiteral("-i"),
                      QStringLiteral("color=size=16x16"),
                      QStringLiteral("-frames:v"),
                      QStringLiteral("1"),
                      QStringLiteral("-f"),
                      QStringLiteral("mjpeg"),
                      path}))
            return QString();
        if (!dateTaken.isEmpty()
            && !runTool(QStringLiteral("exiftool"),
                        {QStringLiteral("-q"),
                         QStringLiteral("-overwrite_original"),
                         QStringLiteral("-DateTimeOriginal=") + dateTaken,
                         path}))
            return QString();
        return path;
    }

    AlertLog m_alerts;
};

// What a case can read back after the document saved the task's work.
struct ReadBack
{
    QJsonObject probed;
    QJsonObject exif;
    QDateTime fileBirth; // the movie file's creation date before the task, when the file system keeps one
    QTime startedAt;     // the time of day around the task
    QTime endedAt;
    // Still open while the check runs, so a check can compare the track list with the file; the
    // loop closes the document right afterwards.
    MyDocument *document = nullptr;
};

// A task, the movie it runs on and the check of the saved result. needsExif must be true for a
// check that reads exif. Otherwise exiftool is not run, the object stays empty, and an expectation
// that a tag is gone would hold without a look at the file.
struct TaskCase
{
    int tag;
    Fixture fixture;
    bool needsExif;
    std::function<void(const ReadBack &)> check;
};

} // namespace

TEST_F(QuickTasksTest, PopUpItemsCarryTheirTaskNumbersAndDescriptions)
{
    const QString path = copyOf(Fixture::Plain);
    ASSERT_FALSE(path.isEmpty());
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    QComboBox *popup = document->quickTaskPopup();
    ASSERT_NE(popup, nullptr);
    // A set drops repeated numbers, so its size equals the number of items only if no two items
    // share a tag.
    std::set<int> tags;
    for (int i = 0; i < popup->count(); ++i) {
        const int tag = popup->itemData(i).toInt();
        tags.insert(tag);
        popup->setCurrentIndex(i);
        // Choosing the item must be enough to update the description; no task is performed here.
        EXPECT_EQ(document->quickTaskDescription()->text(), MyDocument::quickTaskDescriptionForTag(tag)) << tag;
        EXPECT_FALSE(document->quickTaskDescription()->text().isEmpty()) << tag;
    }
    // Every task but the batch's own 23, once each.
    EXPECT_EQ(int(tags.size()), popup->count());
    // The five checks together fix the list exactly: 28 different numbers between 1 and 29 without
    // 23 leave room for no other gap.
    EXPECT_EQ(int(tags.size()), 28);
    EXPECT_EQ(tags.count(23), 0u);
    EXPECT_EQ(*tags.begin(), 1);
    EXPECT_EQ(*tags.rbegin(), 29);
    for (int tag : {0, 23, 30})
        EXPECT_TRUE(MyDocument::quickTaskDescriptionForTag(tag).isNull()) << tag;
    EXPECT_EQ(MyDocument::quickTaskDescriptionForTag(13), QStringLiteral("Sets the pixel aspect ratio to 1:1."));
}

TEST_F(QuickTasksTest, EveryTaskReachesTheSavedFile)
{
    ASSERT_FALSE(fixture(Fixture::Rich).isEmpty());
    ASSERT_FALSE(fixture(Fixture::Sounds).isEmpty());
    ASSERT_FALSE(fixture(Fixture::Empty).isEmpty());
    // What the fixtures hold before any task.
    {
        // These assertions give the later checks their meaning. That gamma, XMP title or aperture
        // dimensions are gone proves a removal only if they were there before, and a new pixel
        // aspect proves a change only if the old one was different.
        const QJsonObject rich = probe(fixture(Fixture::Rich));
        ASSERT_EQ(videoValue(rich, QStringLiteral("sample_aspect_ratio")), QStringLiteral("2:1"));
        ASSERT_EQ(timecodes(rich), QStringList{QStringLiteral("01:00:00:00")});
        ASSERT_EQ(formatTag(rich, QStringLiteral("com.arri.camera.ReelName")), QStringLiteral("A001R1AB"));
        const QJsonObject exif = exiftool(fixture(Fixture::Rich));
        ASSERT_EQ(exifValue(exif, QStringLiteral("Gamma")), QStringLiteral("2.2"));
        ASSERT_FALSE(exifValue(exif, QStringLiteral("CleanApertureDimensions")).isEmpty());
        ASSERT_EQ(exifValue(exif, QStringLiteral("Title")), QStringLiteral("From Adobe"));
        ASSERT_EQ(soundStates(probe(fixture(Fixture::Sounds))), QStringLiteral("011111111"));
        // Picture, sound and the track without media. The model is asked instead of ffprobe
        // because the question is how many tracks the movie holds, whether or not they have
        // samples.
        ASSERT_EQ(platform::Movie::open(fixture(Fixture::Empty)).movie->trackCount(), 3u);
    }

    // The same moment as the creation time written into the Rich fixture, given in UTC so that
    // timeOfDayStart converts it to local time as the expected label requires.
    const QDateTime created(QDate(2024, 5, 6), QTime(13, 14, 15), QTimeZone::utc());
    // The returned check outlives this call, so it holds the count by value. The fixture has nine
    // sounds, so each count used below, from 0 to 8, needs tracks to be removed.
    const auto soundsLeft = [](int count) {
        return [count](const ReadBack &back) {
            EXPECT_EQ(int(streamsOfType(back.probed, QStringLiteral("audio")).size()), count);
        };
    };
    // The states start as 011111111, so 100000000 needs the first sound enabled and the other
    // eight disabled. Even 111111111 for task 17 is a real change, because the first track was
    // off.
    const auto enabledSounds = [](const char *states) {
        return [states](const ReadBack &back) { EXPECT_EQ(soundStates(back.probed), QString::fromLatin1(states)); };
    };
    // The fixture starts at 2:1, which none of the expected ratios equals, so a task that did
    // nothing would fail its check.
    const auto pixelAspect = [](const char *ratio) {
        return [ratio](const ReadBack &back) {
            EXPECT_EQ(videoValue(back.probed, QStringLiteral("sample_aspect_ratio")), QString::fromLatin1(ratio));
        };
    };
    // Takes a function for the expected label because tasks 6 and 10 depend on the clock and the
    // file's own date, which are known only when the case runs. The Rich fixture already has one
    // timecode track, so the check wants two: the old start untouched and the new one last. The
    // size is asserted first because first() and last() need a filled list.
    const auto newTimecode = [](std::function<QString(const ReadBack &)> expected) {
        return [expected](const ReadBack &back) {
            const QStringList starts = timecodes(back.probed);
            ASSERT_EQ(starts.size(), 2) << starts.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(starts.first(), QStringLiteral("01:00:00:00"));
            EXPECT_EQ(starts.last(), expected(back));
            // The list shows the new track, selected.
            EXPECT_EQ(back.document->trackAtRow(back.document->trackRowCount() - 1)->trackType(), 3);
        };
    };

    const std::vector<TaskCase> cases = {
        {1,
         Fixture::Empty,
         false,
         [](const ReadBack &back) {
             // Two streams are left in the file but three rows in the list, because the list has a
             // row for the movie itself above its tracks.
             EXPECT_EQ(back.probed.value(QStringLiteral("streams")).toArray().size(), 2);
             EXPECT_EQ(back.document->trackRowCount(), 3);
         }},
        {2,
         Fixture::Rich,
         true,
         [](const ReadBack &back) {
             // Gamma must go while the 2:1 pixel aspect stays, so a task that dropped the whole
             // picture description would be caught.
             EXPECT_TRUE(exifValue(back.exif, QStringLiteral("Gamma")).isEmpty());
             EXPECT_EQ(videoValue(back.probed, QStringLiteral("sample_aspect_ratio")), QStringLiteral("2:1"));
         }},
        {3, Fixture::Sounds, false, soundsLeft(1)},
        {4, Fixture::Sounds, false, soundsLeft(2)},
        {5, Fixture::Rich, false, newTimecode([created](const ReadBack &) { return timeOfDayStart(created); })},
        {6, Fixture::Rich, false, newTimecode([](const ReadBack &back) {
             // Cuts 13:14:15:00 down to its first eight characters to get a time. The range is
             // widened by a second because the label holds whole seconds: a task begun at
             // 13:14:15.900 may write 13:14:15, which is earlier than its own start. A start
             // inside the range returns the label itself, so the comparison with it succeeds.
             const QTime start = QTime::fromString(timecodes(back.probed).last().left(8), QStringLiteral("HH:mm:ss"));
             // The time of day when the task ran (unless midnight passed meanwhile).
             if (back.startedAt <= back.endedAt && start >= back.startedAt.addSecs(-1)
                 && start <= back.endedAt.addSecs(1))
                 return timecodes(back.probed).last();
             // Outside the range the result is a sentence that can equal no label, so the
             // comparison fails and its message shows the time found and the limits.
             return start.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" not between ")
                    + back.startedAt.toString() + QStringLiteral(" and ") + back.endedAt.toString();
         })},
        {8, Fixture::Rich, false, pixelAspect("40:33")},
        {9, Fixture::Rich, false, pixelAspect("118:81")},
        {10, Fixture::Rich, false, newTimecode([created](const ReadBack &back) {
             return timeOfDayStart(back.fileBirth.isValid() ? back.fileBirth : created);
         })},
        {11,
         Fixture::Rich,
         false,
         [](const ReadBack &back) {
             // The Rich fixture's timecode track was its one data stream, so the second check also
             // shows that no empty or unlabelled data track is left behind.
             EXPECT_TRUE(timecodes(back.probed).isEmpty());
             EXPECT_TRUE(streamsOfType(back.probed, QStringLiteral("data")).empty());
         }},
        {12, Fixture::Rich, false, newTimecode([](const ReadBack &) { return QStringLiteral("10:00:00:00"); })},
        {13, Fixture::Rich, false, pixelAspect("1:1")},
        {14,
         Fixture::Rich,
         true,
         [](const ReadBack &back) {
             // The XMP goes, but the reel name, which is stored as ordinary movie metadata, must
             // survive.
             EXPECT_TRUE(exifValue(back.exif, QStringLiteral("Title")).isEmpty());
             EXPECT_EQ(formatTag(back.probed, QStringLiteral("com.arri.camera.ReelName")), QStringLiteral("A001R1AB"));
         }},
        {15, Fixture::Sounds, false, enabledSounds("100000000")},
        {16, Fixture::Sounds, false, enabledSounds("110000000")},
        {17, Fixture::Sounds, false, enabledSounds("111111111")},
        {18,
         Fixture::Rich,
         true,
         [](const ReadBack &back) {
             EXPECT_TRUE(exifValue(back.exif, QStringLiteral("CleanApertureDimensions")).isEmpty());
             EXPECT_TRUE(exifValue(back.exif, QStringLiteral("ProductionApertureDimensions")).isEmpty());
             EXPECT_EQ(exifValue(back.exif, QStringLiteral("Gamma")), QStringLiteral("2.2")) << "the picture stays";
         }},
        {19, Fixture::Rich, false, pixelAspect("10:11")},
        {20,
         Fixture::Rich,
         false,
         [](const ReadBack &back) {
             // The value has to be the one held under the ARRI key in the fixture, copied to the
             // key read here.
             EXPECT_EQ(formatTag(back.probed, QStringLiteral("com.apple.proapps.reel")), QStringLiteral("A001R1AB"));
         }},
        {21,
         Fixture::Rich,
         false,
         [](const ReadBack &back) {
             EXPECT_EQ(formatTag(back.probed, QStringLiteral("com.arri.camera.ColorGammaSxS")),
                       QStringLiteral("LOG-C"));
         }},
        {22, Fixture::Sounds, false, soundsLeft(0)},
        {24, Fixture::Sounds, false, enabledSounds("111100000")},
        {25, Fixture::Sounds, false, enabledSounds("111111000")},
        {26, Fixture::Sounds, false, enabledSounds("111111110")},
        {27, Fixture::Sounds, false, soundsLeft(4)},
        {28, Fixture::Sounds, false, soundsLeft(6)},
        {29, Fixture::Sounds, false, soundsLeft(8)},
    };

    // Each case has its own copy and document, so the tasks cannot influence one another. Task 7
    // is left out because it needs a THM file and has a test of its own.
    for (const TaskCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "task " << c.tag);
        const QString path = copyOf(c.fixture);
        ASSERT_FALSE(path.isEmpty());
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        ReadBack back;
        back.document = document;
        // Read before the task and the save, since a save can put a newly made file at this path
        // and the date would then be that of the save.
        back.fileBirth = QFileInfo(path).birthTime();
        answerAlerts(platform::Alert::kDefaultReturn);
        back.startedAt = QTime::currentTime();
        EXPECT_EQ(perform(*document, c.tag), QuickTaskOutcome::Changed);
        back.endedAt = QTime::currentTime();
        EXPECT_EQ(m_alerts.messages, QStringList{kComplete});
        EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("The task finished successfully.")});
        // The edited mark is checked before the save and its absence is required by save(), so the
        // two together show that the task marked the document and the save cleared it.
        EXPECT_TRUE(document->isDocumentEdited());
        ASSERT_TRUE(save(*document));
        back.probed = probe(document->fileURL());
        if (c.needsExif)
            back.exif = exiftool(document->fileURL());
        // Has to come before the document is closed, because some checks read its track rows.
        c.check(back);
        document->close();
    }
}

TEST_F(QuickTasksTest, THMFileBesideTheMovieOrChosenOnTheSheet)
{
    // clip.THM beside clip.mov gives the start; without a date the task says so and changes nothing.
    const QString path = copyOf(Fixture::Plain);
    ASSERT_FALSE(path.isEmpty());
    const QString beside = QFileInfo(path).dir().filePath(QStringLiteral("clip.THM"));
    // The picture exists but has no date. The task must then report the failure and not go on to
    // ask for another file.
    ASSERT_FALSE(makeTHM(beside, QString()).isEmpty());
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(perform(*document, 7), QuickTaskOutcome::FailureReported);
    EXPECT_EQ(m_alerts.messages, QStringList{kUnableToAddTimecode});
    EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("Could not get data from THM file.")});
    EXPECT_FALSE(document->isDocumentEdited());

    // The THM file is replaced while the document stays open, so the second run must read the file
    // again and cannot reuse what the first one found.
    ASSERT_FALSE(makeTHM(beside, QStringLiteral("2024:05:06 13:14:15")).isEmpty());
    answerAlerts(platform::Alert::kDefaultReturn);
    EXPECT_EQ(perform(*document, 7), QuickTaskOutcome::Changed);
    EXPECT_EQ(m_alerts.messages, QStringList{kComplete});
    ASSERT_TRUE(save(*document));
    // The label is the time in the picture as written, without a conversion to another time zone.
    // The Plain fixture has no timecode track, so the new one is alone.
    EXPECT_EQ(timecodes(probe(path)), QStringList{QStringLiteral("13:14:15:00")});
    document->close();

    // Without one, the file sheet asks for it (THM files only); its end shows no completion alert.
    const QString elsewhere
        = makeTHM(QDir(testsupport::makeTempDir(QStringLiteral("thm"))).filePath(QStringLiteral("A.THM")),
                  QStringLiteral("2024:05:06 08:09:10"));
    ASSERT_FALSE(elsewhere.isEmpty());
    const QString lone = copyOf(Fixture::Plain);
    document = open(lone);
    ASSERT_NE(document, nullptr);
    QStringList allowed;
    // Cancelling must leave the movie alone even though the sheet holds a usable path. The types
    // it allows are recorded during the same run.
    answerOpenPanel(elsewhere, platform::SavePanel::kCancelButton, &allowed);
    answerAlerts(platform::Alert::kDefaultReturn);
    // AwaitingFile is returned for Cancel and for OK alike, so the outcome does not tell them
    // apart; the edited state does.
    EXPECT_EQ(perform(*document, 7), QuickTaskOutcome::AwaitingFile);
    EXPECT_EQ(allowed, QStringList{QStringLiteral("THM")});
    EXPECT_TRUE(m_alerts.messages.isEmpty());
    EXPECT_FALSE(document->isDocumentEdited());

    answerOpenPanel(elsewhere, platform::SavePanel::kOKButton);
    EXPECT_EQ(perform(*document, 7), QuickTaskOutcome::AwaitingFile);
    // The log has not been renewed since before the cancelled sheet, so an empty list covers both
    // runs.
    EXPECT_TRUE(m_alerts.messages.isEmpty());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->trackAtRow(document->trackRowCount() - 1)->trackType(), 3);
    // Saving also clears the edited mark, which the last step needs in order to show that a failed
    // task leaves the document unchanged.
    ASSERT_TRUE(save(*document));
    EXPECT_EQ(timecodes(probe(lone)), QStringList{QStringLiteral("08:09:10:00")});

    // A chosen file without a date.
    answerOpenPanel(beside, platform::SavePanel::kOKButton);
    // The runner holds just the path, so the file can be rewritten without its date after the
    // runner is installed. It lies in the first movie's folder and is therefore not found beside
    // this one, and the sheet is used.
    ASSERT_FALSE(makeTHM(beside, QString()).isEmpty());
    EXPECT_EQ(perform(*document, 7), QuickTaskOutcome::AwaitingFile);
    EXPECT_EQ(m_alerts.messages, QStringList{kUnableToAddTimecode});
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(QuickTasksTest, TasksWithNothingToChangeSaySoAndLeaveTheDocumentUnchanged)
{
    struct Case
    {
        int tag;
        Fixture fixture;
    };
    // Plain has one enabled sound track, no timecode, no gamma, no aperture dimensions, no XMP and no reel.
    const std::vector<Case> cases = {{1, Fixture::Plain},
                                     {2, Fixture::Plain},
                                     {3, Fixture::Plain},
                                     {11, Fixture::Plain},
                                     {14, Fixture::Plain},
                                     {15, Fixture::Plain},
                                     {17, Fixture::Plain},
                                     {18, Fixture::Plain},
                                     {20, Fixture::Plain},
                                     {23, Fixture::Plain},
                                     {29, Fixture::Plain},
                                     {0, Fixture::Plain},
                                     {8, Fixture::SoundOnly},
                                     {13, Fixture::SoundOnly},
                                     {2, Fixture::SoundOnly}};
    // Tasks 0 and 23 reach the document directly because the pop-up does not offer them. The pixel
    // aspect tasks 8 and 13 run on the movie without a picture, where there is no aspect to set.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "task " << c.tag);
        const QString path = copyOf(c.fixture);
        ASSERT_FALSE(path.isEmpty());
        // The file's digest is taken before opening and compared after closing, so a write at any
        // point between, including one made while closing, would show.
        const QByteArray before = digest(path);
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        const int rows = document->trackRowCount();
        answerAlerts(platform::Alert::kDefaultReturn);
        EXPECT_EQ(perform(*document, c.tag), QuickTaskOutcome::NothingToChange);
        EXPECT_EQ(m_alerts.messages, QStringList{kNothing});
        EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("The task found nothing to change in this movie.")});
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_EQ(document->trackRowCount(), rows);
        document->close();
        EXPECT_EQ(digest(path), before);
    }
    // The same task says it changed something once it does, and nothing the second time.
    const QString path = copyOf(Fixture::Plain);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    answerAlerts(platform::Alert::kDefaultReturn);
    // Task 21 writes a fixed value, so the second run finds it already there. The log is kept
    // across both runs to compare the two alerts in order.
    EXPECT_EQ(perform(*document, 21), QuickTaskOutcome::Changed);
    EXPECT_EQ(perform(*document, 21), QuickTaskOutcome::NothingToChange);
    EXPECT_EQ(m_alerts.messages, (QStringList{kComplete, kNothing}));
}

TEST_F(QuickTasksTest, FailuresSaySoWithoutTheCompletionAlert)
{
    // No user data timecode.
    const QString path = copyOf(Fixture::Plain);
    ASSERT_FALSE(path.isEmpty());
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    // The comparison below is with the whole list of alerts, so a completion alert following the
    // failure would fail it.
    EXPECT_EQ(perform(*document, 12), QuickTaskOutcome::FailureReported);
    EXPECT_EQ(m_alerts.messages, QStringList{kUnableToAddTimecode});
    EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("No timecode user data field found.")});
    EXPECT_FALSE(document->isDocumentEdited());

    document->close();

    // Timecode tracks are refused in an MPEG-4 file.
    const QString mpeg4 = copyOf(Fixture::Plain, QStringLiteral("clip.mp4"));
    ASSERT_FALSE(mpeg4.isEmpty());
    document = open(mpeg4);
    ASSERT_NE(document, nullptr);
    const int rows = document->trackRowCount();
    // The three tasks run on one open document and the row count is compared with the one from
    // before the loop, so a track left behind by an earlier failure would show in a later round
    // too.
    for (int tag : {5, 6, 10}) {
        SCOPED_TRACE(testing::Message() << "task " << tag);
        answerAlerts(platform::Alert::kDefaultReturn);
        EXPECT_EQ(perform(*document, tag), QuickTaskOutcome::FailureReported);
        EXPECT_EQ(m_alerts.messages, QStringList{kUnableToAddTimecode});
        EXPECT_FALSE(m_alerts.messages.contains(kComplete));
        EXPECT_EQ(document->trackRowCount(), rows);
        EXPECT_FALSE(document->isDocumentEdited());
    }
}

// ---- Conform ------------------------------------------------------------------------------------------------

namespace {

const QString kConformWarning
    = QStringLiteral("Warning: the conform function is a destructive operation that cannot be undone");
const QString kMustSave = QStringLiteral("This movie must be saved before continuing");

} // namespace

TEST_F(QuickTasksTest, ConformReopensTheMovieAtTheNewRateWithItsTimecodeRebuilt)
{
    const QString path = copyOf(Fixture::Conform);
    ASSERT_FALSE(path.isEmpty());
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    // The movie's settings and the tab offer the movie's rate.
    document->selectRow(0);
    document->tabView()->setCurrentIndex(document->tabIdentifiers().indexOf(QStringLiteral("tabConform")));
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabConform"));
    EXPECT_EQ(document->conformFPSCombo()->currentText(), QStringLiteral("25.00"));
    // Emptying the field first proves that the following call writes the rate and that the text is
    // not merely left over.
    document->conformFPSCombo()->setEditText(QString());
    document->fillConformFrameRate();
    EXPECT_EQ(document->conformFPSCombo()->currentText(), QStringLiteral("25.00"));
    // The number is copied now because the conform replaces the movie and its tracks. It is
    // compared later to show that the track was built anew.
    const uint32_t oldTimecodeID
        = document->qtMov()->tracksOfMediaType(platform::MediaType::timecode).front()->trackID();

    document->conformFPSCombo()->setEditText(QStringLiteral("23,976")); // a decimal comma
    ASSERT_TRUE(document->conformFrameRate());
    // The warning comes first and is answered with its default button, which goes on with the
    // conform.
    EXPECT_EQ(m_alerts.messages, (QStringList{kConformWarning, QStringLiteral("Conform complete")}));
    EXPECT_EQ(m_alerts.informative.last(), QStringLiteral("The movie was conformed from 25.00 fps to 23.98 fps."));
    // The conform rewrites the file without going through a document save, so the document has to
    // take over the file's new modification date as its own.
    EXPECT_EQ(document->fileModificationDate(), QFileInfo(path).lastModified());
    // 23.976 typed is 24000/1001 frames a second, whatever the movie's time scale (2500 here).
    EXPECT_EQ(videoValue(probe(path), QStringLiteral("r_frame_rate")), QStringLiteral("24000/1001"));
    // The rebuilt timecode track is still only in memory here. The file already shows the right
    // start, and the save further down brings the new track into it.
    EXPECT_EQ(timecodes(probe(path)), QStringList{QStringLiteral("01:00:00:00")});

    // The document holds the movie as read back from the file, its timecode track built anew at the new rate
    // with the same start label.
    std::shared_ptr<platform::Movie> movie = document->qtMov();
    // 24000/1001 is 23.97602, which is 0.00002 away from 23.976 and well inside the tolerance,
    // while a plain 24 would fail.
    EXPECT_NEAR(TWQuickTime::fpsForMovie(*movie), 23.976, 0.001);
    const auto timecode = movie->tracksOfMediaType(platform::MediaType::timecode);
    ASSERT_EQ(timecode.size(), 1u);
    EXPECT_NE(timecode.front()->trackID(), oldTimecodeID);
    // Timecode counts whole frame numbers, so a movie at 23.976 fps has labels that run from 00 to
    // 23: 24 to the second, not 23.976.
    EXPECT_EQ(timecode.front()->timecodeDescription()->definition.framesPerSecond, 24);
    EXPECT_EQ(timecode.front()->timecodeTextAtTime(platform::MovieTime(0, movie->timeScale())),
              QStringLiteral("01:00:00:00"));
    // One row more than the tracks, for the movie itself, shows that the list was refreshed from
    // the reopened movie.
    EXPECT_EQ(document->trackRowCount(), int(movie->trackCount()) + 1);
    EXPECT_TRUE(document->isDocumentEdited());

    // Saved, the rebuilt track reaches the file.
    ASSERT_TRUE(save(*document));
    const QJsonObject saved = probe(path);
    EXPECT_EQ(videoValue(saved, QStringLiteral("r_frame_rate")), QStringLiteral("24000/1001"));
    EXPECT_EQ(timecodes(saved), QStringList{QStringLiteral("01:00:00:00")});
    // Opened separately from the document, so the rate checked is the one in the file and not the
    // one the document holds.
    const auto reread = platform::Movie::open(path).movie;
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->tracksOfMediaType(platform::MediaType::timecode)
                  .front()
                  ->timecodeDescription()
                  ->definition.framesPerSecond,
              24);
}

TEST_F(QuickTasksTest, ConformRefusalsAndCancelsLeaveTheFile)
{
    const QString path = copyOf(Fixture::Conform);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray original = digest(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    // Covers a value below 1 with a decimal comma, an empty field, a value just under the limit, a
    // word and a negative number. The refusal must be the sole alert, so the rate is checked
    // before the warning is shown.
    for (const char *typed : {"0,5", "", "0.99", "fast", "-25"}) {
        SCOPED_TRACE(typed);
        answerAlerts(platform::Alert::kDefaultReturn);
        document->conformFPSCombo()->setEditText(QString::fromLatin1(typed));
        EXPECT_FALSE(document->conformFrameRate());
        EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Unable to conform")});
        EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("Frame rate must be at least 1 frame per second.")});
    }
    document->conformFPSCombo()->setEditText(QStringLiteral("24"));
    // Cancel at the warning.
    answerAlerts(platform::Alert::kAlternateReturn);
    EXPECT_FALSE(document->conformFrameRate());
    EXPECT_EQ(m_alerts.messages, QStringList{kConformWarning});
    // Cancel at the question to save first.
    document->setObjectValue(*document->trackTableView(), QStringLiteral("00:00:00:05"), QStringLiteral("in"), 1);
    // With the warning suppressed, the Cancel answer reaches the question about saving. Otherwise
    // it would already have ended the conform at the warning, and this question would not be
    // tested.
    platform::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("suppressConformWarning"));
    answerAlerts(platform::Alert::kAlternateReturn);
    EXPECT_FALSE(document->conformFrameRate());
    EXPECT_EQ(m_alerts.messages, QStringList{kMustSave});
    // Cancelling neither saves the new in point nor throws it away: the document remains edited
    // and the file keeps its bytes.
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(digest(path), original);

    // A file that is gone cannot be conformed; the document keeps its movie.
    document->updateChangeCount(platform::ChangeType::Cleared);
    // Holding the shared pointer keeps the old movie alive, so the comparison at the end cannot
    // succeed through a new movie placed at the same address. The changes were marked as cleared
    // just before, so the question about saving does not come first.
    const std::shared_ptr<platform::Movie> movie = document->qtMov();
    ASSERT_TRUE(QFile::remove(path));
    answerAlerts(platform::Alert::kDefaultReturn);
    EXPECT_FALSE(document->conformFrameRate());
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Conform failed")});
    EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("Unknown error.")});
    EXPECT_EQ(document->qtMov(), movie);
}

TEST_F(QuickTasksTest, ConformSavesFirstAndWaitsForARunningSave)
{
    // Suppressed warning, saved movie: nothing is asked before the conform runs.
    platform::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("suppressConformWarning"));
    {
        const QString path = copyOf(Fixture::Conform);
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        document->conformFPSCombo()->setEditText(QStringLiteral("24"));
        ASSERT_TRUE(document->conformFrameRate());
        EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Conform complete")});
        EXPECT_EQ(videoValue(probe(path), QStringLiteral("r_frame_rate")), QStringLiteral("24/1"));
        document->close();
    }
    // Changed: "Save" saves, and the conform works on what the save wrote.
    {
        const QString path = copyOf(Fixture::Conform);
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        // Row 1 is the first track below the movie's row. An in point of five frames is 0.2
        // seconds at 25 fps, half of the 0.4 second clip, and marks the document as edited.
        document->setObjectValue(*document->trackTableView(), QStringLiteral("00:00:00:05"), QStringLiteral("in"), 1);
        answerAlerts(platform::Alert::kDefaultReturn);
        document->conformFPSCombo()->setEditText(QStringLiteral("24"));
        ASSERT_TRUE(document->conformFrameRate());
        EXPECT_EQ(m_alerts.messages, (QStringList{kMustSave, QStringLiteral("Conform complete")}));
        EXPECT_EQ(videoValue(probe(path), QStringLiteral("r_frame_rate")), QStringLiteral("24/1"));
        const auto reread = platform::Movie::open(path).movie;
        ASSERT_TRUE(reread);
        // A start above zero shows that the in point was in the file the conform worked on. The
        // exact value is left open because the conform changes the movie's timing.
        EXPECT_GT(reread->tracksOfMediaType(platform::MediaType::video).front()->range().time.timeValue, 0);
        document->close();
    }
    // A save already under way: the conform starts only once it has written the file. Were the file
    // conformed first, the save would write the old timing over it.
    {
        const QString path = copyOf(Fixture::Conform);
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        document->setObjectValue(*document->trackTableView(), QStringLiteral("00:00:00:05"), QStringLiteral("in"), 1);
        answerAlerts(platform::Alert::kDefaultReturn);
        // The save is started directly and not through the save() helper, which would wait for its
        // end and leave nothing running for the conform to meet.
        ASSERT_TRUE(document->saveDocument());
        ASSERT_TRUE(document->isSaveThreadExecuting()); // it waits for the main thread to show its progress
        document->conformFPSCombo()->setEditText(QStringLiteral("24"));
        // The save thread needs the main thread to show its progress, so the conform has to go on
        // handling events while it waits. Blocking the main thread here would keep both from
        // finishing.
        ASSERT_TRUE(document->conformFrameRate());
        EXPECT_FALSE(document->isSaveThreadExecuting());
        EXPECT_TRUE(document->lastSaveSucceeded());
        // The question about saving does not appear: the save under way already carries the
        // change, and the document is clean once it ends.
        EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Conform complete")});
        EXPECT_EQ(videoValue(probe(path), QStringLiteral("r_frame_rate")), QStringLiteral("24/1"));
        const auto reread = platform::Movie::open(path).movie;
        ASSERT_TRUE(reread);
        EXPECT_GT(reread->tracksOfMediaType(platform::MediaType::video).front()->range().time.timeValue, 0);
        EXPECT_NEAR(TWQuickTime::fpsForMovie(*document->qtMov()), 24.0, 0.001);
    }
}

// Movies from other tools: a fragmented recording and AAC sound.
namespace {

QString copyOfFixture(const QString &name)
{
    // The suffix of the source is kept because the document treats a file according to it. A
    // missing source or a failed copy gives an empty string.
    const QString source = moviefixtures::fixture(name);
    const QString path = QDir(testsupport::makeTempDir(QStringLiteral("tools")))
                             .filePath(QStringLiteral("clip.") + QFileInfo(source).suffix());
    return !source.isEmpty() && QFile::copy(source, path) ? path : QString();
}

// The decoded pictures in the order they are shown.
QStringList shownPictures(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffmpeg"),
                                                               {QStringLiteral("-v"),
                                                                QStringLiteral("error"),
                                                                QStringLiteral("-i"),
                                                                path,
                                                                QStringLiteral("-map"),
                                                                QStringLiteral("0:v:0"),
                                                                QStringLiteral("-f"),
                                                                QStringLiteral("framemd5"),
                                                                QStringLiteral("-")});
    QStringList digests;
    // Lines beginning with # are headers, and on the others the digest is the last field. Dropping
    // the time fields in front of it makes the lists comparable before and after a conform, which
    // changes when pictures are shown but not what they contain.
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            digests << QString::fromLatin1(line.split(',').last().trimmed());
    return digests;
}

} // namespace

TEST_F(QuickTasksTest, FragmentedRecordingsAreEditedSavedAndConformed)
{
    const QString path = copyOfFixture(QStringLiteral("frag_ffmpeg_mov"));
    ASSERT_FALSE(path.isEmpty());
    // Both lists are taken before the document opens the file, because the save and the conform
    // write to the same path.
    const QStringList pictures = shownPictures(path);
    const QStringList packets = moviefixtures::packetDigests(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    // The 25 pictures must be found even though the recording is fragmented, which shows that
    // opening gathers the samples from the fragments.
    EXPECT_EQ(document->qtMov()->tracksOfMediaType(platform::MediaType::video).front()->sampleCount(), 25u);

    // A metadata edit, saved: written anew, unfragmented, with the same packets and the new item.
    EXPECT_EQ(perform(*document, 21), QuickTaskOutcome::Changed);
    ASSERT_TRUE(save(*document));
    EXPECT_EQ(formatTag(probe(path), QStringLiteral("com.arri.camera.ColorGammaSxS")), QStringLiteral("LOG-C"));
    // The document's own movie must be the unfragmented one as well, not just the file on disk.
    EXPECT_FALSE(document->qtMov()->isFragmented());
    QStringList after = moviefixtures::packetDigests(path);
    EXPECT_EQ(after.filter(QRegularExpression(QStringLiteral("^0,"))),
              packets.filter(QRegularExpression(QStringLiteral("^0,"))));
    document->close();

    // A fragmented movie is saved before it is conformed, since only the saved file can be.
    const QString second = copyOfFixture(QStringLiteral("frag_ffmpeg_mov"));
    document = open(second);
    ASSERT_NE(document, nullptr);
    platform::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("suppressConformWarning"));
    // Nothing has been edited in this document, so the question about saving that is expected
    // below can come only from the movie being fragmented.
    answerAlerts(platform::Alert::kDefaultReturn);
    document->conformFPSCombo()->setEditText(QStringLiteral("23.976"));
    ASSERT_TRUE(document->conformFrameRate());
    EXPECT_EQ(m_alerts.messages,
              (QStringList{QStringLiteral("This movie must be saved before continuing"),
                           QStringLiteral("Conform complete")}));
    // The same digests in the same order show that the conform neither drops, repeats nor encodes
    // a picture again; it changes the timing alone.
    EXPECT_EQ(shownPictures(second), pictures);
    EXPECT_NEAR(TWQuickTime::fpsForMovie(*document->qtMov()), 23.976, 0.01);
}

// AAC sound carries its sample rate inside its own description, so a new time scale for the track
// would not make it play at another speed. The conform has to be refused before it touches the
// file.
TEST_F(QuickTasksTest, ConformOfSoundThatStatesItsOwnRateIsRefusedWithTheReason)
{
    const QString path = copyOfFixture(QStringLiteral("h264_fast"));
    ASSERT_FALSE(path.isEmpty());
    const QByteArray original = digest(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    platform::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("suppressConformWarning"));
    answerAlerts(platform::Alert::kDefaultReturn);
    document->conformFPSCombo()->setEditText(QStringLiteral("23.976"));
    EXPECT_FALSE(document->conformFrameRate());
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Conform failed")});
    // The size is asserted because the next line reads the first entry. Only the word AAC is
    // looked for, so the rest of the sentence may be reworded.
    ASSERT_EQ(m_alerts.informative.size(), 1);
    EXPECT_TRUE(m_alerts.informative.first().contains(QStringLiteral("AAC")))
        << m_alerts.informative.first().toStdString();
    EXPECT_EQ(digest(path), original);
}

TEST_F(QuickTasksTest, TimecodeRebuiltAfterAConformRunsAtTheNewRateWithItsStartLabel)
{
    struct Case
    {
        const char *rate; // of an ffmpeg movie, or "gst" for GStreamer's qtmux at 25 fps from 01:00:00:00
        // Also part of the fixture's name: 30000/1001 with 01:00:00;00 gives
        // rate_30000-1001_tc01-00-00;00. The semicolon, the sign of drop frame, is kept there.
        const char *start;
        const char *target;
        const char *timecode; // the start label at the new rate
        // The rate of the timecode track and its start as mediainfo prints them. It is a second
        // reader beside ffprobe and shows the rate as well, which the label alone does not.
        const char *mediainfo;
    };
    // Frame 58 at 60 frames a second is 58 * 30 / 60 = 29 at 29.97, and 58 * 24 / 60 = 23.2, cut
    // to 23, at 23.976. Frame 00 stays 00 at every rate. The movies that start with a colon keep
    // it at 29.97 too, so the conform carries drop frame over but does not introduce it.
    const Case cases[] = {
        // Drop frame only where the new rate drops frame numbers.
        {"30000/1001", "01:00:00;00", "25", "01:00:00:00", "25.000 01:00:00:00"},
        {"30000/1001", "01:00:00;00", "23.976", "01:00:00:00", "23.976 01:00:00:00"},
        // A frame field the new rate cannot show is scaled to it.
        {"60000/1001", "23:59:59;58", "29.97", "23:59:59;29", "29.970 23:59:59;29"},
        {"60000/1001", "23:59:59;58", "23.976", "23:59:59:23", "23.976 23:59:59:23"},
        {"24000/1001", "00:59:59:00", "25", "00:59:59:00", "25.000 00:59:59:00"},
        {"25", "01:00:00:00", "29.97", "01:00:00:00", "29.970 01:00:00:00"},
        {"gst", "01:00:00:00", "29.97", "01:00:00:00", "29.970 01:00:00:00"},
    };
    platform::UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("suppressConformWarning"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " to " + c.target);
        // Half a second of MJPEG at the ffmpeg rate with a timecode track from the start ("-" for "/" and ":").
        const QString path
            = copyOfFixture(std::string(c.rate) == "gst"
                                ? QStringLiteral("gst_qtmux_tc")
                                : QStringLiteral("rate_%1_tc%2")
                                      .arg(QString::fromLatin1(c.rate), QString::fromLatin1(c.start))
                                      .replace(QRegularExpression(QStringLiteral("[/:]")), QStringLiteral("-")));
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        answerAlerts(platform::Alert::kDefaultReturn);
        document->conformFPSCombo()->setEditText(QString::fromLatin1(c.target));
        ASSERT_TRUE(document->conformFrameRate());
        EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Conform complete")});
        // The rebuilt track is a change of the movie in memory, saved like any other.
        EXPECT_TRUE(document->isDocumentEdited());
        // The save has to come before the readers, because until then the file does not hold the
        // rebuilt timecode track.
        ASSERT_TRUE(save(*document));
        EXPECT_EQ(timecodes(probe(path)), QStringList{QString::fromLatin1(c.timecode)});
        EXPECT_EQ(moviefixtures::mediainfoTimecode(path), QString::fromLatin1(c.mediainfo));
        document->close();
    }
}
