/*
 * Holds a list of parameter records, each a map, and applies the rules by which their values
 * change. Each changing method edits m_dataArray, then calls store() and after it reload(), so the
 * handler finds the new values in the defaults as well as in memory. Which rule applies depends on
 * the record's type and its saveHistory flag. Counters and lists are exempt from the resets in
 * loadFilenameData() and clearHistory(), but not from revertToDefaultValue().
 */
#include "TWProjectTableController.h"

#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "TWCounterText.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "UserDefaults.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace strandby {

TWProjectTableController::TWProjectTableController(platform::UserDefaults &defaults)
    : m_defaults(defaults)
{}

QVariant TWProjectTableController::objectValue(int row, const QString &columnIdentifier) const
{
    // The table may ask for a row that a reload has just removed; it gets an invalid QVariant
    // then.
    if (row < 0 || row >= m_dataArray.size())
        return {};
    return m_dataArray.at(row).toMap().value(columnIdentifier);
}

void TWProjectTableController::store()
{
    m_defaults.setObject(m_dataArray, keys::filenameTemplate);
}

void TWProjectTableController::reload()
{
    if (m_reload)
        m_reload();
}

void TWProjectTableController::loadFilenameData()
{
    TWLog::appendLog(QStringLiteral("Loading filename parameter data"));
    const QVariantList stored = m_defaults.arrayForKey(keys::filenameTemplate);
    TWLog::appendLog(QStringLiteral("Params: %@"), QString::number(stored.size()));
    m_dataArray.clear();
    for (const QVariant &entry : stored) {
        QVariantMap record = entry.toMap();
        // A value typed last time survives loading only if the record saves history. Otherwise it
        // goes back to the default, except for a counter, which would lose its count, and a list,
        // whose default is a comma-separated set of choices and not a value. A record without a
        // default keeps what it has.
        const int type = StrandbyParameters::intValue(record, param::type);
        if (!StrandbyParameters::boolValue(record, param::saveHistory) && type != param::Counter && type != param::List
            && record.contains(param::defaultVal))
            record[param::val] = record.value(param::defaultVal);
        m_dataArray.append(record);
    }
    store();
    reload();
    TWLog::appendLog(QStringLiteral("Filename parameter data loaded successfully"));
}

QString TWProjectTableController::formattedDate(const QString &format)
{
    const QString effective = format.isEmpty() ? QStringLiteral("%Y-%m-%d") : format;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Without a locale: the classic one, whatever the process's locale is.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&local, effective.toStdString().c_str());
    // An empty result tells updateDynamicValues() to keep the date the record already has.
    if (out.fail())
        return {};
    return QString::fromStdString(out.str());
}

void TWProjectTableController::updateDynamicValues()
{
    TWLog::appendLog(QStringLiteral("Updating dynamic values"));
    for (QVariant &entry : m_dataArray) {
        QVariantMap record = entry.toMap();
        const int type = StrandbyParameters::intValue(record, param::type);
        if (type == param::UserName) {
            record[param::val] = TWLocalPaths::username();
        } else if (type == param::Date) {
            const QString date = formattedDate(m_defaults.stringForKey(keys::dateFormat));
            if (!date.isEmpty())
                record[param::val] = date;
        } else {
            continue;
        }
        // The record is a copy of the map, so the change is lost unless it is put back into the
        // list.
        entry = record;
    }
    store();
    reload();
}

void TWProjectTableController::incrementDynamicValues()
{
    TWLog::appendLog(QStringLiteral("Incrementing dynamic values"));
    for (QVariant &entry : m_dataArray) {
        QVariantMap record = entry.toMap();
        // A counter without a value is skipped, so it does not gain one here.
        if (StrandbyParameters::intValue(record, param::type) != param::Counter || !record.contains(param::val))
            continue;
        record[param::val] = incrementNumber(record.value(param::val).toString());
        entry = record;
    }
    store();
    reload();
}

QString TWProjectTableController::incrementNumber(const QString &text)
{
    return TWCounterText::incrementNumber(text);
}

