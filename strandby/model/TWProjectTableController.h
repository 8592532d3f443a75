#pragma once

#include <QString>
#include <QVariantList>

#include <functional>

namespace platform {
class UserDefaults;
}

namespace strandby {

// The New Project pane's parameter list and the rules that change its values: loading, dynamic dates and user
// names, counters, entered values with strict naming and history, clearing, reverting. Works on an in-memory copy
// and stores the whole list into "filenameTemplate" after every change. Main thread; the table is told through
// the reload handler.
class TWProjectTableController
{
public:
    explicit TWProjectTableController(platform::UserDefaults &defaults);

    // Called after every change that the table and its path preview must show.
    void setReloadHandler(std::function<void()> handler) { m_reload = std::move(handler); }

    const QVariantList &dataArray() const { return m_dataArray; }
    int numberOfRows() const { return static_cast<int>(m_dataArray.size()); }
    QVariant objectValue(int row, const QString &columnIdentifier) const;

    void loadFilenameData();
    void updateDynamicValues();
    void incrementDynamicValues();
    // Stores an entered value under the column's identifier ("val" for the value column).
    void setObjectValue(const QVariant &value, const QString &columnIdentifier, int row);
    void clearHistory();
    void revertToDefaultValue(int row);

    static QString incrementNumber(const QString &text);
    static QString padNumberString(const QString &text, int length);
    // The text without the characters the predicate picks; the text unchanged when nothing would be left.
    static QString stripCharactersInSet(const std::function<bool(QChar)> &inSet, const QString &text);
    // The rules of an entered text: "%" removed; with strict naming, spaces to "_" and only letters, digits,
    // "-" and "_" kept.
    static QString enteredValue(const QString &text, bool strictNaming);
    // The current date in the calendar format (strftime conversions, C locale, local time); empty when the
    // format gives nothing.
    static QString formattedDate(const QString &format);

private:
    void store();
    void reload();

    platform::UserDefaults &m_defaults;
    QVariantList m_dataArray;
    std::function<void()> m_reload;
};

} // namespace strandby
