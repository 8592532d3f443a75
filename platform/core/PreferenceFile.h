#pragma once

#include <QString>
#include <QVariant>

namespace platform {

// One preference file by its path, for a program that shares another program's file (a helper writing its
// application's keys): each change merges one key into the file as it is on disk, under the same file lock as every
// write of `UserDefaults`, so that what the other program wrote meanwhile stays.
class PreferenceFile
{
public:
    // An invalid value removes the key. False when the file could not be locked or written.
    static bool setObject(const QVariant &value, const QString &key, const QString &plistPath);
};

} // namespace platform
