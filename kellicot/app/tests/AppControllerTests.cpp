// Kellicot's application controller without windows: start-up, the volume list and mounts, the hand-over of a second
// start, the quit question and the toolbar's and tables' actions, driven through a recording window.
#include "AppController.h"
#include "KellicotPreferences.h"
#include "MainThread.h"
#include "UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>

namespace {

using kellicot::AppController;
using kellicot::ToolbarState;

// What the controller asked of the window; questions answer from a queue (the default button when it is empty).
class RecordingWindow : public kellicot::AppControllerInterface
{
public:
    // Answers follow button positions: 1 is the first button, 0 the second and -1 the third, so
    // {-1} against "Confirm,Cancel,Confirm & Remove" picks "Confirm & Remove". The question is
    // stored as message|informative|buttons, which lets a test compare the texts with a single
    // string.
    int runQuestion(const QString &message, const QString &informative, const QStringList &buttons) override
    {
        questions << message + QLatin1Char('|') + informative + QLatin1Char('|') + buttons.join(QLatin1Char(','));
        // The callback runs after the question is recorded and before the answer is taken, so it
        // sees the controller exactly as it stands while someone is still deciding.
        if (whileAsking)
            whileAsking();
        // Answers are used up from the front. With none left the result is 1, the first button,
        // which is why the erase and ignore tests go through without queuing anything.
        return answers.isEmpty() ? 1 : answers.takeFirst();
    }
    // Message and informative text are joined with a bar, as in the questions, and the sheets pile
    // up in order, so a test can also count them to prove that no second one appeared.
    void showAlertSheet(const QString &message, const QString &informative) override
    {
        sheets << message + QLatin1Char('|') + informative;
    }
    // The informative text is dropped here, so tests on alerts can check the message alone.
    void showAlert(const QString &message, const QString &) override { alerts << message; }
    void activateApplication() override { ++activations; }
    // Keeps just the latest state pushed by the controller; earlier ones are overwritten.
    void setToolbarState(const ToolbarState &state) override { toolbar = state; }
    void setAutomaticTransferSelected(bool selected) override { automaticSelected = selected; }
    // Supplies the rows for actions called without a row list, such as transfer(false). Unlike the
    // answers, the selection stays until a test changes it.
    QList<int> selectedVolumeRows() override { return selection; }

