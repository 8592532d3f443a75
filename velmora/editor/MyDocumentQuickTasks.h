#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class QWidget;
class TWMovTrack;

namespace platform {
class OpenPanel;
} // namespace platform

namespace velmora {

class MyDocument;

// How a quick task ended, and so what the tab tells the user afterwards.
enum class QuickTaskOutcome {
    Changed,         // the movie changed: "Quick Task complete"
    NothingToChange, // the movie already was as the task leaves it
    Failed,          // the task should have changed the movie and did not
    FailureReported, // the task showed its own failure alert
    AwaitingFile     // the THM file sheet is open; the task goes on when it ends
};

// The Quick Tasks and Conform tabs: the numbered one-step fixes and the frame-rate conform.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentQuickTasks
{
public:
    // The line shown under the pop-up for a task; null for a task without one (23, or a number outside
    // the range).
    static QString quickTaskDescriptionForTag(int tag);

    // The tab's controls (null until the window is built).
    QComboBox *quickTaskPopup() const { return m_quickTaskPopup; }
    QLabel *quickTaskDescription() const { return m_quickTaskDescription; }
    QComboBox *conformFPSCombo() const { return m_conformFPSCombo; }

    // The pop-up's action: shows the description of the chosen task (a task without one keeps the line).
    void changeQuickTask();
    // Runs the task chosen in the pop-up, or the task with the number, on the open movie and tells the
    // user how it went.
    QuickTaskOutcome performQuickTask();
    QuickTaskOutcome performQuickTask(int tag);
    // The end of the THM file sheet of task 7: the chosen file gives the new timecode track's start.
    void quickTaskTHMBrowseDidEnd(platform::OpenPanel &panel, int returnCode);

    // Puts the movie's frame rate ("%0.2f") into the conform field.
    void fillConformFrameRate();
    // The Conform tab's button: rewrites the saved file at the typed rate and reopens the movie from it.
    // True when the file was conformed.
    bool conformFrameRate();

protected:
    MyDocumentQuickTasks();
    ~MyDocumentQuickTasks();
    QWidget *makeQuickTasksTab();
    QWidget *makeConformTab();

private:
    MyDocument &document();
    const MyDocument &document() const;

    QuickTaskOutcome runQuickTask(int tag);
    QuickTaskOutcome removeSoundTracks(uint32_t keep);
    QuickTaskOutcome disableSoundTracks(uint32_t keep);
    QuickTaskOutcome enableSoundTracks();
    QuickTaskOutcome removeGamma();
    QuickTaskOutcome addTimecodeTrackForTask(const std::shared_ptr<TWMovTrack> &track);
    QuickTaskOutcome addTimecodeFromTHM();
    QuickTaskOutcome addTimecodeFromUserData();
    QuickTaskOutcome setPixelAspectRatio(uint32_t horizontal, uint32_t vertical);
    QuickTaskOutcome changeMovieMetadata(int tag);
    void takeNewTimecodeTrack();
    void reportQuickTaskOutcome(QuickTaskOutcome outcome);
    // Waits, keeping the window alive, until a save running on the save thread has ended.
    void waitForRunningSave();

    QPointer<QComboBox> m_quickTaskPopup;
    QPointer<QLabel> m_quickTaskDescription;
    QPointer<QComboBox> m_conformFPSCombo;
    std::unique_ptr<platform::OpenPanel> m_thmPanel;
};

} // namespace velmora
