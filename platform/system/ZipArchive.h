#pragma once

#include <QString>

namespace platform {

// Zip archives as the old archiving tool made them ("ditto -ck" and "ditto -xk"), on libarchive.
class ZipArchive
{
public:
    // Archives a file or a folder. A folder's items sit at the archive's root, or inside a folder named
    // after the source when keepParent is set; a file is stored under its name. Symbolic links are kept.
    static bool compress(const QString &sourcePath, const QString &zipPath, bool keepParent, QString *error = nullptr);
    // Unpacks into a folder (created when missing); entries never land outside it.
    static bool extract(const QString &zipPath, const QString &folderPath, QString *error = nullptr);
};

} // namespace platform
