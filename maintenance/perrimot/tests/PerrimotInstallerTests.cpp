/*
 * Runs the whole installer against small bundles in a temporary folder, then checks the files on
 * disk, the calls to the delegate and the messages to the task server. The fixture registers a
 * recorder that plays the server and lays out an old and a new application. Each test picks its
 * arguments, runs install with the pauses set to zero and compares afterwards; the failure test
 * also swaps in copy functions that go wrong.
 */
#include "ConnectionRecorder.h"
#include "PerrimotFixtures.h"
#include "PerrimotInstaller.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

using perrimot::InstallArguments;
using perrimot::Installer;
using platform::ConnectionRecorder;
using namespace perrimottest;

namespace {

// Stands in for the window: it keeps the calls in lists, which the tests read after install has
// returned.
struct RecordingDelegate : perrimot::InstallerDelegate
{
    QStringList statusTexts;
    QStringList alerts; // "message|informative"
    QStringList opened;
    int hidden = 0;
    void updateStatusText(const QString &text) override { statusTexts << text; }
    void showAlert(const QString &message, const QString &informative) override
    {
        alerts << message + QLatin1Char('|') + informative;
    }
    bool openApplication(const QString &bundlePath) override
    {
        opened << bundlePath;
        return true;
    }
    void hideMainWindow() override { ++hidden; }
};

Installer::Settings quick()
{
    Installer::Settings settings;
    settings.updaterGrace = settings.afterCopy = settings.afterProgress = settings.beforeTermination = {};
    // A path in a fresh temporary folder keeps the installer from filling in the default updater
    // and ending real processes on the test machine.
    settings.updaterBundle = testsupport::makeTempDir(QStringLiteral("updater")) + QStringLiteral("/Updater.app");
    return settings;
}

// Runs the installation on a thread of its own while this thread serves the task server.
void install(const InstallArguments &arguments, RecordingDelegate &delegate, const Installer::Settings &settings)
{
    // The recorder lives in this process, so this thread has to answer the messages while the
    // other one installs.
    testsupport::runWhileServing([&] { Installer(arguments, delegate, settings).beginUpdate(); });
}

QStringList selectorsOf(const ConnectionRecorder &server)
{
    QStringList selectors;
    for (const ConnectionRecorder::Message &message : server.messages())
        selectors << message.selector;
    return selectors;
}

QStringList hiddenLeftovers(const QString &folder)
{
    // Would list the installer's working copy, named like .Fixture.app.update, had it been left
    // behind; QDir::Hidden is needed for dot names to appear.
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class PerrimotInstaller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString errorText;
        ASSERT_TRUE(server.registerName(QStringLiteral("TWFallowenClientCallback"), errorText))
            << errorText.toStdString();
        makeFixtures();
    }

    // The old application installed, the new one on the "disk image", an empty Trash.
    void makeFixtures()
    {
        // Without this, bundles trashed by an earlier test or case would be counted by trashed().
        QDir(TWLocalPaths::trashDirectory()).removeRecursively();
        root = testsupport::makeTempDir(QStringLiteral("perrimot"));
        source = root + QStringLiteral("/Volume/Fixture.app");
        folder = root + QStringLiteral("/Applications/Tarnwell/Corvina");
        destination = folder + QStringLiteral("/Fixture.app");
        // 15 bytes of text and 5000 of filler make 5015, against 14 in the old executable, so the
        // two differ in size and there is plenty to cut off.
        makeBundle(source, QStringLiteral("2.0"), QByteArray("new executable ") + QByteArray(5000, 'n'));
        makeBundle(destination, QStringLiteral("1.0"), QByteArray("old executable"));
    }

    InstallArguments silentArguments() const { return {source, destination, QString(), true}; }

    ConnectionRecorder server{serverProtocol};
    QString root, source, folder, destination;
};

} // namespace

