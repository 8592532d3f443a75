/*
 * Applies the edits of the preferences window to the stored defaults and tells the rest of the
 * program about them. The parameter list is kept in the defaults alone: a row edit reads a fresh
 * copy, changes it and writes it back whole through one store step, which also synchronizes and
 * posts the notifications. Row numbers are therefore positions in the list as stored at the time
 * of the call. Where a question is asked, an answer of 1, the first button, means go ahead.
 */
#include "StrandbyPreferenceEditor.h"

#include "NotificationCenter.h"
#include "PropertyList.h"
#include "StrandbyInterface.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace strandby {

namespace {

const QString kParameters = QStringLiteral("parameters");

// Cleans a path so that two spellings of one folder compare equal: "/Jobs/Templates/" and
// "/Jobs/./Templates" both give "/Jobs/Templates". It works on the text alone, so links are not
// resolved.
QString sameFolder(const QString &path)
{
    return QDir::cleanPath(path);
}

// Dates and user names make their values themselves: they have no default to edit.
bool isAutoValue(const QVariantMap &record)
{
    const int type = StrandbyParameters::intValue(record, param::type);
    return type == param::Date || type == param::UserName;
}

} // namespace

StrandbyPreferenceEditor::StrandbyPreferenceEditor(platform::UserDefaults &defaults,
                                                   StrandbyInterface *mainWindow,
                                                   StrandbyInterface *prefsWindow)
    : m_defaults(defaults)
    , m_mainWindow(mainWindow)
    , m_prefsWindow(prefsWindow)
{}

void StrandbyPreferenceEditor::postChangeNotifications()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    center.postNotification(notifications::reloadFilenameParams);
    center.postNotification(notifications::refreshDynamicValues);
}

// --- Locations -------------------------------------------------------------------------------------------

bool StrandbyPreferenceEditor::modifyTemplatePath(const QString &path)
{
    const QString oldPath = StrandbyPreferences::templateLocation(m_defaults);
    if (path.isEmpty() || sameFolder(path) == sameFolder(oldPath))
        return false;
    // The setting is stored before the folder is made, so the new path stays in force and the
    // result is true even when the folder cannot be created; in that case nothing is moved and the
    // template list is not read again.
    m_defaults.setObject(path, keys::templateLocation);
    if (!QFileInfo::exists(path) && !TWFileManager::createDirectory(path)) {
        m_mainWindow->showAlert(QStringLiteral("Unable to create folder %1").arg(path), kWritePermissionsText);
        return true;
    }
    TWLog::appendLog(
        QStringLiteral("User changed template path from %@ to %@. Asking user to confirm moving over old files."),
        oldPath,
        path);
    if (QFileInfo(oldPath).isDir() && !TWFileManager::isFolderEmpty(oldPath)) {
        const long answer = m_prefsWindow->askQuestion(
            QStringLiteral("Would you like to move your templates to the new location?"),
            QStringLiteral("Any templates outside of the new backup location will not be displayed in the Templates "
                           "pane."),
            QStringLiteral("Move"),
            QStringLiteral("Don't Move"));
        if (answer == 1) {
            TWLog::appendLog(QStringLiteral("User chose to move files"));
            const QStringList entries = QDir(oldPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &name : entries) {
                // Templates are told by their extension, in upper or lower case; other entries
                // stay in the old folder.
                if (!name.endsWith(QStringLiteral(".sbt"), Qt::CaseInsensitive))
                    continue;
                const QString from = oldPath + QLatin1Char('/') + name;
                // A failed move is reported and the loop goes on, so some templates can end up in
                // the new folder while others stay in the old one.
                if (!TWFileManager::moveFile(from, path + QLatin1Char('/') + name, TWFileManager::Seconds(10)))
                    m_mainWindow->showAlert(QStringLiteral("Unable to move file %1 to %2").arg(from, path),
                                            kWritePermissionsText);
            }
        }
    }
    // The library is filled before the notification goes out, so that receivers who read it find
    // the templates of the new location.
    TWDataController::sharedController()->populateTemplates();
    platform::NotificationCenter::defaultCenter().postNotification(notifications::refreshTemplates);
    return true;
}

void StrandbyPreferenceEditor::modifyFixedPath(const QString &path)
{
    m_defaults.setObject(path, keys::fixedProjectLocationPath);
    if (!QFileInfo::exists(path) && !TWFileManager::createDirectory(path))
        m_mainWindow->showAlert(QStringLiteral("Unable to create folder %1").arg(path), kWritePermissionsText);
    TWLog::appendLog(QStringLiteral("User changed project location path to %@."), path);
}

// --- Locks -----------------------------------------------------------------------------------------------

bool StrandbyPreferenceEditor::toggleAdminPass(const QString &key, bool on)
{
    // Just switching off needs authorization. On refusal nothing is written and true is returned,
    // so that the caller can show the lock as still on.
    if (!on && !m_prefsWindow->authorizeEditing()) {
        TWLog::appendLog(QStringLiteral("Authorization refused: %@ stays on"), key);
        return true;
    }
    // Stored for this application, user and host: the per-host file, read before the domain's own file.
    m_defaults.setCurrentHostObject(qint64(on ? 1 : 0), key);
    return on;
}

