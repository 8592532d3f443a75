#pragma once

#include "OperationQueue.h"
#include "QuillonFileItem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillon {

using ItemList = QList<TWFileItem::Ptr>;

// The tasks of the task pop-up by tag.
namespace tags {
enum : int {
    FindAndReplace = 1,
    Conform = 2,
    OffsetNumbers = 3,
    CloseGaps = 4,
    PadNumbers = 5,
    ReverseNumbers = 6,
    ReorderFrames = 7,
    GapReport = 8,
    RemoveFrameNumber = 9,
    ChangeFileExtension = 10,
    RemoveFileExtension = 11,
    AddPrefix = 12,
    AddSuffix = 13,
    RemoveCharactersFromStart = 14,
    RemoveCharactersFromEnd = 15,
    RemoveCharacterRange = 16,
    ConvertSpacesToUnderscores = 17,
    StripNonAlphanumeric = 18,
    RemoveTrailingSpaces = 19,
    Uppercase = 20,
    Lowercase = 21,
    LowercaseFileExtension = 22,
    UppercaseFileExtension = 23,
    CapitalizeWords = 24,
    InsertCharactersAtPosition = 25,
    ReplaceCharactersInRange = 26,
    First = 1,
    Last = 26,
};
// Every task but the gap report is a rename operation.
bool hasOperation(int tag);
} // namespace tags

// The settings keys of a task, in order; empty for tasks without settings.
QStringList settingsKeysForTag(int tag);
// Whether the rename hands the settings to the task's operation.
bool tagPassesSettings(int tag);
// Tasks that work in frame order rather than list order.
bool tagWorksInFrameOrder(int tag);

// The preference that says what happens to a file outside the batch that holds a proposed name.
inline const QString kConflictActionKey = QStringLiteral("conflictAction");
enum class ConflictAction { MoveToConflictingFolder = 0, RenameWithTimeStamp = 1, MoveToTrash = 2 };

// What a rename run did.
struct RenameOutcome
{
    bool operationSucceeded = false; // the operation ran and every file it reached was renamed
    bool cancelled = false;
    int renamed = 0;    // names that changed on disk
    QStringList failed; // old names of the items not renamed, in list order
};

// One renaming batch without windows: the list of items, the chosen task and its settings, the batch file, adding
// files and folders, previews on a queue of at most 12 operations, the rename operations, the gap report and the
// rename engine. The window layer derives from it and answers the hooks (each called on a worker thread, and
// expected to hand its work to the main thread).
class BatchDocumentModel
{
public:
    static constexpr int kPreviewBatchSize = 50;
    static constexpr int kPreviewConcurrency = 12;

    BatchDocumentModel();
    virtual ~BatchDocumentModel();
    BatchDocumentModel(const BatchDocumentModel &) = delete;
    BatchDocumentModel &operator=(const BatchDocumentModel &) = delete;

    // The list, a copy taken under the list's lock.
    ItemList fileArray() const;
    void setFileArray(const ItemList &items);
    int count() const;

    // The selected task and the settings of its pane.
    int selectedTag() const { return m_selectedTag.load(); }
    void setSelectedTag(int tag) { m_selectedTag = tag; }
    // The settings dictionary of the selected task: the keys of its row, in order, from what the panes hold.
    virtual QVariantMap dictionaryFromSettings() const;
    void setSettingsValues(const QVariantMap &values);

    // The batch file: an XML property list {"version", "files", "selectedAction", "settings"}. Reading appends an
    // item for every listed path and keeps the dictionary until the window takes it; a file that cannot be read
    // fails and adds nothing.
    bool readBatchFile(const QString &path, QString *error);
    bool writeBatchFile(const QString &path, QString *error) const;
    std::optional<QVariantMap> takeBatchFileDict();

    // Adding: the body of the adding thread, and one path (folders walked unless preserveFolders). Hidden names
    // are never added.
    void addItemsOnThread(const QStringList &paths);
    void startAddingItems(const QStringList &paths);
    void addFileToList(const QString &path, bool verifyUnique, bool preserveFolders);
    void removeItemsAtIndexes(const QList<int> &rows);
    // Moves the items at the rows (indexes outside the list are ignored) above the item at row (the list's size:
    // after the last), in list order. The list is replaced whole, so a running preview keeps its snapshot.
    // False when nothing moved.
    bool moveItemsAbove(const QList<int> &rows, int row);
    void setWindowClosing(bool closing) { m_windowClosing = closing; }
    bool windowClosing() const { return m_windowClosing.load(); }

