// The piped-input runner.
#include "ChildProcess.h"
#include "MainThread.h"
#include "SystemLog.h"
#include "TWPipedTask.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using strandby::TWPipedTask;

// Runs small programs through the piped-input runner and checks what arrives at their standard
// input, what a write to an ended program returns, and which paths are refused. The order is
// start, write, close, wait: cat ends at end of input, so waiting before closeInputPipe would
// never return.
TEST(PipedTaskTest, WrittenInputReachesTheProgramUntilClosed)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("piped"));
    const QString out = folder + QStringLiteral("/out.txt");
    TWPipedTask runner;
    // With sh -c the first argument after the script becomes $0, so the output path needs no
    // quoting inside the script.
    ASSERT_TRUE(runner.pipedTaskWithPath(QStringLiteral("/bin/sh"),
                                         {QStringLiteral("-c"), QStringLiteral("cat > \"$0\""), out}));
    EXPECT_TRUE(runner.writeToInputPipe(QStringLiteral("première ligne\n")));
    EXPECT_TRUE(runner.writeDataToInputPipe(QByteArray("second\n")));
    runner.closeInputPipe();
    runner.theTask()->waitUntilExit();
    EXPECT_EQ(testsupport::readFile(out), QString::fromUtf8("première ligne\nsecond\n").toUtf8());
}

TEST(PipedTaskTest, WritingToAnEndedProgramFailsWithoutSignal)
{
    TWPipedTask runner;
    ASSERT_TRUE(runner.pipedTaskWithPath(QStringLiteral("/bin/true"), {}));
    runner.theTask()->waitUntilExit();
    // One mebibyte is more than a pipe normally buffers, and the program has ended already, so the
    // write cannot succeed by just filling the buffer.
    const QByteArray block(1 << 20, 'x');
    EXPECT_FALSE(runner.writeDataToInputPipe(block));
}

TEST(PipedTaskTest, RefusesWhatIsNotAnExecutableFile)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("piped"));
    QDir().mkpath(folder + QStringLiteral("/Tool.app/Contents/MacOS"));
    testsupport::writeFile(folder + QStringLiteral("/plain.txt"), "text");
    QStringList logged;
    platform::SystemLog::setSinkForTesting([&](const QString &text) { logged.append(text); });
    // A folder, a file without execute permission and an empty path; each must be refused before a
    // task exists.
    for (const QString &path :
         {folder + QStringLiteral("/Tool.app"), folder + QStringLiteral("/plain.txt"), QString()}) {
        TWPipedTask runner;
        EXPECT_FALSE(runner.pipedTaskWithPath(path, {})) << path.toStdString();
        EXPECT_FALSE(runner.theTask());
        EXPECT_FALSE(runner.writeToInputPipe(QStringLiteral("x")));
        EXPECT_EQ(logged.last(), QStringLiteral("Error: %1 is not executable").arg(path));
    }
    // The sink refers to the local list, so it has to be removed before the test returns.
    platform::SystemLog::setSinkForTesting({});
}
