#pragma once

// The media inventory of a project: one row per file reference of the project's clip items (name, folder, kind,
// size, date, missing, usage count), the usage counts, the kind and drive filters and the statistics of the rows on
// show. No windows: the document runs these on its populate thread and hands the results to its window.

#include "XMLTree.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace platform {
class OperationQueue;
}

namespace pembrill {

// The row keys, which are also the media table's column identifiers.
namespace MediaKey {
inline const QString filename = QStringLiteral("filename");
inline const QString directory = QStringLiteral("directory");
inline const QString rawpath = QStringLiteral("rawpath");
inline const QString usageCount = QStringLiteral("usageCount");
inline const QString filetype = QStringLiteral("filetype");
inline const QString modDate = QStringLiteral("modDate");
inline const QString filesize = QStringLiteral("filesize");
inline const QString missing = QStringLiteral("missing");
} // namespace MediaKey

// The figures of the rows on show that have a size.
struct MediaStatistics
{
    quint64 totalSize = 0;
    std::optional<QString> largestFile;
    quint64 largestFileSize = 0;
    std::optional<QString> smallestFile;
    quint64 smallestFileSize = 0;
};

class MediaInventory
{
public:
    // The kinds of the file-type pop-up, by item: 1 movies, 2 sounds, 3 images; any other item keeps every kind.
    static QString kindForFilterItem(int item);
    // "Movie Clip", "Audio Clip", "Image" or "Unknown" by the path's extension, in any letter case.
    static QString fileTypeForPath(const QString &path);

    struct Inventory
    {
        QVariantList rows;
        quint64 totalSize = 0;
    };

    // Builds one row per media file that the file references (".//clipitem/file[1]/pathurl[1]") name, in document
    // order of their first reference, and their usage counts. The counts run on the queue while the rows are
    // collected; the call waits for them once. A file written in full under several ids counts the clip items of
    // every one of its ids.
    static Inventory build(const platform::XMLDocument &document, int xmlType, platform::OperationQueue &queue);

    // How many clip items of the sequences use a file id as their first file: on video tracks, or when none, on
    // audio tracks. A single-sequence file (xmlType 1) is counted on its sequence and the sequences nested in it.
    // This asks the document one query per id and track kind.
    static int usageCountForClip(const platform::XMLDocument &document,
                                 int xmlType,
                                 const QList<platform::XMLNode> &sequences,
                                 const QString &clipID);

    // The sequences whose clip items are counted: every sequence element of a project, nested ones included.
    static QList<platform::XMLNode> sequencesOfDocument(const platform::XMLDocument &document);
    // Those of a project (xmlType 0), or of a single-sequence file (1): its sequence and the ones nested in it.
    static QList<platform::XMLNode> countedSequences(const platform::XMLDocument &document, int xmlType);

    // The first-file ids of the video and of the audio clip items of one sequence, each with its number of uses,
    // keyed by the attribute as it stands. Counting by these tables gives usageCountForClip()'s answers.
    struct FirstFileTable
    {
        QHash<QString, int> video;
        QHash<QString, int> audio;
    };
    static FirstFileTable firstFileTable(const platform::XMLNode &sequence);
    static int usageCountFromTables(const QList<FirstFileTable> &tables, const QString &clipID);

    // Whether a row's folder lies on a drive of the drive pop-up: "/" holds every folder outside the volume roots
    // (and outside "/Volumes", as projects made elsewhere name them); any other drive holds its own folder and the
    // folders below it. A null drive ("All Drives") holds every folder.
    static bool driveHoldsDirectory(const QString &drivePath, const QString &directory, const QStringList &volumeRoots);
    // The volume a folder lies on: the mount point under a volume root (or under "/Volumes"), or empty for "/".
    static QString volumeForDirectory(const QString &directory, const QStringList &volumeRoots);

    // The rows kept by the kind item and the drive, in list order, with the figures of those that have a size.
    static QVariantList filteredRows(const QVariantList &rows,
                                     int kindItem,
                                     const QString &drivePath,
                                     const QStringList &volumeRoots,
                                     MediaStatistics *statistics);
    // The figures of rows that have a size: the first strictly largest above 0, the first strictly smallest.
    static MediaStatistics statisticsForRows(const QVariantList &rows);
    static quint64 totalSizeOfRows(const QVariantList &rows);
};

} // namespace pembrill
