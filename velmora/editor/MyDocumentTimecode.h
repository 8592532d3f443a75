#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>

#include <array>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QObject;
class QWidget;
class TWMovTrack;

namespace platform {
class PopUpButton;
} // namespace platform

namespace velmora {

class MyDocument;

// Timecode editing: the Settings tab of a timecode track (format, flags, start, reel), adding a blank
// timecode track, setting the start from the frame shown now and going to a typed timecode.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentTimecode
{
public:
    // The rows of the format matrix.
    static constexpr int kCounterRow = 0;
    static constexpr int kTimecodeRow = 1;
    // The entries of the start-type pop-up.
    static constexpr int kStartOfTrack = 0;
    static constexpr int kCurrentFrame = 1;

    // Fills the tab from a timecode track; any other track leaves it as it is.
    void loadTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track);
    // Rewrites the timecode track from the tab; with setAtCurrentPos the typed value is the timecode of the
    // frame shown now. The tab is refilled from the track afterwards.
    void modifyTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track, bool setAtCurrentPos);
    void modifyTimecodeDataForTrack(const std::shared_ptr<TWMovTrack> &track);
    // The common action of the tab's controls (the sender is one of them).
    void modifyTimecodeData(QObject *sender);
    void setTimecodeAtCurrentPosition();
    void addTimecodeTrack();
    // The action of the timecode field under the player: goes to the typed timecode.
    void changeTimecode();

    // The tab's controls.
    QWidget *viewTimecode() const { return m_viewTimecode; }
    QButtonGroup *timecodeFormatMatrix() const { return m_timecodeFormatMatrix; }
    QCheckBox *timecodeDropFrameCheck() const { return m_timecodeDropFrameCheck; }
    QCheckBox *timecodeNegativeCheck() const { return m_timecodeNegativeCheck; }
    QCheckBox *timecode24HourCheck() const { return m_timecode24HourCheck; }
    QLineEdit *timecodeStartText() const { return m_timecodeStartText; }
    QLineEdit *timecodeReelName() const { return m_timecodeReelName; }
    platform::PopUpButton *timecodeStartTypePopUp() const { return m_timecodeStartTypePopUp; }

protected:
    MyDocumentTimecode() = default;
    ~MyDocumentTimecode() = default;
    QWidget *makeTimecodeView();

private:
    MyDocument &document();
    const MyDocument &document() const;
    bool counterSelected() const;
    // Rewrites the track; false when the typed timecode did not give four fields (an alert was shown).
    bool rewriteTimecodeTrack(const TWMovTrack &track, bool setAtCurrentPos);
    int currentFrame() const;
    // The typed start moved back by the frame shown now (at the movie's rate), as timecode text.
    QString timecodeBeforeCurrentFrame(const QString &timecode, bool dropFrame) const;
    // Rewrites the track with a start (hours, minutes, seconds, frames; the count in frames for a counter)
    // and the tab's reel and switches; false with the format alert shown when the track cannot take it.
    bool writeStart(const std::array<int, 4> &fields, const TWMovTrack &track, bool counter);
    void showInvalidTimecodeAlert();

    QPointer<QWidget> m_viewTimecode;
    QButtonGroup *m_timecodeFormatMatrix = nullptr;
    QCheckBox *m_timecodeDropFrameCheck = nullptr;
    QCheckBox *m_timecodeNegativeCheck = nullptr;
    QCheckBox *m_timecode24HourCheck = nullptr;
    QLineEdit *m_timecodeStartText = nullptr;
    QLineEdit *m_timecodeReelName = nullptr;
    platform::PopUpButton *m_timecodeStartTypePopUp = nullptr;
    // The tab's action is running (an alert it shows may end the editing of a field and ask again).
    bool m_modifyingTimecode = false;
};

} // namespace velmora
