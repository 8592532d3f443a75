/*
 * Runs asynchronous copies on real files in a temporary folder. Some tests go through
 * TWVerifiedCopy with a delegate that records its calls; others drive platform::AsyncFileOperation
 * with a lambda to see stages, errors and byte counts directly. Delegate calls are queued on the
 * main thread, so a test has to run that thread's events with waitFor before it looks at the
 * results. Delegates and captured locals live on the test's stack, which is another reason to wait
 * for the end of a started copy before leaving the test.
 */
#include "AsyncFileOperation.h"
#include "CopyTestSupport.h"
#include "MainThread.h"
#include "TWVerifiedCopy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

using copytest::SystemLogCapture;

// Keeps the reports in order of arrival together with the operation from the latest one. Holding
// that pointer lets a test query the operation after the copy has ended.
class RecordingOperationDelegate : public TWFileOperationDelegate
{
public:
    QList<QVariantMap> progress;
    QList<QVariantMap> finished;
    std::shared_ptr<platform::AsyncFileOperation> operation;

    void fileOperationProgress(const QVariantMap &status,
                               const std::shared_ptr<platform::AsyncFileOperation> &fileOperation) override
    {
        progress.append(status);
        operation = fileOperation;
    }
    void fileOperationFinished(const QVariantMap &status,
                               const std::shared_ptr<platform::AsyncFileOperation> &fileOperation) override
    {
        // Checked inside the call because only here is the current thread the one that delivers
        // the report.
        EXPECT_TRUE(platform::MainThread::isMainThread());
        finished.append(status);
        operation = fileOperation;
    }
};

// Only the one-argument forms: they are called when the preferred forms are not taken.
class PlainOperationDelegate : public TWFileOperationDelegate
{
public:
    using TWFileOperationDelegate::fileOperationFinished;
    int finishedCount = 0;
    // Overriding one overload hides the base's other overload of the same name; the using
    // declaration above makes it visible again.
    void fileOperationFinished(const QVariantMap &status) override
    {
        // 3 is StageComplete, the one stage in which statusCallback makes a finished call.
        EXPECT_EQ(status.value(QStringLiteral("stage")).toInt(), 3);
        ++finishedCount;
    }
};

// Gives false when the condition did not come true in time. Callers assert on the result, because
// the lines after it read reports that exist only once the condition has held.
bool waitFor(const std::function<bool()> &done)
{
    return platform::MainThread::runUntil(done, 5, 20000);
}

class AsyncCopyTest : public ::testing::Test
{
protected:
    void SetUp() override { m_folder = testsupport::makeTempDir(QStringLiteral("async")); }
    // Joins the name to the folder without creating anything, so it also serves for items that
    // must be missing.
    QString path(const QString &name) const { return m_folder + QLatin1Char('/') + name; }
    QString m_folder;
};

TEST_F(AsyncCopyTest, CopiesAFileAndReportsTheEndOnTheMainThread)
{
    const QString source = path(QStringLiteral("source.mov"));
    // 3 * 1048576 + 7 is 3145735 bytes, an odd size that leaves a short piece at the end for any
    // even block size.
    ASSERT_TRUE(copytest::writePatternFile(source, 3 * 1048576 + 7));
    // Neither "new" nor "new/folder" exists yet, and no directory function is passed, so mkpath
    // has to make both.
    const QString destination = path(QStringLiteral("new/folder/copy.mov"));
    RecordingOperationDelegate delegate;

    ASSERT_TRUE(TWVerifiedCopy::copyFileWithProgressOld(source, destination, &delegate, QStringLiteral("job"), 3));
    ASSERT_TRUE(waitFor([&] { return !delegate.finished.isEmpty(); }));

    EXPECT_TRUE(copytest::filesEqualByCmp(source, destination));
    const QVariantMap status = delegate.finished.first();
    // From here on the report must hold the settings map given at the start, with the stage added
    // to it.
    EXPECT_EQ(status.value(QStringLiteral("stage")).toInt(), 3);
    EXPECT_EQ(status.value(QStringLiteral("source")).toString(), source);
    EXPECT_EQ(status.value(QStringLiteral("destination")).toString(), destination);
    EXPECT_EQ(status.value(QStringLiteral("operationtype")).toString(), QStringLiteral("copy"));
    EXPECT_EQ(status.value(QStringLiteral("delegate")).value<TWFileOperationDelegate *>(), &delegate);
    EXPECT_EQ(status.value(QStringLiteral("object")).toString(), QStringLiteral("job"));
    EXPECT_EQ(status.value(QStringLiteral("object2")).toInt(), 3);
    ASSERT_TRUE(delegate.operation);
    // The callback unschedules the operation right after it has queued the finished call.
    EXPECT_FALSE(delegate.operation->isScheduled());
    // A short copy may end without a running report, so an empty list passes; 2 is StageRunning.
    for (const QVariantMap &running : delegate.progress)
        EXPECT_EQ(running.value(QStringLiteral("stage")).toInt(), 2);

    // This delegate overrides just the one-argument finished method, while statusCallback calls
    // the two-argument one. A count of 1 therefore shows that the base class passes the call on.
    PlainOperationDelegate plain;
    ASSERT_TRUE(TWVerifiedCopy::copyFileWithProgressOld(source, path(QStringLiteral("plain.mov")), &plain, {}, {}));
    ASSERT_TRUE(waitFor([&] { return plain.finishedCount == 1; }));
    EXPECT_TRUE(copytest::filesEqualByCmp(source, path(QStringLiteral("plain.mov"))));
}

