/*
 * Checks where the standard folders are placed and how a program finds its own bundle. The folder
 * tests take their expected paths from the environment of the test process, and some change a
 * variable or a file there to see the next lookup follow it. They put such changes back, because
 * later tests in the same process read the same environment. The bundle test starts a probe
 * program and compares the lines it prints, then opens the same bundle directly.
 */
#include "Bundle.h"
#include "Machine.h"
#include "StandardFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using platform::Domain;
using platform::Folder;
using platform::StandardFolders;

TEST(StandardFolders, UserDomainFollowsTheEnvironment)
{
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    const QString cfg = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    const QString state = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    struct Case
    {
        Folder folder;
        QString expected;
    };
    // Caches and application support use the bare XDG folders, while preferences and the library
    // get a tarnwell folder of their own inside theirs. Movies goes to the folder named Videos.
    const Case cases[] = {
        {Folder::Preferences, cfg + QStringLiteral("/tarnwell")},
        {Folder::Caches, cache},
        {Folder::ApplicationSupport, data},
        {Folder::Logs, state + QStringLiteral("/Logs")},
        {Folder::Trash, data + QStringLiteral("/Trash")},
        {Folder::Desktop, home + QStringLiteral("/Desktop")},
        {Folder::Documents, home + QStringLiteral("/Documents")},
        {Folder::Movies, home + QStringLiteral("/Videos")},
        {Folder::Library, data + QStringLiteral("/tarnwell")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StandardFolders::path(c.folder, Domain::User), c.expected) << int(c.folder);

    // user-dirs.dirs moves the desktop; relative XDG values are ignored
    ASSERT_TRUE(testsupport::writeFile(cfg + QStringLiteral("/user-dirs.dirs"),
                                       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    // The desktop was already looked up in the table above, so this also shows that a later change
    // to user-dirs.dirs is noticed, and that $HOME inside it is expanded.
    EXPECT_EQ(StandardFolders::path(Folder::Desktop, Domain::User), home + QStringLiteral("/Schreibtisch"));
    // Left in place, the file would move the desktop for every later lookup in this process.
    QFile::remove(cfg + QStringLiteral("/user-dirs.dirs"));
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "relative/path");
    EXPECT_EQ(StandardFolders::path(Folder::Caches, Domain::User), home + QStringLiteral("/.cache"));
    qputenv("XDG_CACHE_HOME", saved);
}

TEST(StandardFolders, LocalDomainLivesUnderItsRoot)
{
    const QString root = platform::Machine::localRoot();
    EXPECT_EQ(root, QString::fromLocal8Bit(qgetenv("TARNWELL_LOCAL_ROOT")));
    EXPECT_EQ(StandardFolders::path(Folder::Applications, Domain::Local), root + QStringLiteral("/Applications"));
    EXPECT_EQ(StandardFolders::path(Folder::Preferences, Domain::Local), root + QStringLiteral("/Library/Preferences"));
    EXPECT_EQ(StandardFolders::path(Folder::Logs, Domain::Local), root + QStringLiteral("/Library/Logs"));
    // The local domain has no desktop, and the answer is an empty path rather than one under the
    // root.
    EXPECT_TRUE(StandardFolders::path(Folder::Desktop, Domain::Local).isEmpty());
    // The system domain hangs from the same root as the local one, one level down in System.
    EXPECT_EQ(StandardFolders::path(Folder::Library, Domain::System), root + QStringLiteral("/System/Library"));
}

TEST(StandardFolders, TemporaryFolderIsPrivate)
{
    const QString tmp = StandardFolders::path(Folder::Temporary, Domain::User);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(tmp.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps only the permission bits, dropping the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

// Whatever someone else put at "tarnwell-<uid>" first (a link to elsewhere, a file, a folder open to all), the
// temporary folder is a private one of this process, made once, and never the shared folder itself.
TEST(StandardFolders, ATakenTemporaryNameGivesAFreshPrivateFolderNeverTheSharedOne)
{
    const QByteArray saved = qgetenv("TMPDIR");
    // Puts TMPDIR back when the test ends, including when it leaves early.
    struct Restore
    {
        QByteArray tmp;
        ~Restore() { qputenv("TMPDIR", tmp); }
    } restore{saved};
    const QString elsewhere = testsupport::makeTempDir(QStringLiteral("elsewhere"));
    // Each call gets a new shared folder and occupies the expected name before TMPDIR points
    // there, so the lookup meets the obstacle the first time it looks. A failed ASSERT leaves only
    // this lambda, and the remaining cases still run.
    const auto takenBy = [&](const char *what, const std::function<void(const QString &)> &take) {
        const QString shared = testsupport::makeTempDir(QStringLiteral("shared-tmp"));
        const QString name = shared + QStringLiteral("/tarnwell-%1").arg(::getuid());
        take(name);
        qputenv("TMPDIR", shared.toLocal8Bit());
        const QString tmp = StandardFolders::path(Folder::Temporary, Domain::User);
        // With uid 1000, the taken name is tarnwell-1000 and the replacement must start with
        // tarnwell-1000- in the same shared folder.
        EXPECT_TRUE(tmp.startsWith(name + QLatin1Char('-'))) << what << ": " << tmp.toStdString();
        // A second lookup must give the same folder; otherwise files stored by one caller would
        // not be found by the next.
        EXPECT_EQ(StandardFolders::path(Folder::Temporary, Domain::User), tmp) << what;
        struct stat st
        {
        };
        // lstat does not follow links, so a link to a private folder would fail the directory
        // check here.
        ASSERT_EQ(::lstat(tmp.toLocal8Bit().constData(), &st), 0) << what;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << what;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << what;
    };
    takenBy("a link", [&](const QString &name) { QFile::link(elsewhere, name); });
    takenBy("a file", [](const QString &name) { testsupport::writeFile(name, "x"); });
    takenBy("another user's folder", [](const QString &name) {
        // The change of owner sets this case apart from the last one below, where a folder with
        // our own uid is kept and only tightened.
        QDir().mkpath(name);
        ::chown(name.toLocal8Bit().constData(), 65534, 65534);
    });
    // The link case pointed here, so anything found inside would mean the link had been followed.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    // A folder of ours that others may enter is closed to them.
    const QString shared = testsupport::makeTempDir(QStringLiteral("shared-tmp"));
    const QString ours = shared + QStringLiteral("/tarnwell-%1").arg(::getuid());
    QDir().mkpath(ours);
    ::chmod(ours.toLocal8Bit().constData(), 0777);
    qputenv("TMPDIR", shared.toLocal8Bit());
    // The plain name without a suffix is expected, and TMPDIR has changed again, so the folder
    // found for an earlier value must not be returned.
    EXPECT_EQ(StandardFolders::path(Folder::Temporary, Domain::User), ours);
    EXPECT_EQ(QFileInfo(ours).permissions() & (QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup),
              0);
}

TEST(Bundle, AProgramFindsItsBundleInfoAndResources)
{
    const QString exe = QStringLiteral(TW_PROBE_BUNDLE "/Contents/MacOS/TWDefaultsProbe");
    // The main bundle belongs to the running program, so it has to be asked for from inside the
    // probe's own process.
    const auto r = testsupport::run(exe, {QStringLiteral("info")});
    ASSERT_EQ(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.standardOutput).split(QLatin1Char('\n'));
    // The probe ends each of its five lines with a newline, so the split gives a sixth, empty
    // piece.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.at(0), QStringLiteral("com.tarnwell.TWDefaultsProbe"));
    // Canonical paths are compared so that links or a different spelling of the same folder do not
    // matter.
    EXPECT_EQ(QFileInfo(lines.at(1)).canonicalFilePath(),
              QFileInfo(QStringLiteral(TW_PROBE_BUNDLE)).canonicalFilePath());
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("/Contents/MacOS/TWDefaultsProbe")));
    EXPECT_TRUE(lines.at(3).endsWith(QStringLiteral("/Contents/Resources/probe-resource.txt")));
    // The fifth line is the domain of the standard defaults, which must equal the bundle
    // identifier on the first line.
    EXPECT_EQ(lines.at(4), QStringLiteral("com.tarnwell.TWDefaultsProbe"));

    platform::Bundle b(QStringLiteral(TW_PROBE_BUNDLE));
    EXPECT_TRUE(b.isApplicationBundle());
    EXPECT_EQ(b.name(), QStringLiteral("TWDefaultsProbe"));
    EXPECT_FALSE(b.version().isEmpty());
    EXPECT_FALSE(b.shortVersion().isEmpty());
    EXPECT_EQ(b.objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")).toString(),
              QStringLiteral("TWDefaultsProbe"));
    // A resource that does not exist gives an empty path, not the place where it would have been.
    EXPECT_TRUE(b.pathForResource(QStringLiteral("missing"), QStringLiteral("txt")).isEmpty());
    // A program outside any bundle layout gets the folder that holds it as its bundle path.
    EXPECT_EQ(platform::Bundle::bundlePathForExecutable(QStringLiteral("/opt/x/bin/tool")),
              QStringLiteral("/opt/x/bin"));
}
