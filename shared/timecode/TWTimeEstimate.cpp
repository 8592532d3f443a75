/*
 * Extrapolates a job's remaining time from the share of the total done and the time since the
 * start, and formats it as text that is kept for a short while. startFrom() and reset() clear that
 * text, and timeRemaining() fills it again once a figure can be worked out. The other methods
 * reach the fields through the getters and setters, each of which locks the mutex for one access.
 * The mutex is not recursive, so a method that calls them must not hold it; copying and assigning
 * lock it themselves and touch the fields directly.
 */
#include "TWTimeEstimate.h"

#include <QVariant>

#include <cmath>

namespace {

// Used by both secondsRemaining() and timeRemaining(). If the two differed, the text could show
// "Unknown" between the end of one period and the end of the other.
constexpr qint64 calculatingPeriodMs = 4000;
constexpr qint64 cachePeriodMs = 800;

const QString showCalculatingTimeMessageKey = QStringLiteral("showCalculatingTimeMessage");

// A calendar time in UTC, so a start date still has its meaning after it was archived and read
// back in another run.
QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// An unset amount becomes an invalid variant, which keeps it apart from a stored 0.
QVariant amountVariant(const std::optional<double> &amount)
{
    return amount ? QVariant(*amount) : QVariant();
}

std::optional<double> amountFromVariant(const QVariant &variant)
{
    switch (variant.userType()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return variant.toDouble();
    default:
        return std::nullopt;
    }
}

QDateTime dateFromVariant(const QVariant &variant)
{
    return variant.userType() == QMetaType::QDateTime ? variant.toDateTime() : QDateTime();
}

} // namespace

TWTimeEstimate::TWTimeEstimate() = default;

// Written out because a std::mutex cannot be copied; the new object gets its own. Just the source
// is locked, as no other thread can know the new object yet. A new field has to be added here, in
// the assignment and in both archiving methods.
TWTimeEstimate::TWTimeEstimate(const TWTimeEstimate &other)
{
    const std::lock_guard lock(other.m_mutex);
    m_startDate = other.m_startDate;
    m_startValue = other.m_startValue;
    m_totalValue = other.m_totalValue;
    m_currentValue = other.m_currentValue;
    m_cachedValue = other.m_cachedValue;
    m_lastQueryDate = other.m_lastQueryDate;
    m_showCalculatingTimeMessage = other.m_showCalculatingTimeMessage;
}

TWTimeEstimate &TWTimeEstimate::operator=(const TWTimeEstimate &other)
{
    // Assigning an object to itself must stop here, since the lock below would otherwise take the
    // same mutex twice.
    if (this == &other)
        return *this;
    // Takes both mutexes without risk of deadlock, even when one thread assigns a to b while
    // another assigns b to a.
    const std::scoped_lock lock(m_mutex, other.m_mutex);
    m_startDate = other.m_startDate;
    m_startValue = other.m_startValue;
    m_totalValue = other.m_totalValue;
    m_currentValue = other.m_currentValue;
    m_cachedValue = other.m_cachedValue;
    m_lastQueryDate = other.m_lastQueryDate;
    m_showCalculatingTimeMessage = other.m_showCalculatingTimeMessage;
    return *this;
}

// The job is not started yet: until start() is called there is no start date and timeRemaining()
// answers "Unknown".
TWTimeEstimate TWTimeEstimate::timeEstimateWithTotal(double totalValue)
{
    TWTimeEstimate estimate;
    estimate.setTotalValue(totalValue);
    return estimate;
}

void TWTimeEstimate::start()
{
    startFrom(0.0);
}

void TWTimeEstimate::startWithValue(double startValue)
{
    startFrom(startValue);
}

// A current value already set is kept, so a job can resume where it was. If none was set,
// startWithValue(40) leaves the current value at 0, below the start, and there is no estimate
// until it passes 40.
void TWTimeEstimate::startFrom(double startValue)
{
    setStartValue(startValue);
    setStartDate(now());
    if (!currentValue())
        setCurrentValue(0.0);
    // timeRemaining() looks at the cached text before anything else, so a text left from the
    // previous run could otherwise hide the new calculating period.
    setCachedValue(QString());
    setLastQueryDate(QDateTime());
}

void TWTimeEstimate::reset()
{
    setStartValue(0.0);
    setCurrentValue(0.0);
    setCachedValue(QString());
    setLastQueryDate(QDateTime());
}

// Reading and writing are two separate locks, so increments should come from one thread at a time;
// of two that overlap, one can be lost.
void TWTimeEstimate::incrementCurrentValue(double increment)
{
    setCurrentValue(currentValue().value_or(0.0) + increment);
}

double TWTimeEstimate::secondsRemaining() const
{
    const QDateTime started = startDate();
    const std::optional<double> current = currentValue();
    const std::optional<double> total = totalValue();
    const std::optional<double> startAmount = startValue();
    if (!started.isValid() || !current || !total || !startAmount)
        return -1.0;

    // Elapsed time is counted in milliseconds and divided as a double, so fractions of a second
    // take part in the estimate.
    const double elapsedSeconds = started.msecsTo(now()) / 1000.0;
    if (elapsedSeconds < calculatingPeriodMs / 1000.0)
        return -1.0;

    // The total is the work from the start value on.
    const double percentDone = (*current - *startAmount) / *total * 100.0;
    // Also keeps the division below from dividing by zero.
    if (percentDone <= 0.0)
        return -1.0;
    // With start 100, total 200 and current 150, 25 percent is done; after 10 seconds that leaves
    // 75 * 10 / 25 = 30 seconds. Past 100 percent the result is negative, and timeRemaining()
    // shows it as "Unknown".
    return (100.0 - percentDone) * elapsedSeconds / percentDone;
}

