/*
 * Checks disk images by making them, reading them back and damaging them, through DiskImage's
 * functions and through the hdiutil commands that runTool resolves. Where dmg2img and 7z are
 * installed, they read the images too, so writer and reader cannot merely agree with each other on
 * a wrong format. The DiskImageTest cases share one FAT card made before the first of them, and
 * write their images into its folder under different names. The folder archive test builds its own
 * source tree and does not need the card.
 */
#include "DiskImage.h"
#include "SystemTools.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <unistd.h>

using platform::DiskImage;
using platform::SystemTools;

namespace {

// Runs the program and arguments that SystemTools::resolve gives for a tool's path, so a test goes
// through the same table as a caller that names "/usr/bin/hdiutil".
testsupport::ProcessResult runTool(const QString &path, const QStringList &arguments)
{
    const SystemTools::Command command = SystemTools::resolve(path, arguments);
    return testsupport::run(command.program, command.arguments);
}

// A binary property list of one array whose `count` items all refer to the same `true`. Written by hand: each item
// the library appends to an array costs time proportional to the array's length (minutes for 200,000 under ASan).
QByteArray binaryListOfOneValueRepeated(quint32 count)
{
    // Appends the lowest width bytes of value, highest first: 200,000 in 4 bytes becomes 00 03 0D
    // 40.
    const auto bigEndian = [](QByteArray &bytes, int width, quint64 value) {
        for (int i = width - 1; i >= 0; --i)
            bytes.append(char(value >> (8 * i)));
    };
    QByteArray list("bplist00");
    list.append('\xAF'); // an array of 15 or more items, its count an integer object of 4 bytes
    // The marker of an integer object whose value takes 4 bytes.
    list.append('\x12');
    bigEndian(list, 4, count);
    list.append(QByteArray(qsizetype(count), '\x01')); // references, one byte each, to object 1
    // Object 1 starts here. With 200,000 items this is 8 + 1 + 1 + 4 + 200,000 = 200,014.
    const quint64 trueAt = quint64(list.size());
    // The one-byte object for true.
    list.append('\x09');
    const quint64 offsetsAt = quint64(list.size());
    // The offset table has one entry per object, in object order: the array at 8, right after the
    // magic, then the true value.
    bigEndian(list, 4, 8);
    bigEndian(list, 4, trueAt);
    // The trailer is always 32 bytes: these 6, the two widths, and three numbers of 8 bytes.
    // Readers find it by counting back from the end, so nothing may follow it.
    list.append(QByteArray(6, '\0'));
    list.append('\x04');   // bytes per offset
    list.append('\x01');   // bytes per reference
    bigEndian(list, 8, 2); // objects
    bigEndian(list, 8, 0); // the top object
    bigEndian(list, 8, offsetsAt);
    return list;
}

// A small FAT card image with a few files, made once for the whole test program; attached as a loop device
// when the tests run as root, else the file itself stands for the device.
class DiskImageTest : public ::testing::Test
{
protected:
    // Sets s_device only when the card is complete. Each early return leaves it null, and SetUp
    // then skips the tests instead of letting them fail on half a card.
    static void SetUpTestSuite()
    {
        if (!testsupport::haveTool(QStringLiteral("mkfs.vfat")) || !testsupport::haveTool(QStringLiteral("mcopy")))
            return;
        s_folder = new QString(testsupport::makeTempDir(QStringLiteral("diskimage")));
        s_cardFile = new QString(*s_folder + QStringLiteral("/card.img"));
        {
            // The inner block closes the file before mkfs.vfat writes to it. Resizing gives 6 MB
            // of zeros, so the parts of the card that nothing fills stay zero.
            QFile card(*s_cardFile);
            if (!card.open(QIODevice::WriteOnly) || !card.resize(6 * 1024 * 1024))
                return;
        }
        if (testsupport::run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-n"), QStringLiteral("CARD"), *s_cardFile})
                .exitCode
            != 0)
            return;
        // A clip of noise larger than one chunk, so that raw chunks sit between zero-filled ones.
        QByteArray noise(1536 * 1024, '\0');
        // The fixed seed gives the same noise on each run, and noise does not shrink when
        // compressed. The top byte of the state is used because the low bits of such a generator
        // repeat after short cycles.
        std::uint32_t state = 12345;
        for (char &c : noise) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        const QString clip = *s_folder + QStringLiteral("/A001.MOV");
        testsupport::writeFile(clip, noise);
        testsupport::writeFile(*s_folder + QStringLiteral("/NOTES.TXT"), "take 1\n");
        for (const QString &file : {clip, *s_folder + QStringLiteral("/NOTES.TXT")}) {
            if (testsupport::run(QStringLiteral("mcopy"),
                                 {QStringLiteral("-i"), *s_cardFile, file, QStringLiteral("::")})
                    .exitCode
                != 0)
                return;
        }
        // The plain file is the fallback; it is replaced only when losetup succeeds and prints a
        // loop device.
        s_device = new QString(*s_cardFile);
        if (::geteuid() == 0 && testsupport::haveTool(QStringLiteral("losetup"))) {
            const testsupport::ProcessResult attached = testsupport::run(
                QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), *s_cardFile});
            const QString loop = QString::fromLocal8Bit(attached.standardOutput).trimmed();
            if (attached.exitCode == 0 && loop.startsWith(QLatin1String("/dev/loop")))
                *s_device = loop;
        }
    }
    static void TearDownTestSuite()
    {
        // The loop device is detached only if one was attached, and before the strings that name
        // it are deleted. After a setup that stopped early some pointers are null, which delete
        // accepts.
        if (s_device && s_device->startsWith(QLatin1String("/dev/loop")))
            testsupport::run(QStringLiteral("losetup"), {QStringLiteral("-d"), *s_device});
        delete s_device;
        delete s_cardFile;
        delete s_folder;
        s_device = s_cardFile = s_folder = nullptr;
    }
    void SetUp() override
    {
        if (!s_device)
            GTEST_SKIP() << "mkfs.vfat and mcopy (dosfstools, mtools) are needed for the card image";
    }

    // Static because googletest makes a new fixture object for each test, while the card is made
    // once for all of them.
    static QString *s_folder;
    static QString *s_cardFile;
    static QString *s_device;
};