TEST_F(PerrimotInstaller, SilentRunReplacesTheApplicationAndReportsTwoStepsAndTheEnd)
{
    RecordingDelegate delegate;
    install(silentArguments(), delegate, quick());

    EXPECT_EQ(selectorsOf(server),
              (QStringList{QStringLiteral("incrementRemoteProgress"),
                           QStringLiteral("incrementRemoteProgress"),
                           QStringLiteral("postFinishedTask")}));
    EXPECT_EQ(testsupport::readFile(destination + QStringLiteral("/Contents/MacOS/Fixture")),
              testsupport::readFile(source + QStringLiteral("/Contents/MacOS/Fixture")));
    EXPECT_EQ(versionOf(destination), QStringLiteral("2.0"));
    EXPECT_TRUE(QFileInfo::exists(source)) << "the disk image's copy stays";
    const QStringList inTrash = trashed(QStringLiteral("Fixture.app"));
    ASSERT_EQ(inTrash.size(), 1) << inTrash.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(versionOf(inTrash[0]), QStringLiteral("1.0"));
    EXPECT_TRUE(delegate.opened.isEmpty());
    EXPECT_TRUE(delegate.alerts.isEmpty());
    EXPECT_EQ(delegate.hidden, 0);
    EXPECT_TRUE(hiddenLeftovers(folder).isEmpty()) << hiddenLeftovers(folder).join(QLatin1Char(' ')).toStdString();
}

TEST_F(PerrimotInstaller, WithWindowTheNewApplicationIsOpenedAndTheWindowHidden)
{
    RecordingDelegate delegate;
    InstallArguments arguments = silentArguments();
    arguments.silent = false;
    install(arguments, delegate, quick());
    // Opening and hiding belong to runs with a window; the single status text is set just before
    // them.
    EXPECT_EQ(delegate.opened, QStringList{destination});
    EXPECT_EQ(delegate.hidden, 1);
    EXPECT_EQ(delegate.statusTexts, QStringList{QStringLiteral("Relaunching...")});
    EXPECT_TRUE(server.messages().isEmpty()) << "only silent runs report to the task server";
    EXPECT_EQ(versionOf(destination), QStringLiteral("2.0"));
}

// A copy that fails, or that comes out incomplete or of another application, leaves the installed application
// byte for byte as it was, and the task server hears why before the end of the task.
TEST_F(PerrimotInstaller, AFailedCopyLeavesTheOldApplicationAndReportsTheError)
{
    struct Case
    {
        const char *label;
        // Takes the place of Settings::copyItem; its result is what the installer is told about
        // the copy.
        std::function<bool(const QString &source, const QString &copy)> copy;
    };
    const QList<Case> cases{
        {"the copy fails half way",
         [](const QString &, const QString &copy) {
             // Leaves a partial bundle behind, so the installer's removal of it is tested as well
             // as the failure.
             QDir().mkpath(copy + QStringLiteral("/Contents"));
             testsupport::writeFile(copy + QStringLiteral("/Contents/Info.plist"), "partial");
             return false;
         }},
        {"the copy reports success but lacks the executable",
         [](const QString &from, const QString &copy) {
             QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), from, copy});
             // The result is that of the removal, true when the executable was copied and then
             // taken out. The installer is thus told of a success, and it is left to
             // isFaithfulCopy to notice the gap.
             return QFile::remove(copy + QStringLiteral("/Contents/MacOS/Fixture"));
         }},
        {"the copied executable is cut short",
         [](const QString &from, const QString &copy) {
             QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), from, copy});
             QFile file(copy + QStringLiteral("/Contents/MacOS/Fixture"));
             // The names all still match, but 100 bytes against 5015 makes the size comparison
             // fail.
             return file.resize(100);
         }},
    };
    // Read once for all cases: a failed run must leave the bundle as it was, so the fixtures are
    // not rebuilt between them.
    const QByteArray oldExecutable = testsupport::readFile(destination + QStringLiteral("/Contents/MacOS/Fixture"));
    const QByteArray oldPlist = testsupport::readFile(destination + QStringLiteral("/Contents/Info.plist"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The recorder outlives a case, so messages of the one before would upset the count below.
        server.clear();
        RecordingDelegate delegate;
        Installer::Settings settings = quick();
        settings.copyItem = c.copy;
        install(silentArguments(), delegate, settings);

        EXPECT_EQ(testsupport::readFile(destination + QStringLiteral("/Contents/MacOS/Fixture")), oldExecutable);
        EXPECT_EQ(testsupport::readFile(destination + QStringLiteral("/Contents/Info.plist")), oldPlist);
        EXPECT_TRUE(hiddenLeftovers(folder).isEmpty());
        EXPECT_EQ(delegate.alerts,
                  QStringList{QStringLiteral("Unable to install|") + QString::fromUtf8(Installer::kCopyFailed)});
        const QList<ConnectionRecorder::Message> messages = server.messages();
        ASSERT_EQ(messages.size(), 3);
        EXPECT_EQ(messages[0].selector, QStringLiteral("incrementRemoteProgress"));
        EXPECT_EQ(messages[1].selector, QStringLiteral("postErrorString:userInfo:"));
        EXPECT_EQ(messages[1].argument.toList().value(0).toString(), QString::fromUtf8(Installer::kCopyFailed));
        EXPECT_EQ(messages[2].selector, QStringLiteral("postFinishedTask"));
    }
    // The old application may go to the Trash only as part of the swap, which none of these cases
    // reaches.
    EXPECT_TRUE(trashed(QStringLiteral("Fixture.app")).isEmpty());
}

