/*
 * Runs whole backups and restores against a fake cloud service and compares the exact list of
 * events the user would see. The fixture installs a small Strandby bundle and signs in an account;
 * run() then creates a PreferenceSync whose quit, running and launch functions are replaced, and
 * turns the event loop until the run has ended. The tests share one service, so the fixture resets
 * it before each of them. Finding the application is left to the real workspace, which is why the
 * bundle has to exist on disk.
 */
#include "NimbaraFakeService.h"
#include "PreferenceSync.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TWNimbara.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

#include <mutex>

using nimbara::FakeService;
using prefsync::PreferenceSync;

namespace {

const QString kStrandby = QStringLiteral("com.tarnwell.Strandby");

// Records what the user would see; the calls come from the main thread and from the restore's thread.
class RecordingUI : public prefsync::PreferenceSyncUI
{
public:
    // Message and informative text are joined by a bar, so an alert without the second part ends
    // in one, as in "alert Invalid paramaters|". The expected lists below depend on this form.
    void showAlert(const QString &message, const QString &informative) override
    {
        std::lock_guard lock(m_mutex);
        m_events << QStringLiteral("alert ") + message + QLatin1Char('|') + informative;
    }
    void bringToFront() override {}
    void showClientAlert(TWNimbara &, const TWNimbaraError &error) override
    {
        std::lock_guard lock(m_mutex);
        m_events << QStringLiteral("client alert ") + error.message();
    }
    void terminate() override
    {
        std::lock_guard lock(m_mutex);
        m_events << QStringLiteral("terminate");
    }
    // Lets run() put the relaunch into the same list, so its place between the alert and the end
    // can be checked.
    void note(const QString &event)
    {
        std::lock_guard lock(m_mutex);
        m_events << event;
    }
    QStringList events() const
    {
        // Returns a copy made under the lock, so the main thread can search it while the restore's
        // thread goes on adding.
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Compares whole entries, so an alert that merely contains the word doesn't count as the end.
    bool ended() const { return events().contains(QStringLiteral("terminate")); }
    QStringList alerts() const { return events().filter(QRegularExpression(QStringLiteral("^(client )?alert "))); }

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
};

// A valid property list with one value. Different values give different bytes, which is how the
// tests tell which file ended up where.
QByteArray plist(const QString &value)
{
    return *platform::PropertyList::toXml(QVariantMap{{QStringLiteral("backup"), value}});
}

// run-with-keyring.sh says when it could not start a keyring.
bool keyringAvailable()
{
    return qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE");
}

// Holds what a run needs around it: the service, an account, an installed application and the
// replaced answers of the desktop. googletest makes a new fixture for each test, so quitAnswer and
// quits start from their defaults again, while files on disk and the service carry over and are
// cleaned in SetUp().
class PreferenceSyncTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_fake = std::make_unique<FakeService>(); }
    static void TearDownTestSuite() { s_fake.reset(); }
    static inline std::unique_ptr<FakeService> s_fake;

    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, but TearDown() is still called, so
        // unconfigure() may run without a configure() before it.
        if (!keyringAvailable())
            GTEST_SKIP() << "no Secret Service on this bus: the cloud client keeps its keys in the keychain";
        if (const QString missing = FakeService::missingPeers(); !missing.isEmpty())
            GTEST_SKIP() << "the fake service needs " << missing.toStdString();
        ASSERT_TRUE(s_fake && s_fake->running());
        ASSERT_TRUE(s_fake->reset({}, true));
        ASSERT_TRUE(s_fake->configure(platform::UserDefaults::standardUserDefaults()));
        signIn(true);
        // Strandby as installed: a bundle with its identifier and name in the user's Applications folder.
        QDir(TWLocalPaths::trashDirectory()).removeRecursively();
        // The bundle carries the two keys the program uses: the identifier to find it by, and the
        // name that becomes the title of the backup.
        const QString bundle = TWLocalPaths::applicationDirectory(true) + QStringLiteral("/Strandby.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        ASSERT_TRUE(
            platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), kStrandby},
                                                          {QStringLiteral("CFBundleName"), QStringLiteral("Strandby")}},
                                              bundle + QStringLiteral("/Contents/Info.plist")));
        preferences = PreferenceSync::preferenceFilePath(kStrandby);
        // Starts without a preference file; a test that needs one writes its own.
        QFile::remove(preferences);
        running = false;
        launches = 0;
    }
    void TearDown() override { FakeService::unconfigure(platform::UserDefaults::standardUserDefaults()); }

    // The account another program of the suite signed in with (or signed out of).
    static void signIn(bool signedIn)
    {
        // Saves through a client of its own that is gone afterwards, so the client made in start()
        // has to find the account in the saved settings, as it would after another program signed
        // in.
        TWNimbara account;
        account.setUsername(signedIn ? QStringLiteral("editor@example.com") : QString());
        account.setPassword(signedIn ? QStringLiteral("secret") : QString());
        account.saveSettings();
    }

    // A run of the program as Strandby starts it; false when it neither ended nor showed the client's alert.
    bool run(const QStringList &options, RecordingUI &ui, PreferenceSync::Settings settings = {})
    {
        // Shortens the pause before the relaunch from 1000 ms to keep the tests quick. exitWait
        // stays as the caller set it.
        settings.relaunchDelay = std::chrono::milliseconds(200);
        settings.desktop.isRunning = [this](const QString &) { return running.load(); };
        // Keeps agreeing and leaving apart: with quitAnswer 1 and quits false the application says
        // yes but isRunning() goes on returning true, so the wait for its exit runs out.
        settings.desktop.requestTermination = [this](const QString &) -> std::optional<int> {
            if (quitAnswer == 1 && quits)
                running = false;
            return quitAnswer;
        };
        settings.desktop.launch = [this, &ui](const QString &id) {
            ui.note(QStringLiteral("launch ") + id);
            ++launches;
            return true;
        };
        // Lives until run() returns. Its destructor joins the restore's thread, so no event is
        // added after that and the lambdas' references to ui stay valid throughout.
        PreferenceSync sync(ui, settings);
        sync.start(QStringList{QStringLiteral("Nimbara Preference Sync")} + options);
        // Turns the event loop while waiting, which the client's answers need to arrive. The
        // client's alert is accepted as an end of its own because a failed listing shows it and
        // never asks to terminate.
        return QTest::qWaitFor(
            [&] { return ui.ended() || !ui.events().filter(QStringLiteral("client alert")).isEmpty(); }, 30000);
    }

    // Puts a backup straight into the service, in the storage area the program will list, and
    // returns the id it was given.
    long store(const QString &title, const QByteArray &bytes)
    {
        FakeService::StoredFile file;
        file.appID = PreferenceSync::storageIdentifier();
        file.title = title;
        file.bytes = bytes;
        return s_fake->addFile(file);
    }

    QString preferences;
    // Atomic because the restore's thread reads and changes it while the test's thread owns the
    // fixture.
    std::atomic<bool> running{false};
    std::atomic<int> launches{0};
    int quitAnswer = 1;
    bool quits = true;
};

} // namespace

