// The event stream over the watched folders: recursion, missing paths, batching, overflow, and inotifywait as the
// peer that sees the same changes.
#include "TWFSEvents.h"

#include "AgentTestSupport.h"

#include "MainThread.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <sys/inotify.h>

namespace {

class Collector : public TWFSEventsDelegate
{
public:
    struct Batch
    {
        qint64 atMs = 0;
        QStringList paths;
        QStringList flags;
    };
    QElapsedTimer clock;
    QList<Batch> batches;

    Collector() { clock.start(); }
    void fileSystemEventsReceived(const QVariantList &events) override
    {
        Batch batch{clock.elapsed(), {}, {}};
        QDateTime date;
        for (const QVariant &value : events) {
            const QVariantMap record = value.toMap();
            batch.paths << record.value(QStringLiteral("path")).toString();
            batch.flags << record.value(QStringLiteral("flag")).toString();
            EXPECT_GE(record.value(QStringLiteral("flag")).toString().size(), 4);
            EXPECT_TRUE(record.value(QStringLiteral("id")).isValid());
            if (date.isValid()) {
                EXPECT_EQ(record.value(QStringLiteral("date")).toDateTime(), date);
            }
            date = record.value(QStringLiteral("date")).toDateTime();
        }
        batches << batch;
    }
    QSet<QString> allPaths() const
    {
        QSet<QString> all;
        for (const Batch &b : batches)
            all.unite(QSet<QString>(b.paths.cbegin(), b.paths.cend()));
        return all;
    }
    bool waitFor(const QString &path, int timeoutMs = 10000) const
    {
        return platform::MainThread::runUntil([&] { return allPaths().contains(path); }, 10, timeoutMs);
    }
};

void touch(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

class FSEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = testsupport::makeTempDir(QStringLiteral("tree"));
        m_events = TWFSEvents::sharedController();
        m_events->setDelegate(&m_collector);
    }
    void TearDown() override
    {
        m_events->stopWatching();
        m_events->setDelegate(nullptr);
    }

    QString m_root;
    TWFSEvents *m_events = nullptr;
    Collector m_collector;
};

} // namespace

// Folders anywhere below a watched path report changes, new folders included (made after the start, many levels
// at once); a watched path that does not exist yet is picked up once it is made. Folder paths end in "/".
TEST_F(FSEventsTest, TreesAreWatchedWholeAndMissingPathsOnceMade)
{
    QDir().mkpath(m_root + QStringLiteral("/a/b"));
    const QString missing = m_root + QStringLiteral("/later/x/y");
    m_events->startWatchingPaths({m_root, missing}, 0.2);
    EXPECT_TRUE(m_events->running());
    EXPECT_EQ(m_events->watchPaths(), (QStringList{m_root, missing}));

    touch(m_root + QStringLiteral("/a/b/one.mov"));
    EXPECT_TRUE(m_collector.waitFor(m_root + QStringLiteral("/a/b/")));
    QDir().mkpath(m_root + QStringLiteral("/new/deep/er"));
    touch(m_root + QStringLiteral("/new/deep/er/two.mov"));
    EXPECT_TRUE(m_collector.waitFor(m_root + QStringLiteral("/new/deep/er/")));
    // later writes in the new folder come through its own watch
    agenttest::waitMs(300);
    const qsizetype before = m_collector.batches.size();
    touch(m_root + QStringLiteral("/new/deep/er/two.mov"), "more");
    EXPECT_TRUE(platform::MainThread::runUntil([&] { return m_collector.batches.size() > before; }, 10, 10000));
    EXPECT_TRUE(m_collector.batches.last().paths.contains(m_root + QStringLiteral("/new/deep/er/")));

    QDir().mkpath(missing);
    EXPECT_TRUE(m_collector.waitFor(missing + QLatin1Char('/')));
    agenttest::waitMs(300);
    touch(missing + QStringLiteral("/three.mov"));
    EXPECT_TRUE(m_collector.waitFor(missing + QLatin1Char('/')));
    for (const QString &path : m_collector.allPaths())
        EXPECT_TRUE(path.endsWith(QLatin1Char('/')) && path.startsWith(m_root)) << path.toStdString();

    // removing a path restarts the stream over the rest
    m_events->removeWatchPaths({missing}, 0.2);
    EXPECT_EQ(m_events->watchPaths(), QStringList{m_root});
    m_events->addWatchPaths({m_root, missing}, 0.2);
    EXPECT_EQ(m_events->watchPaths(), (QStringList{m_root, missing}));
}

