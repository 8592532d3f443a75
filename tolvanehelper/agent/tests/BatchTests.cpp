// Encoding batches: the cluster's names, its monitors' answers and the history behind them, tracking from running
// to finished or failed, the cluster's notices, and one pass at a time.
#include "AgentTestSupport.h"

#include "DistributedNotificationCenter.h"
#include "MainThread.h"
#include "NotificationServerDouble.h"
#include "PropertyList.h"
#include "SmtpServerDouble.h"
#include "SystemTools.h"
#include "TWLocalPaths.h"
#include "TolvaneSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

using agenttest::RecordingController;
using agenttest::TestClock;
using agenttest::writeFile;
namespace keys = tolvane::keys;

namespace {

// Builds one batch element as the monitor would print it. Two of its three jobs name the same file
// on purpose: "Promo" gives /Movies/Promo.mov twice and /Movies/Promo Audio.aiff once, and the
// tracking test expects a files list of two entries. Nothing is escaped, so an id, name or status
// must not hold XML special characters.
QByteArray batchStatus(const QString &id, const QString &status, const QString &name = QStringLiteral("Promo"))
{
    // The three values go in with a single arg call, which fills the placeholders in one pass. A
    // percent sign inside a name is therefore never taken for another placeholder.
    return QStringLiteral("<batchStatus batchid=\"%1\" name=\"%2\" status=\"%3\" submissionTime=\"\">"
                          "<jobStatus name=\"/Movies/%2.mov\"/><jobStatus name=\"/Movies/%2.mov\"/>"
                          "<jobStatus name=\"/Movies/%2 Audio.aiff\"/></batchStatus>")
        .arg(id, name, status)
        .toUtf8();
}

// A fake cluster: the batch monitor as an application bundle in the local Applications folder, printing what the
// test puts in its answer file, logging every call and waiting as long as asked first.
class BatchTest : public ::testing::Test
{
protected:
    // Runs before each test. An ASSERT that fails in here makes gtest skip the test body, so no
    // test runs against a half-built monitor.
    void SetUp() override
    {
        m_bundle = agenttest::makeSettingsApplication();
        m_clock = std::make_shared<TestClock>();
        m_env = agenttest::testEnvironment(m_clock, m_bundle);
        const QString monitor = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Batch Monitor.app");
        // The bundle's path is the same for each test, while the answer, call and delay files lie
        // in a folder made for this one. A script left from before would still point at the older
        // files.
        QDir(monitor).removeRecursively();
        const QString work = testsupport::makeTempDir(QStringLiteral("cluster"));
        m_answer = work + QStringLiteral("/answer");
        m_calls = work + QStringLiteral("/calls");
        m_delay = work + QStringLiteral("/delay");
        // The script hands this text to sleep, so it is a number of seconds. "0" answers at once;
        // a test that needs a slow monitor writes a larger number.
        writeFile(m_delay, "0");
        // What earlier tests left: the cluster's services files and the batch history.
        for (const bool user : {true, false})
            QFile::remove(TWLocalPaths::appSupportDirectory(user)
                          + QStringLiteral("/Apple Qmaster/qmasterservices.plist"));
        QDir(TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Compressor/History")).removeRecursively();
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.apple.BatchMonitor")}},
            monitor + QStringLiteral("/Contents/Info.plist"),
            nullptr,
            true));
        // The script logs its arguments before it sleeps, so a call shows in the log while its
        // answer is still held back. It reads the answer only after the sleep, and because the
        // files are read on each run, a test can change the answer or the delay without writing
        // the script again. "$*" joins the arguments with spaces, which is why cluster names
        // appear unquoted in the expected calls.
        writeFile(monitor + QStringLiteral("/Contents/MacOS/Batch Monitor"),
                  QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nsleep \"$(cat '%2')\"\ncat '%3'\n")
                      .arg(m_calls, m_delay, m_answer)
                      .toUtf8(),
                  true);
        // Starts from a well-formed status document without batches, so a test that sets no answer
        // still gets XML that parses.
        answer({});
    }
    // Tool entries are set through a static call and would outlast the fixture. Without the reset,
    // a later test could find the fake settings tool and see its clusters.
    void TearDown() override { platform::SystemTools::resetTable(); }

    // Replaces the whole answer: a batch left out of the list is gone from the next reply, so
    // tests repeat the batches that should stay.
    void answer(const QList<QByteArray> &batches)
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<status>";
        for (const QByteArray &b : batches)
            xml += b;
        writeFile(m_answer, xml + "</status>\n");
    }
    // One entry per run of the script, oldest first, so the size is the number of times the
    // monitor was asked. The log does not exist until the first run, and a missing file counts as
    // no calls.
    QStringList calls() const
    {
        QFile file(m_calls);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A history file of the media encoder's batches, modified that many seconds ago.
    static void writeHistory(const QString &name, const QString &id, const QVariantList &percents, int secondsAgo)
    {
        const QString folder = TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Compressor/History/V3");
        // The address is percent-encoded, so the reader has to turn it back into a path: for
        // "Done" it must come out as /Movies/Done Final.mov.
        const QString url = QStringLiteral("file:///Movies/") + name + QStringLiteral("%20Final.mov");
        // The markup is stored with its angle brackets as entities. The string read back from the
        // property list therefore has to be unescaped once more before it parses as XML.
        const QString xml = QStringLiteral("&lt;batch id=\"%1\" name=\"%2\"&gt;&lt;jobs&gt;&lt;job&gt;&lt;source "
                                           "fileURL=\"%3\"/&gt;&lt;/job&gt;&lt;/jobs&gt;&lt;/batch&gt;")
                                .arg(id, name, url);
        // One job per percentage, and a batch is complete only when all its jobs are: {100, 100.0}
        // is expected as Successful, {100, 99.5} as Processing. Whole and fractional numbers are
        // mixed to cover both value types.
        QVariantList jobs;
        for (const QVariant &percent : percents)
            jobs << QVariantMap{{QStringLiteral("ElementStatusPercentComplete"), percent}};
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".compressorJobBatch");
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantList{
                xml, QStringLiteral("a"), QStringLiteral("b"), QVariantMap{{QStringLiteral("BatchInfoJobs"), jobs}}},
            path,
            nullptr,
            true));
        // The age is set last because writing the file stamps it with the present time.
        // setFileTime needs an open file, and ReadWrite opens it without emptying it as WriteOnly
        // would.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    }

    QString m_bundle;
    // Shared with the environment given to the controllers, so moving it forward moves the agent's
    // time without waiting. Real delays, such as the script's sleep, do not follow it.
    std::shared_ptr<TestClock> m_clock;
    tolvanehelper::AgentEnvironment m_env;
    QString m_answer;
    QString m_calls;
    QString m_delay;
};

