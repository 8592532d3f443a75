/*
 * Exercises TWVerifiedCopy and TWVerifiedCopyQueue on real files, pipes, device nodes and small
 * mounted volumes. A test builds a source in the fixture's temporary folder, runs a copy with a
 * RecordingDelegate, then compares the recorded calls, the captured log lines and the bytes on
 * disk with what it expects. Digests are checked against coreutils and contents against cmp, so
 * the copy code is not judged by its own results. Tests that need mounts or device nodes skip
 * themselves where the system refuses those.
 */
#include "CopyTestSupport.h"
#include "Mounts.h"
#include "TWVerifiedCopy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using copytest::filesEqualByCmp;
using copytest::fileSizeBytes;
using copytest::SystemLogCapture;

// Sizes are derived from the interval so that they follow it, while the 32768-byte block is
// written out as a number in the expectations. FileSizeLimit lists no interval report before its
// 1081344 bytes, so a much smaller interval would break that test.
constexpr std::uint64_t kInterval = TWVerifiedCopy::kProgressIntervalBytes;

// System calls need the file name in its on-disk encoding. The result is a temporary, so
// constData() on it is valid only within the calling expression.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Records every call in order, with the settings as they were at that call.
class RecordingDelegate : public TWFileCopyDelegate
{
public:
    struct Call
    {
        QString text;
        QVariantMap settings;
    };

    // When false, a failure report goes to the base class and is not recorded, which plays a
    // delegate that has no handler of its own.
    bool takesFailures = true;
    // Zero-based number of the "continue?" question to answer with no. The default of -1 matches
    // no question, so the copy runs to its end.
    int stopAtQuestion = -1;
    // Runs inside the progress call, after the call was recorded, so a test can disturb the file
    // system while the copy is under way.
    std::function<void(std::uint64_t)> onProgress;
    std::vector<Call> calls;

    void fileCopyBytesWritten(std::uint64_t bytesWritten, QVariantMap &settings) override
    {
        calls.push_back({QStringLiteral("bytes %1").arg(bytesWritten), settings});
        if (onProgress)
            onProgress(bytesWritten);
    }
    bool fileCopyShouldContinue(QVariantMap &settings) override
    {
        calls.push_back({QStringLiteral("continue?"), settings});
        // The counter moves on with each question whatever the answer: with stopAtQuestion = 1 the
        // first question (0) gets yes and the second (1) gets no.
        return m_questions++ != stopAtQuestion;
    }
    bool fileCopyVerificationFailed(QVariantMap &settings, const QString &file) override
    {
        if (!takesFailures)
            return TWFileCopyDelegate::fileCopyVerificationFailed(settings, file);
        // Only the file name is kept, so expectations read "failed copy.mov" without the temporary
        // folder. Two destinations with the same name would look alike here; tests that expect a
        // failure give the good and the bad file different names.
        calls.push_back({QStringLiteral("failed ") + QFileInfo(file).fileName(), settings});
        return true;
    }
    void fileCopyFinished(QVariantMap &settings) override { calls.push_back({QStringLiteral("finished"), settings}); }

    QStringList texts() const
    {
        QStringList list;
        for (const Call &call : calls)
            list.append(call.text);
        return list;
    }
    const Call *find(const QString &text) const
    {
        for (const Call &call : calls) {
            if (call.text == text)
                return &call;
        }
        return nullptr;
    }

private:
    int m_questions = 0;
};

// Anything other than SHA1 maps to md5sum, including no verification, so callers have to rule that
// case out first.
QString toolFor(int verificationType)
{
    return verificationType == TWVerifiedCopy::kVerificationSHA1 ? QStringLiteral("sha1sum") : QStringLiteral("md5sum");
}

// Counts the entries of /proc/self/fd. The listing may include the descriptor it uses itself, so
// the number is only good for comparing two calls: the extra entry is in both and cancels out.
int openDescriptorCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

class VerifiedCopyTest : public ::testing::Test
{
protected:
    // Points m_folder at a temporary folder. The size test also calls this by hand for each row,
    // so nothing that must happen only once per test belongs here.
    void SetUp() override { m_folder = testsupport::makeTempDir(QStringLiteral("copy")); }
    QString path(const QString &name) const { return m_folder + QLatin1Char('/') + name; }
    // A failed write is reported with EXPECT, because gtest's ASSERT macros can only be used in
    // functions that return void. The test therefore goes on after such a failure.
    QString makeSource(std::uint64_t sizeBytes, const QString &name = QStringLiteral("source.mov")) const
    {
        const QString source = path(name);
        EXPECT_TRUE(copytest::writePatternFile(source, sizeBytes, 42));
        return source;
    }
    // Gives card1/copy.mov, card2/copy.mov and so on, counted from 1. The card folders are not
    // created here, so a copy to these paths also has to make the folder of each destination.
    QStringList destinations(int count) const
    {
        QStringList list;
        for (int index = 1; index <= count; ++index)
            list.append(path(QStringLiteral("card%1/copy.mov").arg(index)));
        return list;
    }

    QString m_folder;
};

