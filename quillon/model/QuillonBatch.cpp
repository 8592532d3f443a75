/*
 * Keeps the file list of one batch together with the chosen task and its settings, and works out
 * what each file would be renamed to. Adding runs on a worker thread: folders are expanded into
 * items, then a preview run starts on a thread of its own. That run takes copies of the list and
 * settings, hands slices to m_previewQueue, waits for them and then marks previews that end up
 * with the same path. The list and settings are copied out under their locks, so long work happens
 * on copies that still share the same items. Closing sets the stop flags before it waits for
 * threads and operations, as both use the model.
 */
#include "QuillonBatch.h"

#include "MainThread.h"
#include "PropertyList.h"
#include "TWLog.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace quillon {

namespace {

// The names in a folder, sorted, and whether each is a folder (not followed through links); read with readdir, as
// a folder of tens of thousands of frames is listed at every add.
std::vector<std::pair<QString, bool>> folderEntries(const QString &folder)
{
    std::vector<std::pair<QString, bool>> entries;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that can't be opened gives the same empty result as a folder with nothing in it.
    if (!dir)
        return entries;
    const int fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems leave the type out of the directory entry, so it is asked for here.
        // Without following links, a link to a folder counts as a non-folder, just as DT_LNK does
        // above; a failed query counts as a non-folder too.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isFolder = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.emplace_back(QFile::decodeName(entry->d_name), isFolder);
    }
    ::closedir(dir);
    // readdir promises no order. The pairs sort by name as plain text, so "a10" comes before "a2".
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Collects the paths once, so that checking many new paths against a long list costs a hash lookup
// for each instead of a walk through the list.
QSet<QString> fullPaths(const ItemList &items)
{
    QSet<QString> paths;
    paths.reserve(items.size());
    for (const TWFileItem::Ptr &item : items)
        paths.insert(item->fullPath());
    return paths;
}

} // namespace

bool tags::hasOperation(int tag)
{
    return tag >= First && tag <= Last && tag != GapReport;
}

// The settings each task uses, by tag. dictionaryFromSettings copies just these keys, so a key
// left out here reaches neither the preview operations nor a saved batch file. A tag without
// settings gives an empty list, which is also what tagPassesSettings tests.
QStringList settingsKeysForTag(int tag)
{
    switch (tag) {
    case 1:
        return {"find", "matchCase", "regex", "includeExtension", "replace"};
    case 2:
        return {"formatArray"};
    case 3:
        return {"offset"};
    case 5:
        return {"padLength"};
    case 7:
        return {"startFrame"};
    case 10:
        return {"fileExt"};
    case 12:
        return {"prefix"};
    case 13:
        return {"suffix", "addBeforeFrame"};
    case 14:
    case 15:
        return {"charCount"};
    case 16:
        return {"rangeStart", "rangeEnd"};
    case 25:
        return {"position", "text"};
    case 26:
        return {"rangeStart", "rangeEnd", "text"};
    default:
        return {};
    }
}

bool tagPassesSettings(int tag)
{
    return !settingsKeysForTag(tag).isEmpty();
}

// For these tasks the preview run goes through the items sorted by frame number; the others get
// them in list order.
bool tagWorksInFrameOrder(int tag)
{
    return tag == tags::Conform || tag == tags::OffsetNumbers || tag == tags::CloseGaps || tag == tags::ReverseNumbers;
}

BatchDocumentModel::BatchDocumentModel()
    : m_previewQueue(std::make_unique<platform::OperationQueue>(kPreviewConcurrency))
{}

// The order matters. The flags are set first so that running loops can stop, and waiting
// operations are dropped. Threads are joined before the last wait on the queue, because a preview
// thread may still add operations until it ends, and those operations use this object.
BatchDocumentModel::~BatchDocumentModel()
{
    m_windowClosing = true;
    m_processingCancelled = true;
    m_previewQueue->cancelAllOperations();
    waitForThreads();
    m_previewQueue->waitUntilAllOperationsAreFinished();
}

