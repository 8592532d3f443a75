/*
 * Builds requests, an operation name followed by its fields, runs them with root's rights, and
 * checks both the returned status (0 or an errno value) and what is on the disk afterwards. The
 * PrivilegedOperationsTest cases call the operations inside this process with a context naming the
 * folders they work from, while the HelperTest cases start the separate helper program and send
 * the same kind of request through a session. The work happens in fresh temporary folders, or
 * under "/media" for the card that is mounted there. Refusals are followed by a look at the files
 * they named, since an error code alone does not show that nothing was touched. Cases that need
 * root, mounts or a second user skip themselves when these are lacking.
 */
#include "Machine.h"
#include "Mounts.h"
#include "PrivilegedAccess.h"
#include "PrivilegedOperations.h"
#include "SystemTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs one request in this process and returns its status. The context built here names no volume
// roots, so the device test, which needs them and a place for a descriptor, calls the operation
// itself.
int perform(const QStringList &request)
{
    std::vector<std::string> fields;
    for (const QString &f : request)
        fields.push_back(f.toStdString());
    // The second member is the folder holding the tool program: path() drops the file name, so
    // "/a/bin/tool" becomes "/a/bin".
    const platform::privileged::Context context{platform::Machine::localRoot().toStdString(),
                                                QFileInfo(platform::SystemTools::toolProgram()).path().toStdString()};
    return platform::privileged::perform(fields, context);
}

