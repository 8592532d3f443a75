#include "TolvaneControl.h"

#include "ApplicationEndpoint.h"
#include "DistributedNotificationCenter.h"
#include "PropertyList.h"
#include "TWEncryption.h"
#include "TWKeychain.h"
#include "TWLaunchd.h"
#include "TestSupport.h"
#include "TolvaneSettings.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace tolvane;

namespace {

const QString kLabel = QString::fromLatin1(TolvaneSettings::kLaunchAgentLabel);

class WatchListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(TolvaneSettings::kDomain));
        QFile::remove(TWLaunchd::jobPath(kLabel, true, true));
        token = platform::DistributedNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(TolvaneSettings::kConfigUpdateNotification),
            {},
            [this](const platform::DistributedNotification &) { ++notices; });
        ASSERT_NE(token, 0u) << "no session bus";
    }
    void TearDown() override
    {
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(token);
        TWLaunchd::removeLaunchAgent(kLabel, true);
    }
    // Waits for the notices to reach the expected count and checks that no more arrive.
    void expectNotices(int expected)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return notices.load() >= expected; }, 5000)) << notices.load();
        QTest::qWait(200);
        EXPECT_EQ(notices.load(), expected);
    }
    QString jobPath() const { return TWLaunchd::jobPath(kLabel, true, true); }

    platform::UserDefaults defaults{QString::fromLatin1(TolvaneSettings::kDomain)};
    QTemporaryDir bundleParent;
    QString bundle() const { return bundleParent.filePath(QStringLiteral("Tolvane.app")); }
    std::atomic<int> notices{0};
    platform::DistributedNotificationCenter::Token token = 0;
};

} // namespace

// The rows come in the table's order with their keys' values; ticking one writes its key, installs the agent job
// with the nested helper as its program and signals once; unticking the last one with no folder removes the job and
// still signals.
TEST_F(WatchListTest, TickingARowInstallsTheAgentAndUntickingTheLastRemovesIt)
{
    defaults.setInteger(1, keys::watchAMEQueue);
    AgentControl control(defaults, bundle());
    QStringList titles;
    for (const TWApp &row : control.rows())
        titles << row.title;
    EXPECT_EQ(titles,
              (QStringList{"Compressor Batches",
                           "Final Cut Pro Render Files",
                           "Avid Precomputes",
                           "Premiere Pro Preview Files",
                           "Adobe Media Encoder Queue"}));
    EXPECT_EQ(control.rows()[4].selected, 1);
    control.flipRow(4);
    expectNotices(1);
    EXPECT_FALSE(QFile::exists(jobPath()));

    control.flipRow(1);
    expectNotices(2);
    EXPECT_EQ(defaults.integerForKey(keys::watchFCPRenders), 1);
    const auto job = platform::PropertyList::readFile(jobPath());
    ASSERT_TRUE(job.has_value()) << qPrintable(jobPath());
    const QVariantMap settings = job->toMap();
    EXPECT_EQ(settings.value("Label").toString(), kLabel);
    EXPECT_EQ(settings.value("Program").toString(),
              bundle() + "/Contents/MacOS/TolvaneHelper.app/Contents/MacOS/TolvaneHelper");
    EXPECT_TRUE(settings.value("RunAtLoad").toBool());
    EXPECT_EQ(settings.value("KeepAlive").toMap().value("SuccessfulExit"), QVariant(false));

    control.flipRow(1);
    expectNotices(3);
    EXPECT_EQ(defaults.integerForKey(keys::watchFCPRenders), 0);
    EXPECT_FALSE(QFile::exists(jobPath()));
}

