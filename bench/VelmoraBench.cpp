// Velmora's document: the time from opening a movie to its first painted window, and a plain Save after a
// metadata edit (which must update the file in place without rewriting its media data).
//
//   tw_velmora_bench window <movie> <runs>   best and median milliseconds to a painted window
//   tw_velmora_bench save <movie>            milliseconds of the save, bytes the file grew by
#include "AppController.h"
#include "DocumentController.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "WindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QMainWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Installed on the application object, it sees events on their way to receivers in the main thread
// and latches the first paint of a widget. The flag is not reset, so each run makes a watcher of
// its own.
class PaintWatcher : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Objects other than widgets can be sent paint events too; the cast keeps those from
        // ending the wait.
        if (event->type() == QEvent::Paint && qobject_cast<QWidget *>(watched))
            painted = true;
        // False lets the event go on to its receiver, so watching does not change what is painted.
        return false;
    }
};

int windowBench(const QString &movie, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        PaintWatcher watcher;
        // In place before the open, so a paint that happens while the document is still opening
        // counts as well.
        qApp->installEventFilter(&watcher);
        QElapsedTimer clock;
        clock.start();
        QString error;
        platform::Document *document
            = platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
                movie, true, &error);
        if (!document) {
            std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
            return 1;
        }
        platform::MainThread::runUntil([&watcher] { return watcher.painted; }, 1, 60000);
        // Read before the clean-up below, so closing the document is not part of the figure.
        // Nanoseconds over 1e6 give milliseconds.
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        qApp->removeEventFilter(&watcher);
        // The next run has to open the movie afresh, and the events left over from this one are
        // served before its clock starts.
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        platform::MainThread::pumpEvents(50);
    }
    // Ascending order puts the best time in front and the median at size / 2: the third of 5 runs,
    // the upper middle one of 4.
    std::sort(times.begin(), times.end());
    std::printf("open to painted window: best %.1f ms, median %.1f ms (%d runs)\n",
                times.front(),
                times[times.size() / 2],
                runs);
    return 0;
}

int saveBench(const QString &movie)
{
    QString error;
    auto *document = qobject_cast<velmora::MyDocument *>(
        platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(movie, true, &error));
    if (!document) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
        return 1;
    }
    // Taken before the save, which writes to this same path.
    const qint64 sizeBefore = QFileInfo(movie).size();
    platform::Movie &model = *document->qtMov();
    platform::MovieEdit::setEditable(model, true);
    platform::MovieEdit::addMetadataItem(model, QStringLiteral("com.tarnwell.velmora.bench"), QStringLiteral("edited"));
    platform::MovieEdit::setEditable(model, false);
    // The edit went straight to the model, so the document is told by hand that it has a change to
    // save.
    document->updateChangeCount(platform::ChangeType::Done);
    QElapsedTimer clock;
    clock.start();
    document->saveDocument();
    // The save can go on after saveDocument returns, so the clock runs until both the document's
    // saving state and its save thread have ended.
    platform::MainThread::runUntil(
        [document] { return !document->isSaving() && !document->isSaveThreadExecuting(); }, 1, 600000);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    std::printf("plain Save after a metadata edit: %.1f ms, %s, file %lld -> %lld bytes\n",
                ms,
                document->lastSaveSucceeded() ? "saved" : "FAILED",
                sizeBefore,
                QFileInfo(movie).size());
    // Asked while the document is still open; the pointer is not used after the close.
    const bool saved = document->lastSaveSucceeded();
    platform::DocumentController::sharedDocumentController().closeAllDocuments();
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // QApplication takes argc by reference and strips the options Qt itself knows, so the count
    // tested next covers just the bench's own arguments.
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s window <movie> [runs] | save <movie>\n", argv[0]);
        return 2;
    }
    // Defaults and document type are registered before either mode opens a movie through the
    // shared controller.
    velmora::AppController::registerVelmoraDefaults();
    velmora::registerMovieDocumentType();
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString movie = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("window"))
        return windowBench(movie, argc > 3 ? std::atoi(argv[3]) : 5);
    if (mode == QLatin1String("save"))
        return saveBench(movie);
    return 2;
}
