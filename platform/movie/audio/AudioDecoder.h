#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

// The sound of a movie file as interleaved signed 16-bit PCM at a fixed rate and channel count, for a
// player: the first sound stream is decoded and resampled from a chosen time on. One thread at a time.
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
    bool isOpen() const;
    // Decoding goes on from this time (seconds from the movie's start).
    bool seek(double seconds);
    // Up to maxBytes of PCM (whole frames); empty at the end of the sound or on an error.
    QByteArray read(int maxBytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
