#pragma once

// The project part of Pembrill's document: the project's XML tree and what is read from it on loading (the kind
// of XML, the sequence menu, the clip menus and clip id lists of the sequences), the loading body that runs on a
// thread of its own, and the save. No windows: the document (MyDocument) derives from it and answers the hooks on
// the main thread.
//
// Threads: loading runs on its own thread; the populate steps on theirs; the rest on the main thread. The tree,
// the menus and the caches are guarded by the document's own lock; the busy flags are atomic.

#include "XMLTree.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pembrill {

// One item of a sequence or clip menu: its title, the name of its image in the program's resources ("sequence",
// "clip"; empty for none) and the node it stands for (null for "(none)"). A menu is built as this model on any
// thread and handed to a menu or a table cell on the main thread.
struct ProjectMenuItem
{
    QString title;
    QString imageName;
    platform::XMLNode representedObject;
};
using ProjectMenu = QList<ProjectMenuItem>;

class MyDocumentProject
{
public:
    // The document kinds the program declares.
    static inline const QString kProjectType = QStringLiteral("Final Cut Pro Project");
    static inline const QString kXMLFileType = QStringLiteral("Final Cut Pro XML File");
    static inline const QString kPublicXMLType = QStringLiteral("public.xml");
    static bool isKnownType(const QString &typeName);

    // The clip items of a sequence, in document order.
    static inline const QString kClipItemsQuery
        = QStringLiteral("./media[1]/*/track/*[self::clipitem or self::clip or self::generatoritem]");

    MyDocumentProject();
    virtual ~MyDocumentProject();
    MyDocumentProject(const MyDocumentProject &) = delete;
    MyDocumentProject &operator=(const MyDocumentProject &) = delete;

    // The tree (null while loading failed or has not ended).
    platform::XMLDocument xmlDoc() const;
    // 0: a project; 1: one sequence directly under the root.
    int xmlType() const;
    bool isFCPProject() const;
    void setIsFCPProject(bool isProject);
    ProjectMenu sequenceMenu() const;

    // Starts loading on a thread of its own and returns at once; false (logged) for a kind the program does not
    // read.
    bool startLoading(const QString &typeName, const QString &path);
    // Waits for the loading and populate threads (on the main thread while dispatching its events).
    void waitForThreads();
    bool isLoading() const { return m_loading.load(); }

    // The body of the loading thread: reads the project of the kind from the file ("Final Cut Pro Project"
    // through Final Cut Pro, the XML kinds parsed leniently), then builds the sequence menu and starts the populate
    // steps; on failure clears the busy flags. The hooks tell the document.
    void loadProjectWithSettings(const QString &typeName, const QString &path);

    // The sequences of a project (xmlType 0) or of a single-sequence file (xmlType 1) in document order, nested
    // ones included, each once: of the elements that share an id, the one that holds the sequence.
    static QList<platform::XMLNode> projectSequences(const platform::XMLDocument &document, int xmlType);
    // The sequence menu: "(none)" and the project's sequences.
    void populateSequences();
    // The clip menu and clip id list of a sequence node, cached under its node path.
    ProjectMenu clipMenuForSequence(const platform::XMLNode &sequence);
    std::optional<QStringList> clipIDsForSequence(const platform::XMLNode &sequence);

    // Writes the tree to the file, pretty printed, replacing it only when written whole, with the HFS type and
    // creator; refuses when there is no tree. On success the document counts as an XML file.
    bool writeProjectToURL(const QString &path, QString *errorText);

    // The three populate steps that loading starts, and their busy flags.
    enum class PopulateStep { Media, Effects, Markers };
    std::atomic<bool> populatingMedia{false};
    std::atomic<bool> populatingEffects{false};
    std::atomic<bool> populatingMarkers{false};

protected:
    // Hooks, called from the loading thread; the document hands them to the main thread.
    virtual void startBusyIndicators() {}
    virtual void stopBusyIndicators() {}
    // An alert on the document's window that loading does not wait for.
    virtual void presentLoadAlert(const QString &message, const QString &informativeText)
    {
        Q_UNUSED(message);
        Q_UNUSED(informativeText);
    }
    // The sequence menu was built (before any populate step starts).
    virtual void sequenceMenuDidChange() {}
    // The populate steps, each on a thread of its own; the base ends each by clearing its busy flag and telling
    // populateStepEnded.
    virtual void startPopulateSteps();
    // The body of one populate step, on its thread, while its busy flag is set.
    virtual void populateStep(PopulateStep step) { Q_UNUSED(step); }
    virtual void populateStepEnded(PopulateStep step) { Q_UNUSED(step); }
    void runOnThread(std::function<void()> body);

    // The document's own lock.
    mutable std::recursive_mutex m_documentLock;

private:
    void finishFailedLoad();

    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_runningThreads{0};
    std::atomic<bool> m_loading{false};

    platform::XMLDocument m_xmlDoc;
    int m_xmlType = 0;
    std::atomic<bool> m_isFCPProject{false};
    ProjectMenu m_sequenceMenu;
    std::optional<QHash<QString, ProjectMenu>> m_clipMenuCache;
    std::optional<QHash<QString, QStringList>> m_clipIDCache;
};

} // namespace pembrill