QString *DiskImageTest::s_folder = nullptr;
QString *DiskImageTest::s_cardFile = nullptr;
QString *DiskImageTest::s_device = nullptr;

TEST_F(DiskImageTest, DeviceImagesReadBackByteForByteWithPeers)
{
    for (const QString &format : {QStringLiteral("UDRO"), QStringLiteral("UDZO")}) {
        SCOPED_TRACE(format.toStdString());
        const QString image = *s_folder + QStringLiteral("/card-") + format + QStringLiteral(".dmg");
        const testsupport::ProcessResult made = runTool(
            QStringLiteral("/usr/bin/hdiutil"),
            {QStringLiteral("convert"), *s_device, QStringLiteral("-format"), format, QStringLiteral("-o"), image});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.constData();
        // The card is 6 MB, of which the clip fills 1.5 MB, so this holds for the uncompressed
        // format too as long as zero runs are left out.
        EXPECT_LT(QFileInfo(image).size(), QFileInfo(*s_cardFile).size()) << "zero sectors are not stored";

        const testsupport::ProcessResult verified
            = runTool(QStringLiteral("/usr/bin/hdiutil"), {QStringLiteral("verify"), QStringLiteral("-quiet"), image});
        EXPECT_EQ(verified.exitCode, 0) << verified.standardError.constData();

        // The peer checks are optional: a machine without the tool still runs the rest of the
        // loop.
        if (testsupport::haveTool(QStringLiteral("dmg2img"))) {
            const QString raw = image + QStringLiteral(".img");
            const testsupport::ProcessResult converted
                = testsupport::run(QStringLiteral("dmg2img"), {QStringLiteral("-s"), image, raw});
            ASSERT_EQ(converted.exitCode, 0) << converted.standardOutput.constData();
            // cmp reports a difference in length as well as in content, so the zero sectors that
            // the image leaves out must come back too.
            EXPECT_EQ(testsupport::run(QStringLiteral("cmp"), {raw, *s_device}).exitCode, 0);
        }
        if (testsupport::haveTool(QStringLiteral("7z"))) {
            const testsupport::ProcessResult listed
                = testsupport::run(QStringLiteral("7z"), {QStringLiteral("l"), image});
            EXPECT_EQ(listed.exitCode, 0) << listed.standardOutput.constData();
            EXPECT_TRUE(listed.standardOutput.contains("whole disk")) << listed.standardOutput.constData();
            const testsupport::ProcessResult tested
                = testsupport::run(QStringLiteral("7z"), {QStringLiteral("t"), image});
            EXPECT_EQ(tested.exitCode, 0) << tested.standardOutput.constData();
        }

        // Our own reader gives the same bytes.
        QByteArray sectors;
        // The pieces are joined in the order they arrive, so the comparison below also catches
        // chunks that are missing, doubled or out of order.
        ASSERT_TRUE(DiskImage::readSectors(image, [&sectors](const char *bytes, std::int64_t size) {
            sectors.append(bytes, size);
            return true;
        }));
        // Compared with the card file even when a loop device was converted; the device shows that
        // file's bytes.
        EXPECT_EQ(sectors, testsupport::readFile(*s_cardFile));
    }
}

