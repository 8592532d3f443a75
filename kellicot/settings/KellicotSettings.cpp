/*
 * Computes new values for the copy settings from old ones: the destination records, the recent
 * entries and the columns of the volume table. The destination and column functions build a fresh
 * list and leave their arguments alone, while addRecentEntry edits the caller's list in place and
 * reports whether it did. Nothing here is stored, so the caller must save the result.
 */
#include "KellicotSettings.h"

#include "TWVolume.h"
#include "UserDefaults.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace kellicot {

QVariantList destinationListAddingFolders(const QVariantList &destinations, const QStringList &folders)
{
    QVariantList result = destinations;
    QSet<QString> listed;
    for (const QVariant &record : destinations)
        listed.insert(record.toMap().value(QStringLiteral("path")).toString());
    for (const QString &folder : folders) {
        if (folder.isEmpty() || listed.contains(folder))
            continue;
        // Noting the folder at once also keeps one that is named twice in the same call from being
        // added twice.
        listed.insert(folder);
        result.append(QVariantMap{{QStringLiteral("selected"), 1}, {QStringLiteral("path"), folder}});
    }
    return result;
}

QVariantList destinationListRemovingRows(const QVariantList &destinations, const QList<int> &rows)
{
    QVariantList result;
    for (qsizetype row = 0; row < destinations.size(); ++row) {
        if (!rows.contains(static_cast<int>(row)))
            result.append(destinations[row]);
    }
    return result;
}

bool addRecentEntry(QStringList &list, const QString &text)
{
    if (text.isEmpty() || list.contains(text))
        return false;
    list.prepend(text);
    while (list.size() > kMaxRecentEntries)
        list.removeLast();
    return true;
}

QStringList projectFileTypes()
{
    return {QStringLiteral("fcp"), QStringLiteral("'FCPF'")};
}

QList<TableColumnLayout> metadataColumnsLayout(const QList<TableColumnLayout> &columns, const QVariantList &fields)
{
    QList<TableColumnLayout> result;
    for (const TableColumnLayout &column : columns) {
        if (!column.identifier.startsWith(QLatin1String("TWMeta")))
            result.append(column);
    }
    for (const QVariant &value : fields) {
        const QVariantMap field = value.toMap();
        if (platform::UserDefaults::integerValue(field.value(QStringLiteral("visible"))) != 1)
            continue;
        const QString title = field.value(QStringLiteral("title")).toString();
        // Only the first new column can trigger this, since each appended one is 70 wide and
        // becomes the last. A last column of 200 shrinks to 130 before the first field and stays
        // there; one of exactly 120 is not touched.
        if (!result.isEmpty() && result.last().width > kWideLastColumnWidth)
            result.last().width -= kMetadataColumnWidth;
        result.append({TWVolume::metadataKeyForTitle(title), title, kMetadataColumnWidth, kMetadataColumnMinWidth});
    }
    return result;
}

} // namespace kellicot
