#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class QIODevice;

// Changes the frame rate of a saved movie file in place: time scales, durations, edit lists, sample
// durations, sound rates and the timecode frame duration are rewritten where they lie, so that the
// same frames play at the target rate and the sound follows. The file keeps its size and layout.
//
// Every field is read and every new value worked out before the first byte is written; a file that
// cannot be opened for writing, an atom this conform does not understand (a header version above 1,
// a sample table of more than 9999 entries or one that runs past its atom), a result that does not
// fit its field, or a rate not above 0 make the answer false with the file untouched.
class TWConformController
{
public:
    static bool conformFile(const QString &path, double fromFrameRate, double toFrameRate);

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
