#pragma once

#include <QButtonGroup>
#include <QColor>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QToolButton>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QFormLayout;
class QWidget;
class TWMovTrack;

namespace platform {
class Movie;
class OpenPanel;
class Track;
} // namespace platform

namespace velmora {

class MyDocument;

// Tracks and media: inserting and removing tracks, adding media from other movies, writing text samples.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
//
// A change that fails stops with an alert and leaves the track list and the document's change count as
// they were; a change that succeeds reloads the track list, resets the movie view and marks the document
// changed.
class MyDocumentMedia
{
public:
    // ---- Actions -------------------------------------------------------------------------------------
    // Pops up the add-track menu under the sender.
    void addTrack(QWidget *sender);
    void addTextTrack();
    void addAudioTrack();
    // A video track of the movie's natural size; a movie without one asks for the size in a sheet.
    void addVideoTrack();
    void trackSizeCreateAction();
    void trackSizeCancelAction();
    // Ask for a movie whose sound (video) becomes a new track.
    void addAudio();
    void addVideo();
    // Asks for a movie whose media is inserted into the selected track at the current time.
    void addMediaToTrack();
    // Both ask first.
    void removeAllTrackMedia();
    void removeTrack();
    // Writes the text form of a text track's Media tab into the selected track.
    void insertMediaText();

    // The ends of the browse sheets: only the OK code (1) acts.
    void audioBrowsePanelDidEnd(int returnCode, const QString &path);
    void videoBrowsePanelDidEnd(int returnCode, const QString &path);
    void mediaBrowsePanelDidEnd(int returnCode, const QString &path, const std::shared_ptr<TWMovTrack> &track);

    // ---- Operations ----------------------------------------------------------------------------------
    // The new track's model, or null when nothing was added.
    std::shared_ptr<TWMovTrack> insertSpriteTrack();
    std::shared_ptr<TWMovTrack> insertTextTrack();
    std::shared_ptr<TWMovTrack> insertAudioTrack(const std::shared_ptr<platform::Movie> &source);
    // A zero size takes the natural size of the source movie, else that of the document's movie.
    std::shared_ptr<TWMovTrack> insertVideoTrack(const std::shared_ptr<platform::Movie> &source,
                                                 const QSizeF &dimensions);
    // Inserts the whole of the source's first track of the track's media type at the current time.
    bool addMediaFromMovie(const std::shared_ptr<platform::Movie> &source, const std::shared_ptr<TWMovTrack> &track);
    // Replaces every edit of the track by blank media as long as the movie (sound media for a sound track,
    // video media for every other kind).
    bool removeAllMediaForTrack(const std::shared_ptr<TWMovTrack> &track);
    // Removes the movie's track with the model's ID (no question asked).
    bool removeTrack(const std::shared_ptr<TWMovTrack> &track);
    // One styled text sample. Alignment: -2 left, 1 centre, -1 right. durationFrames -1 lasts as long as
    // the movie. The text is cut to the 255 bytes of UTF-8 a sample holds, at a character boundary.
    bool addText(const QString &text,
                 const std::shared_ptr<TWMovTrack> &track,
                 const QRectF &bounds,
                 int textAlignment,
                 int16_t fontSize,
                 const QColor &textColor,
                 int durationFrames);
    // Logs the track's sample count and its number of interesting times; shows nothing.
    void loadMediaDataForTrack(const std::shared_ptr<TWMovTrack> &track);

    // ---- Outlets ---------------------------------------------------------------------------------------
    QMenu *addMenuPopup() const { return m_addMenu; }
    QToolButton *addTrackButton() const { return m_addTrackButton; }
    QWidget *windowTrackSize() const { return m_windowTrackSize; }
    QLineEdit *trackSizeWidthText() const { return m_trackSizeWidthText; }
    QLineEdit *trackSizeHeightText() const { return m_trackSizeHeightText; }
    QWidget *viewMedia() const { return m_viewMedia; }
    // Segments 0 left, 1 centre, 2 right.
    QButtonGroup *mediaTextAlignment() const { return m_mediaTextAlignment; }
    QLineEdit *mediaTextFontSize() const { return m_mediaTextFontSize; }
    QColor mediaTextColor() const { return m_mediaTextColorValue; }
    void setMediaTextColor(const QColor &color);
    // Row 0: a number of frames; row 1: the whole movie.
    QButtonGroup *mediaTextDurationMatrix() const { return m_mediaTextDurationMatrix; }
    QLineEdit *mediaTextDurationFrames() const { return m_mediaTextDurationFrames; }

protected:
    MyDocumentMedia() = default;
    ~MyDocumentMedia();
    QWidget *makeMediaView();
    // The add-track button under the track list, with its menu.
    QWidget *makeAddTrackButton();
    // The text form's style and duration controls and its button, under the text and box fields.
    void completeMediaTextView(QFormLayout &form);

private:
    MyDocument &document();
    const MyDocument &document() const;
    // A new empty track of the kind (1 video, 2 sound, 4 text, 5 sprite), with the source's media for
    // sound and video; nothing is left behind when a step fails.
    std::shared_ptr<TWMovTrack> insertTrack(int kind,
                                            const QSizeF &size,
                                            double volume,
                                            int32_t mediaTimeScale,
                                            const QString &failureFormat,
                                            const std::shared_ptr<platform::Movie> &source);
    // The checks of adding media, before anything changes: the source's track to take, or an alert's
    // title and text.
    std::shared_ptr<platform::Track> sourceTrackForKind(const platform::Movie &source,
                                                        int kind,
                                                        QString *alertTitle,
                                                        QString *alertText) const;
    bool insertSourceMedia(platform::Track &destination, const platform::Track &source, QString *errorText);
    void browseForMovie(bool withSound, std::function<void(int, const QString &)> didEnd);
    std::shared_ptr<platform::Movie> openSourceMovie(const QString &path);
    void restoreChangeCount(int changeCount);
    void finishChange();

    QPointer<QMenu> m_addMenu;
    QPointer<QToolButton> m_addTrackButton;
    QPointer<QWidget> m_windowTrackSize;
    QPointer<QLineEdit> m_trackSizeWidthText;
    QPointer<QLineEdit> m_trackSizeHeightText;
    QPointer<QWidget> m_viewMedia;
    QPointer<QButtonGroup> m_mediaTextAlignment;
    QPointer<QLineEdit> m_mediaTextFontSize;
    QPointer<QPushButton> m_mediaTextColor;
    QColor m_mediaTextColorValue = Qt::white;
    QPointer<QButtonGroup> m_mediaTextDurationMatrix;
    QPointer<QLineEdit> m_mediaTextDurationFrames;
    std::unique_ptr<platform::OpenPanel> m_browsePanel;
};

} // namespace velmora
