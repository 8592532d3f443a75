#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace platform {
class UserDefaults;
}

namespace strandby {

class StrandbyInterface;

// One entry of the date format menu: the strftime pattern and the tool tip that spells it.
struct StrandbyDateFormat
{
    QString format;
    QString toolTip;
};

// What the preferences window changes beyond plain settings: the template folder and its move, the fixed project
// location, the administrator locks, the parameter list (its table's rules, row moves, parameter set files), the
// separator and the date format. Every change of the list, the separator or the date format posts
// "TWStrandbyReloadFilenameParams" and then "TWStrandbyRefreshDynamicValues". Main thread.
class StrandbyPreferenceEditor
{
public:
    // Alerts about folders go to the main window; the questions to the preferences window.
    StrandbyPreferenceEditor(platform::UserDefaults &defaults,
                             StrandbyInterface *mainWindow,
                             StrandbyInterface *prefsWindow);

    // --- Locations ---
    // False when nothing changed (the same folder).
    bool modifyTemplatePath(const QString &path);
    void modifyFixedPath(const QString &path);

    // --- Locks: "requireAdminPassword", "requireAdminPasswordForEditing", "requireAdminPasswordForPrefs" ---
    // Switching a lock off asks for administrator authorization again; the state that holds afterwards.
    bool toggleAdminPass(const QString &key, bool on);
    bool lockIsOn(const QString &key) const;

    // --- The parameter list ---
    QVariantList parameters() const;
    int numberOfRows() const { return static_cast<int>(parameters().size()); }
    // The value a column shows for a row (the column identifier is the record key it shows).
    QVariant objectValue(const QString &column, int row) const;
    bool shouldEdit(const QString &column, int row) const;
    // Stores the edit; true when the whole table must reload ("projectID" moved from another record).
    bool setObjectValue(const QVariant &value, const QString &column, int row);
    // Appends "New Parameter"; its row.
    int addNewFilenameParam();
    // Asks first; true when the rows were removed.
    bool removeFilenameParams(QList<int> rows);
    void restoreDefaultParams();
    // The list with the dragged rows moved to the drop row (between rows); the moved records' new rows.
    static QList<int> moveRows(QVariantList &list, QList<int> dragged, int dropRow);
    // Moves the stored list's rows; their new rows.
    QList<int> moveParameters(const QList<int> &dragged, int dropRow);

    // Parameter set files (".sbparam").
    static inline const QString kParameterSetExtension = QStringLiteral("sbparam");
    static inline const QString kParameterSetName = QStringLiteral("Strandby Parameters.sbparam");
    // Asks first; true when the list was replaced (only by a list of records).
    bool importParameters(const QString &path);
    bool exportParameters(const QString &path, const QString &version) const;

    // --- Separator and date format ---
    void changeSeparator(const QString &text);
    static const QList<StrandbyDateFormat> &dateFormats();
    // The index in dateFormats() of the stored "dateFormat", or -1 (custom).
    int selectedDateFormat() const;
    void changeDateFormat(const QString &format);

    static void postChangeNotifications();

private:
    void storeParameters(const QVariantList &list);

    platform::UserDefaults &m_defaults;
    StrandbyInterface *m_mainWindow;
    StrandbyInterface *m_prefsWindow;
};

} // namespace strandby
