/*
 * Checks how calls of another system's tools are turned into commands of this one, and how child
 * processes, archives, mounted file systems and package folders are handled on the real system.
 * Requests for ditto and diskutil pass through SystemTools::resolve(), and the command it returns
 * is then run, so those tests cover the table and the tool program together. The table is shared
 * by the whole process, so a test that replaces entries must not leave them behind.
 */
#include "ChildProcess.h"
#include "DiskInfo.h"
#include "PrivilegedAccess.h"
#include "SystemTools.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using platform::ChildProcess;
using platform::SystemTools;

namespace {

// The expected program is left out, since its place may differ between systems; the test only asks
// that it can be executed.
struct ToolCase
{
    const char *path;
    QStringList arguments;
    QStringList expectedArguments;
};

// Puts the table back after each test, even one that stopped at a failed assertion; otherwise a
// replaced entry would reach the later tests that resolve tools.
class SystemToolsTest : public ::testing::Test
{
protected:
    void TearDown() override { SystemTools::resetTable(); }
};

TEST_F(SystemToolsTest, TranslatesTheOldToolsOntoThisSystem)
{
    const QString f = QStringLiteral("-f");
    // "-n" comes only from "-f": the move without it gets just "-T", placed before the "--" it
    // already has, and no second "--". Its operand "-a" must stay behind that mark, or mv would
    // read it as an option. For ditto, diskutil and hdiutil the tool's name becomes the first
    // argument.
    const ToolCase cases[] = {
        // Moves and copies never replace: the old "-f" becomes "-n"; "-T" keeps an existing folder (or a link to
        // one) from taking the item inside, and "--" ends the options before the operands.
        {"/bin/mv",
         {f, QStringLiteral("a"), QStringLiteral("b")},
         {QStringLiteral("-n"), QStringLiteral("-T"), QStringLiteral("--"), QStringLiteral("a"), QStringLiteral("b")}},
        {"/bin/cp",
         {f, QStringLiteral("-p"), QStringLiteral("-R"), QStringLiteral("a"), QStringLiteral("b")},
         {QStringLiteral("-n"),
          QStringLiteral("-p"),
          QStringLiteral("-R"),
          QStringLiteral("-T"),
          QStringLiteral("--"),
          QStringLiteral("a"),
          QStringLiteral("b")}},
        {"/bin/mv",
         {QStringLiteral("--"), QStringLiteral("-a"), QStringLiteral("b")},
         {QStringLiteral("-T"), QStringLiteral("--"), QStringLiteral("-a"), QStringLiteral("b")}},
        {"/bin/rm", {QStringLiteral("-Rdf"), QStringLiteral("x")}, {QStringLiteral("-Rdf"), QStringLiteral("x")}},
        {"/usr/sbin/chown",
         {QStringLiteral("root:wheel"), QStringLiteral("x")},
         {QStringLiteral("root:root"), QStringLiteral("x")}},
        {"/usr/bin/ditto",
         {QStringLiteral("-ck"), QStringLiteral("a"), QStringLiteral("b.zip")},
         {QStringLiteral("ditto"), QStringLiteral("-ck"), QStringLiteral("a"), QStringLiteral("b.zip")}},
        {"/usr/sbin/diskutil",
         {QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("/")},
         {QStringLiteral("diskutil"), QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("/")}},
        {"/usr/bin/hdiutil",
         {QStringLiteral("verify"), QStringLiteral("-quiet"), QStringLiteral("a.dmg")},
         {QStringLiteral("hdiutil"), QStringLiteral("verify"), QStringLiteral("-quiet"), QStringLiteral("a.dmg")}},
    };
    for (const ToolCase &c : cases) {
        const SystemTools::Command command = SystemTools::resolve(QString::fromLatin1(c.path), c.arguments);
        EXPECT_TRUE(QFileInfo(command.program).isExecutable()) << c.path << " -> " << command.program.toStdString();
        EXPECT_EQ(command.arguments, c.expectedArguments) << c.path;
    }
    // Tools with no counterpart resolve to nothing, so callers refuse them as missing.
    EXPECT_TRUE(SystemTools::resolve(QStringLiteral("/usr/bin/mdfind"), {QStringLiteral("x")}).program.isEmpty());
    // Paths outside the table run as they are.
    const SystemTools::Command own = SystemTools::resolve(QStringLiteral("/opt/x/tool"), {QStringLiteral("-v")});
    EXPECT_EQ(own.program, QStringLiteral("/opt/x/tool"));
    EXPECT_EQ(own.arguments, QStringList{QStringLiteral("-v")});
}

TEST_F(SystemToolsTest, TestsReplaceEntriesAndTheTable)
{
    SystemTools::setEntry(QStringLiteral("/bin/rm"),
                          [](const QStringList &args) -> std::optional<SystemTools::Command> {
                              return SystemTools::Command{QStringLiteral("/bin/echo"), args};
                          });
    EXPECT_EQ(SystemTools::resolve(QStringLiteral("/bin/rm"), {}).program, QStringLiteral("/bin/echo"));
    // /bin/mv was never replaced here, so its absence shows that an empty table hides the built-in
    // entries too, and its return shows that resetTable() restores them.
    SystemTools::setTable({});
    EXPECT_FALSE(SystemTools::hasEntry(QStringLiteral("/bin/mv")));
    SystemTools::resetTable();
    EXPECT_TRUE(SystemTools::hasEntry(QStringLiteral("/bin/mv")));
}

// A parent that read one stream to its end before the other would hang: the child would block on
// the full second pipe and never close the first. The sizes at the end show that nothing was lost.
TEST(ChildProcessTest, DrainsBothStreamsOfAChattyChild)
{
    // 2 MB on each stream, interleaved: far more than a pipe holds.
    ChildProcess child(QStringLiteral("/bin/sh"));
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("-c"),
                         QStringLiteral("i=0; while [ $i -lt 16 ]; do head -c 131072 /dev/zero; "
                                        "head -c 131072 /dev/zero >&2; i=$((i+1)); done")};
    options.standardInput = ChildProcess::Stream::Pipe;
    options.standardOutput = ChildProcess::Stream::Pipe;
    options.standardError = ChildProcess::Stream::Pipe;
    ASSERT_TRUE(child.start(options));
    QByteArray out;
    QByteArray err;
    // The output has to be collected before the wait: a child stuck on a full pipe does not exit,
    // so waiting first would never end.
    ASSERT_TRUE(child.collectOutput(&out, &err));
    child.waitUntilExit();
    EXPECT_EQ(out.size(), 16 * 131072);
    EXPECT_EQ(err.size(), 16 * 131072);
    EXPECT_EQ(child.terminationStatus(), 0);
}

