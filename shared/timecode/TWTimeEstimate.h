#pragma once

#include "KeyedArchiver.h"

#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>

// The remaining time of a long job, as the text a progress display shows beside its bar: "Calculating time"
// during the first four seconds, "Unknown" when nothing can be said, else "HH:MM:SS" extrapolated linearly
// from the job's start. Hours count on past 24 ("25:01:01").
//
// The caller sets the total, calls start() when the work begins and feeds the amount done as it grows; the
// display asks timeRemaining() as often as it likes, and the text is worked out again at most every 0.8
// seconds. Amounts are in any unit the caller likes; an empty amount (std::nullopt) is one never set.
//
// Each field is read and written under the object's lock, so a worker thread may feed the current value
// while the main thread asks for the text; operations made of several field accesses take no further lock.
//
// Archiving is the platform's keyed archive (platform::KeyedArchiver), as class "TWTimeEstimate":
// encodeWithCoder() writes the six object fields without keys in the order startDate, startValue,
// totalValue, currentValue, cachedValue, lastQueryDate (nothing for an empty field; amounts as reals, dates
// as dates, the cached text as text), then the flag under the key "showCalculatingTimeMessage".
// initWithCoder() reads them back in the same order through the setters (an amount stored as any number
// reads as a double; a field of another kind reads as empty), then the flag by its key (NO when absent).
// Archives of estimates read only through a class table that lists TWTimeEstimate.
class TWTimeEstimate : public platform::KeyedCoding
{
public:
    TWTimeEstimate();
    TWTimeEstimate(const TWTimeEstimate &other);
    TWTimeEstimate &operator=(const TWTimeEstimate &other);
    ~TWTimeEstimate() override = default;

    static TWTimeEstimate timeEstimateWithTotal(double totalValue);

    // Start value 0, start date now, current value 0 when it is empty; clears the cached text.
    void start();
    void startWithValue(double startValue);
    // Start and current value 0; clears the cached text; the start date and the total stay.
    void reset();
    // An empty current value counts as 0.
    void incrementCurrentValue(double increment);

    // The estimate in seconds, or -1.0 when an amount or the start date is missing, less than four seconds
    // have passed, or nothing has been done since the start.
    double secondsRemaining() const;
    QString timeRemaining();

    QDateTime startDate() const;
    void setStartDate(const QDateTime &startDate);
    std::optional<double> startValue() const;
    void setStartValue(std::optional<double> startValue);
    std::optional<double> totalValue() const;
    void setTotalValue(std::optional<double> totalValue);
    std::optional<double> currentValue() const;
    void setCurrentValue(std::optional<double> currentValue);
    QString cachedValue() const;
    void setCachedValue(const QString &cachedValue);
    QDateTime lastQueryDate() const;
    void setLastQueryDate(const QDateTime &lastQueryDate);
    bool showCalculatingTimeMessage() const;
    void setShowCalculatingTimeMessage(bool showCalculatingTimeMessage);

    QString archiveClassName() const override { return QStringLiteral("TWTimeEstimate"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    void startFrom(double startValue);

    mutable std::mutex m_mutex;
    QDateTime m_startDate;
    std::optional<double> m_startValue;
    std::optional<double> m_totalValue;
    std::optional<double> m_currentValue;
    QString m_cachedValue; // null when not set
    QDateTime m_lastQueryDate;
    bool m_showCalculatingTimeMessage = true;
};
