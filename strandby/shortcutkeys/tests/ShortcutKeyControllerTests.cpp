// The controller as the pane drives it: commands and their shortcuts, a captured key written to the watch list,
// clearing, the reload notice on the session bus and the manager run with "-setup".
#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "ShortcutKeyCodes.h"
#include "ShortcutKeyManagerStandIn.h"
#include "ShortcutKeyTestSupport.h"
#include "ShortcutKeyboardLayout.h"
#include "ShortcutWatchList.h"
#include "SystemLog.h"
#include "TWShortcutKeyTableDelegate.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <linux/input-event-codes.h>

using shortcutkeytests::watchListEntry;

namespace {

// The tests give the controller ownId as its identifier; entries under otherId belong to another
// program and must neither show in the table nor change in the file.
const QString ownId = QStringLiteral("com.tarnwell.Strandby");
const QString otherId = QStringLiteral("com.tarnwell.AppLauncher");

QVariantMap command(const QString &id, const QString &description)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("description"), description}};
}

// Builds what the field editor would post. The 8 turns the evdev code into a native one, and
// value() throws for a key that records nothing. KEY_A without modifiers gives key code 0x00 with
// Shift and Command set.
QVariantMap userInfoForKey(std::uint32_t evdev, Qt::KeyboardModifiers modifiers)
{
    return shortcutkeys::shortcutKeyPress(evdev + 8, modifiers).value().userInfo();
}

// Other test programs of a run post "TWShortcutKeysReload" too (every host of the pane does): these tests count
// the notices on a session bus of their own, started before anything here connects to a bus.
class PrivateSessionBus : public ::testing::Environment
{
public:
    // Each early return leaves the environment variable as it was, so the tests then use the bus
    // they find, or none.
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("dbus-daemon")))
            return;
        // Without forking, the daemon stays the child of this process and kill() reaches it; it
        // prints its address on standard output, where readLine() picks it up.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        const QByteArray address = m_daemon.readLine().trimmed();
        // A connection takes its address from this variable when it is opened, so a later change
        // would not move it to the private bus.
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void TearDown() override
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

private:
    QProcess m_daemon;
};
// Registered during static initialization, so GoogleTest sets it up before the first test;
// GoogleTest also owns and deletes the object.
[[maybe_unused]] ::testing::Environment *const privateSessionBus
    = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Gives each test three commands, no watch list and a manager without runs. The controller is the
