#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
class MovieRenderer;
} // namespace platform

// Playback's decode-ahead: a worker thread draws the frames that come next through the movie view's
// renderer (which holds its own copy of the movie) into a small queue, so that the view's thread only
// paints. The view hands the renderer over for as long as this object lives and does not touch it
// meanwhile; the destructor stops and joins the thread.
//
// Frames are addressed by their start on the view's frame grid (multiples of the frame length, in the
// movie's time scale) and go in the direction of play. When the view wants a frame the worker has not
// reached, the worker jumps to it; when it wants one the worker has passed (a seek backwards, a new
// size), the queue is dropped and the worker starts again from there.
class TWMovieDecodeAhead
{
public:
    struct Frame
    {
        int64_t start = 0;
        QSize size;
        QImage image; // null when drawing failed
        QString errorText;
    };

    // Frames from 0 to lastFrameStart, frameLength apart, drawn at timeScale.
    TWMovieDecodeAhead(platform::MovieRenderer &renderer,
                       int32_t timeScale,
                       int64_t frameLength,
                       int64_t lastFrameStart);
    ~TWMovieDecodeAhead();
    TWMovieDecodeAhead(const TWMovieDecodeAhead &) = delete;
    TWMovieDecodeAhead &operator=(const TWMovieDecodeAhead &) = delete;

    // Drops what was drawn and draws on from `start` in `direction` (1 forwards, -1 backwards) at `size`.
    void restart(int64_t start, int direction, const QSize &size);
    // The frame starting at `start` drawn at `size`, waiting for the worker when it is not drawn yet;
    // frames before it are dropped.
    Frame take(int64_t start, const QSize &size);

    // The worker threads' name, as the system lists them.
    static constexpr const char *kThreadName = "tw-decode-ahead";
    // Frames drawn ahead at most.
    static constexpr size_t kDepth = 4;

private:
    void run();
    bool beyond(int64_t a, int64_t b) const { return m_direction > 0 ? a > b : a < b; }
    bool inRange(int64_t start) const { return start >= 0 && start <= m_lastFrameStart; }
    void restartLocked(int64_t start, int direction, const QSize &size);

    platform::MovieRenderer &m_renderer;
    const int32_t m_timeScale;
    const int64_t m_frameLength;
    const int64_t m_lastFrameStart;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Frame> m_queue;
    uint64_t m_generation = 0;
    int64_t m_next = 0;
    int64_t m_wanted = 0;
    std::optional<int64_t> m_drawing; // the frame the worker draws now, in this generation
    int m_direction = 1;
    QSize m_size;
    bool m_stop = false;
    std::thread m_thread;
};
