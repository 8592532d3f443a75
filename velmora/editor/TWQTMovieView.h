#pragma once

#include "MovieTime.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAudioSink;
class QIODevice;
class QLabel;
class QSlider;
class QToolButton;

namespace platform {
class AudioDecoder;
class FrameGrabber;
} // namespace platform

// What the movie view asks of its delegate (the movie document): the transport keys in full screen and
// the view's time as it plays. Every method has an empty default.
class TWQTMovieViewDelegate
{
public:
    virtual ~TWQTMovieViewDelegate() = default;
    virtual void fastForward() {}
    virtual void stopPlayback() {}
    virtual void rewind() {}
    virtual void movieViewTimeDidChange(const platform::MovieTime &time) { (void)time; }
};

// The movie view: the picture of a movie file at the current time with its controller bar (play/pause, a
// position slider and the time), playing at any rate (negative plays backwards), pictures decoded through
// the frames API and sound (at normal forward play only) through the audio output. In full-screen mode
// Escape leaves full screen and j, k and l go to the delegate's transport.
class TWQTMovieView : public QWidget
{
    Q_OBJECT
public:
    explicit TWQTMovieView(QWidget *parent = nullptr);
    ~TWQTMovieView() override;

    void setDelegate(TWQTMovieViewDelegate *delegate) { m_delegate = delegate; }

    // Shows the movie of a file: its duration and frame rate as the model has them. An empty path shows
    // an empty movie.
    void setMovie(const QString &path, const platform::MovieTime &duration, double frameRate);
    QString moviePath() const { return m_path; }

    float rate() const { return m_rate; }
    void setRate(float rate);
    void play() { setRate(1.0f); }
    void pause();
    platform::MovieTime currentTime() const;
    void setCurrentTime(const platform::MovieTime &time);
    void stepForward();
    void stepBackward();

    void setControllerVisible(bool visible);
    bool isControllerVisible() const;

    bool isInFullScreenMode() const { return m_fullScreenHost != nullptr; }
    void enterFullScreenMode();
    void exitFullScreenMode();

    // The picture shown now (null without a movie or a frame).
    QImage currentImage() const { return m_image; }
    bool isPlayingSound() const { return m_audioSink != nullptr; }

    // Escape (the cancel operation).
    void cancelOperation();

signals:
    void rateChanged(float rate);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void tick();
    void showFrameAt(int64_t timeValue);
    void startSound();
    void stopSound();
    void updateController();
    int64_t frameLength() const;

    TWQTMovieViewDelegate *m_delegate = nullptr;
    QString m_path;
    int32_t m_timeScale = 600;
    int64_t m_durationValue = 0;
    int64_t m_timeValue = 0;
    double m_frameRate = 0.0;
    double m_position = 0.0; // exact playing position in time units
    float m_rate = 0.0f;
    int64_t m_shownTimeValue = -1;
    QImage m_image;
    std::unique_ptr<platform::FrameGrabber> m_grabber;
    std::unique_ptr<platform::AudioDecoder> m_audio;
    QAudioSink *m_audioSink = nullptr;
    QIODevice *m_audioDevice = nullptr;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QWidget *m_picture = nullptr;
    QWidget *m_controller = nullptr;
    QToolButton *m_playButton = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_timeLabel = nullptr;
    QPointer<QWidget> m_fullScreenHost;
    QPointer<QWidget> m_homeParent;
    int m_homeIndex = -1;
    bool m_sliderTracking = false;
};