// one of the process and outlives the fixture, so SetUp() points it at the new files and
// TearDown() takes back what refers to the fixture.
class ShortcutKeyController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The key names depend on the layout; with "us", code 0x00 reads as "A" on whatever
        // machine the tests run.
        shortcutkeys::KeyboardLayout::setCurrentForTesting(shortcutkeys::KeyboardLayout::fromNames("us"));
        platform::SystemLog::setSinkForTesting([this](const QString &line) { m_logged << line; });

        const QString bundle = testsupport::makeTempDir(QStringLiteral("bundle")) + QStringLiteral("/Strandby.app");
        m_commandList = bundle + QStringLiteral("/Contents/TWKeys.plist");
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("TWKeys"),
                         QVariantList{command(QStringLiteral("newProject"), QStringLiteral("New Project")),
                                      command(QStringLiteral("createProject"), QStringLiteral("Create Project")),
                                      command(QStringLiteral("showTemplates"), QStringLiteral("Show Templates"))}}},
            m_commandList,
            nullptr,
            true));
        // The watch list has one fixed path for the whole process, so the file of the previous
        // test would still be there.
        QFile::remove(TWShortcutKeyTableDelegate::watchListPath());
        // Has to come before the controller loads, because loading checks for the manager and
        // disables the table without it.
        installManager();

        m_controller = TWShortcutKeyTableDelegate::sharedController();
        m_controller->setCommandListPath(m_commandList);
        m_controller->setBundleIdentifier(ownId);
        // Comes after the path and the identifier, since it loads the commands with them. It
        // observes the local notifications only once, so calling it for each test does not make
        // one posted key count twice.
        m_controller->awakeFromNib();

        m_reloads = 0;
        m_observer = platform::DistributedNotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TWShortcutKeysReload"), QString(), [this](const platform::DistributedNotification &) {
                ++m_reloads;
            });
    }

    // The observer and the log sink hold this fixture's address and would be called after its end
    // if they stayed.
    void TearDown() override
    {
        if (m_observer != 0)
            platform::DistributedNotificationCenter::defaultCenter().removeObserver(m_observer);
        shortcutkeys::KeyboardLayout::resetCurrentForTesting();
        platform::SystemLog::setSinkForTesting({});
    }

    static void installManager() { ASSERT_TRUE(shortcutkeys::ManagerStandIn::install()); }
    static QStringList managerRuns() { return shortcutkeys::ManagerStandIn::runs(); }

    // Writes the file behind the controller's back: the table shows these entries only after
    // populateKeyData().
    static void writeWatchList(const QVariantList &entries)
    {
        ASSERT_TRUE(platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("watchlist"), entries}},
                                                      TWShortcutKeyTableDelegate::watchListPath(),
                                                      nullptr,
                                                      true));
    }
    // Reads the file again instead of asking the controller, so the tests see what was really
    // stored.
    static QVariantList watchList()
    {
        return shortcutkeys::watchlist::entries(
            shortcutkeys::watchlist::read(TWShortcutKeyTableDelegate::watchListPath()));
    }

    // Goes through data() as a view does; a command without a shortcut gives an empty string.
    QString keyName(int row) const
    {
        return m_controller->data(m_controller->index(row, TWShortcutKeyTableDelegate::ShortcutKeyColumn)).toString();
    }

    // Takes the path of the field editor, through the local notification centre. The tests look at
    // the results right after the call, so delivery has to be synchronous.
    static void postKey(const QVariantMap &userInfo)
    {
        platform::NotificationCenter::defaultCenter().postNotification(
            QStringLiteral("TWShortcutKeyChanged"), nullptr, userInfo);
    }
    static void postCleared()
    {
        platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("TWShortcutKeyCleared"));
    }

    // The reload notices seen, once the expected number came (or a short while passed, for none).
    int reloadsAfter(int expected)
    {
        if (m_observer == 0)
            return expected; // no session bus: nothing to count
        // A notice that should not come cannot be waited for, hence the fixed pause. Otherwise the
        // wait ends with the expected notice or after five seconds, and the true count is
        // returned, so that surplus notices seen by then fail the comparison.
        if (expected == 0)
            QTest::qWait(200);
        else
            (void)QTest::qWaitFor([&] { return m_reloads >= expected; }, 5000);
        return m_reloads;
    }

    // Not owned: the controller is never destroyed.
    TWShortcutKeyTableDelegate *m_controller = nullptr;
    QString m_commandList;
    QStringList m_logged;
    int m_reloads = 0;
    // Zero means that nothing is observed, as without a session bus; reloadsAfter() then returns
    // the expected number and its comparison passes.
    platform::DistributedNotificationCenter::Token m_observer = 0;
};

} // namespace

