// TolvaneHelper's folder watching, beside inotifywait watching the same tree in the same run:
//  1. the time from a movie's last write to its notice (the stream's latency, the 3-second settle and the
//     3-second size wait: about 1 + 3 + 3 seconds at most);
//  2. the agent's processor use while a watch tree of 20000 files takes 200 writes a second, and inotifywait's.
// Usage: tw_tolvanehelper_bench [--dir folder] [--files n] [--rate writes-per-second] [--seconds n]
#include "BenchSupport.h"

#include "TWFSEvents.h"
#include "TolvaneHelperController.h"
#include "TolvaneSettings.h"

#include "PropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

// The agent with its real clock and pauses, telling nothing but when it would tell.
class TimedController : public tolvanehelper::AppController
{
public:
    using AppController::AppController;
    QElapsedTimer clock;
    QList<qint64> toldAtMs;
    void renderDidFinishSuccessfully(const QVariantMap &) override { toldAtMs << clock.elapsed(); }
};

double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the event loop (sleeping between events) until the condition holds or the time has passed.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return done();
}

void waitMs(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString folder = QDir::tempPath();
    int files = 20000;
    int rate = 200;
    int seconds = 20;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--dir"))
            folder = args[i + 1];
        else if (args[i] == QStringLiteral("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--rate"))
            rate = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--seconds"))
            seconds = args[i + 1].toInt();
    }
    QTemporaryDir home(folder + QStringLiteral("/tw-tolvanehelper-bench-XXXXXX"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/state")).toUtf8());
    qputenv("TARNWELL_LOCAL_ROOT", (home.path() + QStringLiteral("/local")).toUtf8()); // a root's log goes there
    const QString tree = home.path() + QStringLiteral("/Watch");
    const int folders = std::max(1, files / 200);
    std::printf("Making a watch tree of %d files in %d folders...\n", files, folders);
    for (int f = 0; f < folders; ++f) {
        const QString dir = tree + QStringLiteral("/Reel %1/Clips").arg(f);
        QDir().mkpath(dir);
        for (int n = 0; n < files / folders; ++n) {
            QFile file(dir + QStringLiteral("/clip_%1.mov").arg(n));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(512, 'x'));
        }
    }
    platform::PropertyList::writeFile(QVariantMap{{tolvane::keys::watchFolders, QVariantList{tree}},
                                                  {tolvane::keys::notifyGrowl, 0},
                                                  {tolvane::keys::notifySound, 0}},
                                      tolvane::TolvaneSettings::preferencePath(),
                                      nullptr,
                                      true);

    QProcess peer;
    peer.start(QStringLiteral("inotifywait"),
               {QStringLiteral("-m"),
                QStringLiteral("-r"),
                QStringLiteral("-q"),
                QStringLiteral("--format"),
                QStringLiteral("%w%f %e"),
                tree});
    if (!peer.waitForStarted()) {
        std::printf("inotifywait (inotify-tools) is needed\n");
        return 1;
    }
    peer.setStandardOutputFile(QProcess::nullDevice());
    TimedController agent;
    agent.clock.start();
    agent.setup();
    waitMs(2000);
    std::printf("watching %lld folders\n",
                static_cast<long long>(TWFSEvents::sharedController()->watchedFolderCount()));

    // 1. Notice latency: a 2 MB movie written in 64 KiB pieces, then left alone.
    std::printf("\n%-58s %s\n", "time from the last write to the notice", "seconds");
    for (int round = 0; round < 3; ++round) {
        const QString movie = tree + QStringLiteral("/Reel 0/Render %1.mov").arg(round);
        QFile file(movie);
        file.open(QIODevice::WriteOnly);
        for (int piece = 0; piece < 32; ++piece) {
            file.write(QByteArray(65536, static_cast<char>(piece)));
            file.flush();
            waitMs(20);
        }
        file.close();
        const qint64 lastWrite = agent.clock.elapsed();
        const qsizetype told = agent.toldAtMs.size();
        if (!waitUntil([&] { return agent.toldAtMs.size() > told; }, 30000))
            std::printf("  round %d: no notice within 30 s\n", round + 1);
        else
            std::printf("  round %d %51.2f\n", round + 1, (agent.toldAtMs.last() - lastWrite) / 1000.0);
        waitMs(6000); // a quiet spell before the next movie
    }

    // 2. Processor use under a steady stream of small writes all over the tree.
    std::atomic<bool> writing{true};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        QRandomGenerator random(7);
        const auto interval = std::chrono::microseconds(1000000 / std::max(1, rate));
        auto next = std::chrono::steady_clock::now();
        while (writing) {
            const int f = static_cast<int>(random.bounded(folders));
            const int n = static_cast<int>(random.bounded(std::max(1, files / folders)));
            QFile file(tree + QStringLiteral("/Reel %1/Clips/clip_%2.mov").arg(f).arg(n));
            if (file.open(QIODevice::Append))
                file.write("more");
            ++writes;
            next += interval;
            std::this_thread::sleep_until(next);
        }
    });
    // The writer's own time is left out: it is measured apart on its thread's clock below.
    const double agentBefore = bench::selfCpuSeconds();
    const double peerBefore = processCpuSeconds(peer.processId());
    struct timespec writerStart = {};
    QElapsedTimer wall;
    wall.start();
    waitMs(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    writing = false;
    clockid_t writerClock = 0;
    pthread_getcpuclockid(writer.native_handle(), &writerClock);
    clock_gettime(writerClock, &writerStart);
    const double writerSeconds = writerStart.tv_sec + writerStart.tv_nsec / 1e9;
    writer.join();
    const double agentSeconds = bench::selfCpuSeconds() - agentBefore - writerSeconds;
    const double peerSeconds = processCpuSeconds(peer.processId()) - peerBefore;
    std::printf(
        "\n%ld writes in %.1f s (%.0f a second) over %d files\n", writes.load(), elapsed, writes / elapsed, files);
    std::printf("%-58s %6.1f %% of one core\n",
                "TolvaneHelper (event stream, batch sorting, folder listings)",
                100.0 * agentSeconds / elapsed);
    std::printf(
        "%-58s %6.1f %% of one core\n", "inotifywait -m -r (printing every event)", 100.0 * peerSeconds / elapsed);
    peer.terminate();
    peer.waitForFinished(5000);
    return 0;
}
