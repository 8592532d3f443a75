// The one rule for removable volumes: which mounts count, the unit whose activation dates a mount, and the eraser's
// FAT labels.
#include "DiskInfo.h"
#include "SystemTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// The mount unit's name is the service manager's own escaping of the mount point.
TEST(RemovableVolumes, MountUnitNamesEscapeAsTheServiceManagerDoes)
{
    // Slashes become dashes, so a dash in the name itself needs a code, as do the space, the
    // backslash and each byte of a letter outside ASCII: "/media/me/A-CAM 01" gives
    // "media-me-A\x2dCAM\x2001.mount". The dot of ".hidden" stays, since a dot is coded only at
    // the very start of the path.
    const QStringList mountPoints{QStringLiteral("/media/me/CARD"),
                                  QStringLiteral("/media/me/EOS_DIGITAL"),
                                  QStringLiteral("/media/me/A-CAM 01"),
                                  QStringLiteral("/run/media/me/.hidden"),
                                  QStringLiteral("/media/me/Café"),
                                  QStringLiteral("/media/me/a\\b:c")};
    // Without systemd-escape the loop still checks the suffix, and the fixed example after it
    // still checks one whole name.
    const bool haveTool = testsupport::haveTool(QStringLiteral("systemd-escape"));
    for (const QString &mountPoint : mountPoints) {
        const QString name = platform::DiskInfo::mountUnitName(mountPoint);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".mount"))) << name.toStdString();
        if (!haveTool)
            continue;
        const testsupport::ProcessResult escaped = testsupport::run(
            QStringLiteral("systemd-escape"), {QStringLiteral("--path"), QStringLiteral("--suffix=mount"), mountPoint});
        EXPECT_EQ(name, QString::fromUtf8(escaped.standardOutput).trimmed()) << mountPoint.toStdString();
    }
    EXPECT_EQ(platform::DiskInfo::mountUnitName(QStringLiteral("/media/me/CARD")),
              QStringLiteral("media-me-CARD.mount"));
}

// Only mounts directly under a volume root count, in mount order, each once; the seam replaces the answers.
TEST(RemovableVolumes, OnlyMountsDirectlyUnderAVolumeRootAndTheSeam)
{
    // This machine's own answer, kept for the comparison at the end; it may be empty.
    const QStringList system = platform::DiskInfo::mountedRemovableVolumes();
    QStringList once = system;
    // removeDuplicates() edits the list in place and returns how many entries it took out, hence
    // the copy: "system" has to stay as it was read.
    EXPECT_EQ(once.removeDuplicates(), 0);
    for (const QString &volume : system)
        EXPECT_NE(volume, QStringLiteral("/")) << volume.toStdString();

    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // The second function knows a single path, so the checks below can tell a date passed through
    // from a missing one.
    platform::DiskInfo::setVolumeSource({[] { return QStringList{QStringLiteral("/media/t/A")}; },
                                         [date](const QString &path) -> std::optional<QDateTime> {
                                             if (path == QLatin1String("/media/t/A"))
                                                 return date;
                                             return std::nullopt;
                                         }});
    EXPECT_EQ(platform::DiskInfo::mountedRemovableVolumes(), QStringList{QStringLiteral("/media/t/A")});
    EXPECT_EQ(platform::DiskInfo::mountDate(QStringLiteral("/media/t/A")), date);
    EXPECT_FALSE(platform::DiskInfo::mountDate(QStringLiteral("/media/t/B")));
    // The source holds for the whole process, so it is put back before other tests ask. The last
    // check needs the machine's volumes to stay the same while the test runs.
    platform::DiskInfo::resetVolumeSource();
    EXPECT_EQ(platform::DiskInfo::mountedRemovableVolumes(), system);
}

