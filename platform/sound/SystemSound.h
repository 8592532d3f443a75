#pragma once

#include <QString>

#include <functional>

namespace platform {

// The named system sounds ("Glass"): WAV files "<name>.wav" in the Sounds folder of the user's Library, then of
// the local Library, then of the system Library, then among the sounds the suite ships in its sources (a build
// that is not installed). Played through Qt Multimedia on the main thread, without waiting.
class SystemSound
{
public:
    // The file of the sound; empty when there is none.
    static QString pathForSound(const QString &name);
    // Starts playing the sound from any thread; false when there is no such sound. Whether the machine has a
    // sound output is not waited for: a sound that cannot be played is written to the system log.
    static bool play(const QString &name);

    // Tests watch what is played: the player receives the sound's file instead of the sound output.
    static void setPlayerForTesting(std::function<void(const QString &file)> player);
};

} // namespace platform
