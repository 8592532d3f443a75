// The mount watcher: mounts and unmounts under a volume root, each reported once, from a mount table in a file and,
// as root, from the kernel's own table with a bind mount.
#include "DiskInfo.h"
#include "MountWatcher.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

struct Events
{
    QStringList log;
    platform::MountWatcher::Handlers handlers()
    {
        return {[this](const QString &path) { log << QStringLiteral("+") + path; },
                [this](const QString &path) { log << QStringLiteral("-") + path; }};
    }
};

// A line of the kernel's table; blanks in the mount point escaped as the kernel does.
QByteArray mountLine(int id, const QString &mountPoint)
{
    QByteArray escaped = QFile::encodeName(mountPoint);
    escaped.replace(" ", "\\040");
    return QByteArray::number(id) + " 1 8:1 / " + escaped + " rw - vfat /dev/sdz1 rw\n";
}

// A table in a file: the starting volumes are not reported; a new line is a mount, a removed line an unmount;
// mounts outside the root or nested deeper are not volumes; a rescan without change reports nothing.
TEST(MountWatcher, FollowsAMountTableFile)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("mountwatch"));
    const QString root = folder + QStringLiteral("/media");
    const QString table = folder + QStringLiteral("/mountinfo");
    const QString a = root + QStringLiteral("/A"), b = root + QStringLiteral("/B CARD");
    QDir().mkpath(root);
    ASSERT_TRUE(testsupport::writeFile(table, mountLine(1, QStringLiteral("/")) + mountLine(2, a)));
    qputenv("TARNWELL_VOLUME_ROOTS", QFile::encodeName(root));
    qputenv("TARNWELL_MOUNTINFO", QFile::encodeName(table));
    platform::DiskInfo::resetVolumeSource();

    Events events;
    platform::MountWatcher watcher(events.handlers());
    ASSERT_TRUE(watcher.start());
    EXPECT_EQ(watcher.volumes(), QStringList{a});
    EXPECT_TRUE(events.log.isEmpty());

    ASSERT_TRUE(testsupport::writeFile(table,
                                       mountLine(1, QStringLiteral("/")) + mountLine(2, a) + mountLine(3, b)
                                           + mountLine(4, b + QStringLiteral("/inner"))
                                           + mountLine(5, folder + QStringLiteral("/elsewhere"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.log.isEmpty(); }, 5000));
    EXPECT_EQ(events.log, QStringList{QStringLiteral("+") + b});

    events.log.clear();
    ASSERT_TRUE(testsupport::writeFile(table, mountLine(1, QStringLiteral("/"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.log.size() >= 2; }, 5000));
    EXPECT_EQ(events.log, (QStringList{QStringLiteral("-") + a, QStringLiteral("-") + b}));

    events.log.clear();
    watcher.rescan();
    EXPECT_TRUE(events.log.isEmpty());

    watcher.stop();
    qunsetenv("TARNWELL_MOUNTINFO");
    qunsetenv("TARNWELL_VOLUME_ROOTS");
}

// The kernel's table: a bind mount under the volume root is reported when it appears and once when it goes.
TEST(MountWatcher, FollowsTheKernelsMountTable)
{
    if (::geteuid() != 0 || !testsupport::haveTool(QStringLiteral("mount")))
        GTEST_SKIP() << "needs root and mount";
    const QString folder = testsupport::makeTempDir(QStringLiteral("mountwatch"));
    const QString root = folder + QStringLiteral("/media");
    const QString card = root + QStringLiteral("/CARD");
    QDir().mkpath(card);
    QDir().mkpath(folder + QStringLiteral("/content"));
    qputenv("TARNWELL_VOLUME_ROOTS", QFile::encodeName(root));
    platform::DiskInfo::resetVolumeSource();

    Events events;
    platform::MountWatcher watcher(events.handlers());
    ASSERT_TRUE(watcher.start());
    EXPECT_TRUE(watcher.volumes().isEmpty());
    if (testsupport::run(QStringLiteral("mount"), {QStringLiteral("--bind"), folder + QStringLiteral("/content"), card})
            .exitCode
        != 0) {
        qunsetenv("TARNWELL_VOLUME_ROOTS");
        GTEST_SKIP() << "bind mounts are not available here";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.log.isEmpty(); }, 5000));
    EXPECT_EQ(events.log, QStringList{QStringLiteral("+") + card});
    events.log.clear();
    EXPECT_EQ(testsupport::run(QStringLiteral("umount"), {card}).exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.log.isEmpty(); }, 5000));
    EXPECT_EQ(events.log, QStringList{QStringLiteral("-") + card});
    qunsetenv("TARNWELL_VOLUME_ROOTS");
}

} // namespace