    // Previews: a new thread for each request; the body computes every preview and then the conflict marks.
    void generatePreviews();
    void generatePreviewsOnThread();
    // The sizes of the preview batches for a list of count items under a tag.
    static QList<int> previewBatchSizes(int count, int tag);
    void checkForConflicts();
    // Items whose name differs from their preview's.
    int changedCount() const;

    // List services of the operations.
    ItemList sortFilesByFrameOrder() const;
    ItemList sortFilesByPreviewFilename() const;
    static ItemList reverseArray(const ItemList &items);
    std::uint64_t vacantFrameNumber() const;
    static QString stripCharactersInSet(const QString &characters, const QString &text);
    static QVariantList formatComponentsFromArray(const QStringList &objects);
    // The format's objects: token texts ("@@ Frame Number @@") and the typed text between them.
    static QString formatTokenText(const QString &name);
    static bool isFormatToken(const QString &object);
    // The objects after inserting the named token from the format menu: with "_" before it ("." before a frame
    // number or file extension; nothing in an empty format), placed before the frame number token (or else the
    // file extension token) and the "." before it, else at the end. Neighbouring texts come out as one.
    static QStringList formatObjectsInsertingToken(const QStringList &objects, const QString &name);

    // The rename operations: the one-argument form over the whole batch (rename mode, settings without
    // "preview"), and the form over a working list (preview mode when settings hold "preview" true).
    bool processOperation(int tag, const std::optional<QVariantMap> &settings);
    bool processOperation(int tag, const std::optional<QVariantMap> &settings, const ItemList &files);
    bool processFindAndReplace(const QVariantMap &settings, const ItemList &files);
    bool processConform(const QVariantMap &settings, const ItemList &files);
    bool processOffsetNumbers(const QVariantMap &settings, const ItemList &files);
    bool processCloseGaps(const QVariantMap &settings, const ItemList &files);
    bool processPadNumbers(const QVariantMap &settings, const ItemList &files);
    bool processReverseNumbers(const QVariantMap &settings, const ItemList &files);
    bool processReorderFrames(const QVariantMap &settings, const ItemList &files);
    bool processRemoveFrameNumber(const QVariantMap &settings, const ItemList &files);
    bool processChangeFileExtension(const QVariantMap &settings, const ItemList &files);
    bool processRemoveFileExtension(const QVariantMap &settings, const ItemList &files);
    bool processAddPrefix(const QVariantMap &settings, const ItemList &files);
    bool processAddSuffix(const QVariantMap &settings, const ItemList &files);
    bool processRemoveCharactersFromStart(const QVariantMap &settings, const ItemList &files);
    bool processRemoveCharactersFromEnd(const QVariantMap &settings, const ItemList &files);
    bool processRemoveCharacterRange(const QVariantMap &settings, const ItemList &files);
    bool processConvertSpacesToUnderscores(const QVariantMap &settings, const ItemList &files);
    bool processStripNonAlphanumeric(const QVariantMap &settings, const ItemList &files);
    bool processRemoveTrailingSpaces(const QVariantMap &settings, const ItemList &files);
    bool processUppercase(const QVariantMap &settings, const ItemList &files);
    bool processLowercase(const QVariantMap &settings, const ItemList &files);
    bool processLowercaseFileExtension(const QVariantMap &settings, const ItemList &files);
    bool processUppercaseFileExtension(const QVariantMap &settings, const ItemList &files);
    bool processCapitalizeWords(const QVariantMap &settings, const ItemList &files);
    bool processInsertCharactersAtPosition(const QVariantMap &settings, const ItemList &files);
    bool processReplaceCharactersInRange(const QVariantMap &settings, const ItemList &files);

    // The gap report: the gap texts in frame order ("4-6", "8"), logged as the report goes.
    QStringList frameGaps() const;
    // The alert texts of a report.
    static std::pair<QString, QString> gapReportTexts(const QStringList &gaps);