// ---- The list and the settings -------------------------------------------------------------------------------------

ItemList BatchDocumentModel::fileArray() const
{
    // The caller gets a copy of the list and can walk it without the lock. The items are shared
    // pointers, so a change to an item is seen through every copy.
    std::lock_guard lock(m_listLock);
    return m_fileArray;
}

void BatchDocumentModel::setFileArray(const ItemList &items)
{
    std::lock_guard lock(m_listLock);
    m_fileArray = items;
}

// Moves the given rows in front of the item now at "row", counted before anything moves; a row at
// or past the end means the end. The moved items keep their list order whatever the order of
// "rows", and repeated or out-of-range rows have no effect. With A B C D, rows 0 and 2 and target
// 3, the result is B A C D. Returns false, with the list unchanged, if no row was valid.
bool BatchDocumentModel::moveItemsAbove(const QList<int> &rows, int row)
{
    std::lock_guard lock(m_listLock);
    const qsizetype size = m_fileArray.size();
    QList<bool> moving(size, false);
    for (int index : rows) {
        if (index >= 0 && index < size)
            moving[index] = true;
    }
    ItemList moved;
    for (qsizetype i = 0; i < size; ++i) {
        if (moving[i])
            moved.append(m_fileArray.at(i));
    }
    if (moved.isEmpty())
        return false;
    ItemList reordered;
    reordered.reserve(size);
    const qsizetype target = std::clamp<qsizetype>(row, 0, size);
    // Runs one step past the last item so that a target equal to the size still gets its
    // insertion.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i == target)
            reordered.append(moved);
        if (i < size && !moving[i])
            reordered.append(m_fileArray.at(i));
    }
    m_fileArray = reordered;
    return true;
}

int BatchDocumentModel::count() const
{
    std::lock_guard lock(m_listLock);
    return static_cast<int>(m_fileArray.size());
}

// Picks the current task's keys out of the stored values. A key that has no value is left out
// rather than added empty, and values belonging to other tasks stay behind.
QVariantMap BatchDocumentModel::dictionaryFromSettings() const
{
    std::lock_guard lock(m_settingsLock);
    QVariantMap settings;
    for (const QString &key : settingsKeysForTag(selectedTag())) {
        if (m_settingsValues.contains(key))
            settings.insert(key, m_settingsValues.value(key));
    }
    return settings;
}

void BatchDocumentModel::setSettingsValues(const QVariantMap &values)
{
    std::lock_guard lock(m_settingsLock);
    m_settingsValues = values;
}

// ---- The batch file ------------------------------------------------------------------------------------------------

bool BatchDocumentModel::readBatchFile(const QString &path, QString *error)
{
    QString reason;
    const std::optional<QVariant> root = platform::PropertyList::readFile(path, &reason);
    // Nothing in the model changes until the file is known to hold a dictionary, so a failed read
    // leaves the list and settings as they were.
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = root ? QStringLiteral("The file is not a batch: its property list is not a dictionary.") : reason;
        return false;
    }
    const QVariantMap dict = root->toMap();
    ItemList items;
    for (const QVariant &file : dict.value(QStringLiteral("files")).toList()) {
        // Entries that are not text, or are empty, are skipped without failing the read.
        if (file.typeId() == QMetaType::QString && !file.toString().isEmpty())
            items.append(TWFileItem::fileItemWithFile(file.toString()));
    }
    {
        // The files are added after those already listed, without a check for duplicates. The
        // items were built beforehand, so the lock is held just for the append.
        std::lock_guard lock(m_listLock);
        m_fileArray.append(items);
    }
    const int tag = dict.value(QStringLiteral("selectedAction")).toInt();
    // A missing or unreadable tag becomes 0 through toInt. When the tag is out of range the
    // current task and settings stay, but the files read above are still added.
    if (tag >= tags::First && tag <= tags::Last) {
        setSelectedTag(tag);
        TWLog::appendLog(QStringLiteral("Loading saved settings from batch"));
        TWLog::appendLog(QStringLiteral("tag: %i"), tag);
        TWLog::appendLog(QStringLiteral("settings: %@"), dict.value(QStringLiteral("settings")));
        setSettingsValues(dict.value(QStringLiteral("settings")).toMap());
    }
    m_batchFileDict = dict;
    return true;
}

