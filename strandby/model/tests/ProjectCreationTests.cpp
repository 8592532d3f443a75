// Project creation: copies, renames by the template word and [tokens], custom destinations, overwrites,
// cancels, unmounted volumes, recent projects, reveal and counters.
#include "FileManagerDouble.h"
#include "MainThread.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "StrandbyProjectCreator.h"
#include "StrandbyTestSupport.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWProjectTableController.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

using namespace strandby;
using strandby::testing::RecordingInterface;
using strandby::testing::StrandbyTest;

namespace {

// A progress sheet that cancels itself once the bar has advanced a given number of times.
class CancellingProgress : public ProgressReporter
{
public:
    // The amount is ignored and only the number of calls matters, so a test can name the exact
    // step at which the cancel happens.
    void incrementProgress(double) override
    {
        // The count starts at 1 after the first call, so the default of -1 never matches and a run
        // goes through uncancelled. With cancelAfter at 2 the second call sets the flag, once,
        // because the test is for equality.
        if (++increments == cancelAfter)
            setIsCancelled(true);
    }
    int increments = 0;
    int cancelAfter = -1;
};

// Holds one creator wired to a recording interface, a cancellable progress and the standard user
// defaults. A test writes its template and parameters first, then calls create() and compares the
// folders on disk, the recorded alerts and the stored values.
class ProjectCreationTest : public StrandbyTest
{
protected:
    void SetUp() override
    {
        // The base must run first: it makes m_scratch, which the paths below are built from, and
        // empties the defaults that are then filled here.
        StrandbyTest::SetUp();
        library()->setInterface(&ui);
        library()->setUserDefaults(&defaults());
        m_projects = m_scratch + "/Projects";
        QDir().mkpath(m_projects);
        // With a fixed location the creation asks for no destination, so tests need to answer no
        // panel unless they switch this off.
        defaults().setInteger(1, keys::useFixedProjectLocation);
        defaults().setObject(m_projects, keys::fixedProjectLocationPath);
        defaults().setObject(QStringLiteral("Spot"), keys::selectedProjectTemplate);
        table = std::make_unique<TWProjectTableController>(defaults());
        // The creator is handed plain pointers to ui, progress and table, so these must stay alive
        // as long as it does.
        creator = std::make_unique<StrandbyProjectCreator>(&ui, &progress, table.get(), library(), defaults());
    }
    void TearDown() override
    {
        // The creator goes first, while the interface and the defaults it was built with are still
        // in place; the base then detaches and empties them.
        creator.reset();
        StrandbyTest::TearDown();
    }
    static TWDataController *library() { return TWDataController::sharedController(); }

    // Client ACME (a folder), Job 042 (a counter), Crew (list of names) and the date folder.
    void standardParameters(const QString &client = "ACME")
    {
        // These values give the path ACME_042/2024-05-01 that many tests expect: Job is joined to
        // Client by an underscore and Date opens a folder of its own.
        setParameters({
            QVariantMap{{param::title, "Client"}, {param::val, client}, {param::folder, true}},
            QVariantMap{{param::title, "Job"}, {param::val, "042"}, {param::type, param::Counter}},
            QVariantMap{{param::title, "Date"}, {param::val, "2024-05-01"}, {param::folder, true}},
        });
        table->loadFilenameData();
    }
    // Waits for the creator to finish, so a test can check files, alerts and counters directly
    // after the call.
    void create()
    {
        creator->createNewProject();
        creator->waitUntilDone();
    }
    // Reads the second stored record, which is Job only after standardParameters(). The value is
    // text, so the leading zero is part of what tests compare.
    QString jobValue() const
    {
        return defaults().arrayForKey(keys::filenameTemplate).at(1).toMap().value(param::val).toString();
    }
    platform::UserDefaults &defaults() const { return platform::UserDefaults::standardUserDefaults(); }

