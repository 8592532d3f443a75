// The effects list: the filters and generators of the project's sequences, their filter and their commands.

#include "MyDocumentEdits.h"

#include "Format.h"
#include "TWLog.h"
#include "TWXMLParser.h"

#include <QHash>

#include <algorithm>
#include <exception>

namespace pembrill {

namespace {

// Leaves the key out when the value is null, so a row can tell a missing attribute or name from an
// empty one.
void setIfPresent(QVariantMap &row, const QString &key, const QString &value)
{
    if (!value.isNull())
        row.insert(key, value);
}

} // namespace

const QStringList &MyDocumentEdits::defaultEffectNames()
{
    static const QStringList names = {QStringLiteral("Audio Pan"),
                                      QStringLiteral("Audio Levels"),
                                      QStringLiteral("Basic Motion"),
                                      QStringLiteral("Drop Shadow"),
                                      QStringLiteral("Motion Blur"),
                                      QStringLiteral("Crop"),
                                      QStringLiteral("Distort"),
                                      QStringLiteral("Opacity")};
    return names;
}

// Builds the list in a local variable and swaps it in at the end. A null document gives an empty
// list, while an exception on the way is logged and leaves the previous list in place.
void MyDocumentEdits::populateEffectData()
{
    TWLog::appendLog(QStringLiteral("Populating effects..."));
    try {
        const platform::XMLDocument document = xmlDoc();
        ReportRows rows;
        if (!document.isNull()) {
            // Every clip and generator item below the project's children, or below a single-sequence file's
            // sequence: the items of the sequences nested in its clips count too.
            const QString root = xmlType() == 1 ? QStringLiteral("./xmeml[1]/sequence[1]")
                                                : QStringLiteral("./xmeml[1]/project[1]/children[1]");
            // Only filters directly below a clip or generator item match. A generator item that
            // has filters yields one row for each of them, and one for itself from the second
            // query.
            const QString filters = root + QStringLiteral("//*[self::clipitem or self::generatoritem]/filter");
            const QString generators = root + QStringLiteral("//generatoritem");
            QList<platform::XMLNode> elements = TWXMLParser::nodesForQuery(filters, document);
            // The order of the list is fixed here: all filters first, then all generators. It is
            // also the order on show while no sort key is set.
            elements += TWXMLParser::nodesForQuery(generators, document);
            // Many effects share a sequence or a clip, so the keys read from these are kept per
            // node and copied into each row. One hash serves both, since a sequence and a clip are
            // different nodes.
            QHash<platform::XMLNode, QVariantMap> contexts;
            for (const platform::XMLNode &element : std::as_const(elements)) {
                auto row = std::make_shared<QVariantMap>();
                row->insert(QStringLiteral("effectElement"), nodeValue(element));
                row->insert(QStringLiteral("effectType"),
                            element.name() == QLatin1String("generatoritem") ? QStringLiteral("Generator")
                                                                             : QStringLiteral("Filter"));
                // An effect counts as enabled unless its own enabled element says "false" in some
                // letter case, so a missing element leaves the 1.
                row->insert(QStringLiteral("enabled"), 1);
                const platform::XMLNode effect = markers::firstChild(element, QStringLiteral("effect"));
                if (!effect.isNull()) {
                    setIfPresent(*row, QStringLiteral("name"), TWXMLParser::nameForNode(effect));
                    QString mediaType = markers::childText(effect, QStringLiteral("mediatype"));
                    if (!mediaType.isEmpty()) {
                        // The filter compares with "Video" and "Audio" exactly, so the lower-case
                        // "video" of the tree must become "Video" here. The test for empty text
                        // protects the access to the first character.
                        mediaType[0] = mediaType.at(0).toUpper();
                        row->insert(QStringLiteral("mediaType"), mediaType);
                    }
                }
                if (markers::childText(element, QStringLiteral("enabled")).toUpper() == QLatin1String("FALSE"))
                    row->insert(QStringLiteral("enabled"), 0);
                // The enclosing sequence's and clip's keys, read once per element.
                const platform::XMLNode sequence = TWXMLParser::node(element, QStringLiteral("sequence"));
                if (!sequence.isNull()) {
                    auto found = contexts.find(sequence);
                    if (found == contexts.end()) {
                        QVariantMap context;
                        setIfPresent(context, QStringLiteral("sequence"), TWXMLParser::nameForNode(sequence));
                        setIfPresent(context, QStringLiteral("sequenceUUID"), TWXMLParser::uuidForNode(sequence));
                        found = contexts.insert(sequence, context);
                    }
                    // Merges the cached keys into the row. They must differ from the keys the row
                    // already has, because an insert of a whole map overwrites equal ones.
                    row->insert(*found);
                }
                // A clipitem is preferred and a clip is the fallback. A row with neither simply
                // lacks the clip keys.
                platform::XMLNode clip = TWXMLParser::node(element, QStringLiteral("clipitem"));
                if (clip.isNull())
                    clip = TWXMLParser::node(element, QStringLiteral("clip"));
                if (!clip.isNull()) {
                    auto found = contexts.find(clip);
                    if (found == contexts.end()) {
                        QVariantMap context;
                        setIfPresent(context, QStringLiteral("clip"), TWXMLParser::nameForNode(clip));
                        setIfPresent(context, QStringLiteral("clipUUID"), TWXMLParser::uuidForNode(clip));
                        setIfPresent(context, QStringLiteral("clipID"), TWXMLParser::idAttributeForNode(clip));
                        found = contexts.insert(clip, context);
                    }
                    row->insert(*found);
                }
                rows.append(row);
            }
        }
        // The lock is held for the assignment alone, not during the long queries, so the main
        // thread is not held up while the tree is read.
        std::lock_guard lock(m_documentLock);
        m_effectArray = rows;
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument populateEffectData]");
    }
    TWLog::appendLog(QStringLiteral("Finished populating effects"));
}

