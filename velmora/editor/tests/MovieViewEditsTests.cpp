// The document and its movie view: every edit shows at once, before any save; an untitled document with
// media added plays and has chapter thumbnails; after Save As and Save To the document's movie, the view,
// the time field and Export Frame agree on the movie and the time; an edited, unsaved movie exports as
// its saved copy does, without writing a temporary copy of the movie.
#include "Alert.h"
#include "AppController.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieRenderer.h"
#include "MyDocument.h"
#include "TWMovTrack.h"
#include "TWQTMovieView.h"
#include "TWTrackTableView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using velmora::MyDocument;

namespace {

// 64x48 at 25 fps for four seconds with stereo sound and a timecode track starting at 10:00:00:00; the
// pictures differ left from right and frame from frame.
QString makeFixture(const QString &folder, const QString &name = QStringLiteral("clip"))
{
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".mov");
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("ffmpeg"),
                           {"-hide_banner",
                            "-loglevel",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "nullsrc=s=64x48:r=25:d=4,format=yuv444p,geq=lum='16+X*3':cb='80+Y*2':cr='60+N*2'",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:duration=4:sample_rate=48000",
                            "-ac",
                            "2",
                            "-c:v",
                            "mjpeg",
                            "-q:v",
                            "2",
                            "-c:a",
                            "pcm_s16le",
                            "-timecode",
                            "10:00:00:00",
                            path});
    return result.exitCode == 0 ? path : QString();
}

// Names created in folders while watching them (inotify), read when asked.
class FolderWatch
{
public:
    explicit FolderWatch(const QStringList &folders)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &folder : folders)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() { ::close(m_fd); }
    QStringList created()
    {
        QStringList names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0)
                    names << QString::fromLocal8Bit(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

// The largest difference of any colour component of two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1000;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

class MovieViewEditsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is needed to make the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        m_folder = testsupport::makeTempDir(QStringLiteral("viewedits"));
        editortest::answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    }

    void TearDown() override
    {
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    MyDocument *open(const QString &path)
    {
        QString error;
        return qobject_cast<MyDocument *>(
            platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error));
    }

    // The picture the view shows now, drawn after the events waiting (the view's reset) were handled.
    static QImage shown(MyDocument *document)
    {
        QApplication::processEvents();
        return document->qtMovieView()->currentImage();
    }

    // What the document's movie shows now, at the view's size.
    static QImage expected(MyDocument *document, const QSize &size)
    {
        platform::MovieRenderer renderer;
        QString error;
        EXPECT_TRUE(renderer.open(*document->qtMov(), error));
        const platform::MovieTime time = document->qtMovieView()->currentTime();
        return renderer.imageAtTime(
            time.timeValue, time.timeScale, size, platform::MovieRenderer::Conversion::Fast, error);
    }

    void answerSavePanel(const QString &destination)
    {
        platform::SavePanel::setRunnerForTesting([destination](platform::SavePanel &panel) {
            panel.setChosenPathsForTesting({destination});
            return platform::SavePanel::kOKButton;
        });
    }

    QString m_folder;
    editortest::AlertLog m_alerts;
};

} // namespace

TEST_F(MovieViewEditsTest, EveryEditShowsAtOnceBeforeAnySave)
{
    const QString path = makeFixture(m_folder);
    ASSERT_FALSE(path.isEmpty());
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    TWQTMovieView *view = document->qtMovieView();
    view->setCurrentTime(platform::MovieTime(30, 25));
    const QImage original = shown(document);
    ASSERT_FALSE(original.isNull());

    // Flip (the settings tab's action, half a turn): the picture turns over at once, at the same time.
    document->selectRow(0);
    document->movieSettingsFlip();
    const QImage flipped = shown(document);
    EXPECT_EQ(view->currentTime().convertedTo(25).timeValue, 30);
    EXPECT_TRUE(flipped == expected(document, flipped.size()));
    EXPECT_LE(largestDifference(flipped, original.mirrored(true, true)), 4);

    // The video track nudged later, through the track list's row: still what the movie shows.
    document->selectRow(1);
    for (int i = 0; i < 10; ++i)
        document->incrementTrackByOneFrame();
    const QImage nudged = shown(document);
    EXPECT_TRUE(nudged == expected(document, nudged.size()));
    EXPECT_FALSE(nudged == flipped);

    // The sound track disabled in the track list: the view plays no sound.
    int soundRow = -1;
    for (int row = 1; row < document->trackRowCount(); ++row)
        if (document->trackAtRow(row)->trackType() == 2)
            soundRow = row;
    ASSERT_GT(soundRow, 0);
    document->setObjectValue(*document->trackTableView(), false, QStringLiteral("enabled"), soundRow);
    QApplication::processEvents();
    EXPECT_FALSE(document->qtMov()->trackWithID(uint32_t(document->trackAtRow(soundRow)->trackID()))->isEnabled());
    view->play();
    EXPECT_FALSE(view->isPlayingSound());
    view->pause();

    // A text track inserted: not drawn, the picture stays.
    ASSERT_TRUE(document->insertTextTrack());
    EXPECT_TRUE(shown(document) == nudged);
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(view->statusText().isEmpty()) << view->statusText().toStdString();
}

