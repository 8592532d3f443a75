/*
 * Plays a movie in a widget by moving a position along the movie's time scale and bringing
 * picture, sound, slider and clock label into line with it. setMovie opens the decoders and resets
 * the position, setRate starts or stops the timer, and tick advances the position by the real time
 * that has passed. The slider and the single steps go through setCurrentTime instead. For full
 * screen the widget itself moves into a separate window and later returns to the parent and layout
 * position it remembered.
 */
#include "TWQTMovieView.h"

#include "AudioDecoder.h"
#include "FrameGrabber.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaDevices>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The picture area: paints the movie view's image, letterboxed on black.
class PictureArea : public QWidget
{
public:
    explicit PictureArea(TWQTMovieView *view)
        : QWidget(view)
        , m_view(view)
    {
        setMinimumSize(160, 90);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    // Keeps no image of its own but asks the view at each paint, so the view only has to call
    // update after changing its image.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QImage image = m_view->currentImage();
        if (image.isNull())
            return;
        QSize size = image.size();
        // Fits the image into the area without distortion: 1920 by 1080 in an area of 800 by 600
        // becomes 800 by 450, with 75 black rows above and below.
        size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image);
    }

private:
    TWQTMovieView *m_view;
};

// Cuts off fractions and treats negative times as zero, so 3725.9 seconds gives 01:02:05.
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
    // Lets the view take the keyboard focus by click or Tab, which keyPressEvent depends on.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_picture = new PictureArea(this);
    layout->addWidget(m_picture, 1);
    m_controller = new QWidget(this);
    auto *bar = new QHBoxLayout(m_controller);
    bar->setContentsMargins(4, 2, 4, 2);
    m_playButton = new QToolButton(m_controller);
    m_playButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_playButton->setAutoRaise(true);
    m_slider = new QSlider(Qt::Horizontal, m_controller);
    m_slider->setRange(0, 0);
    m_timeLabel = new QLabel(clockText(0), m_controller);
    bar->addWidget(m_playButton);
    bar->addWidget(m_slider, 1);
    bar->addWidget(m_timeLabel);
    layout->addWidget(m_controller);
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (m_rate != 0.0f)
            pause();
        else
            play();
    });
    // The slider counts frames, not time units. At a time scale of 600 and 24 frames per second a
    // frame is 25 units, so slider value 48 becomes 1200, or two seconds.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        setCurrentTime(platform::MovieTime(int64_t(value) * frameLength(), m_timeScale));
    });
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TWQTMovieView::tick);
}

TWQTMovieView::~TWQTMovieView()
{
    stopSound();
    if (m_fullScreenHost)
        delete m_fullScreenHost.data();
}

// Length of a frame in time scale units, or a tenth of a second when the frame rate is unknown.
// The fraction is cut off, so 600 units at 29.97 frames per second give 20. The result is at least
// 1 because callers divide by it.
int64_t TWQTMovieView::frameLength() const
{
    if (m_frameRate <= 0.0)
        return std::max<int64_t>(1, m_timeScale / 10);
    return std::max<int64_t>(1, int64_t(double(m_timeScale) / m_frameRate));
}

void TWQTMovieView::setMovie(const QString &path, const platform::MovieTime &duration, double frameRate)
{
    // Stops the timer and the sound before the decoders they use are replaced.
    pause();
    m_path = path;
    // The scale is a divisor throughout, so a missing one is replaced by 600.
    m_timeScale = duration.timeScale > 0 ? duration.timeScale : 600;
    m_durationValue = duration.timeValue;
    m_frameRate = frameRate;
    m_timeValue = 0;
    m_position = 0.0;
    // Matches no frame start, which makes showFrameAt fetch a picture even for time 0.
    m_shownTimeValue = -1;
    m_image = QImage();
    m_grabber.reset();
    m_audio.reset();
    if (!path.isEmpty()) {
        QString error;
        // Each decoder is kept only if it opens the file, so a movie without sound still shows
        // pictures and one without pictures can still be heard.
        auto grabber = std::make_unique<platform::FrameGrabber>();
        if (grabber->open(path, error))
            m_grabber = std::move(grabber);
        auto audio = std::make_unique<platform::AudioDecoder>();
        if (audio->open(path, error))
            m_audio = std::move(audio);
    }
    showFrameAt(0);
    updateController();
}

