// Ombrel's check, from the Check button to the finished report, on two movies with both playheads at a time.
//
//   tw_ombrel_bench <source> <destination> <seconds into the movies> <runs>
//       milliseconds of each check (best and median), and the common ratio it found
#include "MovieTime.h"
#include "OmbrelController.h"
#include "OmbrelWindowInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ombrel;

namespace {

// The window's part without widgets: the report is kept, the views follow nothing.
class ReportOnlyWindow : public OmbrelWindowInterface
{
public:
    void showMovie(Side, const platform::Movie *, bool) override {}
    void setViewTime(Side, const platform::MovieTime &) override {}
    void stopMovies() override {}
    QString filenameText(Side) const override { return {}; }
    void setFilenameText(Side, const QString &) override {}
    QString timecodeText(Side) const override { return {}; }
    void setTimecodeText(Side, const QString &) override {}
    bool isTimecodeFieldInFocus(Side) const override { return false; }
    void endEditingTimecode(Side) override {}
    void setLinkEnabled(bool) override {}
    bool isLinkOn() const override { return false; }
    void clearTextView() override { report.clear(); }
    bool isTextViewEmpty() const override { return report.isEmpty(); }
    void appendText(const QString &text, bool, bool) override { report += text; }
    void alertSheet(const QString &message, const QString &) override { report += message; }
    void runOpenPanel(Side, std::function<void(const QString &)>) override {}
    void runSavePanel(const QString &, std::function<void(const QString &)>) override {}

    QString report;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <source> <destination> <seconds> <runs>\n", argv[0]);
        return 2;
    }
    ReportOnlyWindow window;
    OmbrelController controller(window);
    if (!controller.loadQTMovieWithPath(QString::fromLocal8Bit(argv[1]), Side::Source)
        || !controller.loadQTMovieWithPath(QString::fromLocal8Bit(argv[2]), Side::Dest)) {
        std::fprintf(stderr, "cannot open the movies\n");
        return 1;
    }
    const platform::MovieTime at(int64_t(std::atof(argv[3]) * 1000), 1000);
    controller.movieTimeChanged(Side::Source, at);
    controller.movieTimeChanged(Side::Dest, at);
    std::vector<double> times;
    for (int run = 0; run < std::max(1, std::atoi(argv[4])); ++run) {
        QElapsedTimer clock;
        clock.start();
        controller.checkAction();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("check: runs %zu best_ms %.1f median_ms %.1f ratio %.2f\n",
                times.size(),
                times.front(),
                times[times.size() / 2],
                controller.lastGammaShift().commonDiff);
    return 0;
}
