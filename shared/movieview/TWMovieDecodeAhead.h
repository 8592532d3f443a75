#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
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
// movie's time scale) and go in the direction of play. The worker follows the playing clock: when it has
// fallen behind, it skips to the frame that will be due once drawn rather than draw frames already past.
// The first frame after a (re)start is the one the view waits for; after that the view shows the latest
// frame that is due and keeps the picture it has while the next one is late.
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

    // Drops what was drawn and draws on from the frame at `start` at `size`, the clock running from
    // `position` (time units) at `rate` (negative: backwards).
    void restart(int64_t start, double position, double rate, const QSize &size);
    // The frame due at `start` drawn at `size`: the latest drawn frame up to it (frames before that one
    // are dropped), or nothing while it is late. Right after a restart (or at a new size), it waits for the
    // frame at `start` itself.
    std::optional<Frame> take(int64_t start, const QSize &size);

    // The worker threads' name, as the system lists them.
    static constexpr const char *kThreadName = "tw-decode-ahead";
    // Frames drawn ahead at most.
    static constexpr size_t kDepth = 4;

private:
    void run();
    bool beyond(int64_t a, int64_t b) const { return m_direction > 0 ? a > b : a < b; }
    bool inRange(int64_t start) const { return start >= 0 && start <= m_lastFrameStart; }
    void restartLocked(int64_t start, double position, double rate, const QSize &size);
    int64_t frameDueAt(std::chrono::steady_clock::time_point when) const;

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
    double m_rate = 1.0;
    double m_startPosition = 0.0;
    std::chrono::steady_clock::time_point m_startClock;
    std::chrono::steady_clock::duration m_drawTime{}; // how long drawing a frame took lately
    bool m_waitForFirst = true;
    QSize m_size;
    bool m_stop = false;
    std::thread m_thread;
};
