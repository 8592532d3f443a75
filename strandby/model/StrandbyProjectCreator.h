#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <thread>

namespace platform {
class UserDefaults;
}

namespace strandby {

class ProgressReporter;
class StrandbyInterface;
class TWDataController;
class TWProjectTableController;

// Project creation: the chosen template and the parameter values become a project folder. Validation and the
// destination on the main thread; copies, renames and dates on a thread of its own that reaches the progress
// sheet, the alerts and the finishing step through the main thread, waiting.
class StrandbyProjectCreator
{
public:
    StrandbyProjectCreator(StrandbyInterface *interface,
                           ProgressReporter *progress,
                           TWProjectTableController *table,
                           TWDataController *library,
                           platform::UserDefaults &defaults);
    ~StrandbyProjectCreator();

    // Whether the cloud client is signed in (the cloud project types need it).
    void setIsLinkedHandler(std::function<bool()> handler) { m_isLinked = std::move(handler); }
    // A cloud project for the folder just made (main thread): its path, title (the path name) and the value of the
    // parameter "Client". Its replies end the creation with finishProcessing.
    void setCloudProjectHandler(std::function<void(const QString &, const QString &, const QString &)> handler)
    {
        m_createCloudProject = std::move(handler);
    }
    // Asks the self-hosted cloud server whether the project ID is free; false when no such server is set up (the
    // creation then goes on at once).
    void setUniqueIDCheckHandler(std::function<bool(const QString &)> handler) { m_checkUniqueID = std::move(handler); }
    // Commits a value still being edited in the parameter table.
    void setFinishEditingHandler(std::function<void()> handler) { m_finishEditing = std::move(handler); }

    // The Create button.
    void createNewProject();
    // Validation and the destination; starts the creation.
    void createProject();
    // The end of the destination panel: the chosen path (empty when cancelled).
    void destinationBrowseDidEnd(const QString &chosenPath);

    void startCreation(const QString &templateName, const QString &projectPath);
    bool isCreating() const { return m_running.load() > 0; }
    // Waits (dispatching the main thread's events) until running creations have ended.
    void waitUntilDone();

    // The body of the creation thread.
    void createTemplate(const QString &templateName, const QString &projectPath);
    // Replaces the word "template" and the [token] words in the names inside the folder, recursively.
    void renameTemplateFiles(const QString &folder, const QVariantList &parameters);
    // Sets the dates of the folder and of everything in it to now.
    static void updateTimestamps(const QString &folder);
    void runLocalTemplateActions(const QString &projectPath);
    // The finishing step (main thread): hides the sheet; unless cancelled, counters advance and the notification
    // "Project created" is posted.
    void finishProcessing(const QString &projectPath);

    // The stored recent projects that still exist, most recent first.
    QStringList recentProjects() const;
    void clearRecentProjects();
    QString lastProjectLocation() const;

    // The name an entry gets from the parameter values, or empty when it keeps its name; deleted is set when the
    // entry is to be removed (a blank value standing for its whole name).
    static QString renamedEntry(const QString &name, const QVariantList &parameters, bool *deleted, bool *refused);

private:
    enum class Outcome { Finished, Failed };
    Outcome createSteps(const QString &templateName, const QString &projectPath);
    void addRecentProject(const QString &projectPath);
    QString projectName() const;

    StrandbyInterface *m_interface = nullptr;
    ProgressReporter *m_progress = nullptr;
    TWProjectTableController *m_table = nullptr;
    TWDataController *m_library = nullptr;
    platform::UserDefaults &m_defaults;
    std::function<bool()> m_isLinked;
    std::function<void()> m_finishEditing;
    std::function<bool(const QString &)> m_checkUniqueID;
    std::function<void(const QString &, const QString &, const QString &)> m_createCloudProject;
    mutable QMutex m_mutex;
    QString m_lastProjectLocation;
    std::atomic<int> m_running{0};
};

} // namespace strandby