TEST_F(AsyncCopyTest, CopiesAFolderAndNeverReplacesAnExistingItem)
{
    const QString folder = path(QStringLiteral("card"));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/DCIM/a.mov"), "first clip"));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/DCIM/sub/b.mov"), QByteArray(200000, 'b')));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/empty")));
    // The target is relative to the link's own folder, so the copied link resolves inside the
    // backup and not back into the source.
    ASSERT_EQ(::symlink("DCIM/a.mov", QFile::encodeName(folder + QStringLiteral("/link")).constData()), 0);

    RecordingOperationDelegate delegate;
    ASSERT_TRUE(TWVerifiedCopy::copyFileWithProgressOld(folder, path(QStringLiteral("backup")), &delegate, {}, {}));
    ASSERT_TRUE(waitFor([&] { return !delegate.finished.isEmpty(); }));
    // diff -r also fails on an item found on one side only, so a missing or extra file gives a
    // nonzero exit code.
    const testsupport::ProcessResult diff
        = testsupport::run(QStringLiteral("diff"), {QStringLiteral("-r"), folder, path(QStringLiteral("backup"))});
    EXPECT_EQ(diff.exitCode, 0) << diff.standardOutput.constData();
    // diff follows links and compares what they point to, so it would accept a plain file in place
    // of the link; this check tells them apart.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("backup/link"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("backup/empty"))).isDir());

    // An item already there stays as it was; the end is still reported.
    const QString existing = path(QStringLiteral("existing.mov"));
    ASSERT_TRUE(testsupport::writeFile(existing, "keep me"));
    RecordingOperationDelegate second;
    // The start does not look for an item at the destination, so it still succeeds; the outcome
    // shows in the unchanged contents below.
    ASSERT_TRUE(
        TWVerifiedCopy::copyFileWithProgressOld(folder + QStringLiteral("/DCIM/a.mov"), existing, &second, {}, {}));
    ASSERT_TRUE(waitFor([&] { return !second.finished.isEmpty(); }));
    EXPECT_EQ(testsupport::readFile(existing), QByteArray("keep me"));
}

TEST_F(AsyncCopyTest, RefusalsAreLogged)
{
    // Has to exist before the first refused call, since lines are collected only while it lives.
    SystemLogCapture log;
    RecordingOperationDelegate delegate;
    const QString missing = path(QStringLiteral("missing.mov"));
    EXPECT_FALSE(TWVerifiedCopy::copyFileWithProgressOld(missing, path(QStringLiteral("x.mov")), &delegate, {}, {}));
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("file")), "x"));
    // "file" is a plain file, so no folder "file/sub" can be made beneath it and the start stops
    // at the directory step.
    EXPECT_FALSE(TWVerifiedCopy::copyFileWithProgressOld(
        path(QStringLiteral("file")), path(QStringLiteral("file/sub/x.mov")), &delegate, {}, {}));
    // Comparing the whole list checks the order too, and that each refusal logs exactly one line.
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral("Error: File %1 doesn't exist. Aborting copy process...").arg(missing),
                           QStringLiteral("Unable to copy file %1 - destination directory %2 doesn't exist. Aborting "
                                          "copy process...")
                               .arg(path(QStringLiteral("file")), path(QStringLiteral("file/sub")))}));
    // Lets any wrongly queued delegate call arrive; without it the empty list below would prove
    // nothing.
    platform::MainThread::pumpEvents(50);
    EXPECT_TRUE(delegate.finished.isEmpty());
}