// The target is stored as written and need not exist; a relative one is read from the link's own
// folder. Gives false if something already has the link's name.
bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Describes the item itself, not what a link points to. If lstat fails the zeros stay, so a
// missing file shows owner 0, the same as root: check the mode or type along with the owner.
struct stat lstatOf(const QString &path)
{
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A link counts as existing even when its target is gone, because lstat does not follow it. A path
// that cannot be looked up for another reason also gives false.
bool exists(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// One row of a table of requests: the label printed on failure, the fields sent and the status
// expected, 0 or an errno value.
struct RequestCase
{
    const char *what;
    QStringList request;
    int status;
};

TEST(PrivilegedOperationsTest, RefusesWhatIsNotAFixedOperationOnACanonicalPath)
{
    // The file and the link set up here are named by most rows below, so a refusal that came too
    // late would show in the file's content, its mode or the folder's entries.
    const QString dir = testsupport::makeTempDir(QStringLiteral("ops"));
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/folder/file"), "kept"));
    ASSERT_TRUE(makeLink(dir + QStringLiteral("/folder"), dir + QStringLiteral("/link")));
    // Taken before the table runs, because two of its rows ask for a mode change on this file.
    const mode_t modeBefore = lstatOf(dir + QStringLiteral("/folder/file")).st_mode;
    // EINVAL is for a request wrong in its form, ELOOP for a well-formed path that passes through
    // a link. Spelling alone decides the first: "/x/../folder/file" is refused although it would
    // lead to the file if x existed, and "/./folder/file" although it does lead there.
    const RequestCase cases[] = {
        {"a relative path", {QStringLiteral("remove"), QStringLiteral("folder/file")}, EINVAL},
        {"a path with ..", {QStringLiteral("remove"), dir + QStringLiteral("/x/../folder/file")}, EINVAL},
        {"a path with .", {QStringLiteral("remove"), dir + QStringLiteral("/./folder/file")}, EINVAL},
        {"an empty component", {QStringLiteral("remove"), dir + QStringLiteral("//folder/file")}, EINVAL},
        {"a trailing slash", {QStringLiteral("remove"), dir + QStringLiteral("/folder/")}, EINVAL},
        {"a path through a link", {QStringLiteral("remove"), dir + QStringLiteral("/link/file")}, ELOOP},
        {"a move out through a link",
         {QStringLiteral("move"), dir + QStringLiteral("/link/file"), dir + QStringLiteral("/out")},
         ELOOP},
        {"a mode change through a link",
         {QStringLiteral("chmod"), QStringLiteral("777"), dir + QStringLiteral("/link/file")},
         ELOOP},
        {"folders made through a link", {QStringLiteral("mkdir"), dir + QStringLiteral("/link/a/b")}, ELOOP},
        {"no operation", {}, EINVAL},
        {"an operation that does not exist", {QStringLiteral("run"), QStringLiteral("/bin/sh")}, EINVAL},
        {"a tool that is not allowed",
         {QStringLiteral("tool"),
          QStringLiteral("wait"),
          QStringLiteral("sh"),
          QStringLiteral("-c"),
          QStringLiteral("true")},
         EINVAL},
        {"a symbolic mode",
         {QStringLiteral("chmod"), QStringLiteral("u+s"), dir + QStringLiteral("/folder/file")},
         EINVAL},
        {"trailing fields",
         {QStringLiteral("remove"), dir + QStringLiteral("/folder/file"), QStringLiteral("x")},
         EINVAL},
    };
    // EXPECT lets the remaining rows run after a failed one, and the label tells which row it was.
    for (const RequestCase &c : cases)
        EXPECT_EQ(perform(c.request), c.status) << c.what;
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/folder/file")), QByteArray("kept"));
    EXPECT_EQ(lstatOf(dir + QStringLiteral("/folder/file")).st_mode, modeBefore);
    // The destination of the refused move, and below it the first folder that the refused mkdir
    // would have made behind the link.
    EXPECT_FALSE(exists(dir + QStringLiteral("/out")));
    EXPECT_FALSE(exists(dir + QStringLiteral("/folder/a")));
}

TEST(PrivilegedOperationsTest, MovesAndCopiesNeverReplaceAndLinksStayLinks)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("ops"));
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/source/clip.mov"), "clip"));
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/taken"), "taken"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/folder")));
    ASSERT_TRUE(makeLink(dir + QStringLiteral("/folder"), dir + QStringLiteral("/link-to-folder")));
    // Three things that can already hold the destination's name: a file, a folder and a link to a
    // folder. The last two matter because the usual mv and cp would put the source inside the
    // folder; here the name being taken is enough for EEXIST. The source must outlive each
    // refusal, as the next round uses it again.
    for (const QString &destination :
         {QStringLiteral("/taken"), QStringLiteral("/folder"), QStringLiteral("/link-to-folder")}) {
        EXPECT_EQ(perform({QStringLiteral("move"), dir + QStringLiteral("/source"), dir + destination}), EEXIST)
            << destination.toStdString();
        EXPECT_EQ(perform({QStringLiteral("copy"), dir + QStringLiteral("/source"), dir + destination}), EEXIST)
            << destination.toStdString();
    }
    EXPECT_TRUE(QDir(dir + QStringLiteral("/folder")).isEmpty()) << "nothing was put inside the existing folder";
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/taken")), QByteArray("taken"));

    // The link is relative, so it resolves inside whichever folder holds it. It is added only now,
    // after the refused rounds, to see what a successful copy makes of it.
    ASSERT_TRUE(makeLink(QStringLiteral("clip.mov"), dir + QStringLiteral("/source/alias")));
    EXPECT_EQ(perform({QStringLiteral("copy"),
                       dir + QStringLiteral("/source"),
                       dir + QStringLiteral("/copy"),
                       QStringLiteral("keep")}),
              0);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/copy/clip.mov")), QByteArray("clip"));
    // lstat is needed here: a check that follows links would see a regular file both for a link
    // and for a copy of its content.
    EXPECT_TRUE(S_ISLNK(lstatOf(dir + QStringLiteral("/copy/alias")).st_mode));
    EXPECT_EQ(perform({QStringLiteral("move"), dir + QStringLiteral("/copy"), dir + QStringLiteral("/moved")}), 0);
    EXPECT_TRUE(exists(dir + QStringLiteral("/moved/alias")));

    // A link at the end is acted on itself: removing it keeps the folder it points to.
    EXPECT_EQ(perform({QStringLiteral("remove"), dir + QStringLiteral("/link-to-folder")}), 0);
    EXPECT_FALSE(exists(dir + QStringLiteral("/link-to-folder")));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/folder")).isDir());
    // A missing item counts as removed; folders are made with those above them.
    EXPECT_EQ(perform({QStringLiteral("remove"), dir + QStringLiteral("/absent")}), 0);
    EXPECT_EQ(perform({QStringLiteral("mkdir"), dir + QStringLiteral("/made/a/b")}), 0);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/made/a/b")).isDir());
    // Touch never creates unless asked to.
    EXPECT_EQ(perform({QStringLiteral("touch"), dir + QStringLiteral("/untouched")}), 0);
    // The status was 0 although nothing was there to touch, so success does not tell the caller
    // that the file exists.
    EXPECT_FALSE(exists(dir + QStringLiteral("/untouched")));
    EXPECT_EQ(perform({QStringLiteral("touch"), dir + QStringLiteral("/touched"), QStringLiteral("create")}), 0);
    EXPECT_TRUE(exists(dir + QStringLiteral("/touched")));
    EXPECT_EQ(perform({QStringLiteral("chmod"), QStringLiteral("600"), dir + QStringLiteral("/touched")}), 0);
    // The mode field is read as octal: "600" gives 0600. The mask removes the file type bits that
    // st_mode also holds.
    EXPECT_EQ(lstatOf(dir + QStringLiteral("/touched")).st_mode & 0777, 0600u);
}

