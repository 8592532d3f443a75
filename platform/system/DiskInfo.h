#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// Mounted file systems and the identifiers of their disks, from /proc/self/mountinfo, statvfs, udev's
// device database and blkid.
class DiskInfo
{
public:
    struct Mount
    {
        QString mountPoint;
        QString source; // the device node, or what the kernel shows for a virtual file system
        QString fileSystemType;
        std::uint32_t major = 0;
        std::uint32_t minor = 0;
    };

    // Every mount of the process's namespace, in the kernel's order.
    static QVector<Mount> mounts();
    // The mount table read: "/proc/self/mountinfo", or a file in the same format named by the environment
    // variable TARNWELL_MOUNTINFO (tests and demonstrations of mounts without mounting anything).
    static QString mountTablePath();
    // The mounts of local volumes (file systems on block devices), deepest mount point first.
    static QStringList localVolumePaths();
    // The old disk tool's "info -plist" dictionary of a mount point: "MountPoint", "DeviceNode",
    // "FilesystemType", "VolumeName", "TotalSize", "FreeSpace", and where known "VolumeUUID" (the file
    // system's identifier), "DiskUUID" (the partition's) and "DriveUUID" (the whole drive's partition table,
    // else its serial). None when nothing is mounted there.
    static std::optional<QVariantMap> infoForMountPoint(const QString &mountPoint);

    // The mounted removable volumes, one rule for every program: the mount points directly under a volume root
    // (StandardFolders::volumeRoots), in the kernel's mount order, each once.
    static QStringList mountedRemovableVolumes();
    // When the volume at the mount point was mounted: the time systemd's manager activated the mount's unit,
    // asked over D-Bus (the system's manager, else the user's), since a FAT volume's root keeps no date of its
    // own. None when no manager answers or the unit has no such time.
    static std::optional<QDateTime> mountDate(const QString &mountPoint);

    // The name the root file system goes by where a volume name is asked for ("VolumeName" of "/"): "/".
    static QString rootVolumeName();

    // The seam behind the three questions above; tests replace any function, reset puts the system's back.
    struct VolumeSource
    {
        std::function<QStringList()> mountedRemovableVolumes;
        std::function<std::optional<QDateTime>(const QString &mountPoint)> mountDate;
        std::function<QString()> rootVolumeName;
    };
    static void setVolumeSource(VolumeSource source);
    static void resetVolumeSource();
    static VolumeSource systemVolumeSource();

    // The name of systemd's mount unit for a mount point ("/media/me/CARD" → "media-me-CARD.mount").
    static QString mountUnitName(const QString &mountPoint);
};

} // namespace platform
