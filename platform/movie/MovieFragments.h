#pragma once

// Movie fragments: a 'moov' whose 'mvex' announces them, and samples that follow in 'moof' atoms (one
// 'traf' per track and fragment, its 'trun' runs of samples in the media data after it), as screen and
// stream recorders write them. The model reads every fragment into its tracks' sample tables when the
// movie is opened, so a fragmented movie is played, edited and written like any other; a write of it
// is unfragmented. A fragment the model cannot read whole (a track it does not know, samples past the
// end of the file, a damaged atom) makes the movie fail to open rather than open without those
// samples.

#include "MovieAtom.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QIODevice;

namespace platform {

class Movie;

// Sample flags of fragments: bit 16 marks a sample that is not a sync sample.
constexpr uint32_t kFragmentSampleIsNonSync = 0x10000;

// 'trex': a track's defaults for its fragments.
struct TrackExtendsAtom
{
    uint32_t versionFlags = 0;
    uint32_t trackID = 0;
    uint32_t defaultDescriptionIndex = 1;
    uint32_t defaultSampleDuration = 0;
    uint32_t defaultSampleSize = 0;
    uint32_t defaultSampleFlags = 0;

    static std::optional<TrackExtendsAtom> parse(const QByteArray &payload);
};

// 'tfhd': the track of a track fragment, where its data is counted from, and its own defaults.
struct TrackFragmentHeaderAtom
{
    enum Flag : uint32_t {
        BaseDataOffset = 0x1,
        DescriptionIndex = 0x2,
        DefaultDuration = 0x8,
        DefaultSize = 0x10,
        DefaultFlags = 0x20,
        DurationIsEmpty = 0x10000,
        DefaultBaseIsMoof = 0x20000,
    };
    uint32_t flags = 0;
    uint32_t trackID = 0;
    uint64_t baseDataOffset = 0;
    uint32_t descriptionIndex = 0;
    uint32_t defaultSampleDuration = 0;
    uint32_t defaultSampleSize = 0;
    uint32_t defaultSampleFlags = 0;

    static std::optional<TrackFragmentHeaderAtom> parse(const QByteArray &payload);
};

// 'tfdt': the decode time of the fragment's first sample, in the media's time scale.
struct TrackFragmentDecodeTimeAtom
{
    uint8_t version = 0;
    uint64_t baseMediaDecodeTime = 0;

    static std::optional<TrackFragmentDecodeTimeAtom> parse(const QByteArray &payload);
};

// 'trun': a run of samples with the fields each one carries (the others come from the defaults).
struct TrackRunAtom
{
    enum Flag : uint32_t {
        DataOffset = 0x1,
        FirstSampleFlags = 0x4,
        SampleDuration = 0x100,
        SampleSize = 0x200,
        SampleFlags = 0x400,
        SampleCompositionOffset = 0x800,
    };
    struct Sample
    {
        uint32_t duration = 0;
        uint32_t sizeBytes = 0;
        uint32_t flags = 0;
        int64_t compositionOffset = 0; // unsigned in version 0, signed in version 1
    };
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t sampleCount = 0;
    int32_t dataOffset = 0;
    uint32_t firstSampleFlags = 0;
    // One entry per sample when the run carries per-sample fields; empty otherwise (every sample then
    // takes the defaults).
    std::vector<Sample> samples;

    bool has(Flag flag) const { return flags & flag; }
    static std::optional<TrackRunAtom> parse(const QByteArray &payload);
};

class MovieFragments
{
public:
    // Adds the samples of every fragment of the movie's file to its tracks, fixes their durations and
    // takes 'mvex' out of the 'moov' (the movie is written unfragmented). False with an error text when
    // a fragment cannot be read whole.
    static bool read(Movie &movie, QIODevice &file, const QString &walkError, QString *errorText);
};

} // namespace platform