platform::MovieTime TWQTMovieView::currentTime() const
{
    return platform::MovieTime(m_timeValue, m_timeScale);
}

void TWQTMovieView::setCurrentTime(const platform::MovieTime &time)
{
    const int64_t value = time.timeScale > 0 ? time.convertedTo(m_timeScale).timeValue : 0;
    // Limits the time to the movie, which lets the step functions go past either end unchecked.
    // The inner maximum keeps the upper bound from falling below the lower one, as std::clamp
    // requires.
    m_timeValue = std::clamp<int64_t>(value, 0, std::max<int64_t>(0, m_durationValue));
    m_position = double(m_timeValue);
    // Sound already queued belongs to the old position, so the sink is rebuilt and the decoder
    // seeks again.
    if (m_audioSink) {
        stopSound();
        startSound();
    }
    showFrameAt(m_timeValue);
    updateController();
    if (m_delegate)
        m_delegate->movieViewTimeDidChange(currentTime());
}

void TWQTMovieView::setRate(float rate)
{
    if (m_path.isEmpty())
        rate = 0.0f;
    // Compared before the new rate is stored; the signal goes out last, when timer, sound and
    // button already match it.
    const bool changed = rate != m_rate;
    m_rate = rate;
    stopSound();
    if (m_rate == 0.0f) {
        m_timer.stop();
    } else {
        // Play from the start again when at the end (forwards) or at the start (backwards).
        if (m_rate > 0 && m_timeValue >= m_durationValue)
            m_timeValue = 0;
        if (m_rate < 0 && m_timeValue <= 0)
            m_timeValue = m_durationValue;
        m_position = double(m_timeValue);
        // Keeps the time spent paused out of the first tick.
        m_clock.restart();
        // Ticks about twice per frame: 20 ms at 24 frames per second. The lower limit of 10 ms
        // applies at 60, where half a frame would be 8 ms, and an unknown rate counts as 30.
        m_timer.start(std::max(10, int(1000.0 / std::max(1.0, m_frameRate > 0 ? m_frameRate : 30.0) / 2)));
        // The decoder's samples are played as they are, so there is sound at normal speed only.
        if (m_rate == 1.0f)
            startSound();
    }
    m_playButton->setIcon(style()->standardIcon(m_rate != 0.0f ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    if (changed)
        emit rateChanged(m_rate);
}

void TWQTMovieView::pause()
{
    setRate(0.0f);
}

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

// Uses measured time rather than the timer interval, so a late tick skips ahead instead of slowing
// playback. At rate 2 and scale 600, 20 ms add 24 units; a negative rate subtracts.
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
    // m_position keeps the fraction dropped here, so small losses do not add up over many ticks.
    m_timeValue = int64_t(m_position);
    if (m_audioSink && m_audioDevice && m_audio) {
        // Reads no more than the sink has room for, because samples it could not take would be
        // lost.
        const int free = int(m_audioSink->bytesFree());
        if (free > 0) {
            const QByteArray pcm = m_audio->read(free);
            if (!pcm.isEmpty())
                m_audioDevice->write(pcm);
        }
    }
    // The frame on screen is the last one that starts at or before the position.
    showFrameAt(m_timeValue >= m_durationValue ? std::max<int64_t>(0, m_durationValue - 1) : m_timeValue);
    updateController();
    if (m_delegate)
        m_delegate->movieViewTimeDidChange(currentTime());
    // Pausing waits until the last frame has been shown and the delegate told.
    if (ended)
        pause();
}

void TWQTMovieView::showFrameAt(int64_t timeValue)
{
    if (!m_grabber)
        return;
    const int64_t frame = frameLength();
    // Rounds down to the start of the frame: with 25 units per frame, time 110 belongs to the
    // frame at 100. Ticks within the same frame then skip the decoding.
    const int64_t frameStart = frame > 0 ? (timeValue / frame) * frame : timeValue;
    if (frameStart == m_shownTimeValue)
        return;
    QString error;
    const QImage image = m_grabber->frameImageAtTime(timeValue, m_timeScale, error);
    // If no image comes back, the old picture stays and the frame is not marked as shown, so the
    // next call tries again.
    if (!image.isNull()) {
        m_image = image;
        m_shownTimeValue = frameStart;
        m_picture->update();
    }
}

void TWQTMovieView::startSound()
{
    if (!m_audio || m_audioSink)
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
    // The decoder must be moved to the current position before its first read.
    m_audio->seek(double(m_timeValue) / double(m_timeScale));
    m_audioSink = new QAudioSink(device, format, this);
    // A quarter of a second of sound; the size only takes effect if set before start.
    m_audioSink->setBufferSize(platform::AudioDecoder::kSampleRate * platform::AudioDecoder::kBytesPerFrame / 4);
    m_audioDevice = m_audioSink->start();
    if (!m_audioDevice) {
        stopSound();
        return;
    }
    // Fills the buffer at once, so that sound does not have to wait for the first tick.
    const QByteArray pcm = m_audio->read(int(m_audioSink->bytesFree()));
    if (!pcm.isEmpty())
        m_audioDevice->write(pcm);
}

// The device belongs to the sink, so its pointer is only cleared. startSound relies on the null
// sink to know that it may create a new one.
void TWQTMovieView::stopSound()
{
    if (!m_audioSink)
        return;
    m_audioSink->stop();
    delete m_audioSink;
    m_audioSink = nullptr;
    m_audioDevice = nullptr;
}

void TWQTMovieView::updateController()
{
    const int64_t frame = frameLength();
    // Setting the value while the user holds the handle can emit sliderMoved, which would come
    // back as a seek.
    const QSignalBlocker blocker(m_slider);
    m_slider->setRange(0, int(m_durationValue / frame));
    m_slider->setValue(int(m_timeValue / frame));
    m_timeLabel->setText(clockText(double(m_timeValue) / double(m_timeScale)));
}

void TWQTMovieView::setControllerVisible(bool visible)
{
    m_controller->setVisible(visible);
}

bool TWQTMovieView::isControllerVisible() const
{
    // Tells whether the bar was switched off, even while the window around it is not on screen,
    // when isVisible would be false.
    return !m_controller->isHidden();
}

void TWQTMovieView::enterFullScreenMode()
{
    if (m_fullScreenHost)
        return;
    // Parent and layout index have to be noted before addWidget moves the view into the new
    // window.
    m_homeParent = parentWidget();
    m_homeIndex = -1;
    if (m_homeParent && m_homeParent->layout())
        m_homeIndex = m_homeParent->layout()->indexOf(this);
    auto *host = new QWidget(nullptr, Qt::Window);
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
    // Cleared first, so a second call during the move back returns at once.
    m_fullScreenHost = nullptr;
    if (m_homeParent) {
        // A box layout gets the view back at its old place, or at the front if no index was found.
        // Any other parent just becomes the parent again, and since setParent hides a widget, show
        // is needed afterwards.
        if (auto *box = qobject_cast<QBoxLayout *>(m_homeParent->layout()))
            box->insertWidget(std::max(0, m_homeIndex), this, 1);
        else
            setParent(m_homeParent);
        show();
    }
    host->hide();
    host->deleteLater();
}

void TWQTMovieView::cancelOperation()
{
    exitFullScreenMode();
}

void TWQTMovieView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void TWQTMovieView::keyPressEvent(QKeyEvent *event)
{
    if (isInFullScreenMode()) {
        if (event->key() == Qt::Key_Escape) {
            cancelOperation();
            return;
        }
        // Lower case makes the J, K and L keys work with Shift or Caps Lock too.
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
    // The view's own keys: space plays and pauses, the arrows step one frame.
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
    default:
        // The base class ignores keys it does not use, which lets them reach the parent widget.
        QWidget::keyPressEvent(event);
    }
}
