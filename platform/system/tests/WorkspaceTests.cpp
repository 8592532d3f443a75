#include "Bundle.h"
#include "PropertyList.h"
#include "StandardFolders.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

namespace {

// A program of its own for these tests, so that they never meet the shell's tests, which run the same probe.
const QString kProbeIdentifier = QStringLiteral("com.tarnwell.TWWorkspaceProbe");

// An installed copy of the shell's probe program under this test's own identifier: its Info.plist and a hard
// link to the built program (so that the running copy finds this bundle as its own).
QString installProbe(const QString &folder)
{
    const QString built = QStringLiteral(TW_INSTANCE_PROBE_BUNDLE);
    const QString bundle = folder + QStringLiteral("/TWWorkspaceProbe.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QVariantMap info = platform::PropertyList::readFile(built + QStringLiteral("/Contents/Info.plist"))->toMap();
    info.insert(QStringLiteral("CFBundleIdentifier"), kProbeIdentifier);
    platform::PropertyList::writeFile(info, bundle + QStringLiteral("/Contents/Info.plist"));
    const QString program = built + QStringLiteral("/Contents/MacOS/TWInstanceProbe");
    const QString copy = bundle + QStringLiteral("/Contents/MacOS/TWInstanceProbe");
    if (::link(QFile::encodeName(program).constData(), QFile::encodeName(copy).constData()) != 0)
        QFile::copy(program, copy);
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

    // Found through the running program, also after its bundle moved out of the Applications folders.
    const QString moved = testsupport::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/Moved.app");
    ASSERT_TRUE(QDir().rename(user + QStringLiteral("/Tarnwell/TWWorkspaceProbe.app"), moved));
    EXPECT_EQ(platform::Workspace::fullPathForApplication(kProbeIdentifier), moved);
    EXPECT_TRUE(platform::Workspace::activateApplication(kProbeIdentifier));
    EXPECT_EQ(platform::Workspace::terminateApplication(kProbeIdentifier), 1); // now
    EXPECT_TRUE(QTest::qWaitFor([&ended] { return ended; }, 30000));
    EXPECT_FALSE(platform::Workspace::isApplicationRunning(kProbeIdentifier));
    EXPECT_TRUE(testsupport::readFile(out).contains("terminating"));
    QDir(user).removeRecursively();
}

} // namespace
