/*
 * Does arithmetic, comparison and text conversion on times held as a whole number of units of a
 * scale. Sums and differences pick a common scale, bring both operands to it with rescale and
 * saturate the result to 64 bits. Products are formed in 128 bits, so a 64-bit value times a
 * 32-bit scale cannot overflow before it is divided or compared. Sums, comparisons and toString
 * test for an indefinite time first, because its value and scale carry no meaning.
 */
#include "MovieTime.h"

#include <QStringList>

#include <limits>
#include <numeric>

namespace platform {
namespace {

int64_t clampToInt64(__int128 value)
{
    if (value > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

// value × to ÷ from, rounded half away from zero.
int64_t rescale(int64_t value, int32_t from, int32_t to)
{
    // A source scale of 0 would be a division by zero, so such a value passes through unchanged.
    if (from == to || from == 0)
        return value;
    const __int128 product = __int128(value) * to;
    // Half the divisor moves the truncating division to the nearest unit, away from zero on both
    // sides: 5 from scale 2 to 1 gives (5 + 1) / 2 = 3, and -5 gives -3.
    const __int128 half = from / 2;
    const __int128 rounded = product >= 0 ? (product + half) / from : (product - half) / from;
    return clampToInt64(rounded);
}

int32_t commonScale(int32_t a, int32_t b)
{
    if (a == b || b == 0)
        return a;
    if (a == 0)
        return b;
    // Scales 24000 and 30000 meet at 120000, where both convert without rounding.
    const int64_t lcm = std::lcm(int64_t(a), int64_t(b));
    if (lcm > 0 && lcm <= std::numeric_limits<int32_t>::max())
        return int32_t(lcm);
    return std::max(a, b);
}

} // namespace

MovieTime MovieTime::convertedTo(int32_t scale) const
{
    return MovieTime(rescale(timeValue, timeScale, scale), scale, flags);
}

QString MovieTime::toString() const
{
    if (isIndefinite())
        return QStringLiteral("INDEFINITE");
    if (timeScale <= 0)
        return QStringLiteral("0:00:00:00.%1/%2").arg(timeValue).arg(timeScale);
    const bool negative = timeValue < 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
    const uint64_t value = negative ? uint64_t(0) - uint64_t(timeValue) : uint64_t(timeValue);
    const uint64_t scale = uint64_t(timeScale);
    const uint64_t totalSeconds = value / scale;
    const uint64_t within = value % scale;
    // At scale 600 the value 54036900 is 90061 seconds and 300 units, which prints as
    // 1:01:01:01.300/600.
    const uint64_t days = totalSeconds / 86400;
    const uint64_t hours = (totalSeconds / 3600) % 24;
    const uint64_t minutes = (totalSeconds / 60) % 60;
    const uint64_t seconds = totalSeconds % 60;
    return QStringLiteral("%1%2:%3:%4:%5.%6/%7")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(days)
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(within)
        .arg(timeScale);
}

std::optional<MovieTime> MovieTime::fromString(const QString &input)
{
    QString text = input.trimmed();
    if (text == QStringLiteral("INDEFINITE"))
        return indefinite();
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    }
    const int slash = text.indexOf(QLatin1Char('/'));
    // Searched backwards from the slash, so the dot found is the one in front of the units.
    const int dot = text.lastIndexOf(QLatin1Char('.'), slash);
    if (slash < 0 || dot < 0)
        return std::nullopt;
    bool ok = false;
    const int64_t scale = text.mid(slash + 1).toLongLong(&ok);
    if (!ok || scale <= 0 || scale > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    const int64_t within = text.mid(dot + 1, slash - dot - 1).toLongLong(&ok);
    if (!ok || within < 0)
        return std::nullopt;
    const QStringList fields = text.left(dot).split(QLatin1Char(':'));
    if (fields.size() > 4)
        return std::nullopt;
    // Indexed from the rightmost field, so missing leading fields count as zero. Fields are not
    // held to 59: "1:90.0/600" is 60 + 90 = 150 seconds.
    static const int64_t unitSeconds[] = {1, 60, 3600, 86400};
    __int128 seconds = 0;
    for (int i = 0; i < fields.size(); ++i) {
        const int64_t field = fields[fields.size() - 1 - i].toLongLong(&ok);
        if (!ok || field < 0)
            return std::nullopt;
        seconds += __int128(field) * unitSeconds[i];
    }
    const __int128 value = seconds * scale + within;
    // The sign is applied after this check, so the magnitude must fit a signed 64-bit value for
    // negative times too.
    if (value > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return MovieTime(negative ? -int64_t(value) : int64_t(value), int32_t(scale));
}

std::strong_ordering MovieTime::operator<=>(const MovieTime &other) const
{
    if (isIndefinite() || other.isIndefinite()) {
        if (isIndefinite() && other.isIndefinite())
            return std::strong_ordering::equal;
        return isIndefinite() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // A scale of 0 counts as 1 so that the zero time compares equal to every other zero.
    const __int128 left = __int128(timeValue) * (other.timeScale ? other.timeScale : 1);
    // Cross-multiplying avoids any division: 1/2 against 300/600 compares 1 × 600 with 300 × 2,
    // which are equal.
    const __int128 right = __int128(other.timeValue) * (timeScale ? timeScale : 1);
    if (left < right)
        return std::strong_ordering::less;
    if (left > right)
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

MovieTime operator+(const MovieTime &a, const MovieTime &b)
{
    if (a.isIndefinite() || b.isIndefinite())
        return MovieTime::indefinite();
    const int32_t scale = commonScale(a.timeScale, b.timeScale);
    return MovieTime(
        clampToInt64(__int128(rescale(a.timeValue, a.timeScale, scale)) + rescale(b.timeValue, b.timeScale, scale)),
        scale);
}

MovieTime operator-(const MovieTime &a, const MovieTime &b)
{
    if (a.isIndefinite() || b.isIndefinite())
        return MovieTime::indefinite();
    const int32_t scale = commonScale(a.timeScale, b.timeScale);
    return MovieTime(
        clampToInt64(__int128(rescale(a.timeValue, a.timeScale, scale)) - rescale(b.timeValue, b.timeScale, scale)),
        scale);
}

} // namespace platform
