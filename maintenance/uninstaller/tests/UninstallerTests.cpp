/*
 * Runs the uninstaller against real files and processes and checks what is left on disk. A test
 * first makes sure that no suite program is on the session bus, then lets makeEverything() lay out
 * a known set of items, and runs an Uninstaller whose administrator step refuses. The fate stored
 * with each item tells what should have happened to it. Further tests cover the guards of
 * trashFile(), the list of items that couldn't be moved, and the ending of running programs.
 */
#include "Machine.h"
#include "RunningProcesses.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"
#include "Uninstaller.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using uninstaller::Uninstaller;

namespace {

// A minimal application bundle with the identifier.
void makeApplication(const QString &path, const QString &identifier)
{
    // The folder is left empty, since the lookup by identifier needs no executable; the test that
    // starts programs puts its own files there.
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    const QString plist = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         "<key>CFBundleIdentifier</key><string>%1</string>"
                                         "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n")
                              .arg(identifier);
    // An ASSERT in a helper leaves only the helper. The calling test goes on unless it wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(testsupport::writeFile(path + QStringLiteral("/Contents/Info.plist"), plist.toUtf8()));
}

// Missing parent folders are created, so a path inside a bundle, such as
// Tool.app/Contents/Info.plist, brings the whole bundle folder into being.
void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(testsupport::writeFile(path, "x"));
}

// Builds on the same folder as the standard places in beginUninstall(), so a bundle made here is
// one it will look for.
QString localApps(const QString &relative)
{
    return TWLocalPaths::applicationDirectory(false) + QLatin1Char('/') + relative;
}

// Every item the uninstaller knows, in a fresh user folder and local root, with what happens to it: "always"
// goes, "shared" goes only with the box on, "stays" never goes.
struct Item
{
    QString path;
    const char *fate;
};

QList<Item> makeEverything()
{
    // Leftovers of an earlier pass, the Trash included, are cleared first. Otherwise a file that
    // survived the last run could be taken for one that this run left behind.
    for (const QString &folder : {TWLocalPaths::trashDirectory(),
                                  TWLocalPaths::applicationDirectory(false),
                                  TWLocalPaths::libraryDirectory(true),
                                  TWLocalPaths::libraryDirectory(false),
                                  platform::Machine::localRoot() + QStringLiteral("/private")})
        QDir(folder).removeRecursively();
    QList<Item> items;
    for (const uninstaller::SuiteApplication &application : uninstaller::suiteApplications()) {
        items.append({localApps(application.path), "always"});
        makeApplication(items.last().path, application.bundleIdentifier);
    }
    for (const uninstaller::SuiteApplication &application : uninstaller::sharedApplications()) {
        items.append({localApps(application.path), "shared"});
        makeApplication(items.last().path, application.bundleIdentifier);
    }
    const QString support = TWLocalPaths::appSupportDirectory(true);
    const QString caches = TWLocalPaths::cacheDirectory(true);
    const QString userPrefs = TWLocalPaths::prefsDirectory(true);
    const QString localPrefs = TWLocalPaths::prefsDirectory(false);
    const QString library = TWLocalPaths::libraryDirectory(true);
    const QString localLibrary = TWLocalPaths::libraryDirectory(false);
    const QString receipts = platform::Machine::localRoot() + QStringLiteral("/private/var/db/receipts/");
    // A sample for each kind of place rather than each name the uninstaller knows. Some files lie
    // deeper than the path that is trashed, such as p.plist below Tarnwell/Corvina, and go with
    // their folder. The "stays" entries sit right beside removed ones to show that neighbours
    // aren't touched, and the two receipts in odd case check that case is ignored.
    const QList<Item> files{
        {support + QStringLiteral("/Tarnwell/Corvina/Sorrelby/Project Settings/p.plist"), "always"},
        {support + QStringLiteral("/Tarnwell/Shared Resources/r.dat"), "shared"},
        {support + QStringLiteral("/Tarnwell/Other Product/o.dat"), "stays"},
        {caches + QStringLiteral("/com.tarnwell.BugReporter/c"), "always"},
        {caches + QStringLiteral("/com.tarnwell.Vantry/c"), "always"},
        {caches + QStringLiteral("/com.tarnwell.SoftwareUpdate/c"), "shared"},
        {caches + QStringLiteral("/com.tarnwell.launcher/c"), "shared"},
        {userPrefs + QStringLiteral("/com.tarnwell.Kellicot.plist"), "always"},
        {userPrefs + QStringLiteral("/com.tarnwell.Haverly.LSSharedFileList.plist"), "always"},
        {userPrefs + QStringLiteral("/com.tarnwell.global.plist"), "shared"},
        {userPrefs + QStringLiteral("/com.tarnwell.launcher.plist"), "shared"},
        {userPrefs + QStringLiteral("/com.tarnwell.OtherProduct.plist"), "stays"},
        {localPrefs + QStringLiteral("/com.tarnwell.Tolvane.plist"), "always"},
        {localPrefs + QStringLiteral("/com.tarnwell.global.plist"), "shared"},
        {localLibrary + QStringLiteral("/Documentation/Tarnwell/Corvina User Manual.pdf"), "always"},
        {library + QStringLiteral("/LaunchAgents/com.tarnwell.Tolvane.plist"), "always"},
        {library + QStringLiteral("/LaunchAgents/com.tarnwell.KellicotSetup.plist"), "always"},
        {localLibrary + QStringLiteral("/Receipts/install corvina 2.0.pkg"), "always"},
        {localLibrary + QStringLiteral("/Receipts/INSTALL CORVINA 1.5.pkg"), "always"},
        {localLibrary + QStringLiteral("/Receipts/Install Other 1.0.pkg"), "stays"},
        {receipts + QStringLiteral("com.tarnwell.pkg.Corvina.bom"), "always"},
        {receipts + QStringLiteral("com.tarnwell.pkg.Corvina.plist"), "always"},
        {receipts + QStringLiteral("com.tarnwell.pkg.Other.plist"), "stays"},
    };
    for (const Item &item : files)
        makeFile(item.path);
    return items + files;
}