// Each wrong command line must give one alert and end. The table also fixes the precedence: a
// missing application is reported before an unknown option is, and "-backup" wins over "-restore"
// whatever their order.
TEST_F(PreferenceSyncTest, CommandLineAndLookupCasesEndBeforeAnythingIsSent)
{
    struct Case
    {
        QStringList options;
        bool withPreferences;
        QString alert;
    };
    // Has the right prefix, so it passes the format check and fails only when the application is
    // looked up.
    const QString missing = QStringLiteral("com.tarnwell.Missing");
    const QList<Case> cases{
        {{QStringLiteral("-backup")}, true, QStringLiteral("alert Invalid paramaters|")},
        {{QStringLiteral("-backup"), QStringLiteral("org.other.App")},
         true,
         QStringLiteral("alert Invalid paramater format|")},
        {{QStringLiteral("-backup"), missing},
         true,
         QStringLiteral("alert Unable to backup|Could not find the application to backup on this computer.")},
        {{QStringLiteral("-restore"), missing},
         true,
         QStringLiteral("alert Unable to restore|Could not find the application to restore on this computer.")},
        {{QStringLiteral("-restore"), QStringLiteral("-backup"), missing},
         true,
         QStringLiteral("alert Unable to backup|Could not find the application to backup on this computer.")},
        {{QStringLiteral("-sync"), kStrandby}, true, QStringLiteral("alert Invalid paramaters|")},
        {{QStringLiteral("-backup"), kStrandby},
         false,
         QStringLiteral("alert No preferences to backup|Please launch the application you'd like to backup and try "
                        "again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        // Removed in every pass, so that the file of the pass before can't hide the case without
        // preferences.
        QFile::remove(preferences);
        if (c.withPreferences)
            ASSERT_TRUE(testsupport::writeFile(preferences, plist(QStringLiteral("local"))));
        RecordingUI ui;
        ASSERT_TRUE(run(c.options, ui));
        EXPECT_EQ(ui.events(), (QStringList{c.alert, QStringLiteral("terminate")}));
    }
    // Checked once after all the cases: none of them may have stored a file or sent a form
    // request.
    EXPECT_TRUE(s_fake->files().isEmpty());
    EXPECT_TRUE(s_fake->requests(QStringLiteral("form")).isEmpty());

    // Signed out last, since the account is shared by the runs above. The command line is a valid
    // one, so the alert can only come from the check of the account, which start() makes first.
    signIn(false);
    RecordingUI ui;
    ASSERT_TRUE(run({QStringLiteral("-backup"), kStrandby}, ui));
    EXPECT_EQ(ui.events(),
              (QStringList{QStringLiteral("alert Nimbara not authorized|Please login to Nimbara from another Tarnwell "
                                          "application and try again."),
                           QStringLiteral("terminate")}));
}

TEST_F(PreferenceSyncTest, BackupUploadsThePreferenceFileUnderTheApplicationsName)
{
    const QByteArray bytes = plist(QStringLiteral("local settings"));
    ASSERT_TRUE(testsupport::writeFile(preferences, bytes));
    RecordingUI ui;
    ASSERT_TRUE(run({QStringLiteral("-backup"), kStrandby}, ui));
    EXPECT_EQ(ui.events(),
              (QStringList{QStringLiteral("alert Preferences backed up successfully|"), QStringLiteral("terminate")}));
    const QList<FakeService::StoredFile> stored = s_fake->files();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].title, QStringLiteral("Strandby"));
    // The storage area is written out instead of being asked from storageIdentifier(), so a change
    // in what that returns fails here. Backups are found only in the area they were stored in.
    EXPECT_EQ(stored[0].appID, QStringLiteral("Jt6eHv2KqP9aXn4MfS0u"));
    EXPECT_EQ(stored[0].folder, QStringLiteral("/"));
    // Compares the stored bytes with the local file, so any rewriting on the way would show.
    EXPECT_EQ(s_fake->download(stored[0].id), bytes);
}

