#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

namespace platform {

// A time as a value in units of a time scale (units per second); exact, never a floating-point second.
struct MovieTime
{
    enum Flag : int32_t { Indefinite = 1 };
    int64_t timeValue = 0;
    int32_t timeScale = 0;
    int32_t flags = 0;

    MovieTime() = default;
    MovieTime(int64_t value, int32_t scale, int32_t timeFlags = 0)
        : timeValue(value)
        , timeScale(scale)
        , flags(timeFlags)
    {}

    static MovieTime zero() { return MovieTime(0, 1); }
    static MovieTime indefinite() { return MovieTime(0, 1, Indefinite); }
    bool isIndefinite() const { return flags & Indefinite; }
    double seconds() const { return timeScale ? double(timeValue) / timeScale : 0.0; }

    // The same time in another scale, rounded to the nearest unit (halves away from zero).
    MovieTime convertedTo(int32_t scale) const;

    // "D:HH:MM:SS.v/scale": days, hours, minutes and seconds, then the value within the second and the
    // scale; a negative time starts with "-".
    QString toString() const;
    // Parses the text form, with or without a leading "-"; also accepts fewer leading fields
    // ("SS.v/scale", "MM:SS.v/scale"). Empty on malformed text.
    static std::optional<MovieTime> fromString(const QString &text);

    // Exact comparison across scales; an indefinite time is later than every definite one.
    std::strong_ordering operator<=>(const MovieTime &other) const;
    bool operator==(const MovieTime &other) const { return (*this <=> other) == std::strong_ordering::equal; }
};

// Sum and difference across scales: exact in a common scale (the least common multiple when it fits
// in 32 bits, else the larger scale with rounding).
MovieTime operator+(const MovieTime &a, const MovieTime &b);
MovieTime operator-(const MovieTime &a, const MovieTime &b);

struct MovieTimeRange
{
    MovieTime time;
    MovieTime duration;

    MovieTime end() const { return time + duration; }
    bool contains(const MovieTime &t) const { return t >= time && t < end(); }
    bool operator==(const MovieTimeRange &) const = default;
};

} // namespace platform