TEST_F(VerifiedCopyTest, CopiesReportsAndVerifiesAcrossSizes)
{
    struct Case
    {
        const char *name;
        std::uint64_t sizeBytes;
        int verificationType;
        int destinationCount;
    };
    // The sizes sit on both sides of the two boundaries that matter: the 32768-byte block (32768
    // and 32769) and the progress interval (one byte less, exactly one, two and a half). The empty
    // file covers a copy without any data.
    const Case cases[] = {
        {"empty", 0, TWVerifiedCopy::kVerificationMD5, 2},
        {"short", 10000, TWVerifiedCopy::kVerificationNone, 1},
        {"one block", 32768, TWVerifiedCopy::kVerificationSHA1, 1},
        {"block and a byte", 32769, TWVerifiedCopy::kVerificationMD5, 3},
        {"just under an interval", kInterval - 1, TWVerifiedCopy::kVerificationNone, 1},
        {"one interval", kInterval, TWVerifiedCopy::kVerificationSHA1, 2},
        {"two and a half intervals", kInterval * 5 / 2, TWVerifiedCopy::kVerificationMD5, 1},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets its own m_folder, which the end of the loop body removes again, so rows
        // cannot meet each other's files and large copies do not pile up.
        SetUp();
        const QString source = makeSource(row.sizeBytes);
        const QStringList targets = destinations(row.destinationCount);
        RecordingDelegate delegate;
        SystemLogCapture log;

        EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(
            source, targets, row.verificationType, &delegate, QStringLiteral("job"), 99));

        QStringList expected;
        // A report and a question are due at each full interval, then one last report with the
        // total and no question. Two and a half intervals give reports at 1, 2 and 2.5 intervals;
        // exactly one interval gives the same number twice; an empty file gives only "bytes 0" and
        // "finished".
        for (std::uint64_t reported = kInterval; reported <= row.sizeBytes; reported += kInterval)
            expected << QStringLiteral("bytes %1").arg(reported) << QStringLiteral("continue?");
        expected << QStringLiteral("bytes %1").arg(row.sizeBytes) << QStringLiteral("finished");
        EXPECT_EQ(delegate.texts(), expected);

        for (const QString &target : targets) {
            EXPECT_EQ(fileSizeBytes(target), row.sizeBytes);
            EXPECT_TRUE(filesEqualByCmp(source, target)) << qPrintable(target);
        }
        const QStringList zeroReadLines = {source + QStringLiteral(" returned 0 bytes")};
        // A short block shows that the source has ended, but after a full last block only a
        // further read, returning 0, can tell, and that read is logged. So 32769 bytes (remainder
        // 1) log nothing, while 32768 and 0 log one line. Comparing the whole list also proves
        // that nothing else was logged.
        EXPECT_EQ(log.lines(), row.sizeBytes % 32768 == 0 ? zeroReadLines : QStringList());

        // The settings of the last call, "finished", hold everything the copy put in, so one look
        // at the end covers all entries.
        const QVariantMap settings = delegate.calls.back().settings;
        EXPECT_EQ(settings.value(QStringLiteral("source")).toString(), source);
        EXPECT_EQ(settings.value(QStringLiteral("destinations")).toStringList(), targets);
        EXPECT_EQ(settings.value(QStringLiteral("operationtype")).toString(), QStringLiteral("copy"));
        EXPECT_EQ(settings.value(QStringLiteral("delegate")).value<TWFileCopyDelegate *>(), &delegate);
        EXPECT_EQ(settings.value(QStringLiteral("object")).toString(), QStringLiteral("job"));
        EXPECT_EQ(settings.value(QStringLiteral("object2")).toInt(), 99);
        // "destChecksum" (singular) belongs to the report of one failed destination and must not
        // appear in a copy without failures. "destChecksums" is the list for all destinations.
        EXPECT_FALSE(settings.contains(QStringLiteral("destChecksum")));
        if (row.verificationType == TWVerifiedCopy::kVerificationNone) {
            EXPECT_FALSE(settings.contains(QStringLiteral("sourceChecksum")));
            EXPECT_FALSE(settings.contains(QStringLiteral("destChecksums")));
        } else {
            const QString digest = copytest::coreutilsDigest(toolFor(row.verificationType), source);
            EXPECT_EQ(settings.value(QStringLiteral("sourceChecksum")).toString(), digest);
            // One digest per destination, in the order of the destinations, and all equal to the
            // source's digest because every copy is good.
            EXPECT_EQ(settings.value(QStringLiteral("destChecksums")).toStringList(),
                      QStringList(QList<QString>(row.destinationCount, digest)));
        }
        QDir(m_folder).removeRecursively();
    }
}

