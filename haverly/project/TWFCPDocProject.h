#pragma once

// The project part of a Haverly document, without windows: reading a Final Cut Pro 7 project (which stays in Final
// Cut Pro and is reached through its events) or an XML interchange file (held in memory and saved back), the list
// of its sequences built on a thread of its own, the processing run that applies the ticked rules to a copy of each
// ticked sequence on a thread of its own, and the output: a bin "Haverly" sent to Final Cut Pro and opened there,
// or added to the XML file's project. The user's sequences are never changed. The document (TWFCPDoc) derives from
// it and answers the hooks on the main thread.
//
// Threads: the listing and processing threads call the hooks, which hand their work to the main thread and wait
// for it. The list is swapped whole under the document's lock; the sequences guard their own fields. While a run
// is under way the progress sheet covers the window, so nothing else edits the project's XML.

#include "HaverlyWorkerThreads.h"
#include "TWFCPDocRules.h"
#include "TWSequence.h"

#include "XMLTree.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TWFCPProjectController;

namespace haverly {

// The rule check boxes of the window, in the order the run applies them.
struct RuleChoices
{
    bool removeDisabledVideoClips = false;
    bool removeDisabledAudioClips = false;
    bool removeSilentAudio = false;
    bool collapseTracks = false;
    bool collapseUncompositedClips = false; // only with collapseTracks
    bool collapseMultiClips = false;
    bool removeUnusedTracks = false;
    bool replaceGaps = false;
    bool removeFilters = false;
    bool removeMarkers = false;
};

class TWFCPDocProject : public TWFCPDocRules
{
public:
    // Messages of the run that the user sees.
    static inline const QString kNoProjectNodeMessage = QStringLiteral("No project node found");
    static inline const QString kNoProjectNodeInformation = QStringLiteral(
        "Please perform this task on an XML document for the entire project, not a specific sequence or element.");

    TWFCPDocProject();
    ~TWFCPDocProject() override;

    // A Final Cut Pro project: the extension "fcp" in any case, or the HFS type 'FCPF'.
    static bool isProjectFile(const QString &path);

    // Reads the file (a project by the rule above, else an XML file) and starts listing its sequences on a thread
    // of its own. A project is not read here. An XML file that is missing or does not parse fails the read, with
    // the reason in errorText, and nothing is listed.
    bool readProject(const QString &path, QString *errorText);
    bool isFCPProject() const { return m_isFCPProject.load(); }
    QString projectPath() const;
    std::shared_ptr<TWFCPProjectController> projectController() const;

    // The sequences in the order found; empty until the listing thread has finished.
    SequenceList sequenceArray() const;
    // The list body: the project's sequences from Final Cut Pro (placeholders from its version 7 on) or the
    // XML file's named sequences at any depth; replaces the list and tells sequenceListDidChange().
    void populateSequencesForProject(const QString &path);
    // Ticks or unticks a sequence; whether any sequence is ticked now (the process button's state).
    bool setSequenceSelected(qsizetype row, int selected);
    bool hasSelectedSequence() const;

    // The run with the window's rule choices, on a thread of its own; false when one is under way.
    bool process(const RuleChoices &rules);
    // The run's body.
    void startProcessing(const RuleChoices &rules);
    // One ticked sequence: fetched when only a placeholder is held, copied, renamed and cleaned up. False when it
    // could not be fetched (the user was told).
    bool processSequence(const std::shared_ptr<TWSequence> &sequence, const RuleChoices &rules);
    // The outputs: the bin sent to Final Cut Pro with each new sequence opened there and the list rebuilt, or the
    // bin added to the XML file's project.
    void sendToFCP();
    // The menu's send, on a thread of its own with the progress sheet; false when a run is under way.
    bool sendToFCPInBackground();
    void processXML();
    // The bin "Haverly" holding each ticked sequence's processed copy (or the sequence itself without one), as a
    // whole xmeml document or as the bin element alone; none when the run was cancelled meanwhile.
    std::optional<QString> generateXMLOutput(bool wholeDocument = true) const;
    bool isProcessing() const { return m_processing.load(); }

    // The first node of a query on a node, or a null node.
    static platform::XMLNode nodeFromXPath(const QString &query, const platform::XMLNode &parent);

    // Waits for the listing and processing threads (on the main thread while dispatching its events).
    void waitForThreads();

protected:
    // Hooks, called from the listing and processing threads; each returns once the main thread has done it.
    // The list was replaced.
    virtual void sequenceListDidChange() {}
    // The progress sheet opens (the cancel flag is cleared first) and closes.
    virtual void showProgress() {}
    virtual void endProgress() {}
    // An alert on the document's window; returns when it was answered.
    virtual void presentAlert(const QString &message, const QString &informativeText)
    {
        Q_UNUSED(message);
        Q_UNUSED(informativeText);
    }
    // The XML file's project gained a bin: the document has unsaved changes.
    virtual void documentDidChange() {}
    // A run (or a send from the menu) has ended, on its thread.
    virtual void processingDidEnd() {}

    void startProgress();
    void runOnThread(std::function<void()> body);

    // The document's own lock.
    mutable std::recursive_mutex m_documentLock;

private:
    void fail(const QString &logLine, const QString &message, const QString &informativeText);
    // Whether the last run could not fetch the sequence, which its output then leaves out.
    bool isLeftOut(const std::shared_ptr<TWSequence> &sequence) const;

    std::shared_ptr<TWFCPProjectController> m_projectController;
    QString m_projectPath;
    SequenceList m_sequenceArray;
    QSet<const TWSequence *> m_leftOut;
    std::atomic<bool> m_isFCPProject{false};
    std::atomic<bool> m_processing{false};

    WorkerThreads m_workers;
};

} // namespace haverly
