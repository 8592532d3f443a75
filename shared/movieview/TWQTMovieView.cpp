/*
 * Shows a movie with a controller bar and plays it by advancing a clock on a timer. The current
 * time is kept in units of the movie's time scale, and m_position holds the same time with its
 * fraction during play. setRate() starts and stops everything that runs: timer, sound and
 * decode-ahead worker. tick() advances the position and calls moveTo(), which asks for a repaint
 * when another frame is due; painting then fetches the picture through currentImage(). While the
 * worker exists it alone uses the renderer, so it has to be gone before the view draws directly or
 * replaces the renderer.
 */
#include "TWQTMovieView.h"

#include "AudioDecoder.h"
#include "Movie.h"
#include "MovieRenderer.h"
#include "TWMovieDecodeAhead.h"
#include "TWMovieSlider.h"
#include "TWQuickTime.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaDevices>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

// The picture area: paints the movie view's picture, letterboxed on black.
class TWMoviePictureArea : public QWidget
{
public:
    explicit TWMoviePictureArea(TWQTMovieView *view)
        : QWidget(view)
        , m_view(view)
    {
        setMinimumSize(160, 90);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Tells Qt not to clear the background first, so paintEvent() has to cover the whole area
        // itself, which the black fill does.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        // Painting is what fetches the picture: this call may decode a frame or take one from the
        // worker.
        const QImage image = m_view->currentImage();
        if (image.isNull())
            return;
        // Drawn at its own size (it was rendered to fit), centred.
        QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, image);
    }

private:
    TWQTMovieView *m_view;
};

namespace {

// Fractions are cut off and negative times shown as zero: 3725.9 gives 01:02:05.
QString clockText(double seconds)
{
    const int whole = int(std::max(0.0, seconds));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TWQTMovieView::TWQTMovieView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_picture = new TWMoviePictureArea(this);
    layout->addWidget(m_picture, 1);
    m_controller = new QWidget(this);
    auto *column = new QVBoxLayout(m_controller);
    column->setContentsMargins(4, 2, 4, 2);
    column->setSpacing(0);
    auto *bar = new QHBoxLayout;
    m_playButton = new QToolButton(m_controller);
    m_playButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_playButton->setAutoRaise(true);
    // The button and the slider take no focus, so that key presses keep going to the view's
    // keyPressEvent().
    m_playButton->setFocusPolicy(Qt::NoFocus);
    m_slider = new TWMovieSlider(m_controller);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_timeLabel = new QLabel(clockText(0), m_controller);
    bar->addWidget(m_playButton);
    bar->addWidget(m_slider, 1);
    bar->addWidget(m_timeLabel);
    column->addLayout(bar);
    m_statusLabel = new QLabel(m_controller);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setObjectName(QStringLiteral("movieViewStatus"));
    m_statusLabel->hide();
    column->addWidget(m_statusLabel);
    layout->addWidget(m_controller);
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (m_rate != 0.0f)
            pause();
        else
            play();
    });
    // Dragged or clicked: the slider's own changes move the movie (the view's updates are blocked).
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Slider positions count frames, so position 3 with frames of 40 units is time 120.
        setCurrentTime(platform::MovieTime(int64_t(value) * frameLength(), m_timeScale));
    });
    // The default timer type may be off by 5 percent. tick() measures the real elapsed time
    // anyway, so lateness affects smoothness but not speed.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TWQTMovieView::tick);
}

TWQTMovieView::~TWQTMovieView()
{
    m_decodeAhead.reset(); // before the renderer it draws with
    stopSound();
    if (m_fullScreenHost)
        delete m_fullScreenHost.data();
}

// Without video the grid is a tenth of a second, 60 units at a scale of 600. The result is at
// least 1, so callers can divide by it.
int64_t TWQTMovieView::frameLength() const
{
    if (m_frameLength > 0)
        return m_frameLength;
    return std::max<int64_t>(1, m_timeScale / 10);
}

// With a duration of 1000 and frames of 40, 999 / 40 is 24, so the last start is 960. Without the
// - 1, the result would be 1000, where no frame starts. An empty movie gives 0.
int64_t TWQTMovieView::lastFrameStart() const
{
    const int64_t frame = frameLength();
    const int64_t last = std::max<int64_t>(0, m_durationValue - 1);
    return (last / frame) * frame;
}

