#pragma once

// A media's samples one by one, for edits that change the sample tables: expanded from the tables,
// changed, and compacted back into them (runs of equal durations, chunks of contiguous samples).

#include "Movie.h"

#include <vector>

namespace platform {

struct SampleRecord
{
    uint64_t offset = 0; // in the file (or memory) of its description's data reference
    uint32_t sizeBytes = 0;
    uint32_t duration = 0; // media time scale
    int32_t compositionOffset = 0;
    bool sync = true;
    uint32_t descriptionIndex = 1; // 1-based
};

class MovieSamples
{
public:
    static std::vector<SampleRecord> expand(const Track &track);
    // Rebuilds the track's sample tables and media duration from the samples. Samples that follow each
    // other in the same file with the same description share a chunk.
    static void compact(Track &track, const std::vector<SampleRecord> &samples);
    // The track's stored form, for changes that keep the sample list (chunk offsets of a written file).
    static MediaData &media(Track &track) { return track.m_data.media; }
    static TrackData &data(Track &track) { return track.m_data; }
    static void reindex(Track &track) { track.indexTables(); }
    static void setEditList(Track &track, const EditListAtom &editList) { track.m_data.editList = editList; }
    // Every track's duration from its edit list (or its media), and the movie's from the longest track.
    static void recomputeDurations(Movie &movie);
};

} // namespace platform
