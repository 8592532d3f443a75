// The template sync and cloud projects against the cloud service double.
#include "MainThread.h"
#include "NimbaraFakeService.h"
#include "StrandbyCloud.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "StrandbyProjectCreator.h"
#include "StrandbyTemplateSync.h"
#include "StrandbyTestSupport.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWNimbara.h"
#include "TWProjectTableController.h"
#include "TWServiceHooks.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

using namespace strandby;
using strandby::testing::RecordingInterface;
using strandby::testing::StrandbyTest;

namespace {

// Runs template syncing, the quit decision and cloud project creation against a fake HTTP service,
// then compares its request log and stored files with the disk and the defaults. The fixture
// resets and configures the fake before each test, then builds the client and the cloud object,
// which point at each other. Operations finish asynchronously, so a test sets up replies and
// handlers first, starts the operation, lets qWaitFor process events until a flag, handler or file
// shows the end, and asserts after that.
const QString kAppID = QStringLiteral("TESTAPPIDENTIFIER001");

// The value of a form field of a logged request.
QString field(const QJsonObject &request, const QString &name)
{
    // The log keeps form fields as an array of [name, value] pairs, so this is a linear scan in
    // which the first pair with the name wins.
    for (const QJsonValue &pair : request.value("fields").toArray()) {
        if (pair.toArray().at(0).toString() == name)
            return pair.toArray().at(1).toString();
    }
    // A missing field gives a null string, which compares equal to an empty one; a comparison with
    // "" cannot tell the two apart.
    return {};
}

// Matches the end of the path, so a server prefix does not matter. Log order is kept, which lets
// tests tell the first upload from the second by index.
QList<QJsonObject> formsTo(const nimbara::FakeService &fake, const QString &operation)
{
    QList<QJsonObject> found;
    for (const QJsonObject &request : fake.requests(QStringLiteral("form"))) {
        if (request.value("path").toString().endsWith(operation))
            found.append(request);
    }
    return found;
}

class CloudTest : public StrandbyTest
{
protected:
    // One fake serves the whole suite, so whatever a test leaves in it would reach the next one;
    // SetUp therefore resets it each time.
    static void SetUpTestSuite() { s_fake = std::make_unique<nimbara::FakeService>(); }
    static void TearDownTestSuite() { s_fake.reset(); }
    static inline std::unique_ptr<nimbara::FakeService> s_fake;

    void SetUp() override
    {
        StrandbyTest::SetUp();
        // A skip or a failed ASSERT here ends SetUp and keeps the test body from running, but
        // GoogleTest still calls TearDown, which then finds m_cloud null.
        if (const QString missing = nimbara::FakeService::missingPeers(); !missing.isEmpty())
            GTEST_SKIP() << "the cloud service double needs " << missing.toStdString();
        ASSERT_TRUE(s_fake && s_fake->running());
        ASSERT_TRUE(s_fake->reset({}, true));
        ASSERT_TRUE(s_fake->configure(defaults()));
        // storeTemplate files its entries under this same identifier, so the cloud object and the
        // stored entries agree on the application.
        defaults().setObject(kAppID, StrandbyCloud::kApplicationIDKey);
        // The library is shared by the whole process, so it has to be pointed at this test's
        // window and defaults and reloaded before use.
        library()->setInterface(&ui);
        library()->setUserDefaults(&defaults());
        library()->populateTemplates();
        m_nimbara = std::make_unique<TWNimbara>();
        // Name and password together make up the account; SyncOffOrUnlinkedLetsTheQuitGoAtOnce
        // clears both to get an unlinked client.
        m_nimbara->setUsername("editor");
        m_nimbara->setPassword("secret");
        m_cloud = std::make_unique<StrandbyCloud>(m_nimbara.get(), &progress, &ui, library(), defaults());
        m_cloud->setResourceTemplates(StrandbyPreferences::resourceFolder() + "/Templates");
        // Both directions are raw pointers: the cloud object was given the client, and the client
        // now gets the cloud object as delegate. Neither keeps the other alive.
        m_nimbara->setDelegate(m_cloud.get());
        // The client's error alerts join the windows' alerts.
        TWServiceHooks::shared().modalAlert
            = [this](const QString &message, const QString &informative) { ui.showAlert(message, informative); };
    }
    void TearDown() override
    {
        // Work still under way uses the cloud object, so it must come to rest before the object is
        // destroyed. The pointer is null when SetUp ended early.
        if (m_cloud)
            m_cloud->waitUntilIdle();
        m_cloud.reset();
        m_nimbara.reset();
        // The hook captured this fixture, while the shared hooks outlive it; left in place, a
        // later alert would call into a destroyed test.
        TWServiceHooks::shared().modalAlert = nullptr;
        nimbara::FakeService::unconfigure(defaults());
        StrandbyTest::TearDown();
    }
    static TWDataController *library() { return TWDataController::sharedController(); }

