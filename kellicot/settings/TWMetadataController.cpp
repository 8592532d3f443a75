/*
 * Edits the metadata field records without keeping a copy of them: every read fetches the list
 * from the preferences through records(), and every change alters a local copy and writes the
 * whole list back through store(). After a change the hooks tell the view and the volume table to
 * catch up; each hook may be unset and is tested before its call. The one piece of data held here
 * besides the hooks is the list of QuickTime keys, which awakeFromNib or setQtMetaCache must fill
 * before the popup can offer more than "(None)". Rows are positions in the stored list at the time
 * of the call.
 */
#include "TWMetadataController.h"

#include "Bundle.h"
#include "KellicotPreferences.h"
#include "PropertyList.h"
#include "UserDefaults.h"

#include <QVariantMap>

namespace kellicot {

namespace {

const QString kTitle = QStringLiteral("title");
const QString kType = QStringLiteral("type");
const QString kDefaultValue = QStringLiteral("defaultVal");
const QString kVisible = QStringLiteral("visible");
const QString kUseInPath = QStringLiteral("useInPath");
const QString kQTMetadataKey = QStringLiteral("qtMetadataKey");

// For these types the default value is not the user's to set: objectValue shows "(auto)" in place
// of the stored default, and isCellEditable locks that one cell.
bool isAutomaticType(const QVariantMap &record)
{
    const qint64 type = platform::UserDefaults::integerValue(record.value(kType));
    return type == 3 || type == 4 || type == 5;
}

} // namespace

bool isAcceptableMetadataValue(const QString &value)
{
    return !value.contains(u';') && !value.contains(u'"');
}

TWMetadataController::TWMetadataController(KellicotPreferences &preferences, Hooks hooks)
    : m_preferences(preferences)
    , m_hooks(std::move(hooks))
{}

void TWMetadataController::awakeFromNib(const QString &metadataPlistPath)
{
    const QString path
        = metadataPlistPath.isEmpty()
              ? platform::Bundle::mainBundle().pathForResource(QStringLiteral("metadata"), QStringLiteral("plist"))
              : metadataPlistPath;
    m_qtMetaCache = qtMetaCacheFromFile(path);
}

QVariantList TWMetadataController::qtMetaCacheFromFile(const QString &path)
{
    QVariantList cache;
    if (path.isEmpty())
        return cache;
    const std::optional<QVariant> root = platform::PropertyList::readFile(path);
    if (!root)
        return cache;
    // The groups are flattened into one list, because the popup addresses a key by a single
    // position. A root that is not a list yields no groups and so an empty cache.
    for (const QVariant &groupValue : root->toList()) {
        const QVariantMap group = groupValue.toMap();
        const QString groupName = group.value(QStringLiteral("name")).toString();
        for (const QVariant &keyValue : group.value(QStringLiteral("keys")).toList()) {
            const QVariantMap entry = keyValue.toMap();
            cache.append(QVariantMap{
                {QStringLiteral("key"), entry.value(QStringLiteral("key")).toString()},
                {QStringLiteral("name"),
                 groupName + QStringLiteral(": ") + entry.value(QStringLiteral("name")).toString()},
            });
        }
    }
    return cache;
}

QVariantList TWMetadataController::records() const
{
    return m_preferences.metadataFields();
}

int TWMetadataController::numberOfRows() const
{
    return static_cast<int>(records().size());
}

QVariant TWMetadataController::objectValue(const QString &column, int row) const
{
    const QVariantList list = records();
    if (row < 0 || row >= list.size())
        return {};
    const QVariantMap record = list[row].toMap();
    if (column == QLatin1String(kDefaultValueColumn) && isAutomaticType(record))
        return QString::fromLatin1(kAutomaticValue);
    // The view gets the position in the popup, not the key text the record holds; setObjectValue
    // does the reverse.
    if (column == QLatin1String(kQTMetadataKeyColumn))
        return keyPopupSelection(row);
    return record.value(column);
}

bool TWMetadataController::isCellEditable(const QString &column, int row) const
{
    const QVariantList list = records();
    if (row < 0 || row >= list.size())
        return false;
    return !(column == QLatin1String(kDefaultValueColumn) && isAutomaticType(list[row].toMap()));
}

QStringList TWMetadataController::keyPopupTitles() const
{
    QStringList titles{QString::fromLatin1(kNoKeyTitle)};
    for (const QVariant &entry : m_qtMetaCache)
        titles.append(entry.toMap().value(QStringLiteral("name")).toString());
    return titles;
}

int TWMetadataController::keyPopupSelection(int row) const
{
    const QVariantList list = records();
    if (row < 0 || row >= list.size())
        return 0;
    const QVariantMap record = list[row].toMap();
    if (!record.contains(kQTMetadataKey))
        return 0;
    const QString key = record.value(kQTMetadataKey).toString();
    for (qsizetype index = 0; index < m_qtMetaCache.size(); ++index) {
        // Position 0 belongs to "(None)", so cache entry 0 is popup position 1. When a key occurs
        // twice in the cache the first entry is selected, and a stored key the cache lacks falls
        // through to 0.
        if (m_qtMetaCache[index].toMap().value(QStringLiteral("key")).toString() == key)
            return static_cast<int>(index + 1);
    }
    return 0;
}

// All refusals come before the store, so a false return leaves the records as they were. A value
// passes through up to three forms: as given, as turned into what the record stores, and as
// checked against the other rules.
bool TWMetadataController::setObjectValue(const QVariant &value, const QString &column, int row)
{
    QVariantList list = records();
    if (row < 0 || row >= list.size() || column.isEmpty())
        return false;
    QVariant newValue = value;
    bool removeKey = false;
    // Blanks are trimmed for this test only; a title with other text in it keeps its outer blanks
    // when stored.
    if (column == QLatin1String(kTitleColumn) && value.toString().trimmed().isEmpty())
        return false;
    if (column == QLatin1String(kQTMetadataKeyColumn)) {
        const qint64 position = platform::UserDefaults::integerValue(value);
        if (position <= 0) {
            removeKey = true;
        } else if (position <= m_qtMetaCache.size()) {
            // With two cached keys, position 2 stores the key of entry 1, while position 3 is
            // refused below without an alert.
            newValue = m_qtMetaCache[position - 1].toMap().value(QStringLiteral("key")).toString();
        } else {
            return false;
        }
    } else if (value.typeId() == QMetaType::QString) {
        // Quotation marks are dropped before the checks that follow, so typing "A001" with its
        // quotes stores A001, and in typed text only a semicolon can still make a default value
        // unacceptable.
        newValue = value.toString().remove(u'"');
    }
    // The edited row is part of the search, so entering a field's present title again also counts
    // as a duplicate. The match is exact: "Reel 2" and "Reel2" are different titles here.
    if (column == QLatin1String(kTitleColumn) && hasTitle(newValue.toString())) {
        if (m_hooks.alert)
            m_hooks.alert(QStringLiteral("This metadata field already exists"),
                          QStringLiteral("Please choose a different title."));
        return false;
    }
    if (column == QLatin1String(kDefaultValueColumn) && !isAcceptableMetadataValue(newValue.toString())) {
        if (m_hooks.alert)
            m_hooks.alert(QString::fromLatin1(kInvalidMetadataValueMessage),
                          QString::fromLatin1(kInvalidMetadataValueInformation));
        return false;
    }
    QVariantMap record = list[row].toMap();
    // Choosing "(None)" takes the entry out of the record instead of storing an empty key;
    // keyPopupSelection looks for its presence first.
    if (removeKey)
        record.remove(column);
    else
        record.insert(column, newValue);
    list[row] = record;
    // The list must be stored before the hooks run, since pathPattern and other readers fetch the
    // records from the preferences again.
    store(list);
    if (m_hooks.populateMetadataColumns)
        m_hooks.populateMetadataColumns();
    updatePathPreview();
    return true;
}

bool TWMetadataController::hasTitle(const QString &title) const
{
    for (const QVariant &record : records()) {
        if (record.toMap().value(kTitle).toString() == title)
            return true;
    }
    return false;
}

void TWMetadataController::store(const QVariantList &list)
{
    m_preferences.setMetadataFields(list);
}

int TWMetadataController::add()
{
    QString title = QStringLiteral("Untitled");
    // Numbering starts at 2 and takes the first gap: with "Untitled" and "Untitled-3" present the
    // new field becomes "Untitled-2".
    for (int number = 2; hasTitle(title); ++number)
        title = QStringLiteral("Untitled-%1").arg(number);
    QVariantList list = records();
    list.append(QVariantMap{{kTitle, title}, {kType, 0}, {kDefaultValue, QString()}, {kVisible, 1}});
    store(list);
    const int row = static_cast<int>(list.size() - 1);
    // The table has to show the new row before editRow can start editing in it.
    if (m_hooks.reloadTable)
        m_hooks.reloadTable();
    if (m_hooks.populateMetadataColumns)
        m_hooks.populateMetadataColumns();
    if (m_hooks.editRow)
        m_hooks.editRow(row);
    return row;
}

void TWMetadataController::remove(const QList<int> &rows)
{
    if (rows.isEmpty())
        return;
    const QVariantList list = records();
    QVariantList kept;
    // Rows are compared with positions in the unchanged list, so the caller may pass them in any
    // order and need not allow for the shift each removal causes.
    for (qsizetype row = 0; row < list.size(); ++row) {
        if (!rows.contains(static_cast<int>(row)))
            kept.append(list[row]);
    }
    store(kept);
    if (m_hooks.reloadTable)
        m_hooks.reloadTable();
    if (m_hooks.populateMetadataColumns)
        m_hooks.populateMetadataColumns();
}

QString TWMetadataController::pathPattern() const
{
    QString pattern;
    for (const QVariant &value : records()) {
        const QVariantMap record = value.toMap();
        // Each chosen title brings its own leading slash, so Day and Reel give "/Day/Reel" and the
        // lone "/" is needed only when no field is chosen.
        if (platform::UserDefaults::integerValue(record.value(kUseInPath)) == 1)
            pattern += QStringLiteral("/") + record.value(kTitle).toString();
    }
    return pattern.isEmpty() ? QStringLiteral("/") : pattern;
}

void TWMetadataController::updatePathPreview()
{
    if (m_hooks.showPathPreview)
        m_hooks.showPathPreview(pathPattern());
}

} // namespace kellicot