TEST(PrivilegedOperationsTest, TheGuardIsRunOnTheObjectResolved)
{
    // The guard list names the folder through a link while the requests name it directly.
    // Comparing the two paths as text would find them different and let the removal through.
    const QString dir = testsupport::makeTempDir(QStringLiteral("guard"));
    const QString standard = dir + QStringLiteral("/Applications");
    ASSERT_TRUE(QDir().mkpath(standard));
    ASSERT_TRUE(makeLink(standard, dir + QStringLiteral("/alias")));
    // Fields after the word "guard" are the folders to protect; they are added at the end of a
    // normal request.
    const QStringList guard{QStringLiteral("guard"), dir + QStringLiteral("/alias")};
    // The named folder, under its real name, is refused: folders are compared by what they are.
    EXPECT_EQ(perform(QStringList{QStringLiteral("remove"), standard} + guard), EPERM);
    // A move takes the folder away from its place just as a removal does, so the guard applies to
    // its source.
    EXPECT_EQ(perform(QStringList{QStringLiteral("move"), standard, dir + QStringLiteral("/gone")} + guard), EPERM);
    EXPECT_TRUE(QFileInfo(standard).isDir());
    // Top-level folders and the system trees, whatever the list.
    EXPECT_EQ(perform({QStringLiteral("remove"), QStringLiteral("/tw-no-such-folder"), QStringLiteral("guard")}),
              EPERM);
    // Neither this folder nor the top-level one above is expected to exist, and removing a missing
    // item gives 0 without a guard. EPERM therefore has to come from the guard, and a guard that
    // let the request through would cost nothing.
    EXPECT_EQ(
        perform({QStringLiteral("remove"), QStringLiteral("/usr/share/tw-no-such-folder"), QStringLiteral("guard")}),
        EPERM);
    // What lies inside a standard folder is not guarded.
    ASSERT_TRUE(testsupport::writeFile(standard + QStringLiteral("/Old.app/x"), "x"));
    // The guard covers the listed folder itself, so an item one level below it can be removed with
    // the same list.
    EXPECT_EQ(perform(QStringList{QStringLiteral("remove"), standard + QStringLiteral("/Old.app")} + guard), 0);
    EXPECT_FALSE(exists(standard + QStringLiteral("/Old.app")));
}

TEST(PrivilegedOperationsTest, InstallAndOwnersAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners can only be given by root";
    const QString dir = testsupport::makeTempDir(QStringLiteral("install"));
    // This file is given to 65534 in the next step, so owner 0 on the installed file shows that
    // install sets root as the owner instead of carrying over that of the source.
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/unit.new"), "[Service]\n"));
    ::chown(QFile::encodeName(dir + QStringLiteral("/unit.new")).constData(), 65534, 65534);
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/elsewhere"), "keep"));
    // A link where the file goes is replaced itself; what it points to is untouched.
    ASSERT_TRUE(makeLink(dir + QStringLiteral("/elsewhere"), dir + QStringLiteral("/unit.service")));
    EXPECT_EQ(perform({QStringLiteral("install"),
                       dir + QStringLiteral("/unit.new"),
                       dir + QStringLiteral("/unit.service"),
                       QStringLiteral("644")}),
              0);
    // Read with lstat, so that a link left in place would show as a link. The type is checked
    // before the owner, because a missing file would also give owner 0.
    const struct stat installed = lstatOf(dir + QStringLiteral("/unit.service"));
    EXPECT_TRUE(S_ISREG(installed.st_mode));
    EXPECT_EQ(installed.st_uid, 0u);
    EXPECT_EQ(installed.st_mode & 0777, 0644u);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/unit.service")), QByteArray("[Service]\n"));
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/elsewhere")), QByteArray("keep"));

    // Takes names as "user:group". The number checked below holds where the system's user list
    // gives nobody the id 65534.
    EXPECT_EQ(perform({QStringLiteral("chown"), QStringLiteral("nobody:nogroup"), dir + QStringLiteral("/elsewhere")}),
              0);
    EXPECT_EQ(lstatOf(dir + QStringLiteral("/elsewhere")).st_uid, 65534u);
    // A name that the system does not know gives EINVAL, the same status as a badly formed
    // request.
    EXPECT_EQ(
        perform({QStringLiteral("chown"), QStringLiteral("no-such-user-here"), dir + QStringLiteral("/elsewhere")}),
        EINVAL);
}

