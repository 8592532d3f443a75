// The movie view shows the movie it was handed as it was then, unsaved edits included, and keeps its
// time when handed the edited movie again; its keys, its selection, its drops and its status line.
#include "MovieEdit.h"
#include "MovieRenderer.h"
#include "TWMovieDecodeAhead.h"
#include "TWMovieSlider.h"
#include "TWQTMovieView.h"
#include "TWQTWindow.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Two seconds of 64x48 at 25 fps whose pictures differ left from right and frame from frame, with sound.
QString fixture()
{
    static const QString path = testsupport::makeTempDir(QStringLiteral("view")) + QStringLiteral("/movie.mov");
    if (QFileInfo::exists(path))
        return path;
    const auto run
        = testsupport::run(QStringLiteral("ffmpeg"),
                           {"-hide_banner",
                            "-loglevel",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "nullsrc=s=64x48:r=25:d=2,format=yuv444p,geq=lum='16+X*3':cb='80+Y*2':cr='100+N*4'",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=duration=2",
                            "-c:v",
                            "mjpeg",
                            "-q:v",
                            "2",
                            "-c:a",
                            "pcm_s16le",
                            path});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return path;
}

std::shared_ptr<Movie> openMovie(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// The view's picture against the renderer's for the same movie, time and size.
QImage rendered(const Movie &movie, const MovieTime &time, const QSize &size)
{
    MovieRenderer renderer;
    QString errorText;
    EXPECT_TRUE(renderer.open(movie, errorText));
    return renderer.imageAtTime(time.timeValue, time.timeScale, size, MovieRenderer::Conversion::Fast, errorText);
}

// Threads of this process the system lists under a name.
int threadsNamed(const char *name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

struct ShownView
{
    TWQTMovieView view;
    ShownView()
    {
        view.resize(320, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
};

} // namespace

TEST(MovieView, ShowsTheMovieAsEditedAndKeepsItsTime)
{
    const std::shared_ptr<Movie> movie = openMovie(fixture());
    ASSERT_TRUE(movie);
    ShownView shown;
    TWQTMovieView &view = shown.view;
    view.setMovie(*movie);
    EXPECT_TRUE(view.hasMovie());
    EXPECT_EQ(view.duration(), movie->duration());
    view.setCurrentTime(MovieTime(12, 25));
    const QImage before = view.currentImage();
    ASSERT_FALSE(before.isNull());
    EXPECT_TRUE(before == rendered(*movie, MovieTime(12, 25), before.size()));

    // Flopped in memory: the view shows it once handed the movie again, at the same time.
    MovieEdit::setEditable(*movie, true);
    ASSERT_TRUE(MovieEdit::transformMatrix(*movie->tracksOfMediaType(MediaType::video).front(),
                                           MovieEdit::MatrixTransform::Flop));
    MovieEdit::setEditable(*movie, false);
    EXPECT_TRUE(view.currentImage() == before); // the view holds its own copy until handed the movie
    view.setMovie(*movie, true);
    EXPECT_EQ(view.currentTime().convertedTo(25).timeValue, 12);
    const QImage after = view.currentImage();
    EXPECT_TRUE(after == before.mirrored(true, false));

    // Without keeping the time the view starts at the beginning.
    view.setMovie(*movie);
    EXPECT_EQ(view.currentTime().timeValue, 0);
    view.clearMovie();
    EXPECT_FALSE(view.hasMovie());
    EXPECT_TRUE(view.currentImage().isNull());
}

TEST(MovieView, KeysMoveThroughTheMovie)
{
    const std::shared_ptr<Movie> movie = openMovie(fixture());
    ASSERT_TRUE(movie);
    ShownView shown;
    TWQTMovieView &view = shown.view;
    view.setMovie(*movie);
    view.setFocus();
    struct Case
    {
        Qt::Key key;
        int64_t expectedFrame; // at 25 fps; -1: the end
    };
    view.setCurrentTime(MovieTime(10, 25));
    for (const Case &c : {Case{Qt::Key_Right, 11},
                          Case{Qt::Key_Left, 10},
                          Case{Qt::Key_End, -1},
                          Case{Qt::Key_Home, 0},
                          Case{Qt::Key_Left, 0}}) {
        QTest::keyClick(&view, c.key);
        const MovieTime expected = c.expectedFrame < 0 ? movie->duration() : MovieTime(c.expectedFrame, 25);
        EXPECT_EQ(view.currentTime().convertedTo(600).timeValue, expected.convertedTo(600).timeValue) << int(c.key);
        EXPECT_EQ(view.rate(), 0.0f);
    }
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(view.rate(), 1.0f);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(view.rate(), 0.0f);
    // At the end the picture is the last frame.
    view.gotoEnd();
    EXPECT_TRUE(view.currentImage() == rendered(*movie, MovieTime(49, 25), view.currentImage().size()));
}

TEST(MovieView, DrawsASelectionAndHandsDropsToTheProgram)
{
    const std::shared_ptr<Movie> movie = openMovie(fixture());
    ShownView shown;
    TWQTMovieView &view = shown.view;
    view.setMovie(*movie);
    auto *slider = view.findChild<TWMovieSlider *>();
    ASSERT_TRUE(slider);
    view.setSelection({MovieTime(5, 25), MovieTime(10, 25)});
    EXPECT_TRUE(slider->hasSelection());
    EXPECT_EQ(slider->selectionFirst(), 5);
    EXPECT_EQ(slider->selectionLast(), 14);
    view.setSelection({MovieTime(0, 25), MovieTime(0, 25)});
    EXPECT_FALSE(slider->hasSelection());

    EXPECT_FALSE(view.acceptDrops());
    QStringList dropped;
    view.setDropHandler([&dropped](const QStringList &paths) {
        dropped = paths;
        return true;
    });
    EXPECT_TRUE(view.acceptDrops());
    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.mov"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_EQ(dropped, QStringList({QStringLiteral("/tmp/a.mov"), QStringLiteral("/tmp/b.mov")}));
    EXPECT_TRUE(drop.isAccepted());
}

TEST(MovieView, SaysWhyATrackShowsNoPicture)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("missing"));
    const QString copy = dir + QStringLiteral("/source.mov");
    ASSERT_TRUE(QFile::copy(fixture(), copy));
    const std::shared_ptr<Movie> source = openMovie(copy);
    // An untitled movie whose only video comes from a file that then goes away.
    const std::shared_ptr<Movie> movie = Movie::makeEmpty();
    MovieEdit::setEditable(*movie, true);
    const auto track = MovieEdit::newTrack(*movie, 64, 48, 0);
    ASSERT_TRUE(MovieEdit::newMedia(*track, MediaType::video, source->timeScale()));
    const auto video = source->tracksOfMediaType(MediaType::video).front();
    ASSERT_TRUE(MovieEdit::insertSegment(*track, *video, video->range(), MovieTime(0, 600)));
    MovieEdit::setEditable(*movie, false);

    ShownView shown;
    TWQTMovieView &view = shown.view;
    view.setMovie(*movie);
    EXPECT_FALSE(view.currentImage().isNull()); // an untitled movie plays what it was given
    EXPECT_TRUE(view.statusText().isEmpty()) << view.statusText().toStdString();

    ASSERT_TRUE(QFile::remove(copy));
    view.setMovie(*movie, true);
    EXPECT_TRUE(view.currentImage().isNull());
    EXPECT_TRUE(view.statusText().contains(copy)) << view.statusText().toStdString();
    auto *status = view.findChild<QLabel *>(QStringLiteral("movieViewStatus"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isVisible());
}

TEST(MovieView, PlaysFramesDrawnAheadThatFollowSeeksAndNewMovies)
{
    const std::shared_ptr<Movie> movie = openMovie(fixture());
    ASSERT_TRUE(movie);
    const char *worker = TWMovieDecodeAhead::kThreadName;
    // The worker names itself once it runs, and a thread just joined leaves the system's list a moment
    // later: the count is waited for.
    const auto workers
        = [worker](int count) { return QTest::qWaitFor([&] { return threadsNamed(worker) == count; }, 10000); };
    {
        ShownView shown;
        TWQTMovieView &view = shown.view;
        view.setMovie(*movie);
        EXPECT_TRUE(workers(0));
        // The picture shown is the one of the frame the view is at (frames of 1/25 s), as the movie is.
        const auto expectShownFrame = [&view](const Movie &shownMovie, const char *when) {
            const QImage image = view.currentImage();
            ASSERT_FALSE(image.isNull()) << when;
            const MovieTime time = view.currentTime();
            const int64_t frame = std::min<int64_t>(49, time.timeValue * 25 / time.timeScale);
            EXPECT_TRUE(image == rendered(shownMovie, MovieTime(frame, 25), image.size())) << when << " " << frame;
        };
        // Played on, the picture is a frame that was due lately: never one ahead of the view's time, nor
        // one from before the last seek (a late frame keeps the picture it replaces).
        const auto expectRecentFrame = [&view](const Movie &shownMovie, int direction, const char *when) {
            const QImage image = view.currentImage();
            ASSERT_FALSE(image.isNull()) << when;
            const MovieTime time = view.currentTime();
            const int64_t frame = std::min<int64_t>(49, time.timeValue * 25 / time.timeScale);
            bool found = false;
            for (int64_t back = 0; back <= 5 && !found; ++back)
                found = image == rendered(shownMovie, MovieTime(frame - direction * back, 25), image.size());
            EXPECT_TRUE(found) << when << " " << frame;
        };
        const auto playOn = [&view] {
            const int64_t drawn = view.framesDrawn();
            EXPECT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() >= drawn + 3 || view.rate() == 0.0f; }, 10000));
        };
        // The movie lasts 2 s: a machine slow enough to draw few frames meanwhile plays it to its end, where the
        // view stops. It is started again there, so that what follows happens while it plays.
        const auto keepPlaying = [&view] {
            if (view.rate() == 0.0f)
                view.play();
        };

        view.play();
        EXPECT_TRUE(view.isDecodingAhead());
        EXPECT_TRUE(workers(1));
        expectShownFrame(*movie, "playing from the start");
        keepPlaying();
        view.setCurrentTime(MovieTime(30, 25));
        EXPECT_TRUE(view.isDecodingAhead());
        expectShownFrame(*movie, "after a seek forwards");
        playOn();
        expectRecentFrame(*movie, 1, "played on");
        keepPlaying();
        view.setCurrentTime(MovieTime(5, 25));
        EXPECT_TRUE(view.isDecodingAhead());
        expectShownFrame(*movie, "after a seek backwards");

        // A new movie handed over while playing: its pictures from the same time on.
        MovieEdit::setEditable(*movie, true);
        ASSERT_TRUE(MovieEdit::transformMatrix(*movie->tracksOfMediaType(MediaType::video).front(),
                                               MovieEdit::MatrixTransform::Flop));
        MovieEdit::setEditable(*movie, false);
        keepPlaying();
        view.setMovie(*movie, true);
        EXPECT_TRUE(view.isDecodingAhead());
        expectShownFrame(*movie, "after the movie was handed over");
        playOn();
        expectRecentFrame(*movie, 1, "the new movie played on");

        // Backwards.
        view.setCurrentTime(MovieTime(45, 25));
        view.setRate(-1.0f);
        expectShownFrame(*movie, "playing backwards");
        playOn();
        expectRecentFrame(*movie, -1, "played backwards");

        // Stopping ends the worker; so do a cleared view and a view deleted while playing.
        view.pause();
        EXPECT_FALSE(view.isDecodingAhead());
        EXPECT_TRUE(workers(0));
        view.play();
        view.clearMovie();
        EXPECT_FALSE(view.isDecodingAhead());
        EXPECT_TRUE(workers(0));
        view.setMovie(*movie);
        view.play();
        EXPECT_TRUE(workers(1));
    }
    EXPECT_TRUE(workers(0));
}

// The window's keys: a field being edited keeps its keys; j, k and l are the transport only where the window
// has one.
TEST(MovieWindow, TransportKeysOnlyWhereTheWindowHasThem)
{
    for (const TWQTWindow::Keys keys : {TWQTWindow::Keys::TextAndTransport, TWQTWindow::Keys::TextOnly}) {
        const bool transport = keys == TWQTWindow::Keys::TextAndTransport;
        SCOPED_TRACE(transport ? "with transport" : "text only");
        QMainWindow window;
        auto *field = new QLineEdit(&window);
        window.setCentralWidget(field);
        TWQTWindow handler(&window, keys);
        for (const char *key : {"j", "k", "l"})
            EXPECT_EQ(handler.performKeyEquivalent(QString::fromLatin1(key)), transport) << key;
        EXPECT_FALSE(handler.performKeyEquivalent(QStringLiteral("x")));
        QTest::keyClicks(field, QStringLiteral("jkl"));
        EXPECT_EQ(field->text(), QStringLiteral("jkl"));
    }
}