TEST(ChildProcessTest, ReportsStatusTerminationAndStartFailures)
{
    ChildProcess sleeper(QStringLiteral("/bin/sleep"));
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/sleep");
    options.arguments = {QStringLiteral("30")};
    ASSERT_TRUE(sleeper.start(options));
    EXPECT_TRUE(sleeper.isRunning());
    // No status exists while the child runs; -1 cannot be mistaken for an exit code, which lies in
    // 0 to 255.
    EXPECT_EQ(sleeper.terminationStatus(), -1);
    EXPECT_EQ(sleeper.terminationReason(), ChildProcess::TerminationReason::NotEnded);
    sleeper.terminate();
    sleeper.waitUntilExit();
    EXPECT_FALSE(sleeper.isRunning());
    // terminate() ends sleep with SIGTERM, number 15, and the status follows the shell's habit of
    // 128 plus the signal: 143. terminationSignal() gives the bare number.
    EXPECT_EQ(sleeper.terminationStatus(), 128 + 15);
    EXPECT_EQ(sleeper.terminationReason(), ChildProcess::TerminationReason::UncaughtSignal);
    EXPECT_EQ(sleeper.terminationSignal(), 15);

    ChildProcess missing(QStringLiteral("/no/such/tool"));
    // The same options serve again with another program. A missing program must fail in start()
    // itself, with a text for the caller.
    options.program = QStringLiteral("/no/such/tool");
    QString error;
    EXPECT_FALSE(missing.start(options, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(missing.isRunning());
}

// An exit whose status looks like a signal's is still an exit; a crash is a signal whatever the status says.
TEST(ChildProcessTest, TellsAnExitFromASignal)
{
    using Reason = ChildProcess::TerminationReason;
    // "exit 139" and the SEGV case both give status 139, since 128 + 11 = 139; only the reason and
    // the signal tell them apart.
    const struct
    {
        // In the script $$ is the shell's own process number, so the signal hits the very process
        // that was started.
        const char *script;
        Reason reason;
        int status;
        int signal;
    } cases[] = {
        {"exit 0", Reason::Exit, 0, 0},
        {"exit 139", Reason::Exit, 139, 0},
        {"kill -SEGV $$", Reason::UncaughtSignal, 128 + 11, 11},
        {"kill -KILL $$", Reason::UncaughtSignal, 128 + 9, 9},
    };
    for (const auto &c : cases) {
        ChildProcess child(QStringLiteral("/bin/sh"));
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"), QString::fromLatin1(c.script)};
        ASSERT_TRUE(child.start(options)) << c.script;
        child.waitUntilExit();
        EXPECT_EQ(child.terminationReason(), c.reason) << c.script;
        EXPECT_EQ(child.terminationStatus(), c.status) << c.script;
        EXPECT_EQ(child.terminationSignal(), c.signal) << c.script;
    }
}

TEST(ZipTest, ArchivesAndUnpacksThroughTheToolProgram)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("zip"));
    const QString source = dir + QStringLiteral("/Clip Folder");
    ASSERT_TRUE(testsupport::writeFile(source + QStringLiteral("/a.txt"), "alpha"));
    ASSERT_TRUE(testsupport::writeFile(source + QStringLiteral("/sub/b.txt"), "beta"));
    // The target is relative, so an unpacked link must lead to the a.txt beside it and not back
    // into the source folder.
    ASSERT_EQ(::symlink("a.txt", (source + QStringLiteral("/link")).toLocal8Bit().constData()), 0);

    const auto ditto = [](const QStringList &args) {
        const SystemTools::Command c = SystemTools::resolve(QStringLiteral("/usr/bin/ditto"), args);
        return testsupport::run(c.program, c.arguments);
    };
    const QString withParent = dir + QStringLiteral("/with.zip");
    const QString without = dir + QStringLiteral("/without.zip");
    // The flags come joined in one call and apart in the other, and both must work. --keepParent
    // puts the folder's own name in front of its entries.
    ASSERT_EQ(ditto({QStringLiteral("-ck"), QStringLiteral("--keepParent"), source, withParent}).exitCode, 0);
    ASSERT_EQ(ditto({QStringLiteral("-c"), QStringLiteral("-k"), source, without}).exitCode, 0);

    if (testsupport::haveTool(QStringLiteral("unzip"))) {
        const QString listed = QString::fromUtf8(
            testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), withParent}).standardOutput);
        EXPECT_TRUE(listed.contains(QStringLiteral("Clip Folder/sub/b.txt"))) << listed.toStdString();
        const QString bare = QString::fromUtf8(
            testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), without}).standardOutput);
        // Whole lines are compared here, because "Clip Folder/sub/b.txt" also contains
        // "sub/b.txt": a plain search would pass with the parent's name still there.
        EXPECT_TRUE(bare.split(QLatin1Char('\n')).contains(QStringLiteral("sub/b.txt"))) << bare.toStdString();
    }

    const QString out = dir + QStringLiteral("/out");
    ASSERT_EQ(ditto({QStringLiteral("-xk"), withParent, out}).exitCode, 0);
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/Clip Folder/sub/b.txt")), QByteArray("beta"));
    // symLinkTarget() gives an absolute path, so the stored "a.txt" shows up under the unpacked
    // folder. It would be empty if the link had come out as a plain file.
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/Clip Folder/link")).symLinkTarget(),
              out + QStringLiteral("/Clip Folder/a.txt"));
    // A damaged archive fails without leaving success behind.
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/bad.zip"), "not a zip"));
    EXPECT_NE(ditto({QStringLiteral("-xk"), dir + QStringLiteral("/bad.zip"), dir + QStringLiteral("/bad")}).exitCode,
              0);
}