// Each case damages its own copy of one good image. That image must verify first, or the refusals
// below would prove nothing.
TEST_F(DiskImageTest, VerifyFindsEveryDamage)
{
    const QString image = *s_folder + QStringLiteral("/damage.dmg");
    QString error;
    ASSERT_TRUE(DiskImage::convertDevice(*s_device, image, DiskImage::Format::UDRO, &error)) << error.toStdString();
    ASSERT_TRUE(DiskImage::verify(image, &error)) << error.toStdString();
    const QByteArray good = testsupport::readFile(image);

    // The first stored byte lies in the first raw chunk (the boot sector).
    QByteArray flipped = good;
    // One changed bit is enough: the structure still reads well, so only the checksum can tell,
    // and the error has to say so.
    flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
    const QString flippedPath = *s_folder + QStringLiteral("/flipped.dmg");
    ASSERT_TRUE(testsupport::writeFile(flippedPath, flipped));
    EXPECT_FALSE(DiskImage::verify(flippedPath, &error));
    EXPECT_TRUE(error.contains(QLatin1String("checksum"))) << error.toStdString();
    // The command has to report the damage through its exit code as well, since -quiet callers
    // have little else to go by.
    EXPECT_NE(
        runTool(QStringLiteral("/usr/bin/hdiutil"), {QStringLiteral("verify"), QStringLiteral("-quiet"), flippedPath})
            .exitCode,
        0);

    // A byte flipped in the clip's chunk, past the first megabyte of stored data.
    QByteArray clipFlipped = good;
    // Offset 1,572,864. The clip alone has that many bytes and is stored uncompressed in this
    // format, with the boot sector before it, so the index lies inside the image.
    clipFlipped[1536 * 1024] = static_cast<char>(clipFlipped[1536 * 1024] ^ 0x80);
    ASSERT_TRUE(testsupport::writeFile(flippedPath + QStringLiteral("2"), clipFlipped));
    EXPECT_FALSE(DiskImage::verify(flippedPath + QStringLiteral("2"), &error));

    const QString truncatedPath = *s_folder + QStringLiteral("/truncated.dmg");
    // The trailer is the last 512 bytes, so cutting 600 removes all of it and the last 88 bytes of
    // the resource list.
    ASSERT_TRUE(testsupport::writeFile(truncatedPath, good.left(good.size() - 600)));
    EXPECT_FALSE(DiskImage::verify(truncatedPath, &error));

    const QString garbagePath = *s_folder + QStringLiteral("/garbage.dmg");
    // Longer than a trailer, so the file cannot be refused just for being too short to hold one.
    ASSERT_TRUE(testsupport::writeFile(garbagePath, QByteArray(4096, 'k')));
    EXPECT_FALSE(DiskImage::verify(garbagePath, &error));
    EXPECT_FALSE(DiskImage::verify(*s_folder + QStringLiteral("/absent.dmg"), &error));
}

