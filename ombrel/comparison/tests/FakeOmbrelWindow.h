/*
 * Plays the window in controller tests: what the controller shows lands in public fields that a
 * test reads, and a test sets those fields to act as the user. Control also runs back, since
 * setViewTime calls the controller's movieTimeChanged before it returns. The panels likewise run
 * their handlers before returning, so a test can check results right after the call.
 */
#pragma once

#include "Movie.h"
#include "OmbrelController.h"
#include "OmbrelWindowInterface.h"

#include <QMap>
#include <QStringList>

#include <utility>

// The comparison's window without widgets: it keeps what the controller shows, answers the panels with paths
// set beforehand, and moves its views as the real ones do (a move reports the view's time back).
class FakeOmbrelWindow : public ombrel::OmbrelWindowInterface
{
public:
    using Side = ombrel::Side;

    // Set once both objects exist, since the controller takes the window in its constructor. While
    // it is null, views move without a report.
    ombrel::OmbrelController *controller = nullptr;

    struct View
    {
        bool hasMovie = false;
        platform::MovieTime duration;
        platform::MovieTime time;
        int moves = 0; // setViewTime calls
    };
    QMap<Side, View> views;
    QMap<Side, QString> filenames;
    QMap<Side, QString> timecodes;
    QMap<Side, bool> editing; // a timecode field being edited
    bool linkEnabled = false;
    bool linkOn = false;
    struct Block
    {
        QString text;
        bool error = false;
        bool bold = false;
    };
    QList<Block> report;
    QList<std::pair<QString, QString>> alerts;
    int stops = 0;
    QString openPanelAnswer; // empty: Cancel
    QString savePanelAnswer; // empty: Cancel
    QStringList savePanelSuggestions;

    void showMovie(Side side, const platform::Movie *movie, bool keepTime) override
    {
        View &view = views[side];
        view.hasMovie = movie != nullptr;
        view.duration = movie ? movie->duration() : platform::MovieTime();
        // An empty side gets zero at scale 600. Nothing is reported to the controller here, unlike
        // in setViewTime.
        if (!movie || !keepTime)
            view.time = platform::MovieTime(0, movie ? movie->timeScale() : 600);
    }
    void setViewTime(Side side, const platform::MovieTime &time) override
    {
        View &view = views[side];
        ++view.moves;
        const int32_t scale = view.duration.timeScale > 0 ? view.duration.timeScale : 600;
        // Converted first, because duration.timeValue counts in the movie's own scale: in a
        // 2-second movie of scale 600, 30/25 becomes 720, and 75/25 stops at 1200.
        const int64_t value = std::clamp<int64_t>(time.convertedTo(scale).timeValue, 0, view.duration.timeValue);
        view.time = platform::MovieTime(value, scale);
        if (controller)
            controller->movieTimeChanged(side, view.time);
    }
    void stopMovies() override { ++stops; }
    QString filenameText(Side side) const override { return filenames.value(side); }
    void setFilenameText(Side side, const QString &path) override { filenames[side] = path; }
    QString timecodeText(Side side) const override { return timecodes.value(side); }
    void setTimecodeText(Side side, const QString &timecode) override { timecodes[side] = timecode; }
    bool isTimecodeFieldInFocus(Side side) const override { return editing.value(side); }
    void endEditingTimecode(Side side) override { editing[side] = false; }
    // Enabling also switches the link on, so a test that wants unlinked sides clears linkOn after
    // loading its movies.
    void setLinkEnabled(bool enabled) override { linkEnabled = linkOn = enabled; }
    bool isLinkOn() const override { return linkOn; }
    void clearTextView() override { report.clear(); }
    bool isTextViewEmpty() const override { return report.isEmpty(); }
    void appendText(const QString &text, bool error, bool bold) override { report.append({text, error, bold}); }
    void alertSheet(const QString &message, const QString &informativeText) override
    {
        alerts.append({message, informativeText});
    }
    void runOpenPanel(Side, std::function<void(const QString &)> handler) override
    {
        if (!openPanelAnswer.isEmpty())
            handler(openPanelAnswer);
    }
    void runSavePanel(const QString &suggestedPath, std::function<void(const QString &)> handler) override
    {
        // Kept even when the empty answer then cancels, so tests can count the panels shown.
        savePanelSuggestions << suggestedPath;
        if (!savePanelAnswer.isEmpty())
            handler(savePanelAnswer);
    }

    // The report's texts as shown, without the blank lines between blocks.
    QStringList reportTexts() const
    {
        // One text per block in the same order, so an index here also finds the block's flags in
        // report.
        QStringList texts;
        for (const Block &block : report)
            texts << (block.text.startsWith(QLatin1String("\n\n")) ? block.text.mid(2) : block.text);
        return texts;
    }
};
