// How a finished or failed render is told: every channel, the guards, mail and text, and the after-render offer.
#include "AgentTestSupport.h"

#include "FileManagerDouble.h"
#include "MainThread.h"
#include "NotificationServerDouble.h"
#include "SmtpServerDouble.h"
#include "SystemSound.h"
#include "SystemTools.h"
#include "TWServiceHooks.h"
#include "TolvaneSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <thread>

#include <unistd.h>

using agenttest::RecordingController;
using agenttest::TestClock;
using testsupport::SmtpServerDouble;
namespace keys = tolvane::keys;
using agenttest::kFrom;
using agenttest::kPassword;
using agenttest::kTo;

namespace {

// Drives the agent's controller through finished and failed renders and checks what reaches each
// channel. SetUp puts recording doubles where a notice leaves the program: notification server,
// file manager, mail relay, sound player, opener and application launcher. A test writes settings,
// builds a controller from m_env, hands it records from watchRecord and then reads the doubles.
// Time is m_clock, which moves only when a test moves it, so the guards need no real waiting. The
// last test leaves this fixture aside and runs the after-render step against a logind double in a
// child process.
class NoticeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, but TearDown
        // still runs, so the resets there must also work when nothing was installed.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
        ASSERT_TRUE(m_notifications.install());
        ASSERT_TRUE(m_fileManager.install());
        QString why;
        // The relay has to be running before any call of settings(), which asks it for its port.
        m_mail = std::make_unique<SmtpServerDouble>();
        if (!m_mail->start({QStringLiteral("starttls")}, kFrom, kPassword, &why))
            GTEST_SKIP() << why.toStdString();
        // OpenSSL reads this variable for its default certificate store; the relay's own authority
        // has to be in it before a client opens the encrypted session.
        qputenv("SSL_CERT_FILE", m_mail->certificateAuthorityFile().toUtf8());
        if (qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE")) {
            ASSERT_TRUE(agenttest::storeMailPassword(kFrom, kPassword));
        }
        // Keeps the base name, so a path ending in "Glass.aiff" would be noted as "Glass". The
        // completion is called at once, so code waiting for the end of a sound goes on without
        // real playback.
        platform::SystemSound::setPlayerWithCompletionForTesting(
            [this](const QString &file, std::function<void()> finished) {
                m_sounds << QFileInfo(file).completeBaseName();
                if (finished)
                    finished();
            });
        // The arguments are noted and /bin/true runs instead, so the launch ends with success and
        // no player appears on the machine running the tests.
        platform::SystemTools::setEntry(QStringLiteral("/usr/bin/open"), [this](const QStringList &arguments) {
            m_opened << arguments;
            return platform::SystemTools::Command{QStringLiteral("/bin/true"), {}};
        });
        // Notes one string per call, the application, then ">", then the files joined by commas,
        // and reports success.
        TWServiceHooks::shared().openApplication = [this](const QString &bundle, const QStringList &files) {
            m_sentTo << bundle + QLatin1Char('>') + files.join(QLatin1Char(','));
            return true;
        };
        m_bundle = agenttest::makeSettingsApplication();
        m_clock = std::make_shared<TestClock>();
        m_env = agenttest::testEnvironment(m_clock, m_bundle);
        // The lambda reads m_frontmost at each call, so a test can change the active program after
        // its controller is built.
        m_env.frontmostApplication = [this] { return m_frontmost; };
        m_folder = testsupport::makeTempDir(QStringLiteral("watch"));
    }

    // The player, the tool table and the hooks are process-wide, and the entries set in SetUp
    // capture this fixture. They must go before it is destroyed, or a later test would call into a
    // dead object.
    void TearDown() override
    {
        platform::SystemSound::setPlayerWithCompletionForTesting({});
        platform::SystemTools::resetTable();
        TWServiceHooks::resetToDefaults();
        qunsetenv("SSL_CERT_FILE");
    }

    // Builds the values in three layers, each overwriting equal keys of the one before: every
    // channel on, then the mail account, then the test's changes. So settings({{keys::notifyText,
    // 0}}) leaves all channels on but the text message.
    QVariantMap settings(const QVariantMap &changes = {}) const
    {
        QVariantMap values{
            {keys::notifyGrowl, 1},
            {keys::notifySound, 1},
            {keys::notifyFinder, 1},
            {keys::notifyQuickTime, 1},
            {keys::notifySendToApp, 1},
            {keys::sendToAppPath, QStringLiteral("/opt/Apps/Player.app")},
            {keys::notifyEmail, 1},
            {keys::notifyText, 1},
            {keys::txtMessagePhoneNumber,
             tolvane::TolvaneSettings::encryptedPhoneNumber(QStringLiteral("(555) 123-4567"),
                                                            QStringLiteral(TW_TOLVANE_RESOURCES_DIR))},
        };
        // Goes in before the changes, so a test can still replace the port or the list of ports.
        values.insert(agenttest::mailSettings(m_mail->ports().first()));
        values.insert(changes);
        return values;
    }

    // Writes a 200000-byte file into the watch folder and returns the record naming it. Each call
    // writes the file anew, so a test that needs the same unchanged render keeps the record and
    // passes it twice.
    QVariantMap watchRecord(const QString &name)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        agenttest::writeFileOfSize(path, 200000);
        return {{QStringLiteral("type"), QStringLiteral("watchFile")},
                {QStringLiteral("fullPath"), path},
                {QStringLiteral("watchFilename"), name}};
    }

    // Waits until the messages handed to the relay have been reported (asyncJobs back at 0).
    bool waitForMail(const tolvanehelper::AppController &c)
    {
        // Call it after waitForMessages: before a job has started the count can already be 0 and
        // this would return at once. It also lets the jobs end before the test's local controller
        // is destroyed.
        return platform::MainThread::runUntil([&] { return c.asyncJobs() == 0; }, 10, 60000);
    }

    // SetUp stores the mail password only under this same condition, so a false answer means that
    // no password was put into the keyring.
    bool haveKeyring() const { return qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE"); }

    testsupport::NotificationServerDouble m_notifications;
    testsupport::FileManagerDouble m_fileManager;
    std::unique_ptr<SmtpServerDouble> m_mail;
    // Base names in the order played; nothing clears the list, so tests compare sizes or the last
    // entry.
    QStringList m_sounds;
    // One entry for each launch of the opener, holding its whole argument list.
    QList<QStringList> m_opened;
    QStringList m_sentTo;
    // Empty, meaning no active program, until a test sets it.
    QString m_frontmost;
    QString m_bundle;
    QString m_folder;
    // Shared with the environment, so moving "now" here moves the time the controller is given.
    std::shared_ptr<TestClock> m_clock;
    tolvanehelper::AgentEnvironment m_env;
};

} // namespace

