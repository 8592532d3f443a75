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

#include <QString>

#include <functional>

namespace platform {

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