// Each row makes the copy give up at a different check: source missing, no destinations, folder
// not creatable, destination not openable, source not a regular file. A refusal must answer false,
// log its line and leave the delegate without any call, not even "finished".
TEST_F(VerifiedCopyTest, RefusesWithOneLineAndNoCalls)
{
    const QString source = makeSource(100000);
    // A regular file in the place of a folder makes creating "plain-file/sub" fail whatever the
    // user's rights are, so the row also works as root.
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("plain-file")), "x"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("existing-folder"))));
    struct Case
    {
        const char *name;
        QString source;
        QStringList destinations;
        QString line;
    };
    const Case cases[] = {
        {"missing source",
         path(QStringLiteral("missing.mov")),
         {path(QStringLiteral("a.mov"))},
         QStringLiteral("Error: File %1 doesn't exist. Aborting copy process...")
             .arg(path(QStringLiteral("missing.mov")))},
        {"no destination",
         source,
         {},
         QStringLiteral("Error: You must have at least one destination. Aborting copy process...")},
        {"folder cannot be made",
         source,
         {path(QStringLiteral("plain-file/sub/a.mov"))},
         QStringLiteral("Unable to copy file %1 - destination directory %2 doesn't exist. Aborting copy process...")
             .arg(source, path(QStringLiteral("plain-file/sub")))},
        {"destination cannot be opened",
         source,
         {path(QStringLiteral("first.mov")), path(QStringLiteral("existing-folder"))},
         QStringLiteral("Error: Unable to open destination file %1. Aborting copy process...")
             .arg(path(QStringLiteral("existing-folder")))},
        {"a folder as the source",
         path(QStringLiteral("existing-folder")),
         {path(QStringLiteral("b.mov"))},
         QStringLiteral("Error: Unable to read source file %1. Aborting copy process...")
             .arg(path(QStringLiteral("existing-folder")))},
        // A link is never followed (it could name any file of the user, or a device that never ends) and a FIFO
        // is never waited for.
        {"a link as the source",
         path(QStringLiteral("link-to-source")),
         {path(QStringLiteral("c.mov"))},
         QStringLiteral("Error: Unable to read source file %1. Aborting copy process...")
             .arg(path(QStringLiteral("link-to-source")))},
        {"a FIFO as the source",
         path(QStringLiteral("fifo")),
         {path(QStringLiteral("d.mov"))},
         QStringLiteral("Error: Unable to read source file %1. Aborting copy process...")
             .arg(path(QStringLiteral("fifo")))},
    };
    // The table above only holds path strings, so the link and the FIFO can be made after it, but
    // they have to exist before the loop runs. Nobody writes to the FIFO, so an ordinary blocking
    // open of it for reading would hang the test.
    ASSERT_TRUE(QFile::link(source, path(QStringLiteral("link-to-source"))));
    ASSERT_EQ(::mkfifo(native(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        RecordingDelegate delegate;
        SystemLogCapture log;
        EXPECT_FALSE(TWVerifiedCopy::copyFileWithProgress(
            row.source, row.destinations, TWVerifiedCopy::kVerificationMD5, &delegate));
        // Looks for the line among all captured lines, so further messages do not fail the row.
        // The text must match exactly, including the path as the caller gave it.
        EXPECT_TRUE(log.lines().contains(row.line)) << qPrintable(log.lines().join(QLatin1Char('\n')));
        EXPECT_TRUE(delegate.calls.empty());
    }
    // A destination opened before a later one failed stays empty.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("first.mov"))));
    // Destinations are opened in order: first.mov was already created when opening existing-folder
    // failed, and it is left behind with 0 bytes.
    EXPECT_EQ(fileSizeBytes(path(QStringLiteral("first.mov"))), 0u);
}

// Opening a destination for writing empties it, so a destination that is the source under another
// name would destroy the data before the first read. The rows reach the same file by the same
// path, by another spelling, by a hard link and by a symbolic link. Comparing path strings would
// catch only the first, and resolving links would still miss the hard link.
TEST_F(VerifiedCopyTest, NeverEmptiesTheSourceThroughADestination)
{
    const QString source = makeSource(100000);
    // The content is kept in memory because a damaged source leaves no file on disk to compare
    // with.
    const QByteArray before = testsupport::readFile(source);
    const QString hardLink = path(QStringLiteral("hard-link.mov"));
    const QString symLink = path(QStringLiteral("sym-link.mov"));
    ASSERT_EQ(::link(native(source).constData(), native(hardLink).constData()), 0);
    ASSERT_TRUE(QFile::link(source, symLink));
    struct Case
    {
        const char *name;
        QStringList destinations;
    };
    // In the hard link row the harmless other.mov comes first. The refusal has to come before it
    // is opened, which the check after the loop confirms by its absence.
    const Case cases[] = {
        {"the source itself", {source}},
        {"the source through another spelling", {m_folder + QStringLiteral("/./source.mov")}},
        {"a hard link to the source", {path(QStringLiteral("other.mov")), hardLink}},
        {"a symbolic link to the source", {symLink}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        RecordingDelegate delegate;
        SystemLogCapture log;
        EXPECT_FALSE(TWVerifiedCopy::copyFileWithProgress(
            source, row.destinations, TWVerifiedCopy::kVerificationMD5, &delegate));
        EXPECT_TRUE(delegate.calls.empty());
        EXPECT_EQ(testsupport::readFile(source), before);
        EXPECT_FALSE(log.lines().filter(QStringLiteral("is the source file")).isEmpty());
    }
    // Nothing was opened, so no destination of a refused copy was created or emptied.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("other.mov"))));
}

// A stop answers false and makes no further calls: no last byte count and no "finished". The
// source is ten blocks longer than one interval, so data is still left when the first question is
// answered with no.
TEST_F(VerifiedCopyTest, StopWhenTheDelegateSaysNo)
{
    const QString source = makeSource(kInterval + 10 * 32768);
    const QStringList targets = destinations(2);
    RecordingDelegate delegate;
    delegate.stopAtQuestion = 0;
    SystemLogCapture log;
    const int descriptorsBefore = openDescriptorCount();

    EXPECT_FALSE(TWVerifiedCopy::copyFileWithProgress(source, targets, TWVerifiedCopy::kVerificationMD5, &delegate));

    EXPECT_EQ(delegate.texts(), (QStringList{QStringLiteral("bytes %1").arg(kInterval), QStringLiteral("continue?")}));
    // The partial copies stay on disk with exactly the bytes reported before the stop; they are
    // neither removed nor filled up.
    for (const QString &target : targets)
        EXPECT_EQ(fileSizeBytes(target), kInterval);
    // Both destinations and the source must be closed on this early way out too, or each stopped
    // copy would use up descriptors.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join(QLatin1Char('\n')));
}

TEST_F(VerifiedCopyTest, SettingsTravelAndTheDelegateMayAddEntries)
{
    const QString source = makeSource(kInterval + 1);
    // Two destinations in one folder that does not exist yet: the folder is made once.
    const QStringList targets = {path(QStringLiteral("new/a.mov")), path(QStringLiteral("new/b.mov"))};
    int foldersMade = 0;
    // Stands in for the folder creation of the copy and counts its calls. It still makes the
    // folder, because the destinations have to be opened in it afterwards.
    const auto makeFolder = [&foldersMade](const QString &folder) {
        ++foldersMade;
        return QDir().mkpath(folder);
    };
    RecordingDelegate delegate;
    // What the delegate adds is seen by the later calls of the same copy.
    struct AddingDelegate : RecordingDelegate
    {
        void fileCopyBytesWritten(std::uint64_t bytesWritten, QVariantMap &settings) override
        {
            // The entry goes in before the base class records the call. The map is passed by
            // reference and shared by the calls of one copy, which is why the entry is found again
            // in "finished" below.
            settings.insert(QStringLiteral("failedFile"), QStringLiteral("none"));
            RecordingDelegate::fileCopyBytesWritten(bytesWritten, settings);
        }
    } adding;

    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(
        source, targets, TWVerifiedCopy::kVerificationSHA1, &adding, QVariant(), QStringLiteral("second"), makeFolder));
    // The second destination finds "new" already there, so two destinations in one folder lead to
    // a single call.
    EXPECT_EQ(foldersMade, 1);
    const QVariantMap finished = adding.calls.back().settings;
    EXPECT_EQ(finished.value(QStringLiteral("failedFile")).toString(), QStringLiteral("none"));
    // An invalid QVariant as the object leaves the key out instead of storing an empty value, so a
    // delegate can test for it with contains().
    EXPECT_FALSE(finished.contains(QStringLiteral("object")));
    EXPECT_EQ(finished.value(QStringLiteral("object2")).toString(), QStringLiteral("second"));
    for (const QString &target : targets)
        EXPECT_TRUE(filesEqualByCmp(source, target));

    // The one-destination forms copy without verification.
    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, path(QStringLiteral("single.mov")), &delegate, 5));
    const QVariantMap single = delegate.calls.back().settings;
    EXPECT_EQ(delegate.calls.back().text, QStringLiteral("finished"));
    EXPECT_EQ(single.value(QStringLiteral("destinations")).toStringList(),
              QStringList{path(QStringLiteral("single.mov"))});
    EXPECT_EQ(single.value(QStringLiteral("object")).toInt(), 5);
    EXPECT_FALSE(single.contains(QStringLiteral("object2")));
    EXPECT_FALSE(single.contains(QStringLiteral("sourceChecksum")));
    EXPECT_TRUE(filesEqualByCmp(source, path(QStringLiteral("single.mov"))));
    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, path(QStringLiteral("bare.mov")), nullptr, QVariant()));
    EXPECT_TRUE(filesEqualByCmp(source, path(QStringLiteral("bare.mov"))));
}

