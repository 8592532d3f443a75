// TolvaneHelper as a person meets it: the program started from its bundle inside Tolvane's, a movie written into
// the watch folder by ffmpeg and one by GStreamer, each told once by notification, reveal, mail and text; then the
// watch moved to another folder while it runs.
#include "AgentTestSupport.h"

#include "FileManagerDouble.h"
#include "MainThread.h"
#include "NotificationServerDouble.h"
#include "SmtpServerDouble.h"
#include "TolvaneSettings.h"
#include "Workspace.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

using testsupport::SmtpServerDouble;
namespace keys = tolvane::keys;
using agenttest::kFrom;
using agenttest::kPassword;
using agenttest::kTo;

namespace {

// Counts notices whose title and text both match exactly, so a failure notice for the same file is
// not included.
int countSummaries(const testsupport::NotificationServerDouble &server, const QString &body)
{
    int n = 0;
    for (const auto &shown : server.shown())
        n += shown.summary == QStringLiteral("Render Complete") && shown.body == body ? 1 : 0;
    return n;
}

// Four seconds at 25 frames make 100 frames; the low quantiser value of 2 keeps the picture
// quality, and with it the file size, high. Returns ffmpeg's exit code, 0 on success.
int writeMovie(const QString &path)
{
    return testsupport::runFfmpeg({QStringLiteral("-f"),
                                   QStringLiteral("lavfi"),
                                   QStringLiteral("-i"),
                                   QStringLiteral("testsrc=duration=4:size=640x360:rate=25"),
                                   QStringLiteral("-c:v"),
                                   QStringLiteral("mpeg4"),
                                   QStringLiteral("-q:v"),
                                   QStringLiteral("2"),
                                   path})
        .exitCode;
}

} // namespace

