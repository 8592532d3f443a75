/*
 * Tests the log through the files it leaves on disk, with one run of a separate probe program per
 * value of the logging switch. The fixture gives a test an emptied log folder with a fresh
 * generation 1; the test then appends lines, lets finishWriting bring them to disk and compares
 * the text behind the date prefix. The log controller, the stored global setting and the Machine
 * overrides outlive a single test, so SetUp has to put them back in a fixed order before logging
 * starts.
 */
#include "TWLog.h"

#include "Machine.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <thread>
#include <vector>

namespace {
// Generation 1 is the newest file. The folder is asked for on each call because it changes with
// the Machine overrides.
QString logPath(int generation)
{
    return TWLog::logFolder() + QStringLiteral("/LogTest.%1.log").arg(generation);
}

QStringList linesOf(const QString &path)
{
    QStringList lines = QString::fromUtf8(testsupport::readFile(path)).split(QLatin1Char('\n'));
    // A file ending in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b" and
    // "". Without this step lines.last() would be empty instead of the last logged line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The text of a log line, after "<date> - ".
QString textOf(const QString &line)
{
    static const QRegularExpression prefix(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4} - "));
    const auto m = prefix.match(line);
    // The marker makes a line without a date differ from the expected texts, and the thread test
    // looks for it to find torn lines.
    return m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("<no date> ") + line;
}

// An invalid QVariant removes the key, which is a case of its own beside a stored false.
void setGlobal(const QVariant &disableLogging)
{
    platform::UserDefaults global(QStringLiteral("com.tarnwell.global"));
    if (disableLogging.isValid())
        global.setObject(disableLogging, QStringLiteral("disable-logging"));
    else
        global.removeObjectForKey(QStringLiteral("disable-logging"));
}

class LogTest : public ::testing::Test
{
protected:
    // The order matters: the switch is cleared before anything is logged, because logging that is
    // once off stays off in this process. Waiting lines are written out before the folder is
    // deleted, so that they cannot turn up in the new files. The name is set before createNewLog,
    // since the file name is built from it, and the last finishWriting puts the header on disk.
    void SetUp() override
    {
        // Tests run as root in CI; the log's own folder rule for root is checked on its own below.
        platform::Machine::setOverrides({[] { return false; }, {}, {}});
        setGlobal(QVariant());
        TWLog::finishWriting();
        QDir(TWLog::logFolder()).removeRecursively();
        TWLog::sharedController()->setAppName(QStringLiteral("LogTest"));
        TWLog::createNewLog();
        TWLog::finishWriting();
    }
    // Also undoes overrides that a test set itself, as the header test does.
    void TearDown() override { platform::Machine::resetOverrides(); }
};
} // namespace

TEST_F(LogTest, HeaderLinesOpenEveryGeneration)
{
    const QStringList lines = linesOf(logPath(1));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(textOf(lines.at(0)).startsWith(QStringLiteral("Log started: ")));
    EXPECT_TRUE(textOf(lines.at(1)).startsWith(QStringLiteral("Path: ")));
    // The pattern is anchored at both ends, so the memory figure needs exactly two decimals and
    // nothing may follow "GB RAM".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^System: .*Linux.*, \\d+ CPU\\(s\\), \\d+\\.\\d\\d GB RAM$"))
                    .match(textOf(lines.at(2)))
                    .hasMatch())
        << lines.at(2).toStdString();
    EXPECT_EQ(textOf(lines.at(3)), QStringLiteral("Running in 64-bit mode"));
    EXPECT_TRUE(TWLog::logFolder().startsWith(TWLocalPaths::logDirectory(true)));
    EXPECT_TRUE(TWLog::logFolder().endsWith(QStringLiteral("/Logs/Tarnwell")));
    // With the first override answering true, the folder comes from logDirectory(false) and loses
    // its "Logs" level; the checks above cover the ordinary user.
    platform::Machine::setOverrides({[] { return true; }, [] { return std::optional<QString>(); }, {}});
    EXPECT_EQ(TWLog::logFolder(), TWLocalPaths::logDirectory(false) + QStringLiteral("/Tarnwell"));
}