    // A stored template: an archive of a bundle made elsewhere.
    long storeTemplate(const QString &name, qint64 date, bool withBytes = true)
    {
        // The bundle is built beside the template folder, not in it, so that it can get into the
        // library by way of a download alone.
        const QString folder = m_scratch + "/cloud/" + name + ".sbt/Files/From Cloud";
        QDir().mkpath(folder);
        testsupport::writeFile(folder + "/readme.txt", "cloud");
        bool tooLarge = false;
        QString error;
        // Two steps up from "Cloud.sbt/Files/From Cloud" lead to "Cloud.sbt". canonicalFilePath
        // returns an empty string for a path that does not exist, so the folder must have been
        // made before this.
        const QString zip = StrandbyTemplateSync::makeUploadArchive(
            QFileInfo(folder + "/../..").canonicalFilePath(), name, &tooLarge, &error);
        QFile file(zip);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns long.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        nimbara::FakeService::StoredFile stored;
        stored.appID = kAppID;
        stored.folder = StrandbyTemplateSync::kFolder;
        stored.title = name;
        stored.date = date;
        stored.filename = name + ".zip";
        if (withBytes)
            stored.bytes = file.readAll();
        return s_fake->addFile(stored);
    }
    // True means that the sync ended within 60 seconds, not that it succeeded. A failed transfer
    // also ends it, so callers look at the alerts and files as well.
    bool sync()
    {
        m_cloud->syncCloudTemplates();
        if (!QTest::qWaitFor([&] { return !m_cloud->isSyncing(); }, 60000))
            return false;
        // The end of a sync reaches the main thread as posted work (the library's reload, the progress).
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // The cloud object gets the addresses of ui and progress. Members are destroyed in reverse
    // order, so these two must stay declared above it.
    RecordingInterface ui;
    ProgressReporter progress;
    std::unique_ptr<TWNimbara> m_nimbara;
    std::unique_ptr<StrandbyCloud> m_cloud;
};

TEST_F(CloudTest, SyncBringsBothSidesInStepAndThenTransfersNothing)
{
    makeTemplate("Mine", {"Notes.txt", "Footage/"});
    storeTemplate("Cloud", 1700000000);
    // "Mine" was made after SetUp had loaded the library, so the list has to be read again before
    // the sync.
    library()->populateTemplates();
    ASSERT_TRUE(sync());
    EXPECT_TRUE(ui.alerts().isEmpty()) << ui.alerts().join('\n').toStdString();

    // Down: the bundle with the entry's date; up: the local template only (the defaults come with the program).
    EXPECT_TRUE(QFileInfo::exists(m_location + "/Cloud.sbt/Files/From Cloud/readme.txt"));
    // The unpacked bundle carries the stored entry's date, not the time of the download.
    EXPECT_EQ(StrandbyTemplateSync::bundleDate(m_location + "/Cloud.sbt"), 1700000000);
    QStringList uploaded;
    for (const auto &file : s_fake->files()) {
        // Collects whatever the sync added. A program default that went up by mistake would make
        // the list longer than the one expected title.
        if (file.title != "Cloud") {
            uploaded << file.title;
            EXPECT_EQ(file.folder, "/Templates");
            EXPECT_EQ(file.date, StrandbyTemplateSync::bundleDate(m_location + "/Mine.sbt"));
        }
    }
    EXPECT_EQ(uploaded, QStringList{"Mine"});
    const QVariant last = defaults().objectForKey(StrandbyCloud::kLastSyncDateKey);
    ASSERT_TRUE(last.toDateTime().isValid());
    EXPECT_TRUE(library()->templates().contains("Cloud"));

    // Nothing changed: only the listing goes out.
    ASSERT_TRUE(s_fake->reset());
    // The reset before this call emptied the request log but left the stored files alone; with the
    // files gone, "Mine" would have to go up again.
    ASSERT_TRUE(sync());
    EXPECT_TRUE(formsTo(*s_fake, "/files/url").isEmpty());
    EXPECT_TRUE(formsTo(*s_fake, "/files/upload").isEmpty());
    // Puts are logged under a kind of their own, so formsTo would not see them.
    EXPECT_TRUE(s_fake->requests(QStringLiteral("put")).isEmpty());
}

// One failed download must neither hang the sync nor count as a completed one: the user gets one
// alert, no bundle appears, and the stored date stays where it was.
TEST_F(CloudTest, FailedDownloadKeepsTheLastSyncDateAndStillEnds)
{
    // A whole number of seconds, so the comparison at the end does not depend on fractions
    // surviving storage.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1600000000);
    defaults().setObject(before, StrandbyCloud::kLastSyncDateKey);
    storeTemplate("Gone", 1700000000);
    // This reset keeps the entry stored just before and makes its download answer 404. Passing
    // true as second argument, as SetUp does, asks for more than this and would not suit here.
    ASSERT_TRUE(s_fake->reset({{"download_status", 404}}));
    ASSERT_TRUE(sync());
    EXPECT_EQ(ui.alerts().size(), 1);
    // value(0) gives an empty string for an empty list, so a missing alert fails the check instead
    // of stopping the program.
    EXPECT_TRUE(ui.alerts().value(0).contains("Unable to download file")) << ui.alerts().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Gone.sbt"));
    EXPECT_EQ(defaults().objectForKey(StrandbyCloud::kLastSyncDateKey).toDateTime(), before);
}

TEST_F(CloudTest, SyncOffOrUnlinkedLetsTheQuitGoAtOnce)
{
    defaults().setInteger(0, keys::nimbaraSyncTemplates);
    EXPECT_FALSE(m_cloud->applicationShouldWaitToTerminate());
    // Syncing goes back on so that the second false can come from the missing account alone.
    defaults().setInteger(1, keys::nimbaraSyncTemplates);
    m_nimbara->setPassword(QString());
    m_nimbara->setUsername(QString());
    EXPECT_FALSE(m_cloud->applicationShouldWaitToTerminate());
}

// Quitting takes two steps: the cloud object first answers that the program should wait, and later
// calls the reply handler once the program may end.
TEST_F(CloudTest, QuitWaitsForTheUploadOfAnEditedTemplate)
{
    // This first sync sets the baseline, so the template made afterwards is a change that the quit
    // has to deal with.
    ASSERT_TRUE(sync());
    const QString bundle = makeTemplate("Edited", {"a.txt"});
    library()->populateTemplates();
    // Five seconds ahead puts the bundle clearly after the sync that just ended, even if both fall
    // within the same second.
    TWFileManager::setModificationDate(QDateTime::currentDateTime().addSecs(5), bundle);
    bool answered = false;
    // The flag takes the reply's value, so a reply of false would leave the wait below to time
    // out.
    m_cloud->setQuitReplyHandler([&](bool reply) { answered = reply; });
    ASSERT_TRUE(m_cloud->applicationShouldWaitToTerminate());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
    // Read after the reply came, so this also shows that the upload was finished before the quit
    // was let go.
    bool stored = false;
    for (const auto &file : s_fake->files())
        stored = stored || file.title == "Edited";
    EXPECT_TRUE(stored);
}

// In these cases type 2 keeps the local project next to the cloud one and type 1 is cloud only.
// With createStructures 0 the project is registered, but no folders or files are sent.
struct ProjectCase
{
    const char *name;
    int projectType;
    int createStructures;
};

TEST_F(CloudTest, CloudProjectMirrorsTheFolderAndFinishesDespiteAFailedUpload)
{
    for (const ProjectCase &c :
         {ProjectCase{"local and cloud", 2, 1}, ProjectCase{"cloud only", 1, 1}, ProjectCase{"no structures", 1, 0}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s_fake->reset({}, true));
        // The id given here has to come back as project_id in the folder request, which is checked
        // further down.
        ASSERT_TRUE(
            s_fake->setReply("/projects/create", nimbara::FakeService::Reply::withJSON(QJsonObject{{"id", 42}})));
        // The first registration fails; the rest go through.
        ASSERT_TRUE(s_fake->setReplies("/files/upload",
                                       {nimbara::FakeService::Reply::error("Quota exceeded"),
                                        nimbara::FakeService::Reply::withJSON(QJsonObject{{"id", 7}})}));
        defaults().setInteger(c.projectType, keys::projectType);
        defaults().setInteger(c.createStructures, keys::nimbaraCreateStructures);
        // The two settings are part of the name ("Project 21", "Project 11", "Project 10"), so the
        // rounds do not share a folder.
        const QString project
            = m_scratch + "/Project " + QString::number(c.projectType) + QString::number(c.createStructures);
        QDir().mkpath(project + "/A/B");
        testsupport::writeFile(project + "/A/B/clip.mov", "12345");
        testsupport::writeFile(project + "/top.txt", "abc");
        // Neither the hidden file nor the empty one may be sent; just clip.mov and top.txt make up
        // the two uploads expected below.
        testsupport::writeFile(project + "/.hidden", "x");
        testsupport::writeFile(project + "/empty.txt", "");

        QString finished, localActions;
        // These handlers refer to variables of this round, so they are set anew in each round
        // before the creation starts.
        m_cloud->setFinishProcessingHandler([&](const QString &path) { finished = path; });
        m_cloud->setLocalActionsHandler([&](const QString &path) { localActions = path; });
        progress.show();
        m_cloud->createCloudProject(project, "2026-12-18_HD", "ACME Films");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000));
        EXPECT_EQ(finished, project);