bool BatchDocumentModel::writeBatchFile(const QString &path, QString *error) const
{
    QVariantList files;
    for (const TWFileItem::Ptr &item : fileArray())
        files.append(item->fullPath());
    // The settings hold the selected task's keys alone, so values typed for other tasks are not
    // saved. The keys here must match those readBatchFile looks up.
    const QVariantMap dict{{QStringLiteral("version"), QStringLiteral("1.0")},
                           {QStringLiteral("files"), files},
                           {QStringLiteral("selectedAction"), QVariant::fromValue<qint64>(selectedTag())},
                           {QStringLiteral("settings"), dictionaryFromSettings()}};
    TWLog::appendLog(QStringLiteral("dict: %@"), dict);
    return platform::PropertyList::writeFile(dict, path, error);
}

std::optional<QVariantMap> BatchDocumentModel::takeBatchFileDict()
{
    // Hands the dictionary over once: a second call gives nullopt until another batch file has
    // been read.
    return std::exchange(m_batchFileDict, std::nullopt);
}

// ---- Adding and removing -------------------------------------------------------------------------------------------

void BatchDocumentModel::startAddingItems(const QStringList &paths)
{
    startThread([this, paths] { addItemsOnThread(paths); });
}

void BatchDocumentModel::addItemsOnThread(const QStringList &paths)
{
    if (windowClosing())
        return;
    addingWillStart();
    QStringList remaining = paths;
    // Paths already listed are dropped here in one pass, which is why the adding below asks for no
    // uniqueness check. A folder passes this test even if its files are listed; addPath filters
    // its contents as it expands it. Two equal paths within "paths" are not compared with each
    // other.
    if (count() > 0) {
        const QSet<QString> listed = fullPaths(fileArray());
        remaining.clear();
        for (const QString &path : paths) {
            if (windowClosing())
                return;
            if (!listed.contains(path))
                remaining.append(path);
        }
    }
    for (const QString &path : std::as_const(remaining)) {
        if (windowClosing())
            return;
        addFileToList(path, false, false);
    }
    if (windowClosing())
        return;
    addingDidFinish();
    TWLog::appendLog(QStringLiteral("%i item(s) added"), count());
    generatePreviews();
}

void BatchDocumentModel::addFileToList(const QString &givenPath, bool verifyUnique, bool preserveFolders)
{
    const QString path = expandTildeInPath(givenPath);
    const QFileInfo info(path);
    // A link to a folder is treated as a single item instead of being expanded, in line with how
    // folderEntries reports links inside folders. This also keeps a link that points back up the
    // tree from being followed round and round.
    addPath(path, info.isDir() && !info.isSymLink(), verifyUnique, preserveFolders);
}

