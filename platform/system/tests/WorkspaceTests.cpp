#include "Bundle.h"
#include "StandardFolders.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

const QString kProbeIdentifier = QStringLiteral("com.tarnwell.TWInstanceProbe");

// An installed copy of the probe bundle: its Info.plist and a link to the built program.
QString installProbe(const QString &folder)
{
    const QString built = QStringLiteral(TW_INSTANCE_PROBE_BUNDLE);
    const QString bundle = folder + QStringLiteral("/TWInstanceProbe.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile::copy(built + QStringLiteral("/Contents/Info.plist"), bundle + QStringLiteral("/Contents/Info.plist"));
    QFile::link(built + QStringLiteral("/Contents/MacOS/TWInstanceProbe"),
                bundle + QStringLiteral("/Contents/MacOS/TWInstanceProbe"));
    return bundle;
}

// Installed programs are found by identifier in the user's, then the local Applications folder, at most three
// folders deep and never inside another bundle.
TEST(WorkspaceTest, ApplicationsAreFoundByIdentifier)
{
    const QString user = platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::User);
    const QString local = platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::Local);
    EXPECT_EQ(platform::Workspace::fullPathForApplication(kProbeIdentifier), QString());

    const QString inLocal = installProbe(local + QStringLiteral("/Tarnwell/Corvina"));
    installProbe(user + QStringLiteral("/a/b/c/too deep"));
    installProbe(user + QStringLiteral("/Other.app/Contents/Resources")); // inside a bundle
    QDir().mkpath(user + QStringLiteral("/Other.app/Contents"));
    EXPECT_EQ(platform::Workspace::fullPathForApplication(kProbeIdentifier), inLocal);

    const QString inUser = installProbe(user + QStringLiteral("/Tarnwell"));
    EXPECT_EQ(platform::Workspace::fullPathForApplication(kProbeIdentifier), inUser);
    EXPECT_EQ(platform::Workspace::applicationsWithIdentifier(user, kProbeIdentifier), QStringList{inUser});
    EXPECT_EQ(platform::Workspace::fullPathForApplication(QStringLiteral("com.tarnwell.NoSuchProgram")), QString());
    QDir(user).removeRecursively();
    QDir(local).removeRecursively();
}

// A program launched by identifier runs (its name has an owner), is found at its running copy, comes to the
// front when asked, answers a quit request with its reply, and its end is seen.
TEST(WorkspaceTest, ARunningProgramIsLaunchedActivatedAndAskedToQuit)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString user = platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::User);
    installProbe(user + QStringLiteral("/Tarnwell"));
    const QString out = testsupport::makeTempDir(QStringLiteral("probe")) + QStringLiteral("/out.txt");
    qputenv("TW_PROBE_OUT", QFile::encodeName(out));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    ASSERT_FALSE(platform::Workspace::isApplicationRunning(kProbeIdentifier));
    EXPECT_FALSE(platform::Workspace::activateApplication(kProbeIdentifier));
    EXPECT_EQ(platform::Workspace::terminateApplication(kProbeIdentifier), std::nullopt);
    ASSERT_TRUE(platform::Workspace::launchApplication(kProbeIdentifier));
    ASSERT_TRUE(QTest::qWaitFor([] { return platform::Workspace::isApplicationRunning(kProbeIdentifier); }, 30000));
    bool ended = false;
    const std::unique_ptr<QObject> watch
        = platform::Workspace::watchApplicationExit(kProbeIdentifier, [&ended] { ended = true; });
    ASSERT_NE(watch, nullptr);

    EXPECT_EQ(QFileInfo(platform::Workspace::fullPathForApplication(kProbeIdentifier)).canonicalFilePath(),
              QFileInfo(QStringLiteral(TW_INSTANCE_PROBE_BUNDLE)).canonicalFilePath());
    EXPECT_TRUE(platform::Workspace::activateApplication(kProbeIdentifier));
    EXPECT_EQ(platform::Workspace::terminateApplication(kProbeIdentifier), 1); // now
    EXPECT_TRUE(QTest::qWaitFor([&ended] { return ended; }, 30000));
    EXPECT_FALSE(platform::Workspace::isApplicationRunning(kProbeIdentifier));
    EXPECT_TRUE(testsupport::readFile(out).contains("terminating"));
    QDir(user).removeRecursively();
}

} // namespace