        const QList<QJsonObject> created = formsTo(*s_fake, "/projects/create");
        ASSERT_EQ(created.size(), 1);
        EXPECT_EQ(field(created[0], "client"), "ACME Films");
        EXPECT_EQ(field(created[0], "title"), "2026-12-18_HD");
        const QList<QJsonObject> folders = formsTo(*s_fake, "/folders/create");
        if (c.createStructures == 0) {
            EXPECT_TRUE(folders.isEmpty());
            // With nothing sent, the folder stays on disk although the type is cloud only.
            EXPECT_TRUE(QFileInfo::exists(project));
            continue;
        }
        ASSERT_EQ(folders.size(), 1);
        // One request carries the whole tree: paths relative to the project, parents before
        // children, joined by semicolons.
        EXPECT_EQ(field(folders[0], "folder"), "/A;/A/B");
        EXPECT_EQ(field(folders[0], "project_id"), "42");
        EXPECT_EQ(field(folders[0], "dept"), "-1");
        const QList<QJsonObject> uploads = formsTo(*s_fake, "/files/upload");
        // The first registration was refused, yet the second followed. The file in A/B goes before
        // the one at the top, whose parent is "/".
        ASSERT_EQ(uploads.size(), 2);
        EXPECT_EQ(field(uploads[0], "parent"), "/A/B");
        EXPECT_EQ(field(uploads[1], "parent"), "/");
        EXPECT_EQ(field(uploads[1], "title"), "top.txt");
        // The local actions run for type 2 alone; in the cloud-only round the variable keeps its
        // initial null string.
        EXPECT_EQ(localActions, c.projectType == 2 ? project : QString());
        EXPECT_EQ(QFileInfo::exists(project), c.projectType == 2);
    }
}