bool StrandbyPreferenceEditor::lockIsOn(const QString &key) const
{
    return StrandbyPreferences::isOne(m_defaults, key);
}

// --- The parameter list ----------------------------------------------------------------------------------

QVariantList StrandbyPreferenceEditor::parameters() const
{
    return m_defaults.arrayForKey(keys::filenameTemplate);
}

void StrandbyPreferenceEditor::storeParameters(const QVariantList &list)
{
    // The list is written and synchronized before the notifications, so a receiver that reads the
    // defaults gets the new rows.
    m_defaults.setObject(list, keys::filenameTemplate);
    m_defaults.synchronize();
    postChangeNotifications();
}

QVariant StrandbyPreferenceEditor::objectValue(const QString &column, int row) const
{
    const QVariantList list = parameters();
    if (row < 0 || row >= list.size())
        return {};
    const QVariantMap record = list.at(row).toMap();
    // The first record has nothing before it to break from, so the table shows its folder mark as
    // set, whatever is stored; shouldEdit locks the same cell.
    if (column == param::folder && row == 0)
        return true;
    if (column == param::defaultVal && isAutoValue(record))
        return QStringLiteral("(auto)");
    // A list parameter shows its history mark as off and shouldEdit locks it; a stored mark is
    // left as it is.
    if (column == param::saveHistory && StrandbyParameters::intValue(record, param::type) == param::List)
        return false;
    if (column == param::useInPath && !record.contains(param::useInPath))
        return true;
    return record.value(column);
}

bool StrandbyPreferenceEditor::shouldEdit(const QString &column, int row) const
{
    const QVariantMap record = parameters().value(row).toMap();
    if (column == param::folder && row == 0)
        return false;
    if (column == param::defaultVal && isAutoValue(record))
        return false;
    return !(column == param::saveHistory && StrandbyParameters::intValue(record, param::type) == param::List);
}

bool StrandbyPreferenceEditor::setObjectValue(const QVariant &value, const QString &column, int row)
{
    QVariantList list = parameters();
    if (row < 0 || row >= list.size())
        return false;
    // This mark is exclusive, so it is cleared on the whole list before the edited row gets its
    // value. Other rows change as well, which is why the caller is told to reload the table.
    const bool moveProjectID = column == param::projectID;
    if (moveProjectID) {
        for (QVariant &entry : list) {
            QVariantMap record = entry.toMap();
            record.insert(param::projectID, false);
            entry = record;
        }
    }
    QVariantMap record = list.at(row).toMap();
    record.insert(column, value);
    list[row] = record;
    storeParameters(list);
    return moveProjectID;
}

int StrandbyPreferenceEditor::addNewFilenameParam()
{
    QVariantList list = parameters();
    // The record carries just the basic keys: the absent "useInPath" reads as used and the absent
    // "folder" as no break.
    list.append(QVariantMap{
        {param::title, QStringLiteral("New Parameter")}, {param::type, qint64(0)}, {param::val, QString()}});
    storeParameters(list);
    return static_cast<int>(list.size()) - 1;
}

bool StrandbyPreferenceEditor::removeFilenameParams(QList<int> rows)
{
    if (rows.isEmpty())
        return false;
    const long answer = m_prefsWindow->askQuestion(QStringLiteral("Are you sure you wish to remove this parameter?"),
                                                   QStringLiteral("This cannot be undone."),
                                                   QStringLiteral("Remove"),
                                                   QStringLiteral("Cancel"));
    if (answer != 1)
        return false;
    QVariantList list = parameters();
    // Rows are removed from the highest down, because a removal shifts the rows after it. With
    // rows 1 and 3, removing 1 first would make 3 point at the old row 4. Duplicates are dropped,
    // since a second removal of the same number would take a neighbour.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        if (row >= 0 && row < list.size())
            list.removeAt(row);
    }
    storeParameters(list);
    return true;
}

void StrandbyPreferenceEditor::restoreDefaultParams()
{
    // The stored list is removed instead of overwritten, so that reads can fall back on the
    // registered list.
    m_defaults.removeObjectForKey(keys::filenameTemplate);
    m_defaults.synchronize();
    postChangeNotifications();
}

