#pragma once

#include "TWVolume.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <mutex>

namespace platform {
class Movie;
}

namespace kellicot {

class TransferController;

// What happens after a volume's transfer ended well, each step as its preference says: the done flag on the card,
// the checksum files again, the project's metadata spreadsheet, Dovrin on every copied movie, the copy shown in the
// file manager, the movies opened with the desktop's movie player or imported into Final Cut Pro 7 as clips of an
// xmeml document (timing from Lumtick), an archive of the first destination (zip or disk image), the card ejected,
// the sound "Glass", the notification "Transfer Complete", the status Done and a request for the user's attention.
// Also the eject and erase operations of the window's toolbar.
//
// Threads: performPostActions runs on a thread of its own per volume (the controller starts it); several may run at
// once, and the spreadsheet lock serialises their spreadsheet merges. Movies are opened only on the main thread,
// which must keep dispatching events while post actions run. A failed step is logged and the next one runs.
class PostActions
{
public:
    // Hooks itself into the controller as its post actions; the controller must outlive nothing of this object's
    // work: destroy the controller (which waits for its threads) before this object.
    // The helper programs run on the copies; empty paths are the application bundle's own (dovrinPath, lumtickPath).
    struct Programs
    {
        QString dovrin;
        QString lumtick;
    };
    explicit PostActions(TransferController &controller, Programs programs = {});
    ~PostActions();
    PostActions(const PostActions &) = delete;
    PostActions &operator=(const PostActions &) = delete;

    // Every step of the post actions, on the calling thread (the controller's post-action thread).
    void performPostActions(const std::shared_ptr<TWVolume> &volume);

    // Merges the spreadsheet's column line and appends the volume's line (RFC 4180 fields); under the spreadsheet
    // lock. The file is read and replaced beneath its project folder, never through a link. False when it could
    // not be read (a link, not a regular file) or written whole.
    bool writeMetadataToFile(const QString &path, const std::shared_ptr<TWVolume> &volume);
    // A value as a cell of the spreadsheet: one that a spreadsheet program would take for a formula (beginning
    // with "=", "+", "-", "@", a tab or a carriage return) is written after an apostrophe.
    static QString spreadsheetCell(const QString &value);
    // The spreadsheets a volume's destinations go into: for each destination, the project folder one level below
    // the destination root (a record of the destination list, by whole path components) that reserved it, followed
    // by "/<folder name> Metadata.csv"; each once, in destination order.
    QStringList spreadsheetPathsForVolume(const std::shared_ptr<TWVolume> &volume) const;

    // Dovrin's pair list for the volume: "\"key\"=\"value\";" for each field with a "qtMetadataKey", in field
    // order. A key or value holding ";" or a quotation mark cannot pass Dovrin's list: it is left out and logged.
    static QString metadataText(const QVariantList &fields, const std::shared_ptr<TWVolume> &volume);

    // Files below the folder (hidden ones included) whose extension, lower-cased, is "mov", "qt", "mp4" or "m4v",
    // in listing order.
    static QStringList qtMoviesInFolder(const QString &folder);
    // The xmeml import document of the movies: one clip each, timing from Lumtick, length from the movie.
    QString xmlForClips(const QStringList &paths);
    // Main thread: opens the movie for xmlForClips (replacing the one opened before); its frame count, 0 when it
    // cannot be opened.
    int loadQTMovie(const QString &path);

    // Unmounts and ejects the device of the volume's path (only a mounted volume on removable media); false when
    // it stays, with the reason in *why.
    bool ejectVolume(const std::shared_ptr<TWVolume> &volume, QString *why = nullptr);
    // Main thread: disables the toolbar's Erase item and erases the volume on a thread of its own.
    void eraseVolume(const std::shared_ptr<TWVolume> &volume);
    // Formats a mounted volume on removable media as FAT under its name; anything else (an imported folder, a
    // fixed disk) is refused with the failure alert, which says why.
    void eraseVolumeOnThread(const std::shared_ptr<TWVolume> &volume);
    // Main thread: enables the toolbar's Erase item again.
    void finishErase();

    // The helper programs: "Dovrin" among the application bundle's resources, "Contents/MacOS/Lumtick".
    static QString dovrinPath();
    static QString lumtickPath();

private:
    void archiveVolume(const std::shared_ptr<TWVolume> &volume, const QString &firstDestination);
    void onMain(std::function<void()> fn, bool wait);

    TransferController &m_controller;
    Programs m_programs;
    std::mutex m_spreadsheetLock;
    std::shared_ptr<platform::Movie> m_movie; // main thread only
};

} // namespace kellicot