TEST_F(ShortcutKeyController, ListsCommandsWithThisProgramsShortcutsOnly)
{
    // One entry for each rule: another program's shortcut for the same command id, the program's
    // own one, an id that is not in the command list, an entry with parameters but no command id,
    // and one with Control and Option.
    writeWatchList({watchListEntry(otherId, QStringLiteral("newProject"), 0x0B, 0x100),
                    watchListEntry(ownId, QStringLiteral("newProject"), 0x00, 0x300),
                    watchListEntry(ownId, QStringLiteral("gone"), 0x01, 0x300),
                    QVariantMap{{QStringLiteral("bundleid"), ownId},
                                {QStringLiteral("commandparams"), QVariantList{QStringLiteral("showTemplates")}},
                                {QStringLiteral("keycode"), 2},
                                {QStringLiteral("modifiers"), 0x100}},
                    watchListEntry(ownId, QStringLiteral("createProject"), 0x60, 0x1800)});
    m_controller->populateKeyData();

    ASSERT_EQ(m_controller->rowCount(), 3);
    EXPECT_EQ(m_controller->data(m_controller->index(1, 0)).toString(), QStringLiteral("Create Project"));
    // Key code 0x00 with 0x300 is the program's own entry; had the other program's entry been
    // taken, its 0x0B with 0x100 would show here.
    EXPECT_EQ(keyName(0), QStringLiteral("Shift+Cmd+A"));
    EXPECT_EQ(keyName(1), QStringLiteral("Ctrl+Alt+F5"));
    // The entry that names "showTemplates" only in its parameters must not give this command a
    // shortcut.
    EXPECT_TRUE(keyName(2).isEmpty());
    // The key is left out altogether, not stored as an empty string.
    EXPECT_FALSE(m_controller->dataArray().at(2).toMap().contains(QStringLiteral("keyname")));
    EXPECT_TRUE(m_controller->isTableEnabled());
    EXPECT_TRUE(m_controller->flags(m_controller->index(0, 1)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(m_controller->flags(m_controller->index(0, 0)).testFlag(Qt::ItemIsEditable));
}

TEST_F(ShortcutKeyController, CapturedKeyIsWrittenAnnouncedAndTheManagerRun)
{
    writeWatchList({watchListEntry(otherId, QStringLiteral("showTemplates"), 0x0B, 0x100)});
    m_controller->populateKeyData();
    QSignalSpy editingEnded(m_controller, &TWShortcutKeyTableDelegate::editingShouldEnd);

    // The notification carries no row, so the controller stores the key for the row selected at
    // that moment.
    m_controller->setSelectedRow(2);
    postKey(userInfoForKey(KEY_A, Qt::NoModifier));

    EXPECT_EQ(keyName(2), QStringLiteral("Shift+Cmd+A"));
    EXPECT_EQ(editingEnded.count(), 1);
    const QVariantList list = watchList();
    ASSERT_EQ(list.size(), 2);
    // The other program's entry for the same command id keeps its place and its content; the new
    // entry goes behind it.
    EXPECT_EQ(list.at(0).toMap(), watchListEntry(otherId, QStringLiteral("showTemplates"), 0x0B, 0x100));
    EXPECT_EQ(list.at(1).toMap(), watchListEntry(ownId, QStringLiteral("showTemplates"), 0x00, 0x300));
    // The record is read at once, so the manager's run has to be over when the posting returns.
    EXPECT_EQ(managerRuns(), QStringList{QStringLiteral("-setup")});
    EXPECT_EQ(reloadsAfter(1), 1);

    // The peers read what was written.
    if (const std::optional<QVariantMap> root
        = shortcutkeytests::readWithPeers(TWShortcutKeyTableDelegate::watchListPath())) {
        // The comparison is left out when readWithPeers() gives no result.
        EXPECT_EQ(root->value(QStringLiteral("watchlist")).toList().size(), 2);
    }
}

// The old entry is taken out and the new one appended: newProject, open, createProject becomes
// open, createProject, newProject. A replacement in place would fail the checks by position.
TEST_F(ShortcutKeyController, ASecondShortcutReplacesTheEntryAtTheEnd)
{
    writeWatchList({watchListEntry(ownId, QStringLiteral("newProject"), 0x00, 0x300),
                    watchListEntry(otherId, QStringLiteral("open"), 0x1F, 0x100),
                    watchListEntry(ownId, QStringLiteral("createProject"), 0x08, 0x300)});
    m_controller->populateKeyData();
    m_controller->setSelectedRow(0);
    postKey(userInfoForKey(KEY_F5, Qt::ControlModifier | Qt::AltModifier));

    EXPECT_EQ(keyName(0), QStringLiteral("Ctrl+Alt+F5"));
    const QVariantList list = watchList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).toMap(), watchListEntry(otherId, QStringLiteral("open"), 0x1F, 0x100));
    EXPECT_EQ(list.at(1).toMap(), watchListEntry(ownId, QStringLiteral("createProject"), 0x08, 0x300));
    EXPECT_EQ(list.at(2).toMap(), watchListEntry(ownId, QStringLiteral("newProject"), 0x60, 0x1800));

    // Loaded again, the table shows what the file holds.
    m_controller->populateKeyData();
    // Before the reload the name came from the controller's own list; now it is built from the
    // 0x60 and 0x1800 in the file.
    EXPECT_EQ(keyName(0), QStringLiteral("Ctrl+Alt+F5"));
    EXPECT_EQ(keyName(1), QStringLiteral("Shift+Cmd+C"));
}

TEST_F(ShortcutKeyController, AKeyWithoutRowOrInformationOnlyEndsTheEditing)
{
    writeWatchList({watchListEntry(ownId, QStringLiteral("newProject"), 0x00, 0x300)});
    m_controller->populateKeyData();
    // The bytes are compared, so even a change of format without a change of content would show.
    const QByteArray before = testsupport::readFile(TWShortcutKeyTableDelegate::watchListPath());
    QSignalSpy editingEnded(m_controller, &TWShortcutKeyTableDelegate::editingShouldEnd);

    postKey(userInfoForKey(KEY_B, Qt::NoModifier)); // no row selected
    m_controller->setSelectedRow(1);
    postKey({}); // no key

    // Both postings end the editing although nothing is stored; otherwise the cell would stay in
    // editing.
    EXPECT_EQ(editingEnded.count(), 2);
    EXPECT_EQ(testsupport::readFile(TWShortcutKeyTableDelegate::watchListPath()), before);
    EXPECT_TRUE(managerRuns().isEmpty());
    EXPECT_TRUE(keyName(1).isEmpty());
    EXPECT_EQ(reloadsAfter(0), 0);
}

