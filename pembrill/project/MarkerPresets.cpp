/*
 * Keeps colour labels in preset files and custom marker columns in the user defaults, through
 * static functions that hold no changing state of their own. Labels go to disk through
 * writePreset, and readPreset finds the file again through presetPath; its optional result feeds
 * labelsForPreset and printLabel. Field definitions travel as a list of maps: edits and column
 * moves return changed copies, which are kept only once passed to storeFields, and setupColumns
 * applies such a list to a table.
 */
#include "MarkerPresets.h"

#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace pembrill {

namespace {

const QString kDotExtension = QStringLiteral(".markerpreset");

} // namespace

const QStringList &MarkerPresets::colorNames()
{
    // The position in this list is the colour number, so reordering it would give existing numbers
    // other names. The first entry also serves as the fallback of colorNameForNumber.
    static const QStringList names{QStringLiteral("Red"),
                                   QStringLiteral("Orange"),
                                   QStringLiteral("Yellow"),
                                   QStringLiteral("Green"),
                                   QStringLiteral("Turquoise"),
                                   QStringLiteral("Blue"),
                                   QStringLiteral("Purple"),
                                   QStringLiteral("Pink")};
    return names;
}

QString MarkerPresets::colorNameForNumber(int number)
{
    return colorNames().value(number, colorNames().first());
}

QString MarkerPresets::presetsFolder()
{
    return TWLocalPaths::appSupportDirectory(true) + QStringLiteral("/Tarnwell/Corvina/Pembrill/Marker Presets");
}

QStringList MarkerPresets::presetNames(const QString &folder)
{
    QStringList names;
    const QStringList entries
        = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.endsWith(kDotExtension, Qt::CaseInsensitive))
            names.append(entry.left(entry.size() - kDotExtension.size()));
    }
    return names;
}

QString MarkerPresets::presetPath(const QString &folder, const QString &name)
{
    const QString plain = folder + QLatin1Char('/') + name + kDotExtension;
    if (QFileInfo::exists(plain))
        return plain;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &entry : entries) {
        // The length test keeps longer names out: for "Day" an entry must have 3 + 13 = 16
        // characters, so "Day 2.markerpreset" with 18 fails although its start and end both match.
        // The name itself is compared with its letter case, the extension without.
        if (entry.size() == name.size() + kDotExtension.size() && entry.startsWith(name)
            && entry.endsWith(kDotExtension, Qt::CaseInsensitive))
            return folder + QLatin1Char('/') + entry;
    }
    return plain;
}

std::optional<QVariantMap> MarkerPresets::readPreset(const QString &folder, const QString &name)
{
    const std::optional<QVariant> value = platform::PropertyList::readFile(presetPath(folder, name));
    // Without the type test, a property list whose root is an array would turn into an empty map
    // and pass for a preset without labels.
    if (!value || value->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

QStringList MarkerPresets::labelsForPreset(bool chosen, const std::optional<QVariantMap> &preset)
{
    // The flag and the optional are separate because a chosen preset may be unreadable: that gives
    // eight empty labels, while no choice gives the colour names.
    if (!chosen)
        return colorNames();
    QStringList labels;
    for (const QString &color : colorNames())
        labels.append(preset ? preset->value(color).toString() : QString());
    return labels;
}

QString MarkerPresets::printLabel(const std::optional<QVariantMap> &preset, const QString &colorName)
{
    const QString label = preset ? preset->value(colorName).toString() : QString();
    // An empty label counts as missing here, so a printed marker still carries a name;
    // labelsForPreset leaves the same label empty.
    return label.isEmpty() ? colorName : label;
}

QString MarkerPresets::fileNameForTypedName(const QString &typed)
{
    QString name = typed;
    // Slashes go first so that a dot behind them is in front by the time it is tested: "/.day"
    // becomes ".day", then "day". A lone "." is kept.
    name.remove(QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('.')) && name.size() >= 2)
        name.remove(0, 1);
    return name;
}

bool MarkerPresets::writePreset(const QString &folder, const QString &name, const QVariantMap &labels, QString *error)
{
    return platform::PropertyList::writeFile(labels, folder + QLatin1Char('/') + name + kDotExtension, error, true);
}

// ---- Custom marker fields ----------------------------------------------------------------------------------------

QString MarkerFields::formatMarkerFieldName(const QString &title)
{
    // For example, "My Shot" becomes "MY SHOT", loses its space and ends as "TWCUSTOM_MYSHOT".
    QString name = title.isEmpty() ? QStringLiteral("Untitled") : title;
    name = name.toUpper();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_'))) {
            name.remove(i, 1);
            break;
        }
    }
    return name.startsWith(kIdentifierPrefix) ? name : kIdentifierPrefix + name;
}

