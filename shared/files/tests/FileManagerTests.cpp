#include "LogCapture.h"
#include "Machine.h"
#include "MainThread.h"
#include "PrivilegeTesting.h"
#include "PrivilegedAccess.h"
#include "PropertyList.h"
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

#include <cstdio>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using FM = TWFileManager;
using privtest::FakeAuthorizer;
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

// What a move, a copy or an empty-file creation onto an existing item answers, for each kind of item there.
struct ExistingCase
{
    const char *what;
    QString destination;
};

TEST(FileManagerTests, MovesAndCopiesNeverReplace)
{
    const QString dir = fixture(QStringLiteral("noreplace"));
    const QString a = dir + QStringLiteral("/a.txt");
    testsupport::writeFile(a, "source");
    testsupport::writeFile(dir + QStringLiteral("/b.txt"), "existing");
    QDir().mkpath(dir + QStringLiteral("/folder"));
    ::symlink("folder", (dir + QStringLiteral("/link-to-folder")).toLocal8Bit().constData());
    const ExistingCase cases[] = {
        {"a file", dir + QStringLiteral("/b.txt")},
        {"a folder", dir + QStringLiteral("/folder")},
        {"a link to a folder", dir + QStringLiteral("/link-to-folder")},
    };
    // An existing destination is no question of rights: NO, with the administrator retry allowed or not, and
    // no password is asked for.
    auto counting = std::make_shared<FakeAuthorizer>(false);
    for (const bool asRoot : {true, false}) {
        if (asRoot && ::geteuid() != 0)
            continue;
        platform::Machine::Overrides machine;
        machine.isRoot = [asRoot] { return asRoot; };
        platform::Machine::setOverrides(machine);
        platform::PrivilegedAccess::setAuthorizer(counting);
        TWAuthorization::sharedController()->authEnd();
        for (const ExistingCase &c : cases) {
            for (const bool shouldAuth : {false, true}) {
                EXPECT_FALSE(FM::moveFile(a, c.destination, shouldAuth)) << c.what;
                EXPECT_FALSE(FM::copyFile(a, c.destination, shouldAuth)) << c.what;
            }
            EXPECT_FALSE(FM::moveFile(a, c.destination, seconds(1))) << c.what;
            EXPECT_FALSE(FM::copyFile(a, c.destination, seconds(1))) << c.what;
            EXPECT_FALSE(FM::createEmptyFile(c.destination)) << c.what;
        }
        platform::PrivilegedAccess::setAuthorizer(nullptr);
        platform::Machine::resetOverrides();
    }
    EXPECT_EQ(counting->requests, 0);
    EXPECT_EQ(testsupport::readFile(a), QByteArray("source"));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/b.txt")), QByteArray("existing"));
    EXPECT_TRUE(QDir(dir + QStringLiteral("/folder")).isEmpty()) << "nothing was put inside the existing folder";
    const QString log = testlog::programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Error moving file: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error copying file: "))
                && log.contains(QStringLiteral(". Authorizing...")));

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
    EXPECT_FALSE(FM::copyFile(QString(), dir + QStringLiteral("/b.txt"), false));
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Error copying file: source path is nil")));
}

