#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace kellicot {

// The rules behind the settings of where and under which name Kellicot copies: the destination list, the
// recent project names and project paths, the project file types and the metadata columns of the volume table.
// Pure functions on values; the window applies them to its widgets and stores the results.

// The destination list with each folder that no record holds yet (exact path text) appended as a selected
// record, in the order given.
QVariantList destinationListAddingFolders(const QVariantList &destinations, const QStringList &folders);
// The destination list without the records at the rows (rows outside the list are ignored).
QVariantList destinationListRemovingRows(const QVariantList &destinations, const QList<int> &rows);

// Recent lists ("recentProjects", "recentProjectPaths") keep the newest first, at most this many, no repeats.
constexpr int kMaxRecentEntries = 15;
// Puts the text in front of the list when it is not there yet, dropping the oldest beyond the limit. False,
// and the list untouched, for an empty text or one already listed (it does not move to the front).
bool addRecentEntry(QStringList &list, const QString &text);

// The file types the Final Cut Pro project browse accepts: the extension and the HFS file type.
QStringList projectFileTypes();

// A column of the volume table as the metadata columns' layout sees it.
struct TableColumnLayout
{
    QString identifier;
    QString title;
    int width = 0;
    int minWidth = 0;
    bool operator==(const TableColumnLayout &) const = default;
};

inline constexpr int kMetadataColumnWidth = 70;
inline constexpr int kMetadataColumnMinWidth = 60;
// A last column wider than this gives room to each new metadata column.
inline constexpr int kWideLastColumnWidth = 120;

// The volume table's columns after the metadata columns were rebuilt from the field records: every column
// whose identifier begins with "TWMeta" removed, then one column per visible field, in field order ("TWMeta"
// and the title without blanks, headed by the title, 70 wide, at least 60), each time after narrowing a last
// column wider than 120 by 70.
QList<TableColumnLayout> metadataColumnsLayout(const QList<TableColumnLayout> &columns, const QVariantList &fields);

} // namespace kellicot
