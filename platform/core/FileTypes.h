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
    // Whether a file (not a folder) is of one of the types; every file is when the list is empty. A package
    // counts as a file here.
    static bool fileMatchesTypes(const QString &path, const QStringList &types);

    // Packages: folders that the desktop shows, and the panels choose, as one item that is not entered. A folder
    // is a package when its extension is registered (in any letter case) or when it is laid out as a bundle (a
    // "Contents" folder holding an "Info.plist"). Registered from the start: application and plug-in bundles
    // ("app", "bundle", "framework", "plugin", …), document packages ("rtfd", "fcpbundle") and the suite's
    // template bundles ("sbt"). Any thread.
    static bool isPackageAtPath(const QString &path);
    // Adds an extension ("sbt" or ".sbt") to the registered ones, for the whole process.
    static void registerPackageExtension(const QString &extension);
    static QStringList packageExtensions();
};

} // namespace platform