// A finished movie of a watch folder: notification, Glass, reveal, the default player, the chosen application, an
// e-mail naming file, folder and computer, and a text message to the phone's digits at the carrier's gateway.
TEST_F(NoticeTest, EveryChannelTellsAFinishedWatchFolderRender)
{
    if (!haveKeyring())
        GTEST_SKIP() << "no Secret Service for the mail password";
    agenttest::writeSettings(settings());
    tolvanehelper::AppController c(m_env);
    // The space in the name shows that it passes through the file URL, the arguments and the mail
    // subject undamaged.
    const QVariantMap record = watchRecord(QStringLiteral("Trailer v2.mov"));
    const QString file = record.value(QStringLiteral("fullPath")).toString();
    c.renderDidFinishSuccessfully(record);

    // The notification travels over the session bus, so the main loop has to turn before the
    // double can have it.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return !m_notifications.shown().isEmpty(); }, 10, 10000));
    const auto shown = m_notifications.shown().first();
    EXPECT_EQ(shown.summary, QStringLiteral("Render Complete"));
    EXPECT_EQ(shown.body, QStringLiteral("File: Trailer v2.mov"));
    EXPECT_EQ(m_sounds, QStringList{QStringLiteral("Glass")});
    ASSERT_EQ(m_fileManager.shownItems().size(), 1);
    // The file manager is given a URL, not a path; it is turned back into a path before comparing,
    // so the escaping of the space does not matter.
    EXPECT_EQ(QUrl(m_fileManager.shownItems().first()).toLocalFile(), file);
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened.first(), QStringList{file});
    EXPECT_EQ(m_sentTo, QStringList{QStringLiteral("/opt/Apps/Player.app>") + file});

    // One message is the e-mail, the other the text message.
    ASSERT_TRUE(m_mail->waitForMessages(2));
    ASSERT_TRUE(waitForMail(c));
    // The two messages may arrive in either order, so they are looked up by recipient instead of
    // by position.
    QHash<QString, SmtpServerDouble::Received> byRecipient;
    for (const auto &r : m_mail->received()) {
        EXPECT_EQ(r.from, kFrom);
        EXPECT_EQ(r.login, kFrom);
        EXPECT_TRUE(r.tls);
        // Each message has one recipient, which is what makes the recipient usable as a key.
        EXPECT_EQ(r.to.size(), 1);
        byRecipient.insert(r.to.value(0), r);
    }
    const SmtpServerDouble::Received mail = byRecipient.value(kTo);
    EXPECT_EQ(SmtpServerDouble::decodedHeader(mail.header("Subject")), QStringLiteral("Trailer v2.mov Finished"));
    EXPECT_EQ(mail.header("Content-Transfer-Encoding"), QByteArray("8bit"));
    // The e-mail names the folder, while the text message below leaves it out. Both end in one
    // CRLF.
    EXPECT_EQ(mail.body(),
              QStringLiteral("The file \"Trailer v2.mov\" in the watch folder \"%1\" on computer \"Edit Bay 3\" "
                             "finished rendering.\r\n")
                  .arg(m_folder)
                  .toUtf8());
    // The number was stored as "(555) 123-4567"; only its ten digits may be left in the address.
    ASSERT_TRUE(byRecipient.contains(QStringLiteral("5551234567@txt.att.net")));
    EXPECT_EQ(byRecipient.value(QStringLiteral("5551234567@txt.att.net")).body(),
              QByteArray("The file \"Trailer v2.mov\" on computer \"Edit Bay 3\" finished rendering.\r\n"));

    // the same file, unchanged, is not told again
    m_clock->now = m_clock->now.addSecs(10);
    // The clock has moved 10 seconds, past the five-second guard, so silence here can only come
    // from the controller remembering this render.
    c.renderDidFinishSuccessfully(record);
    // An absence can't be waited for, so a late notification gets 300 ms to arrive before the
    // counts are compared.
    agenttest::waitMs(300);
    EXPECT_EQ(m_notifications.shown().size(), 1);
    EXPECT_EQ(m_sounds.size(), 1);
}