TEST(DiskInfoTest, DescribesMountedFileSystems)
{
    const auto root = platform::DiskInfo::infoForMountPoint(QStringLiteral("/"));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->value(QStringLiteral("MountPoint")).toString(), QStringLiteral("/"));
    EXPECT_FALSE(root->value(QStringLiteral("FilesystemType")).toString().isEmpty());
    EXPECT_GT(root->value(QStringLiteral("TotalSize")).toLongLong(), 0);
    // The new folder lies on some file system but is no mount point itself, so it gets no answer
    // rather than that of the file system around it.
    EXPECT_FALSE(platform::DiskInfo::infoForMountPoint(testsupport::makeTempDir()).has_value());

    const SystemTools::Command c = SystemTools::resolve(
        QStringLiteral("/usr/sbin/diskutil"), {QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("/")});
    const testsupport::ProcessResult r = testsupport::run(c.program, c.arguments);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.standardOutput.contains("<key>MountPoint</key>"));
}

// A folder is a package by its ending, as with Tool.app, or by its layout, with
// Contents/Info.plist inside. The ending alone is not enough: file.app is a plain file and does
// not count.
TEST(WorkspaceTest, KnowsPackages)
{
    const QString dir = testsupport::makeTempDir();
    QDir().mkpath(dir + QStringLiteral("/Tool.app"));
    QDir().mkpath(dir + QStringLiteral("/Plain"));
    QDir().mkpath(dir + QStringLiteral("/Laid Out/Contents"));
    testsupport::writeFile(dir + QStringLiteral("/Laid Out/Contents/Info.plist"), "<plist/>");
    testsupport::writeFile(dir + QStringLiteral("/file.app"), "x");
    EXPECT_TRUE(platform::Workspace::isFilePackageAtPath(dir + QStringLiteral("/Tool.app")));
    EXPECT_TRUE(platform::Workspace::isFilePackageAtPath(dir + QStringLiteral("/Laid Out")));
    EXPECT_FALSE(platform::Workspace::isFilePackageAtPath(dir + QStringLiteral("/Plain")));
    EXPECT_FALSE(platform::Workspace::isFilePackageAtPath(dir + QStringLiteral("/file.app")));
}

} // namespace
