#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace strandby {

// What a cloud project receives of the project folder just made: every folder (hidden ones included) as "/" and
// its path inside the project, and every file not hidden as an upload into its folder ("/" at the top).
struct StrandbyCloudMirror
{
    struct Upload
    {
        QString path;         // absolute
        QString parentFolder; // "/" or "/A/B"
        QString title;        // the file's name
        std::uint64_t size = 0;
        bool operator==(const Upload &) const = default;
    };

    QStringList folders;
    QList<Upload> uploads;        // non-empty files, in listing order
    QStringList emptyFiles;       // files of 0 bytes: logged, not uploaded
    std::uint64_t totalBytes = 0; // of every file listed

    // Walks the project folder, all depths, in name order (a folder's contents right after it).
    static StrandbyCloudMirror forProject(const QString &projectFolder);
};

// Nimbara Preference Sync: the program that backs up and restores Strandby's preferences. Started from the
// application's resource "Nimbara Preference Sync.app" with "-backup" or "-restore" and the bundle identifier,
// without waiting for it. False (nothing started) when the resource or its program is missing or will not start.
bool startPreferenceSync(const QString &resourceFolder, const QString &argument, const QString &bundleIdentifier);

} // namespace strandby