// A watch file's name goes into the subject; a line break in it stays inside the encoded subject and adds no header
// or recipient. Ports: the chosen one first when it is not in the list.
TEST_F(NoticeTest, NamesWithLineBreaksAddNoHeaders)
{
    // Nothing listens on this port and it is the only one in the list, so a message can arrive
    // only if the chosen port is tried as well.
    const int unused = SmtpServerDouble::unusedPort();
    agenttest::writeSettings(settings({{keys::notifyText, 0},
                                       {keys::emailPort, m_mail->ports().first()},
                                       {keys::emailRelayPorts, QVariantList{unused}}}));
    tolvanehelper::AppController c(m_env);
    // A Linux file name may hold any byte but a slash and NUL, so this is a valid name. Each CRLF
    // in it is followed by text shaped like a header.
    const QString name = QStringLiteral("cut\r\nBcc: evil@example.com\r\nSubject: x.mov");
    c.renderDidFinishSuccessfully(watchRecord(name));
    ASSERT_TRUE(m_mail->waitForMessages(1));
    ASSERT_TRUE(waitForMail(c));
    const SmtpServerDouble::Received r = m_mail->received().first();
    EXPECT_EQ(r.to, QStringList{kTo});
    // Decoding gives back the whole name, line breaks included: it is encoded, not cut or altered.
    EXPECT_EQ(SmtpServerDouble::decodedHeader(r.header("Subject")), name + QStringLiteral(" Finished"));
    // Keeps everything up to the first blank line. The 2 added keep the CRLF that ends the last
    // header, and the body, which may quote the name, stays out of the search.
    const QByteArray headers = r.data.left(r.data.indexOf("\r\n\r\n") + 2);
    EXPECT_FALSE(headers.contains("\r\nBcc:"));
    // The pattern needs a CRLF in front and so misses a Subject on the very first line; startsWith
    // adds that one. Either way the sum must be exactly 1.
    EXPECT_EQ(headers.count("\r\nSubject:") + (headers.startsWith("Subject:") ? 1 : 0), 1);
}