// Uninstalling trashes the bundle of every suite program that runs on the session bus, wherever that bundle lies.
// These tests run on a bus of their own (PRIVATE_BUS); on a shared bus they would trash the bundles of programs
// that other tests (or the user) run, so they stop first.
void expectNoSuiteProgramOnTheBus()
{
    // Pointers avoid copying the lists; they stay valid because both functions return a reference
    // to a static list.
    for (const QList<uninstaller::SuiteApplication> *applications :
         {&uninstaller::suiteApplications(), &uninstaller::sharedApplications()}) {
        for (const uninstaller::SuiteApplication &application : *applications)
            ASSERT_FALSE(platform::Workspace::isApplicationRunning(application.bundleIdentifier))
                << application.bundleIdentifier.toStdString() << " runs on this test's session bus";
    }
}

// Only authTrash is set, so the constructor fills in the file manager's trash. An item that needs
// administrator rights then ends up in itemsNotRemoved() instead of asking for them.
Uninstaller::Settings refusingAdministrator()
{
    Uninstaller::Settings settings;
    settings.authTrash = [](const QString &) { return false; };
    return settings;
}

} // namespace

TEST(Uninstaller, TheBoxDecidesWhetherTheSharedItemsGo)
{
    // The check stops only its own function when it fails; this wrapper makes the test stop too,
    // before anything is trashed.
    ASSERT_NO_FATAL_FAILURE(expectNoSuiteProgramOnTheBus());
    for (const bool removeShared : {false, true}) {
        SCOPED_TRACE(removeShared ? "box on" : "box off");
        // Laid out anew for each position of the box, since the pass before has removed most of
        // it.
        const QList<Item> items = makeEverything();
        Uninstaller remover(refusingAdministrator());
        remover.beginUninstall(removeShared);
        for (const Item &item : items) {
            // Of the 36 items, 24 are "always", 8 "shared" and 4 "stays". With the box off 24 go
            // and 12 remain; with it on 32 go and 4 remain.
            const bool goes = qstrcmp(item.fate, "always") == 0 || (removeShared && qstrcmp(item.fate, "shared") == 0);
            EXPECT_EQ(QFileInfo::exists(item.path), !goes) << item.path.toStdString() << " (" << item.fate << ")";
        }
        // As the administrator step refuses, an empty list also shows that no item needed it.
        EXPECT_TRUE(remover.itemsNotRemoved().isEmpty());
        // The items go into the Trash folder, but the folder itself must survive.
        EXPECT_TRUE(QDir(TWLocalPaths::trashDirectory()).exists());

        // A second run finds nothing more to move and has nothing to report.
        Uninstaller again(refusingAdministrator());
        again.beginUninstall(removeShared);
        EXPECT_TRUE(again.itemsNotRemoved().isEmpty());
        EXPECT_EQ(Uninstaller::completionInformativeText(again.itemsNotRemoved()),
                  QStringLiteral("Items have been placed in your Trash."));
    }
}