// The repair tool runs with administrator rights only from a bundle that only root can change, with "-fix" alone.
TEST(PrivilegedOperationsTest, RunsTheRepairToolOnlyFromARootOwnedBundle)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners can only be given by root";
    const QString dir = testsupport::makeTempDir(QStringLiteral("repair"));
    const QString bundle = dir + QStringLiteral("/Brenmoor.app");
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/Brenmoor");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    // The script writes its arguments to a file named "ran". Three steps up from Contents/MacOS is
    // the folder that holds the bundle, so the file appears in dir: its absence shows that the
    // script never ran, its content which arguments it got.
    ASSERT_TRUE(testsupport::writeFile(exe, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/../../../ran\"\n"));
    ::chmod(QFile::encodeName(exe).constData(), 0755);
    // The modes mkpath gives depend on the umask. They are set outright so that the refusals below
    // come from the one thing each of them changes.
    for (const QString &folder :
         {bundle, bundle + QStringLiteral("/Contents"), bundle + QStringLiteral("/Contents/MacOS")})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(makeLink(bundle, dir + QStringLiteral("/Link.app")));
    // Builds the request "tool wait brenmoor <path> <arguments>", so that the checks differ only
    // in the path, the arguments or the state of the bundle.
    const auto run = [](const QString &path, const QStringList &arguments) {
        return perform(QStringList{QStringLiteral("tool"), QStringLiteral("wait"), QStringLiteral("brenmoor"), path}
                       + arguments);
    };
    // The argument list has to match as a whole: a further argument after the allowed one is
    // refused just like a different one.
    EXPECT_EQ(run(exe, {QStringLiteral("-fix"), QStringLiteral("-more")}), EINVAL);
    EXPECT_EQ(run(exe, {QStringLiteral("-other")}), EINVAL);
    EXPECT_EQ(run(dir + QStringLiteral("/Brenmoor.app/Contents/MacOS/Other"), {QStringLiteral("-fix")}), EINVAL);
    // The path leads to the very same program, but through a link to the bundle.
    EXPECT_EQ(run(dir + QStringLiteral("/Link.app/Contents/MacOS/Brenmoor"), {QStringLiteral("-fix")}), ELOOP);
    ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS")).constData(), 0775);
    // The program file is unchanged here. Group write permission on its folder is enough for a
    // refusal, since whoever can write to a folder can replace the files in it.
    EXPECT_EQ(run(exe, {QStringLiteral("-fix")}), EPERM);
    ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS")).constData(), 0755);
    // The folder's mode was put back first, so the file's owner is now the only reason left for
    // EPERM.
    ASSERT_EQ(::chown(QFile::encodeName(exe).constData(), 65534, 65534), 0);
    EXPECT_EQ(run(exe, {QStringLiteral("-fix")}), EPERM);
    // Checked before the one allowed run, which creates this file.
    EXPECT_FALSE(exists(dir + QStringLiteral("/ran")));
    // With the owner back to root, the request refused twice above must succeed, which shows that
    // those refusals came from the changed mode and owner.
    ASSERT_EQ(::chown(QFile::encodeName(exe).constData(), 0, 0), 0);
    EXPECT_EQ(run(exe, {QStringLiteral("-fix")}), 0);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/ran")), QByteArray("-fix\n"));
}

// A copy root makes belongs to root: a user's set-uid or set-gid program must not become root's. Only root's own
// programs, or copies that keep the owner ("keep"), keep those bits; a program inside a copied folder is the same.
TEST(PrivilegedOperationsTest, CopiesByRootDropTheSetIdBitsOfOtherOwnersPrograms)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only copies made by root are in question, and owners can only be given by root";
    // The source's owner and mode, whether the copy keeps the owner, whether the program lies in a
    // copied folder, and the permission bits and owner the copy must have.
    struct Case
    {
        const char *what;
        uid_t owner;
        mode_t mode;
        bool keep;
        bool inFolder;
        mode_t copyMode;
        uid_t copyOwner;
    };
    // Only the set-id bits are dropped, the rest of the mode stays: 06750 from user 65534 becomes
    // 0750 owned by root. With "keep" the copy stays with 65534, so 04755 may stay whole; root's
    // own 04755 stays too, as the owner does not change.
    const Case cases[] = {
        {"a user's set-uid program", 65534, 04755, false, false, 0755, 0},
        {"a user's set-gid program", 65534, 02755, false, false, 0755, 0},
        {"a user's set-uid and set-gid program", 65534, 06750, false, false, 0750, 0},
        {"a user's set-uid program in a folder", 65534, 04755, false, true, 0755, 0},
        {"root's set-uid program", 0, 04755, false, false, 04755, 0},
        {"a user's set-uid program copied with its owner", 65534, 04755, true, false, 04755, 65534},
        {"a user's plain program", 65534, 0755, false, false, 0755, 0},
    };
    const QString dir = testsupport::makeTempDir(QStringLiteral("setid"));
    int n = 0;
    for (const Case &c : cases) {
        // The counter goes up here and is reused for the copy's name, so source1 goes to copy1 and
        // no round meets an existing destination.
        const QString source = dir + QStringLiteral("/source%1").arg(++n);
        const QString program = c.inFolder ? source + QStringLiteral("/tool") : source;
        ASSERT_TRUE(testsupport::writeFile(program, "#!/bin/sh\n"));
        const QByteArray local = QFile::encodeName(program);
        // The owner has to be set before the mode: on Linux, chown clears the set-uid and set-gid
        // bits of an executable file, and the rows would then start without the bits they are
        // about.
        ASSERT_EQ(::chown(local.constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(local.constData(), c.mode), 0);
        const QString copy = dir + QStringLiteral("/copy%1").arg(n);
        QStringList request{QStringLiteral("copy"), source, copy};
        if (c.keep)
            request << QStringLiteral("keep");
        EXPECT_EQ(perform(request), 0) << c.what;
        const struct stat copied = lstatOf(c.inFolder ? copy + QStringLiteral("/tool") : copy);
        // The mask 07777 includes the set-id bits, which 0777 would hide.
        EXPECT_EQ(copied.st_mode & 07777, c.copyMode) << c.what;
        EXPECT_EQ(copied.st_uid, c.copyOwner) << c.what;
    }
}