// Checks what is carried over besides the content: modification time to the nanosecond, the
// permission bits and one extended attribute.
TEST_F(VerifiedCopyTest, CopiesDatesPermissionsAndFinderInfo)
{
    const QString source = makeSource(5000);
    // Set-uid, set-gid and sticky bits stay behind: a copy never becomes a program that runs as someone else.
    ASSERT_EQ(::chmod(native(source).constData(), 07640), 0);
    // Eight characters and 24 zero bytes make up the 32 bytes that are written and read back. The
    // zeros are part of the value, so it has to be compared by length and not as a C string.
    const QByteArray finderInfo("MooVTVOD" + QByteArray(24, '\0'));
    // Not every file system accepts user attributes. If the source cannot carry one, only this
    // part of the checks is left out and the rest of the test still runs.
    const bool haveAttributes
        = ::setxattr(native(source).constData(), "user.com.apple.FinderInfo", finderInfo.constData(), 32, 0) == 0;
    // The first entry is the access time, the second the modification time. The 500 nanoseconds
    // are there to catch a copy that keeps whole seconds only.
    const struct timespec times[2] = {{981173106, 0}, {981173106, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(source).constData(), times, 0), 0);

    const QString target = path(QStringLiteral("out/copy.mov"));
    SystemLogCapture log;
    ASSERT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, QStringList{target}, 1, nullptr));
    struct stat copied = {};
    ASSERT_EQ(::stat(native(target).constData(), &copied), 0);
    // The source has mode 07640; the mask 07777 keeps the special bits in the comparison, so a
    // copy that carried over 07000 would show up as 07640 instead of 0640.
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 981173106);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 500);
    if (haveAttributes) {
        char read[32] = {};
        EXPECT_EQ(::getxattr(native(target).constData(), "user.com.apple.FinderInfo", read, sizeof read), 32);
        EXPECT_EQ(QByteArray(read, 32), finderInfo);
    }
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join(QLatin1Char('\n')));
}