TEST_F(LogTest, FiveGenerationsRotate)
{
    // Marker 0 goes into the generation that SetUp opened, so seven generations are made in all
    // and two must drop out.
    TWLog::appendLog(QStringLiteral("generation marker %i"), 0);
    for (int start = 1; start <= 6; ++start) {
        TWLog::createNewLog();
        TWLog::appendLog(QStringLiteral("generation marker %i"), start);
        TWLog::finishWriting();
    }
    // After the sixth start: 1 holds start 6, 5 holds start 2; start 0 and 1 are gone.
    for (int g = 1; g <= 5; ++g) {
        const QStringList lines = linesOf(logPath(g));
        ASSERT_FALSE(lines.isEmpty()) << g;
        EXPECT_EQ(textOf(lines.last()), QStringLiteral("generation marker %1").arg(7 - g)) << g;
    }
    EXPECT_FALSE(QFile::exists(logPath(6)));
    EXPECT_EQ(TWLog::availableLogs().size(), 5);
    EXPECT_EQ(TWLog::availableLogs().first(), logPath(1));
}

TEST_F(LogTest, AGenerationIsCutAfterTheLineThatCrosses500000Bytes)
{
    const QString filler(1000, QLatin1Char('x'));
    int n = 0;
    // The limit of 1000 lines ends the loop even if no cut comes. A line takes about 1037 bytes
    // (28 for the date and dash, 1000 of filler, the rest for number and newline), so the cut is
    // due after roughly 480 lines.
    while (QFileInfo(logPath(2)).exists() == false && n < 1000) {
        TWLog::fastAppendLog(QStringLiteral("line %i %@"), n, filler);
        ++n;
        // Lets the writer catch up every 50 lines; otherwise the loop could queue far more lines
        // before generation 2 shows up on disk.
        if (n % 50 == 0)
            TWLog::finishWriting();
    }
    TWLog::finishWriting();
    ASSERT_TRUE(QFileInfo::exists(logPath(2)));
    const QByteArray old = testsupport::readFile(logPath(2));
    EXPECT_GE(old.size(), 500000);
    EXPECT_LT(old.size(), 500000 + 1100); // the crossing line is written whole, nothing after it
    EXPECT_TRUE(old.endsWith('\n'));
    const QStringList current = linesOf(logPath(1));
    // Four header lines and the cut notice make five.
    ASSERT_GE(current.size(), 5);
    // Lines that were waiting come first, then the header, then the cut notice.
    int header = -1;
    for (int i = 0; i < current.size(); ++i) {
        if (textOf(current.at(i)).startsWith(QStringLiteral("Log started: "))) {
            header = i;
            break;
        }
    }
    ASSERT_GE(header, 0);
    for (int i = 0; i < header; ++i)
        EXPECT_TRUE(textOf(current.at(i)).startsWith(QStringLiteral("line "))) << current.at(i).toStdString();
    EXPECT_EQ(textOf(current.at(header + 4)), QStringLiteral("Log truncated at 500KB"));
    // Every line appears exactly once across the two generations.
    const QString all = QString::fromUtf8(old) + QString::fromUtf8(testsupport::readFile(logPath(1)));
    for (int i = 0; i < n; i += 97)
        EXPECT_EQ(all.count(QStringLiteral(" - line %1 ").arg(i)), 1) << i;
}

TEST_F(LogTest, ManyThreadsLoseNoLineAndMixNone)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                TWLog::appendLog(QStringLiteral("thread %i line %i"), t, i);
        });
    }
    // All threads must have ended before finishWriting, or lines appended later would be missing
    // from the count.
    for (auto &th : threads)
        th.join();
    TWLog::finishWriting();
    const QStringList lines = linesOf(logPath(1));
    int count = 0;
    for (const QString &l : lines) {
        const QString text = textOf(l);
        if (text.startsWith(QStringLiteral("thread ")))
            ++count;
        // A line broken up by another thread would leave a piece without a date; two lines run
        // together would lower the count below 1600.
        EXPECT_FALSE(text.startsWith(QStringLiteral("<no date>"))) << l.toStdString();
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(TWLog::sharedController()->bytesInQueue(), 0u);
}

