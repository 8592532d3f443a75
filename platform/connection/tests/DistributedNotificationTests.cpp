/*
 * Exercises the notification center of this process against a probe program running in processes
 * of its own, and against observers on two threads of this one. ObservingProbe starts a probe and
 * waits for its "ready" line before a test posts anything; noticesPrinted() then turns the probe's
 * output back into notices that can be compared. Received collects what observers in this process
 * get, under a mutex because an observer may run on a worker thread. The tests wait by running the
 * event loop with a time limit, not by sleeping.
 */
#include "DistributedNotificationCenter.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using platform::DistributedNotification;
using platform::DistributedNotificationCenter;

namespace {

// The macro must expand to a string literal, the path of the probe program.
const QString kProbe = QStringLiteral(TW_NOTIFICATION_PROBE);

// Values that a careless encoding would damage: 1 << 33 is 8589934592 and does not fit in 32 bits,
// the bytes hold a zero and one that is not valid UTF-8, and a map sits inside a list. The byte
// array is given its length, since without it the text would end at the first zero.
QVariantMap sampleInfo()
{
    return {{"path", QStringLiteral("/Volumes/CARD/\u00e9t\u00e9.mov")},
            {"frames", qint64(1) << 33},
            {"done", true},
            {"rate", 29.97},
            {"when", QDateTime(QDate(2024, 2, 29), QTime(12, 0, 1), QTimeZone::utc())},
            {"bytes", QByteArray("\x00\xff", 2)},
            {"list", QVariantList{QStringLiteral("a"), qint64(-1), QVariantMap{{"k", false}}}}};
}

// The form the probe takes as its last argument for "post". A map that cannot be encoded gives an
// empty string.
QString encoded(const QVariantMap &info)
{
    return QString::fromLatin1(platform::PropertyList::toBinary(info).value_or(QByteArray()).toBase64());
}

// The lines a probe printed after "ready", as notices.
std::vector<DistributedNotification> noticesPrinted(const QByteArray &output)
{
    std::vector<DistributedNotification> notices;
    // The "ready" line has one field and so has the empty piece after the last newline; both are
    // passed over for not having three.
    for (const QByteArray &line : output.split('\n')) {
        // split() keeps empty parts, so a notice without an object still has three fields, the
        // middle one empty.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3)
            continue;
        // An unreadable field becomes an empty map, so the notice still counts and the damage
        // shows when its user information is compared.
        const QVariant info = platform::PropertyList::fromData(QByteArray::fromBase64(fields[2])).value_or(QVariant());
        notices.push_back({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), info.toMap()});
    }
    return notices;
}

