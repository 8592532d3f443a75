#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>

namespace kellicot {

class KellicotPreferences;

// Values that reach the metadata tool's list ("key"="value"; ...) cannot hold its separators: a value with ";"
// or a quotation mark is refused with this alert and nothing changes. Used by the metadata fields editor (a
// field's default value) and by the volume table's metadata columns.
inline constexpr const char *kInvalidMetadataValueMessage = "Invalid metadata value";
inline constexpr const char *kInvalidMetadataValueInformation
    = "Metadata values cannot contain \";\" or quotation marks.";
bool isAcceptableMetadataValue(const QString &value);

// The editor of the metadata field records (the "metadata" preference) in the preferences window: one row per
// field, add and remove, the QuickTime key offered per field, and the pattern of destination folders the fields
// make. Kellicot's own class, not the movie operations' class of the same name. It holds no widgets: the view
// (kellicot::MetadataFieldsView) draws it and answers the hooks. Main thread only.
class TWMetadataController
{
public:
    struct Hooks
    {
        // An alert on the main window: message, informative text.
        std::function<void(const QString &message, const QString &information)> alert;
        // The volume table rebuilds its metadata columns (the application controller's populateMetadataColumns).
        std::function<void()> populateMetadataColumns;
        // The table shows the records again.
        std::function<void()> reloadTable;
        // Editing starts in the first column of the row.
        std::function<void(int row)> editRow;
        // The path preview shows the pattern.
        std::function<void(const QString &pattern)> showPathPreview;
    };

    // Column identifiers (record keys) of the editor's table.
    static constexpr const char *kTitleColumn = "title";
    static constexpr const char *kDefaultValueColumn = "defaultVal";
    static constexpr const char *kQTMetadataKeyColumn = "qtMetadataKey";
    static constexpr const char *kAutomaticValue = "(auto)";
    static constexpr const char *kNoKeyTitle = "(None)";

    explicit TWMetadataController(KellicotPreferences &preferences, Hooks hooks = {});

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // Builds the offered QuickTime keys from the resource file (the bundle's "metadata.plist" when none is given).
    void awakeFromNib(const QString &metadataPlistPath = {});
    // {"key", "name": group name ": " key name} for every key of the file, group by group; none when unreadable.
    static QVariantList qtMetaCacheFromFile(const QString &path);
    QVariantList qtMetaCache() const { return m_qtMetaCache; }
    void setQtMetaCache(const QVariantList &cache) { m_qtMetaCache = cache; }

    QVariantList records() const;

    // The table's data source.
    int numberOfRows() const;
    QVariant objectValue(const QString &column, int row) const;
    bool isCellEditable(const QString &column, int row) const;
    // The key popup: "(None)" then each offered key's name; the selected position for the row's record.
    QStringList keyPopupTitles() const;
    int keyPopupSelection(int row) const;
    // An edited cell: false when the value was ignored or refused (with the alert) and nothing changed.
    bool setObjectValue(const QVariant &value, const QString &column, int row);

    // Appends a field titled "Untitled" (or the first free "Untitled-N"); answers its row.
    int add();
    // Removes the records at the rows; nothing without rows.
    void remove(const QList<int> &rows);

    // "/Title" for each field used in the path, in order; "/" when none is.
    QString pathPattern() const;
    void updatePathPreview();

private:
    bool hasTitle(const QString &title) const;
    void store(const QVariantList &records);

    KellicotPreferences &m_preferences;
    Hooks m_hooks;
    QVariantList m_qtMetaCache;
};

} // namespace kellicot