// Follows the whole chain: the creator builds the project from the template, hands it to the cloud
// object, and gets it back through finishProcessing.
TEST_F(CloudTest, CreateButtonMakesACloudOnlyProjectFromTheTemplate)
{
    makeTemplate("Spot", {"Footage/", "[Client] Notes.txt"});
    // The file needs content, because an empty file is not uploaded, as the test above shows.
    testsupport::writeFile(m_location + "/Spot.sbt/Files/[Client] Notes.txt", "notes");
    library()->populateTemplates();
    defaults().setObject(QStringLiteral("Spot"), keys::selectedProjectTemplate);
    defaults().setInteger(1, keys::projectType);
    // The value of "Client" is used twice: it replaces "[Client]" in the file name, giving "ACME
    // Films Notes.txt", and it becomes the client field of the new project.
    setParameters({QVariantMap{{param::title, "Client"}, {param::val, "ACME Films"}, {param::folder, false}},
                   QVariantMap{{param::title, "Date"}, {param::val, "2026-12-18"}}});
    ASSERT_TRUE(s_fake->setReply("/projects/create", nimbara::FakeService::Reply::withJSON(QJsonObject{{"id", 9}})));
    TWProjectTableController table(defaults());
    table.loadFilenameData();
    StrandbyProjectCreator creator(&ui, &progress, &table, library(), defaults());
    creator.setIsLinkedHandler([this] { return m_nimbara->isLinked(); });
    creator.setCloudProjectHandler([this](const QString &path, const QString &title, const QString &client) {
        m_cloud->createCloudProject(path, title, client);
    });
    QString finished;
    m_cloud->setFinishProcessingHandler([&](const QString &path) {
        finished = path;
        creator.finishProcessing(path);
    });
    creator.createNewProject();
    // This waits for the creator's own work. The cloud part runs on after it, which is why the
    // finish handler is awaited separately.
    creator.waitUntilDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000)) << ui.alerts().join('\n').toStdString();

    const QList<QJsonObject> created = formsTo(*s_fake, "/projects/create");
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(field(created[0], "client"), "ACME Films");
    const QList<QJsonObject> uploads = formsTo(*s_fake, "/files/upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(field(uploads[0], "title"), "ACME Films Notes.txt");
    EXPECT_EQ(field(uploads[0], "project_id"), "9");
    // The temporary folder is gone and is not offered as a recent project.
    EXPECT_FALSE(QFileInfo::exists(finished));
    EXPECT_TRUE(creator.recentProjects().isEmpty());
}

