/*
 * Turns a project's XML tree into the rows of the media table, and answers the questions asked of
 * those rows afterwards. build() starts one queued operation per sequence to count first-file ids.
 * Meanwhile it walks the file references, merges those that name the same file and looks each file
 * up on disk. Once the queue is idle, the two halves are joined by file id and every row gets its
 * usage count. The filters, drive tests and statistics then work on the finished rows alone,
 * without the tree. All methods are static, so no state survives between calls.
 */
#include "MediaInventory.h"

#include "OperationQueue.h"
#include "TWXMLParser.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace pembrill {

namespace {

const QString kSequencesQuery = QStringLiteral(".//sequence");
const QString kSingleFileSequencesQuery = QStringLiteral("/xmeml[1]/sequence[1]/descendant-or-self::sequence");
const QString kReferencesQuery = QStringLiteral(".//clipitem/file[1]/pathurl[1]/text()");

// A plain prefix test is not enough: with the folder "/mnt/a", the directory "/mnt/ab" starts with
// the same text but is not inside it. The comparison is therefore made with a closing slash, after
// the folder itself has been accepted. An empty folder holds nothing.
bool isUnderFolder(const QString &directory, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (directory == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return directory.startsWith(prefix);
}

// The folders under which a mount point is a volume: the configured roots and the old "/Volumes".
QStringList volumeParents(const QStringList &volumeRoots)
{
    QStringList parents = volumeRoots;
    parents.append(QStringLiteral("/Volumes"));
    return parents;
}

} // namespace

// filteredRows() compares these texts for equality with what fileTypeForPath() stored in the row,
// so both methods must use the same spelling. The null string means that there is no kind filter.
QString MediaInventory::kindForFilterItem(int item)
{
    switch (item) {
    case 1:
        return QStringLiteral("Movie Clip");
    case 2:
        return QStringLiteral("Audio Clip");
    case 3:
        return QStringLiteral("Image");
    default:
        return QString();
    }
}

QString MediaInventory::fileTypeForPath(const QString &path)
{
    static const QSet<QString> movies{QStringLiteral("mov"),
                                      QStringLiteral("qt"),
                                      QStringLiteral("avi"),
                                      QStringLiteral("wmv"),
                                      QStringLiteral("mpg"),
                                      QStringLiteral("mp4"),
                                      QStringLiteral("mxf"),
                                      QStringLiteral("r3d")};
    static const QSet<QString> sounds{QStringLiteral("wav"),
                                      QStringLiteral("mp3"),
                                      QStringLiteral("aif"),
                                      QStringLiteral("aiff"),
                                      QStringLiteral("caf")};
    static const QSet<QString> images{QStringLiteral("jpg"),
                                      QStringLiteral("tif"),
                                      QStringLiteral("tiff"),
                                      QStringLiteral("dpx"),
                                      QStringLiteral("cin"),
                                      QStringLiteral("png"),
                                      QStringLiteral("gif"),
                                      QStringLiteral("psd"),
                                      QStringLiteral("pdf")};
    // Only the last path component is searched, so a dot in a folder name cannot pass for an
    // extension.
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must not be the first character: "Reel.01.MOV" gives "mov", while ".mov" and "Reel"
    // give an empty extension and end up as "Unknown".
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    if (movies.contains(extension))
        return QStringLiteral("Movie Clip");
    if (sounds.contains(extension))
        return QStringLiteral("Audio Clip");
    if (images.contains(extension))
        return QStringLiteral("Image");
    return QStringLiteral("Unknown");
}

QList<platform::XMLNode> MediaInventory::sequencesOfDocument(const platform::XMLDocument &document)
{
    return TWXMLParser::nodesForQuery(kSequencesQuery, document);
}

QList<platform::XMLNode> MediaInventory::countedSequences(const platform::XMLDocument &document, int xmlType)
{
    return xmlType == 1 ? TWXMLParser::nodesForQuery(kSingleFileSequencesQuery, document)
                        : sequencesOfDocument(document);
}

// For xmlType 1 the passed sequences are ignored and looked up again from the document. The query
// goes only through a sequence's own tracks, so the clip items of a nested sequence are counted
// once, with that sequence.
int MediaInventory::usageCountForClip(const platform::XMLDocument &document,
                                      int xmlType,
                                      const QList<platform::XMLNode> &sequences,
                                      const QString &clipID)
{
    // The id becomes a quoted XPath literal, since it is placed inside the query text.
    const QString literal = TWXMLParser::stringLiteralForQuery(clipID);
    const QList<platform::XMLNode> counted = xmlType == 1 ? countedSequences(document, xmlType) : sequences;
    const auto count = [&](const QString &kind) {
        // Both places are filled by one arg() call: with two chained calls, a "%1" or "%2" within
        // the id would be taken for a place marker.
        const QString query = QStringLiteral("./media[1]/%1[1]/track/clipitem/file[1][@id=%2]").arg(kind, literal);
        return int(TWXMLParser::queryNodes(counted, query).size());
    };
    const int video = count(QStringLiteral("video"));
    return video > 0 ? video : count(QStringLiteral("audio"));
}

MediaInventory::FirstFileTable MediaInventory::firstFileTable(const platform::XMLNode &sequence)
{
    FirstFileTable table;
    const auto fill = [&](const QString &kind, QHash<QString, int> &counts) {
        const QString query = QStringLiteral("./media[1]/%1[1]/track/clipitem/file[1]/@id").arg(kind);
        // A missing key starts at 0 in the hash, so each clip item adds one use to its id.
        for (const platform::XMLNode &id : TWXMLParser::nodesForQuery(query, sequence))
            ++counts[id.stringValue()];
    };
    fill(QStringLiteral("video"), table.video);
    fill(QStringLiteral("audio"), table.audio);
    return table;
}

// The choice between video and audio is made on the totals, not per sequence. With video counts 0
// and 2 and audio counts 3 and 1, the answer is 2, although the first sequence has audio uses
// only. An id that is absent from a table adds 0.
int MediaInventory::usageCountFromTables(const QList<FirstFileTable> &tables, const QString &clipID)
{
    int video = 0;
    int audio = 0;
    for (const FirstFileTable &table : tables) {
        video += table.video.value(clipID);
        audio += table.audio.value(clipID);
    }
    return video > 0 ? video : audio;
}

MediaInventory::Inventory MediaInventory::build(const platform::XMLDocument &document,
                                                int xmlType,
                                                platform::OperationQueue &queue)
{
    Inventory inventory;
    if (document.isNull())
        return inventory;

    const QList<platform::XMLNode> sequences = countedSequences(document, xmlType);

    // One table of first-file ids per sequence, built in parallel while the rows are collected.
    std::mutex tablesLock;
    // The list gets its full size up front, so that operation i can store into slot i in whatever
    // order the operations finish.
    QList<FirstFileTable> tables(sequences.size());
    for (qsizetype i = 0; i < sequences.size(); ++i) {
        const platform::XMLNode sequence = sequences[i];
        queue.addOperation([&tables, &tablesLock, sequence, i] {
            // The slow query runs outside the lock. Only the store is guarded, because the
            // non-const index operator of a QList may detach the list and so touches state that
            // all operations share.
            FirstFileTable table = firstFileTable(sequence);
            std::lock_guard lock(tablesLock);
            tables[i] = std::move(table);
        });
    }

    // One row per media file, however often and under whichever ids its file element is written in full; the ids
    // of each row's file, each once.
    QHash<QString, qsizetype> rowOfFile;
    QList<QStringList> idsOfRow;
    for (const platform::XMLNode &text : TWXMLParser::nodesForQuery(kReferencesQuery, document)) {
        const QString rawPath = text.stringValue();
        if (rawPath.isEmpty())
            continue;
        const QString path = TWXMLParser::filenameFromPathURLString(rawPath);
        // The query yields the text node, so its parent is the pathurl element and the parent of
        // that is the file element which carries the id.
        const QString clipID = TWXMLParser::idAttributeForNode(text.parent().parent());
        // The same file written as another address ("file://localhost/a%20b", "file:///a b") is the same row.
        const QString file = path.isEmpty() ? rawPath : path;
        const auto known = rowOfFile.constFind(file);
        if (known != rowOfFile.cend()) {
            // A further reference only adds its id to the existing row. The list must stay free of
            // duplicates, because the uses of each id in it are summed at the end.
            QStringList &ids = idsOfRow[*known];
            if (!clipID.isNull() && !ids.contains(clipID))
                ids.append(clipID);
            continue;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        QVariantMap row;
        row.insert(MediaKey::filename, slash >= 0 ? path.mid(slash + 1) : path);
        // "/a/b.mov" gives the folder "/a", "/b.mov" gives "/" and a bare "b.mov" gives a null
        // string.
        row.insert(MediaKey::directory, slash > 0 ? path.left(slash) : slash == 0 ? QStringLiteral("/") : QString());
        row.insert(MediaKey::rawpath, rawPath);
        row.insert(MediaKey::usageCount, 0);
        row.insert(MediaKey::filetype, fileTypeForPath(path));

        // The row number is taken before the row is appended, so everything from here to the
        // append must run for each new file. Otherwise rowOfFile, idsOfRow and the rows would no
        // longer line up.
        rowOfFile.insert(file, inventory.rows.size());
        idsOfRow.append(clipID.isNull() ? QStringList() : QStringList{clipID});

        struct stat status
        {
        };
        if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0) {
            // The nanoseconds are cut to whole milliseconds: 250999999 becomes 250.
            row.insert(MediaKey::modDate,
                       QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec).addMSecs(status.st_mtim.tv_nsec / 1000000));
            row.insert(MediaKey::filesize, quint64(status.st_size));
            // Repeated references have left the loop before this point, so each file adds its size
            // once.
            inventory.totalSize += quint64(status.st_size);
        } else if (path.isEmpty() || errno == ENOENT || errno == ENOTDIR) {
            row.insert(MediaKey::missing, true);
        }
        inventory.rows.append(row);
    }