TEST_F(AsyncCopyTest, CancelledCopyLeavesNothingBehind)
{
    const QString source = path(QStringLiteral("source.mov"));
    ASSERT_TRUE(copytest::writePatternFile(source, 4 * 1048576));
    const QString destination = path(QStringLiteral("copy.mov"));
    int stage = 0;
    int error = 0;
    const auto operation = platform::AsyncFileOperation::create();
    ASSERT_EQ(operation->scheduleWithMainRunLoop(), 0);
    // Cancelling before the start makes the result independent of how fast the copy runs. The
    // start is still accepted with 0, and the cancellation arrives as the error of the complete
    // stage.
    TWVerifiedCopy::cancelFileOperation(operation);
    ASSERT_EQ(operation->copyObjectAsync(
                  source,
                  m_folder,
                  QStringLiteral("copy.mov"),
                  0.0,
                  [&](platform::AsyncFileOperation &, int reportedStage, int reportedError, const QVariantMap &) {
                      stage = reportedStage;
                      error = reportedError;
                  },
                  {}),
              0);
    ASSERT_TRUE(waitFor([&] { return stage == platform::AsyncFileOperation::StageComplete; }));
    EXPECT_EQ(error, ECANCELED);
    // Not even a partly written file may remain.
    EXPECT_FALSE(QFileInfo::exists(destination));
    // A started operation does not start again.
    EXPECT_EQ(operation->copyObjectAsync(source, m_folder, QStringLiteral("again.mov"), 1.0, {}, {}), EBUSY);
}

TEST_F(AsyncCopyTest, RunningReportsCarryTheCounts)
{
    const QString source = path(QStringLiteral("source.mov"));
    const std::uint64_t sizeBytes = 3 * 1048576 + 11;
    ASSERT_TRUE(copytest::writePatternFile(source, sizeBytes));
    QList<QVariantMap> running;
    bool complete = false;
    // Starts at -1 so that the 0 expected below must have come from a report.
    int error = -1;
    const auto operation = platform::AsyncFileOperation::create();
    ASSERT_EQ(operation->scheduleWithMainRunLoop(), 0);
    // An interval of 0 reports after every piece copied.
    ASSERT_EQ(operation->copyObjectAsync(
                  source,
                  m_folder,
                  QStringLiteral("copy.mov"),
                  0.0,
                  [&](platform::AsyncFileOperation &, int stage, int reportedError, const QVariantMap &status) {
                      if (stage == platform::AsyncFileOperation::StageRunning)
                          running.append(status);
                      // Set anew by each report, so it turns true at the complete stage, when
                      // error holds that stage's result.
                      complete = stage == platform::AsyncFileOperation::StageComplete;
                      error = reportedError;
                  },
                  {}),
              0);
    ASSERT_TRUE(waitFor([&] { return complete; }));
    EXPECT_EQ(error, 0);
    ASSERT_FALSE(running.isEmpty());
    // The byte counts are running totals, not increments: they may repeat but not fall, and the
    // last one has to be the full 3145739 bytes.
    qulonglong previous = 0;
    for (const QVariantMap &status : running) {
        const qulonglong done = status.value(platform::AsyncFileOperation::kBytesCompletedKey).toULongLong();
        EXPECT_GE(done, previous);
        previous = done;
        EXPECT_EQ(status.value(platform::AsyncFileOperation::kTotalBytesKey).toULongLong(), sizeBytes);
        EXPECT_EQ(status.value(platform::AsyncFileOperation::kTotalObjectsKey).toULongLong(), 1u);
    }
    EXPECT_EQ(previous, sizeBytes);
    EXPECT_EQ(running.last().value(platform::AsyncFileOperation::kObjectsCompletedKey).toULongLong(), 1u);
    EXPECT_TRUE(copytest::filesEqualByCmp(source, path(QStringLiteral("copy.mov"))));

    // A folder is never copied into itself.
    const auto inside = platform::AsyncFileOperation::create();
    // The target would be m_folder/again, which lies inside the source, so the call itself gives
    // EINVAL and there is no end to wait for.
    EXPECT_EQ(inside->copyObjectAsync(m_folder, m_folder, QStringLiteral("again"), 1.0, {}, {}), EINVAL);
}

} // namespace
