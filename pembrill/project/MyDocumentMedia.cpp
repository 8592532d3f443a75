/*
 * Builds the list of a document's media files and derives from it the filtered and sorted rows on
 * show. populateMediaData fills the full list from the XML tree and, when the media tab is on
 * show, goes on to populateFilteredMediaData, which works on a copy of that list. The lists, total
 * size, filters and sort share one lock, held only while values are copied; building, filtering
 * and the hooks run outside it. A changed filter or sort shows after the next
 * populateFilteredMediaData.
 */
#include "MyDocumentMedia.h"

#include "OperationQueue.h"
#include "ProjectReport.h"
#include "StandardFolders.h"
#include "TWLog.h"

#include <QThread>

#include <exception>

namespace pembrill {

MyDocumentMedia::MyDocumentMedia() = default;

MyDocumentMedia::~MyDocumentMedia()
{
    cancelMediaOperations();
}

QVariantList MyDocumentMedia::mediaArray() const
{
    std::lock_guard lock(m_mediaLock);
    return m_mediaArray;
}

QVariantList MyDocumentMedia::mediaTableArray() const
{
    std::lock_guard lock(m_mediaLock);
    return m_mediaTableArray;
}

quint64 MyDocumentMedia::mediaTotalSize() const
{
    std::lock_guard lock(m_mediaLock);
    return m_mediaTotalSize;
}

void MyDocumentMedia::setMediaFilter(int kindItem, const QString &drivePath)
{
    std::lock_guard lock(m_mediaLock);
    m_kindItem = kindItem;
    m_drivePath = drivePath;
}

void MyDocumentMedia::setMediaSort(const QString &key, bool descending)
{
    std::lock_guard lock(m_mediaLock);
    m_sortKey = key;
    m_sortDescending = descending;
}

void MyDocumentMedia::setMediaTableArray(const QVariantList &rows)
{
    std::lock_guard lock(m_mediaLock);
    m_mediaTableArray = rows;
}

QStringList MyDocumentMedia::mediaVolumeRoots() const
{
    return platform::StandardFolders::volumeRoots();
}

void MyDocumentMedia::cancelMediaOperations()
{
    std::shared_ptr<platform::OperationQueue> queue;
    {
        std::lock_guard lock(m_mediaLock);
        // The copied pointer keeps the queue alive while it is cancelled outside the lock, even if
        // a new populate run replaces the member meanwhile. It is null until the first run.
        queue = m_mediaOpQueue;
    }
    if (queue)
        queue->cancelAllOperations();
}

void MyDocumentMedia::populateMediaData(const platform::XMLDocument &document, int xmlType)
{
    TWLog::appendLog(QStringLiteral("Populating media..."));
    mediaBusyChanged(true);
    try {
        auto queue = std::make_shared<platform::OperationQueue>(std::max(1, QThread::idealThreadCount()));
        {
            std::lock_guard lock(m_mediaLock);
            // Stored before the build starts, so that cancelMediaOperations can reach the queue
            // while the build is using it.
            m_mediaOpQueue = queue;
        }
        const MediaInventory::Inventory inventory = MediaInventory::build(document, xmlType, *queue);
        int count = 0;
        {
            std::lock_guard lock(m_mediaLock);
            m_mediaArray = inventory.rows;
            m_mediaTotalSize = inventory.totalSize;
            count = int(m_mediaArray.size());
        }
        TWLog::appendLog(QStringLiteral("Finished populating media"));
        // Called with the lock released: the mutex is not recursive, so an override that reads
        // mediaArray here would otherwise deadlock.
        mediaTotalsDidChange(inventory.totalSize, count);
    } catch (const std::exception &exception) {
        // An exception from the build leaves the former rows and total in place, and the busy
        // state is still ended below.
        TWException::logException(exception, "-[MyDocument populateMediaData]");
    }
    mediaBusyChanged(false);
    if (isMediaTabOnShow())
        populateFilteredMediaData();
}

void MyDocumentMedia::populateFilteredMediaData()
{
    TWLog::appendLog(QStringLiteral("Started filtering media..."));
    try {
        QVariantList rows;
        int kindItem = 0;
        QString drivePath;
        QString sortKey;
        bool descending = false;
        {
            std::lock_guard lock(m_mediaLock);
            rows = m_mediaArray;
            kindItem = m_kindItem;
            drivePath = m_drivePath;
            sortKey = m_sortKey;
            descending = m_sortDescending;
        }
        MediaStatistics statistics;
        QVariantList kept = MediaInventory::filteredRows(rows, kindItem, drivePath, mediaVolumeRoots(), &statistics);
        if (!sortKey.isEmpty())
            kept = ProjectReport::sortedRows(kept, sortKey, descending);
        quint64 totalSize = 0;
        {
            std::lock_guard lock(m_mediaLock);
            m_mediaTableArray = kept;
            totalSize = m_mediaTotalSize;
        }
        filteredMediaDidChange(statistics);
        // Both figures describe the whole inventory, not the filter's result: with 10 rows of
        // which 3 are kept, the count passed is 10.
        mediaTotalsDidChange(totalSize, int(rows.size()));
        TWLog::appendLog(QStringLiteral("Finished filtering media"));
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument populateFilteredMediaData]");
    }
}

} // namespace pembrill
