/*
 * Prepares batch runs for tests and reads back what they left on disk. A test copies a movie, sets
 * preferences, queues metadata edits, runs the batch and then inspects the file or the Trash.
 * Preferences and the Trash lie outside any one batch, so what one test leaves there can reach the
 * next.
 */
#include "BatchTestSupport.h"

#include "Format.h"
#include "Movie.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace batchtest {

RecordingBatch::~RecordingBatch()
{
    // Ends a running process while this object is still whole: once the destructor returns, the
    // recording members are gone and virtual calls reach only the base class.
    if (isProcessing()) {
        cancelProgress();
        waitForBatchProcess();
    }
}

void RecordingBatch::updateProgressLabel(const QString &text)
{
    labels << text;
    if (onLabel)
        onLabel(text);
}

QString copyInto(const QString &source, const QString &name, QString folder)
{
    if (folder.isEmpty())
        folder = testsupport::makeTempDir(QStringLiteral("batch"));
    const QString path = QDir(folder).filePath(name);
    // QFile::copy refuses to overwrite, so a file already under this name has to go first.
    QFile::remove(path);
    QFile::copy(source, path);
    // The copy takes over the source's permissions, and a read-only source would otherwise give a
    // test file that can't be rewritten.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                               | QFileDevice::ReadOther);
    return path;
}

QStringList trashedNames()
{
    return QDir(TWLocalPaths::trashDirectory() + QStringLiteral("/files")).entryList(QDir::Files | QDir::Hidden);
}

void emptyTrash()
{
    QDir(TWLocalPaths::trashDirectory()).removeRecursively();
}

void setRunDefaults(const QString &extension, const QString &directory, int forceResave, bool nonHFSResave)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(extension, QStringLiteral("batchExtension"));
    defaults.setObject(directory, QStringLiteral("batchDirectory"));
    defaults.setInteger(forceResave, QStringLiteral("batchForceResave"));
    defaults.setBool(nonHFSResave, QStringLiteral("nonHFSResave"));
}

void queueMetadataSet(velmora::BatchDocumentModel &batch, const QString &key, const QString &value)
{
    auto call = velmora::BatchDocumentModel::invocationForSelector(QStringLiteral("setMetaDataValue:forKey:movie:"),
                                                                   QStringLiteral("TWMetadataController"));
    // Indices start at 2, after the two slots an Objective-C invocation reserves for target and
    // selector. The value precedes the key, as in the selector.
    call->setArgument(value, 2);
    call->setArgument(key, 3);
    call->setArgument(TWPlaceholderMovie::placeholder(), 4);
    batch.queueInvocation(call, platform::format(QStringLiteral("Set metadata field %@ to %@"), key, value));
}

QString metadataValue(const QString &path, const QString &key)
{
    const platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie)
        return QStringLiteral("<unreadable>");
    // The first item with the key wins, even if its text is empty.
    for (const platform::MetadataItem &item : opened.movie->metadataItems())
        if (item.key == key.toUtf8())
            return item.valueText();
    return QString();
}

std::vector<uint32_t> sampleCounts(const QString &path)
{
    std::vector<uint32_t> counts;
    const platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (opened.movie)
        for (const auto &track : opened.movie->tracks())
            counts.push_back(track->sampleCount());
    return counts;
}

} // namespace batchtest