// The first change after a quiet spell comes at once; changes during the latency are gathered into one batch per
// latency, one record per folder.
TEST_F(FSEventsTest, TheFirstChangeComesAtOnceAndLaterOnesAreGathered)
{
    m_events->startWatchingPaths({m_root}, 3.0);
    agenttest::waitMs(200);
    const qint64 start = m_collector.clock.elapsed();
    touch(m_root + QStringLiteral("/a.mov"));
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return !m_collector.batches.isEmpty(); }, 5, 10000));
    EXPECT_LT(m_collector.batches.first().atMs - start, 2000);
    for (int i = 0; i < 10; ++i) {
        touch(m_root + QStringLiteral("/a.mov"));
        agenttest::waitMs(50);
    }
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return m_collector.batches.size() >= 2; }, 10, 15000));
    const Collector::Batch &gathered = m_collector.batches.at(1);
    EXPECT_GE(gathered.atMs - m_collector.batches.first().atMs, 2500);
    EXPECT_EQ(gathered.paths, QStringList{m_root + QLatin1Char('/')});
    agenttest::waitMs(3500);
    EXPECT_EQ(m_collector.batches.size(), 2);
}

// More changes than the kernel keeps while nobody reads: the watched path is reported as changed, and folders made
// meanwhile are watched afterwards.
TEST_F(FSEventsTest, AnOverflowReportsTheRootAndWatchesAnew)
{
    QDir().mkpath(m_root + QStringLiteral("/flood"));
    m_events->startWatchingPaths({m_root}, 0.2);
    for (int i = 0; i < 9000; ++i) {
        QFile file(m_root + QStringLiteral("/flood/%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(m_root + QStringLiteral("/made/during"));
    ASSERT_TRUE(m_collector.waitFor(m_root + QLatin1Char('/')));
    bool overflowed = false;
    for (const Collector::Batch &b : std::as_const(m_collector.batches)) {
        for (qsizetype i = 0; i < b.paths.size(); ++i)
            overflowed
                |= b.paths.at(i) == m_root + QLatin1Char('/') && (b.flags.at(i).toUInt(nullptr, 16) & IN_Q_OVERFLOW);
    }
    EXPECT_TRUE(overflowed);
    agenttest::waitMs(500);
    touch(m_root + QStringLiteral("/made/during/late.mov"));
    EXPECT_TRUE(m_collector.waitFor(m_root + QStringLiteral("/made/during/")));
}

// inotifywait, watching the same tree, sees a change in every folder this stream reports, also in folders made
// while both watch.
TEST_F(FSEventsTest, InotifywaitSeesEveryFolderReported)
{
    if (!testsupport::haveTool(QStringLiteral("inotifywait")))
        GTEST_SKIP() << "inotifywait (inotify-tools) is not installed";
    QDir().mkpath(m_root + QStringLiteral("/p/q"));
    QProcess peer;
    peer.start(QStringLiteral("inotifywait"),
               {QStringLiteral("-m"),
                QStringLiteral("-r"),
                QStringLiteral("-q"),
                QStringLiteral("--format"),
                QStringLiteral("%w"),
                m_root});
    ASSERT_TRUE(peer.waitForStarted());
    agenttest::waitMs(800); // its watches are set up
    m_events->startWatchingPaths({m_root}, 0.3);

    touch(m_root + QStringLiteral("/top.mov"));
    touch(m_root + QStringLiteral("/p/q/inner.mov"));
    // one new folder at a time, each written into once both have set up its watch
    QString folder = m_root;
    for (const QString &name :
         {QStringLiteral("grow"), QStringLiteral("n"), QStringLiteral("n"), QStringLiteral("n")}) {
        folder += QLatin1Char('/') + name;
        QDir().mkdir(folder);
        agenttest::waitMs(300);
        touch(folder + QStringLiteral("/f.mov"));
    }
    QFile::rename(m_root + QStringLiteral("/top.mov"), m_root + QStringLiteral("/p/top.mov"));
    QFile::remove(m_root + QStringLiteral("/p/q/inner.mov"));
    ASSERT_TRUE(m_collector.waitFor(m_root + QStringLiteral("/grow/n/n/n/")));
    agenttest::waitMs(1000);
    peer.terminate();
    peer.waitForFinished(5000);
    QSet<QString> seen;
    for (const QByteArray &line : peer.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            seen.insert(QString::fromLocal8Bit(line));
    }
    const QSet<QString> reported = m_collector.allPaths();
    EXPECT_GE(reported.size(), 7);
    for (const QString &path : reported)
        EXPECT_TRUE(seen.contains(path)) << path.toStdString() << " was not seen by inotifywait";
}
