/*
 * The tests follow a Premiere Pro command from the search for installed versions to the script
 * handed to the ExtendScript Toolkit, without starting either program. The fixture empties the
 * folders involved and replaces the hooks for running a task, pausing and alerting with ones that
 * record their arguments. The script file exists only during a run, so the hook reads it at that
 * moment. Tests build installations as folders on disk, register the application with the editor
 * double, send a command and compare what was recorded. The last group executes the generated
 * script in node to check its escaping.
 */
#include "TWPremiere.h"
#include "TWPremiereEvents.h"

#include "Machine.h"
#include "ProgramLogReader.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWFinalCutProDouble.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// SetUp deletes this folder with everything in it, so the path has to lead to a place that the
// tests may wipe.
QString localApplications()
{
    return TWLocalPaths::applicationDirectory(false);
}

// A failed assertion in a helper returns from the helper only. The calling test goes on and fails
// later, where the bundle is missed.
void makeBundle(const QString &path, const QVariantMap &info)
{
    // This also creates Contents, which must exist before the property list can be written into
    // it.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents/MacOS")));
    ASSERT_TRUE(platform::PropertyList::writeFile(info, path + QStringLiteral("/Contents/Info.plist")));
}

// Makes an installation that is known by its configuration file alone, with no application bundle
// inside. Another key comes before ProductVersion, so a reader that took the first Data element
// would get 0 as the version.
void makeConfiguredInstallation(const QString &folder, const QString &version)
{
    ASSERT_TRUE(
        testsupport::writeFile(folder + QStringLiteral("/Configuration/XManConfig.xml"),
                               QStringLiteral("<?xml version=\"1.0\"?>\n<Configuration><VariableForExMan>"
                                              "<Data key=\"Other\">0</Data><Data key=\"ProductVersion\">%1</Data>"
                                              "</VariableForExMan></Configuration>\n")
                                   .arg(version)
                                   .toUtf8()));
}

// One run of the bridge as the toolkit would see it: the arguments and the script it was handed.
struct BridgeRun
{
    QString program;
    QStringList arguments;
    // The last of the arguments, since the script follows the toolkit's path on the command line.
    QString scriptPath;
    // The text as it was during the run; the file is gone once the command returns.
    QString script;
};

// The hooks installed here write into the members below, so a test reads its results from runs,
// pauses, alerts and systemLog after the command returns.
class PremiereTest : public testing::Test
{
protected:
    void SetUp() override
    {
        platform::Machine::setOverrides({[] { return false; }, {}, {}});
        m_log.start(QStringLiteral("PremiereTest"));
        QDir(localApplications()).removeRecursively();
        QDir(scriptsFolder()).removeRecursively();
        // One test puts a plain file where the scripts folder belongs. Removing a directory tree
        // does not remove such a file, so it is deleted separately.
        QFile::remove(scriptsFolder());
        editor = TWFinalCutProDouble::install();
        TWPremiereEvents::Environment &environment = TWPremiereEvents::environment();
        environment.runTask = [this](const QString &program, const QStringList &arguments, double timeout) {
            EXPECT_EQ(timeout, 30);
            // value() gives an empty string for an index outside the list, so a run without
            // arguments is recorded and does not crash the test.
            BridgeRun run{program, arguments, arguments.value(arguments.size() - 1), QString()};
            // The script has to be read now, because the command removes it as soon as this hook
            // returns.
            run.script = QString::fromUtf8(testsupport::readFile(run.scriptPath));
            runs.append(run);
            // Lets a test work with the script file while it still exists. It comes after the run
            // has been recorded, so the entry is there even if the test's own checks fail.
            if (duringRun)
                duringRun(run);
        };
        // Pauses are noted and not waited for, which keeps the tests fast and lets them check the
        // length asked for.
        environment.pause = [this](double seconds) { pauses.append(seconds); };
        environment.alertSheet = [this](const QString &message, const QString &) { alerts.append(message); };
        platform::SystemLog::setSinkForTesting([this](const QString &line) { systemLog.append(line); });
    }
    // The hooks and the log sink hold a pointer to this fixture, so they must be gone before it is
    // destroyed. The version lookup is reset as well, since a test may have replaced it and later
    // tests would see its answer.
    void TearDown() override
    {
        platform::SystemLog::setSinkForTesting({});
        TWPremiereEvents::resetEnvironment();
        TWPremiere::setVersionLookup({});
        TWFinalCutProDouble::uninstall();
        platform::Machine::resetOverrides();
    }

