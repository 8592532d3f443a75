#pragma once

#include "Movie.h"

#include <cstdint>

// A range of sound tracks to keep: the first location + length stay.
struct TWTrackRange
{
    uint32_t location = 0;
    uint32_t length = 0;
};

// The one-click repairs and clean-ups of the editor's and the batch's quick tasks. Each takes the movie
// first and changes the open movie only.
class TWQuickTaskController
{
public:
    static int removeEmptyTracks(platform::Movie &movie);
    static int removeAllTimecodeTracks(platform::Movie &movie);
    static int removeAllAudioTracks(platform::Movie &movie, TWTrackRange exceptRange);
    static int disableAllAudioTracks(platform::Movie &movie, TWTrackRange exceptRange);
    static void enableAllAudioTracks(platform::Movie &movie);
    static void removeGammaCorrection(platform::Movie &movie);
    static void removeApertureDimensions(platform::Movie &movie);
    // The tasks that make something from what the movie holds answer false, with the reason logged, when
    // it holds nothing to make it from (no creation date, no user data timecode, no ARRI reel).
    static bool timecodeTrackFromCreationTime(platform::Movie &movie);
    static bool timecodeTrackFromFileCreationTime(platform::Movie &movie);
    static bool addTimecodeTrackFromUserDataField(platform::Movie &movie);
    static void stripAdobeXMPMetadata(platform::Movie &movie);
    static bool copyARRIReelToFCPXReel(platform::Movie &movie);
    static void setARRIGammaToLogC(platform::Movie &movie);
};