    // The rename engine. The processing run's body (count: the names that change; 0 takes the list's size), and
    // the walk that renames on disk, answering whether every item was renamed or needed no rename.
    RenameOutcome startProcessing(int count);
    bool copyFiles();
    TWFileItem::Ptr fileInQueue(const QString &path) const;
    void updateFilesInFolder(const QString &oldFolder, const QString &newFolder);
    void setProcessingCancelled(bool cancelled) { m_processingCancelled = cancelled; }
    bool processingCancelled() const { return m_processingCancelled.load(); }
    // The time-stamped form of a path: its base name, "_", the current local time and its extension.
    static QString timeStampedPath(const QString &path);

    // Runs body on a thread of the document's own; waitForThreads joins them all.
    void startThread(std::function<void()> body);
    void waitForThreads();

protected:
    // Called just before an item's file is moved to its new name (a seam for tests of what happens meanwhile).
    virtual void willMoveItem(const QString &from, const QString &to)
    {
        (void)from;
        (void)to;
    }
    // The hooks, called on worker threads unless said otherwise.
    virtual void addingWillStart() {}
    virtual void addingDidFinish() {}
    virtual void previewsWillStart() {}
    virtual void previewsDidFinish() {}
    // The table should reload (without waiting).
    virtual void listDidChange() {}
    virtual void startProgress(int maximum) { (void)maximum; }
    virtual void incrementProgress() {}
    virtual void endProgress() {}
    // An alert on the window (the progress sheet's window while a run shows it); returns once dismissed.
    virtual void presentAlert(const QString &message, const QString &informativeText)
    {
        (void)message;
        (void)informativeText;
    }
    virtual void requestAttention() {}
    // What the preference "conflictAction" holds now.
    virtual int conflictAction() const;

private:
    template<typename Rule>
    bool runOperation(const char *method, const QVariantMap &settings, const ItemList &files, bool reload, Rule rule);
    // The shapes of the name operations: one that edits each target's component list, one that maps the text
    // runs (or the extensions) in place, one that needs a text and edits the component list, and one that
    // computes a new base name and tokenises it anew.
    bool runComponentOperation(const char *method,
                               const QVariantMap &settings,
                               const ItemList &files,
                               const std::function<void(ComponentList &)> &edit);
    bool runRunOperation(const char *method,
                         const QVariantMap &settings,
                         const ItemList &files,
                         const QString &kind,
                         const std::function<QString(const QString &)> &map);
    bool runTextOperation(const char *method,
                          const QVariantMap &settings,
                          const ItemList &files,
                          const char *key,
                          const std::function<void(ComponentList &, const QString &)> &edit);
    bool runBaseNameOperation(const char *method,
                              const QVariantMap &settings,
                              const ItemList &files,
                              const std::function<QString(const QString &)> &rule);
    // An item that an operation could not give a name (rename mode): it is not renamed and is listed.
    void markItemError(const TWFileItem::Ptr &target, const QString &reason);
    QString itemError(const TWFileItem::Ptr &item) const;
    // Renames one item on disk; false when it failed (logged).
    void addPath(const QString &path, bool isFolder, bool verifyUnique, bool preserveFolders);
    bool renameItem(const TWFileItem::Ptr &item, const QString &oldPath, const QString &newPath);
    bool clearTheWay(const QString &newPath);
    void rebuildQueueIndex() const;

    mutable std::mutex m_itemErrorsLock;
    QHash<const TWFileItem *, QString> m_itemErrors;
    mutable std::mutex m_queueIndexLock;
    mutable QHash<QString, TWFileItem::Ptr> m_queueIndex;
    mutable bool m_queueIndexValid = false;

    mutable std::mutex m_listLock;
    ItemList m_fileArray;
    std::mutex m_documentLock; // the folder-entry filtering of an add
    std::atomic<int> m_selectedTag{tags::FindAndReplace};
    mutable std::mutex m_settingsLock;
    QVariantMap m_settingsValues;
    std::optional<QVariantMap> m_batchFileDict;
    std::atomic<bool> m_windowClosing{false};
    std::atomic<bool> m_processingCancelled{false};
    std::unique_ptr<platform::OperationQueue> m_previewQueue;
    std::mutex m_previewRunLock;
    std::mutex m_threadsMutex;
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_threads;
    std::atomic<int> m_runningThreads{0};
    int m_renamedInWalk = 0;
    QStringList m_failedInWalk;
};

} // namespace quillon
