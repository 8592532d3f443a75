// Quillon's batch window reloading a long list: the folder's files added to a batch window (offscreen), then the
// table reloaded and drawn with its icons and caution marks, best of several reloads.
//   tw_quillon_reload_bench <folder> <number of files in it>
// prints "rows <n> reload_ms <best> first_reload_ms <first>".

#include "Application.h"
#include "DocumentController.h"
#include "QuillonAppController.h"
#include "QuillonDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTest>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    platform::Application application(std::make_unique<quillon::AppController>());
    QString error;
    auto *document = qobject_cast<quillon::MyDocument *>(
        platform::DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(true, &error));
    if (!document)
        return 1;
    document->addPaths({QString::fromLocal8Bit(argv[1])});
    const int files = QByteArray(argv[2]).toInt();
    if (!QTest::qWaitFor([&] { return document->shownRowCount() == files; }, 300000))
        return 1;
    document->selectTask(quillon::tags::Uppercase);
    QTest::qWait(3000); // the previews settle
    platform::TableView &table = *document->fileTable();
    qint64 best = -1;
    qint64 first = -1;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        table.reloadData();
        table.viewport()->grab(); // every visible row drawn, with its icon
        const qint64 ms = timer.elapsed();
        first = first < 0 ? ms : first;
        best = best < 0 ? ms : std::min(best, ms);
    }
    std::printf("rows %d reload_ms %lld first_reload_ms %lld\n",
                table.numberOfRows(),
                static_cast<long long>(best),
                static_cast<long long>(first));
    platform::DocumentController::sharedDocumentController().closeAllDocuments();
    return 0;
}