TEST_F(LogTest, TextIsLoggedLiterallyAndTrimmed)
{
    // The argument holds "%" sequences of its own, which must come out unchanged: inserted text is
    // not expanded a second time.
    TWLog::appendLogAndPrint(QStringLiteral("%@"), QStringLiteral("  100% done %@ %s  \n"));
    const QString e = TWException::logException(
        TWNamedException(QStringLiteral("NSPortTimeoutException"), QStringLiteral("50% %@")), "-[MyDocument save:]");
    EXPECT_EQ(e, QStringLiteral("Exception in -[MyDocument save:]. NSPortTimeoutException - 50% %@."));
    EXPECT_TRUE(TWException::didTimeout(TWNamedException(QStringLiteral("NSPortTimeoutException"), QString())));
    EXPECT_FALSE(TWException::didTimeout(std::runtime_error("x")));
    EXPECT_EQ(TWException::nameOf(std::runtime_error("x")), QStringLiteral("std::runtime_error"));
    // Text that is empty after trimming must write no line; the last check looks for a date with
    // nothing behind it.
    TWLog::appendLog(QStringLiteral(" \n\t "));
    TWLog::appendLog(QStringLiteral("inner\nline end kept"));
    TWLog::finishWriting();
    const QString text = QString::fromUtf8(testsupport::readFile(logPath(1)));
    EXPECT_TRUE(text.contains(QStringLiteral(" - 100% done %@ %s\n")));
    EXPECT_TRUE(
        text.contains(QStringLiteral(" - Exception in -[MyDocument save:]. NSPortTimeoutException - 50% %@.\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(" - inner\nline end kept\n")));
    EXPECT_FALSE(text.contains(QStringLiteral(" - \n")));
}

// Reads the file on the worker itself, without finishWriting, so a line still waiting in a queue
// would fail the test.
TEST_F(LogTest, AShortLineFromAWorkerIsWrittenBeforeTheCallReturns)
{
    std::thread worker([] {
        TWLog::appendLog(QStringLiteral("short"));
        // The line is in the file as soon as appendLog returns.
        EXPECT_TRUE(testsupport::readFile(logPath(1)).contains(" - short\n"));
    });
    worker.join();
}

// Once off, logging stays off for the life of a process: each value is tried in a process of its own.
TEST_F(LogTest, DisableLoggingSwitch)
{
    struct Case
    {
        QVariant value;
        bool disabled;
    };
    // The string "1" switches logging off but "YES" does not; the last entry stands for a missing
    // key.
    const Case cases[] = {
        {QVariant(QStringLiteral("1")), true},
        {QVariant(true), true},
        {QVariant(qint64(1)), true},
        {QVariant(QStringLiteral("YES")), false},
        {QVariant(qint64(0)), false},
        {QVariant(false), false},
        {QVariant(), false},
    };
    for (const Case &c : cases) {
        const std::string what = c.value.isValid() ? c.value.toString().toStdString() + " (" + c.value.typeName() + ")"
                                                   : std::string("no value");
        setGlobal(c.value);
        // Removes the file left by SetUp or the previous case, so that its presence afterwards
        // proves that the probe wrote it.
        QFile::remove(logPath(1));
        // Overrides do not reach another process; the argument makes the probe use the same folder
        // as this test when root runs it.
        const testsupport::ProcessResult run
            = testsupport::run(QStringLiteral(TW_LOG_PROBE), {QStringLiteral("--as-user")});
        ASSERT_EQ(run.exitCode, 0) << what;
        EXPECT_EQ(QFile::exists(logPath(1)), !c.disabled) << what;
        EXPECT_EQ(run.standardOutput.contains("Logging is disabled"), c.disabled) << what;
        EXPECT_EQ(testsupport::readFile(logPath(1)).contains(" - after switch\n"), !c.disabled) << what;
    }
    // The stored setting outlasts this process, so it is removed again.
    setGlobal(QVariant());
}