TEST_F(CloudTest, TakenProjectIDStopsTheCreationAndAFreeOneGoesOn)
{
    makeTemplate("Spot", {"Footage/"});
    library()->populateTemplates();
    defaults().setObject(QStringLiteral("Spot"), keys::selectedProjectTemplate);
    // The location and the switch below it belong together: with both set, the project lands at a
    // known path, here m_scratch/J-7.
    defaults().setObject(m_scratch, keys::fixedProjectLocationPath);
    defaults().setInteger(1, keys::useFixedProjectLocation);
    defaults().setInteger(1, QStringLiteral("nimbaraEnsureUniqueProjectID"));
    setParameters({QVariantMap{{param::title, "Job"}, {param::val, "J-7"}, {param::projectID, true}}});
    m_nimbara->setNimbaraServerEnabled(true);
    // The unique ID question goes to the client's configured server, so that address has to be the
    // fake's.
    m_nimbara->setNimbaraServerURLString(s_fake->address());
    TWProjectTableController table(defaults());
    table.loadFilenameData();
    StrandbyProjectCreator creator(&ui, &progress, &table, library(), defaults());
    creator.setIsLinkedHandler([this] { return m_nimbara->isLinked(); });
    creator.setUniqueIDCheckHandler([this](const QString &value) { return m_cloud->checkUniqueProjectID(value); });
    // The check is answered later, so it is the cloud object that resumes a creation, by calling
    // createProject when the ID is free.
    m_cloud->setCreateProjectHandler([&] { creator.createProject(); });

    ASSERT_TRUE(s_fake->setReply("/uniqueprojectid", nimbara::FakeService::Reply::error("Project ID already in use")));
    creator.createNewProject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.alerts().isEmpty(); }, 30000));
    EXPECT_TRUE(ui.alerts().value(0).contains("Project ID already in use")) << ui.alerts().join('\n').toStdString();
    const QList<QJsonObject> asked = formsTo(*s_fake, "/uniqueprojectid");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(field(asked[0], "unique_project_id"), "J-7");
    // The check comes before anything is written, so a taken ID leaves no folder behind.
    EXPECT_FALSE(QFileInfo::exists(m_scratch + "/J-7"));

    ASSERT_TRUE(s_fake->reset());
    // A reply without an error, even an empty object, means that the ID is free.
    ASSERT_TRUE(s_fake->setReply("/uniqueprojectid", nimbara::FakeService::Reply::withJSON(QJsonObject{})));
    creator.createNewProject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(m_scratch + "/J-7/Footage"); }, 30000));
    // The folder can appear before the creator has finished; it must be done before the local
    // objects it uses go out of scope.
    creator.waitUntilDone();
}

} // namespace
