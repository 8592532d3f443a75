#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class QIODevice;

namespace platform {
class Movie;
} // namespace platform

// Changes the frame rate of a movie: time scales, durations, sample durations, composition offsets,
// edit lists, sound rates and the timecode frame duration are rewritten so that the same frames play at
// the target rate, in the same order, and the sound follows. Tracks of timed text (chapters) move onto
// the pictures' new time grid, so that every chapter stays on its frame.
//
// The saved file is conformed in place: the movie header is read with the model's bounded parser and
// every new value is worked out and checked before the first byte is written; the file keeps its size
// and layout. The open movie is conformed through the same computation. Either is refused, with nothing
// changed, for a file that cannot be opened for writing, an atom the conform does not understand (a
// header version above 1, a sample table of more than 9999 entries or one that runs past its atom), a
// result that does not fit its field, a rate not above 0, frames that would be shown in another order,
// compressed sound that states its own sample rate inside its stream (AAC and the like: it would be left
// with two rates), and samples kept in movie fragments (the movie is conformed once it has been saved).
class TWConformController
{
public:
    // errorText, when given, receives the reason of a refusal as a sentence for the person (it stays empty
    // when the file is missing or empty).
    static bool conformFile(const QString &path, double fromFrameRate, double toFrameRate, QString *errorText);
    static bool conformFile(const QString &path, double fromFrameRate, double toFrameRate);

    // Conforms the open movie from its own frame rate to the target, as conformFile would its saved file
    // ("conformStripEDTS" included). False, with the movie unchanged, when the movie already has that rate,
    // the target is below 1 or the conform is refused.
    static bool conformMovie(platform::Movie &movie, double toFrameRate, QString *errorText = nullptr);

    // True when the first video sample of the movie lasts 50 units on its own (a slow-motion recording
    // whose frames are to be 100) and the duration given is 100.
    static bool shouldRetimeVideoTrackSamplesForMovie(const platform::Movie &movie, uint32_t newSampleDuration);

    // Writes the duration over every entry of the first video sample table ("moov", "trak", "mdia",
    // "minf", "stbl", "stts"), within the table's atom. False when the file cannot be opened for
    // writing, has no such table, or its entry count runs past the atom (nothing is written then).
    static bool retimeVideoTrackSamplesForMovieFile(const QString &path, uint32_t newSampleDuration);

    // The offset of the header of the path's last atom, entering the others on the way; 0 when it is not
    // found. Atoms of size 0 reach to the end of the file; 64-bit sizes are read.
    static uint64_t positionOfAtom(const QStringList &atomPath, QIODevice &file);

    // The rate as the conform compares it: 23.9 < r < 24 is 23.976, 29.9 < r < 30 is 29.97 and
    // 59.9 < r < 60 is 59.94.
    static double normalisedRate(double rate);
};
