/*
 * Runs real child processes, mostly through /bin/sh, and checks what TWTaskEx hands back from its
 * blocking, timed and asynchronous forms: collected output, exit status, refusals and log lines.
 * The blocking tests compare return values directly. The asynchronous ones gather deliveries in a
 * Chunks object and turn the main loop with MainThread::runUntil until a condition holds or the
 * time is up. Chunks is shared between the delivering thread and the test, so its mutex has to be
 * held for every look at its fields. Where log lines are counted, the count is taken before the
 * runs and compared afterwards, so lines from earlier tests do not matter.
 */
#include "ChildProcess.h"
#include "LogCapture.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "TWTaskEx.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

const QString kSh = QStringLiteral("/bin/sh");

// With -c the shell takes the next argument as its program. The texts are plain ASCII; bytes
// outside ASCII are written as octal escapes for the child's printf to produce, so the conversion
// here cannot change them.
QStringList script(const char *text)
{
    return {QStringLiteral("-c"), QString::fromLatin1(text)};
}

struct OutputCase
{
    const char *name;
    const char *script;
    QByteArray expected;
};

// Standard error stands in when standard output is empty; the two are not joined, so "both" yields
// just "out". A child that writes nothing yields empty data that still has a value.
TEST(TaskExTest, CollectingFormsAnswerStandardOutputElseStandardError)
{
    const OutputCase cases[] = {
        {"stdout only", "printf out", "out"},
        {"stderr only", "printf err >&2", "err"},
        {"both", "printf out; printf err >&2", "out"},
        {"nothing", "exit 3", ""},
    };
    for (const OutputCase &c : cases) {
        TWTaskRef task;
        const std::optional<QByteArray> data = TWTaskEx::dataFromTask(kSh, script(c.script), &task);
        ASSERT_TRUE(data.has_value()) << c.name;
        EXPECT_EQ(*data, c.expected) << c.name;
        // The task is handed out whatever the exit status, even for the child that exits with 3.
        EXPECT_NE(task, nullptr) << c.name;
        const QString text = TWTaskEx::stringFromTask(kSh, script(c.script));
        EXPECT_EQ(text, QString::fromLatin1(c.expected)) << c.name;
        // Empty but not null: a null string is how the string forms report output that cannot be
        // decoded, as the next test checks.
        EXPECT_FALSE(text.isNull()) << c.name;
    }
}

TEST(TaskExTest, StringFormsDecodeInTheirEncoding)
{
    // The doubled backslashes reach the shell as octal escapes, and its printf writes the bytes C3
    // A9, which are one "é" in UTF-8.
    const QStringList utf8 = script("printf 'caf\\303\\251'");
    EXPECT_TRUE(TWTaskEx::stringFromTask(kSh, utf8).isNull()); // not ASCII
    EXPECT_EQ(TWTaskEx::stringFromTask(kSh, utf8, TWUTF8StringEncoding, nullptr), QString::fromUtf8("café"));
    // Latin-1 gives each byte its own character, so the same five bytes decode to five characters
    // instead of four.
    EXPECT_EQ(TWTaskEx::stringFromTask(kSh, utf8, TWISOLatin1StringEncoding, nullptr),
              QString::fromLatin1("caf\xc3\xa9"));
    // The byte FF cannot occur in UTF-8, so decoding fails and the result is null rather than a
    // text with replacement characters.
    EXPECT_TRUE(TWTaskEx::stringFromTask(kSh, script("printf '\\377'"), TWUTF8StringEncoding, nullptr).isNull());
}

TEST(TaskExTest, EnvironmentReplacesTheChildsAndLogOutputChoosesTheStreams)
{
    // env prints the environment it was given. An exact match with one line shows that the map
    // replaces the inherited variables; a merge would add further lines.
    const std::optional<QByteArray> env = TWTaskEx::dataFromTask(
        QStringLiteral("/usr/bin/env"), {}, nullptr, QVariantMap{{QStringLiteral("ONLY"), QStringLiteral("1")}});
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(*env, QByteArray("ONLY=1\n"));
    // Without logOutput standard output is not collected: the data is standard error.
    const std::optional<QByteArray> err
        = TWTaskEx::dataFromTask(kSh, script("echo >/dev/null; printf err >&2"), nullptr, std::nullopt, false);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, QByteArray("err"));
}

