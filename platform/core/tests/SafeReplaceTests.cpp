/*
 * Exercises SafeReplace::replaceItem on real temporary folders: the tests build an old and a new
 * item, run the replacement and compare listings of what is there before and after. The step hook
 * is their way into the middle of a replacement: through it they record the order of steps, stop
 * the run at a chosen one, look at the source, or take a file away between two steps. The steps
 * come as written, set-aside, moved-in and removed, with set-aside left out when there is no old
 * item.
 */
#include "SafeReplace.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using platform::SafeReplace;
using Transfer = platform::SafeReplace::Transfer;

namespace {

// A template-like bundle: a folder with a file inside and a settings file, whose texts name the version.
void makeBundle(const QString &path, const QByteArray &version)
{
    // The version is in the file name as well as in the bytes, so a folder merged from both
    // bundles would list old.txt beside new.txt and equal neither listing.
    testsupport::writeFile(
        path + QStringLiteral("/Files/Edit/") + QString::fromLatin1(version) + QStringLiteral(".txt"), version);
    testsupport::writeFile(path + QStringLiteral("/Settings.plist"), version);
}

// What a folder holds, relative paths with the bytes of each file; a file is itself.
QStringList contentsOf(const QString &path)
{
    // A missing path gives an empty list and a file a list of one, so that files, folders and
    // absent items can all be compared with the same ==.
    if (!QFileInfo(path).isDir())
        return QFileInfo::exists(path) ? QStringList{QString::fromLatin1(testsupport::readFile(path))} : QStringList();
    QStringList items;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        // The leading slash stays: a bundle of version "new" lists "/Files/", "/Files/Edit/",
        // "/Files/Edit/new.txt=new" and "/Settings.plist=new".
        const QString relative = item.mid(path.size());
        items << (QFileInfo(item).isDir()
                      ? relative + QLatin1Char('/')
                      : relative + QLatin1Char('=') + QString::fromLatin1(testsupport::readFile(item)));
    }
    // QDirIterator promises no order, so without sorting two equal folders could give different
    // lists.
    items.sort();
    return items;
}

QStringList entries(const QString &folder)
{
    // Hidden entries are included so that a dot-named leftover beside the target is noticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A folder outside the test's own temporary tree, removed when the test ends.
struct RemovedAtEnd
{
    QString path;
    // As a destructor this also runs when a failed ASSERT returns from the test early.
    ~RemovedAtEnd() { QDir(path).removeRecursively(); }
};

void makeItem(const QString &path, bool folder, const QByteArray &version)
{
    if (folder)
        makeBundle(path, version);
    else
        testsupport::writeFile(path, version);
}

} // namespace

// Files and folders replace files and folders, moved or copied; the destination's folder holds nothing else
// afterwards, and a moved item is gone from where it was.
TEST(SafeReplace, ReplacesFilesAndFoldersByMovesAndCopies)
{
    struct Case
    {
        // Counts only when oldExists is true.
        bool oldFolder;
        bool newFolder;
        bool oldExists;
    };
    // The first four cover the pairings of file and folder; the last has nothing at the target.
    const Case cases[]
        = {{true, true, true}, {false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const Case &c : cases) {
        for (const Transfer transfer : {Transfer::Move, Transfer::Copy}) {
            SCOPED_TRACE(testing::Message()
                         << "old folder " << c.oldFolder << ", new folder " << c.newFolder << ", old exists "
                         << c.oldExists << ", move " << (transfer == Transfer::Move));
            const QString dir = testsupport::makeTempDir(QStringLiteral("replace-item"));
            const QString target = dir + QStringLiteral("/Edit.sbt");
            // The source gets a temporary folder of its own, so the later listing of dir shows
            // just what the replacement left there.
            const QString source
                = testsupport::makeTempDir(QStringLiteral("replace-source")) + QStringLiteral("/Edit.sbt");
            if (c.oldExists)
                makeItem(target, c.oldFolder, "old");
            makeItem(source, c.newFolder, "new");
            // Must be taken before the call, since a move leaves nothing at source to list.
            const QStringList expected = contentsOf(source);
            QStringList steps;
            QString error;
            ASSERT_TRUE(SafeReplace::replaceItem(target, source, transfer, &error, [&](const char *step) {
                steps << QString::fromLatin1(step);
            })) << error.toStdString();
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(contentsOf(target), expected);
            EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Edit.sbt")});
            EXPECT_EQ(QFileInfo::exists(source), transfer == Transfer::Copy);
            // "removed" is reported in all cases, even for a copy onto an empty place, where there
            // is neither an old item nor a source to remove.
            EXPECT_EQ(steps,
                      c.oldExists ? (QStringList{"written", "set-aside", "moved-in", "removed"})
                                  : (QStringList{"written", "moved-in", "removed"}));
        }
    }
}

// Killed after any step, the destination holds the old bundle whole or the new one whole.
TEST(SafeReplace, AnInterruptedReplacementLeavesTheOldOrTheNewItem)
{
    // "none" is not the name of a step, so that round runs to its end and killed is false.
    for (const char *step : {"written", "set-aside", "moved-in", "removed", "none"}) {
        SCOPED_TRACE(step);
        const QString dir = testsupport::makeTempDir(QStringLiteral("replace-killed"));
        const QString target = dir + QStringLiteral("/Edit.sbt");
        // The source lies below dir, so a finished move leaves the emptied "download" folder in
        // the last listing. QDir::Name sorts by case here, which puts "Edit.sbt" first.
        const QString source = dir + QStringLiteral("/download/Edit.sbt");
        makeBundle(target, "old");
        makeBundle(source, "new");
        const QStringList before = contentsOf(target);
        const QStringList after = contentsOf(source);
        const bool killed = testsupport::runKilledAtStep(
            step, [&](const auto &hook) { SafeReplace::replaceItem(target, source, Transfer::Move, nullptr, hook); });
        EXPECT_EQ(killed, QLatin1String(step) != QLatin1String("none"));
        const QStringList now = contentsOf(target);
        EXPECT_TRUE(now == before || now == after) << now.join(' ').toStdString();
        // The exact listing of dir is asked for only in the round that ran through; after a kill
        // just the target is judged.
        if (QLatin1String(step) == QLatin1String("none")) {
            EXPECT_EQ(now, after);
            EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("Edit.sbt"), QStringLiteral("download")}));
        }
    }
}

