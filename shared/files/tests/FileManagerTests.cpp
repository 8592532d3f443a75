#include "LogCapture.h"
#include "Machine.h"
#include "MainThread.h"
#include "PrivilegedAccess.h"
#include "TWAuthorization.h"
#include "TWFileManager.h"
#include "TWFinderInfo.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using FM = TWFileManager;
using std::chrono::seconds;

namespace {

QString fixture(const QString &hint)
{
    return testsupport::makeTempDir(hint);
}

bool sameBytes(const QString &a, const QString &b)
{
    return testsupport::readFile(a) == testsupport::readFile(b);
}

TEST(FileManagerNames, ValidateFilename)
{
    const std::pair<const char *, const char *> cases[] = {
        {".", ""},
        {".hidden", "hidden"},
        {"..x", ".x"},
        {" a/b:c ", "abc"},
        {"..", ""}, // only dots left: no name of its own
        {"...", ""},
        {" .. ", ""},
        {"Clip 01.mov", "Clip 01.mov"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(FM::validateFilename(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

TEST(FileManagerNames, UniqueFilename)
{
    const QString dir = fixture(QStringLiteral("unique"));
    testsupport::writeFile(dir + QStringLiteral("/b.mov"), "1");
    testsupport::writeFile(dir + QStringLiteral("/b 2.mov"), "2");
    testsupport::writeFile(dir + QStringLiteral("/Makefile"), "3");
    EXPECT_EQ(FM::uniqueFilename(dir + QStringLiteral("/b.mov")), dir + QStringLiteral("/b 3.mov"));
    EXPECT_EQ(FM::uniqueFilename(dir + QStringLiteral("/Makefile")), dir + QStringLiteral("/Makefile 2"));
    EXPECT_EQ(FM::uniqueFilename(dir + QStringLiteral("/free.mov")), dir + QStringLiteral("/free.mov"));
}

TEST(FileManagerNames, FormatFileSize)
{
    const std::pair<double, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {5.5 * 1073741824.0, "5.50 GB"},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(FM::formatFileSize(bytes), QString::fromLatin1(expected)) << bytes;
}

TEST(FileManagerNames, Wildcards)
{
    const QString base = fixture(QStringLiteral("wild"));
    QDir().mkpath(base + QStringLiteral("/Card A/DCIM"));
    QDir().mkpath(base + QStringLiteral("/Card B/MISC"));
    QDir().mkpath(base + QStringLiteral("/Card C/DCIM"));
    testsupport::writeFile(base + QStringLiteral("/Card C/DCIM/clip1.mov"), "x");
    testsupport::writeFile(base + QStringLiteral("/Card C/DCIM/clip2.mxf"), "x");

    EXPECT_EQ(FM::filesMatchingWildcardPath(QStringLiteral("*/DCIM"), base),
              QStringList({base + QStringLiteral("/Card A/DCIM"), base + QStringLiteral("/Card C/DCIM")}));
    EXPECT_EQ(FM::filesMatchingWildcardPath(base + QStringLiteral("/Card*/DCIM/c?ip*.mov")),
              QStringList{base + QStringLiteral("/Card C/DCIM/clip1.mov")});
    EXPECT_TRUE(FM::filesMatchingWildcardPath(base + QStringLiteral("/*/NONE")).isEmpty());
    // Without "*" the path comes back alone, whether or not it exists.
    EXPECT_EQ(FM::filesMatchingWildcardPath(QStringLiteral("/no/such/place")),
              QStringList{QStringLiteral("/no/such/place")});
    EXPECT_EQ(FM::filesMatchingWildcardPath(QStringLiteral("x/y"), base), QStringList{base + QStringLiteral("/x/y")});
    EXPECT_EQ(FM::decodeWildcardPath(QStringLiteral("*/DCIM"), base), base + QStringLiteral("/Card A/DCIM"));
    EXPECT_EQ(FM::decodeWildcardPath(QStringLiteral("*/NONE"), base), base + QStringLiteral("/*/NONE"));
}

TEST(FileManagerTests, FolderEmptiness)
{
    const QString dir = fixture(QStringLiteral("empty"));
    EXPECT_TRUE(FM::isFolderEmpty(dir + QStringLiteral("/missing")));
    testsupport::writeFile(dir + QStringLiteral("/a/.DS_Store"), "x");
    EXPECT_TRUE(FM::isFolderEmpty(dir + QStringLiteral("/a")));
    testsupport::writeFile(dir + QStringLiteral("/b/.DS_Store"), "x");
    testsupport::writeFile(dir + QStringLiteral("/b/Icon\r"), "x");
    QDir().mkpath(dir + QStringLiteral("/b/sub"));
    EXPECT_TRUE(FM::isFolderEmpty(dir + QStringLiteral("/b")));
    testsupport::writeFile(dir + QStringLiteral("/c/Icon\r"), "x");
    testsupport::writeFile(dir + QStringLiteral("/c/file"), "x");
    EXPECT_FALSE(FM::isFolderEmpty(dir + QStringLiteral("/c")));
    EXPECT_TRUE(FM::removeFolderIfEmpty(dir + QStringLiteral("/b")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/b")));
    EXPECT_FALSE(FM::removeFolderIfEmpty(dir + QStringLiteral("/c")));
}

TEST(FileManagerTests, MovesAndCopiesNeverReplace)
{
    const QString dir = fixture(QStringLiteral("noreplace"));
    const QString a = dir + QStringLiteral("/a.txt");
    const QString b = dir + QStringLiteral("/b.txt");
    testsupport::writeFile(a, "source");
    testsupport::writeFile(b, "existing");

    EXPECT_FALSE(FM::moveFile(a, b, false));
    EXPECT_FALSE(FM::copyFile(a, b, false));
    EXPECT_EQ(testsupport::readFile(a), QByteArray("source"));
    EXPECT_EQ(testsupport::readFile(b), QByteArray("existing"));
    const QString log = testlog::programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Error moving file: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error copying file: "))
                && log.contains(QStringLiteral(". Authorizing...")));

    // With the administrator retry (run directly as root) the existing file still stays.
    if (::geteuid() == 0) {
        FM::moveFile(a, b, true);
        FM::copyFile(a, b, true);
        platform::MainThread::runUntil([] { return false; }, 10, 300);
        EXPECT_EQ(testsupport::readFile(b), QByteArray("existing"));
    }

    // Into free places they work, folders with all they hold.
    testsupport::writeFile(dir + QStringLiteral("/tree/x/y.bin"), QByteArray(100000, 'y'));
    ASSERT_EQ(::symlink("x/y.bin", (dir + QStringLiteral("/tree/link")).toLocal8Bit().constData()), 0);
    ::chmod((dir + QStringLiteral("/tree/x/y.bin")).toLocal8Bit().constData(), 0640);
    EXPECT_TRUE(FM::copyFile(dir + QStringLiteral("/tree"), dir + QStringLiteral("/copy"), seconds(5)));
    EXPECT_TRUE(sameBytes(dir + QStringLiteral("/tree/x/y.bin"), dir + QStringLiteral("/copy/x/y.bin")));
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/copy/link")).symLinkTarget(), dir + QStringLiteral("/copy/x/y.bin"));
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/copy/x/y.bin")).permissions(),
              QFileInfo(dir + QStringLiteral("/tree/x/y.bin")).permissions());
    EXPECT_TRUE(FM::moveFile(dir + QStringLiteral("/copy"), dir + QStringLiteral("/moved"), seconds(5)));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/copy")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/moved/x/y.bin")));
    EXPECT_FALSE(FM::copyFile(QString(), b, false));
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Error copying file: source path is nil")));
}

TEST(FileManagerTests, CaseOnlyRenames)
{
    const QString dir = fixture(QStringLiteral("case"));
    const QString lower = dir + QStringLiteral("/a.mov");
    const QString upper = dir + QStringLiteral("/A.mov");
    testsupport::writeFile(lower, "clip");
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(FM::moveFile(lower, upper, seconds(5)));
    EXPECT_LT(timer.elapsed(), 1000); // the case path only pauses
    EXPECT_FALSE(QFileInfo::exists(lower));
    EXPECT_EQ(testsupport::readFile(upper), QByteArray("clip"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/A 2.mov")));

    // A distinct file that differs only in case is never destroyed: the ordinary no-replace path runs.
    testsupport::writeFile(lower, "other");
    EXPECT_FALSE(FM::moveFile(lower, upper, false));
    EXPECT_EQ(testsupport::readFile(lower), QByteArray("other"));
    EXPECT_EQ(testsupport::readFile(upper), QByteArray("clip"));
    if (::geteuid() == 0) {
        FM::moveFile(lower, upper, true); // the privileged retry does not replace either
        platform::MainThread::runUntil([] { return false; }, 10, 300);
        EXPECT_EQ(testsupport::readFile(upper), QByteArray("clip"));
    }
    // The destination that is the source itself goes through a free name and back.
    EXPECT_TRUE(FM::moveFile(upper, upper, false));
    EXPECT_EQ(testsupport::readFile(upper), QByteArray("clip"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/A 2.mov")));
}

TEST(FileManagerTests, TrashFollowsTheFreedesktopLayout)
{
    const QString dir = fixture(QStringLiteral("trash"));
    const QString trash = TWLocalPaths::trashDirectory();
    const QStringList before = QDir(trash + QStringLiteral("/files")).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < 2; ++i) {
        testsupport::writeFile(dir + QStringLiteral("/Take 1.mov"), QByteArray::number(i));
        ASSERT_TRUE(FM::trashFile(dir + QStringLiteral("/Take 1.mov"), seconds(5)));
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Take 1.mov")));
    }
    QStringList files = QDir(trash + QStringLiteral("/files")).entryList(QDir::Files, QDir::Name);
    for (const QString &name : before)
        files.removeAll(name);
    ASSERT_EQ(files.size(), 2) << files.join(',').toStdString();
    for (const QString &name : files) {
        const QByteArray info
            = testsupport::readFile(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const QString text = QString::fromUtf8(info);
        EXPECT_TRUE(text.startsWith(QStringLiteral("[Trash Info]\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nPath=") + QString::fromUtf8(QUrl::toPercentEncoding(dir, "/"))
                                  + QStringLiteral("/Take%201.mov\n")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(
            QRegularExpression(QStringLiteral("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"))));
    }
    // Missing paths count as trashed; folder contents and the walks by type and name.
    EXPECT_TRUE(FM::trashFile(dir + QStringLiteral("/missing")));
    testsupport::writeFile(dir + QStringLiteral("/box/one.MOV"), "1");
    testsupport::writeFile(dir + QStringLiteral("/box/deep/two.mov"), "2");
    testsupport::writeFile(dir + QStringLiteral("/box/deep/keep.txt"), "3");
    testsupport::writeFile(dir + QStringLiteral("/box/deep/THM"), "4");
    const QStringList movs = FM::trashFilesOfType(QStringLiteral("mov"), dir + QStringLiteral("/box"));
    EXPECT_EQ(movs.size(), 2);
    EXPECT_EQ(FM::trashFilesNamed(QStringLiteral("THM"), dir + QStringLiteral("/box")),
              QStringList{dir + QStringLiteral("/box/deep/THM")});
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/box/deep/keep.txt")));
    EXPECT_TRUE(FM::trashDirectoryContents(dir + QStringLiteral("/box")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/box")));
    EXPECT_TRUE(QDir(dir + QStringLiteral("/box")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(FileManagerTests, FinderLabelsRoundTripInTheFinderInfoAttribute)
{
    const QString dir = fixture(QStringLiteral("labels"));
    const QString file = dir + QStringLiteral("/clip.mov");
    testsupport::writeFile(file, "x");
    // Other Finder flags already set (invisible 0x4000, has custom icon 0x0400) and a type code.
    QByteArray info(32, '\0');
    info.replace(0, 4, "MooV");
    info[8] = char(0x44);
    info[9] = char(0x0C); // red label
    if (::setxattr(file.toLocal8Bit().constData(), "user.com.apple.FinderInfo", info.constData(), 32, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    EXPECT_EQ(FM::finderColorIndexForPath(file), 12);
    const std::optional<QColor> red = FM::finderColorForPath(file);
    ASSERT_TRUE(red.has_value());
    EXPECT_NEAR(red->hsvHueF(), 0.0083, 0.001);
    EXPECT_NEAR(red->hsvSaturationF(), 0.54, 0.001);

    FM::setFinderColorIndex(15, file);
    EXPECT_EQ(FM::finderColorIndexForPath(file), 14);
    char stored[32] = {0};
    ASSERT_EQ(::getxattr(file.toLocal8Bit().constData(), "user.com.apple.FinderInfo", stored, 32), 32);
    EXPECT_EQ(QByteArray(stored, 4), QByteArray("MooV"));
    EXPECT_EQ(static_cast<unsigned char>(stored[8]), 0x44);
    EXPECT_EQ(static_cast<unsigned char>(stored[9]), 0x0E);

    // A file without the attribute reads 0 and gets a fresh one.
    const QString plain = dir + QStringLiteral("/plain");
    testsupport::writeFile(plain, "x");
    EXPECT_EQ(FM::finderColorIndexForPath(plain), 0);
    FM::setFinderColorIndex(4, plain);
    EXPECT_EQ(FM::finderColorIndexForPath(plain), 4);
    FM::setFinderColorIndex(0, plain);
    EXPECT_EQ(FM::finderColorIndexForPath(plain), 0);

    for (int index : {-1, 0, 1, 16})
        EXPECT_FALSE(FM::finderColorForColorIndex(index).has_value()) << index;
    EXPECT_EQ(FM::finderColorForColorIndex(3), FM::finderColorForColorIndex(2));
    EXPECT_NEAR(FM::finderColorForColorIndex(8)->hsvHueF(), 0.5789, 0.001);
}

// Type and creator share the attribute with the label: each writer keeps the other's bytes, and getfattr (an
// independent reader) sees the codes where the Finder keeps them.
TEST(FileManagerTests, TypeAndCreatorKeepTheLabelAndReadBackWithGetfattr)
{
    const QString dir = fixture(QStringLiteral("typecreator"));
    const QString file = dir + QStringLiteral("/project.xml");
    testsupport::writeFile(file, "<xmeml/>");
    EXPECT_TRUE(TWFinderInfo::fileType(file).isEmpty());
    EXPECT_TRUE(TWFinderInfo::fileCreator(file).isEmpty());
    FM::setFinderColorIndex(6, file);
    if (FM::finderColorIndexForPath(file) != 6)
        GTEST_SKIP() << "no user attributes on this file system";

    QString error;
    ASSERT_TRUE(TWFinderInfo::setTypeAndCreator(file, "XML ", "KeyG", &error)) << error.toStdString();
    EXPECT_EQ(TWFinderInfo::fileType(file), QByteArray("XML "));
    EXPECT_EQ(TWFinderInfo::fileCreator(file), QByteArray("KeyG"));
    EXPECT_EQ(FM::finderColorIndexForPath(file), 6);
    // A short code is padded with spaces; the label survives a second write.
    ASSERT_TRUE(TWFinderInfo::setTypeAndCreator(file, "TXT", "ttxt"));
    EXPECT_EQ(TWFinderInfo::fileType(file), QByteArray("TXT "));
    EXPECT_EQ(FM::finderColorIndexForPath(file), 6);
    ASSERT_TRUE(TWFinderInfo::setTypeAndCreator(file, "XML ", "KeyG"));

    if (!testsupport::haveTool(QStringLiteral("getfattr")))
        GTEST_SKIP() << "getfattr is not installed";
    const testsupport::ProcessResult dump = testsupport::run(
        QStringLiteral("getfattr"),
        {QStringLiteral("--only-values"), QStringLiteral("-n"), QStringLiteral("user.com.apple.FinderInfo"), file});
    ASSERT_EQ(dump.exitCode, 0) << dump.standardError.toStdString();
    ASSERT_EQ(dump.standardOutput.size(), 32);
    EXPECT_EQ(dump.standardOutput.left(8), QByteArray("XML KeyG"));
    EXPECT_EQ(static_cast<unsigned char>(dump.standardOutput.at(9)), 0x06) << "the label flags kept beside the codes";

    // A file that is not there cannot be typed, and says so.
    EXPECT_FALSE(TWFinderInfo::setTypeAndCreator(dir + QStringLiteral("/missing.xml"), "XML ", "KeyG", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FileManagerTests, ExtendedAttributes)
{
    const QString file = fixture(QStringLiteral("xattr")) + QStringLiteral("/f");
    testsupport::writeFile(file, "x");
    const QString key = QStringLiteral("com.apple.metadata:kMDItemWhereFroms");
    if (!FM::setMetadataValue(QStringLiteral("Caméra A"), key, file))
        GTEST_SKIP() << "no user attributes on this file system";
    EXPECT_EQ(FM::metadataValueForKey(key, file), QStringLiteral("Caméra A"));
    char raw[64] = {0};
    EXPECT_EQ(::getxattr(file.toLocal8Bit().constData(), "user.com.apple.metadata:kMDItemWhereFroms", raw, sizeof raw),
              9);
    testlog::SystemLogCapture syslog;
    EXPECT_TRUE(FM::metadataValueForKey(QStringLiteral("absent"), file).isNull());
    EXPECT_TRUE(syslog.contains(QStringLiteral("Error retrieving file attribute: %1").arg(ENODATA)));
}

TEST(FileManagerTests, RemovingALinkToAFolderKeepsTheFolder)
{
    const QString dir = fixture(QStringLiteral("link"));
    testsupport::writeFile(dir + QStringLiteral("/target/keep.txt"), "kept");
    ASSERT_EQ(::symlink("target", (dir + QStringLiteral("/link")).toLocal8Bit().constData()), 0);
    EXPECT_TRUE(FM::removeFile(dir + QStringLiteral("/link/"), false));
    EXPECT_FALSE(QFileInfo(dir + QStringLiteral("/link")).isSymLink());
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/target/keep.txt")), QByteArray("kept"));
}

TEST(FileManagerTests, LockedItemsAreUnlockedBeforeRemoval)
{
    const QString dir = fixture(QStringLiteral("lock"));
    const QString file = dir + QStringLiteral("/locked");
    testsupport::writeFile(file, "x");
    if (!FM::lockFile(file))
        GTEST_SKIP() << "the immutable flag needs root and a file system that keeps it";
    EXPECT_TRUE(FM::isFileLocked(file));
    EXPECT_FALSE(QFile::remove(file));
    EXPECT_TRUE(FM::removeFile(file, false));
    EXPECT_FALSE(QFileInfo::exists(file));

    testsupport::writeFile(dir + QStringLiteral("/tree/a"), "a");
    testsupport::writeFile(dir + QStringLiteral("/tree/sub/b"), "b");
    FM::lockFolder(dir + QStringLiteral("/tree"));
    EXPECT_TRUE(FM::isFileLocked(dir + QStringLiteral("/tree/sub/b")));
    EXPECT_FALSE(FM::isFileLocked(dir + QStringLiteral("/tree/sub")));
    FM::unlockFolder(dir + QStringLiteral("/tree"));
    EXPECT_FALSE(FM::isFileLocked(dir + QStringLiteral("/tree/sub/b")));
    EXPECT_TRUE(FM::removeFile(dir + QStringLiteral("/tree"), seconds(2)));
}

TEST(FileManagerTests, ArchivesSizesAndFolders)
{
    const QString dir = fixture(QStringLiteral("archive"));
    const QString source = dir + QStringLiteral("/Logs");
    testsupport::writeFile(source + QStringLiteral("/a.log"), QByteArray(1000, 'a'));
    testsupport::writeFile(source + QStringLiteral("/sub/b.log"), QByteArray(24, 'b'));
    EXPECT_EQ(FM::fileSize(source), 1024u);
    EXPECT_EQ(FM::fileSize(dir + QStringLiteral("/missing")), 0u);

    const QString zip = dir + QStringLiteral("/Logs.zip");
    testsupport::writeFile(zip, "old archive");
    ASSERT_TRUE(FM::compressFile(source, zip));
    EXPECT_NE(testsupport::readFile(zip), QByteArray("old archive")); // the old one went to the trash
    if (testsupport::haveTool(QStringLiteral("unzip"))) {
        const QString listed
            = QString::fromUtf8(testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}).standardOutput);
        EXPECT_TRUE(listed.contains(QStringLiteral("Logs/sub/b.log"))) << listed.toStdString();
    }
    const QString out = dir + QStringLiteral("/out");
    QDir().mkpath(out + QStringLiteral("/stale"));
    ASSERT_TRUE(FM::decompressFile(zip, out));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/stale")));
    EXPECT_TRUE(sameBytes(source + QStringLiteral("/sub/b.log"), out + QStringLiteral("/Logs/sub/b.log")));

    EXPECT_EQ(FM::createDirectoryStructure(source + QStringLiteral("/a.log"), dir + QStringLiteral("/mirror")),
              dir + QStringLiteral("/mirror") + source);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/mirror") + source).isDir());
    EXPECT_TRUE(FM::createEmptyFile(dir + QStringLiteral("/empty")));
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/empty")).size(), 0);
    // Contents go item by item into an existing folder; the first failure stops the rest.
    QDir().mkpath(dir + QStringLiteral("/contents"));
    EXPECT_TRUE(FM::copyContentsOfDirectory(source, dir + QStringLiteral("/contents"), seconds(1)));
    EXPECT_TRUE(sameBytes(source + QStringLiteral("/sub/b.log"), dir + QStringLiteral("/contents/sub/b.log")));
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("File: a.log")));
}

TEST(FileManagerTests, DisksAndVolumes)
{
    const std::optional<QVariantMap> root = FM::infoForDiskAtMountpoint(QStringLiteral("/"));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->value(QStringLiteral("MountPoint")).toString(), QStringLiteral("/"));
    testlog::SystemLogCapture syslog;
    EXPECT_FALSE(FM::infoForDiskAtMountpoint(fixture(QStringLiteral("notmount"))).has_value());
    EXPECT_FALSE(syslog.lines().filter(QStringLiteral("Error converting diskutil output: ")).isEmpty());

    EXPECT_EQ(FM::volumeMountPointForPath(QStringLiteral("/usr/bin")), QStringLiteral("/"));
    EXPECT_TRUE(FM::volumeMountPointForPath(QStringLiteral("/Volumes/NoSuchCard/DCIM")).isNull());
    EXPECT_TRUE(FM::isVolumeMountedForPath(QStringLiteral("/usr/bin")));
    EXPECT_TRUE(FM::isVolumeMountedForPath(QStringLiteral("/Volumes")));
    EXPECT_FALSE(FM::isDriveMountedForPath(QStringLiteral("/Volumes/NoSuchCard/DCIM")));
    EXPECT_FALSE(FM::createDirectory(QStringLiteral("/Volumes/NoSuchCard/DCIM"), false));
    EXPECT_TRUE(syslog.contains(QStringLiteral("Unable to create directory. Drive is not mounted.")));

    // This machine's volume roots count like "/Volumes".
    const QString roots = fixture(QStringLiteral("media"));
    QDir().mkpath(roots + QStringLiteral("/Card"));
    qputenv("TARNWELL_VOLUME_ROOTS", roots.toLocal8Bit());
    EXPECT_TRUE(FM::isVolumeMountedForPath(roots + QStringLiteral("/Card/DCIM")));
    EXPECT_FALSE(FM::isVolumeMountedForPath(roots + QStringLiteral("/Gone/DCIM")));
    EXPECT_TRUE(FM::isVolumeMountedForPath(roots));
    EXPECT_TRUE(FM::createDirectory(roots + QStringLiteral("/Card/DCIM/100"), false));
    EXPECT_FALSE(FM::createDirectory(roots + QStringLiteral("/Gone/DCIM"), false));
    EXPECT_TRUE(FM::volumeMountPointForPath(roots + QStringLiteral("/Card/DCIM")).isNull()); // not mounted
    qunsetenv("TARNWELL_VOLUME_ROOTS");
}

TEST(FileManagerTests, TimeOutsAnswerTheStateFound)
{
    const QString dir = fixture(QStringLiteral("timeouts"));
    const QString folder = dir + QStringLiteral("/made/deep");
    EXPECT_TRUE(FM::createDirectory(folder, seconds(0)));
    EXPECT_TRUE(FM::removeFile(dir + QStringLiteral("/made"), seconds(0)));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/made")));
    // A failing operation answers NO at once.
    testsupport::writeFile(dir + QStringLiteral("/x"), "1");
    testsupport::writeFile(dir + QStringLiteral("/y"), "2");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(FM::copyFile(dir + QStringLiteral("/missing"), dir + QStringLiteral("/z"), false));
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(FileManagerTests, WaitForFileCreationChecksUntilTheFileHasData)
{
    const QString file = fixture(QStringLiteral("wait")) + QStringLiteral("/incoming");
    QElapsedTimer timer;
    timer.start();
    std::thread writer([&] {
        ::usleep(200000);
        testsupport::writeFile(file, "");
        ::usleep(100000);
        testsupport::writeFile(file, "data");
    });
    FM::waitForFileCreation(file, 5);
    const qint64 waited = timer.elapsed();
    writer.join();
    EXPECT_GE(waited, 280); // an empty file does not count
    EXPECT_LT(waited, 2000);
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("File %1 is not yet created. Waiting...").arg(file)));

    timer.restart();
    FM::waitForFileCreation(file + QStringLiteral(".never"), 1);
    EXPECT_GE(timer.elapsed(), 950);
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(FileManagerTests, WaitForFileWritesFollowsTheModificationDate)
{
    const QString file = fixture(QStringLiteral("writes")) + QStringLiteral("/f");
    testsupport::writeFile(file, "x");
    FM::setModificationDate(QDateTime::currentDateTime().addSecs(-3), file);
    QElapsedTimer timer;
    timer.start();
    FM::waitForFileWrites(file);
    EXPECT_GE(timer.elapsed(), 700);
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("File %1 finished writing.").arg(file)));
    timer.restart();
    FM::waitForFileWrites(file); // old enough now: at once
    EXPECT_LT(timer.elapsed(), 500);
}

TEST(FileManagerTests, KindsOfItems)
{
    const QString dir = fixture(QStringLiteral("kinds"));
    testsupport::writeFile(dir + QStringLiteral("/file"), "x");
    QDir().mkpath(dir + QStringLiteral("/Movie.app/Contents"));
    ::symlink("file", (dir + QStringLiteral("/link")).toLocal8Bit().constData());
    ::symlink("gone", (dir + QStringLiteral("/broken")).toLocal8Bit().constData());
    EXPECT_TRUE(FM::fileExistsAtPath(dir + QStringLiteral("/link")));
    EXPECT_FALSE(FM::fileExistsAtPath(dir + QStringLiteral("/broken")));
    EXPECT_TRUE(FM::isSymbolicLinkAtPath(dir + QStringLiteral("/link")));
    EXPECT_FALSE(FM::isSymbolicLinkAtPath(dir + QStringLiteral("/file")));
    EXPECT_TRUE(FM::isDirectoryAtPath(dir + QStringLiteral("/Movie.app")));
    EXPECT_TRUE(FM::isPackageAtPath(dir + QStringLiteral("/Movie.app")));
    EXPECT_FALSE(FM::isPackageAtPath(dir));
    EXPECT_TRUE(FM::touchFile(dir + QStringLiteral("/file")));
    EXPECT_FALSE(FM::touchFile(QString()));
    FM::touchFile(dir + QStringLiteral("/not-made"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/not-made"))); // "-c" creates nothing
    FM::setPosixPermissions(0600, dir + QStringLiteral("/file"));
    struct stat st;
    ASSERT_EQ(::stat((dir + QStringLiteral("/file")).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An authorizer that grants or refuses and records what the helper would run.
class FakeAuthorizer : public platform::Authorizer
{
public:
    explicit FakeAuthorizer(bool grant)
        : m_grant(grant)
    {}
    struct Session : platform::PrivilegedSession
    {
        explicit Session(QStringList *runs)
            : runs(runs)
        {}
        int run(const QString &program, const QStringList &arguments, bool) override
        {
            *runs << (QStringList{QFileInfo(program).fileName()} + arguments).join(QLatin1Char(' '));
            return 0;
        }
        QStringList *runs;
    };
    std::unique_ptr<platform::PrivilegedSession> authorize() override
    {
        ++requests;
        return m_grant ? std::make_unique<Session>(&runs) : nullptr;
    }
    std::unique_ptr<platform::PrivilegedSession> authorizeWithCredentials(const QString &, const QString &) override
    {
        return authorize();
    }
    int requests = 0;
    QStringList runs;

private:
    bool m_grant = false;
};

TEST(FileManagerTests, TheAdministratorRetry)
{
    // A file in a locked (immutable) folder cannot be removed or moved as the user; only its own flag is
    // cleared first.
    const QString dir = fixture(QStringLiteral("retry"));
    const QString folder = dir + QStringLiteral("/locked");
    const QString file = folder + QStringLiteral("/clip.mov");
    testsupport::writeFile(file, "x");
    if (!FM::lockFile(folder))
        GTEST_SKIP() << "the immutable flag needs root and a file system that keeps it";
    struct Restore
    {
        QString folder;
        ~Restore()
        {
            TWAuthorization::sharedController()->authEnd();
            platform::PrivilegedAccess::setAuthorizer(nullptr);
            platform::Machine::resetOverrides();
            FM::unlockFile(folder);
        }
    } restore{folder};
    platform::Machine::Overrides asUser;
    asUser.isRoot = [] { return false; };
    platform::Machine::setOverrides(asUser);

    auto refusing = std::make_shared<FakeAuthorizer>(false);
    platform::PrivilegedAccess::setAuthorizer(refusing);
    TWAuthorization::sharedController()->authEnd();
    EXPECT_FALSE(FM::removeFile(file, false));
    EXPECT_EQ(refusing->requests, 0); // no retry without the flag
    EXPECT_FALSE(FM::removeFile(file));
    EXPECT_FALSE(FM::moveFile(file, dir + QStringLiteral("/out.mov")));
    EXPECT_EQ(refusing->requests, 2);
    EXPECT_TRUE(QFileInfo::exists(file));
    const QString log = testlog::programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Error removing file: "))
                && log.contains(QStringLiteral(". Authorizing...")));

    auto granting = std::make_shared<FakeAuthorizer>(true);
    platform::PrivilegedAccess::setAuthorizer(granting);
    EXPECT_TRUE(FM::removeFile(file));
    EXPECT_TRUE(FM::moveFile(file, dir + QStringLiteral("/out.mov")));
    EXPECT_EQ(granting->requests, 1);
    EXPECT_EQ(granting->runs,
              QStringList({QStringLiteral("rm -Rdf ") + file,
                           QStringLiteral("mv -n ") + file + QLatin1Char(' ') + dir + QStringLiteral("/out.mov")}));
}

} // namespace

TEST(FileManagerTests, VerifiedCopyMakesMissingFoldersAndVerifies)
{
    class Recorder : public TWFileCopyDelegate
    {
    public:
        bool failed = false;
        bool finished = false;
        bool fileCopyVerificationFailed(QVariantMap &, const QString &) override
        {
            failed = true;
            return true;
        }
        void fileCopyFinished(QVariantMap &) override { finished = true; }
    };
    const QString dir = testsupport::makeTempDir(QStringLiteral("fm-copy"));
    const QString source = dir + QStringLiteral("/clip.mov");
    ASSERT_TRUE(testsupport::writeFile(source, QByteArray(100000, 'v')));
    const QStringList destinations = {dir + QStringLiteral("/a/b/clip.mov"), dir + QStringLiteral("/c/clip.mov")};
    Recorder recorder;
    EXPECT_TRUE(
        TWFileManager::copyFileWithProgress(source, destinations, TWVerifiedCopy::kVerificationSHA1, &recorder));
    EXPECT_TRUE(recorder.finished);
    EXPECT_FALSE(recorder.failed);
    for (const QString &d : destinations)
        EXPECT_EQ(testsupport::readFile(d), testsupport::readFile(source)) << d.toStdString();
}
