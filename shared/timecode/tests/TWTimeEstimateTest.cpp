/*
 * Checks a progress estimator that extrapolates the remaining time from the work done since a
 * start date, and the keyed archive record that stores it. No test sleeps: each moves the start or
 * last-query date into the past and then asks for the remaining time, so elapsed time is simulated
 * while the real clock still runs. For that reason seconds are compared with a tolerance, and
 * texts are set up half a second below the rounded-up figure. Most tests begin from one helper
 * that builds a running estimate of 100 units; the archive tests at the end write, read back and
 * inspect the stored form.
 */
#include "TWTimeEstimate.h"

#include "PropertyList.h"
#include "PythonPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

// The offset is cut to whole milliseconds and the date is in UTC, so a change of local daylight
// saving time cannot shift the simulated elapsed time.
QDateTime secondsAgo(double seconds)
{
    return QDateTime::currentDateTimeUtc().addMSecs(-static_cast<qint64>(seconds * 1000.0));
}

// An estimate of 100 units, started `elapsed` seconds ago, with `done` units done.
TWTimeEstimate runningEstimate(double elapsedSeconds, double done)
{
    TWTimeEstimate estimate = TWTimeEstimate::timeEstimateWithTotal(100.0);
    // The order matters: start() stamps the present moment as the start date, so the back-dated
    // one must be set after it or the elapsed time would be near zero.
    estimate.start();
    estimate.setStartDate(secondsAgo(elapsedSeconds));
    estimate.setCurrentValue(done);
    return estimate;
}

TEST(TimeEstimate, FreshEstimateIsEmptyAndShowsTheCalculatingMessage)
{
    TWTimeEstimate estimate;
    EXPECT_FALSE(estimate.startDate().isValid());
    EXPECT_FALSE(estimate.startValue());
    EXPECT_FALSE(estimate.totalValue());
    EXPECT_FALSE(estimate.currentValue());
    EXPECT_TRUE(estimate.cachedValue().isNull());
    EXPECT_FALSE(estimate.lastQueryDate().isValid());
    EXPECT_TRUE(estimate.showCalculatingTimeMessage());
}

TEST(TimeEstimate, FirstFourSecondsAreCalculating)
{
    TWTimeEstimate estimate = TWTimeEstimate::timeEstimateWithTotal(100.0);
    estimate.start();
    estimate.setCurrentValue(50.0);
    // Half the work is done, yet within the first four seconds the answer is the message and -1
    // seconds, because so short a sample is not extrapolated.
    EXPECT_EQ(estimate.timeRemaining(), QStringLiteral("Calculating time"));
    EXPECT_EQ(estimate.secondsRemaining(), -1.0);

    estimate.setShowCalculatingTimeMessage(false);
    EXPECT_EQ(estimate.timeRemaining(), QString());
    // Nothing was cached during the first seconds.
    EXPECT_TRUE(estimate.cachedValue().isNull());

    // The two dates lie on either side of the four-second limit. At 4.5 seconds with 50 of 100
    // done, another 4.5 seconds remain, which round up to 5.
    estimate.setStartDate(secondsAgo(3.5));
    EXPECT_EQ(estimate.timeRemaining(), QString());
    estimate.setStartDate(secondsAgo(4.5));
    EXPECT_EQ(estimate.timeRemaining(), QStringLiteral("00:00:05"));
}

TEST(TimeEstimate, ExtrapolatesLinearlyFromTheStart)
{
    TWTimeEstimate estimate = runningEstimate(10.0, 50.0);
    // The tolerance absorbs the time the test itself takes, since the elapsed time keeps growing
    // between setting the start date and asking.
    EXPECT_NEAR(estimate.secondsRemaining(), 10.0, 0.5);

    // Partial seconds are rounded up.
    estimate.setStartDate(secondsAgo(9.5));
    EXPECT_EQ(estimate.timeRemaining(), QStringLiteral("00:00:10"));
}

TEST(TimeEstimate, StartValueCountsWorkFromTheStartOn)
{
    TWTimeEstimate estimate = TWTimeEstimate::timeEstimateWithTotal(100.0);
    estimate.startWithValue(20.0);
    EXPECT_EQ(estimate.startValue(), 20.0);
    EXPECT_EQ(estimate.currentValue(), 0.0);
    estimate.setStartDate(secondsAgo(10.0));
    estimate.setCurrentValue(45.0); // 25 % of the total since the start
    // The total counts the work from the start value on, not an end position: 45 - 20 = 25 units
    // took 10 seconds, so the other 75 take 10 × 75 / 25 = 30. Treating 100 as the end position
    // would leave 55 units and give 22 seconds.
    EXPECT_NEAR(estimate.secondsRemaining(), 30.0, 0.5);
}