    static QString scriptsFolder() { return TWLocalPaths::documentDirectory(true) + QStringLiteral("/Adobe Scripts"); }

    QStringList logged() const { return m_log.newTexts(); }

    // Premiere Pro CS5.5 and CS6 installed (listing order), CS6 running.
    void installBoth()
    {
        makeConfiguredInstallation(localApplications() + QStringLiteral("/Adobe Premiere Pro CS5.5"),
                                   QStringLiteral("5.5"));
        makeConfiguredInstallation(localApplications() + QStringLiteral("/Adobe Premiere Pro CS6"),
                                   QStringLiteral("6.0"));
        // The running application lies in a folder of its own and reports 6.0.2, so what is
        // learned from it can be told from what the installed folders say.
        runningBundle = testsupport::makeTempDir(QStringLiteral("running")) + QStringLiteral("/Adobe Premiere Pro.app");
        makeBundle(runningBundle, {{QStringLiteral("CFBundleVersion"), QStringLiteral("6.0.2")}});
        // The last argument marks the application as running. Adding the same bundle again with
        // false turns that off.
        editor->addApplication(TWPremiere::kBundleIdentifier, runningBundle, true);
    }

    std::shared_ptr<TWFinalCutProDouble> editor;
    QList<BridgeRun> runs;
    QList<double> pauses;
    QStringList alerts;
    QStringList systemLog;
    QString runningBundle;
    std::function<void(const BridgeRun &)> duringRun;

private:
    ProgramLogReader m_log;
};

} // namespace

TEST_F(PremiereTest, FindsVersionsInBothFoldersOnce)
{
    EXPECT_TRUE(TWPremiere::premiereVersions().isEmpty());

    // The known installation's folder first, then the local Applications folder, each version once.
    const QString elsewhere = testsupport::makeTempDir(QStringLiteral("elsewhere"));
    makeBundle(elsewhere + QStringLiteral("/Adobe Premiere Pro CC/Adobe Premiere Pro CC.app"),
               {{QStringLiteral("CFBundleVersion"), QStringLiteral("7.2.1")}});
    // The name is in lower case and still has to match. Of the two version keys
    // CFBundleVersionString wins, so this bundle counts as 6.0 and not as 6.0.9.
    makeBundle(elsewhere + QStringLiteral("/adobe premiere pro CS6/adobe premiere pro CS6.app"),
               {{QStringLiteral("CFBundleVersionString"), QStringLiteral("6.0")},
                {QStringLiteral("CFBundleVersion"), QStringLiteral("6.0.9")}});
    // A bundle with neither version adds nothing, and its configuration file is not read.
    makeBundle(elsewhere + QStringLiteral("/Adobe Premiere Elements/Adobe Premiere Elements.app"), {});
    makeConfiguredInstallation(elsewhere + QStringLiteral("/Adobe Premiere Elements"), QStringLiteral("9.0"));
    // A folder of another program: its 13.0 must not turn up in the result.
    makeConfiguredInstallation(elsewhere + QStringLiteral("/Adobe Photoshop"), QStringLiteral("13.0"));
    // Registering the bundle is what makes the other folder known. The search then covers the
    // folder two levels above the bundle, so the CS6 bundle beside it is found too. It need not be
    // running for this.
    editor->addApplication(TWPremiere::kBundleIdentifier,
                           elsewhere + QStringLiteral("/Adobe Premiere Pro CC/Adobe Premiere Pro CC.app"),
                           false);
    makeConfiguredInstallation(localApplications() + QStringLiteral("/Adobe Premiere Pro CS5.5"),
                               QStringLiteral("5.5"));
    makeConfiguredInstallation(localApplications() + QStringLiteral("/Adobe Premiere Pro CS6"), QStringLiteral("6.0"));
    // A configuration file that is not well-formed XML adds no version, and it must not stop the
    // folders around it from being read.
    ASSERT_TRUE(testsupport::writeFile(localApplications()
                                           + QStringLiteral("/Adobe Premiere Pro CS4/Configuration/"
                                                            "XManConfig.xml"),
                                       "<Configuration><unclosed></Configuration>"));

    // The first folder gives 7.2.1 and 6.0, the local one 5.5 and 6.0. The second 6.0 is dropped,
    // and the order of finding is kept without sorting.
    EXPECT_EQ(TWPremiere::premiereVersions(), (QStringList{"7.2.1", "6.0", "5.5"}));
    EXPECT_EQ(TWPremiere::versionsForAppName(QStringLiteral("Adobe Premiere "), localApplications()),
              (QStringList{"5.5", "6.0"}));

    // The suite's own rule reads the configuration first, then the first bundle, cut to two parts.
    makeBundle(localApplications() + QStringLiteral("/Adobe Premiere Pro CS7/Adobe Premiere Pro CS7.app"),
               {{QStringLiteral("CFBundleVersion"), QStringLiteral("7.0.1")}});
    // 7.0.1 is shortened to 7.0 here, while the search above kept all three parts of 7.2.1.
    // Folders with a configuration file give its version as it stands.
    EXPECT_EQ(TWPremiere::suiteVersionsInFolder(localApplications()), (QStringList{"5.5", "6.0", "7.0"}));

    // A program's own lookup stands in for the built-in one.
    TWPremiere::setVersionLookup([] { return QStringList{"9.9"}; });
    EXPECT_EQ(TWPremiere::premiereVersions(), QStringList{"9.9"});
}