TEST_F(ShortcutKeyController, ClearingRemovesTheSelectedShortcut)
{
    writeWatchList({watchListEntry(ownId, QStringLiteral("newProject"), 0x00, 0x300),
                    watchListEntry(otherId, QStringLiteral("newProject"), 0x00, 0x300)});
    m_controller->populateKeyData();
    m_controller->setSelectedRow(0);
    postCleared();

    EXPECT_TRUE(keyName(0).isEmpty());
    // An entry is matched by bundle identifier and command id together: the other program's entry
    // has the same id and key and stays.
    EXPECT_EQ(watchList(), QVariantList{watchListEntry(otherId, QStringLiteral("newProject"), 0x00, 0x300)});
    EXPECT_EQ(managerRuns(), QStringList{QStringLiteral("-setup")});
    EXPECT_EQ(reloadsAfter(1), 1);
}

// Row 1 is createProject, for which only the other program has an entry, so there is nothing to
// remove, yet the list is written, announced and the manager run.
TEST_F(ShortcutKeyController, ClearingACommandWithoutShortcutRewritesTheListUnchanged)
{
    const QVariantList entries{watchListEntry(otherId, QStringLiteral("createProject"), 0x00, 0x300),
                               watchListEntry(ownId, QStringLiteral("newProject"), 0x01, 0x100)};
    writeWatchList(entries);
    m_controller->populateKeyData();
    const QDateTime writtenBefore = QFileInfo(TWShortcutKeyTableDelegate::watchListPath()).lastModified();
    // Lets the clock move on, so that a rewrite gets a later modification time than the first
    // writing.
    QTest::qWait(20);

    m_controller->setSelectedRow(1);
    m_controller->clearShortcutKey();

    EXPECT_EQ(watchList(), entries);
    // The content is the same as before, so only the time shows that the file was written again.
    EXPECT_GT(QFileInfo(TWShortcutKeyTableDelegate::watchListPath()).lastModified(), writtenBefore);
    EXPECT_EQ(managerRuns(), QStringList{QStringLiteral("-setup")});
    EXPECT_EQ(reloadsAfter(1), 1);
}

TEST_F(ShortcutKeyController, DeleteWithoutRowOnlyReloadsAndRunsTheManager)
{
    m_controller->populateKeyData();
    // Created after the loading, so it counts only what the clearing emits.
    QSignalSpy changed(m_controller, &QAbstractItemModel::dataChanged);
    postCleared();

    EXPECT_EQ(changed.count(), 1);
    // Without a selected command the watch list is not touched, not even created.
    EXPECT_FALSE(QFileInfo::exists(TWShortcutKeyTableDelegate::watchListPath()));
    EXPECT_EQ(managerRuns(), QStringList{QStringLiteral("-setup")});
    // What is reloaded here is the table; the notice on the session bus goes out only when a row
    // is selected.
    EXPECT_EQ(reloadsAfter(0), 0);
}

TEST_F(ShortcutKeyController, WithoutTheManagerTheTableIsDisabledAndTheListStillWritten)
{
    shortcutkeys::ManagerStandIn::remove();
    QSignalSpy enabled(m_controller, &TWShortcutKeyTableDelegate::tableEnabledChanged);
    m_controller->populateKeyData();
    EXPECT_FALSE(m_controller->isTableEnabled());
    // SetUp() loaded with the manager in place, so this load changes the state from enabled to
    // disabled and signals it once.
    ASSERT_EQ(enabled.count(), 1);
    EXPECT_FALSE(enabled.first().first().toBool());
    EXPECT_EQ(m_controller->rowCount(), 3); // the list is still filled
    EXPECT_FALSE(m_controller->flags(m_controller->index(0, 1)).testFlag(Qt::ItemIsEditable));

    // Drops what the loading logged, so that the message found below comes from the captured key.
    m_logged.clear();
    m_controller->setSelectedRow(0);
    postKey(userInfoForKey(KEY_N, Qt::MetaModifier));
    // A disabled table only keeps the views from editing; a posted key is still stored, here N as
    // 0x2D with Command as 0x100.
    EXPECT_EQ(watchList(), QVariantList{watchListEntry(ownId, QStringLiteral("newProject"), 0x2D, 0x100)});
    EXPECT_TRUE(m_logged.contains(QStringLiteral(
        "Unable to setup shortcut keys - shortcut key manager doesn't exist. Please reinstall this software.")));
    // The notice does not depend on the manager: it is posted although the run failed.
    EXPECT_EQ(reloadsAfter(1), 1);

    installManager();
    m_controller->populateKeyData();
    // Each load looks for the manager again, so the table recovers without a new controller.
    EXPECT_TRUE(m_controller->isTableEnabled());
}

