// Sorrelby's rule engines over a generated project: opening it (clips and master clip map), a smart range by scene
// and a smart bin of two filters. Prints "open <s> range <s> groups <n> bin <s> clips <n>" (sorrelby.sh).

#include "SorrelbyProject.h"
#include "TWSmartBinParser.h"
#include "TWSmartRangeParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <project.xml>\n", argv[0]);
        return 2;
    }
    using namespace sorrelby;
    QElapsedTimer timer;
    timer.start();
    SorrelbyProject project;
    QString error;
    if (project.readProject(QString::fromLocal8Bit(argv[1]), &error) != SorrelbyProject::ReadResult::Loaded) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
        return 1;
    }
    const double open = timer.nsecsElapsed() / 1e9;
    const std::shared_ptr<ClipSource> clips = project.clipSource();

    timer.restart();
    const auto groups = TWSmartRangeParser::arrayForCriteria(7, *clips);
    const double range = timer.nsecsElapsed() / 1e9;

    timer.restart();
    const FilterList filters{std::make_shared<TWSmartBinFilter>(10, 0, QStringLiteral("kitchen")),
                             std::make_shared<TWSmartBinFilter>(5, 4, QStringLiteral("100"))};
    const BinItemList taken = TWSmartBinParser::arrayFromFilterArray(filters, QString(), 0, *clips);
    const double bin = timer.nsecsElapsed() / 1e9;

    std::printf("open %.4f range %.4f groups %lld bin %.4f clips %lld\n",
                open,
                range,
                static_cast<long long>(groups.size()),
                bin,
                static_cast<long long>(taken.size()));
    return 0;
}