    // The operations write into tables and use tablesLock by reference, so both must outlive them.
    // After the wait no operation writes any more, and the tables are read without the lock.
    queue.waitUntilAllOperationsAreFinished();

    // Each file shows the uses of all its ids.
    for (qsizetype i = 0; i < inventory.rows.size(); ++i) {
        int sum = 0;
        // With two uses under one id and three under another, the file shows 5.
        for (const QString &clipID : std::as_const(idsOfRow[i]))
            sum += usageCountFromTables(tables, clipID);
        QVariantMap row = inventory.rows[i].toMap();
        row.insert(MediaKey::usageCount, sum);
        // toMap() returned a copy, so the changed row has to be stored back.
        inventory.rows[i] = row;
    }
    return inventory;
}

// With the root "/Volumes", "/Volumes/Raid/clips" leaves "Raid/clips" after the prefix and gives
// "/Volumes/Raid". The root folder itself is no volume and is skipped. The configured roots come
// before "/Volumes", and the first that yields a name wins.
QString MediaInventory::volumeForDirectory(const QString &directory, const QStringList &volumeRoots)
{
    for (const QString &root : volumeParents(volumeRoots)) {
        if (root.isEmpty() || !isUnderFolder(directory, root) || directory == root)
            continue;
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        const QString volumeName = directory.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        if (!volumeName.isEmpty())
            return prefix + volumeName;
    }
    return QString();
}

