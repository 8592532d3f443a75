/*
 * Compares folders on disk with their checksum lists and checks what is reported for intact,
 * altered, missing and unlisted files. Most tests share one card folder that is built once for the
 * suite, so a test must not write into it, or the result counts of the others change. The
 * comparison is driven both directly, through a callback for each result, and through the threaded
 * ChecksumComparison. The md5sum program serves as an independent judge of the MD5 entries, so it
 * has to be installed where the tests run.
 */
#include "ChecksumValidator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using kellicot::ChecksumComparison;
using kellicot::ChecksumValidator;

namespace {

// Creates the parent folders first, since opening a file does not. WriteOnly empties an existing
// file, which lets a test replace a checksum list by writing it again. False also covers a short
// write.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives lower-case digits, the form used both in the lists written here and in the digests
// expected from the validator.
QString hex(const QByteArray &bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

// A copied card as Kellicot leaves it: files in sub-folders and "checksums.txt" by file name at the top.
// Then one byte of a clip changes, a listed file goes missing, and a file appears that was never listed.
class ChecksumValidatorTest : public ::testing::Test
{
protected:
    // The list is made from the intact bytes, and the damage is done afterwards; in the other
    // order the altered clip would be listed with its new digest and match.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        card = folder->filePath(QStringLiteral("Reel 1"));
        QByteArray list;
        for (int index = 0; index < 6; ++index) {
            const QString name = QStringLiteral("CLIP%1.MXF").arg(index);
            QByteArray bytes(4096 + index * 777, '\0');
            // The index shifts the pattern and the length, so no two clips have the same content
            // or digest. Byte 100 of CLIP2 is (3100 + 14) & 0xff = 42.
            for (qsizetype at = 0; at < bytes.size(); ++at)
                bytes[at] = static_cast<char>((at * 31 + index * 7) & 0xff);
            ASSERT_TRUE(writeFile(card + QStringLiteral("/CONTENTS/VIDEO/") + name, bytes));
            // The audio clips are listed with SHA-1, the rest with MD5.
            const auto algorithm = index >= 4 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
            list += hex(bytes, algorithm).toLatin1() + '\t' + name.toUtf8() + '\n';
        }
        // No file of this name is ever written, so the entry can only be reported as missing.
        list += hex("gone", QCryptographicHash::Md5).toLatin1() + "\tLOST.XML\n";
        ASSERT_TRUE(writeFile(card + QStringLiteral("/checksums.txt"), list));
        ASSERT_TRUE(writeFile(card + QStringLiteral("/CONTENTS/NEW.TXT"), "not listed"));
        // One byte of CLIP2 changes after the copy.
        QFile changed(card + QStringLiteral("/CONTENTS/VIDEO/CLIP2.MXF"));
        // ReadWrite keeps the content, where WriteOnly would empty the file. Writing "X" (88) over
        // the 42 at offset 100 changes one byte and leaves the length at 5650, so only the digest
        // can reveal it. The file is closed when the function ends.
        ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
        changed.seek(100);
        changed.write("X");
    }
    static void TearDownTestSuite() { delete folder; }

    // Gathers the results in the order they are reported, which some tests rely on. With format 0
    // an unlisted file is digested with MD5, with 1 it is SHA-1.
    static QList<ChecksumValidator::Result> compare(const QString &path, qint64 format = 0)
    {
        QList<ChecksumValidator::Result> results;
        ChecksumValidator::compareFolder(
            path, format, [&](const ChecksumValidator::Result &result) { results.append(result); });
        return results;
    }

    // Static because the suite functions have no test object. Deleting the QTemporaryDir at the
    // end also removes the card from the disk.
    static inline QTemporaryDir *folder = nullptr;
    static inline QString card;
};

} // namespace

