// Reads property list files with the platform's reader (libplist behind PropertyList) and prints, per file, its
// size, the best wall time of five reads and the number of items at its top. plist_read.sh runs it beside
// plistutil, which reads and converts the same files.
//
// Usage: tw_plist_read_bench <file>...
#include "PropertyList.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <limits>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw_plist_read_bench <file>...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        qint64 bestMs = std::numeric_limits<qint64>::max();
        qsizetype items = -1;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            const std::optional<QVariant> list = platform::PropertyList::readFile(path);
            bestMs = std::min(bestMs, timer.elapsed());
            if (!list)
                break;
            items = list->typeId() == QMetaType::QVariantMap ? list->toMap().size() : list->toList().size();
        }
        std::printf("%-40s %10lld bytes %8lld ms %9lld items at the top\n",
                    argv[i],
                    static_cast<long long>(QFile(path).size()),
                    static_cast<long long>(bestMs),
                    static_cast<long long>(items));
    }
    return 0;
}