// An image's resource list is read in one pass: a binary list of 200 KB whose array refers to one object 200,000
// times took 41 s to verify while each item was found by counting from the first. Such an image verifies like any
// other (bench/plist_read.sh has the figures).
TEST_F(DiskImageTest, AnImageWithALongFlatResourceListVerifiesAtOnce)
{
    const QString image = *s_folder + QStringLiteral("/long-list.dmg");
    QString error;
    ASSERT_TRUE(DiskImage::convertDevice(*s_device, image, DiskImage::Format::UDRO, &error)) << error.toStdString();
    const QByteArray good = testsupport::readFile(image);
    // The trailer is kept apart because it must stay the last 512 bytes while the list before it
    // grows.
    QByteArray trailer = good.right(512);
    // Reads 8 bytes, highest first, as the trailer stores its numbers.
    const auto big64 = [](const QByteArray &bytes, int at) {
        quint64 value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | quint8(bytes[at + i]);
        return value;
    };
    const quint64 listOffset = big64(trailer, 216);
    const quint64 listLength = big64(trailer, 224);
    // The new file is put together as data, list, trailer. This makes sure that nothing lies
    // between the list and the trailer that would be lost.
    ASSERT_EQ(listOffset + listLength, quint64(good.size() - 512)) << "the resource list comes just before the trailer";
    // The same list in binary form with a long array added, where each repeated value is one object referred to
    // again and again.
    const QByteArray xml = good.mid(qsizetype(listOffset), qsizetype(listLength));
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    const QByteArray paddingList = binaryListOfOneValueRepeated(200000);
    plist_t padding = nullptr;
    plist_from_bin(paddingList.constData(), uint32_t(paddingList.size()), &padding);
    ASSERT_NE(padding, nullptr);
    // Confirms that the library reads the handmade bytes as the long array they are meant to be.
    ASSERT_EQ(plist_array_get_size(padding), 200000u);
    // The dictionary takes over the array, so freeing root below frees both.
    plist_dict_set_item(root, "padding", padding);
    char *binaryBytes = nullptr;
    uint32_t binaryLength = 0;
    plist_to_bin(root, &binaryBytes, &binaryLength);
    plist_free(root);
    // The bytes are copied here, so the library's buffer can be freed right after.
    const QByteArray binary(binaryBytes, qsizetype(binaryLength));
    free(binaryBytes);
    ASSERT_TRUE(binary.startsWith("bplist00"));
    // 200,000 references take at least one byte each, so a smaller result would mean that the
    // array was not kept and the timing below measured nothing.
    ASSERT_GT(binary.size(), 150 * 1024);
    // Only the length is rewritten. The list still starts at listOffset, and the chunk data before
    // it has not moved. The first byte takes the value shifted by 56 bits, the last one by 0.
    for (int i = 0; i < 8; ++i)
        trailer[224 + i] = char(quint64(binary.size()) >> (56 - 8 * i));
    const QString longList = *s_folder + QStringLiteral("/long-list-binary.dmg");
    ASSERT_TRUE(testsupport::writeFile(longList, good.left(qsizetype(listOffset)) + binary + trailer));

    QElapsedTimer timer;
    timer.start();
    // The time covers starting the tool as well as the check itself.
    const testsupport::ProcessResult verified
        = runTool(QStringLiteral("/usr/bin/hdiutil"), {QStringLiteral("verify"), QStringLiteral("-quiet"), longList});
    const qint64 elapsedMs = timer.elapsed();
    EXPECT_EQ(verified.exitCode, 0) << verified.standardError.constData();
    // The limit lies far below the 41 s of counting from the first item, and leaves room for a
    // slow or instrumented build.
    EXPECT_LT(elapsedMs, 20000) << elapsedMs << " ms: each item of the list found by counting from the first";
}

// A conversion that fails must leave the disk as it was, both when the target exists and when the
// source does not.
TEST_F(DiskImageTest, NeverReplacesAnExistingFile)
{
    const QString image = *s_folder + QStringLiteral("/taken.dmg");
    ASSERT_TRUE(testsupport::writeFile(image, "keep"));
    QString error;
    EXPECT_FALSE(DiskImage::convertDevice(*s_device, image, DiskImage::Format::UDRO, &error));
    // The refusal alone is not enough: the old content must still be there, not cut to nothing by
    // an open for writing.
    EXPECT_EQ(testsupport::readFile(image), QByteArray("keep"));
    EXPECT_FALSE(DiskImage::convertDevice(*s_folder + QStringLiteral("/no-device"),
                                          *s_folder + QStringLiteral("/none.dmg"),
                                          DiskImage::Format::UDRO,
                                          &error));
    // A source that cannot be read must not leave an empty or partial image under the final name.
    EXPECT_FALSE(QFileInfo::exists(*s_folder + QStringLiteral("/none.dmg")));
}

} // namespace