TEST_F(PremiereTest, RunsTheScriptThroughTheToolkitOfTheLastVersion)
{
    installBoth();
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"));

    ASSERT_EQ(runs.size(), 1);
    const BridgeRun &run = runs.first();
    EXPECT_EQ(run.program, QStringLiteral("/usr/bin/open"));
    // These options make open wait until the toolkit quits, keep it in the background, start a new
    // instance and name the application. The waiting matters because the script file is removed
    // right after the run.
    EXPECT_EQ(run.arguments.mid(0, 4), (QStringList{"-W", "-g", "-n", "-a"}));
    // The versions are listed as 5.5 and 6.0, and the last one chooses the toolkit.
    EXPECT_EQ(run.arguments.value(4),
              TWLocalPaths::adminApplicationDirectory(false)
                  + QStringLiteral("/Adobe Utilities-CS6.localized/ExtendScript Toolkit CS6/ExtendScript Toolkit.app"));
    EXPECT_EQ(run.scriptPath, scriptsFolder() + QStringLiteral("/TW_Script.jsx"));
    EXPECT_TRUE(run.script.startsWith(QStringLiteral("//@target premierepro-6.0\n")));
    // The path sits in a single-quoted string, which itself lies inside a double-quoted one, so it
    // has to be escaped for both levels. The parameterised test below puts this to the proof.
    EXPECT_TRUE(run.script.contains(QStringLiteral("message.body = \"app.openFCPXML('/media/Show.xml');\";")));
    EXPECT_TRUE(run.script.contains(QStringLiteral("message.sendSynch(90);")));
    EXPECT_FALSE(QFileInfo::exists(run.scriptPath)) << "the script is removed after the run";
    EXPECT_EQ(systemLog, (QStringList{"start", "end"}));
    // The application already runs, so there is no start to wait for.
    EXPECT_TRUE(pauses.isEmpty());

    // The marker files were made for both versions; Premiere Pro runs, so it asks for a relaunch.
    EXPECT_TRUE(
        QFileInfo::exists(localApplications() + QStringLiteral("/Adobe Premiere Pro CS5.5/extendscriptprqe.txt")));
    EXPECT_TRUE(
        QFileInfo::exists(localApplications() + QStringLiteral("/Adobe Premiere Pro CS6/extendscriptprqe.txt")));
    EXPECT_EQ(alerts, QStringList{"Premiere Pro now configured"});

    // Only CS5.5: its toolkit, and no second alert since the marker is there.
    runs.clear();
    // Only the installed CS6 folder goes. The running bundle lies elsewhere and stays registered
    // as running, so the next command still has an application to talk to.
    QDir(localApplications() + QStringLiteral("/Adobe Premiere Pro CS6")).removeRecursively();
    TWPremiereEvents::exportFCPXML(QStringLiteral("/out/x.xml"));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs.first().arguments.value(4).contains(QStringLiteral("Adobe Utilities-CS5.5.localized/"
                                                                        "ExtendScript Toolkit CS5.5/")));
    EXPECT_TRUE(runs.first().script.contains(QStringLiteral("app.project.exportFinalCutProXML('/out/x.xml');")));
    // The list was empty before, so the 5 comes from the export alone; opening a file in a running
    // application does not pause.
    EXPECT_EQ(pauses, QList<double>{5});
    // The total is still the one alert from the first command.
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(PremiereTest, NotRunningWithoutLaunchWritesNothing)
{
    installBoth();
    editor->addApplication(TWPremiere::kBundleIdentifier, runningBundle, false);
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"), false);
    EXPECT_TRUE(runs.isEmpty());
    // The folder is not even created, so the check for a running application comes before any work
    // on the script.
    EXPECT_FALSE(QFileInfo::exists(scriptsFolder()));
    EXPECT_TRUE(logged().contains(QStringLiteral("Error: Premiere Pro is not running.")))
        << logged().join(QLatin1Char('|')).toStdString();

    // With launch, the installed application is started, and the script follows its pause.
    TWPremiereEvents::openProject(QStringLiteral("/p/Show.prproj"));
    // The launch goes to the path built from the installed version, not to the registered bundle,
    // which lies in another folder.
    EXPECT_EQ(editor->requests(QStringLiteral("launch")).value(0).projectPath,
              localApplications() + QStringLiteral("/Adobe Premiere Pro CS6/Adobe Premiere Pro CS6.app"));
    // The only pause so far, since the refused command did not wait. It gives the application time
    // to start before the script is sent.
    EXPECT_EQ(pauses, QList<double>{3});
    EXPECT_EQ(runs.size(), 1);
}