// Three backups are stored, one under another title and two under the right one, so the test fails
// both if titles are ignored and if the last match is taken instead of the first.
TEST_F(PreferenceSyncTest, RestoreWritesTheFirstMatchingBackupAndTrashesTheOldFile)
{
    store(QStringLiteral("Other"), plist(QStringLiteral("other")));
    const QByteArray first = plist(QStringLiteral("first"));
    store(QStringLiteral("Strandby"), first);
    store(QStringLiteral("Strandby"), plist(QStringLiteral("second")));
    const QByteArray old = plist(QStringLiteral("old"));
    ASSERT_TRUE(testsupport::writeFile(preferences, old));

    RecordingUI ui;
    ASSERT_TRUE(run({QStringLiteral("-restore"), kStrandby}, ui));
    EXPECT_EQ(ui.events(),
              (QStringList{QStringLiteral("alert Preferences successfully restored|"), QStringLiteral("terminate")}));
    EXPECT_EQ(testsupport::readFile(preferences), first);
    // A second opinion from another property list reader, taken only where the tool is installed;
    // without it the comparison of bytes above has to do.
    if (testsupport::haveTool(QStringLiteral("plistutil"))) {
        const testsupport::ProcessResult parsed
            = testsupport::run(QStringLiteral("plistutil"),
                               {QStringLiteral("-i"), preferences, QStringLiteral("-f"), QStringLiteral("xml")});
        EXPECT_EQ(parsed.exitCode, 0);
        EXPECT_TRUE(parsed.standardOutput.contains("first")) << parsed.standardOutput.toStdString();
    }
    // Searches by content, because the name in the Trash may differ from the original. SetUp()
    // empties the Trash first, since other tests throw away a file with the same bytes.
    bool oldInTrash = false;
    QDirIterator it(TWLocalPaths::trashDirectory(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext() && !oldInTrash)
        oldInTrash = testsupport::readFile(it.next()) == old;
    EXPECT_TRUE(oldInTrash);
    EXPECT_EQ(launches, 0) << "an application that was not running is not started";
}

// The running application: one that quits is started again after the result alert; one that refuses, or does
// not go, keeps its file.
TEST_F(PreferenceSyncTest, ARunningApplicationQuitsFirstOrNothingChanges)
{
    const QByteArray backup = plist(QStringLiteral("backup"));
    store(QStringLiteral("Strandby"), backup);
    const QByteArray old = plist(QStringLiteral("old"));
    struct Case
    {
        const char *label;
        int answer;
        bool quits;
        QStringList events;
    };
    // The three outcomes of a quit request. Only the first has a launch event, and it comes after
    // the alert and before the end; the other two stop at the alert with the old file in place.
    const QList<Case> cases{
        {"quits",
         1,
         true,
         {QStringLiteral("alert Preferences successfully restored|"),
          QStringLiteral("launch com.tarnwell.Strandby"),
          QStringLiteral("terminate")}},
        {"refuses",
         0,
         false,
         {QStringLiteral("alert Unable to terminate running application|"), QStringLiteral("terminate")}},
        {"agrees but stays",
         1,
         false,
         {QStringLiteral("alert Unable to terminate running application|"), QStringLiteral("terminate")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew in each pass, because the first one replaces it with the backup.
        ASSERT_TRUE(testsupport::writeFile(preferences, old));
        running = true;
        quitAnswer = c.answer;
        quits = c.quits;
        PreferenceSync::Settings settings;
        // Half a second instead of 30 seconds: with a pause of 100 ms between the questions, the
        // case that stays is given up after about five of them.
        settings.exitWait = std::chrono::milliseconds(500);
        RecordingUI ui;
        ASSERT_TRUE(run({QStringLiteral("-restore"), kStrandby}, ui, settings));
        EXPECT_EQ(ui.events(), c.events);
        EXPECT_EQ(testsupport::readFile(preferences), c.quits ? backup : old);
    }
}

// Covers a refused download and a successful one with the wrong content. Both must stop before
// anything is written, so neither the old file nor the temporary folder may show a trace of it.
TEST_F(PreferenceSyncTest, ARestoreThatIsNotAPreferenceFileChangesNothing)
{
    struct Case
    {
        const char *label;
        int downloadStatus; // 0: the service's own answer
        QByteArray stored;
        QString alert;
    };
    const QList<Case> cases{
        {"403",
         403,
         plist(QStringLiteral("b")),
         QStringLiteral("alert Unable to download file|The server answered with status 403.")},
        {"404",
         404,
         plist(QStringLiteral("b")),
         QStringLiteral("alert Unable to download file|The server answered with status 404.")},
        {"an HTML page",
         0,
         "<html><body>Sign in</body></html>",
         QStringLiteral("alert Unable to download file|The downloaded file is not a preference file.")},
    };
    const QByteArray old = plist(QStringLiteral("old"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each pass with a fresh service, so the backup and the forced status of the pass
        // before don't carry over.
        ASSERT_TRUE(s_fake->reset({}, true));
        store(QStringLiteral("Strandby"), c.stored);
        // Set after store(), and without the second argument of the reset above: the stored backup
        // has to stay listed, or the run would end before it reaches the download.
        if (c.downloadStatus)
            ASSERT_TRUE(s_fake->reset({{QStringLiteral("download_status"), c.downloadStatus}}));
        ASSERT_TRUE(testsupport::writeFile(preferences, old));
        RecordingUI ui;
        ASSERT_TRUE(run({QStringLiteral("-restore"), kStrandby}, ui));
        EXPECT_EQ(ui.events(), (QStringList{c.alert, QStringLiteral("terminate")}));
        EXPECT_EQ(testsupport::readFile(preferences), old);
        // The download would be saved under this name once it had passed the checks, so its
        // absence shows that the run stopped before writing.
        EXPECT_FALSE(QFileInfo::exists(TWLocalPaths::tempDirectory() + QStringLiteral("/com.tarnwell.Strandby.plist")));
    }
}

// Two ways for a restore to end without a download, with different endings: a listing without the
// title gives the program's own alert and terminates, a listing that fails gives the client's
// alert alone.
TEST_F(PreferenceSyncTest, NoMatchingBackupOrAFailedListing)
{
    store(QStringLiteral("Other"), plist(QStringLiteral("other")));
    RecordingUI ui;
    ASSERT_TRUE(run({QStringLiteral("-restore"), kStrandby}, ui));
    EXPECT_EQ(ui.events(),
              (QStringList{QStringLiteral("alert Unable to restore preferences|Could not find a backup for this "
                                          "application."),
                           QStringLiteral("terminate")}));

    // Makes the service answer the listing with an error. The message comes back in the client
    // alert, which shows that the service's text reaches the user.
    ASSERT_TRUE(s_fake->setReply(QStringLiteral("/apps/files"), FakeService::Reply::error(QStringLiteral("Denied."))));
    RecordingUI failing;
    ASSERT_TRUE(run({QStringLiteral("-restore"), kStrandby}, failing));
    // The list holds no "terminate" entry, so run() returned because of the client's alert.
    EXPECT_EQ(failing.events(), QStringList{QStringLiteral("client alert Denied.")}) << "the program stays open";
}
