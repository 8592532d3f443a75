/*
 * Matches a number at the start of a text and converts only that part, ignoring what follows.
 */
#include "TextValues.h"

#include <QRegularExpression>

#include <limits>

namespace platform {

int64_t integerValue(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?)(\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = match.captured(2).toLongLong(&ok);
    const bool negative = match.captured(1) == QLatin1String("-");
    // Only digits were captured, so a failure means overflow. "-9223372036854775808" also comes
    // through here, as its digits alone exceed the maximum, and gets its exact value.
    if (!ok)
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return negative ? -value : value;
}

double decimalValue(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

} // namespace platform
