#pragma once

// Unmounting, ejecting and erasing the volumes of removable media, for the tool program's "diskutil" verbs.
// The disk service (UDisks2 on the system bus) does the work where it answers; without it the tool unmounts
// with umount(8) and, as root, formats with mkfs.vfat(8) and mounts with mount(8).
//
// Only a volume mounted directly under a volume root (a removable volume by the suite's one rule) whose device the
// disk layer reports as removable is ever unmounted, ejected or erased here: UDisks2's "Removable" or
// "MediaRemovable" of its drive where the service answers, else the kernel's removable flag of its disk, or a loop
// device (an attached image file). Anything else (a fixed disk mounted under a volume root) is refused, with
// the reason, before a command runs.

#include <QString>

namespace diskcontrol {

// The FAT label for a volume name: upper case, characters a FAT label cannot hold as "_", at most 11 bytes;
// "UNTITLED" when nothing is left.
QString fatLabel(const QString &name);

// Unmounts the volume at the mount point, then ejects its medium (a medium that cannot be ejected, such as a
// loop device's image, is only unmounted). False with the reason when the volume stays mounted.
bool unmountAndEject(const QString &mountPoint, QString *error);
// Unmounts only.
bool unmount(const QString &mountPoint, QString *error);

// Formats the volume's device as FAT with the label and mounts it again; *mountedAt tells where (the disk service
// chooses its own place; the fallback mounts at the same mount point).
bool eraseAsFAT(const QString &mountPoint, const QString &name, QString *mountedAt, QString *error);

} // namespace diskcontrol
