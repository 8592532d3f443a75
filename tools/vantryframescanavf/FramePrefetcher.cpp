/*
 * Moves frames from a reader thread to the caller through a bounded queue. One mutex guards the
 * queue and the end state, and one condition variable signals both directions: frame added or
 * ended, and room made or stopping.
 */
#include "FramePrefetcher.h"

#include <algorithm>

namespace vantryframescan {

// The thread is the last member, so the queue, mutex and flags exist before read() starts using
// them.
FramePrefetcher::FramePrefetcher(platform::FrameReader &reader, size_t depth)
    : m_reader(reader)
    , m_depth(std::max<size_t>(depth, 1))
    , m_thread([this] { read(); })
{}

FramePrefetcher::~FramePrefetcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FramePrefetcher::read()
{
    for (;;) {
        platform::FramePixels pixels;
        // Reading happens outside the lock, so next() can take queued frames meanwhile.
        const bool read = m_reader.readNextFrame(pixels);
        std::unique_lock lock(m_mutex);
        if (!read) {
            m_ended = true;
            m_status = m_reader.status();
            m_errorText = m_reader.errorText();
            m_changed.notify_all();
            return;
        }
        m_frames.push_back(std::move(pixels));
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_stopping || m_frames.size() < m_depth; });
        if (m_stopping)
            return;
    }
}

bool FramePrefetcher::next(platform::FramePixels &pixels)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_frames.empty() || m_ended; });
    // Frames still queued after the end are handed out first; false means ended and empty.
    if (m_frames.empty())
        return false;
    pixels = std::move(m_frames.front());
    m_frames.pop_front();
    m_changed.notify_all();
    return true;
}

platform::FrameReader::Status FramePrefetcher::status()
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

QString FramePrefetcher::errorText()
{
    std::lock_guard lock(m_mutex);
    return m_errorText;
}

} // namespace vantryframescan