    QStringList questions, sheets, alerts;
    QList<int> answers, selection;
    // Runs while a question is up (the person reading it).
    std::function<void()> whileAsking;
    int activations = 0;
    ToolbarState toolbar;
    bool automaticSelected = false;
};

// Fixture that replaces the system behind the controller with hooks over plain members: mount()
// fills the mounted paths and types, the hooks read them back, and actions with an effect outside
// the program are written to m_log as short words plus a name or path. Tests prepare settings,
// mounts and hooks first, then call controller() to start up over them.
class AppControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The domain is emptied before it is opened, because stored settings outlive a test and
        // would otherwise leak into the next one's start-up.
        platform::UserDefaults::removePersistentDomainForName(
            QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
        m_defaults
            = std::make_unique<platform::UserDefaults>(QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
        m_preferences = std::make_unique<kellicot::KellicotPreferences>(*m_defaults);
        m_folder = testsupport::makeTempDir(QStringLiteral("kapp"));
        // The volume root is a subfolder of the temporary folder, so a path such as m_folder +
        // "/dest" lies outside it and belongs to no volume.
        m_root = m_folder + QStringLiteral("/media");
        QDir().mkpath(m_root);
        // Nothing takes paths out of this list, not even an unmount or an eject, so a later full
        // listing finds those volumes again.
        m_hooks.mountedVolumes = [this] { return m_mounted; };
        // A path that was never mounted through mount() gets -1, the same type as a volume that is
        // not a card.
        m_hooks.volumeType = [this](const QString &path) { return m_types.value(path, -1); };
        m_hooks.volumeRoots = [this] { return QStringList{m_root}; };
        // This hook and the next share m_automatic, so a switch made by the controller is what it
        // reads back, while a test can set the flag directly without leaving an "agents" line in
        // the log.
        m_hooks.kellicotEnabled = [this] { return m_automatic; };
        m_hooks.setKellicotEnabled = [this](bool on) {
            m_automatic = on;
            m_log << (on ? QStringLiteral("agents on") : QStringLiteral("agents off"));
        };
        // Reports success but leaves the volume mounted, as the unmount notice comes separately
        // through volumeDidUnmount.
        m_hooks.ejectVolume = [this](const std::shared_ptr<TWVolume> &v) {
            m_log << QStringLiteral("eject ") + v->name();
            return true;
        };
        m_hooks.eraseVolume
            = [this](const std::shared_ptr<TWVolume> &v) { m_log << QStringLiteral("erase ") + v->name(); };
        m_hooks.doneFlagCheck
            = [this](const std::shared_ptr<TWVolume> &v) { m_log << QStringLiteral("flag ") + v->name(); };
        // A path without an entry gives no value at all, which is how a test plays a disk whose
        // information cannot be read.
        m_hooks.diskInfo = [this](const QString &path) -> std::optional<QVariantMap> {
            if (!m_diskInfo.contains(path))
                return std::nullopt;
            return m_diskInfo.value(path).toMap();
        };
        // One call makes one log line with the folders joined by commas, so the log shows both the
        // order of the folders and whether they were revealed together.
        m_hooks.showFolders = [this](const QStringList &folders) {
            m_log << QStringLiteral("show ") + folders.join(QLatin1Char(','));
            return true;
        };
        // Really deletes the folder besides logging it, so tests can check the disk as well as the
        // call.
        m_hooks.removeFile = [this](const QString &path) {
            m_log << QStringLiteral("remove ") + path;
            return QDir(path).removeRecursively();
        };
        // No copying takes place: the volume just turns to copying at once, so the rest of the
        // controller treats it as busy. A test that needs a real copy sets this hook to null
        // before the controller is built.
        m_hooks.queueVolume = [this](const std::shared_ptr<TWVolume> &v) {
            m_log << QStringLiteral("queue ") + v->name();
            v->setStatus(TWVolume::kStatusCopying);
        };
        // Empty post actions keep tests that do not care about them free of side effects; two
        // tests replace this hook with null or with their own function.
        m_hooks.transfer.performPostActions = [](const std::shared_ptr<TWVolume> &) {};
    }

    // Builds and initialises the controller on first use, so settings and hooks that matter at
    // start-up must be in place before the first call. After m_controller.reset() the next call
    // acts as a fresh start over the same stored settings, which several tests rely on.
    AppController &controller()
    {
        if (!m_controller) {
            m_controller = std::make_unique<AppController>(&m_window, *m_preferences, m_hooks);
            m_controller->init();
        }
        return *m_controller;
    }
    // A mounted card (type >= 0) or other volume (-1) under the volume root.
    QString mount(const QString &name, std::int64_t type)
    {
        // Creates the folder and registers it with the hooks, but does not tell the controller.
        // Volumes mounted before start-up are found by the listing; for later ones the test passes
        // the returned path to volumeDidMount itself.
        const QString path = m_root + QLatin1Char('/') + name;
        QDir().mkpath(path);
        m_mounted << path;
        m_types.insert(path, type);
        return path;
    }
    QStringList names() const
    {
        // Reads m_controller directly, so controller() must have been called since the last reset,
        // or the pointer is null. The same holds for setStatuses.
        QStringList list;
        for (const auto &volume : m_controller->dataArray())
            list << volume->name();
        return list;
    }
    void setStatuses(const QList<std::int64_t> &statuses)
    {
        // Statuses are given in row order. A shorter list leaves the remaining rows as they are; a
        // longer one would index past the end of the volumes.
        const auto volumes = m_controller->dataArray();
        for (int i = 0; i < statuses.size(); ++i)
            volumes.at(i)->setStatus(statuses.at(i));
    }

    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<kellicot::KellicotPreferences> m_preferences;
    QString m_folder, m_root;
    QStringList m_mounted, m_log;
    QHash<QString, std::int64_t> m_types;
    QVariantMap m_diskInfo;
    bool m_automatic = false;
    AppController::Hooks m_hooks;
    RecordingWindow m_window;
    // Declared last and therefore destroyed first, while the window it points to and the
    // preferences it was given still exist.
    std::unique_ptr<AppController> m_controller;
};

// With the engine's own post actions plugged in, the controller ends cleanly: the post actions unhook themselves
// from the engine before it goes.
TEST_F(AppControllerTest, EndsWithItsOwnPostActions)
{
    // Null instead of the fixture's empty function makes the controller set up its own post
    // actions, which the check for a non-null postActions() confirms.
    m_hooks.transfer.performPostActions = nullptr;
    controller().awakeFromNib({});
    EXPECT_NE(m_controller->postActions(), nullptr);
    // Ending it here, inside the test body, makes the teardown the thing under test.
    m_controller.reset();
}

TEST(AppControllerRules, VolumeOfAPathIsItsFirstComponentBelowARoot)
{
    // Two roots of different depth show that the volume is found relative to the matching root and
    // not at a fixed depth: CARD is the third component of its path, RAID the second.
    const QStringList roots{QStringLiteral("/media/me"), QStringLiteral("/mnt")};
    const struct
    {
        // "/media/meat/X" begins with the same characters as the root "/media/me", so a bare
        // prefix comparison would wrongly match it; a root has to end at a path separator.
        const char *path, *volume;
    } cases[] = {{"/media/me/CARD/DCIM/A.MOV", "/media/me/CARD"},
                 {"/media/me/CARD", "/media/me/CARD"},
                 {"/media/me/CARD/", "/media/me/CARD"},
                 {"/media/me", ""},
                 {"/media/meat/X", ""},
                 {"/mnt/RAID/Transferred Media", "/mnt/RAID"},
                 {"/home/me/Documents/Transferred Media", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(AppController::volumeMountPointForPath(QString::fromUtf8(c.path), roots), QString::fromUtf8(c.volume))
            << c.path;
}

// The older setting: strings become selected records in order, other elements are skipped, the key goes, and the
// conversion overwrites a list stored beside it. An empty list falls back to the default only in memory.
TEST_F(AppControllerTest, StartUpConvertsDestinationsAndFallsBackInMemory)
{
    // The 7 is the element that is not a string: from three elements the records for "/a" and "/b"
    // remain, in that order.
    m_defaults->setObject(QVariantList{QStringLiteral("/a"), 7, QStringLiteral("/b")}, QStringLiteral("destinations"));
    // The newer key already holds "/old", so the test can tell an overwritten list from a merged
    // one, which would still contain it.
    m_defaults->setObject(
        QVariantList{QVariantMap{{QStringLiteral("selected"), 0}, {QStringLiteral("path"), QStringLiteral("/old")}}},
        QStringLiteral("destinationList"));
    controller();
    const QVariantList expected
        = kellicot::KellicotPreferences::destinationRecords({QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_EQ(m_controller->destinationList(), expected);
    // The stored domain is read directly, because the controller's own list would look right even
    // if the conversion had never been written back.
    const QVariantMap stored = platform::UserDefaults::persistentDomainForName(m_defaults->domain());
    EXPECT_EQ(stored.value(QStringLiteral("destinationList")).toList(), expected);
    EXPECT_FALSE(stored.contains(QStringLiteral("destinations")));

    // The first controller has to go before the empty list is stored, so that the next call to
    // controller() performs a whole start-up over it.
    m_controller.reset();
    m_defaults->setObject(QVariantList{}, QStringLiteral("destinationList"));
    controller();
    EXPECT_EQ(m_controller->destinationList(), QVariantList{kellicot::KellicotPreferences::defaultDestination()});
    // The fallback must not reach the settings: the controller shows the default destination while
    // the stored list is still empty.
    EXPECT_EQ(platform::UserDefaults::persistentDomainForName(m_defaults->domain())
                  .value(QStringLiteral("destinationList"))
                  .toList(),
              QVariantList{});
}

TEST_F(AppControllerTest, ConcurrentThreadsBelowOneBecomesTwo)
{
    // The pairs sit on both sides of the limit: 0 and -1 are raised to 2, while 1 is a valid
    // choice and stays 1, so the replacement value is not the same as the minimum.
    for (const auto &[stored, expected] : {std::pair{0, 2}, std::pair{-1, 2}, std::pair{1, 1}, std::pair{3, 3}}) {
        m_controller.reset();
        m_defaults->setInteger(stored, QStringLiteral("concurrentThreads"));
        controller().awakeFromNib({});
        EXPECT_EQ(m_preferences->concurrentThreads(), expected) << stored;
        // A second call on the same controller is counted but builds nothing new. The count is 2
        // in each round because every round starts with a fresh controller.
        controller().awakeFromNib({});
        EXPECT_EQ(controller().awakeCount(), 2);
    }
}

// Ignored cards and drives holding a destination (selected or not) are not listed and not queued on mount; their
// done-flag check still runs. Offline destination drives are named once each.
TEST_F(AppControllerTest, ListingLeavesOutIgnoredAndDestinationDrives)
{
    mount(QStringLiteral("A001"), 0);
    mount(QStringLiteral("SKIPME"), 4);
    mount(QStringLiteral("RAID"), -1);
    mount(QStringLiteral("SPARE"), -1);
    m_preferences->addIgnoredVolume(QStringLiteral("SKIPME"));
    // The five records cover a selected and an unselected destination on mounted drives, a missing
    // drive named by two records, and a folder outside the volume root. The last belongs to no
    // volume, so it can neither hide a row nor count as offline.
    m_defaults->setObject(
        QVariantList{
            QVariantMap{{QStringLiteral("selected"), 1},
                        {QStringLiteral("path"), m_root + QStringLiteral("/RAID/Media")}},
            QVariantMap{{QStringLiteral("selected"), 0}, {QStringLiteral("path"), m_root + QStringLiteral("/SPARE")}},
            QVariantMap{{QStringLiteral("selected"), 1}, {QStringLiteral("path"), m_root + QStringLiteral("/GONE/x")}},
            QVariantMap{{QStringLiteral("selected"), 0}, {QStringLiteral("path"), m_root + QStringLiteral("/GONE/y")}},
            QVariantMap{{QStringLiteral("selected"), 1},
                        {QStringLiteral("path"), m_folder + QStringLiteral("/local")}}},
        QStringLiteral("destinationList"));
    // Set before start-up, because awakeFromNib passes the setting on to the window, as checked
    // below.
    m_automatic = true;
    controller().awakeFromNib({});
    EXPECT_EQ(names(), QStringList{QStringLiteral("A001")});
    // GONE appears once although two records lie on it, since drives are reported and not paths.
    // "/local" is missing from the text because it is not on a removable volume.
    EXPECT_EQ(m_window.sheets,
              QStringList{QStringLiteral("Destinations offline|The following destination drives are offline:\nGONE")});
    EXPECT_TRUE(m_window.automaticSelected);
    // The listing leaves three of these four out, yet the check must reach them as well, so
    // leaving a volume out may not end its handling early.
    for (const char *name : {"A001", "SKIPME", "RAID", "SPARE"})
        EXPECT_TRUE(m_log.contains(QStringLiteral("flag ") + QLatin1String(name))) << name;

    // Start-up has written flag lines already; clearing them lets the comparison below hold
    // exactly what the two mounts caused.
    m_log.clear();
    const QString card = mount(QStringLiteral("SKIPME"), 4);
    controller().volumeDidMount(card);
    const QString other = mount(QStringLiteral("B002"), 0);
    controller().volumeDidMount(other);
    // The order matters too: for B002 the done-flag check comes before the queuing. SKIPME stops
    // after its check.
    EXPECT_EQ(m_log,
              (QStringList{QStringLiteral("flag SKIPME"), QStringLiteral("flag B002"), QStringLiteral("queue B002")}));
}

// A mount adds a row (queued only for a waiting card with automatic transfer on); an unmount during a copy resets
// the volume and says so once; a second unmount of the path finds nothing; "Finishing..." leaves without the alert.
TEST_F(AppControllerTest, MountsAndUnmounts)
{
    controller().awakeFromNib({});
    EXPECT_TRUE(names().isEmpty());
    controller().volumeDidMount(mount(QStringLiteral("A001"), 0));
    controller().volumeDidMount(mount(QStringLiteral("USB"), -1));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("A001"), QStringLiteral("USB")}));
    EXPECT_FALSE(m_log.contains(QStringLiteral("queue A001")));

    // Switching the flag later affects new mounts alone: A001, listed while it was off, is not
    // queued afterwards.
    m_automatic = true;
    controller().volumeDidMount(mount(QStringLiteral("B002"), 0));
    controller().volumeDidMount(mount(QStringLiteral("DISK"), -1));
    EXPECT_TRUE(m_log.contains(QStringLiteral("queue B002")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("queue DISK")));

    // The shared pointer keeps the volume alive after its row has gone, so its status can still be
    // read after the unmount.
    const auto a001 = controller().dataArray().at(0);
    a001->setStatus(TWVolume::kStatusCopying);
    controller().volumeDidUnmount(a001->path());
    // The interrupted volume goes back to waiting and not to an error or canceled state.
    EXPECT_EQ(a001->status(), TWVolume::kStatusWaiting);
    EXPECT_EQ(m_window.sheets,
              QStringList{QStringLiteral("Transfer interrupted|The source drive was unmounted mid-transfer.")});
    controller().volumeDidUnmount(a001->path());
    EXPECT_EQ(m_window.sheets.size(), 1);

    // With A001 gone the rows are USB, B002, DISK, so B002 has moved from index 2 to index 1.
    const auto b002 = controller().dataArray().at(1);
    EXPECT_EQ(b002->name(), QStringLiteral("B002"));
    // The queue hook had left B002 copying. In the finishing state the unmount must remove the row
    // without a second sheet, so the count stays at 1.
    b002->setStatus(TWVolume::kStatusFinishing);
    controller().volumeDidUnmount(b002->path());
    EXPECT_EQ(m_window.sheets.size(), 1);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("USB"), QStringLiteral("DISK")}));
}

