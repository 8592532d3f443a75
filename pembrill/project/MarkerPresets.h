#pragma once

// Marker presets (a label for each of the eight marker colours, kept as property list files in the user's
// Application Support folder) and custom marker fields (extra marker columns, defined in the user defaults). No
// windows: the document's sheets and tables use these.

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace pembrill {

class MarkerPresets
{
public:
    static inline const QString kSelectedPresetKey = QStringLiteral("selectedPreset");
    static inline const QString kExtension = QStringLiteral("markerpreset");
    static inline const QString kNoPresetTitle = QStringLiteral("None");
    static inline const QString kCreatePresetTitle = QStringLiteral("Create preset...");

    // "Red", "Orange", "Yellow", "Green", "Turquoise", "Blue", "Purple", "Pink" for the numbers 0 to 7.
    static const QStringList &colorNames();
    // The name of a colour number; any number outside 0 to 7 is "Red".
    static QString colorNameForNumber(int number);

    // "Tarnwell/Corvina/Pembrill/Marker Presets" in the user's Application Support folder.
    static QString presetsFolder();
    // The presets of the folder: entries ending ".markerpreset" in any letter case, by name, without the
    // extension. None when the folder is missing.
    static QStringList presetNames(const QString &folder);
    // The file of a preset; the extension as the folder has it when such a file exists, else in small letters.
    static QString presetPath(const QString &folder, const QString &name);
    // The labels of a preset file by colour name; none when it cannot be read as a dictionary.
    static std::optional<QVariantMap> readPreset(const QString &folder, const QString &name);

    // The eight labels shown: the colour names when no preset is chosen; a chosen preset's labels (empty where it
    // has none, all empty when its file could not be read).
    static QStringList labelsForPreset(bool chosen, const std::optional<QVariantMap> &preset);
    // The label a printed marker name carries: the preset's label of the colour, else the colour name.
    static QString printLabel(const std::optional<QVariantMap> &preset, const QString &colorName);

    // The file name (without extension) for a typed preset name: "/" removed, then a leading "." dropped when
    // something follows it. Empty when nothing is left.
    static QString fileNameForTypedName(const QString &typed);
    // Writes the labels (colour name to label) as an XML property list, atomically, making missing folders.
    static bool writePreset(const QString &folder,
                            const QString &name,
                            const QVariantMap &labels,
                            QString *error = nullptr);
};

// A place whose columns the custom marker fields arrange: the marker table, or a stand-in in tests.
class MarkerFieldColumns
{
public:
    virtual ~MarkerFieldColumns() = default;
    virtual QStringList columnIdentifiers() const = 0;
    virtual void addColumn(const QString &identifier, const QString &title) = 0;
    virtual void removeColumn(const QString &identifier) = 0;
    virtual void moveColumn(int from, int to) = 0;
};

class MarkerFields
{
public:
    static inline const QString kDefaultsKey = QStringLiteral("customMarkerFields");
    static inline const QString kIdentifierPrefix = QStringLiteral("TWCUSTOM_");
    static inline const QString kTitle = QStringLiteral("title");
    static inline const QString kIdentifier = QStringLiteral("identifier");
    static inline const QString kColumnIndex = QStringLiteral("colIndex");

    // The identifier of a field for its title: empty counts as "Untitled"; upper case; the first character
    // outside A-Z and "_" removed; "TWCUSTOM_" in front unless already there.
    static QString formatMarkerFieldName(const QString &title);

    // The stored definitions (none when there are none), and storing them (written to disk at once).
    static QVariantList storedFields();
    static void storeFields(const QVariantList &fields);

    // A new definition: "Untitled" with an empty identifier.
    static QVariantMap newField();
    // An edit of a cell of the field table: a title edit also names a field that has no identifier yet; any other
    // column takes the value in identifier form.
    static QVariantMap editedField(const QVariantMap &field, const QString &column, const QString &value);
    // After the user moved a custom column: its definition, with the new index, goes to the end of the list.
    static QVariantList fieldsAfterColumnMove(const QVariantList &fields, const QString &identifier, int newIndex);

    // Makes the columns match the definitions: a column per definition that has an identifier (an empty one
    // included) appended when missing, custom columns (and an empty-identifier one) without a definition removed, then
    // each moved column put back at its index.
    static void setupColumns(const QVariantList &fields, MarkerFieldColumns &columns);
};

} // namespace pembrill