TEST_F(BatchTest, ClustersAreNamedFromTheSettingsTool)
{
    RecordingController c(m_env);
    // Without the tool there is only this computer.
    EXPECT_EQ(c.qmasterClusters(), QStringList{QStringLiteral("This Computer")});
    const QString tool = testsupport::makeTempDir(QStringLiteral("prefs")) + QStringLiteral("/qmasterprefs");
    // Only a cluster that is on and has a non-empty server name may be listed. "Farm" becomes
    // "Farm Cluster", while "Render Cluster" already ends in the word and stays as it is. The
    // heading, the cluster that is off, the empty name and the line without a name add nothing.
    writeFile(tool,
              "#!/bin/sh\n"
              "echo 'Qmaster settings'\n"
              "echo ' -cluster on -servername \"Farm\" -port 7000'\n"
              "echo ' -cluster off -servername \"Off\"'\n"
              "echo ' -cluster on -servername \"Render Cluster\"'\n"
              "echo ' -cluster on -servername \"\"'\n"
              "echo ' -cluster on -nothing'\n",
              true);
    // The path is captured by copy because the entry is used after this statement, whenever the
    // controller runs the tool.
    platform::SystemTools::setEntry(tolvanehelper::AppController::kClusterToolPath, [tool](const QStringList &a) {
        return std::optional<platform::SystemTools::Command>({tool, a});
    });
    // The same controller gave only this computer before the tool was there, so the names must be
    // looked up afresh and not kept from the first call.
    EXPECT_EQ(c.qmasterClusters(),
              (QStringList{
                  QStringLiteral("This Computer"), QStringLiteral("Farm Cluster"), QStringLiteral("Render Cluster")}));
    // Every cluster is asked of the monitor.
    c.processQmaster();
    EXPECT_EQ(calls(),
              (QStringList{QStringLiteral("-clustername This Computer -query 0.3 -timeout 0.3"),
                           QStringLiteral("-clustername Farm Cluster -query 0.3 -timeout 0.3"),
                           QStringLiteral("-clustername Render Cluster -query 0.3 -timeout 0.3")}));
}