// Replaces the movie. With keepTime, the time, the selection and a running playback carry over;
// otherwise it stops at 0 with nothing selected.
void TWQTMovieView::setMovie(const platform::Movie &movie, bool keepTime)
{
    // Time and rate are read first, because pause() sets the rate to 0 and the time scale changes
    // below.
    const platform::MovieTime time = currentTime();
    const float rate = m_rate;
    // Also ends the decode-ahead worker, which holds a reference to the renderer replaced below.
    pause();
    m_hasMovie = true;
    m_timeScale = movie.timeScale() > 0 ? movie.timeScale() : 600;
    m_durationValue = std::max<int64_t>(0, movie.duration().timeValue);
    m_frameRate = TWQuickTime::fpsForMovie(movie);
    m_frameLength
        = movie.tracksOfMediaType(platform::MediaType::video).empty() ? 0 : TWQuickTime::frameLengthForMovie(movie);
    m_image = QImage();
    m_imageFrameStart = -1;
    m_framesDrawn = 0;
    m_pictureError.clear();
    m_soundProblems.clear();
    QString error;
    // A failed open leaves no renderer at all, so the view shows black and the error text rather
    // than the old movie.
    auto renderer = std::make_unique<platform::MovieRenderer>();
    if (renderer->open(movie, error))
        m_renderer = std::move(renderer);
    else {
        m_renderer.reset();
        m_pictureError = error;
    }
    // The sound is opened when it is first played, from a copy taken now.
    m_audio.reset();
    m_soundMovie.reset();
    // With no enabled sound track there is no copy, and openSound() then reports that there is
    // nothing to play.
    for (const std::shared_ptr<platform::Track> &track : movie.tracksOfMediaType(platform::MediaType::sound))
        if (track->isEnabled())
            m_soundMovie = movie.copy();
    // The old time is converted to the new scale and limited to the new duration: 300 at 600 a
    // second becomes 15000 at 30000 a second.
    if (keepTime) {
        m_timeValue
            = std::clamp<int64_t>(time.timeScale > 0 ? time.convertedTo(m_timeScale).timeValue : 0, 0, m_durationValue);
    } else {
        m_timeValue = 0;
        m_selection = platform::MovieTimeRange();
    }
    m_position = double(m_timeValue);
    updateStatus();
    updateController();
    m_picture->update();
    // Resumed last, since setRate() uses the renderer, the duration, the time and the sound copy
    // set above.
    if (keepTime && rate != 0.0f)
        setRate(rate);
}

void TWQTMovieView::clearMovie()
{
    // First, so that the worker and the sound have stopped before the renderer and the decoder go.
    pause();
    m_hasMovie = false;
    m_renderer.reset();
    m_audio.reset();
    m_soundMovie.reset();
    m_soundProblems.clear();
    m_pictureError.clear();
    // Never 0, since the time label divides by the scale even without a movie.
    m_timeScale = 600;
    m_durationValue = 0;
    m_frameLength = 0;
    m_frameRate = 0.0;
    m_timeValue = 0;
    m_position = 0.0;
    m_selection = platform::MovieTimeRange();
    m_image = QImage();
    m_imageFrameStart = -1;
    updateStatus();
    updateController();
    m_picture->update();
}

// Collects the picture error, the renderer's problems and the sound problems, one to a line. A
// sound problem already listed is left out, and the label is hidden when nothing remains.
void TWQTMovieView::updateStatus()
{
    QStringList lines;
    if (!m_pictureError.isEmpty())
        lines << m_pictureError;
    if (m_renderer)
        lines << m_renderer->problems();
    for (const QString &problem : m_soundProblems)
        if (!lines.contains(problem))
            lines << problem;
    m_statusText = lines.join(QLatin1Char('\n'));
    m_statusLabel->setText(m_statusText);
    m_statusLabel->setVisible(!m_statusText.isEmpty());
}

platform::MovieTime TWQTMovieView::currentTime() const
{
    return platform::MovieTime(m_timeValue, m_timeScale);
}