// As root, a FAT image loop-mounted under a volume root of the test's own: the tool's eject leaves nothing mounted,
// its erase formats the volume as FAT under the label and mounts it again; a folder that is not such a mount point
// is refused before anything runs.
TEST(RemovableVolumes, EjectAndEraseOfALoopMountedCard)
{
    if (::geteuid() != 0 || !testsupport::haveTool(QStringLiteral("mkfs.vfat"))
        || !testsupport::haveTool(QStringLiteral("findmnt")) || !testsupport::haveTool(QStringLiteral("blkid")))
        GTEST_SKIP() << "needs root, mkfs.vfat, findmnt and blkid";
    const QString folder = testsupport::makeTempDir(QStringLiteral("volumes"));
    const QString root = folder + QStringLiteral("/media");
    const QString image = folder + QStringLiteral("/card.img");
    const QString mountPoint = root + QStringLiteral("/CARD");
    QDir().mkpath(mountPoint);
    ASSERT_TRUE(testsupport::writeFile(image, QByteArray()));
    // mkfs.vfat is given no size and takes it from the file, so the empty file is first stretched
    // to 4 * 1024 * 1024 = 4194304 bytes.
    ASSERT_TRUE(QFile::resize(image, 4 * 1024 * 1024));
    ASSERT_EQ(
        testsupport::run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-n"), QStringLiteral("CARD"), image}).exitCode,
        0);
    // The tool runs as a process of its own, where a source set here with setVolumeSource() would
    // not count. The environment reaches both this process and the tool.
    qputenv("TARNWELL_VOLUME_ROOTS", QFile::encodeName(root));
    const auto mount = [&] {
        return testsupport::run(QStringLiteral("mount"),
                                {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint})
                   .exitCode
               == 0;
    };
    const auto mounted = [&] {
        return testsupport::run(QStringLiteral("findmnt"), {QStringLiteral("-n"), mountPoint}).exitCode == 0;
    };
    const auto diskutil = [](const QStringList &arguments) {
        return testsupport::run(platform::SystemTools::toolProgram(),
                                QStringList{QStringLiteral("diskutil")} + arguments);
    };
    if (!mount()) {
        qunsetenv("TARNWELL_VOLUME_ROOTS");
        GTEST_SKIP() << "loop mounts are not available here";
    }
    // Written after the mount, so the file lies in the image and not in the folder beneath it. It
    // is the mark for both later steps: it must outlive the refused erase and be gone after the
    // real one.
    ASSERT_TRUE(testsupport::writeFile(mountPoint + QStringLiteral("/DCIM/A.MOV"), "clip"));
    EXPECT_EQ(platform::DiskInfo::mountedRemovableVolumes(), QStringList{mountPoint});

    // Not a removable volume: refused, nothing changes.
    EXPECT_NE(diskutil({QStringLiteral("quiet"),
                        QStringLiteral("eraseVolume"),
                        QStringLiteral("MS-DOS"),
                        QStringLiteral("X"),
                        mountPoint + QStringLiteral("/DCIM")})
                  .exitCode,
              0);
    EXPECT_TRUE(QFile::exists(mountPoint + QStringLiteral("/DCIM/A.MOV")));

    // Erase: an empty FAT volume under the new label, mounted where it was.
    const testsupport::ProcessResult erased = diskutil(
        {QStringLiteral("eraseVolume"), QStringLiteral("MS-DOS"), QStringLiteral("new card: 2"), mountPoint});
    EXPECT_EQ(erased.exitCode, 0) << erased.standardError.toStdString();
    // Needed beside the check for the missing folder: DCIM would also be out of sight if the
    // volume were merely unmounted.
    EXPECT_TRUE(mounted());
    EXPECT_FALSE(QFile::exists(mountPoint + QStringLiteral("/DCIM")));
    // The device is asked for after the erase, so the label is read from whatever is mounted there
    // now.
    const QString device
        = QString::fromUtf8(
              testsupport::run(QStringLiteral("findmnt"),
                               {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("SOURCE"), mountPoint})
                  .standardOutput)
              .trimmed();
    const testsupport::ProcessResult label = testsupport::run(
        QStringLiteral("blkid"),
        {QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"), QStringLiteral("LABEL"), device});
    // The label "new card: 2" comes out in capitals, with an underscore for the colon, which a FAT
    // label may not hold. Spaces stay, and the result has 11 characters, the most a FAT label can
    // take.
    EXPECT_EQ(QString::fromUtf8(label.standardOutput).trimmed(), QStringLiteral("NEW CARD_ 2"));
    if (testsupport::haveTool(QStringLiteral("fsck.vfat")))
        EXPECT_EQ(testsupport::run(QStringLiteral("fsck.vfat"), {QStringLiteral("-n"), device}).exitCode, 0);

    // Eject: unmounted (the loop device's image has no medium to eject).
    const testsupport::ProcessResult ejected = diskutil({QStringLiteral("eject"), mountPoint});
    EXPECT_EQ(ejected.exitCode, 0) << ejected.standardError.toStdString();
    EXPECT_FALSE(mounted());
    if (mounted())
        testsupport::run(QStringLiteral("umount"), {mountPoint});
    qunsetenv("TARNWELL_VOLUME_ROOTS");
}

// A fixed disk mounted under a volume root (the disk that holds "/", named in a mount table of the test's own) is
// neither erased, ejected nor unmounted: the tool says why and runs no command; stand-ins for every command it could
// run (umount, mkfs.vfat, mount, eject) record any call.
TEST(RemovableVolumes, AFixedDiskIsNeverErasedOrEjected)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "without root the tool formats nothing anyway; the refusal matters as root";
    struct stat rootFolder = {};
    ASSERT_EQ(::stat("/", &rootFolder), 0);
    // /sys/dev/block lists block devices by major and minor number, so the number of "/" leads to
    // the disk's name. A root without a block device of its own, such as an overlay, has no entry;
    // the device then stays empty and the test is skipped.
    QFile uevent(
        QStringLiteral("/sys/dev/block/%1:%2/uevent").arg(major(rootFolder.st_dev)).arg(minor(rootFolder.st_dev)));
    QString device;
    if (uevent.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : uevent.readAll().split('\n')) {
            // "DEVNAME=" is 8 characters long, so "DEVNAME=sda1" yields "/dev/sda1".
            if (line.startsWith("DEVNAME="))
                device = QStringLiteral("/dev/") + QString::fromLocal8Bit(line.mid(8));
        }
    }
    struct stat node = {};
    if (device.isEmpty() || device.startsWith(QLatin1String("/dev/loop"))
        || ::stat(QFile::encodeName(device).constData(), &node) != 0 || !S_ISBLK(node.st_mode))
        GTEST_SKIP() << "\"/\" is not on a fixed disk here";

    const QString folder = testsupport::makeTempDir(QStringLiteral("fixed"));
    const QString root = folder + QStringLiteral("/media");
    const QString mountPoint = root + QStringLiteral("/DATA");
    QDir().mkpath(mountPoint);
    const QString table = folder + QStringLiteral("/mountinfo");
    // One line in the form of /proc/self/mountinfo; for device 8:1 it begins "36 25 8:1 /", then
    // comes the mount point. The lone dash ends the optional fields. Nothing is really mounted
    // there, only the table says so. The last arg() fills in both texts at once, so a percent sign
    // in the path is not taken for a place to fill.
    ASSERT_TRUE(testsupport::writeFile(table,
                                       QStringLiteral("36 25 %1:%2 / %3 rw,relatime - ext4 %4 rw\n")
                                           .arg(major(rootFolder.st_dev))
                                           .arg(minor(rootFolder.st_dev))
                                           .arg(mountPoint, device)
                                           .toLocal8Bit()));
    const QString stubs = folder + QStringLiteral("/bin");
    const QString calls = folder + QStringLiteral("/calls");
    // A stub ends with echo and so exits with 0: a tool that wrongly ran one would go on to its
    // next command and leave that in the record as well.
    for (const char *command : {"umount", "mkfs.vfat", "mount", "eject", "fusermount"}) {
        const QString stub = stubs + QLatin1Char('/') + QLatin1String(command);
        ASSERT_TRUE(testsupport::writeFile(stub, "#!/bin/sh\necho \"$0 $*\" >> '" + QFile::encodeName(calls) + "'\n"));
        QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(stubs) + ':' + path);
    qputenv("TARNWELL_MOUNTINFO", QFile::encodeName(table));
    qputenv("TARNWELL_VOLUME_ROOTS", QFile::encodeName(root));
    const auto diskutil = [](const QStringList &arguments) {
        return testsupport::run(platform::SystemTools::toolProgram(),
                                QStringList{QStringLiteral("diskutil")} + arguments);
    };
    // "quiet" on the erase also shows that it does not silence the refusal, whose reason is
    // expected for each request.
    const QStringList requests[] = {
        {QStringLiteral("quiet"),
         QStringLiteral("eraseVolume"),
         QStringLiteral("MS-DOS"),
         QStringLiteral("DATA"),
         mountPoint},
        {QStringLiteral("eject"), mountPoint},
        {QStringLiteral("unmount"), mountPoint},
    };
    for (const QStringList &request : requests) {
        SCOPED_TRACE(request.join(QLatin1Char(' ')).toStdString());
        const testsupport::ProcessResult result = diskutil(request);
        EXPECT_NE(result.exitCode, 0);
        // The exit code alone could come from another failure, such as a mount point not found;
        // the text ties it to the check for a fixed disk.
        EXPECT_TRUE(result.standardError.contains("which is not a removable disk"))
            << result.standardError.toStdString();
    }
    qputenv("PATH", path);
    qunsetenv("TARNWELL_MOUNTINFO");
    qunsetenv("TARNWELL_VOLUME_ROOTS");
    // The file comes into being with the first stub call, so its absence means that none ran. If
    // it exists, its lines show which command was called and with what.
    EXPECT_FALSE(QFile::exists(calls)) << testsupport::readFile(calls).toStdString();
}

} // namespace