    RecordingInterface ui;
    CancellingProgress progress;
    std::unique_ptr<TWProjectTableController> table;
    // Declared after table, ui and progress, so it would also be destroyed before them.
    std::unique_ptr<StrandbyProjectCreator> creator;
    QString m_projects;
};

TEST_F(ProjectCreationTest, RenamesOfTheTemplateWordAndTokens)
{
    // "Template" takes the last path part, so MyTemplates becomes My2024-05-01s. Tokens match
    // whatever their case: [client]_[Job] gives ACME_042. Real is entered and its file renamed,
    // while the inside of Library.fcpbundle keeps its names.
    makeTemplate("Spot",
                 {"[Client].mov",
                  "[Client] Edits/",
                  "Template.fcp",
                  "MyTemplates/",
                  "Notes [Crew].txt",
                  "Notes [Crew] extra.txt",
                  "[client]_[Job] cut.txt",
                  "[Job][Missing]",
                  "Pre [Client] post.txt",
                  "Library.fcpbundle/[Client] inside.txt",
                  "Real/[Client] real.txt",
                  "[Client]-[Date]/",
                  ".DS_Store"});
    standardParameters();
    create();
    const QString project = m_projects + "/ACME_042/2024-05-01";
    EXPECT_TRUE(ui.alerts().isEmpty()) << ui.alerts().join("\n").toStdString();
    // No record is titled Crew or Missing. "[Job][Missing]" ends as plain 042, "Notes [Crew]
    // extra.txt" as " extra.txt" with its leading space, and "Notes [Crew].txt" has no entry in
    // the result at all.
    const QStringList expected = {
        ".DS_Store",
        "042",
        "2024-05-01.fcp",
        "ACME Edits/",
        "ACME-2024-05-01/",
        "ACME.mov",
        "ACME_042 cut.txt",
        "Library.fcpbundle/",
        "Library.fcpbundle/[Client] inside.txt",
        "My2024-05-01s/",
        "Pre ACME post.txt",
        "Real/",
        "Real/ACME real.txt",
        " extra.txt",
    };
    QStringList sortedExpected = expected;
    // tree() returns its paths sorted, while the list above is in reading order: " extra.txt"
    // stands last there but sorts first because of its space.
    sortedExpected.sort();
    EXPECT_EQ(tree(project), sortedExpected);
}

TEST_F(ProjectCreationTest, LinkedFoldersAreNotEntered)
{
    const QString outside = m_scratch + "/Shared Media";
    testsupport::writeFile(outside + "/[Client].txt", "shared");
    const QString bundle = makeTemplate("Spot", {"a.txt"});
    // The link's own name carries a token and so does the file behind it, which lets the checks
    // below tell renaming the link from entering it.
    ASSERT_TRUE(QFile::link(outside, bundle + "/Files/Linked [Client]"));
    standardParameters();
    create();
    const QString project = m_projects + "/ACME_042/2024-05-01";
    // The copy must still be a link; a real folder here would mean that the shared media had been
    // duplicated into the project.
    EXPECT_TRUE(QFileInfo(project + "/Linked ACME").isSymLink()) << tree(project).join(" ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside + "/[Client].txt")) << "nothing behind the link is renamed";
}

TEST_F(ProjectCreationTest, BlankValuesDeleteOrShortenNames)
{
    makeTemplate("Spot", {"[Client].mov", "[Client] Edits/", "Pre [Client].txt", "Template.fcp"});
    // A blank Client adds nothing to the path, so the project folder is just J1.
    setParameters({QVariantMap{{param::title, "Client"}, {param::val, ""}},
                   QVariantMap{{param::title, "Job"}, {param::val, "J1"}}});
    // With this setting at 0 the template word is left alone, which is why Template.fcp keeps its
    // name below.
    defaults().setInteger(0, keys::renameTemplateFiles);
    create();
    // "[Client].mov" would be left with nothing but its extension and is gone, while names with
    // other text just lose the token: "[Client] Edits" becomes " Edits" and "Pre [Client].txt"
    // becomes "Pre .txt".
    EXPECT_EQ(tree(m_projects + "/J1"), (QStringList{" Edits/", "Pre .txt", "Template.fcp"}));
}

TEST_F(ProjectCreationTest, ValuesNeverMoveItemsOutOfTheirFolder)
{
    makeTemplate("Spot", {"Edits/[Client].mov", "Edits/[Client] cut.mov", "Edits/[Name].txt"});
    const QStringList oldNames = {"[Client] cut.mov", "[Client].mov"};
    // Values that would act as paths if put into a name unchanged: from Projects/Job0/Edits,
    // "../../escape" would land in Projects itself.
    const char *clients[] = {"../../escape", "a/b", "..", "...", " . "};
    int index = 0;
    for (const char *client : clients) {
        const QString job = QStringLiteral("Job%1").arg(index++);
        // useInPath at 0 keeps the hostile value out of the project path, so the folder is named
        // by Name alone (Job0, Job1 and so on) and just the renaming inside it is tested.
        setParameters({QVariantMap{{param::title, "Client"}, {param::val, client}, {param::useInPath, 0}},
                       QVariantMap{{param::title, "Name"}, {param::val, job}}});
        create();
        // The expected names come from the same cleaning function, so this test fixes where items
        // end up and not how each character is replaced.
        const QString cleaned = TWFileManager::validateFilename(QString::fromUtf8(client));
        ASSERT_FALSE(cleaned.contains('/'));
        // A value that cleans to nothing leaves the old names; never "." or "..".
        QStringList expected = cleaned.isEmpty() ? oldNames : QStringList{cleaned + " cut.mov", cleaned + ".mov"};
        expected.append(job + ".txt");
        expected.sort();
        EXPECT_EQ(QDir(m_projects + "/" + job + "/Edits").entryList(QDir::Files | QDir::Hidden, QDir::Name), expected)
            << client;
        // index was already raised for this round, so it equals the number of projects made so
        // far; one entry more would be an item that escaped from its folder.
        EXPECT_EQ(QDir(m_projects).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), index)
            << client;
    }
    // Looks one level higher, where only folders belong, for a file moved out of Projects.
    EXPECT_EQ(QDir(m_scratch).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(ProjectCreationTest, CreationRevealsRecordsAndCountsOn)
{
    // Stands in for the desktop's file manager and records what it is asked to show, so the reveal
    // can be checked without opening a window.
    testsupport::FileManagerDouble fileManager;
    ASSERT_TRUE(fileManager.install());
    // The base fixture turns this off, so the reveal has to be asked for here.
    defaults().setInteger(1, keys::autoOpenFolder);
    const QString bundle = makeTemplate("Spot", {"Footage/"});
    // An old date on the template's folder makes the check at the end meaningful: a copy that kept
    // its date would show 2001.
    TWFileManager::setModificationDate(QDateTime(QDate(2001, 1, 1), QTime(12, 0)), bundle + "/Files/Footage");
    standardParameters();
    create();
    const QString project = m_projects + "/ACME_042/2024-05-01";
    ASSERT_TRUE(QFileInfo(project + "/Footage").isDir());
    // The reveal can arrive after create() has returned, so the main thread is run until an item
    // has been shown or the wait ends.
    EXPECT_TRUE(platform::MainThread::runUntil([&] { return !fileManager.shownItems().isEmpty(); }, 10, 10000));
    // Either form is accepted, an encoded file URL or a plain path.
    EXPECT_TRUE(fileManager.shownItems().join(" ").contains(QUrl::fromLocalFile(project).toString(QUrl::FullyEncoded))
                || fileManager.shownItems().join(" ").contains(project))
        << fileManager.shownItems().join(" ").toStdString();
    EXPECT_EQ(defaults().stringArrayForKey(keys::recentProjects), QStringList{project});
    // Counting on keeps the width: 042 becomes 043, not 43.
    EXPECT_EQ(jobValue(), QStringLiteral("043"));
    EXPECT_EQ(creator->lastProjectLocation(), project);

    // Dates: everything copied is touched now (the template's files are old).
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(project + "/Footage").constData(), &st), 0);
    // A minute of slack allows for a slow run and is still far from the 2001 date of the source.
    EXPECT_GE(st.st_mtime, time(nullptr) - 60);
}

TEST_F(ProjectCreationTest, RecentProjectsKeepFiveThatStillExist)
{
    makeTemplate("Spot", {"a.txt"});
    // Six projects are one more than the list holds, so P1 drops out and the order runs from P6,
    // the newest, to P2.
    for (int i = 1; i <= 6; ++i) {
        setParameters({QVariantMap{{param::title, "Name"}, {param::val, QStringLiteral("P%1").arg(i)}}});
        create();
    }
    const QStringList recent = defaults().stringArrayForKey(keys::recentProjects);
    ASSERT_EQ(recent.size(), 5);
    EXPECT_EQ(recent.first(), m_projects + "/P6");
    EXPECT_EQ(recent.last(), m_projects + "/P2");
    // Existence is checked when the list is read through the creator: without P4 it returns four,
    // and the stored five are not rewritten.
    ASSERT_TRUE(TWFileManager::removeFile(m_projects + "/P4"));
    EXPECT_EQ(creator->recentProjects().size(), 4) << "a deleted project no longer shows";
    EXPECT_EQ(defaults().stringArrayForKey(keys::recentProjects).size(), 5) << "but stays in the stored list";
}

TEST_F(ProjectCreationTest, ExistingProjectsAreAskedAboutPreventedOrReplaced)
{
    makeTemplate("Spot", {"new.txt"});
    standardParameters();
    const QString project = m_projects + "/ACME_042/2024-05-01";
    QDir().mkpath(project);
    testsupport::writeFile(project + "/old.txt", "old");

    // Prevented: nothing is asked and nothing changes.
    defaults().setBool(true, keys::preventOverwrites);
    create();
    EXPECT_EQ(ui.alerts().last(), QStringLiteral("Project already exists | Please choose another name."));
    EXPECT_TRUE(QFileInfo::exists(project + "/old.txt"));
    defaults().setBool(false, keys::preventOverwrites);

    // Asked and declined.
    create();
    // No answer was queued, so the interface returned 0, which counts as declining. A total of one
    // also shows that the prevented run before it asked nothing.
    EXPECT_EQ(ui.questions().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(project + "/old.txt"));
    // The counter must stand still here, or the next run would build ACME_043 and never meet the
    // existing folder.
    EXPECT_EQ(jobValue(), QStringLiteral("042"));

    // Asked twice (before and in the creation) and accepted: the old folder goes to the Trash.
    ui.answer(1);
    ui.answer(1);
    create();
    // One question from the declined run plus two from this one.
    EXPECT_EQ(ui.questions().size(), 3);
    EXPECT_TRUE(ui.questions().last().startsWith("A project with this name already exists."));
    // The old file must be gone, which shows that the folder was replaced and not merged with the
    // new copy.
    EXPECT_FALSE(QFileInfo::exists(project + "/old.txt"));
    EXPECT_TRUE(QFileInfo::exists(project + "/new.txt"));
    EXPECT_EQ(jobValue(), QStringLiteral("043"));
    // The Trash is inspected only where this tool is installed; elsewhere the checks above have to
    // do.
    if (testsupport::haveTool("trash-list")) {
        const QString trash = QString::fromUtf8(testsupport::run("trash-list", {}).standardOutput);
        EXPECT_TRUE(trash.contains(project)) << trash.toStdString();
    }
}

TEST_F(ProjectCreationTest, CancelLeavesCopiesAndAdvancesNoCounter)
{
    makeTemplate("Spot", {"a/", "b/", "c/", "d/"});
    standardParameters();
    // Four folders are to be copied and the cancel comes with the second step, so two stay on disk
    // and are not cleaned up.
    progress.cancelAfter = 2;
    create();
    const QString project = m_projects + "/ACME_042/2024-05-01";
    EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(jobValue(), QStringLiteral("042"));
    EXPECT_TRUE(defaults().stringArrayForKey(keys::recentProjects).isEmpty());
}

TEST_F(ProjectCreationTest, ValidationStopsBeforeAnythingIsMade)
{
    makeTemplate("Spot", {"a/"});
    struct Case
    {
        QVariantList parameters;
        qint64 projectType;
        // Message and informative text joined by " | ", the form in which RecordingInterface
        // stores an alert.
        const char *alert;
    };
    // In the first case the blank Client is refused although J has a value. In the second a blank
    // is allowed, but no value is left to name a folder with. The last two have a usable name and
    // fail on the project type.
    const Case cases[] = {
        {{QVariantMap{{param::title, "Client"}, {param::val, ""}, {param::disallowEmpty, true}},
          QVariantMap{{param::title, "J"}, {param::val, "1"}}},
         0,
         "'Client' cannot be left blank | Please fill in this parameter before creating a project."},
        {{QVariantMap{{param::title, "Client"}, {param::val, ""}}},
         0,
         "Unable to create folder | You must specify at least one parameter."},
        {{QVariantMap{{param::title, "Client"}, {param::val, "x"}}},
         1,
         "Cannot create cloud project | You must first login to Nimbara from the preference pane."},
        {{QVariantMap{{param::title, "Client"}, {param::val, "x"}}},
         2,
         "Cannot create cloud project | You must first login to Nimbara from the preference pane."},
    };
    // Reports no linked account, so project types 1 and 2 both stop at the login alert.
    creator->setIsLinkedHandler([] { return false; });
    for (const Case &c : cases) {
        setParameters(c.parameters);
        defaults().setInteger(c.projectType, keys::projectType);
        create();
        // Alerts pile up over the loop, so only the newest belongs to the current case.
        EXPECT_EQ(ui.alerts().last(), QString::fromUtf8(c.alert));
        EXPECT_TRUE(QDir(m_projects).isEmpty());
    }
}

TEST_F(ProjectCreationTest, CustomDestinationsAndUnmountedVolumes)
{
    const QString media = m_scratch + "/Media";
    QDir().mkpath(media);
    // Footage is sent to the Media folder and Edit has no destination, so one creation covers both
    // routes. The project path and the folder's own name are repeated below the destination.
    makeTemplate("Spot", {"Footage/[Client] clip.mov", "Edit/Template.fcp"}, {{"Footage", media}});
    standardParameters();
    create();
    EXPECT_TRUE(QFileInfo::exists(media + "/ACME_042/2024-05-01/Footage/ACME clip.mov"))
        << tree(media).join(" ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_projects + "/ACME_042/2024-05-01/Edit/2024-05-01.fcp"));
    // The folder is moved to its destination, not duplicated: the project keeps no Footage of its
    // own.
    EXPECT_FALSE(QFileInfo::exists(m_projects + "/ACME_042/2024-05-01/Footage"));

    // A destination on a volume that is not mounted stops the creation with its alert.
    const QString roots = m_scratch + "/Volumes";
    QDir().mkpath(roots);
    testsupport::ScopedEnvironment environment;
    // Makes the scratch folder count as the place where volumes appear. Gone is never created in
    // it, so paths below it belong to a volume that is not mounted.
    environment.set("TARNWELL_VOLUME_ROOTS", roots);
    // Writes into the same bundle as before: its earlier files stay and only the destination
    // changes.
    makeTemplate("Spot", {}, {{"Footage", roots + "/Gone/Media"}});
    // A new client avoids the existing ACME project, and storing the records again puts Job back
    // to 042 after the first creation raised it.
    standardParameters("Other");
    create();
    EXPECT_EQ(ui.alerts().last(),
              QStringLiteral("Unable to create project | The destination volume of the path '%1' is not mounted.")
                  .arg(roots + "/Gone/Media/Other_042/2024-05-01"));
    EXPECT_EQ(jobValue(), QStringLiteral("042")) << "a failed creation advances no counter";

    // So does a project folder on such a volume.
    defaults().setObject(roots + "/Gone", keys::fixedProjectLocationPath);
    create();
    EXPECT_EQ(ui.alerts().last(), QStringLiteral("Unable to create project | The destination volume is not mounted."));
}

TEST_F(ProjectCreationTest, DestinationPanelPlacesTheProjectBesideTheChosenName)
{
    makeTemplate("Spot", {"a/"});
    standardParameters();
    defaults().setInteger(0, keys::useFixedProjectLocation);
    QDir().mkpath(m_scratch + "/Chosen");
    // Only the folder part of the choice counts. The project goes to Chosen/ACME_042/2024-05-01,
    // with the last part of the choice dropped.
    ui.destinationChoice = m_scratch + "/Chosen/typed name is not used";
    create();
    // The panel is offered the first path part only, not the date folder below it.
    EXPECT_EQ(ui.proposedDestinationName, QStringLiteral("ACME_042"));
    EXPECT_TRUE(QFileInfo(m_scratch + "/Chosen/ACME_042/2024-05-01/a").isDir());
}

TEST_F(ProjectCreationTest, EmptyTemplateMakesTheEmptyProjectFolder)
{
    // With no entries the bundle still gets its Files folder, so the template exists but holds
    // nothing to copy.
    makeTemplate("Spot", {});
    standardParameters();
    create();
    EXPECT_TRUE(QFileInfo(m_projects + "/ACME_042/2024-05-01").isDir());
    EXPECT_TRUE(tree(m_projects + "/ACME_042/2024-05-01").isEmpty());
    // The counter moves on, so an empty template counts as a successful creation and not as a
    // failure.
    EXPECT_EQ(jobValue(), QStringLiteral("043"));
}

} // namespace
