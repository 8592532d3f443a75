#pragma once

#include "TWTemplateTree.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace platform {
class OperationQueue;
class UserDefaults;
} // namespace platform

namespace strandby {

class StrandbyInterface;

// The editor of one template bundle's tree: rebuilds on a queue of one (after every change inside the tree, so a node
// the outline shows is never changed under it by a copying thread), and the edits of the Templates pane's
// outline (adds, renames, removals, duplicates, labels, imports, moves and custom destinations). The outline
// view is told through the reload handlers on the main thread; copies run on threads of their own.
class TWTemplateOutlineController
{
public:
    TWTemplateOutlineController(StrandbyInterface *interface, platform::UserDefaults &defaults);
    ~TWTemplateOutlineController();

    // Called on the main thread: the whole outline, or one node with its children, must be shown anew.
    void setReloadHandler(std::function<void()> handler) { m_reloadOutline = std::move(handler); }
    void setReloadItemHandler(std::function<void(const std::shared_ptr<TWFileItem> &)> handler)
    {
        m_reloadItem = std::move(handler);
    }
    // The spinner of a copy or an import (main thread).
    void setBusyHandler(std::function<void(bool)> handler) { m_busy = std::move(handler); }

    void loadDataFromFile(const QString &bundlePath);
    void populateTemplateStructure();
    // Waits (dispatching the main thread's events) until queued rebuilds and copies have ended.
    void waitUntilIdle();

    QString baseFilename() const;
    QString filesFolder() const;
    TWItemList dataArray() const;
    bool isReloading() const { return m_isReloading.load(); }
    std::shared_ptr<TWFileItem> itemFromFilename(const QString &path) const;
    bool isBeingCopied(const QString &path) const;

    // The folders an add goes to: "Files" without a selection, else each selected folder or a file's folder.
    QStringList targetFolders(const TWItemList &selection) const;
    QString folderOfItem(const std::shared_ptr<TWFileItem> &item) const;

    // Each returns the new paths (the first is opened for editing by the outline).
    QStringList addFolder(const TWItemList &selection);
    QStringList addProject(const QString &documentPath, const TWItemList &selection);
    bool renameItem(const std::shared_ptr<TWFileItem> &item, const QString &enteredName);
    bool removeFiles(const TWItemList &selection);
    QStringList duplicateFiles(const TWItemList &selection);
    void colorCodeFiles(const TWItemList &selection, int colorIndex);
    void setDefaultDestination(const std::shared_ptr<TWFileItem> &item);
    void setCustomDestination(const std::shared_ptr<TWFileItem> &item, const QString &destination);
    // True when the item can carry a custom destination (a top-level folder).
    bool canHaveDestination(const std::shared_ptr<TWFileItem> &item) const;

    // Copies files and folders in, asking about existing items; on a thread of its own.
    void startCopyFiles(const QStringList &sources, const QString &destinationFolder);
    void copyFilesOnThread(const QStringList &sources, const QString &destinationFolder);
    // Recreates the folders' structures without their files; on a thread of its own.
    void startCreateFolderStructure(const QStringList &folders, const QString &destinationFolder);
    void createFolderStructureOnThread(const QStringList &folders, const QString &destinationFolder);
    static QStringList subFoldersInDirectory(const QString &folder);
    // Moves nodes into a folder of the tree (a drop of the tree's own rows).
    bool moveItems(const TWItemList &items, const QString &targetFolder);
    // The authorization check that guards the edits ("requireAdminPasswordForEditing" 1).
    bool authorized() const;

    // The add menu's project documents: the resource folder "Projects", then the user's "Project Templates".
    static QStringList projectDocuments();

    void saveSettings();

private:
    void touchBundle() const;
    void rebuild();
    void onMain(std::function<void()> fn) const;
    void beginCopying(const QString &path);
    void endCopying(const QString &path);

    StrandbyInterface *m_interface = nullptr;
    platform::UserDefaults &m_defaults;
    mutable QMutex m_mutex;
    QString m_baseFilename;
    TWItemList m_dataArray;
    mutable QMutex m_copyingMutex;
    QSet<QString> m_copyingFiles;
    std::atomic<bool> m_isReloading{false};
    std::atomic<int> m_threads{0};
    std::unique_ptr<platform::OperationQueue> m_populationQueue;
    std::function<void()> m_reloadOutline;
    std::function<void(const std::shared_ptr<TWFileItem> &)> m_reloadItem;
    std::function<void(bool)> m_busy;
};

} // namespace strandby