namespace {

// A folder archive as the post-transfer actions make it: a compressed image of an ISO 9660 file system with
// Rock Ridge and Joliet, which peers unpack to the same files.
TEST(FolderImageTest, FolderArchivesUnpackToTheSameFiles)
{
    // The names are chosen to be hard for plain ISO 9660: spaces, a name of 51 characters, a
    // leading dot, an accented letter and lower case. They survive only through the extensions.
    const QString folder = testsupport::makeTempDir(QStringLiteral("folderimage"));
    const QString card = folder + QStringLiteral("/A001 Card");
    ASSERT_TRUE(
        testsupport::writeFile(card + QStringLiteral("/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"), QByteArray(300000, 'm')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/Clip with a rather long name of forty-odd chars.mov"),
                                       QByteArray(70000, 'c')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/notes/.hidden"), "h"));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/notes/Día 1.txt"), "día"));
    const QString image = folder + QStringLiteral("/A001 Card Archive.dmg");
    const testsupport::ProcessResult made = runTool(
        QStringLiteral("/usr/bin/hdiutil"),
        {QStringLiteral("create"), QStringLiteral("-srcfolder"), card, image, QStringLiteral("-puppetstrings")});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.constData();
    QString error;
    EXPECT_TRUE(DiskImage::verify(image, &error)) << error.toStdString();
    // The two clips hold 370,000 bytes, each a single repeated letter, so an image that stored
    // them uncompressed could not be this small.
    EXPECT_LT(QFileInfo(image).size(), 300000) << "compressed";
    EXPECT_NE(runTool(QStringLiteral("/usr/bin/hdiutil"),
                      {QStringLiteral("create"), QStringLiteral("-srcfolder"), card, image})
                  .exitCode,
              0)
        << "an existing image is not replaced";

    // Our reader gives an ISO 9660 file system with the volume's name (in ISO 9660's own characters).
    QByteArray iso;
    ASSERT_TRUE(DiskImage::readSectors(image, [&iso](const char *bytes, std::int64_t size) {
        iso.append(bytes, size);
        return true;
    }));
    // The first 16 sectors of 2048 bytes, 32,768 in all, are reserved. The volume descriptor fills
    // the next sector, so the image must be longer than both.
    ASSERT_GT(iso.size(), 32768 + 2048);
    // The descriptor's first byte is its type; the standard's identifier follows at 32,768 + 1.
    EXPECT_EQ(iso.mid(32769, 5), QByteArray("CD001"));
    // The volume name is a field of 32 characters at 32,768 + 40. It allows capitals, digits and
    // underscores, so "A001 Card" becomes "A001_CARD".
    EXPECT_TRUE(iso.mid(32808, 32).startsWith("A001_CARD")) << iso.mid(32808, 32).constData();

    // The checks above have already run at this point; only the comparison by way of the peers is
    // left out.
    if (!testsupport::haveTool(QStringLiteral("dmg2img")) || !testsupport::haveTool(QStringLiteral("7z")))
        GTEST_SKIP() << "dmg2img and 7z unpack the archive";
    const QString isoPath = folder + QStringLiteral("/archive.iso");
    ASSERT_EQ(testsupport::run(QStringLiteral("dmg2img"), {QStringLiteral("-s"), image, isoPath}).exitCode, 0);
    // The peer's unpacked file system must equal, byte for byte, what readSectors gave.
    EXPECT_EQ(testsupport::readFile(isoPath), iso);
    const QString unpacked = folder + QStringLiteral("/unpacked");
    // 7z wants the folder joined to -o without a space, hence one argument.
    const testsupport::ProcessResult extracted
        = testsupport::run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + unpacked, isoPath});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.standardOutput.constData();
    // diff -r reports names found on one side only as well as differing contents, so a shortened
    // or altered name fails here too.
    const testsupport::ProcessResult compared
        = testsupport::run(QStringLiteral("diff"), {QStringLiteral("-r"), card, unpacked});
    EXPECT_EQ(compared.exitCode, 0) << compared.standardOutput.constData();
}

} // namespace