// A destination that reads back other bytes than were written: a private character device that reads as zeros
// and swallows writes. Every byte arrives, so only the digest tells.
TEST_F(VerifiedCopyTest, DifferingDestinationIsReportedAndTheAnswerStaysYes)
{
    const std::uint64_t sizeBytes = 3 * 32768 + 17;
    const QString source = makeSource(sizeBytes);
    const QString zero = path(QStringLiteral("zero"));
    // On Linux, character device 1:5 is the zero device. Making the node usually needs privileges,
    // so a refusal skips the test rather than failing it.
    if (::mknod(native(zero).constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    {
        // A node can be created and still be unusable, for instance on a file system mounted with
        // nodev, so opening it is tried separately.
        const int fd = ::open(native(zero).constData(), O_RDONLY);
        if (fd < 0)
            GTEST_SKIP() << "device nodes cannot be opened here";
        ::close(fd);
    }
    const QString good = path(QStringLiteral("good.mov"));
    // The device never reaches an end, so the read-back has to stop after the number of bytes
    // copied. The expected digest is therefore taken over exactly 3 * 32768 + 17 = 98321 zero
    // bytes.
    TWDigestContext zeros(TWDigestContext::Algorithm::MD5);
    zeros.update(std::vector<char>(sizeBytes, 0).data(), sizeBytes);
    const QString zeroDigest = zeros.finishHex();
    const QString sourceDigest = copytest::coreutilsDigest(QStringLiteral("md5sum"), source);

    RecordingDelegate delegate;
    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, {zero, good}, 1, &delegate));
    EXPECT_EQ(delegate.texts(),
              (QStringList{QStringLiteral("bytes %1").arg(sizeBytes),
                           QStringLiteral("failed zero"),
                           QStringLiteral("finished")}));
    // Call 1 is the report, made while "destChecksum" holds the digest of the failing file. The
    // full list is not there yet and is first seen in "finished".
    EXPECT_EQ(delegate.calls[1].settings.value(QStringLiteral("destChecksum")).toString(), zeroDigest);
    EXPECT_FALSE(delegate.calls[1].settings.contains(QStringLiteral("destChecksums")));
    const QVariantMap finished = delegate.calls[2].settings;
    EXPECT_EQ(finished.value(QStringLiteral("sourceChecksum")).toString(), sourceDigest);
    // The list keeps the digest that was really read back for the failed destination, in its place
    // in the order, so a caller can tell which destination differs.
    EXPECT_EQ(finished.value(QStringLiteral("destChecksums")).toStringList(), (QStringList{zeroDigest, sourceDigest}));
    EXPECT_TRUE(filesEqualByCmp(source, good));

    // Nobody listening: a mismatch alone does not change the answer, and the settings never saw "destChecksum".
    RecordingDelegate deaf;
    deaf.takesFailures = false;
    // Here every byte was accepted and only the digest differs, so the answer stays true. An
    // incomplete destination with the same kind of delegate makes it false, as
    // IncompleteDestinationTest shows.
    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, {zero}, 1, &deaf));
    EXPECT_EQ(deaf.texts(), (QStringList{QStringLiteral("bytes %1").arg(sizeBytes), QStringLiteral("finished")}));
    EXPECT_FALSE(deaf.calls.back().settings.contains(QStringLiteral("destChecksum")));
    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, {zero}, 1, nullptr));
}

// Destinations that cannot be written whole. Each counts as failed: it is reported (also without verification)
// and, when nobody takes the report, the copy answers false. The other destination is still a good copy.
class IncompleteDestinationTest : public VerifiedCopyTest
{
protected:
    // Who hears of a failure decides the answer: a delegate that takes the report keeps it true,
    // while one that does not, or no delegate at all, makes it false.
    enum class Listener { Invalid = 0, TakesReports, IgnoresReports, None };

    // Everything a test needs to know about one run, copied out because the delegate and the log
    // capture end with runCopy. reportSettings stays empty if no failure was recorded.
    struct Outcome
    {
        bool answer = false;
        QStringList calls;
        QVariantMap reportSettings;
        QVariantMap lastSettings;
        QStringList log;
    };

    Outcome runCopy(const QString &source,
                    const QStringList &targets,
                    int verificationType,
                    Listener listener,
                    std::function<void(std::uint64_t)> onProgress = {})
    {
        RecordingDelegate delegate;
        delegate.takesFailures = listener == Listener::TakesReports;
        delegate.onProgress = std::move(onProgress);
        SystemLogCapture log;
        Outcome outcome;
        outcome.answer = TWVerifiedCopy::copyFileWithProgress(
            source, targets, verificationType, listener == Listener::None ? nullptr : &delegate);
        outcome.calls = delegate.texts();
        // If several destinations fail, the last report wins. The tests here have one bad
        // destination, so this is its report.
        for (const RecordingDelegate::Call &call : delegate.calls) {
            if (call.text.startsWith(QLatin1String("failed")))
                outcome.reportSettings = call.settings;
        }
        if (!delegate.calls.empty())
            outcome.lastSettings = delegate.calls.back().settings;
        outcome.log = log.lines();
        // Lines are collected over all runs of a test, so a test can look for a message afterwards
        // without knowing which of the runs logged it.
        m_log += outcome.log;
        return outcome;
    }