TEST_F(PremiereTest, NothingInstalledOrAnUnknownVersion)
{
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"));
    EXPECT_TRUE(runs.isEmpty());
    // A single command logs this twice, so a change in how often the versions are looked up would
    // show here.
    EXPECT_EQ(logged().filter(QStringLiteral("Premiere Pro not found on this computer.")).size(), 2);

    // A running version of one part: logged, and the script targets 6.0.
    installBoth();
    // Overwrites the property list of the running bundle, so the application still counts as
    // running but its version has a single part.
    makeBundle(runningBundle, {{QStringLiteral("CFBundleVersion"), QStringLiteral("7")}});
    EXPECT_TRUE(TWPremiereEvents::runningPremiereVersion().isNull());
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"));
    ASSERT_EQ(runs.size(), 1);
    // The version could not be read, yet the script is still sent, with 6.0 standing in as its
    // target.
    EXPECT_TRUE(runs.first().script.contains(QStringLiteral("message.target = \"premierepro-6.0\";")));
    EXPECT_TRUE(logged().contains(QStringLiteral("Unknown Premiere version.")));
}

TEST_F(PremiereTest, ASecondRunWritesANumberedScriptAndRemovesOnlyItsOwn)
{
    installBoth();
    const QString other = scriptsFolder() + QStringLiteral("/TW_Script.jsx");
    // Takes the usual script name before the command runs, as a second run at the same time would.
    ASSERT_TRUE(testsupport::writeFile(other, "another run's script"));
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first().scriptPath, scriptsFolder() + QStringLiteral("/TW_Script 2.jsx"));
    EXPECT_FALSE(QFileInfo::exists(runs.first().scriptPath));
    // The other file must keep both its name and its contents: a run deletes the path it wrote
    // itself and not the usual name.
    EXPECT_EQ(testsupport::readFile(other), QByteArray("another run's script"));

    // A script that cannot be written stops the run.
    runs.clear();
    QDir(scriptsFolder()).removeRecursively();
    // A file in the folder's place makes the folder impossible to create, so writing the script
    // fails without any change to permissions.
    ASSERT_TRUE(testsupport::writeFile(scriptsFolder(), "a file where the folder should be"));
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"));
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_FALSE(logged().filter(QStringLiteral("Unable to write script file to disk: ")).isEmpty());
}

