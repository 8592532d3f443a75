/*
 * Writes a crash report when the process receives a fatal signal, then lets the signal take its
 * usual course. Because a signal handler must not allocate or take locks, install() prepares
 * paths, header text and time offset beforehand in one static state. The handler adds the process
 * number, time, signal and backtrace using fixed buffers and plain system calls. Handlers that
 * were there before are remembered, get the signal after the report is written, and are put back
 * by uninstall().
 */
#include "TWCrashReportWriter.h"

#include "Bundle.h"
#include "Machine.h"
#include "TWLocalPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The position in this array is also the index into CrashState::previous, so both are walked with
// the same counter.
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kHeaderCapacity = 8192;
// A deeper stack, as after runaway recursion, is cut; the innermost frames are the ones kept.
constexpr int kMaxFrames = 128;

// Everything the handler needs, prepared outside it. One per process: signal handlers have no other way to
// reach their data.
struct CrashState
{
    char pathPrefix[kPathCapacity] = {}; // "<folder>/<program>_"
    char header[kHeaderCapacity] = {};   // the lines that do not change during the run
    long utcOffsetSeconds = 0;           // local time = UTC + offset, fixed at install
    struct sigaction previous[kFatalSignals.size()] = {};
    bool installed = false;
    // Set once the first report begins. Another fatal signal, perhaps raised by the report code
    // itself, then skips the report and is passed straight on.
    volatile sig_atomic_t handling = 0;
};

// install() calls this before it sets a handler, so the object is already built when a signal
// arrives.
CrashState &state()
{
    static CrashState crashState;
    return crashState;
}

// After a stack overflow the normal stack has no room left for a handler, so it runs on this one.
// It is static because the kernel keeps using it after install() has returned.
std::array<char, 64 * 1024> &alternateStack()
{
    static std::array<char, 64 * 1024> stack{};
    return stack;
}

// Async-signal-safe text helpers.
std::size_t append(char *buffer, std::size_t used, std::size_t capacity, const char *text)
{
    // One byte is always held back for the terminator, and text that does not fit is cut. The
    // returned length is the position for the next call, so calls can be chained without further
    // checks.
    while (*text && used + 1 < capacity)
        buffer[used++] = *text++;
    buffer[used] = '\0';
    return used;
}

// Digits are collected from the last to the first and then copied out in reverse, padded with
// zeros to the width. The value 7 with width 2 is stored as "7", "0" and comes out as "07". The
// loop runs at least once, so zero gives a digit.
std::size_t appendNumber(char *buffer, std::size_t used, std::size_t capacity, long value, int width)
{
    char digits[24] = {};
    int count = 0;
    bool negative = value < 0;
    unsigned long magnitude = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < 20);
    while (count < width && count < 20)
        digits[count++] = '0';
    if (negative && used + 1 < capacity)
        buffer[used++] = '-';
    while (count > 0 && used + 1 < capacity)
        buffer[used++] = digits[--count];
    buffer[used] = '\0';
    return used;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long days, long *year, long *month, long *day)
{
    // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so
    // it does not shift the months before it.
    days += 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
    // negative days makes the division round down instead of towards zero.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month 0 is March; each five months from there have 153 days. Day 0 of 1970 becomes 719468:
    // era 4, day of era 135080, year of era 369, day of year 306, month index 10. That is January,
    // day 1, and the year is 369 + 1600 + 1 = 1970.
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// "YYYY-MM-DD-HHMMSS" of a moment in local time.
std::size_t appendStamp(char *buffer, std::size_t used, std::size_t capacity, long seconds, bool forName)
{
    // The stored offset is used because the library's local time functions are not safe in a
    // signal handler. A change to or from summer time during the run is therefore not reflected.
    const long local = seconds + state().utcOffsetSeconds;
    long days = local / 86400;
    long secondOfDay = local % 86400;
    // The remainder is negative before 1970: -1 second gives day 0 and second -1, corrected here
    // to day -1 and second 86399.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    long year = 0;
    long month = 0;
    long day = 0;
    civilFromDays(days, &year, &month, &day);
    used = appendNumber(buffer, used, capacity, year, 4);
    used = append(buffer, used, capacity, "-");
    used = appendNumber(buffer, used, capacity, month, 2);
    used = append(buffer, used, capacity, "-");
    used = appendNumber(buffer, used, capacity, day, 2);
    // The form for file names has no space or colons. Local second 3661 gives "1970-01-01-010101"
    // for a name and "1970-01-01 01:01:01" for the report's text.
    used = append(buffer, used, capacity, forName ? "-" : " ");
    used = appendNumber(buffer, used, capacity, secondOfDay / 3600, 2);
    if (!forName)
        used = append(buffer, used, capacity, ":");
    used = appendNumber(buffer, used, capacity, (secondOfDay / 60) % 60, 2);
    if (!forName)
        used = append(buffer, used, capacity, ":");
    used = appendNumber(buffer, used, capacity, secondOfDay % 60, 2);
    return used;
}

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// write() may take only part of the text, so the rest is offered again. On an error it gives up,
// leaving a shorter report.
void writeAll(int fd, const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeReport(int signalNumber)
{
    CrashState &crash = state();
    const long now = static_cast<long>(::time(nullptr));

    // With the prefix "/logs/App_", process 42 and local second 3661, the path is
    // "/logs/App_1970-01-01-010101_42.crash". The process number keeps apart two copies that crash
    // in the same second, as the file must not exist yet.
    char path[kPathCapacity] = {};
    std::size_t used = append(path, 0, sizeof(path), crash.pathPrefix);
    used = appendStamp(path, used, sizeof(path), now, true);
    used = append(path, used, sizeof(path), "_");
    used = appendNumber(path, used, sizeof(path), static_cast<long>(::getpid()), 1);
    append(path, used, sizeof(path), ".crash");

    // A new file only: a link or a file someone put at the name is never written through.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char lines[512] = {};
    writeAll(fd, crash.header, std::strlen(crash.header));
    std::size_t lineLength = append(lines, 0, sizeof(lines), "PID:             ");
    lineLength = appendNumber(lines, lineLength, sizeof(lines), static_cast<long>(::getpid()), 1);
    lineLength = append(lines, lineLength, sizeof(lines), "\nDate/Time:       ");
    lineLength = appendStamp(lines, lineLength, sizeof(lines), now, false);
    lineLength = append(lines, lineLength, sizeof(lines), "\n\nException Type:  ");
    lineLength = append(lines, lineLength, sizeof(lines), signalName(signalNumber));
    lineLength = append(lines, lineLength, sizeof(lines), " (");
    lineLength = appendNumber(lines, lineLength, sizeof(lines), signalNumber, 1);
    lineLength = append(lines, lineLength, sizeof(lines), ")\n\nThread backtrace:\n");
    writeAll(fd, lines, lineLength);

    void *frames[kMaxFrames] = {};
    // The symbols are written straight to the descriptor by the call below; the variant that
    // returns strings would allocate, which may hang if the crash happened inside the allocator.
    const int frameCount = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, frameCount, fd);
    ::close(fd);
}

void handleFatalSignal(int signalNumber, siginfo_t *info, void *context)
{
    CrashState &crash = state();
    if (!crash.handling) {
        crash.handling = 1;
        writeReport(signalNumber);
    }

    // Hand the signal on to whoever handled it before (a sanitizer, say), else die of it as usual.
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] != signalNumber)
            continue;
        const struct sigaction &previous = crash.previous[i];
        // The flag tells which of the two handler forms was stored; they share memory, so the
        // other must not be read.
        if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
            ::sigaction(signalNumber, &previous, nullptr);
            // The earlier handler was put back just before this call, so if it returns and the
            // faulting instruction runs again, the signal goes directly to it.
            previous.sa_sigaction(signalNumber, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
            ::sigaction(signalNumber, &previous, nullptr);
            previous.sa_handler(signalNumber);
            return;
        }
    }
    // Reached when there was no earlier handler or the signal was ignored. The signal is blocked
    // while its own handler runs, so the one raised here stays pending and ends the process on
    // return, with the right signal as the cause of death.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
}