// "-kellicotVolume": only with automatic transfer on, only with a path after it, only the listed volume with
// exactly that path; a second start's hand-over does the same unless the volume is busy already.
TEST_F(AppControllerTest, KellicotVolumeArgumentAndHandOver)
{
    const QString a = mount(QStringLiteral("A001"), 0);
    mount(QStringLiteral("B002"), 0);
    // Activation and queuing are judged apart: in the third case the trailing slash matches no
    // listed volume, so nothing is queued, but the application still comes to the front. The first
    // case also shows that start-up by itself does not queue the waiting B002.
    const struct
    {
        bool automatic;
        QStringList arguments;
        int activations;
        QStringList queued;
    } cases[] = {
        {true, {QStringLiteral("-kellicotVolume"), a}, 1, {QStringLiteral("queue A001")}},
        {true, {QStringLiteral("-x"), QStringLiteral("-kellicotVolume")}, 0, {}},
        {true, {QStringLiteral("-kellicotVolume"), a + QStringLiteral("/")}, 1, {}},
        {false, {QStringLiteral("-kellicotVolume"), a}, 0, {}},
    };
    for (const auto &c : cases) {
        m_controller.reset();
        // Assigning a new value clears the records but keeps the window's address, which each new
        // controller is given. It is done after the old controller has ended.
        m_window = RecordingWindow();
        m_log.clear();
        m_automatic = c.automatic;
        controller().awakeFromNib(c.arguments);
        EXPECT_EQ(m_window.activations, c.activations) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(m_log.filter(QStringLiteral("queue")), c.queued) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }

    // Hand-over: A001 is copying from the first start; B002 is waiting and not queued.
    m_log.clear();
    // The controller from the last case lives on here. It started with automatic transfer off, so
    // the hand-over has to look at the current setting and not at one remembered from start-up.
    m_automatic = true;
    controller().dataArray().at(0)->setStatus(TWVolume::kStatusCopying);
    controller().handOverVolume(a);
    controller().handOverVolume(m_root + QStringLiteral("/B002"));
    EXPECT_EQ(m_log.filter(QStringLiteral("queue")), QStringList{QStringLiteral("queue B002")});
    // Finishing counts as busy just as copying does, so the number of queue lines stays at 1.
    controller().dataArray().at(1)->setStatus(TWVolume::kStatusFinishing);
    controller().handOverVolume(m_root + QStringLiteral("/B002"));
    EXPECT_EQ(m_log.filter(QStringLiteral("queue")).size(), 1);
    // Done is no longer busy: handing over a finished card queues it once more, which brings the
    // count to 2.
    controller().dataArray().at(1)->setStatus(TWVolume::kStatusDone);
    controller().handOverVolume(m_root + QStringLiteral("/B002"));
    EXPECT_EQ(m_log.filter(QStringLiteral("queue")).size(), 2);
}