    // The reports and answers every kind of incomplete destination must give.
    QStringList m_log;

    // Runs the same failing copy for each kind of listener. prepare brings the bad destination
    // back to its starting state before each run, and the good one is compared each time, since
    // one failure must not harm the other destination.
    void expectFailureHandling(const QString &source,
                               const QString &good,
                               const QString &bad,
                               int verificationType,
                               const std::function<void()> &prepare,
                               const std::function<void(std::uint64_t)> &onProgress = {},
                               bool withoutDelegate = true)
    {
        const QString badName = QFileInfo(bad).fileName();
        {
            SCOPED_TRACE("delegate takes the report");
            prepare();
            // The good file comes first and the bad one second; the digest checks below depend on
            // this order.
            const Outcome outcome = runCopy(source, {good, bad}, verificationType, Listener::TakesReports, onProgress);
            EXPECT_TRUE(outcome.answer);
            EXPECT_TRUE(outcome.calls.contains(QStringLiteral("failed ") + badName))
                << qPrintable(outcome.calls.join(','));
            EXPECT_EQ(outcome.calls.count(QStringLiteral("finished")), 1);
            EXPECT_TRUE(filesEqualByCmp(source, good));
            EXPECT_TRUE(
                outcome.log.contains(QStringLiteral("Error: destination file %1 was not written completely").arg(bad)));
            // Without verification the failure is still reported, but there is no digest to go
            // with it, so neither checksum key may appear.
            if (verificationType == TWVerifiedCopy::kVerificationNone) {
                EXPECT_FALSE(outcome.reportSettings.contains(QStringLiteral("destChecksum")));
                EXPECT_FALSE(outcome.lastSettings.contains(QStringLiteral("destChecksums")));
            } else {
                const QString sourceDigest = outcome.lastSettings.value(QStringLiteral("sourceChecksum")).toString();
                const QStringList digests = outcome.lastSettings.value(QStringLiteral("destChecksums")).toStringList();
                // The entries are indexed next, so a wrong count has to end the function here.
                // ASSERT leaves only this helper; the calling test carries on and can still clean
                // up.
                ASSERT_EQ(digests.size(), 2);
                EXPECT_EQ(digests[0], sourceDigest);
                EXPECT_EQ(outcome.reportSettings.value(QStringLiteral("destChecksum")).toString(), digests[1]);
            }
        }
        {
            SCOPED_TRACE("delegate does not take reports");
            prepare();
            const Outcome outcome
                = runCopy(source, {good, bad}, verificationType, Listener::IgnoresReports, onProgress);
            EXPECT_FALSE(outcome.answer);
            // An untaken failure also withholds "finished", so a delegate does not hear of success
            // while the caller gets false.
            EXPECT_FALSE(outcome.calls.contains(QStringLiteral("finished")));
            EXPECT_TRUE(filesEqualByCmp(source, good));
        }
        // Turned off when the failure itself is caused through onProgress: without a delegate
        // nobody would call it, and the copy would simply succeed.
        if (withoutDelegate) {
            SCOPED_TRACE("no delegate");
            prepare();
            EXPECT_FALSE(runCopy(source, {good, bad}, verificationType, Listener::None).answer);
        }
    }
};

