#pragma once

#include "FrameReader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantryframescan {

// Reads the frames of a started FrameReader on a thread of its own, a few frames ahead of the caller, so
// that decoding and converting the next frame overlap with the checks of the current one. next() hands
// the frames out in order; after the last one it returns false, and status() and errorText() are the
// reader's. The reader belongs to the prefetcher's thread from construction until the destructor, which
// stops it and waits for it.
class FramePrefetcher
{
public:
    explicit FramePrefetcher(platform::FrameReader &reader, size_t depth = 2);
    ~FramePrefetcher();
    FramePrefetcher(const FramePrefetcher &) = delete;
    FramePrefetcher &operator=(const FramePrefetcher &) = delete;

    bool next(platform::FramePixels &pixels);
    platform::FrameReader::Status status();
    QString errorText();

private:
    void read();

    platform::FrameReader &m_reader;
    const size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<platform::FramePixels> m_frames;
    bool m_ended = false;
    bool m_stopping = false;
    platform::FrameReader::Status m_status = platform::FrameReader::Status::Reading;
    QString m_errorText;
    std::thread m_thread;
};

} // namespace vantryframescan