QString TWTimeEstimate::timeRemaining()
{
    const QString cached = cachedValue();
    const QDateTime lastQuery = lastQueryDate();
    // Null, not empty, marks a missing text. A cached text without a query date is returned as it
    // stands, however old it is.
    if (!cached.isNull() && (!lastQuery.isValid() || lastQuery.msecsTo(now()) < cachePeriodMs))
        return cached;

    const QDateTime started = startDate();
    // Neither this answer nor "Unknown" is cached, so the first real figure appears on the next
    // call after it becomes available. With the message switched off the answer is a null string.
    if (started.isValid() && started.msecsTo(now()) < calculatingPeriodMs)
        return showCalculatingTimeMessage() ? QStringLiteral("Calculating time") : QString();

    // Missing data comes back as -1.0. The negated comparison below catches that and NaN alike,
    // and the upper bound keeps the cast within qint64, which ends near 9.22e18.
    const double seconds = secondsRemaining();
    // A figure that is no number or too large for whole seconds (a total of 0) says nothing either.
    if (!(seconds >= 0.0) || seconds >= 9.0e18)
        return QStringLiteral("Unknown");

    // Hours are not wrapped at a day: 25 hours read "25:00:00".
    const auto wholeSeconds = static_cast<qint64>(std::ceil(seconds));
    // Rounding up means that unfinished work shows at least one second. 3725.2 seconds become
    // 3726, which reads "01:02:06".
    const QString text = QString::asprintf("%.2lld:%.2lld:%.2lld",
                                           static_cast<long long>(wholeSeconds / 3600),
                                           static_cast<long long>((wholeSeconds / 60) % 60),
                                           static_cast<long long>(wholeSeconds % 60));
    setCachedValue(text);
    setLastQueryDate(now());
    return text;
}

QDateTime TWTimeEstimate::startDate() const
{
    const std::lock_guard lock(m_mutex);
    return m_startDate;
}

void TWTimeEstimate::setStartDate(const QDateTime &startDate)
{
    const std::lock_guard lock(m_mutex);
    m_startDate = startDate;
}

std::optional<double> TWTimeEstimate::startValue() const
{
    const std::lock_guard lock(m_mutex);
    return m_startValue;
}

void TWTimeEstimate::setStartValue(std::optional<double> startValue)
{
    const std::lock_guard lock(m_mutex);
    m_startValue = startValue;
}

std::optional<double> TWTimeEstimate::totalValue() const
{
    const std::lock_guard lock(m_mutex);
    return m_totalValue;
}

// Does not clear the cached text, so a new total may take up to 0.8 seconds to show in
// timeRemaining().
void TWTimeEstimate::setTotalValue(std::optional<double> totalValue)
{
    const std::lock_guard lock(m_mutex);
    m_totalValue = totalValue;
}

std::optional<double> TWTimeEstimate::currentValue() const
{
    const std::lock_guard lock(m_mutex);
    return m_currentValue;
}

void TWTimeEstimate::setCurrentValue(std::optional<double> currentValue)
{
    const std::lock_guard lock(m_mutex);
    m_currentValue = currentValue;
}

QString TWTimeEstimate::cachedValue() const
{
    const std::lock_guard lock(m_mutex);
    return m_cachedValue;
}

void TWTimeEstimate::setCachedValue(const QString &cachedValue)
{
    const std::lock_guard lock(m_mutex);
    m_cachedValue = cachedValue;
}

QDateTime TWTimeEstimate::lastQueryDate() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastQueryDate;
}

void TWTimeEstimate::setLastQueryDate(const QDateTime &lastQueryDate)
{
    const std::lock_guard lock(m_mutex);
    m_lastQueryDate = lastQueryDate;
}

bool TWTimeEstimate::showCalculatingTimeMessage() const
{
    const std::lock_guard lock(m_mutex);
    return m_showCalculatingTimeMessage;
}

// start() and reset() leave this flag alone, so it holds for later runs of the same object.
void TWTimeEstimate::setShowCalculatingTimeMessage(bool showCalculatingTimeMessage)
{
    const std::lock_guard lock(m_mutex);
    m_showCalculatingTimeMessage = showCalculatingTimeMessage;
}

void TWTimeEstimate::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Read once, so that the null test and the stored text below come from the same value even if
    // another thread changes it meanwhile.
    const QString cached = cachedValue();
    coder.encodeObject(startDate());
    coder.encodeObject(amountVariant(startValue()));
    coder.encodeObject(amountVariant(totalValue()));
    coder.encodeObject(amountVariant(currentValue()));
    coder.encodeObject(cached.isNull() ? QVariant() : QVariant(cached));
    coder.encodeObject(lastQueryDate());
    coder.encodeBool(showCalculatingTimeMessage(), showCalculatingTimeMessageKey);
}

// A field of the wrong kind still uses up its place in the sequence, so the fields after it are
// read correctly.
void TWTimeEstimate::initWithCoder(platform::KeyedUnarchiver &coder)
{
    setStartDate(dateFromVariant(coder.decodeObject()));
    setStartValue(amountFromVariant(coder.decodeObject()));
    setTotalValue(amountFromVariant(coder.decodeObject()));
    setCurrentValue(amountFromVariant(coder.decodeObject()));
    const QVariant cached = coder.decodeObject();
    // The type is checked because toString() would turn a stored number into text and show it as a
    // remaining time.
    setCachedValue(cached.userType() == QMetaType::QString ? cached.toString() : QString());
    // Restored together with the text: a date older than 0.8 seconds makes the next
    // timeRemaining() work the figure out afresh instead of showing the archived one.
    setLastQueryDate(dateFromVariant(coder.decodeObject()));
    setShowCalculatingTimeMessage(coder.decodeBool(showCalculatingTimeMessageKey));
}