// Adds one path, calling itself for the contents of a folder. An expanded folder is not an item
// itself; with preserveFolders it becomes one and its contents are not read. Names starting with a
// dot are skipped at each level, so a hidden folder is left out with all it holds.
void BatchDocumentModel::addPath(const QString &path, bool isFolder, bool verifyUnique, bool preserveFolders)
{
    if (lastPathComponent(path).startsWith(QLatin1Char('.')))
        return;
    if (isFolder && !preserveFolders) {
        std::vector<std::pair<QString, bool>> entries = folderEntries(path);
        // A given path may be "/" or end in a slash. Without this test the joined paths would hold
        // "//" and would not match the listed ones.
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        // The listed paths are gathered once for the whole folder, not once per file. Subfolders
        // pass the filter, as the list normally holds their files, and are filtered in turn when
        // they are expanded.
        if (count() > 0) {
            std::lock_guard lock(m_documentLock);
            const QSet<QString> listed = fullPaths(fileArray());
            std::erase_if(entries, [&](const auto &entry) { return listed.contains(prefix + entry.first); });
        }
        for (const auto &[name, folder] : entries) {
            if (windowClosing())
                return;
            addPath(prefix + name, folder, false, false);
        }
        return;
    }
    if (verifyUnique) {
        const ItemList items = fileArray();
        if (std::any_of(
                items.begin(), items.end(), [&](const TWFileItem::Ptr &item) { return item->fullPath() == path; }))
            return;
    }
    TWFileItem::Ptr item = TWFileItem::fileItemWithFile(path);
    if (preserveFolders && isFolder)
        item->setIsDir(true);
    std::lock_guard lock(m_listLock);
    m_fileArray.append(item);
}

void BatchDocumentModel::removeItemsAtIndexes(const QList<int> &rows)
{
    // Removing from the highest row down keeps the remaining row numbers valid: with rows 1 and 3,
    // taking 1 first would shift the item at 3 to 2. The rows must be distinct, as a repeated one
    // would also take the item that slid into its place.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    std::lock_guard lock(m_listLock);
    for (int row : std::as_const(sorted)) {
        if (row >= 0 && row < m_fileArray.size())
            m_fileArray.removeAt(row);
    }
}

// ---- Previews ------------------------------------------------------------------------------------------------------

QList<int> BatchDocumentModel::previewBatchSizes(int count, int tag)
{
    if (count <= 0)
        return {};
    // These two tasks get the whole list in one operation instead of slices worked on separately.
    if (tag == tags::CloseGaps || tag == tags::ReverseNumbers)
        return {count};
    QList<int> sizes;
    // The last slice takes what is left: a count of kPreviewBatchSize + 1 gives one full slice and
    // one of size 1. No slice is empty.
    for (int done = 0; done < count; done += kPreviewBatchSize)
        sizes.append(std::min(kPreviewBatchSize, count - done));
    return sizes;
}

void BatchDocumentModel::generatePreviews()
{
    startThread([this] { generatePreviewsOnThread(); });
}

void BatchDocumentModel::generatePreviewsOnThread()
{
    if (count() == 0)
        return;
    previewsWillStart();
    // Runs end in the order they were asked for: a later run waits for an earlier one's running operations, so
    // the last settings are the ones on show. Waiting operations of an earlier run are dropped.
    m_previewQueue->cancelAllOperations();
    std::unique_lock run(m_previewRunLock, std::defer_lock);
    if (platform::MainThread::isMainThread())
        platform::MainThread::runUntil([&] { return run.try_lock(); }, 5);
    else
        run.lock();
    m_previewQueue->cancelAllOperations();

    // The task and settings are read after waiting for the earlier run, so this run uses the
    // values current at that point. The "preview" flag goes into the local copy and is not stored
    // in the model.
    const int tag = selectedTag();
    QVariantMap settings = dictionaryFromSettings();
    settings.insert(QStringLiteral("preview"), true);
    const ItemList working = tagWorksInFrameOrder(tag) ? sortFilesByFrameOrder() : fileArray();
    if (!tags::hasOperation(tag)) {
        // The gap report (and a task without an operation) renames nothing: the previews show the current names.
        for (const TWFileItem::Ptr &item : working)
            item->resetPreview();
    } else {
        const qint64 startFrame = settings.value(QStringLiteral("startFrame")).toLongLong();
        int offset = 0;
        int batch = 0;
        for (int size : previewBatchSizes(static_cast<int>(working.size()), tag)) {
            // Each slice numbers its own items, so its start is moved past the slices before it.
            // With a start of 100, the third slice begins at 100 + 2 * kPreviewBatchSize. This
            // holds because every slice but the last is full.
            if (tag == tags::ReorderFrames)
                settings.insert(QStringLiteral("startFrame"), startFrame + qint64(kPreviewBatchSize) * batch);
            const ItemList items = working.mid(offset, size);
            // The settings are captured by value: the next pass changes "startFrame" while this
            // operation may still be waiting or running.
            m_previewQueue->addOperation([this, tag, settings, items] { processOperation(tag, settings, items); });
            offset += size;
            ++batch;
        }
    }
    if (platform::MainThread::isMainThread())
        platform::MainThread::runUntil([this] { return m_previewQueue->operationCount() == 0; }, 2);
    else
        m_previewQueue->waitUntilAllOperationsAreFinished();
    checkForConflicts();
    run.unlock();
    previewsDidFinish();
}