// Opening a card's device for its image: only the block device of a volume mounted directly under a volume root,
// judged on the descriptor opened (a block device whose number is the volume's); the descriptor reads only.
TEST(PrivilegedOperationsTest, OpensOnlyTheDeviceOfAVolumeUnderAVolumeRoot)
{
    QString whyNot;
    // whyNot stays empty when mounting is possible, so an empty text here means that mkfs.ext4 was
    // the thing lacking.
    if (!testsupport::Mounts::canMount(&whyNot) || !testsupport::haveTool(QStringLiteral("mkfs.ext4")))
        GTEST_SKIP() << (whyNot.isEmpty() ? "mkfs.ext4 is needed" : qPrintable(whyNot));
    // The temporary folder may itself be reached through a link. Its real path is used so that
    // ELOOP comes only from the row that means to test it.
    const QString dir = QFileInfo(testsupport::makeTempDir(QStringLiteral("devices"))).canonicalFilePath();
    const QString root = dir + QStringLiteral("/media");
    testsupport::Mounts mounts;
    ASSERT_TRUE(mounts.mountExt4Image(dir + QStringLiteral("/card.img"), 8 << 20, root + QStringLiteral("/CARD")))
        << qPrintable(mounts.why());
    ASSERT_TRUE(
        mounts.mountExt4Image(dir + QStringLiteral("/other.img"), 8 << 20, dir + QStringLiteral("/elsewhere/OTHER")))
        << qPrintable(mounts.why());
    // A tmpfs is a real mount directly under the root but has no block device behind it, which is
    // why its row expects ENODEV and not EPERM.
    ASSERT_TRUE(mounts.mountTmpfs(root + QStringLiteral("/MEMORY"), QStringLiteral("1m"))) << qPrintable(mounts.why());
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/FOLDER")));
    ASSERT_TRUE(makeLink(root + QStringLiteral("/CARD"), root + QStringLiteral("/LINK")));
    // The third member lists the volume roots, here a single one. The tool folder is left empty
    // because no row runs a tool.
    const platform::privileged::Context context{
        platform::Machine::localRoot().toStdString(), std::string(), {root.toStdString()}};

    const RequestCase cases[] = {
        {"the volume's mount point", {QStringLiteral("opendevice"), root + QStringLiteral("/CARD")}, 0},
        {"a folder that is not a mount point", {QStringLiteral("opendevice"), root + QStringLiteral("/FOLDER")}, EPERM},
        {"a link to the mount point", {QStringLiteral("opendevice"), root + QStringLiteral("/LINK")}, ELOOP},
        {"a volume outside the volume roots",
         {QStringLiteral("opendevice"), dir + QStringLiteral("/elsewhere/OTHER")},
         EPERM},
        {"a volume without a device", {QStringLiteral("opendevice"), root + QStringLiteral("/MEMORY")}, ENODEV},
        {"a relative path", {QStringLiteral("opendevice"), QStringLiteral("media/CARD")}, EINVAL},
        {"two paths", {QStringLiteral("opendevice"), root + QStringLiteral("/CARD"), root}, EINVAL},
    };
    for (const RequestCase &row : cases) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> fields;
        for (const QString &field : row.request)
            fields.push_back(field.toStdString());
        // Starts at -1, so a refusal that stored a descriptor would be noticed.
        int descriptor = -1;
        EXPECT_EQ(platform::privileged::perform(fields, context, &descriptor), row.status);
        if (row.status != 0) {
            EXPECT_EQ(descriptor, -1);
            continue;
        }
        ASSERT_GE(descriptor, 0);
        struct stat opened = {};
        struct stat volume = {};
        ASSERT_EQ(::fstat(descriptor, &opened), 0);
        // The volume compared is always CARD, which fits because only the CARD row expects 0. A
        // further row that succeeds with another volume would need its own path here.
        ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/CARD")).constData(), &volume), 0);
        EXPECT_TRUE(S_ISBLK(opened.st_mode));
        // A device node carries the number of its device in st_rdev, while a file on a volume
        // carries the number of the device it lies on in st_dev. Equal numbers mean that the
        // descriptor belongs to this volume and not just to some block device.
        EXPECT_EQ(opened.st_rdev, volume.st_dev);
        EXPECT_EQ(::fcntl(descriptor, F_GETFL) & O_ACCMODE, O_RDONLY);
        ::close(descriptor);
    }
    // Without a place for the descriptor the operation is refused.
    EXPECT_EQ(platform::privileged::perform({"opendevice", (root + QStringLiteral("/CARD")).toStdString()}, context),
              EINVAL);
}

