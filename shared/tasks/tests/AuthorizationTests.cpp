/*
 * Exercises one shared TWAuthorization controller along its two routes: work done directly in a
 * root process, and requests handed to a privileged session for an ordinary user. AsUser selects
 * the second route for its scope by overriding the root check, installing an authorizer and ending
 * the current session on entry and exit. FakeAuthorizer records requests without performing them,
 * so tests using it check request text and counts, while the root tests and the helper test check
 * real files. Because the controller is shared, settings changed on it must be put back.
 */
#include "LogCapture.h"
#include "Machine.h"
#include "MainThread.h"
#include "PrivilegeTesting.h"
#include "PrivilegedAccess.h"
#include "TWAuthorization.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using privtest::AsUser;
using privtest::FakeAuthorizer;

// Keeps the main thread's work running while it waits, and passes on the result of runUntil so
// that callers can assert on it.
bool waitUntil(const std::function<bool()> &done)
{
    return platform::MainThread::runUntil(done, 10, 10000);
}

// Covers the guard from both sides: system paths in several disguises must be refused before any
// request is made, and an ordinary folder must still get through.
TEST(AuthorizationTest, TheSystemFolderGuardRefusesAndRunsNothing)
{
    testlog::SystemLogCapture syslog;
    // The authorizer grants everything, so a refusal below can only come from the controller's own
    // check and not from a missing right.
    auto granting = std::make_shared<FakeAuthorizer>(true);
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("guard"));
    const QString linkToSystem = dir + QStringLiteral("/usr-link");
    ASSERT_EQ(::symlink("/usr", linkToSystem.toLocal8Bit().constData()), 0);
    {
        // The block ends the ordinary-user setup before the last part, which needs the process to
        // count as root again.
        AsUser user(granting);
        const QStringList refused = {
            QStringLiteral("/"),
            QStringLiteral("ab"),
            TWLocalPaths::applicationDirectory(false),
            TWLocalPaths::libraryDirectory(true),
            QStringLiteral("/usr/local/share"),                             // below a system tree
            TWLocalPaths::libraryDirectory(true) + QStringLiteral("/x/.."), // ".." normalised away
            linkToSystem,                                                   // a link into a system tree
        };
        for (const QString &path : refused) {
            EXPECT_FALSE(auth->authRemoveFile(path)) << path.toStdString();
            EXPECT_TRUE(
                syslog.contains(QStringLiteral("Unable to delete path %1 because it is a system directory.").arg(path)))
                << path.toStdString();
            EXPECT_FALSE(auth->authTrashFile(path)) << path.toStdString();
            EXPECT_TRUE(
                syslog.contains(QStringLiteral("Unable to trash path %1 because it is a system directory.").arg(path)));
            // The move's message is expected only for items that are there. The link test is
            // separate because exists() follows links and would report a dangling link as absent.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
                EXPECT_FALSE(auth->authMoveFile(path, dir + QStringLiteral("/moved"))) << path.toStdString();
                EXPECT_TRUE(syslog.contains(
                    QStringLiteral("Unable to move path %1 because it is a system directory.").arg(path)));
            }
        }
        EXPECT_FALSE(auth->authTrashFolderContents(QStringLiteral("/usr")));
        EXPECT_FALSE(auth->authMoveFolderContents(QStringLiteral("/usr"), dir));
        // Nothing was asked of the helper.
        EXPECT_TRUE(granting->runs.isEmpty()) << granting->runs.join(QLatin1Char('\n')).toStdString();

        // An ordinary folder inside the user's Documents folder is sent absolute and canonical, with the guard.
        const QString inDocuments = TWLocalPaths::documentDirectory(true) + QStringLiteral("/Project");
        // The folder must exist first, because canonicalFilePath() returns an empty string for a
        // missing path and the prefix compared below would then be wrong.
        QDir().mkpath(inDocuments);
        EXPECT_TRUE(auth->authRemoveFile(inDocuments + QStringLiteral("/../Project")));
        ASSERT_EQ(granting->runs.size(), 1);
        // The fake session joins the request's fields with blanks, so the path must stand between
        // "remove" and "guard", with the "/../Project" detour already resolved.
        EXPECT_TRUE(granting->runs[0].startsWith(QStringLiteral("remove ") + QFileInfo(inDocuments).canonicalFilePath()
                                                 + QStringLiteral(" guard ")))
            << granting->runs[0].toStdString();
        EXPECT_TRUE(granting->runs[0].contains(TWLocalPaths::applicationDirectory(false)));
    }
    // As root it is done in this process.
    if (::geteuid() != 0)
        return;
    // The folder is still on disk, since the fake session only recorded its removal; this time it
    // must really disappear.
    const QString inDocuments = TWLocalPaths::documentDirectory(true) + QStringLiteral("/Project");
    EXPECT_TRUE(auth->authRemoveFile(inDocuments));
    EXPECT_FALSE(QFileInfo::exists(inDocuments));
}

