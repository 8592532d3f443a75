// Pembrill: opening a project XML file until its sequence menu is complete (the lenient parse, the kind of XML and
// the sequence list, on the loading thread as the document does it). One open per run, so that the caller can
// measure this process's time and peak memory from outside (pembrill.sh).
//   tw_pembrill_bench <project.xml>   prints "sequences <count> menu_s <seconds>"

#include "MyDocumentProject.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

class BenchProject : public pembrill::MyDocumentProject
{
public:
    ~BenchProject() override { waitForThreads(); }
    std::chrono::steady_clock::time_point menuComplete;

protected:
    void sequenceMenuDidChange() override { menuComplete = std::chrono::steady_clock::now(); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    BenchProject project;
    const auto start = std::chrono::steady_clock::now();
    if (!project.startLoading(pembrill::MyDocumentProject::kXMLFileType, QString::fromLocal8Bit(argv[1])))
        return 1;
    project.waitForThreads();
    if (project.xmlDoc().isNull())
        return 1;
    std::printf("sequences %lld menu_s %.3f\n",
                static_cast<long long>(project.sequenceMenu().size() - 1),
                std::chrono::duration<double>(project.menuComplete - start).count());
    return 0;
}
