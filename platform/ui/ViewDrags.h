#pragma once

// What the interface layer's views share about drags: the private drag type's data of a table's or outline's own
// rows, the mark of the view the drag started in, the files a drag carries, and the drag itself. Internal to the
// interface layer.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QAbstractItemView;
class QMimeData;
class QObject;

namespace platform::viewdrags {

// The MIME format that carries a private drag type's data ("TWPboardType" → "application/x-tarnwell.TWPboardType").
QString mimeType(const QString &dragType);

// Puts the bytes on the drag under the private type, marked as coming from the view.
void writePrivate(QMimeData &data, const QString &dragType, const QByteArray &bytes, const QObject *view);
// The private type's bytes when the drag carries them and began in this very view; none otherwise (another
// view, another window, another program).
std::optional<QByteArray> readPrivate(const QMimeData *data, const QString &dragType, const QObject *view);

// The local files a drag carries, in its order.
QStringList filePaths(const QMimeData *data);

// Runs the drag of the view's selected rows with the data the view's model made for them (taken over): a
// picture of those rows under the pointer; copy only when the drag carries files (a file manager must never
// move them away), move otherwise. Nothing is removed from the view afterwards: the data source moved what it
// moved when the drop was accepted.
void runDrag(QAbstractItemView &view, QMimeData *data);

} // namespace platform::viewdrags