void TWQTMovieView::moveTo(int64_t timeValue)
{
    m_timeValue = std::clamp<int64_t>(timeValue, 0, std::max<int64_t>(0, m_durationValue));
    updateController();
    // Repaints only for a different frame. While the worker is late, m_imageFrameStart stays
    // behind, so each tick gets here again and asks once more.
    if (shownFrameStart() != m_imageFrameStart)
        m_picture->update();
    // Sent on each call, also when the frame on screen stays the same or clamping leaves the time
    // unchanged.
    emit currentTimeChanged(currentTime());
    if (m_delegate)
        m_delegate->movieViewTimeDidChange(currentTime());
}

// Jumps to a time, during play as well. A time without a valid scale counts as 0, and values
// outside the movie are clamped to its ends.
void TWQTMovieView::setCurrentTime(const platform::MovieTime &time)
{
    const int64_t value = time.timeScale > 0 ? time.convertedTo(m_timeScale).timeValue : 0;
    m_position = double(std::clamp<int64_t>(value, 0, std::max<int64_t>(0, m_durationValue)));
    if (m_decodeAhead) {
        // Set ahead of the restart, because shownFrameStart() computes the frame from m_timeValue.
        m_timeValue = int64_t(m_position);
        m_decodeAhead->restart(shownFrameStart(), m_position, m_rate, pictureSize());
        // Matches no frame, so moveTo() repaints and the picture is fetched anew.
        m_imageFrameStart = -1;
    }
    // Sound already in the sink's buffer belongs to the old time. startSound() does nothing while
    // a sink exists and seeks to m_timeValue, hence the stop first and the new time in between.
    if (m_audioSink) {
        stopSound();
        m_timeValue = int64_t(m_position);
        startSound();
    }
    moveTo(value);
}

