#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The one rule for file types in panels and document kinds. A type is written as
//   - an extension: "mov" (a leading dot and letter case do not matter);
//   - an HFS file type in single quotes: "'MooV'", "'FCPF'", "'XML '": it stands for its extension and also
//     admits a file without an extension whose Finder information (the "user.com.apple.FinderInfo" extended
//     attribute) carries that type;
//   - a uniform type name: "public.movie", "com.apple.finalcutpro.xml", …, standing for its extensions.
// Files are judged by their names and that attribute, never by reading them.
class FileTypes
{
public:
    // The extensions a type stands for, lower case.
    static QStringList extensionsForType(const QString &type);
    // The extensions of a list of types, in order, without repeats.
    static QStringList extensionsForTypes(const QStringList &types);
    // The four characters of an HFS type ("'MooV'" → "MooV"), or empty when the type is not one.
    static QString hfsType(const QString &type);
    // The HFS file type kept in a file's Finder information, or empty.
    static QString hfsTypeOfFile(const QString &path);
    // Whether a file (not a folder) is of one of the types; every file is when the list is empty.
    static bool fileMatchesTypes(const QString &path, const QStringList &types);
};

} // namespace platform