// The helper built beside the tests, started directly (this process is root).
class HelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown is still called;
        // resetting an override that was never set does no harm.
        if (::geteuid() != 0)
            GTEST_SKIP() << "starting the helper without a launcher needs root";
        platform::PrivilegedAccess::setHelperPathForTesting(platform::PrivilegedAccess::builtHelperPath());
    }
    // The override is shared by the whole process. An empty path removes it, so that later tests
    // do not start the built helper by accident.
    void TearDown() override { platform::PrivilegedAccess::setHelperPathForTesting(QString()); }
};

TEST_F(HelperTest, ServesItsParentWithTheFixedOperationsOnly)
{
    // The empty list means that no launcher command stands before the helper, which works only
    // because this process is already root.
    platform::HelperAuthorizer direct{QStringList()};
    std::unique_ptr<platform::PrivilegedSession> session = direct.authorize();
    ASSERT_NE(session, nullptr);
    const QString dir = testsupport::makeTempDir(QStringLiteral("priv"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/real")));
    ASSERT_TRUE(makeLink(dir + QStringLiteral("/real"), dir + QStringLiteral("/link")));
    EXPECT_EQ(session->perform({QStringLiteral("touch"), dir + QStringLiteral("/real/made"), QStringLiteral("create")}),
              0);
    EXPECT_TRUE(exists(dir + QStringLiteral("/real/made")));
    EXPECT_EQ(session->perform({QStringLiteral("remove"), QStringLiteral("real/made")}), EINVAL);
    EXPECT_EQ(session->perform({QStringLiteral("remove"), dir + QStringLiteral("/link/made")}), ELOOP);
    // "run" is not an operation at all. The next request uses "tool", which is one, but gives a
    // program's path where the name of an allowed tool belongs.
    EXPECT_EQ(session->perform({QStringLiteral("run"),
                                QStringLiteral("wait"),
                                QStringLiteral("/usr/bin/touch"),
                                dir + QStringLiteral("/x")}),
              EINVAL);
    EXPECT_EQ(session->perform({QStringLiteral("tool"),
                                QStringLiteral("wait"),
                                QStringLiteral("/usr/bin/touch"),
                                dir + QStringLiteral("/x")}),
              EINVAL);
    EXPECT_FALSE(exists(dir + QStringLiteral("/x")));
    // The relative path and the path through the link both meant this file, so it must have
    // outlived the two refused removals.
    EXPECT_TRUE(exists(dir + QStringLiteral("/real/made")));
    // The helper works from "/", whatever folder it was started in.
    EXPECT_EQ(session->perform({QStringLiteral("tool"),
                                QStringLiteral("wait"),
                                QStringLiteral("ditto"),
                                QStringLiteral("-ck"),
                                dir + QStringLiteral("/real"),
                                dir + QStringLiteral("/real.zip")}),
              0);
    EXPECT_TRUE(exists(dir + QStringLiteral("/real.zip")));
    session.reset(); // closing the channel ends the helper

    // Started by anyone else (standard input not a socket pair of its parent), the helper refuses to serve.
    EXPECT_EQ(testsupport::run(platform::PrivilegedAccess::builtHelperPath(), {}).exitCode, 2);
}

// The descriptor of an opened device crosses the channel: the helper, run as the installed file would be, takes
// volumes mounted in a folder of "/media" and hands their device over.
TEST_F(HelperTest, HandsTheDeviceOfACardOver)
{
    QString whyNot;
    if (!testsupport::Mounts::canMount(&whyNot) || !testsupport::haveTool(QStringLiteral("mkfs.ext4")))
        GTEST_SKIP() << (whyNot.isEmpty() ? "mkfs.ext4 is needed" : qPrintable(whyNot));
    // mkdtemp writes the chosen name over the six X in place, so the array has to be writable and
    // holds the real path afterwards.
    QByteArray volumeRoot = "/media/tw-test-XXXXXX";
    QDir().mkpath(QStringLiteral("/media"));
    ASSERT_NE(::mkdtemp(volumeRoot.data()), nullptr);
    const QString mountPoint = QString::fromLocal8Bit(volumeRoot) + QStringLiteral("/CARD");
    {
        // The inner block makes the session and then the mounts go out of scope before the folders
        // are removed below; a folder that is still a mount point cannot be removed.
        testsupport::Mounts mounts;
        ASSERT_TRUE(mounts.mountExt4Image(
            testsupport::makeTempDir(QStringLiteral("card")) + QStringLiteral("/card.img"), 8 << 20, mountPoint))
            << qPrintable(mounts.why());
        platform::HelperAuthorizer direct{QStringList()};
        std::unique_ptr<platform::PrivilegedSession> session = direct.authorize();
        ASSERT_NE(session, nullptr);
        int descriptor = -1;
        // performOpening is the form that passes a descriptor back. It then belongs to this
        // process, which has to close it.
        EXPECT_EQ(session->performOpening({QStringLiteral("opendevice"), mountPoint}, &descriptor), 0);
        ASSERT_GE(descriptor, 0);
        struct stat opened = {};
        struct stat volume = {};
        ASSERT_EQ(::fstat(descriptor, &opened), 0);
        ASSERT_EQ(::stat(QFile::encodeName(mountPoint).constData(), &volume), 0);
        EXPECT_TRUE(S_ISBLK(opened.st_mode));
        EXPECT_EQ(opened.st_rdev, volume.st_dev);
        ::close(descriptor);
        // A refusal carries no descriptor; the session goes on.
        EXPECT_EQ(
            session->performOpening({QStringLiteral("opendevice"), QString::fromLocal8Bit(volumeRoot)}, &descriptor),
            EPERM);
        // The variable still held the number of the descriptor closed above, so the refused call
        // itself must have set it to -1.
        EXPECT_EQ(descriptor, -1);
        EXPECT_EQ(session->perform({QStringLiteral("opendevice"), mountPoint}), 0) << "the plain form closes it";
    }
    // The inner folder goes first, because rmdir removes only empty folders.
    QDir().rmdir(mountPoint);
    QDir().rmdir(QString::fromLocal8Bit(volumeRoot));
}

TEST_F(HelperTest, RunsAsRootOnlyAsTheInstalledFile)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("copy"));
    const QString copy = dir + QStringLiteral("/tw_privhelper");
    // The copy has the same content as the built helper, so what is refused below depends on where
    // the file lies and who may write to it.
    ASSERT_TRUE(QFile::copy(platform::PrivilegedAccess::builtHelperPath(), copy));
    // Another file than the installed one refuses to run as root, whoever started it.
    const testsupport::ProcessResult elsewhere = testsupport::run(copy, {});
    // Exit code 3 stands for a refusal because of the file or the user, unlike the 2 for a
    // standard input that is not the parent's channel.
    EXPECT_EQ(elsewhere.exitCode, 3);
    EXPECT_TRUE(elsewhere.standardError.contains("refusing to run as root")) << elsewhere.standardError.toStdString();

    // The programs refuse to start a helper that someone else could have changed.
    QFile::setPermissions(copy,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::WriteOther | QFileDevice::ExeOther);
    QString reason;
    EXPECT_FALSE(platform::PrivilegedAccess::isTrustedHelper(copy, &reason));
    platform::PrivilegedAccess::setHelperPathForTesting(copy);
    // The authorizer makes the same judgement before starting anything, and a refused helper shows
    // as a null session.
    EXPECT_EQ(platform::HelperAuthorizer(QStringList()).authorize(), nullptr);
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    ::chmod(QFile::encodeName(dir).constData(), 0777);
    // The file's own mode is in order again, but anyone may now write to its folder and could put
    // another file in its place. The reason has to name the folder, which tells this refusal from
    // the earlier one.
    EXPECT_FALSE(platform::PrivilegedAccess::isTrustedHelper(copy, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("folder"))) << reason.toStdString();
    // The counterpart to the refusals: the check must also accept a helper. It needs the build
    // folder not to be writable by others.
    EXPECT_TRUE(platform::PrivilegedAccess::isTrustedHelper(platform::PrivilegedAccess::builtHelperPath()));
    // Without a test override, the installed path is the only one.
    platform::PrivilegedAccess::setHelperPathForTesting(QString());
    EXPECT_TRUE(platform::PrivilegedAccess::helperPath().endsWith(QStringLiteral("/libexec/tw_privhelper")));
    EXPECT_NE(platform::PrivilegedAccess::helperPath(), platform::PrivilegedAccess::builtHelperPath());

    // Run by another user it does nothing either.
    QString whyNot;
    // Without a second user only this last part is left out; the test does not skip, as the checks
    // above have already counted.
    if (const auto other = testsupport::otherUser(&whyNot)) {
        const testsupport::ProcessResult asUser = testsupport::run(
            QStringLiteral("setpriv"), other->command(platform::PrivilegedAccess::builtHelperPath()));
        EXPECT_EQ(asUser.exitCode, 3) << asUser.standardError.toStdString();
    }
}

