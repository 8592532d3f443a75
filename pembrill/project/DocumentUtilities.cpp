/*
 * Supplies file-size text and the list of drives to choose from; the list starts from the startup
 * volume, adds the folders found under the platform's volume roots, sorts them by title and gets
 * its catch-all item last.
 */
#include "DocumentUtilities.h"

#include "StandardFolders.h"
#include "TWFileManager.h"

#include <QCollator>
#include <QDir>
#include <QStorageInfo>

#include <algorithm>

namespace pembrill {

QString formatFileSize(double bytes)
{
    return TWFileManager::formatFileSize(bytes);
}

QString bootVolumeName()
{
    const QString label = QStorageInfo::root().name();
    return label.isEmpty() ? QStringLiteral("System") : label;
}

QList<DriveItem> driveItems()
{
    const QString boot = bootVolumeName();
    QList<DriveItem> volumes{{boot, QStringLiteral("/")}};
    for (const QString &root : platform::StandardFolders::volumeRoots()) {
        const QDir folder(root);
        for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // A volume named like the startup volume stands for it.
            if (name == boot)
                continue;
            volumes.append({name, folder.filePath(name)});
        }
    }
    // Numeric mode compares runs of digits as numbers, so "Disk 2" comes before "Disk 10".
    QCollator collator;
    collator.setNumericMode(true);
    std::stable_sort(volumes.begin(), volumes.end(), [&collator](const DriveItem &a, const DriveItem &b) {
        return collator.compare(a.title, b.title) < 0;
    });
    // Added after the sort, so it stays on top whatever the volumes are called.
    volumes.prepend({QStringLiteral("All Drives"), QString()});
    return volumes;
}

} // namespace pembrill