TEST_F(PremiereTest, WithoutAToolkitTheRunIsLoggedAndSkipped)
{
    installBoth();
    // Drops the recording hooks from SetUp, so the built-in way of running the toolkit is used.
    TWPremiereEvents::resetEnvironment();
    // The reset also brought back the real alert. This command makes the marker files while the
    // application runs, which raises the relaunch message, so the alert has to be silenced again.
    TWPremiereEvents::environment().alertSheet = [](const QString &, const QString &) {};
    TWPremiereEvents::openFCPXML(QStringLiteral("/media/Show.xml"));
    EXPECT_TRUE(logged().contains(
        QStringLiteral("The ExtendScript Toolkit cannot be run on this system; the script was not run.")));
    // The script is cleaned up even though it was not run.
    EXPECT_TRUE(QDir(scriptsFolder()).entryList(QDir::Files).isEmpty());
}

// Paths that need escaping at both string levels reach the application unchanged.
class PremiereScriptPaths : public PremiereTest, public testing::WithParamInterface<const char16_t *>
{
};

TEST_P(PremiereScriptPaths, ReachTheApplicationUnchanged)
{
    // The test needs node to execute the script, so a machine without it skips the case and does
    // not fail.
    if (!testsupport::haveTool(QStringLiteral("node")))
        GTEST_SKIP() << "node is not installed";
    installBoth();
    const QString path = QString::fromUtf16(GetParam());
    QString checked;
    QJsonObject delivered;
    // The hook captures local variables by reference. That holds because it is called inside
    // openFCPXML below, while they are still alive.
    duringRun = [&](const BridgeRun &run) {
        // The checker goes by the file name's extension.
        const QString copy = testsupport::makeTempDir(QStringLiteral("check")) + QStringLiteral("/script.js");
        EXPECT_TRUE(QFile::copy(run.scriptPath, copy));
        const testsupport::ProcessResult check
            = testsupport::run(QStringLiteral("node"), {QStringLiteral("--check"), copy});
        checked = QString::fromUtf8(check.standardError);
        EXPECT_EQ(check.exitCode, 0) << check.standardError.toStdString() << run.script.toStdString();
        // The stub stands in for the bridge: it executes the script and prints as JSON the target
        // and the calls that arrived. The original file is used here, not the copy made for the
        // syntax check.
        const testsupport::ProcessResult result = testsupport::run(
            QStringLiteral("node"),
            {testsupport::sourceDir() + QStringLiteral("/shared/editing/tests/bridgetalk-stub.js"), run.scriptPath});
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString() << run.script.toStdString();
        delivered = QJsonDocument::fromJson(result.standardOutput).object();
    };
    TWPremiereEvents::openFCPXML(path);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(delivered.value(QStringLiteral("target")).toString(), QStringLiteral("premierepro-6.0"));
    const QJsonArray received = delivered.value(QStringLiteral("received")).toArray();
    // Exactly one call must arrive. None would mean that the inner script was not understood, and
    // more than one that the path broke out of its string.
    ASSERT_EQ(received.size(), 1) << QJsonDocument(delivered).toJson().toStdString();
    EXPECT_EQ(received[0].toArray()[0].toString(), QStringLiteral("openFCPXML"));
    EXPECT_EQ(received[0].toArray()[1].toString(), path);
    EXPECT_EQ(delivered.value(QStringLiteral("sleeps")).toInt(), 0) << "the reply came at the first pump";
}

// The paths hold what could end or alter a string literal: an apostrophe for the inner level, a
// double quote for the outer, backslashes for both, and line breaks. U+2028 and U+2029 count as
// line ends in older JavaScript strings, and the emoji is a surrogate pair that must stay
// together.
INSTANTIATE_TEST_SUITE_P(Paths,
                         PremiereScriptPaths,
                         testing::Values(u"/Volumes/Media/Show.xml",
                                         u"/Volumes/Media/It's here.xml",
                                         u"/Volumes/Media/Say \"hi\".xml",
                                         u"C:\\Projects\\back\\slash\\.xml",
                                         u"/Volumes/Media/line\nbreak\r.xml",
                                         u"/Volumes/Caf\u00e9 \U0001F600/\u2028\u2029\t\\'\"'.xml"));
