#pragma once

#include "MovieTime.h"

#include <QString>

#include <functional>

namespace platform {
class Movie;
}

namespace ombrel {

// The two sides of the comparison.
enum class Side { Source, Dest };

inline Side otherSide(Side side)
{
    return side == Side::Source ? Side::Dest : Side::Source;
}

// What the comparison asks of its window: the two movie views with their name and timecode fields, the link
// check box, the report view, alerts and the file panels. Main thread only.
class OmbrelWindowInterface
{
public:
    virtual ~OmbrelWindowInterface() = default;

    // The view of a side shows the movie as it is now (nothing for none); with keepTime at the view's time.
    virtual void showMovie(Side side, const platform::Movie *movie, bool keepTime) = 0;
    // Moves the playhead of a side's view (the view then reports its time as after any move).
    virtual void setViewTime(Side side, const platform::MovieTime &time) = 0;
    // Stops playback in both views.
    virtual void stopMovies() = 0;

    virtual QString filenameText(Side side) const = 0;
    virtual void setFilenameText(Side side, const QString &path) = 0;
    virtual QString timecodeText(Side side) const = 0;
    virtual void setTimecodeText(Side side, const QString &timecode) = 0;
    // True while the side's timecode field is being edited.
    virtual bool isTimecodeFieldInFocus(Side side) const = 0;
    // Moves the keyboard focus on from the side's timecode field.
    virtual void endEditingTimecode(Side side) = 0;

    // The link check box: enabled and on, or disabled and off (its label drawn in the disabled colour).
    virtual void setLinkEnabled(bool enabled) = 0;
    virtual bool isLinkOn() const = 0;

    // The report: emptied, asked whether it holds text, and one block appended (system font of size 12, bold
    // when asked, red for errors).
    virtual void clearTextView() = 0;
    virtual bool isTextViewEmpty() const = 0;
    virtual void appendText(const QString &text, bool error, bool bold) = 0;

    // An alert sheet with one OK button on the window; returns when it is answered.
    virtual void alertSheet(const QString &message, const QString &informativeText) = 0;
    // The open panel of a side (a movie file), and the save panel of Save As, as sheets; the handler receives
    // the chosen path, and is not called on Cancel. The save panel starts at the suggested folder and name.
    virtual void runOpenPanel(Side side, std::function<void(const QString &path)> handler) = 0;
    virtual void runSavePanel(const QString &suggestedPath, std::function<void(const QString &path)> handler) = 0;
};

} // namespace ombrel