// The volume holds 1 MiB and the source is 3 MiB and 123 bytes, so writing must fail partway,
// while the good destination lies outside the volume and has room.
TEST_F(IncompleteDestinationTest, FullFileSystem)
{
    const QString mountPoint = path(QStringLiteral("small-volume"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", native(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    struct Unmount
    {
        QByteArray mountPoint;
        // Runs on every way out of the test, so the mount does not outlive it. MNT_DETACH takes
        // the volume out of the tree even while something on it is still open.
        ~Unmount() { ::umount2(mountPoint.constData(), MNT_DETACH); }
    } unmount{native(mountPoint)};
    const QString source = makeSource(3 * 1048576 + 123);
    const QString bad = mountPoint + QStringLiteral("/copy.mov");
    // Removing the partial file frees the small volume, so each run starts with the same space and
    // fails in the same way.
    const auto prepare = [&] { QFile::remove(bad); };
    expectFailureHandling(source, path(QStringLiteral("good.mov")), bad, TWVerifiedCopy::kVerificationMD5, prepare);
    prepare();
}

TEST_F(IncompleteDestinationTest, FileSizeLimit)
{
    // The limit applies to every file the process writes, so only the limited destination is in the copy and
    // the good one is made afterwards for comparison. A short write comes first, then writes fail.
    const QString source = makeSource(2 * 1048576 + 5);
    const QString bad = path(QStringLiteral("limited.mov"));
    const QString good = path(QStringLiteral("good.mov"));
    ASSERT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, good, nullptr, QVariant()));

    struct rlimit previous = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and the copy can handle it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    limited.rlim_cur = 1048576 + 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    RecordingDelegate delegate;
    SystemLogCapture log;
    // The answers are kept and checked only after the limit and the signal handler are restored,
    // so nothing the checks write falls under the limit.
    const bool answerTaken
        = TWVerifiedCopy::copyFileWithProgress(source, {bad}, TWVerifiedCopy::kVerificationNone, &delegate);
    RecordingDelegate deaf;
    deaf.takesFailures = false;
    const bool answerIgnored = TWVerifiedCopy::copyFileWithProgress(source, {bad}, 2, &deaf);
    const bool answerAlone
        = TWVerifiedCopy::copyFileWithProgress(source, {bad}, TWVerifiedCopy::kVerificationNone, nullptr);

    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // The write error ends the copy: with no destination left, nothing more of the source is read.
    const std::uint64_t lastBlockEnd = (limited.rlim_cur / 32768 + 1) * 32768;
    EXPECT_TRUE(answerTaken);
    // The count is of source bytes handled, not of bytes stored. The limit of 1049576 covers 32
    // whole blocks and 1000 bytes of the next, so the copy ends after block 33, at 33 * 32768 =
    // 1081344. That is well short of the 2097157 bytes of the source.
    EXPECT_EQ(delegate.texts(),
              (QStringList{QStringLiteral("bytes %1").arg(lastBlockEnd),
                           QStringLiteral("failed limited.mov"),
                           QStringLiteral("finished")}));
    EXPECT_FALSE(answerIgnored);
    EXPECT_FALSE(deaf.texts().contains(QStringLiteral("finished")));
    EXPECT_FALSE(answerAlone);
    // The short write is kept: the file ends exactly at the limit, 1000 bytes into the block that
    // failed.
    EXPECT_EQ(fileSizeBytes(bad), 1048576u + 1000u);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Error writing file %1: %2").arg(bad).arg(EFBIG)));
    EXPECT_TRUE(filesEqualByCmp(source, good));
}

// On Linux an open file can still be written after its name is gone, so no write fails here. The
// copy has to notice that nothing is left at the destination path.
TEST_F(IncompleteDestinationTest, FolderRemovedDuringTheCopy)
{
    // Two blocks more than one interval, so the first progress call, and with it the removal of
    // the folder, comes while data is still to be copied.
    const QString source = makeSource(kInterval + 2 * 32768);
    const QString folder = path(QStringLiteral("vanishing"));
    const QString bad = folder + QStringLiteral("/copy.mov");
    const auto prepare = [&] { QDir().mkpath(folder); };
    // Runs at each progress call; the later ones find the folder already gone. prepare makes it
    // again for the next run.
    const auto removeFolder = [&](std::uint64_t) { QDir(folder).removeRecursively(); };
    expectFailureHandling(
        source, path(QStringLiteral("good.mov")), bad, TWVerifiedCopy::kVerificationNone, prepare, removeFolder, false);
}