// Runs the real program as a separate process, with doubles standing in for the relay, the
// notification server and the file manager. What the machine lacks skips the test, while a double
// that can't be installed fails it. The three movies build on one another, so the counts further
// down are running totals.
TEST(TolvaneHelperProgram, AMovieLeftInTheWatchFolderIsToldOnceByEveryChannel)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    if (!qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE"))
        GTEST_SKIP() << "no Secret Service for the mail password";
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("gst-launch-1.0")))
        GTEST_SKIP() << "ffmpeg and gst-launch-1.0 write the movies";
    SmtpServerDouble mail;
    QString why;
    // The relay offers STARTTLS and accepts just this account, so a mail that arrives also shows
    // that the password was read from the keychain.
    if (!mail.start({QStringLiteral("starttls")}, kFrom, kPassword, &why))
        GTEST_SKIP() << why.toStdString();
    testsupport::NotificationServerDouble notifications;
    ASSERT_TRUE(notifications.install());
    testsupport::FileManagerDouble fileManager;
    ASSERT_TRUE(fileManager.install());
    // Stored before the program starts, under the label and kind the agent looks up.
    ASSERT_TRUE(agenttest::storeMailPassword(kFrom, kPassword));

    const QString program = QStringLiteral(TW_TOLVANEHELPER_PROGRAM);
    // Found from the program's own path, and used below to encrypt the phone number. The carrier
    // list has to be there, or the text message would have no domain and would be dropped without
    // an error.
    const QString resources = tolvane::TolvaneSettings::resourcesFolderForPath(program);
    ASSERT_TRUE(QFileInfo::exists(resources + QStringLiteral("/carriers.plist"))) << resources.toStdString();
    const QString watch = testsupport::makeTempDir(QStringLiteral("Watch Folder"));
    QVariantMap settings = agenttest::mailSettings(mail.ports().first());
    // Adds to the mail settings the watch folder and the channels to be checked. Default player
    // and other application stay off, so a finished file is only revealed.
    settings.insert({
        {keys::watchFolders, QVariantList{watch}},
        {keys::notifyGrowl, 1},
        {keys::notifySound, 1},
        {keys::notifyFinder, 1},
        {keys::notifyEmail, 1},
        {keys::notifyText, 1},
        {keys::selectedTextCarrier, QStringLiteral("verizon")},
        {keys::txtMessagePhoneNumber,
         tolvane::TolvaneSettings::encryptedPhoneNumber(QStringLiteral("+1 (555) 123-4567"), resources)},
    });
    // Written before the start, so that the program finds the watch folder as it comes up.
    agenttest::writeSettings(settings);

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // OpenSSL takes its trusted certificates from this file, which lets the program accept the
    // double's certificate. It has to be set before the start, because a process gets its
    // environment then.
    environment.insert(QStringLiteral("SSL_CERT_FILE"), mail.certificateAuthorityFile());
    helper.setProcessEnvironment(environment);
    // The program's output appears among the test's own, which helps when a wait runs out.
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(program, {});
    ASSERT_TRUE(helper.waitForStarted());
    // Polls every 50 ms for up to 30 seconds until the program is known as running under its
    // identifier.
    ASSERT_TRUE(platform::MainThread::runUntil(
        [] {
            return platform::Workspace::isApplicationRunning(
                QLatin1String(tolvane::TolvaneSettings::kHelperIdentifier));
        },
        50,
        30000));
    // The watch is in place right after its line.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return agenttest::programLog().contains(watch); }, 20, 30000));

    // ffmpeg writes the movie in one go; GStreamer's muxer writes the media first and the header at the end.
    const QString first = watch + QStringLiteral("/Trailer v2.mov");
    ASSERT_EQ(writeMovie(first), 0);
    ASSERT_GT(QFileInfo(first).size(), 102400);
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] { return countSummaries(notifications, QStringLiteral("File: Trailer v2.mov")) >= 1; }, 50, 60000));
    // One movie makes two messages, the mail and the text.
    ASSERT_TRUE(mail.waitForMessages(2, 60000));
    EXPECT_TRUE(platform::MainThread::runUntil([&] { return !fileManager.shownItems().isEmpty(); }, 50, 10000));
    // The file manager is given a URL; turning it back into a path undoes the encoding of the
    // space in "Trailer v2.mov".
    EXPECT_EQ(QUrl(fileManager.shownItems().value(0)).toLocalFile(), first);

    // Mail and text are sent independently and may arrive in either order, so they are told apart
    // by recipient.
    QHash<QString, SmtpServerDouble::Received> byRecipient;
    for (const auto &r : mail.received())
        byRecipient.insert(r.to.value(0), r);
    ASSERT_TRUE(byRecipient.contains(kTo));
    // The stored "+1 (555) 123-4567" is reduced to 15551234567, and the carrier "verizon" supplies
    // vtext.com.
    ASSERT_TRUE(byRecipient.contains(QStringLiteral("15551234567@vtext.com")));
    const SmtpServerDouble::Received email = byRecipient.value(kTo);
    EXPECT_EQ(email.from, kFrom);
    EXPECT_EQ(email.login, kFrom);
    EXPECT_TRUE(email.tls);
    // The raw header must be a Base64 encoded word in UTF-8; the next check decodes it and
    // compares the text.
    EXPECT_TRUE(email.header("Subject").startsWith("=?UTF-8?B?"));
    EXPECT_EQ(SmtpServerDouble::decodedHeader(email.header("Subject")), QStringLiteral("Trailer v2.mov Finished"));
    EXPECT_EQ(email.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    EXPECT_EQ(email.header("Content-Transfer-Encoding"), QByteArray("8bit"));
    // Only the beginning is compared, because the program uses its own environment and so names
    // the machine the test happens to run on.
    EXPECT_TRUE(email.body().startsWith("The file \"Trailer v2.mov\" in the watch folder \"" + watch.toUtf8() + "\""));
    EXPECT_TRUE(byRecipient.value(QStringLiteral("15551234567@vtext.com"))
                    .body()
                    .startsWith("The file \"Trailer v2.mov\" on computer \""));

    // Notices closer than 5 seconds are kept quiet; the next render is told no sooner than the settling and size
    // waits after its last write (6 s), so it may be written now.
    static_assert(tolvanehelper::AppController::kSettleMs / 1000 + tolvanehelper::AppController::kSizeWaitSeconds
                  > tolvanehelper::AppController::kQuietNoticeSeconds);
    const QString second = watch + QStringLiteral("/Promo.mov");
    // A hundred frames at 25 per second give four seconds here too, written by a different muxer.
    const testsupport::ProcessResult gst
        = testsupport::run(QStringLiteral("gst-launch-1.0"),
                           {QStringLiteral("-q"),
                            QStringLiteral("videotestsrc"),
                            QStringLiteral("num-buffers=100"),
                            QStringLiteral("!"),
                            QStringLiteral("video/x-raw,width=640,height=360,framerate=25/1"),
                            QStringLiteral("!"),
                            QStringLiteral("jpegenc"),
                            QStringLiteral("!"),
                            QStringLiteral("qtmux"),
                            QStringLiteral("!"),
                            QStringLiteral("filesink"),
                            QStringLiteral("location=") + second});
    ASSERT_EQ(gst.exitCode, 0) << gst.standardError.constData();
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] { return countSummaries(notifications, QStringLiteral("File: Promo.mov")) >= 1; }, 50, 60000));
    // The total since the start: two messages for each of the two movies.
    ASSERT_TRUE(mail.waitForMessages(4, 60000));

    // nothing is told twice
    agenttest::waitMs(8000);
    EXPECT_EQ(countSummaries(notifications, QStringLiteral("File: Trailer v2.mov")), 1);
    EXPECT_EQ(countSummaries(notifications, QStringLiteral("File: Promo.mov")), 1);
    // The complete number catches a notice with any other title or text, which the two counts
    // above would miss.
    EXPECT_EQ(notifications.shown().size(), 2);
    EXPECT_EQ(mail.received().size(), 4);
    EXPECT_EQ(fileManager.shownItems().size(), 2);

    // Tolvane moves the watch to another folder and says so from its own process: from then on the agent watches
    // the new folder, and the old one no longer.
    const QString moved = testsupport::makeTempDir(QStringLiteral("New Watch Folder"));
    // Replaces the folder under the same key; the other settings stay. The file has to be written
    // before the notification goes out, or the agent could read the old folder again.
    settings.insert(keys::watchFolders, QVariantList{moved});
    agenttest::writeSettings(settings);
    const testsupport::ProcessResult posted
        = testsupport::run(QStringLiteral(TW_NOTIFICATION_PROBE),
                           {QStringLiteral("post"),
                            QLatin1String(tolvane::TolvaneSettings::kConfigUpdateNotification),
                            QStringLiteral("-")});
    ASSERT_EQ(posted.exitCode, 0) << posted.standardError.constData();
    // The new path in the log shows that the agent has taken up the change; a movie written
    // earlier could still meet the old watch.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return agenttest::programLog().contains(moved); }, 20, 30000));
    // Written before the one in the new folder, so by the time "Teaser.mov" is told the old folder
    // has had at least as long to cause a notice.
    ASSERT_EQ(writeMovie(watch + QStringLiteral("/Old Folder.mov")), 0);
    ASSERT_EQ(writeMovie(moved + QStringLiteral("/Teaser.mov")), 0);
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] { return countSummaries(notifications, QStringLiteral("File: Teaser.mov")) >= 1; }, 50, 60000));
    // A further four seconds for a late notice from the old folder, before its absence is checked.
    agenttest::waitMs(4000);
    EXPECT_EQ(countSummaries(notifications, QStringLiteral("File: Old Folder.mov")), 0);
    // One notice for each of the three movies that were in a watched folder.
    EXPECT_EQ(notifications.shown().size(), 3);

    // Asks the program to end rather than killing it, and the next line requires it to be gone
    // within ten seconds.
    helper.terminate();
    EXPECT_TRUE(helper.waitForFinished(10000));
}
