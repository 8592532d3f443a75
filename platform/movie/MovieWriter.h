#pragma once

// Writing a movie: updating its own file in place, writing it anew flattened (self-contained), and
// cutting a time range into a new movie.
//
// The in-place update never moves media data and orders its writes so that a file interrupted at any
// point opens as the old movie or as the new one: the new 'moov' is first appended at the end of the
// file as 'free' space and made durable, then made live while the old one still comes first, then the
// old one is turned into 'free'; when the new 'moov' fits where the old one lay it is copied there under
// a 'free' header, made live, and the copy at the end is cut off again.

#include "Movie.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace platform {

// The bytes a flattened write of a movie puts into its file, laid out without copying a sample: the
// header ('ftyp', 'moov' and the 'mdat' header) in memory, then the media data as pieces of the source
// files and of the samples held in memory, in file order. Readers serve these bytes to a demuxer, so
// what they decode is exactly what the movie would be after a flattened save.
struct FlattenedLayout
{
    struct Piece
    {
        uint64_t offset = 0; // in the flattened file
        uint64_t sizeBytes = 0;
        int file = -1;   // index into files; -1: memory
        int memory = -1; // index into memory
        uint64_t sourceOffset = 0;
        uint32_t trackID = 0;
    };
    QByteArray header;
    std::vector<Piece> pieces;
    std::vector<QString> files;
    std::vector<QByteArray> memory;
    uint64_t sizeBytes = 0;
    // Tracks left out because their samples cannot be read, and why.
    QStringList problems;
    std::vector<uint32_t> leftOutTrackIDs;
};

class MovieWriter
{
public:
    // Called with the name of each step of a write just after it is durable (a test seam).
    using StepHook = std::function<void(const char *step)>;

    static bool canUpdateInPlace(const Movie &movie, QString *reason = nullptr);
    // Writes samples held in memory into the file, then the new 'moov'; the movie follows the file.
    static bool updateInPlace(Movie &movie, QString *errorText = nullptr, const StepHook &hook = {});

    // A new self-contained file at path: 'moov' before 'mdat', every sample copied in (from the movie's
    // file, from files it refers to, and from memory), 64-bit chunk offsets where needed. The path may
    // not be a file the movie reads from (use SafeReplace for that). Gets the HFS type and creator. With fd
    // (a new empty file opened for writing, such as SafeReplace's temporary file), the movie goes into that
    // file, which path names.
    static bool writeFlattened(const Movie &movie, const QString &path, QString *errorText = nullptr, int fd = -1);
    // True when path names the movie's own file or a file it reads samples from (also under another name):
    // a write there goes through SafeReplace.
    static bool readsFromFile(const Movie &movie, const QString &path);

    // The flattened form of the movie as it is now (see FlattenedLayout). With leaveOutUnreadable a track
    // whose media cannot be read (a missing or unreadable referenced file) is left out and named in the
    // layout's problems; otherwise such a track fails the layout. A reader that needs some tracks only
    // names them in onlyTrackIDs: the others are left out (their problems are still named), which changes
    // nothing of what the tracks kept decode to.
    static std::optional<FlattenedLayout> layOutFlattened(const Movie &movie,
                                                          bool leaveOutUnreadable,
                                                          QString *errorText = nullptr,
                                                          const std::vector<uint32_t> &onlyTrackIDs = {});
    // Takes a track out of a working copy (with the references to it), as a layout does.
    static void leaveOutTrack(Movie &work, uint32_t trackID);

    // A new movie of the time range (movie time): self-contained, with the samples from the sync sample
    // before the start, or a reference movie whose media stay in the source files. Either way an edit
    // list starts each track exactly at the range's start.
    static bool writeRangeCut(const Movie &movie,
                              const MovieTimeRange &range,
                              const QString &path,
                              bool selfContained,
                              QString *errorText = nullptr);

    // HFS type and creator in the Finder information attribute (32 bytes; its other bytes kept).
    // A file system that keeps no user attributes is skipped silently (true).
    static bool setTypeAndCreator(const QString &path,
                                  FourCC type = fourCC("MooV"),
                                  FourCC creator = fourCC("TVOD"),
                                  QString *errorText = nullptr);
    // The HFS type of the file from its Finder information; 0 when it has none or the file system keeps
    // no user attributes.
    static FourCC fileType(const QString &path);
};

} // namespace platform
