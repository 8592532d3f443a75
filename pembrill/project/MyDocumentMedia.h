#pragma once

// The media part of Pembrill's document: the inventory of the project's media files built by the media populate
// step, the rows on show for the kind and drive filters and the sort, and their statistics. No windows: the
// document answers the hooks on the main thread.

#include "MediaInventory.h"
#include "XMLTree.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>

namespace platform {
class OperationQueue;
}

namespace pembrill {

class MyDocumentMedia
{
public:
    MyDocumentMedia();
    virtual ~MyDocumentMedia();
    MyDocumentMedia(const MyDocumentMedia &) = delete;
    MyDocumentMedia &operator=(const MyDocumentMedia &) = delete;

    // All rows, in document order, and the rows on show.
    QVariantList mediaArray() const;
    QVariantList mediaTableArray() const;
    quint64 mediaTotalSize() const;

    // The filters (the file-type pop-up's item, the drive pop-up's path, null for all drives) and the sort.
    void setMediaFilter(int kindItem, const QString &drivePath);
    void setMediaSort(const QString &key, bool descending);
    // Puts rows on show in place of the filtered ones (a header click's new order).
    void setMediaTableArray(const QVariantList &rows);

    // The media populate step (thread body): builds the inventory, its counts on an operation queue as wide as the
    // machine's processors, then tells the document; filters when the media tab is on show.
    void populateMediaData(const platform::XMLDocument &document, int xmlType);
    // Rebuilds the rows on show and their statistics.
    void populateFilteredMediaData();
    // Drops the counts that have not started (the document is going away).
    void cancelMediaOperations();

protected:
    // Hooks (called on the populating or filtering thread; the document hands them to the main thread).
    virtual void mediaBusyChanged(bool busy) { Q_UNUSED(busy); }
    virtual void mediaTotalsDidChange(quint64 totalSize, int fileCount)
    {
        Q_UNUSED(totalSize);
        Q_UNUSED(fileCount);
    }
    virtual void filteredMediaDidChange(const MediaStatistics &statistics) { Q_UNUSED(statistics); }
    virtual bool isMediaTabOnShow() const { return false; }
    // The folders under which volumes are mounted.
    virtual QStringList mediaVolumeRoots() const;

private:
    mutable std::mutex m_mediaLock;
    QVariantList m_mediaArray;
    QVariantList m_mediaTableArray;
    quint64 m_mediaTotalSize = 0;
    std::shared_ptr<platform::OperationQueue> m_mediaOpQueue;
    int m_kindItem = 0;
    QString m_drivePath;
    QString m_sortKey;
    bool m_sortDescending = false;
};

} // namespace pembrill