bool MediaInventory::driveHoldsDirectory(const QString &drivePath,
                                         const QString &directory,
                                         const QStringList &volumeRoots)
{
    if (drivePath.isNull())
        return true;
    // "/" needs a rule of its own, since as a plain prefix it would also take in the folders of
    // every mounted volume. An empty folder lies under no root and therefore counts as held by
    // "/".
    if (drivePath == QLatin1String("/")) {
        for (const QString &root : volumeParents(volumeRoots)) {
            if (isUnderFolder(directory, root))
                return false;
        }
        return true;
    }
    return isUnderFolder(directory, drivePath);
}

MediaStatistics MediaInventory::statisticsForRows(const QVariantList &rows)
{
    MediaStatistics statistics;
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        // Rows whose file could not be read have no size entry and stay out of all figures. A size
        // of 0 is an entry and does count.
        const auto size = row.constFind(MediaKey::filesize);
        if (size == row.cend())
            continue;
        const quint64 bytes = size->toULongLong();
        const QString name = row.value(MediaKey::filename).toString();
        statistics.totalSize += bytes;
        if (bytes > 0 && bytes > statistics.largestFileSize) {
            statistics.largestFile = name;
            statistics.largestFileSize = bytes;
        }
        // The first sized row is taken because no name is set yet: the size starts at 0, and no
        // unsigned value is below that. For the sizes 5, 0, 5 the largest is the first row and the
        // smallest the second. If all sizes are 0, there is a smallest file but no largest.
        if (!statistics.smallestFile || bytes < statistics.smallestFileSize) {
            statistics.smallestFile = name;
            statistics.smallestFileSize = bytes;
        }
    }
    return statistics;
}

quint64 MediaInventory::totalSizeOfRows(const QVariantList &rows)
{
    return statisticsForRows(rows).totalSize;
}

QVariantList MediaInventory::filteredRows(const QVariantList &rows,
                                          int kindItem,
                                          const QString &drivePath,
                                          const QStringList &volumeRoots,
                                          MediaStatistics *statistics)
{
    const QString kind = kindForFilterItem(kindItem);
    QVariantList kept;
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        if (!kind.isEmpty() && row.value(MediaKey::filetype).toString() != kind)
            continue;
        if (!driveHoldsDirectory(drivePath, row.value(MediaKey::directory).toString(), volumeRoots))
            continue;
        kept.append(value);
    }
    // The figures cover the kept rows only and replace whatever the caller's structure held. A
    // null pointer skips them.
    if (statistics)
        *statistics = statisticsForRows(kept);
    return kept;
}

} // namespace pembrill