TEST_F(AppControllerTest, QuitAsksOnlyWhileCopyingVerifyingOrFormatting)
{
    mount(QStringLiteral("A"), 0);
    mount(QStringLiteral("B"), 0);
    controller().awakeFromNib({});
    // One busy volume is enough, whichever row it is in: {5, 2} asks because of the second and {1,
    // 7} because of the first, while {7, 5}, {4, 0} and {6, -1} quit without a question.
    const struct
    {
        std::int64_t first, second;
        bool asks;
    } cases[] = {{7, 5, false}, {4, 0, false}, {6, -1, false}, {5, 2, true}, {1, 7, true}, {3, 0, true}};
    for (const auto &c : cases) {
        setStatuses({c.first, c.second});
        m_window.questions.clear();
        // 0 is "Cancel", the second button, so a quit that asks is refused and one that does not
        // ask goes through. The queue is set anew because an unasked question leaves its answer
        // unused.
        m_window.answers = {0};
        const bool quits = controller().applicationShouldTerminate();
        EXPECT_EQ(!m_window.questions.isEmpty(), c.asks) << c.first << "," << c.second;
        EXPECT_EQ(quits, !c.asks);
    }
    setStatuses({2, 0});
    m_window.answers = {1};
    EXPECT_TRUE(controller().applicationShouldTerminate());
    // The last question is taken because the final case of the loop asked one too and the list was
    // not cleared since.
    EXPECT_EQ(m_window.questions.last(),
              QStringLiteral("File operations are in progress. Are you sure you wish to quit?|This will cancel any "
                             "transfers.|Quit,Cancel"));
}