// Within 5 seconds of a notice, a finished render is told without notification and sound, a failure not at all;
// later a failure is told with its own notification, Sosumi and a "Failed" mail.
TEST_F(NoticeTest, TheFiveSecondGuard)
{
    // Leaves notification, sound and mail, the three channels the guard treats differently.
    agenttest::writeSettings(settings(
        {{keys::notifyText, 0}, {keys::notifyFinder, 0}, {keys::notifyQuickTime, 0}, {keys::notifySendToApp, 0}}));
    tolvanehelper::AppController c(m_env);
    c.renderDidFinishSuccessfully(watchRecord(QStringLiteral("a.mov")));
    // a.mov is told at 0 s in full, b.mov at 2 s by mail only, and c.mov fails at 4 s and is
    // dropped. That makes one notification, one sound and two mails.
    m_clock->now = m_clock->now.addSecs(2);
    c.renderDidFinishSuccessfully(watchRecord(QStringLiteral("b.mov")));
    m_clock->now = m_clock->now.addSecs(2);
    c.renderDidFail(watchRecord(QStringLiteral("c.mov")));
    ASSERT_TRUE(m_mail->waitForMessages(2));
    ASSERT_TRUE(waitForMail(c));
    // Gives a wrongly sent notification or third mail time to show up before the counts are read.
    agenttest::waitMs(200);
    EXPECT_EQ(m_notifications.shown().size(), 1);
    EXPECT_EQ(m_sounds, QStringList{QStringLiteral("Glass")});
    EXPECT_EQ(m_mail->received().size(), 2);

    // Now at 10 s: 10 s after a.mov, 8 s after b.mov and 6 s after the dropped failure, so the
    // guard is over whichever of them it counts from.
    m_clock->now = m_clock->now.addSecs(6);
    c.renderDidFail(watchRecord(QStringLiteral("d.mov")));
    ASSERT_TRUE(m_mail->waitForMessages(3));
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return m_notifications.shown().size() == 2; }, 10, 10000));
    EXPECT_EQ(m_notifications.shown().last().summary, QStringLiteral("Render Failed"));
    EXPECT_EQ(m_notifications.shown().last().body, QStringLiteral("File: d.mov"));
    EXPECT_EQ(m_sounds.last(), QStringLiteral("Sosumi"));
    // The mails for a.mov and b.mov had already arrived, so the last one received belongs to
    // d.mov.
    EXPECT_EQ(SmtpServerDouble::decodedHeader(m_mail->received().last().header("Subject")),
              QStringLiteral("d.mov Failed"));
    ASSERT_TRUE(waitForMail(c));
}

