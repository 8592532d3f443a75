// Quillon: one task over the files of one folder, without windows, as the batch window runs it: the folder added,
// the previews computed on the preview queue, then (with "rename") the files renamed on disk.
//   tw_quillon_bench <folder> <preview|rename> <find> <replace>     find and replace
//   tw_quillon_bench <folder> <preview|rename> --tag <n>            a task without settings (20 upper case, ...)
// prints "files <n> add_s <s> preview_s <s> changed <n> [rename_s <s> renamed <n>]"; the find text is a regular
// expression, the replacement a template ($1 and so on).

#include "QuillonBatch.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 5)
        return 2;
    using Clock = std::chrono::steady_clock;
    const auto seconds
        = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    quillon::BatchDocumentModel batch;
    Clock::time_point start = Clock::now();
    batch.addFileToList(QString::fromLocal8Bit(argv[1]), false, false);
    const double added = seconds(start);
    if (qstrcmp(argv[3], "--tag") == 0) {
        batch.setSelectedTag(QByteArray(argv[4]).toInt());
        batch.setSettingsValues({});
    } else {
        batch.setSelectedTag(quillon::tags::FindAndReplace);
        batch.setSettingsValues({{"find", QString::fromLocal8Bit(argv[3])},
                                 {"replace", QString::fromLocal8Bit(argv[4])},
                                 {"matchCase", 1},
                                 {"regex", 1},
                                 {"includeExtension", 0}});
    }
    start = Clock::now();
    batch.generatePreviewsOnThread();
    const double previewed = seconds(start);
    const int changed = batch.changedCount();
    std::printf("files %d add_s %.3f preview_s %.3f changed %d", batch.count(), added, previewed, changed);
    if (qstrcmp(argv[2], "rename") == 0) {
        start = Clock::now();
        const quillon::RenameOutcome outcome = batch.startProcessing(changed);
        std::printf(" rename_s %.3f renamed %d", seconds(start), outcome.renamed);
    }
    std::printf("\n");
    return 0;
}