TEST_F(AppControllerTest, ToolbarFollowsTheSelection)
{
    for (int i = 0; i < 4; ++i)
        mount(QStringLiteral("V%1").arg(i), i == 3 ? -1 : 0);
    controller().awakeFromNib({});
    // The rows become done, waiting, verifying and not a card, and the row lists below pick their
    // mixtures from these four.
    setStatuses({5, 0, 2, -2});
    const ToolbarState none;
    // An empty selection has to give the default-constructed state, not the state left by an
    // earlier selection.
    EXPECT_EQ(controller().toolbarStateForRows({}), none);
    const ToolbarState doneAndWaiting = controller().toolbarStateForRows({0, 1});
    EXPECT_FALSE(doneAndWaiting.transferShowsCancel);
    EXPECT_TRUE(doneAndWaiting.eraseEnabled && doneAndWaiting.ejectEnabled && doneAndWaiting.transferEnabled);
    // One volume with something to show is enough: row 0 is done, so the item is enabled although
    // row 1 is still waiting. The pair {1, 3} below has none and disables it.
    EXPECT_TRUE(doneAndWaiting.revealTransferredEnabled);
    // A single busy row turns the item into cancel for the whole selection and blocks erasing and
    // ejecting, but the item itself stays enabled, or the transfer could not be stopped.
    const ToolbarState withVerifying = controller().toolbarStateForRows({0, 1, 2});
    EXPECT_TRUE(withVerifying.transferShowsCancel);
    EXPECT_FALSE(withVerifying.eraseEnabled || withVerifying.ejectEnabled);
    EXPECT_TRUE(withVerifying.transferEnabled && withVerifying.infoEnabled && withVerifying.ignoreEnabled);
    const ToolbarState waitingAndNotACard = controller().toolbarStateForRows({1, 3});
    EXPECT_FALSE(waitingAndNotACard.revealTransferredEnabled);

    // Revealing transferred files skips the waiting and not-a-card volumes.
    controller().dataArray().at(0)->setDestinations({QStringLiteral("/d/1")});
    // V1 is waiting although it has a destination, so the skip must go by the status and not by
    // whether the destination list is empty.
    controller().dataArray().at(1)->setDestinations({QStringLiteral("/d/2")});
    controller().revealTransferredFilesInFinder({1, 3});
    EXPECT_TRUE(m_log.filter(QStringLiteral("show")).isEmpty());
    controller().revealTransferredFilesInFinder({0, 1, 3});
    // The rows are given as 3, 0 but the folders come out as V0, V3: they follow the order of the
    // list and not of the selection.
    controller().revealInFinder({3, 0});
    EXPECT_EQ(
        m_log.filter(QStringLiteral("show")),
        (QStringList{QStringLiteral("show /d/1"),
                     QStringLiteral("show ") + m_root + QStringLiteral("/V0,") + m_root + QStringLiteral("/V3")}));
}

// Cancel: "Cancel" in the question changes nothing; "Confirm & Remove" cancels and removes each destination folder.
// Starting sets every selected volume waiting and queues it.
TEST_F(AppControllerTest, TransferAndCancelWithConfirmAndRemove)
{
    mount(QStringLiteral("A"), 0);
    controller().awakeFromNib({});
    const auto volume = controller().dataArray().first();
    // The folder is made by hand and entered as the volume's destination. No copy runs, so the
    // removal can be checked without an engine.
    const QString copy = m_folder + QStringLiteral("/dest/Project/0001");
    QDir().mkpath(copy);
    volume->setStatus(TWVolume::kStatusCopying);
    volume->setDestinations({copy});

    // 0 picks the second button, "Cancel", so both the status and the folder must survive.
    m_window.answers = {0};
    controller().transfer({0}, true);
    EXPECT_EQ(volume->status(), TWVolume::kStatusCopying);
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(
        m_window.questions.first(),
        QStringLiteral("Are you sure you wish to abort this transfer?|You can remove transferred files by choosing "
                       "Confirm & Remove.|Confirm,Cancel,Confirm & Remove"));

    // -1 picks the third button, "Confirm & Remove".
    m_window.answers = {-1};
    controller().transfer({0}, true);
    EXPECT_EQ(volume->status(), TWVolume::kStatusCanceled);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(m_log.contains(QStringLiteral("remove ") + copy));

    // The overload without rows asks the window for its selection, so this goes through
    // selectedVolumeRows().
    m_window.selection = {0};
    controller().transfer(false);
    EXPECT_TRUE(m_log.contains(QStringLiteral("queue A")));
    // Queuing turned the volume to copying, and the toolbar already shows cancel, so the state is
    // pushed to the window as part of starting and needs no new selection.
    EXPECT_TRUE(m_window.toolbar.transferShowsCancel);

    // The cancel cell of a busy row asks as the Transfer item's cancel does; of an idle row it does nothing.
    m_window.questions.clear();
    volume->setStatus(TWVolume::kStatusDone);
    controller().cancelRow(0);
    EXPECT_TRUE(m_window.questions.isEmpty());
    volume->setStatus(TWVolume::kStatusVerifying);
    // 1 is plain "Confirm": the volume is canceled and nothing is asked about removal.
    m_window.answers = {1};
    controller().cancelRow(0);
    EXPECT_EQ(m_window.questions.size(), 1);
    EXPECT_EQ(volume->status(), TWVolume::kStatusCanceled);
}

