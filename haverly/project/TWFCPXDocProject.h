#pragma once

// The project part of a Haverly document for a Final Cut Pro X XML file ("fcpxml") that holds one project, without
// windows. Opening only tests the file; each run reads the file again on a thread of its own, removes the first
// project's filters and markers as the window's two check boxes ask, and keeps the result as the document's
// content, which the user then saves. Nothing is sent to an editing application.
//
// The file's structure as the rules read it: the root "fcpxml", its first "project", the project's first
// "sequence" and first "resources"; filters are "filter" elements, which name their effect in "ref".
//
// Threads: the run calls the hooks, which hand their work to the main thread and wait for it. The content is
// replaced whole under the document's lock; the run edits only its own freshly read tree.

#include "HaverlyWorkerThreads.h"

#include "XMLTree.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace haverly {

class TWFCPXDocProject
{
public:
    static inline const QString kInvalidProjectMessage = QStringLiteral("Invalid FCPX project");
    static inline const QString kInvalidProjectInformation
        = QStringLiteral("Please make sure you are importing the XML from an FCPX project, not an event.");

    TWFCPXDocProject() = default;
    virtual ~TWFCPXDocProject();
    TWFCPXDocProject(const TWFCPXDocProject &) = delete;
    TWFCPXDocProject &operator=(const TWFCPXDocProject &) = delete;

    // Opening: the file must be well-formed XML with a project ("./fcpxml[1]/project[1]"), else the read fails with
    // the reason in errorText. The parsed tree is not kept; the content is empty until a run has finished.
    bool readProject(const QString &path, QString *errorText);
    QString projectPath() const;

    // The run with the window's two check boxes, on a thread of its own; false when one is under way.
    bool process(bool removeFilters, bool removeMarkers);
    // The run's body.
    void startProcessing(bool removeFilters, bool removeMarkers);
    bool isProcessing() const { return m_processing.load(); }
    bool processingCancelled() const { return m_processingCancelled.load(); }
    void setProcessingCancelled(bool cancelled) { m_processingCancelled.store(cancelled); }

    // Remove the first project's filters (each with the resource effect whose "ref" equals the filter's "ref") and
    // its markers, in place; each returns the document, or a null document when the user cancelled meanwhile.
    platform::XMLDocument removeFilters(const platform::XMLDocument &document);
    platform::XMLDocument removeMarkers(const platform::XMLDocument &document);

    // The content a run left (null before the first one).
    platform::XMLDocument xmlDoc() const;
    // Saves the content pretty printed and atomically, keeping CDATA sections and the document type; with no
    // content the save fails and the file is left alone.
    bool writeToURL(const QString &path, QString *errorText) const;

    // Waits for the run (on the main thread while serving its hand-overs).
    void waitForThreads() { m_workers.waitForAll(); }

protected:
    // Hooks, called from the run's thread; each returns once the main thread has done it.
    virtual void showProgress() {}
    virtual void endProgress() {}
    virtual void setProgressLabelText(const QString &text) { Q_UNUSED(text); }
    virtual void presentAlert(const QString &message, const QString &informativeText)
    {
        Q_UNUSED(message);
        Q_UNUSED(informativeText);
    }
    // The content was replaced: the document has unsaved changes.
    virtual void documentDidChange() {}
    // The run has ended, on its thread.
    virtual void processingDidEnd() {}

private:
    mutable std::mutex m_lock;
    QString m_path;
    platform::XMLDocument m_xmlDoc;
    std::atomic<bool> m_processing{false};
    std::atomic<bool> m_processingCancelled{false};
    WorkerThreads m_workers;
};

} // namespace haverly