TEST(TaskExTest, AChattyChildOnBothStreamsDoesNotHang)
{
    // Each of the 16 rounds writes 128 KiB to both streams, 2 MiB per stream in all, far more than
    // a pipe holds. A parent that read one stream to its end before touching the other would leave
    // the child blocked on the full pipe, and both would wait forever.
    const QStringList chatty = script("i=0; while [ $i -lt 16 ]; do head -c 131072 /dev/zero | tr '\\0' o; "
                                      "head -c 131072 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done");
    const std::optional<QByteArray> data = TWTaskEx::dataFromTask(kSh, chatty, nullptr);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), 16 * 131072);
    // Counting the letter as well as the size shows that no "e" from standard error got into the
    // data.
    EXPECT_EQ(data->count('o'), 16 * 131072);
    // The timed form too, on the main thread.
    EXPECT_EQ(TWTaskEx::dataFromTask(kSh, chatty, 30.0).value_or(QByteArray()).size(), 16 * 131072);
}

TEST(TaskExTest, ExitStatusFormsAndStartAndReturn)
{
    EXPECT_EQ(TWTaskEx::terminationCodeFromTask(kSh, script("exit 7")), 7);
    TWTaskRef task;
    EXPECT_EQ(TWTaskEx::terminationCodeFromTask(kSh, script("exit 0"), &task), 0);
    EXPECT_NE(task, nullptr);
    // True means that the child was started and run; its exit status of 9 does not turn the answer
    // into false.
    EXPECT_TRUE(TWTaskEx::runTask(kSh, script("exit 9")));

    // The short sleep keeps the child alive long enough for the isRunning() check, which shows
    // that this form returns without waiting for the exit.
    const TWTaskRef started = TWTaskEx::runTaskAndReturn(kSh, script("sleep 0.2; exit 4"));
    ASSERT_NE(started, nullptr);
    EXPECT_TRUE(started->isRunning());
    started->waitUntilExit();
    EXPECT_EQ(started->terminationStatus(), 4);
}

TEST(TaskExTest, RefusesMissingUnexecutableAndPackagePaths)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("refuse"));
    const QString plain = dir + QStringLiteral("/plain.sh");
    testsupport::writeFile(plain, "#!/bin/sh\necho hi\n");
    const QString bundle = dir + QStringLiteral("/Tool.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    const QString missing = dir + QStringLiteral("/missing");
    // The same refusal looks different in each form: false, -1, an empty string, no value, or a
    // null task. Callers have to test for the one that belongs to the form they use.
    for (const QString &path : {missing, plain, bundle}) {
        EXPECT_FALSE(TWTaskEx::runTask(path, {})) << path.toStdString();
        EXPECT_EQ(TWTaskEx::terminationCodeFromTask(path, {}), -1);
        // QString compares null and empty as equal, so this line accepts either.
        EXPECT_EQ(TWTaskEx::stringFromTask(path, {}), QStringLiteral(""));
        EXPECT_FALSE(TWTaskEx::dataFromTask(path, {}, nullptr).has_value());
        EXPECT_EQ(TWTaskEx::runTaskAndReturn(path, {}), nullptr);
        EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Error: %1 is not executable").arg(path)))
            << path.toStdString();
    }
}

TEST(TaskExTest, AFailedStartIsAnExceptionForTheOutParamExitStatusForm)
{
    // A folder that is not a package passes the path test but cannot be executed.
    const QString folder = testsupport::makeTempDir(QStringLiteral("notpkg"));
    TWTaskRef task;
    // With the out parameter the failed start reaches the caller as an exception, while runTask
    // turns the same failure into false and a log line.
    EXPECT_THROW(TWTaskEx::terminationCodeFromTask(folder, {}, &task), std::runtime_error);
    EXPECT_FALSE(TWTaskEx::runTask(folder, {}));
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Exception running task %1: ").arg(folder)));
}