TEST(TimeEstimate, HoursCountPastADay)
{
    // Half done: the remaining time equals the time spent. Half a second short of the figure, so that
    // rounding up lands on it while the test runs.
    struct Case
    {
        double seconds;
        const char *text;
    };
    for (const Case c : {Case{3599.0, "00:59:59"},
                         Case{3600.0, "01:00:00"},
                         Case{86400.0, "24:00:00"},
                         Case{90000.0, "25:00:00"},
                         Case{90061.0, "25:01:01"},
                         Case{360000.0, "100:00:00"}}) {
        // For 90061 the elapsed time is 90060.5 seconds; the equal remainder rounds up to 90061 =
        // 25 × 3600 + 60 + 1, hence "25:01:01". Hours neither wrap at 24 nor stop at two digits.
        TWTimeEstimate estimate = runningEstimate(c.seconds - 0.5, 50.0);
        EXPECT_EQ(estimate.timeRemaining(), QString::fromLatin1(c.text)) << c.seconds;
    }
}

TEST(TimeEstimate, UnknownWithoutProgressTotalOrStart)
{
    // Five seconds is past the calculating period, so the text has to be "Unknown" and not the
    // calculating message.
    TWTimeEstimate nothingDone = runningEstimate(5.0, 0.0);
    EXPECT_EQ(nothingDone.timeRemaining(), QStringLiteral("Unknown"));
    EXPECT_TRUE(nothingDone.cachedValue().isNull());

    TWTimeEstimate noTotal;
    noTotal.start();
    noTotal.setStartDate(secondsAgo(5.0));
    noTotal.setCurrentValue(10.0);
    EXPECT_EQ(noTotal.timeRemaining(), QStringLiteral("Unknown"));

    // Without a start date there is no elapsed time to judge, so the answer is "Unknown" straight
    // away and the calculating message is not used.
    TWTimeEstimate notStarted = TWTimeEstimate::timeEstimateWithTotal(100.0);
    notStarted.setCurrentValue(10.0);
    EXPECT_EQ(notStarted.secondsRemaining(), -1.0);
    EXPECT_EQ(notStarted.timeRemaining(), QStringLiteral("Unknown"));

    // Past the total, or a total of 0: nothing sensible to say.
    TWTimeEstimate overrun = runningEstimate(10.0, 150.0);
    EXPECT_EQ(overrun.timeRemaining(), QStringLiteral("Unknown"));
    TWTimeEstimate zeroTotal = runningEstimate(10.0, 0.0);
    zeroTotal.setTotalValue(0.0);
    EXPECT_EQ(zeroTotal.timeRemaining(), QStringLiteral("Unknown"));
}

TEST(TimeEstimate, TextIsCachedForEightTenthsOfASecond)
{
    TWTimeEstimate estimate = runningEstimate(9.5, 50.0);
    const QString first = estimate.timeRemaining();
    EXPECT_EQ(first, QStringLiteral("00:00:10"));
    EXPECT_EQ(estimate.cachedValue(), first);
    EXPECT_TRUE(estimate.lastQueryDate().isValid());

    // With 90 done the fresh answer would be about 9.5 × 10 / 90 = 1.06 seconds. The old text
    // still comes back because the last query was only a moment ago, so changing the current value
    // does not by itself drop the cache.
    estimate.setCurrentValue(90.0);
    EXPECT_EQ(estimate.timeRemaining(), first);

    // One second is beyond the 0.8 second lifetime, so the text is computed again and 1.06 rounds
    // up to 2.
    estimate.setLastQueryDate(secondsAgo(1.0));
    EXPECT_EQ(estimate.timeRemaining(), QStringLiteral("00:00:02"));

    // A cached text without a query date is answered as it stands.
    estimate.setCachedValue(QStringLiteral("12:34:56"));
    estimate.setLastQueryDate(QDateTime());
    EXPECT_EQ(estimate.timeRemaining(), QStringLiteral("12:34:56"));
}

TEST(TimeEstimate, StartAndResetClearTheCache)
{
    TWTimeEstimate estimate = runningEstimate(9.5, 50.0);
    // Called only to fill the cache and the query date, so that the reset below has something to
    // clear.
    estimate.timeRemaining();
    const QDateTime startDate = estimate.startDate();

    // A reset sets both amounts to 0 and empties the cache, but leaves the start date and the
    // total alone.
    estimate.reset();
    EXPECT_EQ(estimate.startValue(), 0.0);
    EXPECT_EQ(estimate.currentValue(), 0.0);
    EXPECT_TRUE(estimate.cachedValue().isNull());
    EXPECT_FALSE(estimate.lastQueryDate().isValid());
    EXPECT_EQ(estimate.startDate(), startDate);
    EXPECT_EQ(estimate.totalValue(), 100.0);

    estimate.setCurrentValue(30.0);
    estimate.setCachedValue(QStringLiteral("00:00:01"));
    estimate.start();
    EXPECT_EQ(estimate.currentValue(), 30.0); // kept when set
    EXPECT_TRUE(estimate.cachedValue().isNull());
    // The strict comparison holds because the earlier start date was 9.5 seconds in the past and
    // start() replaces it with the present.
    EXPECT_GT(estimate.startDate(), startDate);
}

