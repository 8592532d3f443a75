#pragma once

#include "MovieTime.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAudioSink;
class QIODevice;
class QLabel;
class QToolButton;
class TWMovieDecodeAhead;
class TWMovieSlider;

namespace platform {
class AudioDecoder;
class Movie;
class MovieRenderer;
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

// The movie view of every movie program: the picture and sound of a movie as it is in memory, with its
// controller bar (play/pause, a position slider that can show a selection, the time and a status line).
//
// setMovie() takes what it needs from the movie at that moment (a copy, on the movie's thread: the main
// thread), so the view shows every unsaved edit the movie holds then and never reads the movie again; a
// program hands it the movie again after each edit. Pictures are drawn as the platform's player draws
// them (platform::MovieRenderer: enabled video tracks by their edits, matrices and aperture mode, by
// layer); while playing, a worker thread draws the next frames ahead and the view's thread only
// paints them; sound is the mix of the enabled sound tracks (platform::AudioDecoder), played at normal forward
// play only. A track that cannot be read shows nothing and the status line says why.
//
// Playing runs at any rate (negative plays backwards). Keys: space plays and pauses, the arrows step one
// frame, Home goes to the start and End to the end; in full-screen mode Escape leaves full screen and j,
// k and l go to the delegate's transport. A program may take files dropped on the view.
class TWQTMovieView : public QWidget
{
    Q_OBJECT
public:
    explicit TWQTMovieView(QWidget *parent = nullptr);
    ~TWQTMovieView() override;

    void setDelegate(TWQTMovieViewDelegate *delegate) { m_delegate = delegate; }

    // Shows the movie as it is now. With keepTime the view stays at its current time (within the new
    // duration) and keeps its selection; otherwise it starts at the beginning.
    void setMovie(const platform::Movie &movie, bool keepTime = false);
    // Shows no movie.
    void clearMovie();
    bool hasMovie() const { return m_hasMovie; }
    platform::MovieTime duration() const { return platform::MovieTime(m_durationValue, m_timeScale); }
    // Why a track shows no picture or plays no sound; empty when everything can be played.
    QString statusText() const { return m_statusText; }

    float rate() const { return m_rate; }
    void setRate(float rate);
    void play() { setRate(1.0f); }
    void pause();
    platform::MovieTime currentTime() const;
    void setCurrentTime(const platform::MovieTime &time);
    void stepForward();
    void stepBackward();
    void gotoBeginning();
    void gotoEnd();

    // A range of the movie marked on the slider (a program's selection); an empty duration clears it.
    void setSelection(const platform::MovieTimeRange &range);
    platform::MovieTimeRange selection() const { return m_selection; }

    // Files dropped on the view go to the handler (local paths, in the order dropped); the view takes
    // drops only while a handler is set. The handler answers whether it took them.
    using DropHandler = std::function<bool(const QStringList &paths)>;
    void setDropHandler(DropHandler handler);

    void setControllerVisible(bool visible);
    bool isControllerVisible() const;

    bool isInFullScreenMode() const { return m_fullScreenHost != nullptr; }
    void enterFullScreenMode();
    void exitFullScreenMode();

    // The picture shown now, at the size it is drawn (null without a movie or a picture).
    QImage currentImage();
    bool isPlayingSound() const { return m_audioSink != nullptr; }
    // Pictures drawn since the movie was set (the view's own count of frames shown).
    int64_t framesDrawn() const { return m_framesDrawn; }
    // Frames are being drawn ahead on a worker thread (only while playing).
    bool isDecodingAhead() const { return m_decodeAhead != nullptr; }

    // Escape (the cancel operation).
    void cancelOperation();

signals:
    void rateChanged(float rate);
    void currentTimeChanged(const platform::MovieTime &time);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class TWMoviePictureArea;
    void tick();
    void moveTo(int64_t timeValue);
    int64_t shownFrameStart() const;
    bool openSound();
    void startSound();
    void stopSound();
    void updateController();
    void updateStatus();
    QSize pictureSize() const;
    int64_t frameLength() const;
    int64_t lastFrameStart() const;
    void startDecodeAhead();

    TWQTMovieViewDelegate *m_delegate = nullptr;
    bool m_hasMovie = false;
    int32_t m_timeScale = 600;
    int64_t m_durationValue = 0;
    int64_t m_timeValue = 0;
    int64_t m_frameLength = 0;
    double m_frameRate = 0.0;
    double m_position = 0.0; // exact playing position in time units
    float m_rate = 0.0f;
    platform::MovieTimeRange m_selection;
    // The picture: what was drawn, for which frame start and size.
    QImage m_image;
    int64_t m_imageFrameStart = -1;
    QSize m_imageSize;
    int64_t m_framesDrawn = 0;
    QString m_statusText;
    QString m_pictureError;
    std::unique_ptr<platform::MovieRenderer> m_renderer;
    // While playing: draws the next frames through m_renderer on its own thread (the view then leaves
    // the renderer alone).
    std::unique_ptr<TWMovieDecodeAhead> m_decodeAhead;
    std::unique_ptr<platform::AudioDecoder> m_audio;
    std::shared_ptr<platform::Movie> m_soundMovie; // until the sound is first played
    QStringList m_soundProblems;
    QAudioSink *m_audioSink = nullptr;
    QIODevice *m_audioDevice = nullptr;
    DropHandler m_dropHandler;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QWidget *m_picture = nullptr;
    QWidget *m_controller = nullptr;
    QToolButton *m_playButton = nullptr;
    TWMovieSlider *m_slider = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPointer<QWidget> m_fullScreenHost;
    QPointer<QWidget> m_homeParent;
    int m_homeIndex = -1;
};
