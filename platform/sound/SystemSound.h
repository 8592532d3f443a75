#pragma once

#include <QString>

#include <functional>

namespace platform {

// The named system sounds ("Glass", "Sosumi"): WAV files "<name>.wav" in the Sounds folder of the user's Library,
// then of the local Library, then of the system Library, then among the sounds the suite ships in its sources (a
// build that is not installed). Played through Qt Multimedia on the main thread, without waiting.
class SystemSound
{
public:
    // The file of the sound; empty when there is none.
    static QString pathForSound(const QString &name);
    // Starts playing the sound from any thread; false when there is no such sound. Whether the machine has a
    // sound output is not waited for: a sound that cannot be played is written to the system log.
    static bool play(const QString &name);
    // The same, and finished is called once on the main thread when the sound has ended: after playing, at once
    // where the machine has no sound output, and when the sound could not be played. Not called when the answer
    // is false.
    static bool play(const QString &name, std::function<void()> finished);

    // Tests watch what is played: the player receives the sound's file instead of the sound output (a sound
    // started with a finished call ends at once).
    static void setPlayerForTesting(std::function<void(const QString &file)> player);
    // The same, with the finished call handed to the player, which decides when the sound ends.
    static void setPlayerWithCompletionForTesting(
        std::function<void(const QString &file, std::function<void()> finished)> player);
};

} // namespace platform
