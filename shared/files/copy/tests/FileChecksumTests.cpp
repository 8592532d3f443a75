/*
 * Checks the MD5 and SHA-1 file digests against coreutils and fixed values, along with the
 * progress reports made during reading. A ProgressRecord supplies the callback and gathers the
 * byte counts, which are increments and so have to add up to the file size. The pattern files are
 * written once for the whole suite and only read by the tests; other files are made by the tests
 * that need them. The last test works on TWDigestContext directly, without files.
 */
#include "CopyTestSupport.h"
#include "TWFileChecksum.h"
#include "TWVerifiedCopy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

using copytest::coreutilsDigest;

struct ProgressRecord
{
    std::vector<std::uint64_t> reports;
    QVariantList objects;

    TWFileChecksumProgress function()
    {
        // The callback holds a pointer to this record, so the record must stay in place while the
        // digest runs.
        return [this](std::uint64_t bytesRead, const QVariant &object) {
            reports.push_back(bytesRead);
            objects.append(object);
        };
    }
    std::uint64_t total() const { return std::accumulate(reports.begin(), reports.end(), std::uint64_t{0}); }
};

// Files on and around the block size of the copy and the progress interval, shared by every case.
class FileChecksumTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = testsupport::makeTempDir(QStringLiteral("checksum"));
        // The size doubles as the seed, so the files differ in their bytes and not just in length.
        for (const std::uint64_t sizeBytes : kSizes)
            ASSERT_TRUE(
                copytest::writePatternFile(pathFor(sizeBytes), sizeBytes, static_cast<std::uint32_t>(sizeBytes)));
    }
    static QString pathFor(std::uint64_t sizeBytes) { return s_folder + QStringLiteral("/%1.bin").arg(sizeBytes); }

    // 32768 and 41943040 (40 * 1048576) each come with the size one below and one above, to catch
    // errors at the edge of a block; 0 and 1 cover the smallest files.
    static constexpr std::uint64_t kSizes[] = {0, 1, 32767, 32768, 32769, 41943039, 41943040, 41943041};
    static inline QString s_folder;
};

TEST_F(FileChecksumTest, DigestsMatchCoreutilsForEverySizeAndChunk)
{
    // 0 asks for the default chunk. 3 * 1048576 + 5 is larger than the small files and does not
    // divide the large ones, so reads end short.
    const std::size_t chunkSizes[] = {0, 1000, 32768, 3 * 1048576 + 5};
    for (const std::uint64_t sizeBytes : kSizes) {
        const QString path = pathFor(sizeBytes);
        const QString md5 = coreutilsDigest(QStringLiteral("md5sum"), path);
        const QString sha1 = coreutilsDigest(QStringLiteral("sha1sum"), path);
        // A failed tool gives an empty string; checking the length first keeps that from being
        // taken as the expected digest.
        ASSERT_EQ(md5.size(), 32);
        ASSERT_EQ(sha1.size(), 40);
        for (const std::size_t chunkBytes : chunkSizes) {
            SCOPED_TRACE(testing::Message() << "size " << sizeBytes << ", chunk " << chunkBytes);
            EXPECT_EQ(FileMD5HashCreateWithPath(path, chunkBytes), md5);
            ProgressRecord progress;
            EXPECT_EQ(FileSHA1HashCreateWithPath(path, chunkBytes, progress.function(), 7), sha1);
            EXPECT_EQ(progress.total(), sizeBytes);
        }
    }
}

TEST_F(FileChecksumTest, ReportsEachChunkInOrderWithTheCallersObject)
{
    const QString path = s_folder + QStringLiteral("/10000.bin");
    ASSERT_TRUE(copytest::writePatternFile(path, 10000));
    struct Case
    {
        std::size_t chunkBytes;
        std::vector<std::uint64_t> reports;
    };
    // With 4096, 10000 bytes come as 4096 + 4096 + 1808. Chunk 0 gives the same split, so the
    // default is 4096. A chunk as large as the file or larger gives one report of 10000.
    const Case cases[] = {
        {4096, {4096, 4096, 1808}},
        {0, {4096, 4096, 1808}},
        {10000, {10000}},
        {3000, {3000, 3000, 3000, 1000}},
        {65536, {10000}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.chunkBytes);
        ProgressRecord progress;
        EXPECT_TRUE(FileMD5HashCreateWithPath(path, row.chunkBytes, progress.function(), QStringLiteral("job")));
        EXPECT_EQ(progress.reports, row.reports);
        for (const QVariant &object : progress.objects)
            EXPECT_EQ(object.toString(), QStringLiteral("job"));
    }
    // An empty file still has a digest, but with nothing read there is no report, not even one of
    // 0.
    ProgressRecord empty;
    EXPECT_TRUE(FileSHA1HashCreateWithPath(pathFor(0), 0, empty.function()));
    EXPECT_TRUE(empty.reports.empty());
}