// "onlyWhenInactive": each editor's renders stay quiet while that editor is the active program (Premiere Pro's
// while Premiere Pro is, not Avid), and a quiet render is not told later either.
TEST_F(NoticeTest, OnlyWhenInactiveForEachType)
{
    // Each editor's type is paired with its own program in front (quiet) or something else (told).
    // An empty name counts as no active program, and a watchFile has no editor of its own, so
    // Final Cut Pro in front doesn't silence it.
    const struct
    {
        QString type;
        QString frontmost;
        bool inactiveOnly;
        bool told;
    } cases[] = {
        {QStringLiteral("fcpRender"), QStringLiteral("Final Cut Pro"), true, false},
        {QStringLiteral("fcpRender"), QStringLiteral("Files"), true, true},
        {QStringLiteral("fcpRender"), QStringLiteral("Final Cut Pro"), false, true},
        {QStringLiteral("avidRender"), QStringLiteral("Avid Media Composer"), true, false},
        {QStringLiteral("premiereRender"), QStringLiteral("Avid Media Composer"), true, true},
        {QStringLiteral("premiereRender"), QStringLiteral("Adobe Premiere Pro"), true, false},
        {QStringLiteral("ameQueue"), QStringLiteral("Adobe Media Encoder"), true, false},
        {QStringLiteral("qmaster"), QStringLiteral("Compressor"), true, false},
        {QStringLiteral("qmaster"), QString(), true, true},
        {QStringLiteral("watchFile"), QStringLiteral("Final Cut Pro"), true, true},
    };
    // One controller serves all the cases and keeps its memory between them, hence the new file
    // name and the 10-second step for each.
    tolvanehelper::AppController c(m_env);
    int n = 0;
    for (const auto &cs : cases) {
        SCOPED_TRACE((cs.type + QLatin1Char(' ') + cs.frontmost).toStdString());
        // Written after the controller was built, so the cases rely on the settings being read
        // when a render is told. With the notification off, the sound is what gets counted.
        agenttest::writeSettings({{keys::notifyGrowl, 0}, {keys::onlyWhenInactive, cs.inactiveOnly ? 1 : 0}});
        m_frontmost = cs.frontmost;
        m_clock->now = m_clock->now.addSecs(10);
        QVariantMap record = watchRecord(QStringLiteral("r%1.mov").arg(++n));
        // Replaces the "watchFile" that watchRecord put in.
        record.insert(QStringLiteral("type"), cs.type);
        record.insert(QStringLiteral("batchid"), QStringLiteral("batch-%1").arg(n));
        // arg() fills the lowest-numbered marker, here %1, and leaves %20 alone, so n = 1 gives
        // "Batch%201", a percent-encoded "Batch 1".
        record.insert(QStringLiteral("name"), QStringLiteral("Batch%20%1").arg(n));
        const qsizetype before = m_sounds.size();
        c.renderDidFinishSuccessfully(record);
        EXPECT_EQ(m_sounds.size() - before, cs.told ? 1 : 0);
        // told or kept quiet, the same render does not come back
        m_clock->now = m_clock->now.addSecs(10);
        // With no program in front and the guard over, nothing but the memory of this render can
        // keep it quiet now.
        m_frontmost.clear();
        c.renderDidFinishSuccessfully(record);
        EXPECT_EQ(m_sounds.size() - before, cs.told ? 1 : 0);
    }
}

// The default player takes no camera raw or MXF files; reveal and the chosen application take every file.
TEST_F(NoticeTest, RawAndMxfFilesAreNotOpenedInThePlayer)
{
    agenttest::writeSettings(settings({{keys::notifyEmail, 0}, {keys::notifyText, 0}}));
    tolvanehelper::AppController c(m_env);
    const struct
    {
        const char *name;
        // True only where the default player is expected to get the file. The upper-case "c.MXF"
        // shows that the case of the extension doesn't matter.
        bool played;
    } cases[] = {{"a.mov", true}, {"b.r3d", false}, {"c.MXF", false}, {"d.mp4", true}};
    for (const auto &cs : cases) {
        // These two lists are emptied for each file; the revealed items are not, so they add up to
        // four by the end.
        m_opened.clear();
        m_sentTo.clear();
        m_clock->now = m_clock->now.addSecs(10);
        c.renderDidFinishSuccessfully(watchRecord(QString::fromLatin1(cs.name)));
        EXPECT_EQ(m_opened.size(), cs.played ? 1 : 0) << cs.name;
        EXPECT_EQ(m_sentTo.size(), 1) << cs.name;
    }
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return m_fileManager.shownItems().size() == 4; }, 10, 10000));
}

