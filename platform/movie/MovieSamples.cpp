/*
 * Converts a track's sample tables to a flat list with one record per sample and back, so that
 * samples can be changed without touching run-length tables. expand builds the list, and compact
 * replaces the tables with the shortest runs that describe it and sets the media's duration.
 * recomputeDurations then derives track and movie durations from edit lists and media headers, so
 * it has to run after compact for a change of samples to show in them.
 */
#include "MovieSamples.h"

#include <algorithm>

namespace platform {

std::vector<SampleRecord> MovieSamples::expand(const Track &track)
{
    std::vector<SampleRecord> samples;
    if (!track.hasMedia())
        return samples;
    const uint32_t count = track.sampleCount();
    // The count comes from the file: the vector grows with the samples found, never ahead of them.
    samples.reserve(std::min<uint32_t>(count, 1u << 16));
    const MediaData &media = track.data().media;
    // Walk the chunks once rather than locating each sample on its own.
    const auto &runs = media.sampleToChunk.entries;
    const auto &offsets = media.chunkOffsets.offsets;
    uint32_t index = 0;
    for (size_t run = 0; run < runs.size() && index < count; ++run) {
        // A run lasts until the chunk before the next run's first, and the last run until the
        // final chunk. With 5 chunks and runs starting at 1 and 3, they cover chunks 1 to 2 and 3
        // to 5.
        const uint64_t lastChunk = run + 1 < runs.size() ? uint64_t(runs[run + 1].firstChunk) - 1 : offsets.size();
        for (uint64_t chunk = runs[run].firstChunk; chunk <= lastChunk && chunk <= offsets.size() && index < count;
             ++chunk) {
            // Samples lie back to back in a chunk: one at 1000 with sizes 100 and 50 puts them at
            // 1000 and 1100.
            uint64_t offset = offsets[size_t(chunk - 1)];
            for (uint32_t i = 0; i < runs[run].samplesPerChunk && index < count; ++i, ++index) {
                SampleRecord record;
                record.offset = offset;
                record.sizeBytes = track.sampleSize(index);
                record.descriptionIndex = runs[run].descriptionIndex;
                offset += record.sizeBytes;
                samples.push_back(record);
            }
        }
    }
    // Durations, composition offsets and sync flags by their runs.
    size_t at = 0;
    for (const TimeToSampleAtom::Entry &entry : media.timeToSample.entries)
        for (uint32_t i = 0; i < entry.sampleCount && at < samples.size(); ++i)
            samples[at++].duration = entry.sampleDuration;
    if (media.compositionOffsets) {
        at = 0;
        for (const CompositionOffsetAtom::Entry &entry : media.compositionOffsets->entries)
            for (uint32_t i = 0; i < entry.sampleCount && at < samples.size(); ++i)
                samples[at++].compositionOffset = entry.offset;
    }
    // A table that is present, even an empty one, names the only sync samples, so all flags are
    // cleared first. Without a table the records keep their default.
    if (media.syncSamples) {
        for (SampleRecord &record : samples)
            record.sync = false;
        for (uint32_t number : media.syncSamples->sampleNumbers)
            if (number >= 1 && number <= samples.size())
                samples[number - 1].sync = true;
    }
    return samples;
}

void MovieSamples::compact(Track &track, const std::vector<SampleRecord> &samples)
{
    MediaData &media = track.m_data.media;
    // The old total and header duration are taken before the tables are cleared, as the choice of
    // the new header duration below depends on both.
    uint64_t timedBefore = 0;
    for (const TimeToSampleAtom::Entry &entry : media.timeToSample.entries)
        timedBefore += uint64_t(entry.sampleCount) * entry.sampleDuration;
    const uint64_t headerBefore = media.header.duration;
    media.timeToSample.entries.clear();
    media.sampleToChunk.entries.clear();
    media.chunkOffsets.offsets.clear();
    media.sampleSizes.sizes.clear();
    media.sampleSizes.uniformSize = 0;
    media.sampleSizes.sampleCount = uint32_t(samples.size());
    bool anyComposition = false;
    bool allSync = true;
    // Starting false for an empty list keeps front() from being called on it below.
    bool uniform = !samples.empty();
    uint64_t duration = 0;
    for (const SampleRecord &record : samples) {
        anyComposition = anyComposition || record.compositionOffset != 0;
        allSync = allSync && record.sync;
        uniform = uniform && record.sizeBytes == samples.front().sizeBytes;
        duration += record.duration;
        auto &stts = media.timeToSample.entries;
        if (!stts.empty() && stts.back().sampleDuration == record.duration)
            ++stts.back().sampleCount;
        else
            stts.push_back({1, record.duration});
    }
    // A uniform size of 0 means that sizes are listed one by one, so samples that are all empty
    // still get a list of zeros.
    if (uniform && samples.front().sizeBytes > 0)
        media.sampleSizes.uniformSize = samples.front().sizeBytes;
    else
        for (const SampleRecord &record : samples)
            media.sampleSizes.sizes.push_back(record.sizeBytes);
    media.compositionOffsets.reset();
    if (anyComposition) {
        CompositionOffsetAtom ctts;
        for (const SampleRecord &record : samples) {
            if (!ctts.entries.empty() && ctts.entries.back().offset == record.compositionOffset)
                ++ctts.entries.back().sampleCount;
            else
                ctts.entries.push_back({1, record.compositionOffset});
        }
        media.compositionOffsets = std::move(ctts);
    }
    media.syncSamples.reset();
    // When no sample is sync the table is kept, though empty, because a missing table means that
    // every sample is.
    if (!allSync) {
        SyncSampleAtom stss;
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i].sync)
                stss.sampleNumbers.push_back(uint32_t(i + 1));
        media.syncSamples = std::move(stss);
    }
    // Chunks: contiguous samples of one description.
    std::vector<uint32_t> chunkSampleCounts;
    std::vector<uint32_t> chunkDescriptions;
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool continues = i > 0 && samples[i].descriptionIndex == samples[i - 1].descriptionIndex
                               && samples[i].offset == samples[i - 1].offset + samples[i - 1].sizeBytes;
        if (continues) {
            ++chunkSampleCounts.back();
        } else {
            media.chunkOffsets.offsets.push_back(samples[i].offset);
            chunkSampleCounts.push_back(1);
            chunkDescriptions.push_back(samples[i].descriptionIndex);
        }
    }
    // An entry is written only where the layout changes: chunks of 2, 2 and 1 samples with one
    // description give entries at chunks 1 and 3.
    for (size_t c = 0; c < chunkSampleCounts.size(); ++c) {
        auto &stsc = media.sampleToChunk.entries;
        if (!stsc.empty() && stsc.back().samplesPerChunk == chunkSampleCounts[c]
            && stsc.back().descriptionIndex == chunkDescriptions[c])
            continue;
        stsc.push_back({uint32_t(c + 1), chunkSampleCounts[c], chunkDescriptions[c]});
    }
    media.chunkOffsets.wide = false;
    for (uint64_t offset : media.chunkOffsets.offsets)
        media.chunkOffsets.wide = media.chunkOffsets.wide || offset > 0xFFFFFFFFull;
    // A media whose header ends inside its last sample (GStreamer's timecode sample spans the whole movie,
    // the header the pictures' length) keeps that end while its samples keep their timing.
    const uint64_t lastDuration = samples.empty() ? 0 : samples.back().duration;
    // For samples totalling 1000 with a last one of 400, a header of 700 ends inside that last
    // sample (300 is less than 400) and is kept. A header of 500 becomes 1000, and so does any
    // header if the total was not 1000 before.
    const bool headerCutsLastSample
        = headerBefore > 0 && headerBefore < duration && duration - headerBefore < lastDuration;
    media.header.duration = duration == timedBefore && headerCutsLastSample ? headerBefore : duration;
    track.indexTables();
}

void MovieSamples::recomputeDurations(Movie &movie)
{
    uint64_t longest = 0;
    for (const std::unique_ptr<Track> &track : movie.m_tracks) {
        TrackData &data = track->m_data;
        uint64_t duration = 0;
        // The edit list decides when there is one, even over a longer media; negative segments
        // count as 0, so 600, -1 and 300 make 900.
        if (data.editList) {
            for (const EditListAtom::Entry &entry : data.editList->entries)
                duration += uint64_t(std::max<int64_t>(entry.segmentDuration, 0));
        } else if (data.media.present) {
            // The media's duration is in its own time scale: 90000 at 30000 per second becomes
            // 1800 in a movie of 600.
            duration = uint64_t(MovieTime(int64_t(data.media.header.duration), int32_t(data.media.header.timeScale))
                                    .convertedTo(movie.timeScale())
                                    .timeValue);
        } else {
            duration = data.header.duration;
        }
        data.header.duration = duration;
        longest = std::max(longest, duration);
    }
    movie.m_header.duration = longest;
}

} // namespace platform
