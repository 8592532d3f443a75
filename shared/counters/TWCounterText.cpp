/*
 * Counts up the number at the end of a text by carrying through its characters, so no integer type
 * limits its length. incrementNumber finds the number, nextValue adds one without the leading
 * zeros, and padNumberString brings back the old width.
 */
#include "TWCounterText.h"

#include <algorithm>

namespace {

// ASCII digits only, unlike QChar::isDigit, because nextValue steps from one digit to the next by
// character code.
bool isDecimalDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The decimal value of the leading digits plus one, without leading zeros ("" and "0" give "1").
QString nextValue(const QString &digits)
{
    QString value = digits;
    const qsizetype firstSignificant
        = std::find_if(value.cbegin(), value.cend(), [](QChar c) { return c != QLatin1Char('0'); }) - value.cbegin();
    value = value.mid(firstSignificant);
    for (qsizetype index = value.size() - 1; index >= 0; --index) {
        if (value[index] != QLatin1Char('9')) {
            value[index] = QChar(value[index].unicode() + 1);
            return value;
        }
        // A 9 turns to 0 and the carry moves left: "199" becomes "190", "100", then "200".
        value[index] = QLatin1Char('0');
    }
    // No digit took the carry: "99" has become "00" and gives "100".
    return QLatin1Char('1') + value;
}

} // namespace

QString TWCounterText::incrementNumber(const QString &text)
{
    if (std::all_of(text.cbegin(), text.cend(), isDecimalDigit))
        return padNumberString(nextValue(text), static_cast<int>(text.size()));

    qsizetype tailStart = 0;
    for (qsizetype index = text.size() - 1; index >= 0; --index) {
        if (!text[index].isLetterOrNumber()) {
            tailStart = index + 1;
            break;
        }
    }
    const QString tail = text.mid(tailStart);
    if (tail.isEmpty() || !isDecimalDigit(tail.back()))
        return text;
    const qsizetype numberStart = std::find_if(tail.cbegin(), tail.cend(), isDecimalDigit) - tail.cbegin();
    const QString number = tail.mid(numberStart);
    const qsizetype leadingDigits = std::find_if_not(number.cbegin(), number.cend(), isDecimalDigit) - number.cbegin();
    const QString next = padNumberString(nextValue(number.left(leadingDigits)), static_cast<int>(number.size()));
    // Cut by the old number's length, so a longer result does not eat into the text before it.
    return text.left(text.size() - number.size()) + next;
}

QString TWCounterText::padNumberString(const QString &text, int length)
{
    if (text.size() >= length)
        return text;
    return QString(length - text.size(), QLatin1Char('0')) + text;
}
