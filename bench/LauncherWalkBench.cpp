// The launcher's walk of an Applications folder (AppDiscovery: every folder the blacklist lets through, each
// bundle's marker and Info.plist read) and prints the best wall time of five walks and the number of records.
// launcher_walk.sh runs it beside find looking for the same marker files.
//
// Usage: tw_launcher_walk_bench <applications folder>
#include "LauncherApp.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <limits>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tw_launcher_walk_bench <applications folder>\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    qint64 bestMs = std::numeric_limits<qint64>::max();
    qsizetype records = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        launcher::AppDiscovery discovery(folder);
        records = discovery.appsForFolder(folder).size();
        bestMs = std::min(bestMs, timer.elapsed());
    }
    std::printf("%-70s %6lld ms  %lld records\n",
                "launcher walk (best of 5)",
                static_cast<long long>(bestMs),
                static_cast<long long>(records));
    return 0;
}