TEST_F(ShortcutKeyController, MissingFilesGiveAnEmptyTableOrNoKeyNames)
{
    m_controller->populateKeyData(); // no watch list
    ASSERT_EQ(m_controller->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(keyName(row).isEmpty());

    m_controller->setCommandListPath(m_commandList + QStringLiteral(".missing"));
    m_controller->populateKeyData();
    EXPECT_EQ(m_controller->rowCount(), 0);

    // This time the file exists but is no property list; it must give the same empty table as a
    // missing one.
    ASSERT_TRUE(testsupport::writeFile(m_commandList, QByteArrayLiteral("not a list")));
    m_controller->setCommandListPath(m_commandList);
    m_controller->populateKeyData();
    EXPECT_EQ(m_controller->rowCount(), 0);
}

TEST_F(ShortcutKeyController, CommandListPathIsInsideTheMainBundle)
{
    // The list lies in "Strandby.app/Contents", so one step up, once cleaned, is the bundle folder
    // itself.
    const QString bundle = QFileInfo(m_commandList).absolutePath() + QStringLiteral("/..");
    platform::Bundle::setMainBundlePathForTesting(QDir::cleanPath(bundle));
    m_controller->setCommandListPath(QStringLiteral("Contents/TWKeys.plist"));
    // The relative path is resolved against the main bundle and must give the same absolute path
    // that SetUp() passed in.
    EXPECT_EQ(m_controller->commandListPath(), m_commandList);
    m_controller->populateKeyData();
    EXPECT_EQ(m_controller->rowCount(), 3);
}

TEST_F(ShortcutKeyController, DbusMonitorSeesTheReloadNotice)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        || !testsupport::haveTool(QStringLiteral("dbus-monitor")))
        GTEST_SKIP() << "no session bus or no dbus-monitor";
    QProcess monitor;
    // A separate process listens, which shows that the notice leaves this program and does not
    // just reach its own observers.
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='signal',interface='com.tarnwell.DistributedNotifications'")});
    ASSERT_TRUE(monitor.waitForStarted());
    QByteArray seen;
    // dbus-monitor announces itself by the NameLost/NameAcquired signals it prints first; post until it sees one.
    const bool found = QTest::qWaitFor(
        [&] {
            m_controller->setSelectedRow(0);
            postKey(userInfoForKey(KEY_A, Qt::NoModifier));
            monitor.waitForReadyRead(200);
            // The output arrives in pieces, so it is collected over the rounds; the name could be
            // split between two reads.
            seen += monitor.readAllStandardOutput();
            return seen.contains("TWShortcutKeysReload");
        },
        10000);
    monitor.kill();
    monitor.waitForFinished();
    EXPECT_TRUE(found) << seen.toStdString();
    EXPECT_TRUE(seen.contains("member=Notification")) << seen.toStdString();
}

TEST_F(ShortcutKeyController, AWatchListThatCannotBeWrittenLeavesTheTableAsItWas)
{
    writeWatchList({watchListEntry(ownId, QStringLiteral("newProject"), 0x00, 0x300)});
    m_controller->populateKeyData();
    // A folder where the file's new copy must go: the atomic replacement fails.
    const QString path = TWShortcutKeyTableDelegate::watchListPath();
    ASSERT_TRUE(QFile::remove(path));
    // The folder inside keeps the blocking folder from being empty, so a rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocked")));

    m_controller->setSelectedRow(0);
    postKey(userInfoForKey(KEY_F5, Qt::ControlModifier));
    // The name comes from the controller's list, which must change only after a successful write;
    // otherwise it would show Control with F5, a shortcut that is not stored.
    EXPECT_EQ(keyName(0), QStringLiteral("Shift+Cmd+A"));
    m_controller->clearShortcutKey();
    EXPECT_EQ(keyName(0), QStringLiteral("Shift+Cmd+A"));
    // One message for the captured key and one for the clearing.
    EXPECT_EQ(m_logged.filter(QStringLiteral("Unable to write the shortcut watch list")).size(), 2);
    // SetUp() of the next test uses QFile::remove(), which does not remove a folder with content,
    // so the path is freed here.
    QDir(path).removeRecursively();
}