// Another user owns a folder on the path of a privileged removal and swaps it with a link to somewhere else as
// fast as they can. The helper resolves the path without following links, so the removal either acts in the
// user's own folder or is refused; it never reaches what the link points to.
TEST_F(HelperTest, ARaceOfAFolderAndALinkNeverLeadsARemovalElsewhere)
{
    QString whyNot;
    const std::optional<testsupport::OtherUser> other = testsupport::otherUser(&whyNot);
    if (!other)
        GTEST_SKIP() << whyNot.toStdString();
    // The last part has the same name, Applications, as the folder in the user's tree, so that the
    // path to be removed would lead here once the link is in place.
    const QString precious = testsupport::makeTempDir(QStringLiteral("local")) + QStringLiteral("/Applications");
    ASSERT_TRUE(testsupport::writeFile(precious + QStringLiteral("/keep"), "keep"));
    const QString shared = testsupport::makeSharedDir(QStringLiteral("race"));
    const QString theirs = shared + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs + QStringLiteral("/work/Applications")));
    // The link points to the folder above the precious one. While it stands in for "work", the
    // path "work/Applications" names the precious folder.
    ASSERT_TRUE(makeLink(QFileInfo(precious).path(), theirs + QStringLiteral("/swap")));
    // lchown changes the link itself; chown would follow it and give the user the folder it points
    // to.
    for (const QString &p : {theirs,
                             theirs + QStringLiteral("/work"),
                             theirs + QStringLiteral("/work/Applications"),
                             theirs + QStringLiteral("/swap")})
        ::lchown(QFile::encodeName(p).constData(), other->uid, other->gid);
    // Opened before the swapping starts. The descriptor stays with the real folder whatever its
    // name is at the moment, so the decoy is made there and never behind the link.
    const int realFolder
        = ::open(QFile::encodeName(theirs + QStringLiteral("/work")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(realFolder, 0);

    QProcess swapper;
    swapper.start(QStringLiteral("setpriv"),
                  other->command(QStringLiteral(TW_RACE_SWAPPER),
                                 {theirs + QStringLiteral("/work"), theirs + QStringLiteral("/swap")}));
    // The first output is the sign that the swapper is running; without this wait the first
    // removals could pass with nobody swapping.
    ASSERT_TRUE(swapper.waitForReadyRead(10000)) << swapper.readAllStandardError().toStdString();

    platform::HelperAuthorizer direct{QStringList()};
    std::unique_ptr<platform::PrivilegedSession> session = direct.authorize();
    ASSERT_NE(session, nullptr);
    int removed = 0;
    int refused = 0;
    // Goes on until both outcomes have been seen 20 times, or for 3000 attempts at most: 50
    // removals with 19 refusals is not yet enough.
    for (int attempt = 0; attempt < 3000 && (removed < 20 || refused < 20); ++attempt) {
        ::mkdirat(realFolder, "Applications", 0755); // the decoy, put back in the user's own folder
        const int status = session->perform({QStringLiteral("remove"), theirs + QStringLiteral("/work/Applications")});
        // Status 0 means that the path led to the real folder, ELOOP that it met the link. Other
        // results count for neither side.
        removed += status == 0 ? 1 : 0;
        refused += status == ELOOP ? 1 : 0;
        // Looked at after every attempt and fatal, so the test stops at the first loss and names
        // the attempt.
        ASSERT_TRUE(exists(precious + QStringLiteral("/keep")))
            << "the removal followed the link at attempt " << attempt;
    }
    swapper.kill();
    swapper.waitForFinished();
    ::close(realFolder);
    EXPECT_EQ(testsupport::readFile(precious + QStringLiteral("/keep")), QByteArray("keep"));
    // Both outcomes are required, since a run in which only one occurred would not have tried the
    // swap against the removal.
    EXPECT_GT(removed, 0);
    EXPECT_GT(refused, 0) << "the swap never met a removal: the race was not tried";
}

} // namespace