// Drops: existing folders are added once each in the drop order, one signal each; files, missing paths and
// listed folders change nothing. The list is stored as "watchFolders" for the agent.
TEST_F(WatchListTest, DroppedFoldersAreAddedOnceInDropOrder)
{
    QTemporaryDir root;
    const QString a = root.filePath("a"), b = root.filePath("b"), c = root.filePath("c"), file = root.filePath("f.mov");
    for (const QString &dir : {a, b, c})
        QDir().mkpath(dir);
    testsupport::writeFile(file, "x");
    AgentControl control(defaults, bundle());
    control.acceptDrop({c, file, a, root.filePath("missing"), b});
    expectNotices(3);
    EXPECT_EQ(control.folderArray(), (QStringList{c, a, b}));
    EXPECT_EQ(defaults.stringArrayForKey(keys::watchFolders), (QStringList{c, a, b}));
    EXPECT_TRUE(QFile::exists(jobPath()));

    control.acceptDrop({a, file});
    expectNotices(3);
    EXPECT_EQ(control.folderArray(), (QStringList{c, a, b}));

    control.removeFolder(7);
    for (int i = 0; i < 3; ++i)
        control.removeFolder(0);
    expectNotices(6);
    EXPECT_TRUE(defaults.stringArrayForKey(keys::watchFolders).isEmpty());
    EXPECT_FALSE(QFile::exists(jobPath()));
}

// A new version removes the agent and stores itself; the same version leaves everything alone.
TEST_F(WatchListTest, ANewVersionRemovesTheAgentOnce)
{
    AgentControl control(defaults, bundle());
    ASSERT_TRUE(control.startUpdaterWatcher());
    EXPECT_TRUE(control.checkVersion("1.2"));
    EXPECT_FALSE(QFile::exists(jobPath()));
    EXPECT_EQ(defaults.stringForKey(keys::lastRunVersion), "1.2");
    ASSERT_TRUE(control.startUpdaterWatcher());
    EXPECT_FALSE(control.checkVersion("1.2"));
    EXPECT_TRUE(QFile::exists(jobPath()));
}

// Stopping returns once the helper has ended, so that a start that follows runs a new one: the helper's bus name is
// held by a connection of its own, released a while after the stop began; the stop returns after the release, not
// before it and not at the 10-second limit. Without a helper it returns at once.
TEST_F(WatchListTest, StoppingWaitsForTheHelperToEnd)
{
    AgentControl control(defaults, bundle());
    ASSERT_TRUE(control.startUpdaterWatcher());
    QElapsedTimer clock;
    clock.start();
    control.stopUpdaterWatcher();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(QFile::exists(jobPath()));

    const QString name
        = platform::ApplicationEndpoint::busName(QString::fromLatin1(TolvaneSettings::kHelperIdentifier));
    QDBusConnection helper = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakehelper"));
    ASSERT_TRUE(helper.registerService(name));
    ASSERT_TRUE(control.startUpdaterWatcher());
    bool released = false;
    QTimer::singleShot(700, [&] { released = helper.unregisterService(name); });
    clock.restart();
    control.stopUpdaterWatcher();
    const qint64 waited = clock.elapsed();
    QDBusConnection::disconnectFromBus(QStringLiteral("fakehelper"));
    EXPECT_TRUE(released);
    EXPECT_GE(waited, 650);
    EXPECT_LT(waited, 8000);
    EXPECT_FALSE(QFile::exists(jobPath()));
}

TEST(MailSettings, PresetsAndTestMailPorts)
{
    platform::UserDefaults defaults(QString::fromLatin1(TolvaneSettings::kDomain));
    defaults.setInteger(2525, keys::emailPort);
    EXPECT_FALSE(mail::applyEmailPreset(defaults, 0));
    EXPECT_EQ(defaults.integerForKey(keys::emailPort), 2525);
    EXPECT_TRUE(mail::applyEmailPreset(defaults, 1));
    EXPECT_EQ(defaults.stringForKey(keys::emailServer), "smtp.gmail.com");
    EXPECT_EQ(defaults.integerForKey(keys::emailUseAuth), 1);
    EXPECT_EQ(defaults.integerForKey(keys::emailUseTLS), 1);
    EXPECT_FALSE(defaults.objectForKey(keys::emailPort).isValid());

    const QList<int> standard{25, 465, 587};
    const struct
    {
        qint64 port;
        QList<int> expected;
    } cases[] = {{26, {26, 25, 465, 587}}, {587, standard}, {0, standard}, {-3, standard}, {70000, standard}};
    for (const auto &c : cases)
        EXPECT_EQ(mail::testMailPorts(c.port, standard), c.expected) << c.port;
}