// A probe observing in a process of its own; started() returns once it observes.
class ObservingProbe
{
public:
    // With an empty command the probe is run directly. Otherwise the command's first word is the
    // program and the probe's path follows its other words: {setpriv, a, b} runs setpriv with a,
    // b, the probe, "observe" and the observe arguments.
    ObservingProbe(const QStringList &command, const QStringList &observe)
    {
        const QStringList arguments = command.mid(1) + QStringList{kProbe, QStringLiteral("observe")} + observe;
        m_process.start(command.isEmpty() ? kProbe : command.first(),
                        command.isEmpty() ? QStringList{QStringLiteral("observe")} + observe : arguments);
    }
    // Leaves no child behind when a test stops early at a failed ASSERT; waiting after the kill
    // lets the process be collected before the QProcess goes.
    ~ObservingProbe()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool started()
    {
        // The wait also ends when the process does, so a probe that cannot observe is noticed at
        // once and not after 20 seconds. The second look at the output tells the two outcomes
        // apart.
        return QTest::qWaitFor(
                   [&] {
                       // Reading drains the pipe, so the pieces are gathered in m_output; a notice
                       // that arrives together with "ready" is kept for output().
                       m_output += m_process.readAllStandardOutput();
                       return m_output.startsWith("ready\n") || m_process.state() == QProcess::NotRunning;
                   },
                   20000)
               && m_output.startsWith("ready\n");
    }
    // Waits for the probe to end; its status.
    int finished()
    {
        // Longer than the 20000 and 5000 ms the tests give their probes, so a probe that sees
        // nothing can still end by itself with status 2.
        m_process.waitForFinished(30000);
        m_output += m_process.readAllStandardOutput();
        // -1 stands for a crash and differs from every status the probe returns.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray output() const { return m_output; }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// What an observer of this process received, and on which thread.
struct Received
{
    std::mutex mutex;
    std::vector<DistributedNotification> notices;
    // Filled together with notices under one lock, so entry i is the thread that delivered notice
    // i.
    std::vector<QThread *> threads;

    // The function holds a pointer to this object, which must therefore outlive the observer's
    // registration.
    DistributedNotificationCenter::Observer observer()
    {
        return [this](const DistributedNotification &notice) {
            const std::lock_guard lock(mutex);
            notices.push_back(notice);
            threads.push_back(QThread::currentThread());
        };
    }
    size_t count()
    {
        const std::lock_guard lock(mutex);
        return notices.size();
    }
};

} // namespace

// One process posts, another observes, both ways; a poster that ends at once still reaches its observers.
TEST(DistributedNotifications, TwoProcessesOfOneUserExchangeNoticesWithUserInformation)
{
    auto &center = DistributedNotificationCenter::defaultCenter();

    // A count of 1 makes the probe end with status 0 at the first notice; "-" asks for notices
    // with any object.
    ObservingProbe probe(
        {}, {QStringLiteral("TWTestNotice"), QStringLiteral("-"), QStringLiteral("1"), QStringLiteral("20000")});
    // The probe prints "ready" after adding its observer, so the notice below is not posted too
    // early for it.
    ASSERT_TRUE(probe.started()) << probe.errors().toStdString();
    QString error;
    ASSERT_TRUE(
        center.postNotificationName(QStringLiteral("TWTestNotice"), QStringLiteral("clip"), sampleInfo(), &error))
        << error.toStdString();
    ASSERT_EQ(probe.finished(), 0) << probe.errors().toStdString();
    const auto seen = noticesPrinted(probe.output());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, QStringLiteral("TWTestNotice"));
    EXPECT_EQ(seen[0].object, QStringLiteral("clip"));
    EXPECT_EQ(seen[0].userInfo, sampleInfo());

    Received received;
    // Added before the poster is started, because the poster ends without waiting for anyone to
    // listen.
    const auto token = center.addObserver(QStringLiteral("TWTestReply"), QString(), received.observer(), &error);
    ASSERT_NE(token, 0u) << error.toStdString();
    const testsupport::ProcessResult posted = testsupport::run(
        kProbe, {QStringLiteral("post"), QStringLiteral("TWTestReply"), QStringLiteral("-"), encoded(sampleInfo())});
    ASSERT_EQ(posted.exitCode, 0) << posted.standardError.toStdString();
    // qWaitFor() runs this thread's event loop, through which the observer is called.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 20000));
    EXPECT_EQ(received.notices[0].name, QStringLiteral("TWTestReply"));
    EXPECT_TRUE(received.notices[0].object.isEmpty());
    EXPECT_EQ(received.notices[0].userInfo, sampleInfo());
    center.removeObserver(token);
}

// Observers by name, by name and object, and of every name; each called on the thread that added it, and
// never after it was removed.
TEST(DistributedNotifications, DeliversByNameAndObjectOnTheObserversThread)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    QThread worker;
    QObject onWorkerThread;
    // The object only serves as an address on the worker thread, to which the call below is sent.
    onWorkerThread.moveToThread(&worker);
    worker.start();
    Received byName;
    Received byObject;
    Received everything;
    Received sentinel;
    DistributedNotificationCenter::Token onWorker = 0;
    // Blocks until the worker has run the function, so onWorker is set on return. The observer is
    // added on the worker and must be called there.
    QMetaObject::invokeMethod(
        &onWorkerThread,
        [&] { onWorker = center.addObserver(QStringLiteral("TWTestA"), QString(), byName.observer()); },
        Qt::BlockingQueuedConnection);
    ASSERT_NE(onWorker, 0u);
    const auto onObject = center.addObserver(QStringLiteral("TWTestA"), QStringLiteral("clip1"), byObject.observer());
    const auto onAll = center.addObserver(QString(), QString(), everything.observer());
    // The sentinel is posted last. Once it has arrived on this thread, the notices posted before
    // it have been handled here too, so one that is missing was not delivered rather than late.
    const auto onSentinel = center.addObserver(QStringLiteral("TWTestSentinel"), QString(), sentinel.observer());
    ASSERT_TRUE(onObject && onAll && onSentinel);

    // Two notices match byName, one matches byObject, and everything gets all three and the
    // sentinel, which makes 4.
    for (const auto &[name, object] : {std::pair{"TWTestA", "clip2"}, {"TWTestA", "clip1"}, {"TWTestB", "x"}})
        ASSERT_TRUE(center.postNotificationName(QLatin1String(name), QLatin1String(object)));
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("TWTestSentinel")));
    // byName is waited for separately, as the sentinel says nothing about how far the worker
    // thread has come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel.count() == 1 && byName.count() == 2; }, 20000));

    EXPECT_EQ(byName.notices[0].object, QStringLiteral("clip2"));
    EXPECT_EQ(byName.notices[1].object, QStringLiteral("clip1"));
    EXPECT_EQ(byName.threads, (std::vector<QThread *>{&worker, &worker}));
    ASSERT_EQ(byObject.count(), 1u);
    EXPECT_EQ(byObject.notices[0].object, QStringLiteral("clip1"));
    EXPECT_EQ(byObject.threads[0], QThread::currentThread());
    EXPECT_EQ(everything.count(), 4u); // the sentinel too

    center.removeObserver(onWorker);
    center.removeObserver(onObject);
    center.removeObserver(onAll);
    // This notice would match all three removed observers. The sentinel after it marks the point
    // where their counts must still be 2, 1 and 4.
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("TWTestA"), QStringLiteral("clip1")));
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("TWTestSentinel")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel.count() == 2; }, 20000));
    EXPECT_EQ(byName.count(), 2u);
    EXPECT_EQ(byObject.count(), 1u);
    EXPECT_EQ(everything.count(), 4u);
    center.removeObserver(onSentinel);

    // A QThread must have finished before it is destroyed, or Qt ends the program.
    worker.quit();
    worker.wait();
}

