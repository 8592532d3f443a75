// Pembrill's marker and effect lists: opening a project XML until both lists are filled (loading, the sequence
// menu, the marker and effect populate steps and their filters), then, when asked, writing the Final Cut Pro marker
// list of every marker and offsetting 1000 marker rows. One open per run, so that the caller can measure this
// process's time and peak memory from outside (pembrill_lists.sh).
//   tw_pembrill_lists_bench <project.xml> [--export <list.txt>] [--offset]
//   prints "markers <n> effects <n> lists_s <seconds>" and "export_s" / "offset_s" lines

#include "MyDocumentEdits.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BenchEdits : public pembrill::MyDocumentEdits
{
public:
    ~BenchEdits() override { waitForThreads(); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    BenchEdits project;
    auto start = std::chrono::steady_clock::now();
    if (!project.startLoading(pembrill::MyDocumentProject::kXMLFileType, arguments.at(1)))
        return 1;
    project.waitForThreads();
    project.populateFilteredMarkerData();
    project.populateFilteredEffectData();
    if (project.xmlDoc().isNull())
        return 1;
    std::printf("markers %lld effects %lld lists_s %.3f\n",
                static_cast<long long>(project.markerTableArray().size()),
                static_cast<long long>(project.effectArray().size()),
                secondsSince(start));
    const qsizetype exportAt = arguments.indexOf(QStringLiteral("--export"));
    if (exportAt > 0 && exportAt + 1 < arguments.size()) {
        start = std::chrono::steady_clock::now();
        if (!project.exportMarkerList(QStringLiteral("fcp"), arguments.at(exportAt + 1), nullptr))
            return 1;
        std::printf("export_s %.3f\n", secondsSince(start));
    }
    if (arguments.contains(QStringLiteral("--offset"))) {
        QList<int> rows;
        for (int i = 0; i < 1000 && i < project.markerTableArray().size(); ++i)
            rows.append(i);
        start = std::chrono::steady_clock::now();
        project.offsetMarkers(QStringLiteral("-00:00:01:00"), rows);
        std::printf("offset_s %.3f\n", secondsSince(start));
    }
    return 0;
}