QVariantList MarkerFields::storedFields()
{
    return platform::UserDefaults::standardUserDefaults().arrayForKey(kDefaultsKey);
}

void MarkerFields::storeFields(const QVariantList &fields)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(fields, kDefaultsKey);
    defaults.synchronize();
}

QVariantMap MarkerFields::newField()
{
    return {{kTitle, QStringLiteral("Untitled")}, {kIdentifier, QString()}};
}

QVariantMap MarkerFields::editedField(const QVariantMap &field, const QString &column, const QString &value)
{
    QVariantMap edited = field;
    if (column == kTitle) {
        // The identifier is derived from the first title only, because columns and the tags in
        // marker comments are found by it. Titling a new field "Shot" gives "TWCUSTOM_SHOT";
        // retitling it "Take" later changes the title alone.
        if (edited.value(kIdentifier).toString().isEmpty())
            edited.insert(kIdentifier, formatMarkerFieldName(value));
        edited.insert(kTitle, value);
    } else {
        edited.insert(column, formatMarkerFieldName(value));
    }
    return edited;
}

QVariantList MarkerFields::fieldsAfterColumnMove(const QVariantList &fields, const QString &identifier, int newIndex)
{
    // Moves of columns without the custom prefix are not recorded; the list comes back unchanged.
    if (!identifier.startsWith(kIdentifierPrefix))
        return fields;
    QVariantList result = fields;
    for (qsizetype i = 0; i < result.size(); ++i) {
        QVariantMap field = result.at(i).toMap();
        if (field.value(kIdentifier).toString() != identifier)
            continue;
        field.insert(kColumnIndex, newIndex);
        // The definition goes to the end because setupColumns replays the moves in list order, so
        // the latest move has to be applied last to end up at its index. Leaving the loop right
        // after this matters too, as the positions behind i have shifted.
        result.removeAt(i);
        result.append(field);
        break;
    }
    return result;
}

void MarkerFields::setupColumns(const QVariantList &fields, MarkerFieldColumns &columns)
{
    QStringList collected;
    for (const QVariant &value : fields) {
        const QVariantMap field = value.toMap();
        if (!field.contains(kIdentifier))
            continue;
        const QString identifier = field.value(kIdentifier).toString();
        // The identifiers are asked for anew on each pass, so two definitions with the same
        // identifier add one column. A column that already exists keeps the title it has.
        if (!columns.columnIdentifiers().contains(identifier))
            columns.addColumn(identifier, field.value(kTitle).toString());
        collected.append(identifier);
    }
    // columnIdentifiers returns its list by value, so removing columns inside the loop does not
    // disturb the iteration.
    for (const QString &identifier : columns.columnIdentifiers()) {
        // The column of a field never titled has an empty identifier; it goes with its field too.
        if ((identifier.isEmpty() || identifier.startsWith(kIdentifierPrefix)) && !collected.contains(identifier))
            columns.removeColumn(identifier);
    }
    for (const QVariant &value : fields) {
        const QVariantMap field = value.toMap();
        if (!field.contains(kColumnIndex))
            continue;
        // Read again for each definition, since every move shifts the positions of other columns.
        const QStringList identifiers = columns.columnIdentifiers();
        const qsizetype from = identifiers.indexOf(field.value(kIdentifier).toString());
        const int to = field.value(kColumnIndex).toInt();
        // An index saved when the table had more columns may no longer fit: 9 with six columns
        // left is ignored, and the column stays where it is.
        if (from >= 0 && to >= 0 && to < identifiers.size() && from != to)
            columns.moveColumn(int(from), to);
    }
}

} // namespace pembrill
