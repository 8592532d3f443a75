#pragma once

#include "Movie.h"

#include <cstdint>

// Playback settings kept in the movie's user data ('play', 'aclo', 'aqui', 'ctyp', 'apmd') and the
// picture transforms of its video tracks. They change the open movie only and leave its editable flag
// as they found it.
class TWQuickTimeEditing
{
public:
    // The code answered when a movie stores no controller type or aperture mode.
    static constexpr uint32_t unknownCode = platform::fourCC("????");
    // The code that the operations' log lines give for an edit the movie refused (the model reports its
    // reason as text; the lines carry a number, as the player's did).
    static constexpr int16_t editRefusedCode = -50;

    static bool autoPlay(const platform::Movie &movie);
    static bool autoClose(const platform::Movie &movie);
    static bool autoQuit(const platform::Movie &movie);
    static bool setAutoPlay(bool autoPlay, platform::Movie &movie);
    static bool setAutoClose(bool autoClose, platform::Movie &movie);
    static bool setAutoQuit(bool autoQuit, platform::Movie &movie);

    static uint32_t movieControllerType(const platform::Movie &movie);
    static bool setMovieControllerNone(platform::Movie &movie);
    static bool setMovieControllerDefault(platform::Movie &movie);

    // 'clas', 'clea', 'prod' or 'enco'.
    static uint32_t apertureModeForMovie(platform::Movie &movie);
    static bool setApertureMode(uint32_t apertureMode, platform::Movie &movie);

    static void rotateMovieLeft(platform::Movie &movie);
    static void rotateMovieRight(platform::Movie &movie);
    static void flipMovie(platform::Movie &movie);
    static void flopMovie(platform::Movie &movie);
};