// The cancel question holds the copy while it is up, so that "Confirm & Remove" removes what was there when the
// person chose; a copy that was made and verified whole (here: finishing its post actions) goes only on an answer
// of its own.
TEST_F(AppControllerTest, TheCancelQuestionHoldsTheCopyAndAVerifiedCopyHasItsOwnQuestion)
{
    // Without this hook the controller's own transfer engine does the copying, which the waits on
    // transferController() below depend on.
    m_hooks.queueVolume = nullptr;
    // Both flags are atomic because the post actions block on one thread until the test, running
    // on another, lets them go.
    std::atomic<bool> finishing{false};
    std::atomic<bool> releasePostActions{false};
    m_hooks.transfer.performPostActions = [&](const std::shared_ptr<TWVolume> &volume) {
        volume->setStatus(TWVolume::kStatusFinishing);
        // Raised after the status is set, so a test that sees the flag can count on the volume
        // being in its finishing state.
        finishing = true;
        // Returns once the value is no longer false, and at once if it was released before. It
        // must not run on the test's own thread, which does the releasing and would then never get
        // there.
        releasePostActions.wait(false);
        // A cancel may have changed the status during the wait. Setting done without this check
        // would overwrite it, and the final check for canceled would fail.
        if (volume->status() == TWVolume::kStatusFinishing)
            volume->setStatus(TWVolume::kStatusDone);
    };
    const QString card = mount(QStringLiteral("CARD"), 5);
    // 24 files of 1 MiB, each filled with its own letter from a to x, keep the copy busy long
    // enough to be caught midway. They are numbered MVI_0000 to MVI_0023.
    for (int index = 0; index < 24; ++index)
        ASSERT_TRUE(testsupport::writeFile(
            card + QStringLiteral("/DCIM/100EOS5D/MVI_%1.MOV").arg(index, 4, 10, QLatin1Char('0')),
            QByteArray(1 << 20, char('a' + index))));
    m_preferences->setDestinationList(
        kellicot::KellicotPreferences::destinationRecords({m_folder + QStringLiteral("/dest")}));
    controller().awakeFromNib({});
    const auto volume = controller().dataArray().first();

    // Asked mid-copy: while the question is up, nothing more is copied and the transfer does not end.
    controller().transfer({0}, false);
    // Waits for the first sign of progress, so the question below falls in the middle of the copy
    // and not before it.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return !volume->progressDict().isEmpty(); }, 2, 60000));
    double progressWhenAsked = 0;
    // The condition never holds, so these calls simply let the main thread work until their limit
    // is reached. The first gives a step already under way time to settle before the progress is
    // noted; the second, longer one would reveal a copy that was still moving.
    m_window.whileAsking = [&] {
        platform::MainThread::runUntil([] { return false; }, 5, 300);
        progressWhenAsked = volume->progressValue();
        platform::MainThread::runUntil([] { return false; }, 5, 1500);
        EXPECT_EQ(volume->status(), TWVolume::kStatusCopying);
        EXPECT_EQ(volume->progressValue(), progressWhenAsked) << "the copy went on under the question";
    };
    m_window.answers = {-1};
    controller().transfer({0}, true);
    // Cleared before the second half, where the volume is finishing and the callback's check for
    // copying would fail.
    m_window.whileAsking = nullptr;
    // The engine has to come to rest before the status and the folder are checked, as it may still
    // be winding up the canceled copy.
    ASSERT_TRUE(controller().transferController().waitForIdle(60000));
    EXPECT_EQ(volume->status(), TWVolume::kStatusCanceled);
    EXPECT_EQ(m_window.questions.size(), 1) << "a copy stopped midway has no question of its own";
    EXPECT_FALSE(QFileInfo::exists(volume->destinations().value(0)));

    // Asked while the verified copy finishes: "Confirm & Remove", then "Keep Copies" for it.
    m_window.questions.clear();
    controller().transfer({0}, false);
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return finishing.load(); }, 2, 120000));
    // Noted before the cancel, so the later check looks at the place where this copy was made.
    const QString copy = volume->destinations().value(0);
    // Two answers for two questions: -1 is "Confirm & Remove" for the cancel, then 1 is "Keep
    // Copies", the first button of the second question.
    m_window.answers = {-1, 1};
    controller().transfer({0}, true);
    // The flag is set before the waiting thread is notified, otherwise it would wake, find it
    // still false and sleep again. Both come before waitForIdle, since the engine cannot become
    // idle while its post actions are held.
    releasePostActions = true;
    releasePostActions.notify_all();
    ASSERT_TRUE(controller().transferController().waitForIdle(60000));
    // Stops the test if the number is wrong, because the lines below index the second question.
    ASSERT_EQ(m_window.questions.size(), 2);
    EXPECT_TRUE(m_window.questions[1].startsWith(
        QStringLiteral("The transfer of “CARD” has finished and its copies were verified.")));
    EXPECT_TRUE(m_window.questions[1].endsWith(QStringLiteral("|Keep Copies,Remove Copies")));
    // MVI_0023 is the last of the 24 files, so its presence shows that the kept copy is complete
    // to the end.
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/DCIM/100EOS5D/MVI_0023.MOV")));
    // Keeping the copies does not undo the cancel: the volume stays canceled and does not become
    // done.
    EXPECT_EQ(volume->status(), TWVolume::kStatusCanceled);
}