TEST_F(MovieViewEditsTest, AnUntitledDocumentWithMediaPlaysAndHasThumbnails)
{
    const QString source = makeFixture(m_folder, QStringLiteral("source"));
    ASSERT_FALSE(source.isEmpty());
    QString error;
    auto *document = qobject_cast<MyDocument *>(
        platform::DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(true, &error));
    ASSERT_NE(document, nullptr) << error.toStdString();
    ASSERT_TRUE(document->qtMov());
    EXPECT_EQ(document->trackRowCount(), 1);
    EXPECT_TRUE(shown(document).isNull());

    const std::shared_ptr<platform::Movie> movie = platform::Movie::open(source).movie;
    ASSERT_TRUE(movie);
    ASSERT_TRUE(document->insertVideoTrack(movie, QSizeF(0, 0)));
    TWQTMovieView *view = document->qtMovieView();
    const QImage first = shown(document);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first == expected(document, first.size()));
    view->setCurrentTime(platform::MovieTime(2, 1));
    EXPECT_FALSE(shown(document) == first);
    view->play();
    EXPECT_EQ(view->rate(), 1.0f);
    view->pause();

    // A chapter at 2 s has the picture shown there as its thumbnail.
    document->addChapter();
    ASSERT_EQ(document->qtMov()->chapterCount(), 1u);
    const QVariant thumbnail = document->objectValue(*document->chapterTableView(), QStringLiteral("thumb"), 0);
    ASSERT_TRUE(thumbnail.canConvert<QImage>());
    const QImage image = thumbnail.value<QImage>();
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(45, 30));
    document->updateChangeCount(platform::ChangeType::Cleared);
}