TEST(TimeEstimate, IncrementAddsToTheCurrentValue)
{
    TWTimeEstimate estimate;
    // An estimate whose current value was never set counts up from 0.
    estimate.incrementCurrentValue(2.5);
    EXPECT_EQ(estimate.currentValue(), 2.5);
    estimate.incrementCurrentValue(4.0);
    EXPECT_EQ(estimate.currentValue(), 6.5);
}

TEST(TimeEstimate, CopyIsIndependent)
{
    TWTimeEstimate estimate = runningEstimate(9.5, 50.0);
    estimate.setShowCalculatingTimeMessage(false);
    // Fills the cached text and query date, so the comparisons below cover real values and not two
    // empty ones.
    estimate.timeRemaining();

    TWTimeEstimate copy(estimate);
    EXPECT_EQ(copy.startDate(), estimate.startDate());
    EXPECT_EQ(copy.startValue(), estimate.startValue());
    EXPECT_EQ(copy.totalValue(), estimate.totalValue());
    EXPECT_EQ(copy.currentValue(), estimate.currentValue());
    EXPECT_EQ(copy.cachedValue(), estimate.cachedValue());
    EXPECT_EQ(copy.lastQueryDate(), estimate.lastQueryDate());
    EXPECT_FALSE(copy.showCalculatingTimeMessage());

    copy.incrementCurrentValue(10.0);
    EXPECT_EQ(estimate.currentValue(), 50.0);

    TWTimeEstimate assigned;
    assigned = copy;
    EXPECT_EQ(assigned.currentValue(), 60.0);
    EXPECT_FALSE(assigned.showCalculatingTimeMessage());
}

// Shared by both ways of reading an archive below. The table is built on the first call and lives
// until the program ends, so the returned reference stays valid.
const platform::KeyedClassTable &estimateClasses()
{
    static const platform::KeyedClassTable classes = platform::KeyedClassTable().add<TWTimeEstimate>();
    return classes;
}

TWTimeEstimate archivedAndRead(const TWTimeEstimate &estimate)
{
    QString error;
    const std::optional<QByteArray> bytes = platform::KeyedArchiver::archivedDataWithRootObject(estimate, &error);
    // A failed step is recorded without stopping, because the fatal assertions cannot be used in a
    // function that returns a value. Empty bytes or a default estimate then stand in, and the
    // caller's own checks still run.
    EXPECT_TRUE(bytes) << error.toStdString();
    const auto read = platform::KeyedUnarchiver::unarchiveObjectOfClass<TWTimeEstimate>(
        bytes.value_or(QByteArray()), estimateClasses(), &error);
    EXPECT_TRUE(read) << error.toStdString();
    return read ? *read : TWTimeEstimate();
}

TEST(TimeEstimate, ArchivingKeepsEveryField)
{
    TWTimeEstimate estimate = runningEstimate(9.5, 50.0);
    // This restarts the estimate, so the start date compared below is the present moment and no
    // longer the back-dated one. The three amounts differ from each other, so two fields swapped
    // in the archive would show up.
    estimate.startWithValue(12.5);
    estimate.setCurrentValue(40.0);
    estimate.setCachedValue(QStringLiteral("00:01:02"));
    estimate.setLastQueryDate(secondsAgo(0.2));
    estimate.setShowCalculatingTimeMessage(false);

    const TWTimeEstimate read = archivedAndRead(estimate);
    EXPECT_EQ(read.startDate(), estimate.startDate());
    EXPECT_EQ(read.startValue(), 12.5);
    EXPECT_EQ(read.totalValue(), 100.0);
    EXPECT_EQ(read.currentValue(), 40.0);
    EXPECT_EQ(read.cachedValue(), QStringLiteral("00:01:02"));
    EXPECT_EQ(read.lastQueryDate(), estimate.lastQueryDate());
    EXPECT_FALSE(read.showCalculatingTimeMessage());
}