// Cuts the text to the capacity less one byte for the terminator, so a long path or header is
// shortened and cannot overrun its buffer.
void copyText(char *target, std::size_t capacity, const QByteArray &text)
{
    const std::size_t length = std::min(capacity - 1, static_cast<std::size_t>(text.size()));
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

} // namespace

QString TWCrashReportWriter::defaultFolder()
{
    // As root, the local domain's, as the log's own rule has it: never a folder a user controls.
    return TWLocalPaths::logDirectory(!platform::Machine::isRoot()) + QStringLiteral("/DiagnosticReports");
}

// Reports are filed under this name, and TWBugReporter searches by it when it is given none. The
// executable's base name stands in when the bundle has no name.
QString TWCrashReportWriter::programName()
{
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    const QString name = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (!name.isEmpty())
        return name;
    return QFileInfo(bundle.executablePath()).completeBaseName();
}

// Empty arguments select the program's own name and the default folder. If the folder cannot be
// made, the result is false and neither state nor handlers have changed. May be called again to
// renew the name, folder and time offset.
bool TWCrashReportWriter::install(const QString &programName, const QString &folder)
{
    const QString name = programName.isEmpty() ? TWCrashReportWriter::programName() : programName;
    const QString reportFolder = folder.isEmpty() ? defaultFolder() : folder;
    if (!QDir().mkpath(reportFolder))
        return false;

    CrashState &crash = state();
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    const QString header
        = QStringLiteral("Process:         %1\nPath:            %2\nIdentifier:      %3\n"
                         "Version:         %4 (%5)\n")
              .arg(name, bundle.executablePath(), bundle.bundleIdentifier(), bundle.shortVersion(), bundle.version());
    copyText(crash.pathPrefix,
             sizeof(crash.pathPrefix),
             (reportFolder + QLatin1Char('/') + name + QLatin1Char('_')).toUtf8());
    copyText(crash.header, sizeof(crash.header), header.toUtf8());
    crash.utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    crash.handling = 0;

    // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
    void *warmUp[4] = {};
    ::backtrace(warmUp, 4);

    // The handlers must not be registered twice: the second time, this handler would be stored as
    // its own predecessor and would call itself at a crash.
    if (crash.installed)
        return true;

    // Set up before the handlers that ask for it with SA_ONSTACK. An alternate stack belongs to
    // the thread that registers it, here the one calling install().
    stack_t alternate = {};
    alternate.ss_sp = alternateStack().data();
    alternate.ss_size = alternateStack().size();
    alternate.ss_flags = 0;
    ::sigaltstack(&alternate, nullptr);

    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        struct sigaction action = {};
        action.sa_sigaction = handleFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(kFatalSignals[i], &action, &crash.previous[i]);
    }
    crash.installed = true;
    return true;
}

// Puts back the actions found at install, which also replaces a handler that other code set in the
// meantime. Without the check, a call before install() would reset the signals to their defaults.
// The alternate stack stays registered.
void TWCrashReportWriter::uninstall()
{
    CrashState &crash = state();
    if (!crash.installed)
        return;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i], &crash.previous[i], nullptr);
    crash.installed = false;
}

bool TWCrashReportWriter::isInstalled()
{
    return state().installed;
}
