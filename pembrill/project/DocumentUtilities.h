#pragma once

// Small utilities of Pembrill's document that keep no state: the size text of a file and the drives the media view
// can be narrowed to. Callable from any thread.

#include <QList>
#include <QString>

namespace pembrill {

// "1023 B", "1.50 KB", "1.00 MB", "1.00 GB".
QString formatFileSize(double bytes);

// The display name of the startup volume ("/"): its file-system label, else "System".
QString bootVolumeName();

// One item of the drive pop-up: its title and the folder it stands for (empty for "All Drives").
struct DriveItem
{
    QString title;
    QString path;
};
// "All Drives", then in name order the folders under the volume roots and the startup volume ("/").
QList<DriveItem> driveItems();

} // namespace pembrill