TEST(TaskExTest, TimedRunsEndChildrenAfterWholeSeconds)
{
    // Started on the main thread: the watcher's step runs there while the run waits.
    QElapsedTimer timer;
    timer.start();
    // A child ended by a signal is reported as 128 plus the signal number, so SIGTERM (15) gives
    // 143.
    EXPECT_EQ(TWTaskEx::terminationCodeFromTask(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 1.9), 128 + 15);
    EXPECT_GE(timer.elapsed(), 900);   // 1.9 counts as 1 second
    EXPECT_LT(timer.elapsed(), 10000); // and not the 30 seconds of the child
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Task /bin/sleep timed out. Terminating...")));

    // Collecting form: the child's output so far comes back.
    timer.restart();
    // exec turns the shell into the sleep, so the process that gets the signal is also the one
    // holding the pipe. Without it the sleep could outlive the shell and keep the pipe open for
    // its 30 seconds, delaying the end of the output.
    const std::optional<QByteArray> data = TWTaskEx::dataFromTask(kSh, script("echo partial; exec sleep 30"), 1.0);
    EXPECT_EQ(data.value_or(QByteArray()), QByteArray("partial\n"));
    EXPECT_LT(timer.elapsed(), 10000);

    // A child that writes without pause is still ended on time.
    timer.restart();
    const std::optional<QByteArray> flood = TWTaskEx::dataFromTask(kSh, script("while :; do echo y; done"), 1.0);
    // How much arrives within the second depends on the machine, so just the beginning is
    // compared.
    EXPECT_TRUE(flood.has_value() && flood->startsWith("y\n"));
    EXPECT_LT(timer.elapsed(), 5000) << timer.elapsed();

    // Started on a worker while the main thread runs its loop.
    std::atomic<bool> done{false};
    std::atomic<int> code{0};
    // The watcher's step needs the main thread's loop, so the loop has to run before the join;
    // joining first would block the thread that the time-out depends on. The code is stored before
    // done, so whoever sees done set also sees the code.
    std::thread worker([&] {
        code = TWTaskEx::terminationCodeFromTask(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 1.0);
        done = true;
    });
    // A failed wait is recorded without leaving the test, because the join below must still be
    // reached: destroying a joinable std::thread ends the whole program.
    EXPECT_TRUE(platform::MainThread::runUntil([&] { return done.load(); }, 10, 15000));
    worker.join();
    EXPECT_EQ(code.load(), 128 + 15);
}

TEST(TaskExTest, AChildThatEndsFirstIsLeftAlone)
{
    const int before = testlog::programLog().count(QStringLiteral("timed out. Terminating..."));
    EXPECT_EQ(TWTaskEx::terminationCodeFromTask(kSh, script("exit 5"), 1.0), 5);
    TWTaskEx::runTask(kSh, script("exit 0"), 1.0);
    EXPECT_EQ(TWTaskEx::stringFromTask(kSh, script("printf ok"), 1.0), QStringLiteral("ok"));
    // Let the watchers wake: they find nothing to do.
    platform::MainThread::runUntil([] { return false; }, 10, 1300);
    // The loop above ran for 1300 ms, past the one-second limits of the three runs, so a watcher
    // that still acted on a finished child would have logged by now.
    EXPECT_EQ(testlog::programLog().count(QStringLiteral("timed out. Terminating...")), before);
}

// Collects what an asynchronous run delivers.
struct Chunks
{
    // Guards all the fields below, which the handler writes from the delivering thread while the
    // test reads them.
    std::mutex mutex;
    QList<QByteArray> chunks;
    QList<QVariant> objects;
    int empties = 0;
    // Stays true once a single delivery has come on the main thread.
    bool onMainThread = false;

    // The handler keeps a plain pointer to this object, so the object has to stay in place until
    // no further delivery can come.
    TWTaskEx::AsyncHandler handler()
    {
        return [this](const QByteArray &chunk, TWTaskEx *, const QVariant &object) {
            std::lock_guard lock(mutex);
            chunks << chunk;
            objects << object;
            if (chunk.isEmpty())
                ++empties;
            onMainThread = onMainThread || platform::MainThread::isMainThread();
        };
    }
    // Takes the mutex itself, so it must not be called by a thread that already holds it;
    // std::mutex is not recursive.
    bool ended()
    {
        std::lock_guard lock(mutex);
        return empties > 0;
    }
};