TEST_F(IncompleteDestinationTest, DestinationThatCannotSeek)
{
    // A named pipe takes every byte but cannot go back to read them again.
    const QString source = makeSource(5 * 32768 + 9);
    const QString pipe = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(native(pipe).constData(), 0600), 0);
    std::atomic<bool> done{false};
    // Keeps the pipe empty for all runs, because a full pipe with no reader would block the writer
    // for good. O_NONBLOCK lets the open return without a writer. Between runs read gives 0 or an
    // error, so the loop waits a millisecond instead of taking that as the end.
    std::thread drain([&] {
        const int fd = ::open(native(pipe).constData(), O_RDONLY | O_NONBLOCK);
        char buffer[65536];
        while (!done.load()) {
            if (::read(fd, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    expectFailureHandling(source, path(QStringLiteral("good.mov")), pipe, TWVerifiedCopy::kVerificationSHA1, [] {});
    // The thread is stopped only after the last run. It has to be joined before the test returns,
    // since destroying a joinable std::thread ends the program.
    done = true;
    drain.join();
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error: unable to seek within file %1").arg(pipe)));
    // ESPIPE is what seeking in a pipe gives, so the logged number shows that the read-back failed
    // for this reason and not for another.
    EXPECT_TRUE(m_log.contains(QStringLiteral("errno: %1").arg(ESPIPE)));
}

// A destination that takes every write into memory but cannot store it: a file system inside an image that lies,
// sparse, on a smaller memory disk. Every write succeeds; only the flush to the disk tells, and the copy is then
// a failed destination, never a good one.
TEST_F(VerifiedCopyTest, ADestinationThatCannotStoreWhatItTookIsAFailure)
{
    QString whyNot;
    // An empty whyNot means mounting was not the obstacle, so the missing tool is given as the
    // reason for skipping.
    if (!testsupport::Mounts::canMount(&whyNot) || !testsupport::haveTool(QStringLiteral("mkfs.ext4")))
        GTEST_SKIP() << (whyNot.isEmpty() ? "mkfs.ext4 is needed" : qPrintable(whyNot));
    testsupport::Mounts mounts;
    const QString memory = path(QStringLiteral("memory"));
    const QString drive = path(QStringLiteral("drive"));
    ASSERT_TRUE(mounts.mountTmpfs(memory, QStringLiteral("8m"))) << qPrintable(mounts.why());
    // The sizes have to stay in this relation: 20 MiB of data fit the 64 MiB file system, so its
    // writes do not run out of space, but not the 8 MiB of memory below it, so storing them must
    // fail.
    ASSERT_TRUE(mounts.mountExt4Image(memory + QStringLiteral("/drive.img"), 64 * 1048576, drive))
        << qPrintable(mounts.why());
    const QString source = makeSource(20 * 1048576 + 3);
    const QString good = path(QStringLiteral("good.mov"));
    const QString bad = drive + QStringLiteral("/copy.mov");

    RecordingDelegate delegate;
    SystemLogCapture log;
    // The answer is true because this delegate takes the report; the failure shows only in the
    // "failed copy.mov" call and the flush message.
    EXPECT_TRUE(TWVerifiedCopy::copyFileWithProgress(source, {good, bad}, TWVerifiedCopy::kVerificationMD5, &delegate));
    EXPECT_TRUE(delegate.texts().contains(QStringLiteral("failed copy.mov"))) << qPrintable(delegate.texts().join(','));
    EXPECT_FALSE(log.lines().filter(QStringLiteral("Error: unable to flush file ") + bad).isEmpty())
        << qPrintable(log.lines().join(QLatin1Char('\n')));
    EXPECT_TRUE(filesEqualByCmp(source, good));
}

// A queue of copies: every file's calls come in file order on the calling thread, each file's failures and finish
// after its own progress; a stop during the read-backs abandons what is left without a call.
TEST_F(VerifiedCopyTest, AQueueReportsEveryFileInOrder)
{
    // Empty, short, several blocks, longer than an interval, exactly one block and a single byte:
    // small files stand next to large ones, so a file that is done sooner could overtake its
    // neighbour if the order were not kept.
    const std::uint64_t sizes[] = {0, 10000, 3 * 1048576 + 5, kInterval + 7, 32768, 1};
    QStringList sources;
    for (std::size_t index = 0; index < std::size(sizes); ++index)
        sources << makeSource(sizes[index], QStringLiteral("clip%1.mov").arg(index));
    RecordingDelegate delegate;
    QStringList completions;
    {
        TWVerifiedCopyQueue queue;
        for (const QString &source : sources) {
            const QString name = QFileInfo(source).fileName();
            ASSERT_TRUE(queue.copy(source,
                                   {path(QStringLiteral("a/") + name), path(QStringLiteral("b/") + name)},
                                   TWVerifiedCopy::kVerificationSHA1,
                                   &delegate,
                                   {},
                                   {},
                                   {},
                                   {},
                                   [&completions, name](bool copied) {
                                       completions
                                           << name + (copied ? QStringLiteral(" copied") : QStringLiteral(" failed"));
                                   }));
        }
        // Completions and calls are examined only after finish() has returned and the queue is
        // gone, when no more of them can arrive.
        EXPECT_TRUE(queue.finish());
    }
    QStringList expected;
    QStringList finished;
    for (const QString &source : sources) {
        expected << QFileInfo(source).fileName() + QStringLiteral(" copied");
        for (const QString &copy : {path(QStringLiteral("a/")), path(QStringLiteral("b/"))})
            EXPECT_TRUE(filesEqualByCmp(source, copy + QFileInfo(source).fileName()));
    }
    EXPECT_EQ(completions, expected);
    std::map<QString, qsizetype> lastProgress;
    // One delegate hears all files, so calls are told apart by the "source" entry. For each
    // "finished", the latest progress of the same source must have a lower index; calls of other
    // files in between are allowed.
    for (qsizetype index = 0; index < qsizetype(delegate.calls.size()); ++index) {
        const RecordingDelegate::Call &call = delegate.calls[std::size_t(index)];
        const QString source = call.settings.value(QStringLiteral("source")).toString();
        if (call.text.startsWith(QLatin1String("bytes")))
            lastProgress[source] = index;
        if (call.text == QLatin1String("finished")) {
            finished << source;
            EXPECT_LT(lastProgress[source], index);
            EXPECT_EQ(call.settings.value(QStringLiteral("destChecksums")).toStringList(),
                      QStringList(2, copytest::coreutilsDigest(QStringLiteral("sha1sum"), source)));
        }
    }
    // Equality with the sources checks both the order and that each file finished exactly once.
    EXPECT_EQ(finished, sources);

    // The stop is already set before the first copy. The queue still accepts the file, but
    // finish() answers false and neither "finished" nor the completion callback comes. Flag and
    // callback target are declared before the queue, so they are still alive when it is destroyed.
    std::atomic<bool> stop{true};
    RecordingDelegate abandoned;
    bool heard = false;
    TWVerifiedCopyQueue stopped([&stop] { return stop.load(); });
    ASSERT_TRUE(stopped.copy(sources[2],
                             {path(QStringLiteral("c.mov"))},
                             TWVerifiedCopy::kVerificationMD5,
                             &abandoned,
                             {},
                             {},
                             {},
                             {},
                             [&heard](bool) { heard = true; }));
    EXPECT_FALSE(stopped.finish());
    EXPECT_FALSE(heard);
    EXPECT_FALSE(abandoned.texts().contains(QStringLiteral("finished")));
}

} // namespace