// The reminder is due only when a notice needs mail and no server is set.
TEST(MailSettings, TheSetupReminderIsDueOnlyWithoutAServer)
{
    platform::UserDefaults defaults(QString::fromLatin1(TolvaneSettings::kDomain));
    platform::UserDefaults::removePersistentDomainForName(defaults.domain());
    EXPECT_FALSE(mail::emailSetupRequired(defaults));
    defaults.setInteger(1, keys::notifyEmail);
    EXPECT_FALSE(mail::emailSetupRequired(defaults)) << "no recipient";
    defaults.setObject(QStringLiteral("me@example.com"), keys::emailToAddress);
    EXPECT_TRUE(mail::emailSetupRequired(defaults));
    defaults.setObject(QStringLiteral("relay.example.com"), keys::emailServer);
    EXPECT_FALSE(mail::emailSetupRequired(defaults));
}

// The legacy encrypted password moves into the sender's keychain item without the padding of its last block, and
// the key goes; without a sender it stays.
TEST(MailSettings, TheLegacyPasswordMovesWithoutPadding)
{
    if (!qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE"))
        GTEST_SKIP() << "no Secret Service on this bus";
    const QString resources = QStringLiteral(TW_TOLVANE_RESOURCES_DIR);
    platform::UserDefaults defaults(QString::fromLatin1(TolvaneSettings::kDomain));
    platform::UserDefaults::removePersistentDomainForName(defaults.domain());
    const QString passphrase = TolvaneSettings::passphrase(TolvaneSettings::Passphrase::EmailPassword, resources);
    const QByteArray legacy = TWEncryption::AESEncryptData(QByteArray("s3cret"), passphrase);
    defaults.setObject(legacy, keys::emailPassword);

    EXPECT_FALSE(mail::moveLegacyPassword(defaults, resources));
    EXPECT_EQ(defaults.dataForKey(keys::emailPassword), legacy);

    const QString from = QStringLiteral("legacy@example.com");
    defaults.setObject(from, keys::emailFromAddress);
    EXPECT_TRUE(mail::moveLegacyPassword(defaults, resources));
    EXPECT_FALSE(defaults.objectForKey(keys::emailPassword).isValid());
    const testsupport::ProcessResult r = testsupport::run(QStringLiteral("secret-tool"),
                                                          {QStringLiteral("lookup"),
                                                           QStringLiteral("label"),
                                                           mail::passwordItemLabel(from),
                                                           QStringLiteral("account"),
                                                           from});
    EXPECT_EQ(r.standardOutput, QByteArray("s3cret"));
    TWKeychain::deleteAllKeychainItems(mail::passwordItemLabel(from), QStringLiteral("Email password"));
}

// Links back into the Applications folder or to a folder holding it are refused; other folders are entered once.
TEST(ApplicationList, LinksAreFollowedOnceAndNeverBackIntoTheFolder)
{
    QTemporaryDir root;
    const QString apps = root.filePath("Applications"), outside = root.filePath("Elsewhere");
    QDir().mkpath(apps + "/Editors/Cutter.app/Contents");
    QDir().mkpath(outside + "/Player.app/Contents");
    QDir().mkpath(apps + "/Viewer.APP/Contents");
    QFile::link("/", apps + "/Root");
    QFile::link(".", apps + "/Here");
    QFile::link(outside, apps + "/Outside");
    QFile::link(outside, apps + "/OutsideAgain");
    QFile::link("Loop", outside + "/Loop");
    const QStringList found = applicationsInFolder(apps, apps);
    EXPECT_EQ(found, (QStringList{apps + "/Editors/Cutter.app", apps + "/Outside/Player.app", apps + "/Viewer.APP"}));
}
