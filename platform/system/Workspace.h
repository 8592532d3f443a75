#pragma once

#include <QString>

namespace platform {

// What the old desktop's workspace answered about files.
class Workspace
{
public:
    // True for a folder that the desktop shows as one file: an application or plug-in bundle, a document
    // package (by its extension), or any folder laid out as a bundle (a "Contents" folder with an Info.plist).
    static bool isFilePackageAtPath(const QString &path);
    // The first application bundle ("*.app" with that CFBundleIdentifier) in the user's Applications folder, then in
    // the local one, looking into sub-folders up to three levels down ("Tarnwell/Corvina/Velmora.app"), each
    // folder in name order; empty when there is none.
    static QString fullPathForApplication(const QString &bundleIdentifier);
};

} // namespace platform