// A QSize has no property list form, so the post must fail with a reason. The second half checks
// the same for a probe that has no bus to post to.
TEST(DistributedNotifications, RefusesWhatItCannotCarry)
{
    QString error;
    EXPECT_FALSE(DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("TWTestA"), QString(), {{"size", QSize(1, 2)}}, &error));
    EXPECT_FALSE(error.isEmpty());

    // Without a session bus nothing is posted or observed, and the program is told so.
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A session bus can be found by its address, by a socket in the runtime folder or through the
    // X display. All three ways are closed, or the probe could still reach the bus of the person
    // running the tests.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), testsupport::makeTempDir());
    environment.insert(QStringLiteral("DISPLAY"), QString());
    probe.setProcessEnvironment(environment);
    probe.start(kProbe, {QStringLiteral("post"), QStringLiteral("TWTestA"), QStringLiteral("-")});
    ASSERT_TRUE(probe.waitForFinished(30000));
    // 1 is the probe's status for a failed post; wrong arguments would give 64.
    EXPECT_EQ(probe.exitCode(), 1);
    EXPECT_FALSE(probe.readAllStandardError().isEmpty());
}

// A program of another user on the same machine, pointed at this user's session bus, receives nothing.
TEST(DistributedNotifications, AnotherUserReceivesNothing)
{
    QString whyNot;
    const std::optional<testsupport::OtherUser> other = testsupport::otherUser(&whyNot);
    // Without a second user to run as there is nothing to check, so the reason is reported and the
    // test skipped.
    if (!other)
        GTEST_SKIP() << whyNot.toStdString();
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QStringList observe{
        QStringLiteral("TWTestPrivate"), QStringLiteral("-"), QStringLiteral("1"), QStringLiteral("5000")};

    // The control: it gets the notice, which shows that an empty output from the other user's
    // probe does not come from a post that failed.
    ObservingProbe ours({}, observe);
    ASSERT_TRUE(ours.started()) << ours.errors().toStdString();
    // Only the first three words of the other user's command are used, placed between setpriv and
    // the probe's path.
    ObservingProbe theirs(QStringList{setpriv} + other->command(QString()).mid(0, 3), observe);
    // Kept for the end instead of asserted, so the stronger check, that no notice was printed, is
    // made either way.
    const bool theyObserve = theirs.started();

    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("TWTestPrivate"), QString(), sampleInfo()));
    EXPECT_EQ(ours.finished(), 0);
    ASSERT_EQ(noticesPrinted(ours.output()).size(), 1u);

    // The bus refuses the other user outright; were it let in, its probe would time out without a notice.
    EXPECT_NE(theirs.finished(), 0);
    EXPECT_TRUE(noticesPrinted(theirs.output()).empty()) << theirs.output().toStdString();
    EXPECT_FALSE(theyObserve) << "the session bus let another user in";
}
