#pragma once

#include <QString>
#include <QVariantMap>
#include <QVector>

#include <cstdint>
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
    // The mounts of local volumes (file systems on block devices), deepest mount point first.
    static QStringList localVolumePaths();
    // The old disk tool's "info -plist" dictionary of a mount point: "MountPoint", "DeviceNode",
    // "FilesystemType", "VolumeName", "TotalSize", "FreeSpace", and where known "VolumeUUID" (the file
    // system's identifier), "DiskUUID" (the partition's) and "DriveUUID" (the whole drive's partition table,
    // else its serial). None when nothing is mounted there.
    static std::optional<QVariantMap> infoForMountPoint(const QString &mountPoint);
};

} // namespace platform
