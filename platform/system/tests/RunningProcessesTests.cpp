#include "ChildProcess.h"
#include "RunningProcesses.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

using platform::ChildProcess;
using platform::RunningProcesses;

namespace {

// A copy of sleep(1) at a path of the test's choice, so that each test has programs of its own.
bool installSleeper(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QFile::copy(QStringLiteral("/bin/sleep"), path)
           && QFile::setPermissions(
               path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

std::unique_ptr<ChildProcess> startSleeping(const QString &program, const QStringList &prefix = {})
{
    auto child = std::make_unique<ChildProcess>(program);
    ChildProcess::Options options;
    options.program = program;
    options.arguments = prefix + QStringList{QStringLiteral("60")};
    EXPECT_TRUE(child->start(options)) << program.toStdString();
    return child;
}

QList<pid_t> pids(const QList<RunningProcesses::Process> &processes)
{
    QList<pid_t> out;
    for (const RunningProcesses::Process &process : processes)
        out << process.pid;
    std::sort(out.begin(), out.end());
    return out;
}

QList<pid_t> pidsOf(std::initializer_list<const ChildProcess *> children)
{
    QList<pid_t> out;
    for (const ChildProcess *child : children)
        out << child->processIdentifier();
    std::sort(out.begin(), out.end());
    return out;
}

void expectEndedBy(ChildProcess &child, int signal)
{
    child.waitUntilExit();
    EXPECT_EQ(child.terminationReason(), ChildProcess::TerminationReason::UncaughtSignal);
    EXPECT_EQ(child.terminationSignal(), signal);
}

} // namespace

// Two copies of a bundle's scanner, one started through a link; a program of the same name outside the
// bundle and an unrelated program: only the bundle's are found and ended.
TEST(RunningProcessesTest, FindsAndEndsProcessesByTheFileTheyRun)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("processes"));
    const QString bundle = folder + QStringLiteral("/Scanner.app");
    const QString scanner = bundle + QStringLiteral("/Contents/MacOS/FrameScan");
    const QString sameName = folder + QStringLiteral("/FrameScan");
    const QString link = folder + QStringLiteral("/scanner-link");
    ASSERT_TRUE(installSleeper(scanner) && installSleeper(sameName));
    ASSERT_TRUE(QFile::link(scanner, link));

    auto first = startSleeping(scanner);
    auto second = startSleeping(link);
    auto namesake = startSleeping(sameName);
    auto unrelated = startSleeping(QStringLiteral("/bin/sleep"));

    EXPECT_EQ(pids(RunningProcesses::runningExecutable(scanner)), pidsOf({first.get(), second.get()}));
    EXPECT_EQ(pids(RunningProcesses::runningExecutable(link)), pidsOf({first.get(), second.get()}));
    EXPECT_EQ(
        pids(RunningProcesses::runningExecutable(folder + QStringLiteral("/./Scanner.app/Contents/MacOS/FrameScan"))),
        pidsOf({first.get(), second.get()}));
    EXPECT_EQ(pids(RunningProcesses::runningInsideBundle(bundle)), pidsOf({first.get(), second.get()}));
    EXPECT_EQ(pids(RunningProcesses::runningExecutable(sameName)), pidsOf({namesake.get()}));
    EXPECT_TRUE(RunningProcesses::runningInsideBundle(folder + QStringLiteral("/Scanner")).isEmpty());

    // A record whose process number was taken by another process is never signalled.
    RunningProcesses::Process stale = RunningProcesses::runningExecutable(sameName).value(0);
    stale.startTicks += 1;
    EXPECT_EQ(RunningProcesses::signalProcesses({stale}), 0);
    EXPECT_TRUE(namesake->isRunning());

    EXPECT_EQ(RunningProcesses::terminateInsideBundle(bundle), 2);
    expectEndedBy(*first, SIGTERM);
    expectEndedBy(*second, SIGTERM);
    EXPECT_TRUE(namesake->isRunning());
    EXPECT_TRUE(unrelated->isRunning());
    EXPECT_TRUE(RunningProcesses::runningInsideBundle(bundle).isEmpty());

    // A program removed while it runs is still found by its path, and ended with the signal asked for.
    const QString removed = bundle + QStringLiteral("/Contents/MacOS/AudioScan");
    ASSERT_TRUE(installSleeper(removed));
    auto orphan = startSleeping(removed);
    ASSERT_TRUE(QFile::remove(removed));
    EXPECT_EQ(pids(RunningProcesses::runningExecutable(removed)), pidsOf({orphan.get()}));
    EXPECT_EQ(RunningProcesses::terminateExecutable(removed, SIGKILL), 1);
    expectEndedBy(*orphan, SIGKILL);

    namesake->terminate();
    unrelated->terminate();
}

// Another user running the very same file is neither listed nor signalled.
TEST(RunningProcessesTest, LeavesOtherUsersProcessesAlone)
{
    QString whyNot;
    const std::optional<testsupport::OtherUser> other = testsupport::otherUser(&whyNot);
    if (!other)
        GTEST_SKIP() << whyNot.toStdString();
    const QString scanner = testsupport::makeSharedDir(QStringLiteral("processes")) + QStringLiteral("/FrameScan");
    ASSERT_TRUE(installSleeper(scanner));

    // setpriv runs the scanner in its own place, as the other user.
    auto theirs = startSleeping(QStandardPaths::findExecutable(QStringLiteral("setpriv")), other->command(scanner));
    auto ours = startSleeping(scanner);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(theirs->processIdentifier())) == scanner;
        },
        10000));

    EXPECT_EQ(pids(RunningProcesses::runningExecutable(scanner)), pidsOf({ours.get()}));
    EXPECT_EQ(RunningProcesses::terminateExecutable(scanner), 1);
    expectEndedBy(*ours, SIGTERM);
    EXPECT_TRUE(theirs->isRunning());
    theirs->terminate();
    theirs->waitUntilExit();
}
