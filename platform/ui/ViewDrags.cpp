/*
 * Packs a view's private row data into a drag and gives it back only to the view it came from.
 * writePrivate stores the bytes together with a mark of the view, readPrivate compares that mark
 * before it returns them, and runDrag carries out the drag with a picture of the selected rows.
 */
#include "ViewDrags.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include <unistd.h>

namespace platform::viewdrags {

namespace {
const QString kSourceFormat = QStringLiteral("application/x-tarnwell.drag-source");

// The view's mark: this process and the view's address, so a drag is known to come back to where it began.
QByteArray markOf(const QObject *view)
{
    // Process 4711 and address 0x7f10 give "4711:7f10". The process id is needed because a view in
    // another process can have the same address.
    return QByteArray::number(static_cast<qlonglong>(::getpid())) + ':'
           + QByteArray::number(reinterpret_cast<quintptr>(view), 16);
}
} // namespace

QString mimeType(const QString &dragType)
{
    return QStringLiteral("application/x-tarnwell.") + dragType;
}

void writePrivate(QMimeData &data, const QString &dragType, const QByteArray &bytes, const QObject *view)
{
    data.setData(mimeType(dragType), bytes);
    data.setData(kSourceFormat, markOf(view));
}

std::optional<QByteArray> readPrivate(const QMimeData *data, const QString &dragType, const QObject *view)
{
    // A drag without a mark yields empty bytes here, which never equal a real mark. Private data
    // that is present but empty is still returned, as distinct from no value.
    if (!data || dragType.isEmpty() || !data->hasFormat(mimeType(dragType))
        || data->data(kSourceFormat) != markOf(view))
        return std::nullopt;
    return data->data(mimeType(dragType));
}

QStringList filePaths(const QMimeData *data)
{
    QStringList paths;
    if (!data)
        return paths;
    for (const QUrl &url : data->urls()) {
        // Web addresses and other remote URLs are skipped, so the result can be shorter than the
        // list of URLs.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

void runDrag(QAbstractItemView &view, QMimeData *data)
{
    if (!data)
        return;
    auto *drag = new QDrag(&view); // deleted by Qt when the drag ends
    drag->setMimeData(data);
    QRect rows;
    for (const QModelIndex &index : view.selectionModel()->selectedIndexes())
        rows |= view.visualRect(index);
    // Selected rows may be scrolled out of view; only the visible part is grabbed, and with none
    // visible the drag has no picture of its own.
    rows &= view.viewport()->rect();
    if (!rows.isEmpty()) {
        drag->setPixmap(view.viewport()->grab(rows));
        // The pointer's place within the picture, so that the picture starts out exactly over the
        // rows it shows.
        drag->setHotSpot(view.viewport()->mapFromGlobal(QCursor::pos()) - rows.topLeft());
    }
    const bool files = data->hasUrls();
    drag->exec(files ? Qt::CopyAction : Qt::MoveAction, files ? Qt::CopyAction : Qt::MoveAction);
}

} // namespace platform::viewdrags