TEST(TaskExAsyncTest, DeliversChunksThenExactlyOneEmptyChunk)
{
    // The chunk envelope is handed over directly, never posted.
    std::atomic<int> posted{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TWAsyncTaskDataNotification"), nullptr, [&](const platform::Notification &) { ++posted; });
    auto runner = TWTaskEx::create();
    Chunks got;
    // The pauses let the child's output arrive in several pieces, but where the pieces divide is
    // not fixed. The test therefore joins the chunks before comparing and does not expect a
    // particular number of them.
    runner->asyncDataFromTask(kSh,
                              script("echo one; sleep 0.05; echo two; sleep 0.05; echo three"),
                              got.handler(),
                              QVariant(QStringLiteral("caller")));
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return got.ended(); }, 10, 10000));
    platform::MainThread::runUntil([] { return false; }, 10, 200); // nothing may follow the end
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.empties, 1);
    EXPECT_TRUE(got.chunks.last().isEmpty());
    QByteArray all;
    for (const QByteArray &c : got.chunks)
        all += c;
    EXPECT_EQ(all, QByteArray("one\ntwo\nthree\n"));
    // The caller's object comes along with the deliveries, so a handler can tell whose run it is
    // serving.
    EXPECT_EQ(got.objects.first().toString(), QStringLiteral("caller"));
    EXPECT_FALSE(got.onMainThread);
    EXPECT_EQ(runner->theTask(), nullptr); // cleared when the run ended
    // The observer refers to the local counter, so it has to be removed before the counter goes
    // out of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted.load(), 0);
}

TEST(TaskExAsyncTest, ARefusedOrFailingRunStillEndsWithOneEmptyChunk)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("async"));
    const QString notExecutable = dir + QStringLiteral("/plain");
    testsupport::writeFile(notExecutable, "data");
    const QString folder = dir + QStringLiteral("/Folder.app"); // executable bit set, but cannot start
    QDir().mkpath(folder);
    const QString refusal = QStringLiteral("Unable to launch async task - task does not exist or is not executable");
    const qsizetype refusedBefore = testlog::programLog().count(refusal);
    for (const QString &path : {dir + QStringLiteral("/missing"), notExecutable, folder}) {
        auto runner = TWTaskEx::create();
        Chunks got;
        runner->asyncDataFromTask(path, {}, got.handler(), QVariant());
        ASSERT_TRUE(platform::MainThread::runUntil([&] { return got.ended(); }, 10, 10000)) << path.toStdString();
        platform::MainThread::runUntil([] { return false; }, 10, 100);
        std::lock_guard lock(got.mutex);
        // The one chunk is the empty one: a run that could not start delivers its end and nothing
        // before it, so a caller waiting for the end is still released.
        EXPECT_EQ(got.chunks.size(), 1) << path.toStdString();
        EXPECT_EQ(got.empties, 1);
        EXPECT_EQ(runner->theTask(), nullptr);
    }
    const QString log = testlog::programLog();
    // Two refusals for three paths: the missing and the plain file fail the path test, while the
    // folder passes it and fails at launch, which leaves the other log line checked below.
    EXPECT_EQ(log.count(refusal) - refusedBefore, 2);
    EXPECT_TRUE(log.contains(QStringLiteral("-[TWTaskEx launchAsyncTask]")));
}

TEST(TaskExAsyncTest, TerminatingStopsDeliveriesAndTheChild)
{
    auto runner = TWTaskEx::create();
    Chunks got;
    runner->asyncDataFromTask(kSh, script("echo first; exec sleep 30"), got.handler(), QVariant());
    // Waiting for the first chunk makes sure that the child is running and the handler has been
    // used before the run is terminated.
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] {
            std::lock_guard lock(got.mutex);
            return !got.chunks.isEmpty();
        },
        10,
        10000));
    // Terminating clears the runner's task, so the test keeps its own reference to be able to wait
    // for the child and read its status.
    const TWTaskRef child = runner->theTask();
    ASSERT_NE(child, nullptr);
    runner->terminateAsyncTask();
    EXPECT_EQ(runner->theTask(), nullptr);
    child->waitUntilExit();
    EXPECT_EQ(child->terminationStatus(), 128 + 15);
    platform::MainThread::runUntil([] { return false; }, 10, 200);
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.empties, 0); // the handler was let go first
}

} // namespace