TEST(Uninstaller, GuardedPathsStayAndTheInstalledCopyGoes)
{
    ASSERT_NO_FATAL_FAILURE(expectNoSuiteProgramOnTheBus());
    makeEverything();
    // The copy a build left in a "Release" folder is the one the workspace finds first (the user's folder).
    const QString build = TWLocalPaths::applicationDirectory(true) + QStringLiteral("/Build/Release/Kellicot.app");
    makeApplication(build, QStringLiteral("com.tarnwell.Kellicot"));
    Uninstaller remover(refusingAdministrator());
    remover.beginUninstall(false);
    // The guarded copy is skipped without ending the run, and the standard place is still tried
    // afterwards, so the installed copy goes.
    EXPECT_TRUE(QFileInfo::exists(build));
    EXPECT_FALSE(QFileInfo::exists(localApps(QStringLiteral("Tarnwell/Corvina/Kellicot.app"))));

    struct Case
    {
        QString path;
        bool guarded;
    };
    const QString home = testsupport::makeTempDir(QStringLiteral("guards"));
    // One case for each guard and a near miss: the parent folder "Releases" isn't "Release", so
    // that tool is moved. The second path only has to contain /Structure/Applications/ somewhere.
    const QList<Case> cases{
        {home + QStringLiteral("/Release/Tool.app"), true},
        {home + QStringLiteral("/Volumes/Structure/Applications/Tool.app"), true},
        {TWLocalPaths::trashDirectory() + QStringLiteral("/files/Tool.app"), true},
        {home + QStringLiteral("/Releases/Tool.app"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        makeFile(c.path + QStringLiteral("/Contents/Info.plist"));
        // The result is true for a guarded path as well as a moved one, so only the check for
        // existence tells the two apart.
        EXPECT_TRUE(remover.trashFile(c.path));
        EXPECT_EQ(QFileInfo::exists(c.path), c.guarded);
    }
    // Nothing to do counts as success, both for an empty path and for one that doesn't exist.
    EXPECT_TRUE(remover.trashFile(QString()));
    EXPECT_TRUE(remover.trashFile(home + QStringLiteral("/missing")));
}

TEST(Uninstaller, ItemsThatCannotBeMovedAreListedInTheAlert)
{
    ASSERT_NO_FATAL_FAILURE(expectNoSuiteProgramOnTheBus());
    makeEverything();
    const QString stuck = TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.Quillon.plist");
    // makeEverything() has no preference file for Quillon, so the one that will refuse to move is
    // added here.
    makeFile(stuck);
    Uninstaller::Settings settings = refusingAdministrator();
    // For the stuck path the comparison fails first and rm isn't run, so the file stays and false
    // is returned. For other paths the exit code 0 of rm counts as moved.
    settings.trash = [stuck](const QString &path) {
        return path != stuck && QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path}) == 0;
    };
    Uninstaller remover(settings);
    remover.beginUninstall(true);
    // Exactly one entry shows that the run carried on after the failure and that the other items
    // went. The path must be spelled as beginUninstall() builds it, because the strings are
    // compared.
    EXPECT_EQ(remover.itemsNotRemoved(), QStringList{stuck});
    EXPECT_EQ(Uninstaller::completionInformativeText(remover.itemsNotRemoved()),
              QStringLiteral("Items have been placed in your Trash.\n\nThese items could not be removed:\n") + stuck);
}

// The suite's programs and their helpers are ended by the executable they run, the shared ones too with the box
// off; a program of the same name elsewhere is left running.
TEST(Uninstaller, TheSuitesProgramsAreEnded)
{
    ASSERT_NO_FATAL_FAILURE(expectNoSuiteProgramOnTheBus());
    makeEverything();
    const QString sleep = QStringLiteral("/bin/sleep");
    ASSERT_TRUE(QFileInfo(sleep).isExecutable());
    // In order: a helper in a bundle nested inside a suite application, the shared launcher, and a
    // program outside all of the bundles that has the same file name as the helper.
    const QStringList executables{
        localApps(QStringLiteral(
            "Tarnwell/Corvina/Tolvane.app/Contents/MacOS/TolvaneHelper.app/Contents/MacOS/TolvaneHelper")),
        localApps(QStringLiteral("Tarnwell App Launcher.app/Contents/MacOS/Tarnwell App Launcher")),
        testsupport::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/TolvaneHelper"),
    };
    QList<QProcess *> processes;
    for (const QString &executable : executables) {
        QDir().mkpath(QFileInfo(executable).path());
        // All three run the same program from different files, so only the location of the
        // executable can decide which of them are ended.
        ASSERT_TRUE(QFile::copy(sleep, executable));
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto *process = new QProcess;
        // Left alone, the program would sleep for 60 seconds, so ending within the five seconds
        // allowed below means that it was stopped.
        process->start(executable, {QStringLiteral("60")});
        ASSERT_TRUE(process->waitForStarted());
        processes << process;
    }
    Uninstaller remover(refusingAdministrator());
    // The box is off, yet the launcher, processes[1], has to end as well.
    remover.beginUninstall(false);
    EXPECT_TRUE(processes[0]->waitForFinished(5000));
    EXPECT_TRUE(processes[1]->waitForFinished(5000));
    EXPECT_EQ(processes[2]->state(), QProcess::Running);
    // The program outside the bundles is still sleeping and has to be ended here; for the two that
    // have already finished, kill() has no effect.
    for (QProcess *process : processes) {
        process->kill();
        process->waitForFinished();
        delete process;
    }
}
