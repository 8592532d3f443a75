/*
 * Reads and rewrites the watch list file. Setting and clearing take the same path: read the root,
 * take its list, remove the old entry, put the list back and write the root. Nothing is kept
 * between calls, so each change starts from what the file holds at that moment.
 */
#include "ShortcutWatchList.h"

#include "PropertyList.h"
#include "TWLocalPaths.h"

namespace shortcutkeys::watchlist {

namespace {

const QString watchListKey = QStringLiteral("watchlist");
const QString bundleIdKey = QStringLiteral("bundleid");
const QString commandIdKey = QStringLiteral("commandid");
const QString commandParamsKey = QStringLiteral("commandparams");

// Removes the first entry of the program that the predicate picks.
template<typename Predicate>
void removeFirstEntry(QVariantList &list, const QString &bundleIdentifier, Predicate matches)
{
    // Items that are not dictionaries are passed over and stay in the list, so they are written
    // back.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = list.at(i).toMap();
        if (entry.value(bundleIdKey).toString() == bundleIdentifier && matches(entry)) {
            list.removeAt(i);
            return;
        }
    }
}

bool writeEntries(const QString &path, QVariantMap root, const QVariantList &list, QString *error)
{
    root.insert(watchListKey, list);
    return platform::PropertyList::writeFile(root, path, error, true);
}

} // namespace

QString path()
{
    return TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.shortcutkeys.plist");
}

// A missing file counts as an empty root, so the first shortcut set starts a new list.
QVariantMap read(const QString &path)
{
    const std::optional<QVariant> value = platform::PropertyList::readFile(path);
    return value && value->typeId() == QMetaType::QVariantMap ? value->toMap() : QVariantMap();
}

QVariantList entries(const QVariantMap &root)
{
    const QVariant list = root.value(watchListKey);
    return list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList();
}

bool setShortcut(const QString &path,
                 const QString &bundleIdentifier,
                 const QString &commandId,
                 const QVariantList &commandParams,
                 std::uint16_t keyCode,
                 std::uint16_t modifiers,
                 QString *error)
{
    const QVariantMap root = read(path);
    QVariantList list = entries(root);
    // A null id, not an empty one, selects matching by parameters: QString() does, QString("")
    // does not.
    const bool byId = !commandId.isNull();
    removeFirstEntry(list, bundleIdentifier, [&](const QVariantMap &entry) {
        if (byId)
            return entry.value(commandIdKey).toString() == commandId;
        // The contains() test matters when commandParams is empty: an entry without the key would
        // also read as an empty list and be taken for a match.
        return entry.contains(commandParamsKey) && entry.value(commandParamsKey).toList() == commandParams;
    });
    QVariantMap entry{{bundleIdKey, bundleIdentifier},
                      {QStringLiteral("keycode"), static_cast<qint64>(keyCode)},
                      {QStringLiteral("modifiers"), static_cast<qint64>(modifiers)}};
    if (byId)
        entry.insert(commandIdKey, commandId);
    // Without an id the parameters are all that identifies the entry, so they are written even
    // when empty; otherwise the next call could not find and replace it.
    if (!byId || !commandParams.isEmpty())
        entry.insert(commandParamsKey, commandParams);
    list.append(entry);
    return writeEntries(path, root, list, error);
}

bool clearShortcut(const QString &path, const QString &bundleIdentifier, const QString &commandId, QString *error)
{
    const QVariantMap root = read(path);
    QVariantList list = entries(root);
    removeFirstEntry(list, bundleIdentifier, [&](const QVariantMap &entry) {
        return entry.value(commandIdKey).toString() == commandId;
    });
    return writeEntries(path, root, list, error);
}

} // namespace shortcutkeys::watchlist