TEST_F(AppControllerTest, EraseIgnoreEjectAndAutomaticTransfer)
{
    mount(QStringLiteral("A"), 0);
    mount(QStringLiteral("B"), 0);
    mount(QStringLiteral("C"), 4);
    mount(QStringLiteral("D"), -1);
    mount(QStringLiteral("E"), 0);
    controller().awakeFromNib({});
    // The imported folder is added as the sixth row, index 5, which the eject step below relies
    // on.
    controller().importFolders({m_folder});
    EXPECT_TRUE(controller().dataArray().last()->isFolder());

    // One row gives the singular text and two rows the plural. No answers are queued, so both
    // questions are taken as "Erase", and A appears twice in the log, once for each call.
    controller().erase({0});
    controller().erase({0, 1});
    EXPECT_TRUE(m_window.questions.at(0).startsWith(QStringLiteral(
        "Are you sure you wish to erase this volume?|This will permanently remove all data.|Erase,Cancel")));
    EXPECT_TRUE(m_window.questions.at(1).startsWith(QStringLiteral("Are you sure you wish to erase these volumes?|")));
    EXPECT_EQ(m_log.filter(QStringLiteral("erase")),
              (QStringList{QStringLiteral("erase A"), QStringLiteral("erase A"), QStringLiteral("erase B")}));

    // Automatic transfer on: waiting and canceled cards are queued, not errors, done ones or other volumes.
    setStatuses({0, 6, -1, -2, 5});
    controller().toggleKellicot();
    EXPECT_TRUE(m_window.automaticSelected);
    EXPECT_EQ(m_log.filter(QStringLiteral("queue")),
              (QStringList{QStringLiteral("queue A"), QStringLiteral("queue B")}));
    // Switching off starts nothing and just adds "agents off" to the log.
    controller().toggleKellicot();
    EXPECT_FALSE(m_window.automaticSelected);
    EXPECT_EQ(m_log.filter(QStringLiteral("agents")),
              (QStringList{QStringLiteral("agents on"), QStringLiteral("agents off")}));

    // Eject: the folder row leaves at once, the card's stays until its unmount.
    controller().eject({5, 4});
    EXPECT_EQ(m_log.filter(QStringLiteral("eject")), QStringList{QStringLiteral("eject E")});
    EXPECT_EQ(
        names(),
        (QStringList{
            QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")}));

    // Ignore two: asked in the plural; the names are stored once each and the rows leave.
    m_window.questions.clear();
    // Rows 2 and 3 are C and D. With an empty answer queue the first button, "Ignore Volumes", is
    // chosen.
    controller().ignore({2, 3});
    EXPECT_EQ(
        m_window.questions.first(),
        QStringLiteral("Are you sure you wish to ignore these volumes?|This will hide the volume from the list and "
                       "prevent Kellicot from launching when this volume is mounted.|Ignore Volumes,Cancel"));
    EXPECT_EQ(m_preferences->ignoredVolumes(), (QStringList{QStringLiteral("C"), QStringLiteral("D")}));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("E")}));
    controller().resetIgnoredVolumes();
    EXPECT_TRUE(m_preferences->ignoredVolumes().isEmpty());
    // The list is built again from the mounted volumes, which still include C and D, so five rows
    // return. The imported folder is not among them.
    EXPECT_EQ(names().size(), 5);
}