// Two passes are needed, as the first of two equal paths can't be known as a conflict until the
// second has been counted. If two previews give x and one gives y, both x are marked and y is not.
// Previews are compared with each other, not with files on disk, and flags are set here but not
// cleared. The preview pointers are kept so that both passes look at the same objects.
void BatchDocumentModel::checkForConflicts()
{
    const ItemList items = fileArray();
    QHash<QString, int> seen;
    seen.reserve(items.size());
    QList<TWFileItem::Ptr> previews;
    previews.reserve(items.size());
    for (const TWFileItem::Ptr &item : items) {
        TWFileItem::Ptr preview = item->previewObject();
        previews.append(preview);
        if (preview)
            ++seen[preview->fullPath()];
    }
    bool marked = false;
    for (const TWFileItem::Ptr &preview : std::as_const(previews)) {
        if (preview && seen.value(preview->fullPath()) > 1) {
            preview->setIsConflicting(true);
            marked = true;
        }
    }
    if (marked)
        listDidChange();
}

// Compares the last path component alone, so a preview that differs just in its folder is not
// counted. Items without a preview are not counted either.
int BatchDocumentModel::changedCount() const
{
    int changed = 0;
    for (const TWFileItem::Ptr &item : fileArray()) {
        const TWFileItem::Ptr preview = item->previewObject();
        if (preview && lastPathComponent(preview->fileName()) != lastPathComponent(item->fileName()))
            ++changed;
    }
    return changed;
}

// ---- List services -------------------------------------------------------------------------------------------------

ItemList BatchDocumentModel::sortFilesByFrameOrder() const
{
    // Sorts a copy, so the order on show does not change. The sort is stable: items that compare
    // equal keep their list order, which keeps results the same from run to run.
    ItemList items = fileArray();
    std::stable_sort(items.begin(), items.end(), [](const TWFileItem::Ptr &a, const TWFileItem::Ptr &b) {
        return a->frameNumberCompare(*b) < 0;
    });
    return items;
}

ItemList BatchDocumentModel::sortFilesByPreviewFilename() const
{
    ItemList items = fileArray();
    std::stable_sort(items.begin(), items.end(), [](const TWFileItem::Ptr &a, const TWFileItem::Ptr &b) {
        return a->previewFilenameCompare(*b) < 0;
    });
    return items;
}

ItemList BatchDocumentModel::reverseArray(const ItemList &items)
{
    return ItemList(items.crbegin(), items.crend());
}

// One more than the largest frame number in the list, not the first hole: frames 3 and 10 give 11.
// Items without a number count as 0, so a list without numbers, or an empty one, gives 1.
std::uint64_t BatchDocumentModel::vacantFrameNumber() const
{
    std::uint64_t largest = 0;
    for (const TWFileItem::Ptr &item : fileArray())
        largest = std::max(largest, item->frameNumber().value_or(0));
    return largest + 1;
}

QString BatchDocumentModel::stripCharactersInSet(const QString &characters, const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar character : text) {
        if (!characters.contains(character))
            kept.append(character);
    }
    // A name must not end up empty, so when every character would go the text comes back
    // unchanged: stripping "ab" from "a1b2" gives "12", but from "abba" gives "abba".
    if (kept.isEmpty()) {
        TWLog::appendLog(QStringLiteral("string length is 0"));
        return text;
    }
    return kept;
}