TEST_F(PerrimotInstaller, ArgumentAndSourceCases)
{
    struct Case
    {
        const char *label;
        bool dmgSource;
        bool removeSource;
        bool removeDestination;
        bool silent;
        QString expectedVersion; // at the destination afterwards; empty: nothing there
        QStringList expectedAlerts;
        QStringList expectedMessages;
    };
    const QString end = QStringLiteral("postFinishedTask");
    const QString progress = QStringLiteral("incrementRemoteProgress");
    const QString errorString = QStringLiteral("postErrorString:userInfo:");
    // The .dmg name is refused before the first progress step, so only the end is posted. A
    // missing source is found before that step too: the silent run posts the error and the end,
    // the run with the window shows the alert and posts nothing. The first install goes through
    // both steps.
    const QList<Case> cases{
        {"a .dmg source is refused and nothing changes", true, false, false, true, "1.0", {}, {end}},
        {"a missing source, silent: the server hears why", false, true, false, true, "1.0", {}, {errorString, end}},
        {"a missing source with the window: the alert",
         false,
         true,
         false,
         false,
         "1.0",
         {QStringLiteral("Unable to install|Source file does not exist.")},
         {}},
        {"a first install into a folder", false, false, true, true, "2.0", {}, {progress, progress, end}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Cases change the disk, so each starts from a new temporary folder, both bundles and an
        // empty Trash.
        makeFixtures();
        server.clear();
        if (c.removeSource)
            QDir(source).removeRecursively();
        // The whole folder goes, not just the bundle, so the installer has to create the parent
        // folder as well.
        if (c.removeDestination)
            QDir(folder).removeRecursively();
        // Update.dmg is never created: its ending alone decides. The mount path does not exist
        // either, and only the last case gets as far as trying to detach it, which changes nothing
        // in the expectations.
        InstallArguments arguments{c.dmgSource ? root + QStringLiteral("/Update.dmg") : source,
                                   destination,
                                   root + QStringLiteral("/not-mounted"),
                                   c.silent};
        RecordingDelegate delegate;
        install(arguments, delegate, quick());
        EXPECT_EQ(versionOf(destination), c.expectedVersion);
        EXPECT_EQ(delegate.alerts, c.expectedAlerts);
        EXPECT_EQ(selectorsOf(server), c.expectedMessages);
        // Holds for the first install too, as there was no old application to trash.
        EXPECT_TRUE(trashed(QStringLiteral("Fixture.app")).isEmpty());
    }
}