TEST_F(BatchTest, ABatchIsToldOnceItFinishesAfterBeingSeenRunning)
{
    RecordingController c(m_env);
    // Three starting points: 1 is running, 2 is already finished when first seen, and 3 is
    // waiting. Only 1 and 3 are tracked, so 2 is never told, although it is still Successful in
    // the later answer.
    answer({batchStatus(QStringLiteral("1"), QStringLiteral("Processing")),
            batchStatus(QStringLiteral("2"), QStringLiteral("Successful")),
            batchStatus(QStringLiteral("3"), QStringLiteral("Submitted"))});
    c.processQmaster();
    EXPECT_EQ(c.currentBatches(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    // One batch asked for: its attributes, and the monitor asked for it by identifier.
    const std::optional<QVariantMap> one = c.qmasterBatchWithID(QStringLiteral("1"), QStringLiteral("This Computer"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->value(QStringLiteral("status")), QStringLiteral("Processing"));
    EXPECT_EQ(calls().last(), QStringLiteral("-clustername This Computer -batchid 1 -query 0.3 -timeout 0.3"));
    EXPECT_FALSE(c.qmasterBatchWithID(QString(), QStringLiteral("This Computer")).has_value());
    EXPECT_TRUE(c.isQmasterRecheckPending());
    EXPECT_TRUE(c.finished.isEmpty());

    answer({batchStatus(QStringLiteral("1"), QStringLiteral("Successful")),
            batchStatus(QStringLiteral("2"), QStringLiteral("Successful")),
            batchStatus(QStringLiteral("3"), QStringLiteral("Cancelled"))});
    // The first pass sees 1 and 3 end and tells them. The second gets the same answer and must add
    // nothing, since both have left the tracked batches.
    c.processQmaster();
    c.processQmaster();
    ASSERT_EQ(c.finished.size(), 1);
    EXPECT_EQ(c.finished[0].value(QStringLiteral("batchid")), QStringLiteral("1"));
    EXPECT_EQ(c.finished[0].value(QStringLiteral("type")), QStringLiteral("qmaster"));
    EXPECT_EQ(c.finished[0].value(QStringLiteral("files")).toStringList(),
              (QStringList{QStringLiteral("/Movies/Promo.mov"), QStringLiteral("/Movies/Promo Audio.aiff")}));
    ASSERT_EQ(c.failed.size(), 1);
    EXPECT_EQ(c.failed[0].value(QStringLiteral("batchid")), QStringLiteral("3"));
    EXPECT_TRUE(c.currentBatches().isEmpty());
    EXPECT_FALSE(c.isQmasterRecheckPending());
}

// Told for real: the desktop notification and the mail at the relay, once for the finished batch and once for the
// cancelled one.
TEST_F(BatchTest, FinishedAndCancelledBatchesAreToldByNotificationAndMail)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    if (!qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE"))
        GTEST_SKIP() << "no Secret Service for the mail password";
    testsupport::NotificationServerDouble notifications;
    ASSERT_TRUE(notifications.install());
    testsupport::SmtpServerDouble mail;
    QString why;
    if (!mail.start({QStringLiteral("starttls")}, agenttest::kFrom, agenttest::kPassword, &why))
        GTEST_SKIP() << why.toStdString();
    // Set before the controller sends mail, so that the TLS connection accepts the certificate of
    // the test relay's own authority. The variable belongs to the whole process and is removed at
    // the end.
    qputenv("SSL_CERT_FILE", mail.certificateAuthorityFile().toUtf8());
    ASSERT_TRUE(agenttest::storeMailPassword(agenttest::kFrom, agenttest::kPassword));
    QVariantMap settings = agenttest::mailSettings(mail.ports().first());
    settings.insert({{keys::notifyGrowl, 1}, {keys::notifySound, 0}, {keys::notifyEmail, 1}});
    agenttest::writeSettings(settings);

    RecordingController c(m_env);
    c.tell = true;
    answer({batchStatus(QStringLiteral("1"), QStringLiteral("Processing"), QStringLiteral("Spring Promo")),
            batchStatus(QStringLiteral("2"), QStringLiteral("Processing"), QStringLiteral("Trailer"))});
    c.processQmaster();
    answer({batchStatus(QStringLiteral("1"), QStringLiteral("Successful"), QStringLiteral("Spring Promo")),
            batchStatus(QStringLiteral("2"), QStringLiteral("Processing"), QStringLiteral("Trailer"))});
    // Batch 2 still runs here, so tracking goes on after batch 1 is told. The repeated pass would
    // show up as a third mail if batch 1 were told again.
    c.processQmaster();
    c.processQmaster();
    m_clock->now = m_clock->now.addSecs(10); // past the 5-second guard
    answer({batchStatus(QStringLiteral("1"), QStringLiteral("Successful"), QStringLiteral("Spring Promo")),
            batchStatus(QStringLiteral("2"), QStringLiteral("Cancelled"), QStringLiteral("Trailer"))});
    c.processQmaster();
    ASSERT_TRUE(mail.waitForMessages(2, 60000));
    // The jobs need the main thread's loop to finish, so it is run until none is left. The further
    // second gives a surplus mail or notification time to arrive before the exact counts are
    // checked.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return c.asyncJobs() == 0; }, 10, 60000));
    agenttest::waitMs(1000);
    QStringList subjects;
    for (const auto &received : mail.received())
        subjects << testsupport::SmtpServerDouble::decodedHeader(received.header("Subject"));
    EXPECT_EQ(subjects,
              (QStringList{QStringLiteral("Spring Promo Batch Finished"), QStringLiteral("Trailer Batch Failed")}));
    ASSERT_EQ(notifications.shown().size(), 2);
    EXPECT_EQ(notifications.shown()[0].body, QStringLiteral("Batch: Spring Promo"));
    qunsetenv("SSL_CERT_FILE");
}

TEST_F(BatchTest, FailedStatusesAreToldAsFailures)
{
    for (const QString &status : {QStringLiteral("Cancelled"),
                                  QStringLiteral("Failed"),
                                  QStringLiteral("Error: disk full"),
                                  QStringLiteral("Segment Failed")}) {
        SCOPED_TRACE(status.toStdString());
        // A new controller for each status, because the batch keeps the identifier 9 and nothing
        // tracked in one round may reach the next.
        RecordingController c(m_env);
        answer({batchStatus(QStringLiteral("9"), QStringLiteral("Encoding"))});
        c.processQmaster();
        answer({batchStatus(QStringLiteral("9"), status)});
        c.processQmaster();
        EXPECT_EQ(c.failed.size(), 1);
        EXPECT_TRUE(c.finished.isEmpty());
    }
}

TEST_F(BatchTest, AMonitorThatTimesOutIsAnsweredFromTheHistory)
{
    // This plain word in place of XML is how the monitor reports a timeout, and it sends the
    // controller to the history files. Of the three, h3 was modified just now and is left out,
    // while the two aged 30 seconds are used.
    writeFile(m_answer, "timeout\n");
    writeHistory(QStringLiteral("Done"), QStringLiteral("h1"), {100, 100.0}, 30);
    writeHistory(QStringLiteral("Running"), QStringLiteral("h2"), {100, 99.5}, 30);
    writeHistory(QStringLiteral("Fresh"), QStringLiteral("h3"), {100}, 0);
    RecordingController c(m_env);
    const std::optional<QVariantMap> batches = c.qmasterBatchesInCluster(QStringLiteral("This Computer"));
    ASSERT_TRUE(batches.has_value());
    EXPECT_EQ(batches->keys(), (QStringList{QStringLiteral("h1"), QStringLiteral("h2")}));
    const QVariantMap done = batches->value(QStringLiteral("h1")).toMap();
    EXPECT_EQ(done.value(QStringLiteral("status")), QStringLiteral("Successful"));
    EXPECT_EQ(done.value(QStringLiteral("name")), QStringLiteral("Done"));
    EXPECT_EQ(done.value(QStringLiteral("files")).toStringList(),
              QStringList{QStringLiteral("/Movies/Done Final.mov")});
    EXPECT_EQ(batches->value(QStringLiteral("h2")).toMap().value(QStringLiteral("status")),
              QStringLiteral("Processing"));

    // An answer that is no XML at all counts as no batches.
    writeFile(m_answer, "<<<< not xml from the monitor >>>>");
    EXPECT_FALSE(c.qmasterBatchesInCluster(QStringLiteral("This Computer")).has_value());
}

TEST_F(BatchTest, SpoolFoldersComeFromTheServicesFileOfEachDomain)
{
    RecordingController c(m_env);
    EXPECT_EQ(c.qmasterSpoolPath(), QStringLiteral("/var/spool/qmaster"));
    EXPECT_EQ(c.qmaster4SpoolPath(),
              TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Apple Qmaster/Storage"));
    // The storage folder sits three dictionaries deep, below the job controller's entry and its
    // UserPrefs.
    auto services = [](const QString &storage) {
        return QVariantMap{
            {QStringLiteral("jobcontroller:com.apple.qmaster.cluster.admin"),
             QVariantMap{{QStringLiteral("UserPrefs"), QVariantMap{{QStringLiteral("Storage"), storage}}}}}};
    };
    // The two files differ so that a mix-up of domains would show: the shared one must answer
    // qmasterSpoolPath, the user's one qmaster4SpoolPath, with its leading "~" replaced by the
    // home folder.
    ASSERT_TRUE(platform::PropertyList::writeFile(services(QStringLiteral("/srv/qmaster")),
                                                  TWLocalPaths::appSupportDirectory(false)
                                                      + QStringLiteral("/Apple Qmaster/qmasterservices.plist"),
                                                  nullptr,
                                                  true));
    ASSERT_TRUE(platform::PropertyList::writeFile(services(QStringLiteral("~/Qmaster Storage")),
                                                  TWLocalPaths::appSupportDirectory(true)
                                                      + QStringLiteral("/Apple Qmaster/qmasterservices.plist"),
                                                  nullptr,
                                                  true));
    RecordingController found(m_env);
    EXPECT_EQ(found.qmasterSpoolPath(), QStringLiteral("/srv/qmaster"));
    EXPECT_EQ(found.qmaster4SpoolPath(), QDir::homePath() + QStringLiteral("/Qmaster Storage"));
}

TEST_F(BatchTest, NoticesWithinASecondMakeOnePass)
{
    RecordingController c(m_env);
    const platform::DistributedNotification notice{
        tolvanehelper::AppController::kQmasterNotification,
        QString(),
        {{QStringLiteral("advertisement"), QStringLiteral("<ad><cluster>This Computer</cluster></ad>")}}};
    c.qmasterAdUpdate(notice);
    m_clock->now = m_clock->now.addMSecs(500);
    c.qmasterAdUpdate(notice);
    // The notice only starts the pass, so the loop runs until the monitor has logged a call. The
    // real wait after it gives a second pass, if the notice at 500 ms caused one, time to show.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return calls().size() >= 1; }, 20, 20000));
    agenttest::waitMs(1500);
    EXPECT_EQ(calls().size(), 1);

    // A second later the next notice makes a pass; one whose advertisement is empty or no XML makes none.
    m_clock->now = m_clock->now.addMSecs(1200);
    // The clock now stands 1.7 seconds after the first notice and 1.2 after the second, so more
    // than a second has gone by whichever one it is counted from.
    c.qmasterAdUpdate(notice);
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return calls().size() >= 2; }, 20, 20000));
    for (const QString &ad : {QStringLiteral("<ad/>"), QStringLiteral("")}) {
        // Two seconds between these notices rule out the one-second limit as the reason for no
        // pass; only the advertisement's content can be.
        m_clock->now = m_clock->now.addSecs(2);
        c.qmasterAdUpdate(
            {tolvanehelper::AppController::kQmasterNotification2, QString(), {{QStringLiteral("advertisement"), ad}}});
    }
    agenttest::waitMs(1500);
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(BatchTest, TwoPassesAskedAtOnceTellOnce)
{
    RecordingController c(m_env);
    answer({batchStatus(QStringLiteral("7"), QStringLiteral("Processing"))});
    c.processQmaster();
    answer({batchStatus(QStringLiteral("7"), QStringLiteral("Successful"))});
    // Slowed only after the first pass. Each run now takes at least a second, so the second
    // thread's request comes while the other's pass is still waiting for the monitor.
    writeFile(m_delay, "1");
    std::thread first([&] { c.processQmaster(); });
    std::thread second([&] { c.processQmaster(); });
    first.join();
    second.join();
    agenttest::waitMs(500); // the tells reach the main thread
    EXPECT_EQ(c.finished.size(), 1);
    // The pass asked for meanwhile ran once after the first.
    EXPECT_EQ(calls().size(), 3);
}

TEST_F(BatchTest, TheClustersNoticesAreHeardOnlyWhileBatchesAreWatched)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    RecordingController c(m_env);
    c.start();
    agenttest::writeSettings({{keys::watchQmaster, 1}});
    c.setup();
    EXPECT_TRUE(c.isObservingClusterNotices());
    // Counted after setup, which may have asked the monitor by itself; only a call beyond this
    // number shows that the notice was heard.
    const int before = int(calls().size());
    const QVariantMap info{{QStringLiteral("advertisement"), QStringLiteral("<ad>This Computer</ad>")}};
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().postNotificationName(
        tolvanehelper::AppController::kQmasterNotification, QString(), info));
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return int(calls().size()) > before; }, 20, 20000));

    agenttest::writeSettings({{keys::watchQmaster, 0}});
    c.setup();
    EXPECT_FALSE(c.isObservingClusterNotices());
    EXPECT_FALSE(c.isQmasterRecheckPending());
    const int after = int(calls().size());
    // Moved well past the one-second limit, so a notice that was still heard would make a pass and
    // raise the count.
    m_clock->now = m_clock->now.addSecs(5);
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().postNotificationName(
        tolvanehelper::AppController::kQmasterNotification2, QString(), info));
    agenttest::waitMs(2000);
    EXPECT_EQ(int(calls().size()), after);
}

} // namespace