// The after-render offer for each "logoutAction", answered by the timed alert, done through a logind double on a
// private system bus: 1 sleep, 2 log out (the session's Terminate), 3 and above shut down; "Cancel" does nothing.
// The cases run in a child of this test program whose system bus is the private one from its start.
TEST(AfterRenderActions, GoThroughLogind)
{
    const QString childLog = qEnvironmentVariable("TW_LOGIND_TEST_LOG");
    // Without the variable this is the parent: it starts the bus and the logind double, runs this
    // same test again in a child, and returns. With it, the cases further down run.
    if (childLog.isEmpty()) {
        // Importing the module is the check: Python exits with a code other than 0 if it isn't
        // there.
        if (testsupport::run(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"), QStringLiteral("import dbusmock")})
                .exitCode
            != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
        QProcess bus;
        // --nofork keeps the daemon as the process QProcess holds, so it can be ended below. The
        // address is printed to standard output, where it is read as the first line.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted());
        ASSERT_TRUE(bus.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(bus.readLine().trimmed());
        const QString log = testsupport::makeTempDir(QStringLiteral("logind")) + QStringLiteral("/calls.log");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set only for the processes started from here. This process's own environment, and so its
        // idea of the system bus, stays as it was.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        QProcess logind;
        logind.setProcessEnvironment(environment);
        logind.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"),
                      QStringLiteral("dbusmock"),
                      QStringLiteral("--system"),
                      QStringLiteral("--template"),
                      QStringLiteral("logind"),
                      QStringLiteral("-l"),
                      log});
        ASSERT_TRUE(logind.waitForStarted());
        {
            QDBusConnection system = QDBusConnection::connectToBus(address, QStringLiteral("tw-logind-double"));
            // A started process is not yet a registered service; AddSession would fail if it were
            // sent before the name is on the bus.
            ASSERT_TRUE(platform::MainThread::runUntil(
                [&] { return system.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")); },
                50,
                20000));
            // The session is added through the mock's own control interface, not through logind's.
            QDBusMessage addSession = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                                     QStringLiteral("/org/freedesktop/login1"),
                                                                     QStringLiteral("org.freedesktop.DBus.Mock"),
                                                                     QStringLiteral("AddSession"));
            // The uint matters: it makes the user id an unsigned argument on the bus. The session
            // belongs to the user running the tests, and the last argument marks it as active.
            addSession.setArguments(
                {QStringLiteral("c1"), QStringLiteral("seat0"), uint(getuid()), QStringLiteral("editor"), true});
            ASSERT_EQ(system.call(addSession).type(), QDBusMessage::ReplyMessage);
        }
        // Comes after the block above, because a connection stays open while a QDBusConnection
        // object still refers to it.
        QDBusConnection::disconnectFromBus(QStringLiteral("tw-logind-double"));
        // The same "c1" that was added to the double, so that the child finds its own session
        // there and can end it.
        environment.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("c1"));
        // This is what sends the child to the cases; without it the child would start a bus and a
        // child of its own, and so on.
        environment.insert(QStringLiteral("TW_LOGIND_TEST_LOG"), log);
        QProcess child;
        child.setProcessEnvironment(environment);
        // Failures of the cases are printed by the child, so its output is passed through to the
        // parent's.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=AfterRenderActions.GoThroughLogind")});
        ASSERT_TRUE(child.waitForFinished(120000));
        // A gtest program returns 0 only when nothing failed, so one failed case in the child
        // fails the parent too.
        EXPECT_EQ(child.exitCode(), 0);
        // The double goes first, while the bus it is connected to still runs.
        logind.terminate();
        logind.waitForFinished(5000);
        bus.terminate();
        bus.waitForFinished(5000);
        return;
    }

    const struct
    {
        int action;
        // What the alert returns: 1 accepts, 0 is "Cancel". The last case repeats action 1 with 0
        // and expects the question but no call.
        long answer;
        QString asked;  // the question; empty: none
        QString called; // the logind call, as the double logs it; empty: none
    } cases[] = {
        {0, 1, {}, {}},
        {1, 1, QStringLiteral("Rendering complete. Do you wish to sleep now?"), QStringLiteral("Suspend True")},
        {2, 1, QStringLiteral("Rendering complete. Do you wish to log out now?"), QStringLiteral("Terminate")},
        {3, 1, QStringLiteral("Rendering complete. Do you wish to shut down now?"), QStringLiteral("PowerOff True")},
        {4, 1, QStringLiteral("Rendering complete. Do you wish to shut down now?"), QStringLiteral("PowerOff True")},
        {5, 1, QStringLiteral("Rendering complete. Do you wish to shut down now?"), QStringLiteral("PowerOff True")},
        {1, 0, QStringLiteral("Rendering complete. Do you wish to sleep now?"), {}},
    };
    // Returns the calls that end a session or the machine's running, in log order, and passes over
    // other lines, such as queries the controller may make.
    auto actionLines = [&childLog] {
        QStringList lines;
        for (const QByteArray &line : testsupport::readFile(childLog).split('\n')) {
            // Drops the first field and keeps the rest, so "12.5 PowerOff True" becomes "PowerOff
            // True". The empty piece after the last line end gives an empty text and is skipped.
            const QString text = QString::fromUtf8(line).section(QLatin1Char(' '), 1);
            if (text == QStringLiteral("Suspend True") || text == QStringLiteral("PowerOff True")
                || text == QStringLiteral("Terminate"))
                lines << text;
        }
        return lines;
    };
    auto clock = std::make_shared<TestClock>();
    tolvanehelper::AgentEnvironment env = agenttest::testEnvironment(clock, agenttest::makeSettingsApplication());
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.action);
        agenttest::writeSettings({{keys::logoutAction, cs.action}});
        QStringList asked;
        int interval = 0;
        // Replaced for every case before the controller is built, because the lambda refers to
        // this round's asked, interval and cs.
        env.timedAlert
            = [&](const QString &message, const QString &, const QString &alternate, const QString &, int seconds) {
                  asked << message;
                  interval = seconds;
                  EXPECT_EQ(alternate, QStringLiteral("Cancel"));
                  return cs.answer;
              };
        tolvanehelper::AppController c(env);
        // The log grows from case to case, so the number of lines so far is also the index of the
        // first new one.
        const qsizetype before = actionLines().size();
        bool finished = false;
        // c is the context object and lives in this thread, so the lambda runs here even if the
        // signal comes from the step's thread. That is why a plain bool is enough.
        QObject::connect(&c, &tolvanehelper::AppController::postRenderActionsFinished, &c, [&] { finished = true; });
        // Runs on its own thread so that this one can keep the main loop turning, which a signal
        // sent from there needs to be delivered.
        std::thread step([&c] { c.performPostRenderActions(); });
        EXPECT_TRUE(platform::MainThread::runUntil([&] { return finished; }, 10, 30000));
        // The thread refers to c, and destroying a std::thread that was not joined ends the
        // program.
        step.join();
        // value(0) gives an empty string if nothing was asked, which equals the empty entry of
        // action 0.
        EXPECT_EQ(asked.value(0), cs.asked);
        if (!cs.asked.isEmpty()) {
            // The offer to sleep runs for 30 seconds, those to log out and to shut down for 60.
            EXPECT_EQ(interval, cs.action == 1 ? 30 : 60);
        }
        if (cs.called.isEmpty()) {
            // Leaves time for a call that should not come; the count of lines must then be the
            // same.
            agenttest::waitMs(300);
            EXPECT_EQ(actionLines().size(), before);
        } else {
            EXPECT_TRUE(platform::MainThread::runUntil([&] { return actionLines().size() > before; }, 20, 10000));
            EXPECT_EQ(actionLines().value(before), cs.called);
        }
    }
}