QList<int> StrandbyPreferenceEditor::moveRows(QVariantList &list, QList<int> dragged, int dropRow)
{
    // Sorting lets unique() drop duplicates, and rows outside the list are dropped too. If none is
    // left, the list stays as it was and the result is empty.
    std::sort(dragged.begin(), dragged.end());
    dragged.erase(std::unique(dragged.begin(), dragged.end()), dragged.end());
    dragged.erase(
        std::remove_if(dragged.begin(), dragged.end(), [&list](int row) { return row < 0 || row >= list.size(); }),
        dragged.end());
    if (dragged.isEmpty())
        return {};
    QVariantList moved;
    QVariantList rest;
    for (int row = 0; row < list.size(); ++row)
        (dragged.contains(row) ? moved : rest).append(list.at(row));
    // The target is where the record that stood at the drop row now stands; a dragged record there has no
    // place, so the records go to the end.
    qsizetype target = dropRow;
    // The drop row refers to the list before the move, so the dragged rows above it are
    // subtracted. With A B C D E and row 0 dragged to drop row 3, one dragged row lies above, the
    // target becomes 2 in B C D E, and the result is B C A D E. A drop row of 5 or below 0 keeps
    // its value and falls under the append case.
    if (dropRow >= 0 && dropRow < list.size())
        target = dragged.contains(dropRow)
                     ? list.size()
                     : dropRow - std::count_if(dragged.begin(), dragged.end(), [dropRow](int row) {
                           return row < dropRow;
                       });
    const bool insert = target >= 0 && target < rest.size();
    for (const QVariant &record : moved) {
        if (insert)
            rest.insert(target, record);
        else
            rest.append(record);
    }
    list = rest;
    QList<int> rows;
    // In the append case the moved records are the tail: five records with one moved give row 4.
    const int first = insert ? static_cast<int>(target) : static_cast<int>(list.size() - moved.size());
    for (int index = 0; index < moved.size(); ++index)
        rows.append(first + index);
    return rows;
}

QList<int> StrandbyPreferenceEditor::moveParameters(const QList<int> &dragged, int dropRow)
{
    QVariantList list = parameters();
    const QList<int> rows = moveRows(list, dragged, dropRow);
    if (!rows.isEmpty())
        storeParameters(list);
    return rows;
}

bool StrandbyPreferenceEditor::importParameters(const QString &path)
{
    const long answer = m_prefsWindow->askQuestion(QStringLiteral("Are you sure you want to import these parameters?"),
                                                   QStringLiteral("This will overwrite your existing parameters."),
                                                   QStringLiteral("Import"),
                                                   QStringLiteral("Cancel"));
    if (answer != 1)
        return false;
    const std::optional<QVariant> file = platform::PropertyList::readFile(path);
    if (!file || file->typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant parameters = file->toMap().value(kParameters);
    // Only a list of parameter records replaces the list: anything else would leave no usable table or path.
    if (parameters.typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList list = parameters.toList();
    // An entry of another type would read as an empty record in the table and the path. One such
    // entry rejects the whole file; an empty list passes.
    if (!std::all_of(
            list.begin(), list.end(), [](const QVariant &entry) { return entry.typeId() == QMetaType::QVariantMap; })) {
        TWLog::appendLog(QStringLiteral("Parameter set %@ holds no list of parameters. Nothing imported."), path);
        return false;
    }
    storeParameters(list);
    return true;
}

bool StrandbyPreferenceEditor::exportParameters(const QString &path, const QString &version) const
{
    const QVariantMap set{{kParameters, parameters()},
                          {QStringLiteral("version"), version},
                          {QStringLiteral("platform"), QStringLiteral("mac")}};
    return platform::PropertyList::writeFile(set, path);
}

// --- Separator and date format ---------------------------------------------------------------------------

void StrandbyPreferenceEditor::changeSeparator(const QString &text)
{
    m_defaults.setObject(text, keys::separatorChar);
    postChangeNotifications();
}

const QList<StrandbyDateFormat> &StrandbyPreferenceEditor::dateFormats()
{
    // Built once and shared. The order matters to callers: selectedDateFormat returns a position
    // in this list. In the tool tips "MM" stands for the full month name and "M" for the short
    // one, so with English names the fifth of March gives "05-March" for "%d-%B" and "05-Mar" for
    // "%d-%b".
    static const QList<StrandbyDateFormat> formats{
        {QStringLiteral("%Y-%m-%d"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("%y-%m-%e"), QStringLiteral("yy-mm-d")},
        {QStringLiteral("%m-%e-%y"), QStringLiteral("mm-d-yy")},
        {QStringLiteral("%m-%d-%Y"), QStringLiteral("mm-dd-yyyy")},
        {QStringLiteral("%e-%m-%y"), QStringLiteral("d-mm-yy")},
        {QStringLiteral("%d-%m-%Y"), QStringLiteral("dd-mm-yyyy")},
        {QStringLiteral("%Y-%m"), QStringLiteral("yyyy-mm")},
        {QStringLiteral("%d-%B-%Y"), QStringLiteral("dd-MM-yyyy")},
        {QStringLiteral("%d-%b-%Y"), QStringLiteral("dd-M-yyyy")},
        {QStringLiteral("%b%Y"), QStringLiteral("Myyyy")},
    };
    return formats;
}

int StrandbyPreferenceEditor::selectedDateFormat() const
{
    const QString stored = m_defaults.stringForKey(keys::dateFormat);
    const auto &formats = dateFormats();
    for (int index = 0; index < formats.size(); ++index) {
        if (formats.at(index).format == stored)
            return index;
    }
    return -1;
}

void StrandbyPreferenceEditor::changeDateFormat(const QString &format)
{
    m_defaults.setObject(format, keys::dateFormat);
    postChangeNotifications();
}

} // namespace strandby
