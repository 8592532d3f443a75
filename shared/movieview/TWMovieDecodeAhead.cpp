/*
 * Draws the coming frames of a playing movie on a worker thread and hands them to the view through
 * a short queue. restart() sets the start, rate and size, run() draws one frame after another into
 * the queue, and take() removes the frames the view has reached. m_mutex guards the state the two
 * threads share and is released while a frame is drawn; m_changed announces changes in both
 * directions. A generation number ties each drawing to the restart it was begun under, so that a
 * late result is thrown away.
 */
#include "TWMovieDecodeAhead.h"

#include "MovieRenderer.h"

#include <pthread.h>

#include <algorithm>

// The frame length is kept at 1 or more because frameDueAt() divides by it, and the last start at
// 0 or more so that the clamp there has a valid range.
TWMovieDecodeAhead::TWMovieDecodeAhead(platform::MovieRenderer &renderer,
                                       int32_t timeScale,
                                       int64_t frameLength,
                                       int64_t lastFrameStart)
    : m_renderer(renderer)
    , m_timeScale(timeScale)
    , m_frameLength(std::max<int64_t>(1, frameLength))
    , m_lastFrameStart(std::max<int64_t>(0, lastFrameStart))
{
    // Nothing is drawn until the view says where to start.
    m_next = -1;
    m_wanted = -1;
    // Started last, since run() reads the fields set above as soon as it has the lock.
    m_thread = std::thread([this] { run(); });
}

TWMovieDecodeAhead::~TWMovieDecodeAhead()
{
    {
        // Set under the lock, so the worker cannot test m_stop, miss the notification and then
        // sleep for good. A drawing in progress is finished first, so join() may take as long as
        // one frame.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// The caller holds m_mutex. The new generation disowns a frame being drawn right now, which cannot
// be interrupted. A rate of 0 becomes 1, so the clock always advances.
void TWMovieDecodeAhead::restartLocked(int64_t start, double position, double rate, const QSize &size)
{
    ++m_generation;
    m_queue.clear();
    m_drawing.reset();
    m_direction = rate < 0 ? -1 : 1;
    m_rate = rate == 0.0 ? 1.0 : rate;
    m_startPosition = position;
    m_startClock = std::chrono::steady_clock::now();
    m_waitForFirst = true;
    m_size = size;
    m_next = start;
    m_wanted = start;
    m_changed.notify_all();
}

void TWMovieDecodeAhead::restart(int64_t start, double position, double rate, const QSize &size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    restartLocked(start, position, rate, size);
}

// Needs m_mutex held. With 30000 units a second, frames of 1001 and a start at 0, 0.1 s at rate 1
// is position 3000; 3000 / 1001 is 2, so the frame due starts at 2002. Positions outside the movie
// are clamped to its first or last frame.
int64_t TWMovieDecodeAhead::frameDueAt(std::chrono::steady_clock::time_point when) const
{
    const double seconds = std::chrono::duration<double>(when - m_startClock).count();
    const double position = m_startPosition + seconds * m_rate * double(m_timeScale);
    const int64_t frame = (std::clamp<int64_t>(int64_t(position), 0, m_lastFrameStart) / m_frameLength) * m_frameLength;
    return std::min(frame, m_lastFrameStart);
}

std::optional<TWMovieDecodeAhead::Frame> TWMovieDecodeAhead::take(int64_t start, const QSize &size)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (size != m_size || !inRange(m_wanted))
        restartLocked(start, m_startPosition, m_rate, size);
    // The wanted frame moves only in the direction of play here; the worker uses it to skip what
    // the view has already passed.
    if (beyond(start, m_wanted)) {
        m_wanted = start;
        m_changed.notify_all();
    }
    if (!m_waitForFirst) {
        // The latest frame that is due; nothing while the next one is late.
        std::optional<Frame> due;
        // With 1001, 2002 and 3003 queued and a start of 2002, forwards, the first two are
        // removed, 2002 is returned and 3003 stays.
        while (!m_queue.empty() && !beyond(m_queue.front().start, start)) {
            due = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (due)
            m_changed.notify_all();
        return due;
    }
    for (;;) {
        bool dropped = false;
        // Drawings of another size, and frames the view is already past, can never match, and
        // while they fill the queue the worker would not draw.
        while (!m_queue.empty() && (m_queue.front().size != size || beyond(start, m_queue.front().start))) {
            m_queue.pop_front();
            dropped = true;
        }
        if (!m_queue.empty() && m_queue.front().start == start) {
            Frame frame = std::move(m_queue.front());
            m_queue.pop_front();
            m_waitForFirst = false;
            m_changed.notify_all();
            return frame;
        }
        if (dropped)
            m_changed.notify_all();
        // Passed already (what is queued, drawn or next lies beyond it): draw again from there.
        const bool passed
            = !m_queue.empty() || (m_drawing && beyond(*m_drawing, start)) || (!m_drawing && beyond(m_next, start));
        if (passed)
            restartLocked(start, m_startPosition, m_rate, size);
        // Releases the mutex so that the worker can draw. The conditions are tested again after
        // each wake-up, so a wake-up for another reason does no harm.
        m_changed.wait(lock);
    }
}

void TWMovieDecodeAhead::run()
{
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // Behind what the view wants: skip to it.
        if (inRange(m_wanted) && beyond(m_wanted, m_next))
            m_next = m_wanted;
        // Fallen behind the clock with nothing drawn ahead: skip to the frame due once this one is drawn.
        if (!m_waitForFirst && m_queue.empty() && inRange(m_next)) {
            const auto now = std::chrono::steady_clock::now();
            if (beyond(frameDueAt(now), m_next))
                m_next = frameDueAt(now + m_drawTime);
        }
        // Idle while the queue is full, the next frame lies outside the movie or there is no size
        // to draw at. Something that changes one of these has to notify m_changed, or the worker
        // sleeps on.
        if (m_queue.size() >= kDepth || !inRange(m_next) || m_size.isEmpty()) {
            m_changed.wait(lock);
            continue;
        }
        // Everything the drawing needs is copied before the lock goes, because restart() may
        // change the fields meanwhile.
        const uint64_t generation = m_generation;
        Frame frame;
        frame.start = m_next;
        frame.size = m_size;
        m_drawing = frame.start;
        const auto began = std::chrono::steady_clock::now();
        lock.unlock();
        frame.image = m_renderer.imageAtTime(
            frame.start, m_timeScale, frame.size, platform::MovieRenderer::Conversion::Fast, frame.errorText);
        const auto drawTime = std::chrono::steady_clock::now() - began;
        lock.lock();
        // A running average that gives the newest drawing a quarter of the weight: an average of
        // 20 ms followed by 40 ms becomes 25 ms.
        m_drawTime = (m_drawTime * 3 + drawTime) / 4;
        // The restart has already set m_next and m_drawing for its own generation, so they must
        // not be overwritten here.
        if (generation != m_generation)
            continue; // dropped meanwhile
        m_drawing.reset();
        // Past either end of the movie this leaves the valid range, and the worker then waits for
        // a restart.
        m_next = frame.start + m_direction * m_frameLength;
        m_queue.push_back(std::move(frame));
        m_changed.notify_all();
    }
}