// Only stores the settings. The rows on show change with the next populateFilteredEffectData(),
// and the same holds for setEffectSort().
void MyDocumentEdits::setEffectFilter(int kindIndex, bool showDefaults, const QString &searchText)
{
    m_effectKindIndex = kindIndex;
    m_effectShowDefaults = showDefaults;
    m_effectSearchText = searchText;
}

void MyDocumentEdits::setEffectSort(const QString &key, bool ascending)
{
    m_effectSortKey = key;
    m_effectSortAscending = ascending;
}

// Works from the full effect list each time, never from the rows on show, so loosening a filter
// brings rows back. The kept rows are the same shared objects as in the full list: a value changed
// in one list shows in the other.
void MyDocumentEdits::populateFilteredEffectData()
{
    TWLog::appendLog(QStringLiteral("Filtering effects..."));
    const ReportRows rows = effectArray();
    ReportRows kept;
    for (const ReportRow &row : rows) {
        const QString type = row->value(QStringLiteral("effectType")).toString();
        const QString media = row->value(QStringLiteral("mediaType")).toString();
        const QString name = row->value(QStringLiteral("name")).toString();
        bool keep = true;
        switch (m_effectKindIndex) {
        case 1:
            keep = type == QLatin1String("Filter");
            break;
        case 2:
            keep = type == QLatin1String("Filter") && media == QLatin1String("Video");
            break;
        case 3:
            keep = type == QLatin1String("Filter") && media == QLatin1String("Audio");
            break;
        case 4:
            keep = type == QLatin1String("Generator");
            break;
        case 5:
            keep = type == QLatin1String("Transition");
            break;
        // Kind 0, like any number without a case, keeps every row.
        default:
            break;
        }
        // The default names are matched exactly and whatever the kind, while the search text below
        // matches any part of the name in any letter case. A row must pass all three tests.
        if (keep && !m_effectShowDefaults && defaultEffectNames().contains(name))
            keep = false;
        if (keep && !m_effectSearchText.isEmpty() && !name.contains(m_effectSearchText, Qt::CaseInsensitive))
            keep = false;
        if (keep)
            kept.append(row);
    }
    if (!m_effectSortKey.isEmpty()) {
        const QString key = m_effectSortKey;
        const bool ascending = m_effectSortAscending;
        // The sort is stable and the comparison strict in both directions, so rows with equal text
        // keep their list order whether ascending or descending. A row without the key compares as
        // empty text.
        std::stable_sort(kept.begin(), kept.end(), [&key, ascending](const ReportRow &a, const ReportRow &b) {
            const int order = QString::localeAwareCompare(a->value(key).toString(), b->value(key).toString());
            return ascending ? order < 0 : order > 0;
        });
    }
    {
        // The block ends the lock before the hook is called, so a window that reads the table from
        // the hook does not meet a lock still held here.
        std::lock_guard lock(m_documentLock);
        m_effectTableArray = kept;
    }
    effectTableDidChange();
    TWLog::appendLog(QStringLiteral("Finished filtering effects"));
}

// One row gives "1 item", none gives "0 items", and three rows with two selected give "3 items (2
// selected)".
QString MyDocumentEdits::effectStatusText(int selectedCount) const
{
    const int count = int(effectTableArray().size());
    QString text
        = platform::format(QStringLiteral("%i item%@"), count, count == 1 ? QStringLiteral("") : QStringLiteral("s"));
    if (selectedCount > 0)
        text += platform::format(QStringLiteral(" (%i selected)"), selectedCount);
    return text;
}

void MyDocumentEdits::setEffectValue(const QVariant &value, const QString &column, const QList<int> &selectedRows)
{
    // A populate step may be querying the tree on its own thread, and the tree must not change
    // under it.
    if (refuseWhileBusy())
        return;
    // A check box sends a bool, which QVariant would turn into "true" or "false". It is written as
    // "1" or "0" instead, in line with the numbers the populate step stores for the enabled key.
    const QString text = value.typeId() == QMetaType::Bool ? QString::number(value.toBool() ? 1 : 0) : value.toString();
    const ReportRows table = effectTableArray();
    QList<int> rows = selectedRows;
    // The rows are written from top to bottom, whatever order the selection came in.
    std::sort(rows.begin(), rows.end());
    for (int index : rows) {
        // value() gives a null row for an index outside the table, so a stale selection is passed
        // over.
        if (const ReportRow row = table.value(index))
            updateXMLEffect(row, column, text);
    }
    // One notice after the loop covers all the rows written.
    effectTableDidChange();
}

// The false picks the effects table in the removal code shared with the markers.
bool MyDocumentEdits::removeEffects(const QList<int> &selectedRows)
{
    return removeRows(selectedRows, false);
}

} // namespace pembrill