TEST_F(MovieViewEditsTest, SaveAsAndSaveToKeepTheWindowInStep)
{
    const QString path = makeFixture(m_folder);
    ASSERT_FALSE(path.isEmpty());
    struct Case
    {
        platform::SaveOperation operation;
        const char *name;
    };
    for (const Case &c :
         {Case{platform::SaveOperation::SaveAs, "saved-as"}, Case{platform::SaveOperation::SaveTo, "saved-to"}}) {
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        TWQTMovieView *view = document->qtMovieView();
        // An edit, so that the saves write the movie anew, and three seconds in.
        document->selectRow(0);
        document->movieSettingsFlop();
        view->setCurrentTime(platform::MovieTime(3, 1));
        document->updateTimecode();
        EXPECT_EQ(document->movieTimecodeText()->text(), QStringLiteral("10:00:03:00"));

        const QString destination = m_folder + QLatin1Char('/') + QString::fromLatin1(c.name) + QStringLiteral(".mov");
        QString error;
        ASSERT_TRUE(document->saveToURL(destination, MyDocument::kTypeName, c.operation, &error))
            << error.toStdString();
        ASSERT_TRUE(
            editortest::waitFor([document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }));
        ASSERT_TRUE(document->lastSaveSucceeded()) << c.name;
        QApplication::processEvents();
        if (c.operation == platform::SaveOperation::SaveAs) {
            EXPECT_EQ(document->qtMov()->filePath(), QFileInfo(destination).absoluteFilePath());
        }

        // The document's movie, the view and the time field at the same time.
        EXPECT_EQ(document->qtMov()->currentTime().convertedTo(600).timeValue, 1800) << c.name;
        EXPECT_EQ(view->currentTime().convertedTo(600).timeValue, 1800) << c.name;
        document->updateTimecode();
        EXPECT_EQ(document->movieTimecodeText()->text(), QStringLiteral("10:00:03:00")) << c.name;
        const QImage picture = shown(document);
        EXPECT_TRUE(picture == expected(document, picture.size())) << c.name;

        // Export Frame writes the frame shown.
        const QString frame = m_folder + QLatin1Char('/') + QString::fromLatin1(c.name) + QStringLiteral(".png");
        answerSavePanel(frame);
        document->exportFrame();
        const QImage written(frame);
        ASSERT_FALSE(written.isNull()) << c.name;
        platform::MovieRenderer renderer;
        ASSERT_TRUE(renderer.open(*document->qtMov(), error));
        const QImage atThree
            = renderer.imageAtTime(3, 1, QSize(), platform::MovieRenderer::Conversion::Accurate, error);
        EXPECT_TRUE(written.convertToFormat(QImage::Format_RGB32) == atThree) << c.name;
        document->updateChangeCount(platform::ChangeType::Cleared);
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MovieViewEditsTest, AnEditedMovieExportsAsItsSavedCopyWithoutATemporaryCopy)
{
    if (!testsupport::haveTool(QStringLiteral("ffprobe")))
        GTEST_SKIP() << "ffprobe is needed";
    const QString path = makeFixture(m_folder);
    ASSERT_FALSE(path.isEmpty());
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    // The video track moved ten frames later and the sound track disabled, not saved.
    document->selectRow(1);
    for (int i = 0; i < 10; ++i)
        document->incrementTrackByOneFrame();
    const std::shared_ptr<platform::Movie> movie = document->qtMov();
    platform::MovieEdit::setEditable(*movie, true);
    ASSERT_TRUE(platform::MovieEdit::setEnabled(*movie->tracksOfMediaType(platform::MediaType::sound).front(), false));
    platform::MovieEdit::setEditable(*movie, false);
    document->updateChangeCount(platform::ChangeType::Done);

    const QString exports = testsupport::makeTempDir(QStringLiteral("exports"));
    const QString temporary = QDir::tempPath();
    const QString edited = exports + QStringLiteral("/edited.mov");
    answerSavePanel(edited);
    FolderWatch watch({exports, temporary, m_folder});
    document->exportQTMovie();
    ASSERT_TRUE(editortest::waitFor([document] { return !document->isExportThreadExecuting(); }));
    document->waitForExportThread();
    const QStringList created = watch.created();
    ASSERT_TRUE(QFileInfo::exists(edited));
    // Only the export's own file (written under a hidden name, then renamed) appeared anywhere.
    for (const QString &name : created)
        EXPECT_TRUE(name == QLatin1String("edited.mov") || name.startsWith(QLatin1String(".edited.mov.")))
            << name.toStdString();

    // The same movie saved first, opened and exported, gives the same frames.
    const QString savedPath = m_folder + QStringLiteral("/saved.mov");
    QString error;
    ASSERT_TRUE(document->saveToURL(savedPath, MyDocument::kTypeName, platform::SaveOperation::SaveTo, &error));
    ASSERT_TRUE(
        editortest::waitFor([document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }));
    MyDocument *saved = open(savedPath);
    ASSERT_NE(saved, nullptr);
    const QString fromSaved = exports + QStringLiteral("/from-saved.mov");
    answerSavePanel(fromSaved);
    saved->exportQTMovie();
    ASSERT_TRUE(editortest::waitFor([saved] { return !saved->isExportThreadExecuting(); }));
    saved->waitForExportThread();
    const auto framemd5 = [](const QString &file) {
        const testsupport::ProcessResult run = testsupport::run(
            QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", file, "-f", "framemd5", "-"});
        QStringList lines;
        for (const QString &line : QString::fromUtf8(run.standardOutput).split(QLatin1Char('\n')))
            if (!line.startsWith(QLatin1Char('#')) && !line.isEmpty())
                lines << line;
        return lines;
    };
    const QStringList ours = framemd5(edited);
    EXPECT_FALSE(ours.isEmpty());
    EXPECT_EQ(ours, framemd5(fromSaved));
    document->updateChangeCount(platform::ChangeType::Cleared);
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join(QLatin1Char('\n')).toStdString();
}