QString BatchDocumentModel::formatTokenText(const QString &name)
{
    return QStringLiteral("@@ %1 @@").arg(name);
}

bool BatchDocumentModel::isFormatToken(const QString &object)
{
    // The length test stops the opening and closing marks from sharing a space: "@@ @@" has 5
    // characters and would pass both other tests. It also keeps the size - 6 in
    // formatComponentsFromArray from going negative.
    return object.size() >= 6 && object.startsWith(QLatin1String("@@ ")) && object.endsWith(QLatin1String(" @@"));
}

// Adds a token to the name format, before the frame number or file extension if one is present, so
// that those stay at the end. With "." and the frame token after a token A, inserting B gives A,
// "_", B, ".", frame token.
QStringList BatchDocumentModel::formatObjectsInsertingToken(const QStringList &objects, const QString &name)
{
    const QString token = formatTokenText(name);
    const QString frameToken = formatTokenText(QStringLiteral("Frame Number"));
    const QString extensionToken = formatTokenText(QStringLiteral("File Extension"));
    QString separator;
    if (!objects.isEmpty())
        separator = name == QLatin1String("File Extension") || name == QLatin1String("Frame Number")
                        ? QStringLiteral(".")
                        : QStringLiteral("_");
    QStringList result = objects;
    const qsizetype frame = result.indexOf(frameToken);
    const qsizetype extension = result.indexOf(extensionToken);
    qsizetype anchor = -1;
    // The anchor is whichever of the two tokens comes first; the new token goes in front of it.
    if (frame >= 0 && (extension < 0 || frame < extension))
        anchor = frame;
    else if (extension >= 0)
        anchor = extension;
    if (anchor < 0) {
        result << separator << token;
    } else {
        // The "." typed or inserted just before the anchor stays with it.
        const qsizetype at = anchor;
        // The dot is split off its text into an entry of its own at the anchor's old place. The
        // insertions below then land before the dot: "v1." becomes "v1" and ".", with the new
        // token between them.
        if (at > 0 && !isFormatToken(result.at(at - 1)) && result.at(at - 1).endsWith(QLatin1Char('.'))) {
            result[at - 1].chop(1);
            result.insert(at, QStringLiteral("."));
        }
        // Both insertions use the same index, so the one done last, the separator, ends up in
        // front of the token.
        result.insert(at, token);
        result.insert(at, separator);
    }
    // Drops the empty texts left by the chop or by an empty separator, and joins neighbouring
    // texts, so "a" followed by "_" becomes "a_". Tokens are kept apart, each as its own entry.
    QStringList merged;
    for (const QString &object : std::as_const(result)) {
        if (object.isEmpty())
            continue;
        if (!merged.isEmpty() && !isFormatToken(object) && !isFormatToken(merged.last()))
            merged.last() += object;
        else
            merged.append(object);
    }
    return merged;
}

// Turns the format into single-entry maps. A token is stored under its bare name with its full
// text as the value; other text is cut at separator characters, and each separator gets its own
// entry. If "_" is a separator, "shot_01" gives the texts "shot" and "01" with "_" between them.
QVariantList BatchDocumentModel::formatComponentsFromArray(const QStringList &objects)
{
    QVariantList entries;
    for (const QString &object : objects) {
        if (isFormatToken(object)) {
            entries.append(QVariantMap{{object.mid(3, object.size() - 6), object}});
            continue;
        }
        qsizetype runStart = 0;
        // The extra step at i == size stores the text after the last separator. Neighbouring
        // separators leave no empty text between them, because a run is stored just when it has
        // characters.
        for (qsizetype i = 0; i <= object.size(); ++i) {
            const bool end = i == object.size();
            if (!end && !isSeparatorCharacter(object.at(i)))
                continue;
            if (i > runStart)
                entries.append(QVariantMap{{kinds::kText, object.mid(runStart, i - runStart)}});
            if (!end)
                entries.append(QVariantMap{{kinds::kSeparator, QString(object.at(i))}});
            runStart = i + 1;
        }
    }
    return entries;
}