TEST(TimeEstimate, ArchivingKeepsEmptyFieldsEmpty)
{
    const TWTimeEstimate read = archivedAndRead(TWTimeEstimate::timeEstimateWithTotal(7.0));
    EXPECT_FALSE(read.startDate().isValid());
    EXPECT_FALSE(read.startValue());
    EXPECT_EQ(read.totalValue(), 7.0);
    EXPECT_FALSE(read.currentValue());
    EXPECT_TRUE(read.cachedValue().isNull());
    EXPECT_FALSE(read.lastQueryDate().isValid());
    EXPECT_TRUE(read.showCalculatingTimeMessage());
}

// The record as the platform lays it out: six fields without keys, then the flag under its key.
TEST(TimeEstimate, ArchiveRecordHasSixUnkeyedFieldsAndTheKeyedFlag)
{
    TWTimeEstimate estimate = runningEstimate(9.5, 50.0);
    estimate.setShowCalculatingTimeMessage(false);
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(estimate);
    ASSERT_TRUE(bytes);
    const QVariantMap archive = platform::PropertyList::fromData(*bytes).value_or(QVariant()).toMap();
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    // Values in a keyed archive are references: each UID is an index into the "$objects" list. The
    // root record is found by following "root" in "$top" through that list.
    const auto uid = [](const QVariant &value) { return qsizetype(value.value<platform::PropertyListUID>().value); };
    const QVariantMap record = objects.value(uid(archive.value(QStringLiteral("$top")).toMap().value("root"))).toMap();
    QStringList keys = record.keys();
    // QVariantMap keeps its keys sorted, so this compares the set of keys and says nothing about
    // the order in which they were written.
    EXPECT_EQ(keys, (QStringList{"$0", "$1", "$2", "$3", "$4", "$5", "$class", "showCalculatingTimeMessage"}));
    // The flag sits in the record itself as a boolean, while the unkeyed fields are UIDs that must
    // be looked up in the list.
    EXPECT_EQ(record.value("showCalculatingTimeMessage").userType(), QMetaType::Bool);
    // The start value is 0.0 here because start() ran without a value of its own.
    EXPECT_EQ(objects.value(uid(record.value("$1"))), QVariant(0.0));
    EXPECT_EQ(objects.value(uid(record.value("$4"))), QVariant(QStringLiteral("$null"))); // no cached text
    EXPECT_EQ(objects.value(uid(record.value("$class"))).toMap().value("$classname"), QStringLiteral("TWTimeEstimate"));
}

// An estimate archived elsewhere (written here by Python's plistlib in the platform's layout): amounts
// stored as integers after a reset, the start date as an NSDate, no cached text.
TEST(TimeEstimate, ReadsAnEstimateArchivedElsewhere)
{
    if (!testsupport::haveTool(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    const QString path = testsupport::makeTempDir() + QStringLiteral("/estimate.archive");
    // The script gets the output path as its only argument. In its object list index 0 is "$null",
    // 3 is the date, and 5, 6 and 7 are the amounts 0, 250 and 100, so "$4" and "$5" pointing to 0
    // mean no cached text and no query date.
    const testsupport::ProcessResult written = testsupport::run(testsupport::python3(),
                                                                {QStringLiteral("-c"),
                                                                 QStringLiteral(R"(
import plistlib, sys
U = plistlib.UID
objects = ['$null',
  {'$class': U(2), '$0': U(3), '$1': U(5), '$2': U(6), '$3': U(7), '$4': U(0), '$5': U(0),
   'showCalculatingTimeMessage': True},
  {'$classname': 'TWTimeEstimate', '$classes': ['TWTimeEstimate', 'NSObject']},
  {'$class': U(4), 'NS.time': 700000000.25},
  {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']},
  0, 250, 100]
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objects, '$top': {'root': U(1)}}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
)"),
                                                                 path});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();

    QString error;
    const auto read = platform::KeyedUnarchiver::unarchiveObjectOfClass<TWTimeEstimate>(
        testsupport::readFile(path), estimateClasses(), &error);
    ASSERT_TRUE(read) << error.toStdString();
    // NSDate counts seconds from the start of 2001 in UTC: 700000000.25 is 8101 days, which reach
    // 8 March 2023, plus 73600.25 seconds, which is 20:26:40.250.
    EXPECT_EQ(read->startDate(), QDateTime(QDate(2023, 3, 8), QTime(20, 26, 40, 250), QTimeZone::utc()));
    EXPECT_EQ(read->startValue(), 0.0);
    EXPECT_EQ(read->totalValue(), 250.0);
    EXPECT_EQ(read->currentValue(), 100.0);
    EXPECT_TRUE(read->cachedValue().isNull());
    EXPECT_FALSE(read->lastQueryDate().isValid());
    EXPECT_TRUE(read->showCalculatingTimeMessage());
}

} // namespace
