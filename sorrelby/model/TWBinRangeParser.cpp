#include "TWBinRangeParser.h"

#include <QSet>

#include <climits>

namespace sorrelby {

namespace {

// Leading white space, an optional sign, then decimal digits up to the first other character; 0 without digits;
// held at the 32-bit limits.
qint64 leadingInteger(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+')) {
        negative = text.at(at) == u'-';
        ++at;
    }
    qint64 value = 0;
    for (; at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; ++at) {
        value = value * 10 + (text.at(at).unicode() - u'0');
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1; // enough to know it is held at a limit
    }
    value = negative ? -value : value;
    return std::clamp<qint64>(value, INT_MIN, INT_MAX);
}

// The numbers of one numeric item, or none when the item is malformed.
QList<qint64> rangeNumbers(QStringView item)
{
    const qsizetype dash = item.indexOf(u'-');
    if (dash <= 0 || dash == item.size() - 1)
        return {};
    const qint64 start = leadingInteger(item.left(dash));
    const qsizetype x = item.indexOf(u'x');
    qint64 end = 0;
    qint64 step = 1;
    if (x < 0) {
        end = leadingInteger(item.mid(dash + 1));
    } else {
        if (x == item.size() - 1 || x < dash)
            return {};
        step = leadingInteger(item.mid(x + 1));
        if (step < 1)
            return {};
        end = leadingInteger(item.mid(dash + 1, x - dash - 1));
    }
    QList<qint64> numbers;
    if (start <= end) {
        const qint64 limit = end - start <= 999 ? end : start + 999;
        for (qint64 n = start; n <= limit; n += step)
            numbers.append(n);
    } else {
        const qint64 limit = start - end <= 999 ? end : start - 999;
        for (qint64 n = start; n >= limit; n -= step)
            numbers.append(n);
    }
    return numbers;
}

} // namespace

QStringList TWBinRangeParser::arrayFromExpression(const QString &expression)
{
    const qsizetype open = expression.indexOf(u'[');
    if (open < 0)
        return {expression};
    const qsizetype close = expression.indexOf(u']');
    if (close < open)
        return {}; // no "]", or one before the "[": the user is still typing
    const QString prefix = expression.left(open);
    const QString suffix = expression.mid(close + 1);
    const QString list = expression.mid(open + 1, close - open - 1);

    QStringList names;
    QSet<QString> seen;
    const auto append = [&](const QString &name) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    for (const QString &item : list.split(u',')) {
        if (!item.contains(u'-')) {
            if (!item.isEmpty())
                append(prefix + item + suffix);
            continue;
        }
        for (qint64 n : rangeNumbers(item))
            append(prefix + QString::number(n) + suffix);
    }
    return names;
}

} // namespace sorrelby
