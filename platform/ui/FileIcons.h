#pragma once

#include <QIcon>
#include <QString>

namespace platform {

// The icon the desktop shows for a file, a folder or a volume, for tables and notices: found by the item's
// type (the shared MIME database, by name only: the file is never read) in the desktop's icon theme, with
// the style's standard icons where the theme has none. Icons are cached per type. Main thread.
class FileIcons
{
public:
    static QIcon iconForFile(const QString &path);
    // The type an icon is chosen by: "inode/mount-point" for a volume's root, "inode/directory" for a folder,
    // else the MIME type of the name ("video/quicktime"); "application/octet-stream" when nothing matches.
    static QString typeForFile(const QString &path);
};

} // namespace platform