TEST_F(FileChecksumTest, HoldsReportsWhileTheCountIsAMultipleOf150MiB)
{
    // Chunks of exactly 150 MiB are never reported one by one: the count keeps growing and is reported once at
    // the end. The file is sparse, so it costs no disk.
    const std::uint64_t holdBytes = 157286400;
    const QString path = s_folder + QStringLiteral("/sparse-300MiB.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(static_cast<qint64>(2 * holdBytes)));
    }
    ProgressRecord held;
    EXPECT_TRUE(FileMD5HashCreateWithPath(path, holdBytes, held.function()));
    // The count is 157286400 after the first chunk and 314572800 after the second, both multiples
    // of 150 MiB, so both are held and the end reports the sum.
    EXPECT_EQ(held.reports, std::vector<std::uint64_t>{2 * holdBytes});

    ProgressRecord plain;
    EXPECT_EQ(FileMD5HashCreateWithPath(path, holdBytes + 1, plain.function()),
              coreutilsDigest(QStringLiteral("md5sum"), path));
    // One byte more per chunk makes the first count 157286401, which is not a multiple and is
    // reported at once; the remaining 157286399 bytes follow.
    EXPECT_EQ(plain.reports, (std::vector<std::uint64_t>{holdBytes + 1, holdBytes - 1}));
    QFile::remove(path);
}

TEST_F(FileChecksumTest, SparseFileOver4GiB)
{
    // Catches 32-bit sizes and counters. A few real bytes at the start, around 4 GiB and at the end.
    const std::uint64_t sizeBytes = (std::uint64_t{1} << 32) + 123457;
    const QString path = s_folder + QStringLiteral("/sparse-4GiB.bin");
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file this way leaves holes that read as zeros, so just the marks below are
        // really written.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sizeBytes)), 0);
        const char marks[] = "corvina";
        // The middle mark starts 3 bytes before 4 GiB, so its 7 bytes lie on both sides of the
        // boundary; the last one ends exactly at the end of the file.
        const off_t offsets[] = {0, static_cast<off_t>(std::uint64_t{1} << 32) - 3, static_cast<off_t>(sizeBytes - 7)};
        for (const off_t offset : offsets)
            ASSERT_EQ(::pwrite(fd, marks, 7, offset), 7);
        ::close(fd);
    }
    // What `sha1sum` prints for this file (zeros with the three marks). Written down instead of asked for on every
    // run: reading 4 GiB of holes a second time costs the tool as much as the digest under test.
    const QLatin1String sha1sumDigest("3be082e2078b1ec14dd1b6a1273282a464f276f4");
    ProgressRecord progress;
    EXPECT_EQ(FileSHA1HashCreateWithPath(path, 1048576, progress.function()), sha1sumDigest);
    // The size is 4295090753 bytes; a total kept in 32 bits would wrap round to 123457.
    EXPECT_EQ(progress.total(), sizeBytes);
    QFile::remove(path);
}

TEST_F(FileChecksumTest, NoAnswerWhenTheFileCannotBeRead)
{
    ProgressRecord progress;
    EXPECT_FALSE(FileMD5HashCreateWithPath(s_folder + QStringLiteral("/missing.bin"), 0, progress.function()));
    EXPECT_FALSE(FileSHA1HashCreateWithPath(s_folder)); // a folder opens but cannot be read
    EXPECT_FALSE(FileSHA1HashCreateWithPath(QString()));
    // The missing file must fail before any progress is reported.
    EXPECT_TRUE(progress.reports.empty());
}

TEST(DigestTextTest, KnownVectorsAndWrongAlgorithm)
{
    struct Case
    {
        TWDigestContext::Algorithm algorithm;
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {TWDigestContext::Algorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {TWDigestContext::Algorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {TWDigestContext::Algorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {TWDigestContext::Algorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.input);
        TWDigestContext context(row.algorithm);
        context.update(row.input, std::strlen(row.input));
        // Finishing uses a context up, so the checks below work on a copy and leave the original
        // to be finished last.
        const TWDigestContext copy = context;
        if (row.algorithm == TWDigestContext::Algorithm::MD5) {
            EXPECT_EQ(TWVerifiedCopy::md5HashWithContext(copy), QLatin1String(row.expected));
            // Asking for the other algorithm's digest gives a null string, not the text of the
            // wrong digest.
            EXPECT_TRUE(TWVerifiedCopy::sha1HashWithContext(copy).isNull());
        } else {
            EXPECT_EQ(TWVerifiedCopy::sha1HashWithContext(copy), QLatin1String(row.expected));
            EXPECT_TRUE(TWVerifiedCopy::md5HashWithContext(copy).isNull());
        }
        // The context handed in was a copy: the original still finishes to the same text.
        EXPECT_EQ(context.finishHex(), QLatin1String(row.expected));
        // Once finished, the context no longer counts as valid.
        EXPECT_FALSE(context.isValid());
    }
}

} // namespace