// Sound and worker are torn down on each call, even for an unchanged rate, and built anew for a
// rate other than 0. Without a movie the rate is forced to 0.
void TWQTMovieView::setRate(float rate)
{
    if (!m_hasMovie)
        rate = 0.0f;
    const bool changed = rate != m_rate;
    m_rate = rate;
    stopSound();
    m_decodeAhead.reset();
    if (m_rate == 0.0f) {
        m_timer.stop();
    } else {
        // Play from the start again when at the end (forwards) or at the start (backwards).
        if (m_rate > 0 && m_timeValue >= m_durationValue)
            m_timeValue = 0;
        if (m_rate < 0 && m_timeValue <= 0)
            m_timeValue = m_durationValue;
        // Taken after a possible wrap to the other end, and before the worker starts, which is
        // given this position.
        m_position = double(m_timeValue);
        startDecodeAhead();
        m_clock.restart();
        // Four ticks a frame, so that a frame change is noticed soon after it is due: 25 frames a
        // second gives 10 ms. The interval is never under 5 ms, which applies at 60, where a
        // quarter frame is about 4 ms.
        m_timer.start(std::max(5, int(1000.0 / std::max(1.0, m_frameRate > 0 ? m_frameRate : 30.0) / 4)));
        // Sound plays at normal speed only; other rates and reverse play are silent.
        if (m_rate == 1.0f)
            startSound();
    }
    m_playButton->setIcon(style()->standardIcon(m_rate != 0.0f ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    if (changed)
        emit rateChanged(m_rate);
}

void TWQTMovieView::startDecodeAhead()
{
    // Without a picture no worker is made, and time and sound run on by themselves.
    if (!m_renderer || !m_renderer->hasPicture())
        return;
    m_decodeAhead = std::make_unique<TWMovieDecodeAhead>(*m_renderer, m_timeScale, frameLength(), lastFrameStart());
    // The worker draws nothing until this first restart gives it a start and a size.
    m_decodeAhead->restart(shownFrameStart(), m_position, m_rate, pictureSize());
}

void TWQTMovieView::pause()
{
    setRate(0.0f);
}

// Paused first, which returns the renderer to the view. The step is one frame length from the
// current time, not from the frame's start: time 50 with frames of 40 goes to 90, in the frame
// starting at 80.
void TWQTMovieView::stepForward()
{
    pause();
    setCurrentTime(platform::MovieTime(m_timeValue + frameLength(), m_timeScale));
}

void TWQTMovieView::stepBackward()
{
    pause();
    setCurrentTime(platform::MovieTime(m_timeValue - frameLength(), m_timeScale));
}

void TWQTMovieView::gotoBeginning()
{
    pause();
    setCurrentTime(platform::MovieTime(0, m_timeScale));
}

void TWQTMovieView::gotoEnd()
{
    pause();
    // The time becomes the duration itself, for which shownFrameStart() gives the last frame.
    setCurrentTime(platform::MovieTime(m_durationValue, m_timeScale));
}

// Advances by the measured time, not by the timer's interval: 10 ms at rate 2 and 600 units a
// second is 12 units. The sum is a double because a tick may be less than one unit, as with 10 ms
// at 25 units a second, and would be lost in whole numbers.
void TWQTMovieView::tick()
{
    const double elapsedSeconds = double(m_clock.nsecsElapsed()) / 1e9;
    m_clock.restart();
    m_position += elapsedSeconds * double(m_rate) * double(m_timeScale);
    bool ended = false;
    if (m_position >= double(m_durationValue)) {
        m_position = double(m_durationValue);
        ended = true;
    } else if (m_position <= 0.0) {
        m_position = 0.0;
        ended = true;
    }
    // Tops up the sink with as many bytes as it has room for. If the decoder returns nothing,
    // nothing is written.
    if (m_audioSink && m_audioDevice && m_audio) {
        const int free = int(m_audioSink->bytesFree());
        if (free > 0) {
            const QByteArray pcm = m_audio->read(free);
            if (!pcm.isEmpty())
                m_audioDevice->write(pcm);
        }
    }
    moveTo(int64_t(m_position));
    // Stopped after the final time has been announced. The repaint that moveTo() asked for runs
    // later, when the worker is gone, so the view draws the last frame itself.
    if (ended)
        pause();
}

int64_t TWQTMovieView::shownFrameStart() const
{
    // The frame on screen is the last one that starts at or before the time; at the end, the last frame.
    if (m_timeValue >= m_durationValue)
        return lastFrameStart();
    const int64_t frame = frameLength();
    return (m_timeValue / frame) * frame;
}

// The largest size with the movie's proportions that fits the picture area, in device pixels. For
// 1920 x 1080 in an area of 800 x 600 at a ratio of 2, the limit is 1600 x 1200 and the result
// 1600 x 900. Empty when there is nothing to fit.
QSize TWQTMovieView::pictureSize() const
{
    if (!m_renderer || m_renderer->naturalSize().isEmpty())
        return {};
    const qreal ratio = m_picture->devicePixelRatioF();
    QSize size = m_renderer->naturalSize();
    size.scale(QSize(std::max(1, int(m_picture->width() * ratio)), std::max(1, int(m_picture->height() * ratio))),
               Qt::KeepAspectRatio);
    return size.isEmpty() ? QSize() : size;
}

// Called from painting. Returns the cached picture while frame and size are unchanged; otherwise
// it takes one from the worker or, when stopped, draws it on the calling thread.
QImage TWQTMovieView::currentImage()
{
    if (!m_renderer || !m_renderer->hasPicture())
        return {};
    const int64_t frameStart = shownFrameStart();
    const QSize size = pictureSize();
    if (size.isEmpty())
        return {};
    if (frameStart == m_imageFrameStart && size == m_imageSize)
        return m_image;
    QString error;
    QImage image;
    int64_t drawnStart = frameStart;
    if (m_decodeAhead) {
        // Playing: the latest frame the worker has drawn up to this one; while the next is late, the
        // picture stays (the next tick asks again).
        std::optional<TWMovieDecodeAhead::Frame> frame = m_decodeAhead->take(frameStart, size);
        // m_imageFrameStart is left as it is, so the cache does not pass the old picture off as
        // the new frame.
        if (!frame)
            return m_image;
        image = std::move(frame->image);
        error = frame->errorText;
        // May be earlier than the frame asked for. Remembering the true start makes the next tick
        // ask again.
        drawnStart = frame->start;
    } else {
        // The time drawn is the view's own time, which lies in the same frame as the start computed above.
        const int64_t time = m_timeValue >= m_durationValue ? std::max<int64_t>(0, m_durationValue - 1) : m_timeValue;
        image = m_renderer->imageAtTime(time, m_timeScale, size, platform::MovieRenderer::Conversion::Fast, error);
    }
    if (image.isNull()) {
        // Decoding failed at this time: say why, and draw nothing rather than an older picture.
        if (m_pictureError != error) {
            m_pictureError = error;
            updateStatus();
        }
        m_image = QImage();
    } else {
        // The picture is in device pixels; with the ratio set, the picture area works out its size
        // in logical ones: 1600 pixels at 2 are painted 800 wide.
        image.setDevicePixelRatio(m_picture->devicePixelRatioF());
        m_image = image;
        ++m_framesDrawn;
    }
    // Recorded after a failure too, so a frame that cannot be decoded is not tried again at each
    // repaint.
    m_imageFrameStart = drawnStart;
    m_imageSize = size;
    return m_image;
}

// Opens the decoder on first use and keeps it for later plays. The movie copy is released after
// the one attempt, so after a failure later calls return false at once and the error is not added
// again.
bool TWQTMovieView::openSound()
{
    if (m_audio)
        return true;
    if (!m_soundMovie)
        return false;
    QString error;
    auto audio = std::make_unique<platform::AudioDecoder>();
    const bool opened = audio->open(*m_soundMovie, error);
    m_soundMovie.reset();
    if (opened) {
        m_soundProblems = audio->problems();
        m_audio = std::move(audio);
    } else {
        m_soundProblems << error;
    }
    updateStatus();
    return opened;
}

// Plays from the current time. Does nothing when sound is already running, cannot be opened or has
// no output that takes the decoder's format; the pictures play on regardless.
void TWQTMovieView::startSound()
{
    if (m_audioSink || !openSound())
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return; // no sound output on this machine: pictures only
    QAudioFormat format;
    format.setSampleRate(platform::AudioDecoder::kSampleRate);
    format.setChannelCount(platform::AudioDecoder::kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;
    // The decoder seeks in seconds: time 900 at a scale of 600 is 1.5.
    m_audio->seek(double(m_timeValue) / double(m_timeScale));
    m_audioSink = new QAudioSink(device, format, this);
    // Room for a quarter of a second, which tick() has to refill before it runs dry.
    m_audioSink->setBufferSize(platform::AudioDecoder::kSampleRate * platform::AudioDecoder::kBytesPerFrame / 4);
    m_audioDevice = m_audioSink->start();
    if (!m_audioDevice) {
        stopSound();
        return;
    }
    // Filled at once, so that sound does not wait for the first tick.
    const QByteArray pcm = m_audio->read(int(m_audioSink->bytesFree()));
    if (!pcm.isEmpty())
        m_audioDevice->write(pcm);
}

void TWQTMovieView::stopSound()
{
    if (!m_audioSink)
        return;
    m_audioSink->stop();
    delete m_audioSink;
    m_audioSink = nullptr;
    // The device belongs to the sink and went with it, so the pointer must not outlive it.
    m_audioDevice = nullptr;
}

// Brings slider, selection band and time label in line with the current time.
void TWQTMovieView::updateController()
{
    const int64_t frame = frameLength();
    // Without this, setValue() would come back through valueChanged to setCurrentTime(), which
    // would pull the time back to a frame start and restart worker and sound during play.
    const QSignalBlocker blocker(m_slider);
    // One position more than there are frames when the duration is a whole number of them: 1000 /
    // 40 is 25, while the last frame is 24. Position 25 stands for the end of the movie.
    m_slider->setRange(0, int(m_durationValue / frame));
    m_slider->setValue(int(m_timeValue / frame));
    if (m_selection.duration.timeValue > 0 && m_selection.duration.timeScale > 0) {
        const int64_t first = m_selection.time.convertedTo(m_timeScale).timeValue;
        // The end is exclusive: 80 to 160 with frames of 40 selects frames 2 and 3, since 159 / 40
        // is 3. The maximum below keeps the last frame from falling before the first.
        const int64_t end = first + m_selection.duration.convertedTo(m_timeScale).timeValue;
        m_slider->setSelection(int(first / frame), int(std::max<int64_t>(first, end - 1) / frame));
    } else {
        m_slider->clearSelection();
    }
    m_timeLabel->setText(clockText(double(m_timeValue) / double(m_timeScale)));
}

void TWQTMovieView::setSelection(const platform::MovieTimeRange &range)
{
    // A range without a positive duration is stored as an empty one, which clears the band.
    m_selection = range.duration.timeValue > 0 ? range : platform::MovieTimeRange();
    updateController();
}

void TWQTMovieView::setDropHandler(DropHandler handler)
{
    m_dropHandler = std::move(handler);
    // An empty handler turns drops off for the widget.
    setAcceptDrops(bool(m_dropHandler));
}

void TWQTMovieView::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_dropHandler && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TWQTMovieView::dropEvent(QDropEvent *event)
{
    // URLs that are not local files are left out. The handler is called only if a path remains,
    // and the drop is accepted only if it returns true.
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (m_dropHandler && !paths.isEmpty() && m_dropHandler(paths))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TWQTMovieView::setControllerVisible(bool visible)
{
    m_controller->setVisible(visible);
}

bool TWQTMovieView::isControllerVisible() const
{
    // isVisible() would also be false while the view's window is not shown; this asks only whether
    // the controller itself was hidden.
    return !m_controller->isHidden();
}

void TWQTMovieView::enterFullScreenMode()
{
    if (m_fullScreenHost)
        return;
    // Parent and layout position are noted before addWidget() below moves the view into the host.
    // An index of -1 means that the parent has no layout holding it.
    m_homeParent = parentWidget();
    m_homeIndex = -1;
    if (m_homeParent && m_homeParent->layout())
        m_homeIndex = m_homeParent->layout()->indexOf(this);
    auto *host = new QWidget(nullptr, Qt::Window);
    // Closing the window must not delete it, since the view is then its child and would be deleted
    // too.
    host->setAttribute(Qt::WA_DeleteOnClose, false);
    host->setStyleSheet(QStringLiteral("background: black;"));
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
    m_fullScreenHost = host;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        host->setGeometry(screen->geometry());
    host->showFullScreen();
    setFocus();
}

void TWQTMovieView::exitFullScreenMode()
{
    if (!m_fullScreenHost)
        return;
    QWidget *host = m_fullScreenHost;
    m_fullScreenHost = nullptr;
    if (m_homeParent) {
        // In a box layout the view returns to its old position, or to the first one if none was
        // noted, with a stretch of 1. In another kind of parent it is only made a child again,
        // without a place in the layout.
        if (auto *box = qobject_cast<QBoxLayout *>(m_homeParent->layout()))
            box->insertWidget(std::max(0, m_homeIndex), this, 1);
        else
            setParent(m_homeParent);
        // Changing a widget's parent hides it, so it has to be shown again.
        show();
    }
    host->hide();
    // Deferred, because this may be running inside a key event that came through the host.
    host->deleteLater();
}

void TWQTMovieView::cancelOperation()
{
    exitFullScreenMode();
}

// In full screen, Escape and the letters J, K and L are handled first; the remaining keys work as
// they do in the window.
void TWQTMovieView::keyPressEvent(QKeyEvent *event)
{
    if (isInFullScreenMode()) {
        if (event->key() == Qt::Key_Escape) {
            cancelOperation();
            return;
        }
        // Lower case, so the letters also work with Shift or Caps Lock.
        const QString key = event->text().toLower();
        if (key == QLatin1String("l") || key == QLatin1String("k") || key == QLatin1String("j")) {
            if (m_delegate) {
                if (key == QLatin1String("l"))
                    m_delegate->fastForward();
                else if (key == QLatin1String("k"))
                    m_delegate->stopPlayback();
                else
                    m_delegate->rewind();
            }
            return; // consumed either way
        }
    }
    // The view's own keys.
    switch (event->key()) {
    case Qt::Key_Space:
        if (m_rate != 0.0f)
            pause();
        else
            play();
        return;
    case Qt::Key_Right:
        stepForward();
        return;
    case Qt::Key_Left:
        stepBackward();
        return;
    case Qt::Key_Home:
        gotoBeginning();
        return;
    case Qt::Key_End:
        gotoEnd();
        return;
    default:
        // The base class ignores keys it has no use for, which passes them on to the parent
        // widget.
        QWidget::keyPressEvent(event);
    }
}