// The same as an ordinary user, in a folder of theirs: the answers, the files, and no password asked for an
// existing destination; a folder they may not write is a question of rights, and only that asks.
TEST(FileManagerTests, AsAnOrdinaryUserAnExistingDestinationIsNoAndAsksNothing)
{
    QString whyNot;
    const std::optional<testsupport::OtherUser> other = testsupport::otherUser(&whyNot);
    if (!other)
        GTEST_SKIP() << whyNot.toStdString();
    const QString dir = testsupport::makeSharedDir(QStringLiteral("fm-user"));
    testsupport::writeFile(dir + QStringLiteral("/a.txt"), "source");
    testsupport::writeFile(dir + QStringLiteral("/b.txt"), "existing");
    QDir().mkpath(dir + QStringLiteral("/folder"));
    QDir().mkpath(dir + QStringLiteral("/closed"));
    for (const char *item : {"", "/a.txt", "/b.txt", "/folder"})
        ::chown((dir + QLatin1String(item)).toLocal8Bit().constData(), other->uid, other->gid);
    // The user's own home and temporary folder, in a folder of theirs.
    const QString home = dir + QStringLiteral("/home");
    QDir().mkpath(home);
    ::chown(home.toLocal8Bit().constData(), other->uid, other->gid);
    const auto probe = [&](const QStringList &arguments) {
        const QStringList environment{QStringLiteral("HOME=") + home,
                                      QStringLiteral("XDG_CONFIG_HOME=") + home,
                                      QStringLiteral("XDG_DATA_HOME=") + home,
                                      QStringLiteral("XDG_STATE_HOME=") + home,
                                      QStringLiteral("XDG_CACHE_HOME=") + home,
                                      QStringLiteral("TMPDIR=") + home};
        const testsupport::ProcessResult r
            = testsupport::run(QStringLiteral("setpriv"),
                               other->command(QStringLiteral("/usr/bin/env"),
                                              environment + QStringList{QStringLiteral(TW_FILES_PROBE)} + arguments));
        return QString::fromUtf8(r.standardOutput).trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    const QString a = dir + QStringLiteral("/a.txt");
    EXPECT_EQ(probe({QStringLiteral("move"), a, dir + QStringLiteral("/b.txt")}), QStringLiteral("NO asked 0"));
    EXPECT_EQ(probe({QStringLiteral("copy"), a, dir + QStringLiteral("/b.txt")}), QStringLiteral("NO asked 0"));
    EXPECT_EQ(probe({QStringLiteral("move"), a, dir + QStringLiteral("/folder")}), QStringLiteral("NO asked 0"));
    EXPECT_EQ(probe({QStringLiteral("copy"), a, dir + QStringLiteral("/folder")}), QStringLiteral("NO asked 0"));
    EXPECT_EQ(probe({QStringLiteral("create"), dir + QStringLiteral("/b.txt")}), QStringLiteral("NO asked 0"));
    EXPECT_EQ(testsupport::readFile(a), QByteArray("source"));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/b.txt")), QByteArray("existing"));
    EXPECT_TRUE(QDir(dir + QStringLiteral("/folder")).isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
              QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    // A folder of root's: the user may not write there, which is what the password is for.
    EXPECT_EQ(probe({QStringLiteral("copy"), a, dir + QStringLiteral("/closed/a.txt")}), QStringLiteral("NO asked 1"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/closed/a.txt")));
    // Free places work.
    EXPECT_EQ(probe({QStringLiteral("copy"), a, dir + QStringLiteral("/c.txt")}), QStringLiteral("YES asked 0"));
    EXPECT_EQ(probe({QStringLiteral("move"), a, dir + QStringLiteral("/d.txt")}), QStringLiteral("YES asked 0"));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/d.txt")), QByteArray("source"));
    EXPECT_EQ(probe({QStringLiteral("create"), dir + QStringLiteral("/e.txt")}), QStringLiteral("YES asked 0"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/e.txt")));
}

// A downloaded template bundle takes the place of the library's one, or a new file written anew that of an old
// file: the old item goes to the Trash under its set-aside name, and nothing else is left beside the destination.
TEST(FileManagerTests, ReplacingAnItemSendsTheOldOneToTheTrash)
{
    const QString library = fixture(QStringLiteral("replace-library"));
    const QString bundle = library + QStringLiteral("/Edit.sbt");
    testsupport::writeFile(bundle + QStringLiteral("/Files/old.txt"), "old");
    const QString unpacked = fixture(QStringLiteral("replace-unpacked")) + QStringLiteral("/Edit.sbt");
    testsupport::writeFile(unpacked + QStringLiteral("/Files/new.txt"), "new");
    const QString trashFiles = TWLocalPaths::trashDirectory() + QStringLiteral("/files");
    const auto trashed = [&] { return QDir(trashFiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); };
    const QStringList before = trashed();

    QString error;
    ASSERT_TRUE(FM::replaceItemAtPath(bundle, unpacked, FM::ReplaceTransfer::Move, &error)) << error.toStdString();
    EXPECT_EQ(testsupport::readFile(bundle + QStringLiteral("/Files/new.txt")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/Files/old.txt")));
    EXPECT_FALSE(QFileInfo::exists(unpacked));
    EXPECT_EQ(QDir(library).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Edit.sbt")});
    QStringList added = trashed();
    for (const QString &name : before)
        added.removeAll(name);
    ASSERT_EQ(added, QStringList{QStringLiteral("Edit 2.sbt")});
    EXPECT_EQ(testsupport::readFile(trashFiles + QStringLiteral("/Edit 2.sbt/Files/old.txt")), QByteArray("old"));

    // A file written anew; a destination that holds nothing yet sends nothing to the Trash.
    const QString movie = library + QStringLiteral("/clip.mov");
    for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second")}) {
        ASSERT_TRUE(FM::replaceFileAtPath(
            movie,
            [&](const QString &, int fd, QString *) {
                return ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
            },
            &error))
            << error.toStdString();
        EXPECT_EQ(testsupport::readFile(movie), bytes);
    }
    added = trashed();
    for (const QString &name : before)
        added.removeAll(name);
    EXPECT_EQ(added.size(), 2) << added.join(',').toStdString();
    EXPECT_TRUE(added.contains(QStringLiteral("clip 2.mov")));

    // A source that is not there changes nothing.
    EXPECT_FALSE(FM::replaceItemAtPath(bundle, unpacked, FM::ReplaceTransfer::Copy, &error));
    EXPECT_EQ(testsupport::readFile(bundle + QStringLiteral("/Files/new.txt")), QByteArray("new"));
}

// An empty file is made in the private temporary folder and moved into place. Without such a folder the answer is NO,
// and nothing is made at the top of the disk instead.
TEST(FileManagerTests, WithoutAPrivateTemporaryFolderNoEmptyFileIsMadeAtTheTop)
{
    const QString dir = fixture(QStringLiteral("no-temporary"));
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/a-file"), "x"));
    const QStringList top = QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    testsupport::ScopedEnvironment environment;
    environment.set("TMPDIR", dir + QStringLiteral("/a-file"));
    EXPECT_FALSE(FM::createEmptyFile(dir + QStringLiteral("/empty.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/empty.txt")));
    EXPECT_EQ(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), top);
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("no private temporary folder")));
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

// Run as root, the Trash is the console user's. A link the user put in place of it must not carry root's
// item (or its record) anywhere else; a Trash of the user's own gets the record as the user's file.
TEST(FileManagerTests, AsRootTheConsoleUsersTrashIsNeverReachedThroughALink)
{
    QString whyNot;
    const struct passwd *nobody = privtest::nobody(&whyNot);
    if (!nobody)
        GTEST_SKIP() << whyNot.toStdString();
    const QString home = fixture(QStringLiteral("console-home"));
    const privtest::NobodyAtTheConsole console(*nobody, home);
    const QString trash = TWLocalPaths::trashDirectory();
    ASSERT_TRUE(trash.startsWith(home + QLatin1Char('/'))) << qPrintable(trash);
    QDir().mkpath(QFileInfo(trash).path());
    console.giveFoldersToUser(QFileInfo(trash).path());
    const QString elsewhere = fixture(QStringLiteral("root-only"));
    ASSERT_TRUE(QFile::link(elsewhere, trash));
    console.giveToUser(trash);

    const QString item = fixture(QStringLiteral("item")) + QStringLiteral("/Clip.mov");
    testsupport::writeFile(item, "clip");
    EXPECT_FALSE(FM::trashFile(item));
    EXPECT_TRUE(QFileInfo::exists(item));
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << qPrintable(QDir(elsewhere).entryList().join(QLatin1Char(',')));

    // The user's own Trash folder works, and the record is theirs.
    QFile::remove(trash);
    EXPECT_TRUE(FM::trashFile(item));
    EXPECT_EQ(testsupport::readFile(trash + QStringLiteral("/files/Clip.mov")), QByteArray("clip"));
    struct stat st;
    ASSERT_EQ(::lstat((trash + QStringLiteral("/info/Clip.mov.trashinfo")).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    ASSERT_EQ(::lstat(trash.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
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

// Registering an application writes its desktop entry into the user's applications folder (again after it
// moved), refreshes the desktop's database when that tool exists, and says NO when any of it fails.
TEST(FileManagerTests, RegisteringAnApplicationWritesItsDesktopEntry)
{
    const QString dir = fixture(QStringLiteral("register"));
    const QString bundle = dir + QStringLiteral("/Probe \"One\" $5.app");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.tarnwell.RegisterProbe")},
                    {QStringLiteral("CFBundleName"), QStringLiteral("Register Probe")},
                    {QStringLiteral("CFBundleExecutable"), QStringLiteral("Probe")},
                    {QStringLiteral("CFBundleIconFile"), QStringLiteral("Probe")}},
        bundle + QStringLiteral("/Contents/Info.plist"),
        nullptr,
        true));
    ASSERT_TRUE(testsupport::writeFile(bundle + QStringLiteral("/Contents/MacOS/Probe"), "#!/bin/sh\n"));
    ::chmod((bundle + QStringLiteral("/Contents/MacOS/Probe")).toLocal8Bit().constData(), 0755);
    ASSERT_TRUE(testsupport::writeFile(bundle + QStringLiteral("/Contents/Resources/Probe.svg"), "<svg/>"));
    // A refresh tool of the test's own on the PATH: records its argument, fails when told to.
    const QString bin = fixture(QStringLiteral("bin"));
    const QString calls = bin + QStringLiteral("/calls");
    ASSERT_TRUE(testsupport::writeFile(bin + QStringLiteral("/update-desktop-database"),
                                       "#!/bin/sh\necho \"$1\" >> '" + calls.toUtf8() + "'\n[ ! -e '" + bin.toUtf8()
                                           + "/fail' ]\n"));
    ::chmod((bin + QStringLiteral("/update-desktop-database")).toLocal8Bit().constData(), 0755);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + savedPath);
    struct Restore
    {
        QByteArray path;
        ~Restore() { qputenv("PATH", path); }
    } restore{savedPath};

    const QString applications = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/applications");
    const QString entry = applications + QStringLiteral("/com.tarnwell.RegisterProbe.desktop");
    EXPECT_TRUE(FM::registerApplicationWithLaunchServices(bundle));
    const QString text = QString::fromUtf8(testsupport::readFile(entry));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Register Probe\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + dir
                              + QStringLiteral("/Probe \\\\\"One\\\\\" \\\\$5.app/Contents/MacOS/Probe\" %F\n")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=") + bundle + QStringLiteral("/Contents/Resources/Probe.svg\n")));
    EXPECT_EQ(testsupport::readFile(calls), applications.toUtf8() + '\n');

    // Moved, it is registered again at its new place.
    const QString moved = dir + QStringLiteral("/Moved.app");
    ASSERT_TRUE(QDir().rename(bundle, moved));
    EXPECT_TRUE(FM::registerApplicationWithLaunchServices(moved));
    EXPECT_TRUE(testsupport::readFile(entry).contains(moved.toUtf8() + "/Contents/MacOS/Probe"));

    EXPECT_FALSE(FM::registerApplicationWithLaunchServices(dir + QStringLiteral("/Missing.app")));
    testsupport::writeFile(bin + QStringLiteral("/fail"), "");
    EXPECT_FALSE(FM::registerApplicationWithLaunchServices(moved));
}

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
    EXPECT_EQ(privtest::withoutGuard(granting->runs),
              QStringList({QStringLiteral("remove ") + file,
                           QStringLiteral("move ") + file + QLatin1Char(' ') + dir + QStringLiteral("/out.mov")}));
}

// The administrator is asked only when rights were refused (EACCES, EPERM), for create, remove and trash as for move
// and copy: a file where a folder should go (ENOTDIR) or a read-only volume (EROFS) is no question of rights, and a
// password would not change the answer.
TEST(FileManagerTests, TheAdministratorIsAskedOnlyWhenRightsWereRefused)
{
    const QString dir = fixture(QStringLiteral("asked"));
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/a-file"), "x"));
    // A volume mounted read-only, holding an item (as root; skipped otherwise).
    const QString readOnly = dir + QStringLiteral("/read-only");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    struct Unmount
    {
        QString mountPoint;
        bool mounted = false;
        ~Unmount()
        {
            if (mounted)
                testsupport::run(QStringLiteral("umount"), {mountPoint});
        }
    } unmount{readOnly};
    unmount.mounted = ::geteuid() == 0
                      && testsupport::run(QStringLiteral("mount"),
                                          {QStringLiteral("-t"),
                                           QStringLiteral("tmpfs"),
                                           QStringLiteral("-o"),
                                           QStringLiteral("size=1m"),
                                           QStringLiteral("tmpfs"),
                                           readOnly})
                                 .exitCode
                             == 0;
    const bool haveReadOnly
        = unmount.mounted && testsupport::writeFile(readOnly + QStringLiteral("/clip.mov"), "x")
          && testsupport::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), readOnly})
                     .exitCode
                 == 0;
    // A locked (immutable) folder, holding an item: only its own flag is cleared before a removal.
    const QString locked = dir + QStringLiteral("/locked");
    ASSERT_TRUE(testsupport::writeFile(locked + QStringLiteral("/clip.mov"), "x"));
    const bool haveLocked = FM::lockFile(locked);
    struct Unlock
    {
        QString folder;
        ~Unlock() { FM::unlockFile(folder); }
    } unlock{locked};

    struct Case
    {
        const char *what;
        bool available; // the read-only volume and the locked folder need root and a file system that allows them
        std::function<bool()> operation;
        int asked;
    };
    const Case cases[] = {
        {"a folder inside a file",
         true,
         [&] { return FM::createDirectory(dir + QStringLiteral("/a-file/sub"), true); },
         0},
        {"a folder on a read-only volume",
         haveReadOnly,
         [&] { return FM::createDirectory(readOnly + QStringLiteral("/new"), true); },
         0},
        {"removing from a read-only volume",
         haveReadOnly,
         [&] { return FM::removeFile(readOnly + QStringLiteral("/clip.mov"), true); },
         0},
        {"trashing from a read-only volume",
         haveReadOnly,
         [&] { return FM::trashFile(readOnly + QStringLiteral("/clip.mov"), true); },
         0},
        {"a folder in a locked folder",
         haveLocked,
         [&] { return FM::createDirectory(locked + QStringLiteral("/new"), true); },
         1},
        {"removing from a locked folder",
         haveLocked,
         [&] { return FM::removeFile(locked + QStringLiteral("/clip.mov"), true); },
         1},
        {"trashing from a locked folder",
         haveLocked,
         [&] { return FM::trashFile(locked + QStringLiteral("/clip.mov"), true); },
         1},
    };
    for (const Case &c : cases) {
        if (!c.available) {
            std::printf("skipped: %s (needs root and %s)\n", c.what, c.asked ? "the immutable flag" : "a mount");
            continue;
        }
        auto refusing = std::make_shared<FakeAuthorizer>(false);
        const privtest::AsUser asUser(refusing);
        EXPECT_FALSE(c.operation()) << c.what;
        EXPECT_EQ(refusing->requests, c.asked) << c.what;
    }
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/a-file")).isFile());
    EXPECT_TRUE(QFileInfo::exists(locked + QStringLiteral("/clip.mov")) || !haveLocked);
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