QString TWProjectTableController::padNumberString(const QString &text, int length)
{
    return TWCounterText::padNumberString(text, length);
}

QString TWProjectTableController::stripCharactersInSet(const std::function<bool(QChar)> &inSet, const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!inSet(c))
            result.append(c);
    }
    if (result.isEmpty()) {
        TWLog::appendLog(QStringLiteral("string length is 0"));
        return text;
    }
    return result;
}

// With strict naming "50% Rough Cut!" becomes "50_Rough_Cut"; without it only the percent sign
// goes, which gives "50 Rough Cut!". Spaces must be replaced before the filter runs, as it would
// drop them and give "50RoughCut".
QString TWProjectTableController::enteredValue(const QString &text, bool strictNaming)
{
    QString value = text;
    value.remove(QLatin1Char('%'));
    if (!strictNaming)
        return value;
    value.replace(QLatin1Char(' '), QLatin1Char('_'));
    return stripCharactersInSet(
        [](QChar c) {
            const char16_t u = c.unicode();
            // Only ASCII letters and digits pass, so "Café" becomes "Caf". QChar::isLetter() would
            // let the accented letter through.
            const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
                                 || u == u'-' || u == u'_';
            return !allowed;
        },
        value);
}

void TWProjectTableController::setObjectValue(const QVariant &value, const QString &columnIdentifier, int row)
{
    if (row < 0 || row >= m_dataArray.size())
        return;
    QVariantMap record = m_dataArray.at(row).toMap();
    QVariant stored = value;
    // The text rules apply to strings alone; a value of another type, such as a flag, is stored as
    // it came.
    if (value.typeId() == QMetaType::QString)
        stored = enteredValue(value.toString(), m_defaults.boolForKey(keys::strictNaming));
    record[columnIdentifier] = stored;
    if (columnIdentifier == param::val && StrandbyParameters::boolValue(record, param::saveHistory)
        && StrandbyParameters::intValue(record, param::type) != param::List) {
        const QString entered = stored.toString();
        if (!entered.trimmed().isEmpty()) {
            QStringList history = record.value(param::history).toStringList();
            // Removing the entry first keeps the history free of duplicates and moves a repeated
            // value to the front. With a limit of 3 and the history c, b, a, entering b gives b,
            // c, a, and entering d gives d, c, b. The loop leaves one place free for the new
            // entry.
            history.removeAll(entered);
            while (history.size() >= param::kMaxHistory)
                history.removeLast();
            history.prepend(entered);
            record[param::history] = history;
        }
    }
    m_dataArray[row] = record;
    store();
    reload();
}

void TWProjectTableController::clearHistory()
{
    TWLog::appendLog(QStringLiteral("Clearing history"));
    for (QVariant &entry : m_dataArray) {
        QVariantMap record = entry.toMap();
        record.remove(param::history);
        const int type = StrandbyParameters::intValue(record, param::type);
        // The saveHistory flag does not matter here, unlike on loading: a value kept because of
        // its history goes back to the default together with that history.
        if (record.contains(param::defaultVal) && type != param::Counter && type != param::List)
            record[param::val] = record.value(param::defaultVal);
        entry = record;
    }
    store();
    reload();
    TWLog::appendLog(QStringLiteral("History successfully cleared"));
}

void TWProjectTableController::revertToDefaultValue(int row)
{
    if (row < 0 || row >= m_dataArray.size())
        return;
    QVariantMap record = m_dataArray.at(row).toMap();
    TWLog::appendLog(QStringLiteral("Reverting %@ to its default value"), record.value(param::title).toString());
    const QString defaultValue = record.value(param::defaultVal).toString();
    // For a list the default holds the choices, and the first one becomes the value:
    // "Day,Night,Dusk" gives "Day". Other types, counters included, take the whole text, which is
    // empty when there is no default.
    if (StrandbyParameters::intValue(record, param::type) == param::List)
        record[param::val] = defaultValue.isEmpty() ? QString() : defaultValue.split(QLatin1Char(',')).first();
    else
        record[param::val] = defaultValue;
    m_dataArray[row] = record;
    store();
    reload();
}

} // namespace strandby