// The information panel; a disk with only a volume UUID takes its failure count from it and shows no disk UUID.
TEST_F(AppControllerTest, InformationRows)
{
    const QString a = mount(QStringLiteral("A"), 0);
    controller().awakeFromNib({});
    // There is no disk UUID among these values, which forces the failure count to be looked up by
    // the volume UUID.
    m_diskInfo.insert(a,
                      QVariantMap{{QStringLiteral("TotalSize"), 2000000000.0},
                                  {QStringLiteral("FreeSpace"), 1000000.0},
                                  {QStringLiteral("VolumeUUID"), QStringLiteral("1234-ABCD")}});
    // Counted twice under the volume UUID, so the row must show 2; a lookup under any other key
    // would give a different number.
    m_preferences->incrementFailureCount(QStringLiteral("1234-ABCD"));
    m_preferences->incrementFailureCount(QStringLiteral("1234-ABCD"));
    const QVariantList rows = controller().infoArrayForRow(0);
    QStringList keys, values;
    for (const QVariant &row : rows) {
        keys << row.toMap().value(QStringLiteral("key")).toString();
        values << row.toMap().value(QStringLiteral("val"), QStringLiteral("<none>")).toString();
    }
    EXPECT_EQ(keys,
              (QStringList{QStringLiteral("Mount Point"),
                           QStringLiteral("Type"),
                           QStringLiteral("Total Space"),
                           QStringLiteral("Free Space"),
                           QStringLiteral("Disk UUID"),
                           QStringLiteral("Volume UUID"),
                           QStringLiteral("Number of Failures")}));
    EXPECT_EQ(values.at(0), a);
    EXPECT_EQ(values.at(4), QStringLiteral("<none>"));
    EXPECT_EQ(values.at(5), QStringLiteral("1234-ABCD"));
    EXPECT_EQ(values.at(6), QStringLiteral("2"));
    // Checks just that a size is shown, so the test does not depend on how the number is
    // formatted.
    EXPECT_NE(values.at(2), QStringLiteral("<none>"));

    // With no information for the disk the rows keep their places: index 2 is still the total
    // space, now without a value, and index 6 is still the failure count, which falls to 0 because
    // there is no UUID to look it up by.
    m_diskInfo.clear();
    const QVariantList unreadable = controller().infoArrayForRow(0);
    EXPECT_FALSE(unreadable.at(2).toMap().contains(QStringLiteral("val")));
    EXPECT_EQ(unreadable.at(6).toMap().value(QStringLiteral("val")), QStringLiteral("0"));
}

// A typed value becomes the value shown for volumes without one and the start of volumes listed later; ";" and
// quotation marks are refused with the alert and change nothing.
TEST_F(AppControllerTest, MetadataColumnsAndTypedValues)
{
    mount(QStringLiteral("A"), 0);
    mount(QStringLiteral("B"), 0);
    controller().awakeFromNib({});
    QStringList identifiers;
    for (const auto &column : controller().metadataColumns())
        identifiers << column.identifier;
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("TWMetaDay"), QStringLiteral("TWMetaReel")}));

    auto b = controller().dataArray().at(1);
    // The map is edited and set back to leave B without a reel of its own; otherwise its own value
    // would hide the one typed for A.
    QVariantMap metadata = b->metadata();
    metadata.remove(QStringLiteral("TWMetaReel"));
    b->setMetadata(metadata);
    EXPECT_TRUE(controller().setMetadataValue(0, QStringLiteral("TWMetaReel"), QStringLiteral("A007")));
    EXPECT_EQ(controller().metadataValue(0, QStringLiteral("TWMetaReel")), QStringLiteral("A007"));
    EXPECT_EQ(controller().metadataValue(1, QStringLiteral("TWMetaReel")), QStringLiteral("A007"));
    // The reel is a running number: a card listed later takes the next one.
    controller().volumeDidMount(mount(QStringLiteral("C"), 0));
    // A007 was typed for the first row, so C starts with A008.
    EXPECT_EQ(controller().metadataValue(2, QStringLiteral("TWMetaReel")), QStringLiteral("A008"));

    for (const QString &bad : {QStringLiteral("A;B"), QStringLiteral("say \"x\""), QStringLiteral(";")}) {
        // Emptied for each bad value, so the comparison proves that this attempt raised exactly
        // one alert.
        m_window.alerts.clear();
        EXPECT_FALSE(controller().setMetadataValue(0, QStringLiteral("TWMetaReel"), bad));
        EXPECT_EQ(m_window.alerts, QStringList{QStringLiteral("Invalid metadata value")});
        EXPECT_EQ(controller().metadataValue(0, QStringLiteral("TWMetaReel")), QStringLiteral("A007"));
    }
    // An apostrophe, a space and a slash are allowed; the refusal covers the semicolon and the
    // double quotation mark.
    EXPECT_TRUE(controller().setMetadataValue(0, QStringLiteral("TWMetaReel"), QStringLiteral("it's 2/3")));
}

TEST_F(AppControllerTest, DestinationChoicesAndCheckBoxes)
{
    mount(QStringLiteral("A"), 0);
    m_defaults->setObject(kellicot::KellicotPreferences::destinationRecords(
                              {m_folder + QStringLiteral("/one"), m_folder + QStringLiteral("/two")}),
                          QStringLiteral("destinationList"));
    controller().awakeFromNib({});
    EXPECT_EQ(controller().destinationChoices().size(), 2);
    // The choice belongs to the volume in row 0 and is given as a path, whereas the check boxes
    // below go by the index in the destination list.
    controller().chooseDestination(0, m_folder + QStringLiteral("/two"));
    EXPECT_EQ(controller().chosenDestination(0), m_folder + QStringLiteral("/two"));
    // Index 1 is "/two", the destination just chosen for row 0. It leaves the choices, and the
    // volume must not keep pointing at it.
    controller().setDestinationSelected(1, false);
    EXPECT_EQ(controller().destinationChoices(), QStringList{m_folder + QStringLiteral("/one")});
    EXPECT_TRUE(controller().chosenDestination(0).isEmpty()); // "All"
    // The record stays in the stored list with its mark cleared, so the destination can be ticked
    // again later without being entered anew.
    EXPECT_EQ(platform::UserDefaults::persistentDomainForName(m_defaults->domain())
                  .value(QStringLiteral("destinationList"))
                  .toList()
                  .at(1)
                  .toMap()
                  .value(QStringLiteral("selected"))
                  .toInt(),
              0);
    // A null path stands for "All", which the volume expresses as an empty list of outputs.
    controller().chooseDestination(0, QString());
    EXPECT_TRUE(controller().dataArray().first()->outputs().isEmpty());
}

} // namespace