TEST_F(ChecksumValidatorTest, FindsTheChangedByteTheMissingFileAndTheUnlistedOne)
{
    const QList<ChecksumValidator::Result> results = compare(card);
    // Six clips, the lost file and the unlisted one make 8; checksums.txt itself gets no result.
    ASSERT_EQ(results.size(), 8);
    // The file name alone is enough as a key because no name occurs twice on this card.
    QHash<QString, ChecksumValidator::Result> byName;
    for (const auto &result : results)
        byName.insert(QFileInfo(result.file).fileName(), result);
    for (const char *name : {"CLIP0.MXF", "CLIP1.MXF", "CLIP3.MXF", "CLIP4.MXF", "CLIP5.MXF"})
        EXPECT_TRUE(byName.value(QString::fromLatin1(name)).matches()) << name;
    // A SHA-1 digest has 20 bytes and so 40 hex digits, an MD5 digest 16 bytes and 32 digits. Both
    // lengths appear in one run with format 0, so a listed file is digested with the algorithm of
    // its own entry, not the preferred one.
    EXPECT_EQ(byName.value(QStringLiteral("CLIP4.MXF")).checksum.size(), 40);
    EXPECT_EQ(byName.value(QStringLiteral("CLIP0.MXF")).checksum.size(), 32);

    const auto changed = byName.value(QStringLiteral("CLIP2.MXF"));
    EXPECT_FALSE(changed.matches());
    EXPECT_EQ(changed.checksum.size(), 32);
    EXPECT_FALSE(changed.sourceChecksum.isEmpty());

    const auto lost = byName.value(QStringLiteral("LOST.XML"));
    EXPECT_EQ(lost.file, card + QStringLiteral("/LOST.XML"));
    EXPECT_TRUE(lost.checksum.isEmpty());
    EXPECT_FALSE(lost.sourceChecksum.isEmpty());
    // The missing one comes after every file that was read.
    EXPECT_EQ(QFileInfo(results.last().file).fileName(), QStringLiteral("LOST.XML"));

    // An unlisted file: digested in the preferred format, with no listed digest.
    EXPECT_EQ(byName.value(QStringLiteral("NEW.TXT")).checksum, hex("not listed", QCryptographicHash::Md5));
    EXPECT_TRUE(byName.value(QStringLiteral("NEW.TXT")).sourceChecksum.isEmpty());
    const auto sha1 = compare(card, 1);
    for (const auto &result : sha1) {
        if (result.file.endsWith(QLatin1String("NEW.TXT"))) {
            EXPECT_EQ(result.checksum, hex("not listed", QCryptographicHash::Sha1));
        }
    }
    // The expected names are in code point order, where the capital S sorts before the lower-case
    // letters.
    EXPECT_EQ(results.first().record().keys(), (QStringList{"SourceChecksum", "checksum", "file"}));
}

TEST_F(ChecksumValidatorTest, AgreesWithMd5sumOnAListMadeFromTheChecksumFile)
{
    // md5sum -c reads "digest  path" lines: the MD5 entries of checksums.txt with each name's path.
    const QHash<QString, QString> listed = ChecksumValidator::readChecksumList(card + QStringLiteral("/checksums.txt"));
    // The list holds bare names, but md5sum opens files by path, so the paths are taken from the
    // validator's own results.
    QHash<QString, QString> pathOfName;
    const QList<ChecksumValidator::Result> results = compare(card);
    for (const auto &result : results)
        pathOfName.insert(QFileInfo(result.file).fileName(), result.file);
    QByteArray list;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        // The length picks out the MD5 entries, as md5sum cannot check the 40 digits of SHA-1. Two
        // spaces between digest and path are part of the format it reads.
        if (it.value().size() == 32)
            list += it.value().toLatin1() + "  " + pathOfName.value(it.key()).toUtf8() + '\n';
    }
    // The list lies beside the card, not in it, where it would turn up as one more unlisted file.
    const QString listPath = folder->filePath(QStringLiteral("md5.list"));
    ASSERT_TRUE(writeFile(listPath, list));
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {QStringLiteral("-c"), listPath});
    // This also fails when md5sum cannot be started. The exit code is not tested, because the
    // altered and the lost file make md5sum report failure by design.
    ASSERT_TRUE(md5sum.waitForFinished(30000));
    QHash<QString, bool> md5sumSaysGood;
    for (const QByteArray &line : md5sum.readAllStandardOutput().split('\n')) {
        // The verdict follows the last ": ", so a path that holds the same two characters is still
        // split correctly. The empty piece after the final line break has none and is skipped.
        const qsizetype colon = line.lastIndexOf(": ");
        if (colon > 0)
            md5sumSaysGood.insert(QString::fromUtf8(line.left(colon)), line.mid(colon + 2) == "OK");
    }
    ASSERT_EQ(md5sumSaysGood.size(), 5); // four clips and the lost file
    for (const auto &result : results) {
        // Leaves out the SHA-1 clips with 40 digits and the unlisted file with none, neither of
        // which was given to md5sum.
        if (result.sourceChecksum.size() != 32)
            continue;
        ASSERT_TRUE(md5sumSaysGood.contains(result.file)) << qPrintable(result.file);
        EXPECT_EQ(result.matches(), md5sumSaysGood.value(result.file)) << qPrintable(result.file);
    }
}