// A move from another file system copies the item in and removes the original only once the copy is in place.
TEST(SafeReplace, AMoveAcrossFileSystemsRemovesTheOriginalLast)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("replace-across"));
    const QString other = QStringLiteral("/dev/shm");
    struct stat here
    {
    };
    struct stat there
    {
    };
    // A rename cannot cross file systems, so the two device numbers must differ for the copying
    // path to be taken at all.
    if (::stat(QFile::encodeName(dir).constData(), &here) != 0 || ::stat("/dev/shm", &there) != 0
        || here.st_dev == there.st_dev || !QFileInfo(other).isWritable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps test runs at the same time out of each other's folder.
    const QString folder = other + QStringLiteral("/tw-replace-") + QString::number(::getpid());
    // Set up before anything is made in the folder, so that an early return still clears it.
    const RemovedAtEnd guard{folder};
    const QString source = folder + QStringLiteral("/Edit.sbt");
    makeBundle(source, "new");
    ASSERT_TRUE(QFile::link(QStringLiteral("Files/Edit/new.txt"), source + QStringLiteral("/link")));
    const QString target = dir + QStringLiteral("/Edit.sbt");
    makeBundle(target, "old");
    // Starts false, so a hook that never hears "moved-in" fails the test too.
    bool sourceThereWhenMovedIn = false;
    QString error;
    ASSERT_TRUE(SafeReplace::replaceItem(target, source, Transfer::Move, &error, [&](const char *step) {
        if (QLatin1String(step) == QLatin1String("moved-in"))
            sourceThereWhenMovedIn = QFileInfo::exists(source);
    })) << error.toStdString();
    EXPECT_TRUE(sourceThereWhenMovedIn);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(testsupport::readFile(target + QStringLiteral("/Files/Edit/new.txt")), QByteArray("new"));
    // The link is relative, so after the move it resolves inside the target. Had its file been
    // copied in place of the link, symLinkTarget would be empty.
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/link")).symLinkTarget(),
              target + QStringLiteral("/Files/Edit/new.txt"));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Edit.sbt")});
}

// What cannot be done is refused before anything changes; a new item that vanishes before it is moved in leaves
// the old one in place.
TEST(SafeReplace, RefusalsAndFailuresLeaveTheDestinationAsItWas)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("replace-refused"));
    const QString target = dir + QStringLiteral("/Edit.sbt");
    makeBundle(target, "old");
    const QStringList before = contentsOf(target);
    QString error;
    EXPECT_FALSE(SafeReplace::replaceItem(target, dir + QStringLiteral("/missing"), Transfer::Move, &error));
    EXPECT_FALSE(error.isEmpty());
    // With one path for both, setting the old item aside would take the new one away as well.
    EXPECT_FALSE(SafeReplace::replaceItem(target, target, Transfer::Copy, &error));
    // Here the target lies inside the source, so the move would put a folder into itself.
    EXPECT_FALSE(SafeReplace::replaceItem(target + QStringLiteral("/Files/Edit"), target, Transfer::Move, &error));
    EXPECT_FALSE(SafeReplace::replaceItem(target, dir, Transfer::Copy, &error)); // the folder that holds it
    EXPECT_EQ(contentsOf(target), before);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Edit.sbt")});

    const QString source = testsupport::makeTempDir(QStringLiteral("replace-vanish")) + QStringLiteral("/Edit.sbt");
    makeBundle(source, "new");
    error.clear();
    EXPECT_FALSE(SafeReplace::replaceItem(target, source, Transfer::Copy, &error, [&](const char *step) {
        // By this step the new item waits beside the target under the dot name; deleting it there
        // makes the move into place fail.
        if (QLatin1String(step) == QLatin1String("written"))
            QDir(dir + QStringLiteral("/.Edit.sbt")).removeRecursively();
    }));
    EXPECT_EQ(error, QStringLiteral("Failed to move file."));
    EXPECT_EQ(contentsOf(target), before);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Edit.sbt")});
    // The transfer was a copy, so the failure must not cost the source either.
    EXPECT_TRUE(QFileInfo::exists(source));
}