// ---- The gap report ------------------------------------------------------------------------------------------------

QStringList BatchDocumentModel::frameGaps() const
{
    TWLog::appendLog(QStringLiteral("Checking for gaps..."));
    QStringList gaps;
    std::uint64_t previous = 0;
    for (const TWFileItem::Ptr &item : sortFilesByFrameOrder()) {
        const std::optional<std::uint64_t> frame = item->frameNumber();
        const std::uint64_t f = frame.value_or(0);
        // The list has to be in frame order, as each number is compared with the one before it. A
        // list starting at 10 reports nothing ahead of 10, because "previous" is still 0, and
        // repeated numbers make no gap.
        if (frame && previous != 0 && f > previous + 1) {
            TWLog::appendLog(QStringLiteral("gap: %u should be %u"), f, previous + 1);
            // Frames 1, 2, 4, 8 give "3" and "5-7": a difference of 2 means a single missing
            // number, a larger one a range.
            gaps.append(f - previous == 2 ? QString::number(previous + 1)
                                          : QStringLiteral("%1-%2").arg(previous + 1).arg(f - 1));
        }
        previous = f;
    }
    TWLog::appendLog(QStringLiteral("Gap checking complete"));
    return gaps;
}

std::pair<QString, QString> BatchDocumentModel::gapReportTexts(const QStringList &gaps)
{
    if (gaps.isEmpty())
        return {QStringLiteral("No gaps found"), QStringLiteral("There are no frame number gaps in the file list.")};
    // The number in the title counts gaps, not missing frames, so a range such as "5-7" counts as
    // one.
    return {QStringLiteral("%1 gap%2 found").arg(gaps.size()).arg(gaps.size() == 1 ? QString() : QStringLiteral("s")),
            QStringLiteral("Frame number gaps were found at the following locations:\n")
                + gaps.join(QLatin1Char('\n'))};
}

// ---- Threads -------------------------------------------------------------------------------------------------------

void BatchDocumentModel::startThread(std::function<void()> body)
{
    std::lock_guard lock(m_threadsMutex);
    // Threads that have ended are joined as new ones start, so a long session keeps no dead handles.
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        // The flag is the last thing a thread sets, so joining here takes hardly any time even
        // though the mutex is held.
        if (it->second->load()) {
            it->first.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted before the thread exists, so waitForThreads can't read 0 while one is just starting.
    // In the thread, the count drop is the last use of the model; the flag set after it is kept
    // alive by the thread's own shared pointer.
    ++m_runningThreads;
    m_threads.emplace_back(std::thread([this, body = std::move(body), done] {
                               body();
                               --m_runningThreads;
                               *done = true;
                           }),
                           done);
}

void BatchDocumentModel::waitForThreads()
{
    // A worker may be waiting for the main thread: keep it served until every worker has ended.
    if (platform::MainThread::isMainThread())
        platform::MainThread::runUntil([this] { return m_runningThreads.load() == 0; }, 5);
    // Repeats until no thread is left, because a worker can start another: adding files ends by
    // starting a preview run. The handles are swapped out first so that joining happens without
    // the mutex, which such a worker needs in startThread. Holding it during the join would block
    // both sides.
    for (;;) {
        decltype(m_threads) threads;
        {
            std::lock_guard lock(m_threadsMutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        for (auto &thread : threads) {
            if (thread.first.joinable())
                thread.first.join();
        }
    }
}

int BatchDocumentModel::conflictAction() const
{
    // Read from the defaults at each call, so a changed preference applies from the next call on.
    return static_cast<int>(platform::UserDefaults::standardUserDefaults().integerForKey(kConflictActionKey));
}

} // namespace quillon