TEST_F(ChecksumValidatorTest, ACancelStopsBeforeTheNextResult)
{
    std::atomic_bool cancelled = false;
    int results = 0;
    ChecksumValidator::compareFolder(
        card,
        0,
        [&](const ChecksumValidator::Result &) {
            ++results;
            // The flag is raised inside the first callback, so a count of 1 shows that it is
            // looked at again before the next result is delivered.
            cancelled = true;
        },
        &cancelled);
    EXPECT_EQ(results, 1);
}

TEST(ChecksumValidatorDrops, FoldersAndMissingPathsPassFilesRefuseTheDrop)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeFile(file, "x"));
    const QString missing = folder.filePath(QStringLiteral("gone"));
    EXPECT_TRUE(ChecksumValidator::validateDrop({folder.path()}));
    // A folder given twice and a path that does not exist are both accepted; the next cases show
    // that one plain file, or an empty drop, is enough for a refusal.
    EXPECT_TRUE(ChecksumValidator::validateDrop({folder.path(), folder.path(), missing}));
    EXPECT_FALSE(ChecksumValidator::validateDrop({folder.path(), file}));
    EXPECT_FALSE(ChecksumValidator::validateDrop({}));
}

TEST_F(ChecksumValidatorTest, ComparisonRunsOnItsOwnThreadOverEveryFolder)
{
    std::mutex mutex;
    QStringList files;
    std::atomic_bool done = false;
    {
        ChecksumComparison comparison(
            {card, card},
            0,
            [&](const ChecksumValidator::Result &result) {
                // The callback runs on the comparison's thread, so the list is guarded while it
                // grows. The reads below need no lock, because wait() has returned and the
                // comparison has been destroyed by then.
                const std::lock_guard lock(mutex);
                files.append(result.file);
            },
            [&] { done = true; });
        comparison.wait();
        EXPECT_TRUE(comparison.isFinished());
    }
    EXPECT_TRUE(done);
    // Each pass over the card gives 8 results, so two passes give 16.
    EXPECT_EQ(files.size(), 16); // one folder dropped twice is compared twice
}

// Lists written since copies name each file by its path in the folder, so that two clips of one name in two
// folders each have a line; older lists name the file alone. Both forms are read, and a path listed without a file
// is reported missing under its path.
TEST(ChecksumValidatorForms, ListsByPathAndByNameAreBothRead)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy"));
    const QByteArray first("first clip");
    const QByteArray second("second clip");
    ASSERT_TRUE(writeFile(copy + QStringLiteral("/DCIM/100EOS5D/MVI_0001.MOV"), first));
    ASSERT_TRUE(writeFile(copy + QStringLiteral("/DCIM/101EOS5D/MVI_0001.MOV"), second));
    ASSERT_TRUE(writeFile(copy + QStringLiteral("/checksums.txt"),
                          hex(first, QCryptographicHash::Md5).toLatin1() + "\tDCIM/100EOS5D/MVI_0001.MOV\n"
                              + hex(second, QCryptographicHash::Md5).toLatin1() + "\tDCIM/101EOS5D/MVI_0001.MOV\n"
                              + hex("x", QCryptographicHash::Md5).toLatin1() + "\tDCIM/102EOS5D/GONE.MOV\n"));
    QList<ChecksumValidator::Result> results;
    ChecksumValidator::compareFolder(copy, 0, [&](const ChecksumValidator::Result &result) { results << result; });
    // Two files and one missing entry. The two clips share a name, so both can match only if each
    // is looked up by its path in the folder.
    ASSERT_EQ(results.size(), 3);
    EXPECT_TRUE(results[0].matches());
    EXPECT_TRUE(results[1].matches());
    EXPECT_EQ(results[2].file, copy + QStringLiteral("/DCIM/102EOS5D/GONE.MOV"));
    EXPECT_TRUE(results[2].checksum.isEmpty());

    // The older form: the name alone.
    ASSERT_TRUE(writeFile(copy + QStringLiteral("/checksums.txt"),
                          hex(second, QCryptographicHash::Md5).toLatin1() + "\tMVI_0001.MOV\n"));
    // The earlier results must go, or the positions checked below would still refer to the first
    // run.
    results.clear();
    ChecksumValidator::compareFolder(copy, 0, [&](const ChecksumValidator::Result &result) { results << result; });
    // One line serves both clips here, and since a file of that name was found nothing is reported
    // missing.
    ASSERT_EQ(results.size(), 2);
    EXPECT_FALSE(results[0].matches()) << "the name's one line holds the later clip's digest";
    EXPECT_TRUE(results[1].matches());
}
