#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

class Movie;

// The sound of a movie as interleaved signed 16-bit PCM at a fixed rate and channel count, for a player,
// from a chosen time on. A file gives its first sound stream; a movie as it is in memory gives the mix of
// its enabled sound tracks, each placed by its own edits and scaled by its volume (a movie whose sound
// tracks are all disabled has no sound). One thread at a time; a movie is copied when opened, on the
// thread that holds it.
class AudioDecoder
{
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = kChannels * 2;

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // False with an error text when the file cannot be read or has no sound.
    bool open(const QString &moviePath, QString &errorText);
    // False with an error text when the movie has no enabled sound track that can be decoded.
    bool open(const Movie &movie, QString &errorText);
    bool isOpen() const;
    // Sound tracks that cannot be played, and why.
    QStringList problems() const;
    // Decoding goes on from this time (seconds from the movie's start).
    bool seek(double seconds);
    // Up to maxBytes of PCM (whole frames); empty at the end of the sound or on an error.
    QByteArray read(int maxBytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