// No authorizer is installed here: root counts as authorized from the start, and the results are
// read back from the file system.
TEST(AuthorizationTest, AsRootTheOperationsAreDoneInThisProcessWithTheirAnswers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TWAuthorization *auth = TWAuthorization::sharedController();
    EXPECT_TRUE(auth->isAuthorized());
    EXPECT_TRUE(auth->authStart());
    const QString dir = testsupport::makeTempDir(QStringLiteral("root"));
    const QString made = dir + QStringLiteral("/a/b");
    // Neither level exists yet, so this also shows that the missing parent "a" is created along
    // the way.
    EXPECT_TRUE(auth->authCreateDir(made));
    EXPECT_TRUE(QFileInfo(made).isDir());
    testsupport::writeFile(dir + QStringLiteral("/file"), "one");
    EXPECT_TRUE(auth->authCopyFile(dir + QStringLiteral("/file"), dir + QStringLiteral("/copy")));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/copy")), QByteArray("one"));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/touch"), {dir + QStringLiteral("/touched")}, false), 0);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/touched")));
    EXPECT_EQ(
        auth->authExecTask(QStringLiteral("/bin/chmod"), {QStringLiteral("600"), dir + QStringLiteral("/touched")}), 0);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/touched")).constData(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions to compare with the 600
    // given to chmod.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing tool answers -2, which keeps it apart from a refused authorization (-1) and from a
    // tool's own exit status.
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/no/such/tool"), {}), -2);
    EXPECT_FALSE(auth->authMoveFile(QString(), dir));
    EXPECT_FALSE(auth->authMoveFile(dir + QStringLiteral("/absent"), dir + QStringLiteral("/x")));

    // The privileged move and copy never replace, and say so.
    testsupport::writeFile(dir + QStringLiteral("/keep"), "kept");
    EXPECT_FALSE(auth->authMoveFile(dir + QStringLiteral("/file"), dir + QStringLiteral("/keep")));
    // The target is an existing folder. It counts as a taken name and is not a place to copy into,
    // which is why "a/file" must be absent below.
    EXPECT_FALSE(auth->authCopyFile(dir + QStringLiteral("/file"), dir + QStringLiteral("/a")));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/keep")), QByteArray("kept"));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/file")), QByteArray("one"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/a/file")));
    EXPECT_TRUE(auth->authMoveFile(dir + QStringLiteral("/file"), dir + QStringLiteral("/moved")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/file")));
}

// Checks how names are chosen in the trash when the wanted one is taken, for a file with an
// extension and for a folder without one.
TEST(AuthorizationTest, TrashingATakenNameAddsTheDate)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the move directly";
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("trash"));
    const QString files = TWLocalPaths::trashDirectory() + QStringLiteral("/files");
    // The trash outlives a single run, so leftovers of earlier runs could upset the counts below.
    // The tag is the part of the temporary folder's name after its last hyphen.
    const QString tag = QFileInfo(dir).fileName().section(QLatin1Char('-'), -1); // names of this run only
    const QString clip = QStringLiteral("Clip") + tag;
    const QString folder = QStringLiteral("Folder") + tag;
    // Three of one name within a second: the original name, the dated name, then the dated name numbered.
    for (int i = 0; i < 3; ++i) {
        testsupport::writeFile(dir + QLatin1Char('/') + clip + QStringLiteral(".mov"), QByteArray::number(i));
        ASSERT_TRUE(auth->authTrashFile(dir + QLatin1Char('/') + clip + QStringLiteral(".mov")));
        // The next round writes to the same path, so the previous file must be gone first;
        // otherwise this check could not tell which of them was moved.
        ASSERT_TRUE(
            waitUntil([&] { return !QFileInfo::exists(dir + QLatin1Char('/') + clip + QStringLiteral(".mov")); }));
    }
    QDir().mkpath(dir + QLatin1Char('/') + folder);
    // The name is taken by creating it directly in the trash, so a single trashing is enough to
    // reach the dated form.
    QDir().mkpath(files + QLatin1Char('/') + folder);
    ASSERT_TRUE(auth->authTrashFile(dir + QLatin1Char('/') + folder));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(dir + QLatin1Char('/') + folder); }));

    const QStringList names = QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_TRUE(names.contains(clip + QStringLiteral(".mov")));
    // Three files less the undated first one leave two. The number is optional in the pattern
    // because the clock may reach a new second between rounds, in which case both dates differ and
    // no number is needed.
    EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^%1_\\d{14}( \\d+)?\\.mov$").arg(clip))).size(), 2)
        << names.join(',').toStdString();
    // A folder has no extension, yet the dot before it is kept, so the dated name ends in a bare
    // dot after the fourteen digits.
    EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^%1_\\d{14}\\.$").arg(folder))).size(), 1)
        << names.join(',').toStdString();
    // The record is named after the complete trashed name, extension included, so "Clip.mov" would
    // have "Clip.mov.trashinfo".
    const QByteArray info = testsupport::readFile(TWLocalPaths::trashDirectory() + QStringLiteral("/info/") + clip
                                                  + QStringLiteral(".mov.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
}

// A refusal must not be remembered: each operation that needs the right asks anew, and the file
// stays untouched.
TEST(AuthorizationTest, ARefusedAuthorizationFailsAndAsksAgainNextTime)
{
    auto refusing = std::make_shared<FakeAuthorizer>(false);
    AsUser user(refusing);
    TWAuthorization *auth = TWAuthorization::sharedController();
    // Merely querying the state asks for nothing; otherwise the count of two requests below would
    // be higher.
    EXPECT_FALSE(auth->isAuthorized());
    const QString dir = testsupport::makeTempDir(QStringLiteral("refused"));
    testsupport::writeFile(dir + QStringLiteral("/f"), "x");
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/touch"), {dir + QStringLiteral("/f")}), -1);
    EXPECT_FALSE(auth->authRemoveFile(dir + QStringLiteral("/f")));
    EXPECT_EQ(refusing->requests, 2); // the second operation asked again
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/f")));
    // A missing tool is refused before anything is asked.
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/no/such/tool"), {}), -2);
    EXPECT_EQ(refusing->requests, 2);

    testlog::SystemLogCapture syslog;
    // The fake treats credentials like any other request and refuses them, which leads to the
    // message expected in both the system log and the program's own log.
    EXPECT_FALSE(auth->authStartWithUser(QStringLiteral("someone"), QStringLiteral("wrong")));
    EXPECT_TRUE(syslog.contains(QStringLiteral("Authorization failed. Invalid username or password")));
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Authorization failed. Invalid username or password")));

    // Without a dialog nothing is asked at all.
    auth->setHasGUI(false);
    EXPECT_FALSE(auth->authStart());
    EXPECT_TRUE(syslog.contains(QStringLiteral("Unable to authorize")));
    EXPECT_FALSE(auth->canAuthorize());
    // AsUser does not restore this flag, and the controller is shared, so leaving it off would
    // make later tests fail to authorize.
    auth->setHasGUI(true);
}

// Two operations of different kinds share one granted session, so the request count must stay at
// one while the list of runs grows.
TEST(AuthorizationTest, AGrantedAuthorizationIsAskedOnceAndKept)
{
    auto granting = std::make_shared<FakeAuthorizer>(true);
    AsUser user(granting);
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("granted"));
    testsupport::writeFile(dir + QStringLiteral("/f"), "x");
    EXPECT_TRUE(auth->authRemoveFile(dir + QStringLiteral("/f")));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/sbin/chown"), {QStringLiteral("root:wheel"), dir}, false), 0);
    EXPECT_EQ(granting->requests, 1);
    // A fatal assertion, because the entries are indexed below and a shorter list would be read
    // out of range.
    ASSERT_EQ(granting->runs.size(), 2);
    // The old tools become the helper's fixed operations, with absolute paths.
    EXPECT_TRUE(granting->runs[0].startsWith(QStringLiteral("remove ") + dir + QStringLiteral("/f guard ")))
        << granting->runs[0].toStdString();
    // The group "wheel" is translated to "root" on the way, while the owner and the path stay as
    // given.
    EXPECT_EQ(granting->runs[1], QStringLiteral("chown root:root ") + dir);

    // Tools other than the allowed ones are refused before anything reaches the helper.
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/env"), {QStringLiteral("id")}), EPERM);
    // Here the tool itself is allowed but its recursive option is not, hence EINVAL, whereas a
    // tool outside the list gives EPERM.
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/bin/chmod"), {QStringLiteral("-R"), QStringLiteral("777"), dir}),
              EINVAL);
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/killall"), {QStringLiteral("Pellorin")}), 0);
    // Two earlier runs plus killall make three, which also proves that the env and recursive chmod
    // calls added nothing.
    ASSERT_EQ(granting->runs.size(), 3);
    EXPECT_EQ(granting->runs[2], QStringLiteral("tool start killall Pellorin"));
}

// Replaces the fake session with the real helper, so a request has to travel the whole way and
// change actual files.
TEST(AuthorizationTest, TheHelperServesAnOrdinaryUserEndToEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting the helper without a launcher needs root";
    platform::PrivilegedAccess::setHelperPathForTesting(platform::PrivilegedAccess::builtHelperPath());
    // The process is still root, which lets it start the helper directly, but the override makes
    // the controller take the ordinary user's route.
    AsUser user(std::make_shared<platform::HelperAuthorizer>(QStringList()));
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("helper"));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/touch"), {dir + QStringLiteral("/made")}, false), 0);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/made")));
    // The session opened by the first operation is still held, and the removal that follows can
    // use it until authEnd() drops it.
    EXPECT_TRUE(auth->isAuthorized());
    EXPECT_TRUE(auth->authRemoveFile(dir + QStringLiteral("/made")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/made")));
    auth->authEnd();
    EXPECT_FALSE(auth->isAuthorized());
    platform::PrivilegedAccess::setHelperPathForTesting(QString());
}

} // namespace
