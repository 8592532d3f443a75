#pragma once

// What the benchmarks share: timing our code in-process and the shell's commands as child processes (wall time
// and CPU seconds of every thread and child), quoting, and reproducible incompressible source files.

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace bench {

// Bytes this process has handed to write calls so far; -1 when the kernel does not say.
inline long long bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

struct Measure
{
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool ok = false;
};

inline double cpuSecondsOf(const struct rusage &usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of the children this process has waited for.
inline double childCpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return cpuSecondsOf(usage);
}

// Runs the thread's event loop until the condition holds (tested every 2 ms).
inline void waitFor(const std::function<bool()> &condition)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(2);
    if (!condition())
        loop.exec();
}

// A row of a frame-rate table: frames per second, wall and processor seconds, and the speed against decoding
// only (its wall seconds).
inline void printFrameRateRow(
    const char *label, const Measure &measure, double frames, double decodeOnlySeconds, int labelWidth = 48)
{
    std::printf("  %-*s %8.1f fps %8.2f s %8.2f CPU s   %.2f of decode-only%s\n",
                labelWidth,
                label,
                frames / measure.wallSeconds,
                measure.wallSeconds,
                measure.cpuSeconds,
                decodeOnlySeconds / measure.wallSeconds,
                measure.ok ? "" : "  FAILED");
}

inline double selfCpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSecondsOf(usage);
}

// Runs a shell command and measures it with every process it started.
inline Measure runShell(const std::string &command)
{
    Measure measure;
    pid_t pid = -1;
    const char *argv[] = {"/bin/bash", "-c", command.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    if (::posix_spawn(&pid, "/bin/bash", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return measure;
    int status = 0;
    struct rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.cpuSeconds = cpuSecondsOf(usage);
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}

// Measures a function of this process (every thread it runs).
template<typename Function>
Measure runHere(Function function)
{
    Measure measure;
    const double cpuBefore = selfCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    measure.ok = function();
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.cpuSeconds = selfCpuSeconds() - cpuBefore;
    return measure;
}

inline std::string quoted(const QString &path)
{
    std::string text = "'";
    for (const char c : path.toStdString()) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

// Writes sizeBytes of reproducible, incompressible bytes (a different stream per seed).
inline bool writeSource(const QString &path, std::uint64_t sizeBytes, std::uint64_t seed = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<std::uint64_t> words(1 << 17);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    for (std::uint64_t leftBytes = sizeBytes; leftBytes > 0;) {
        for (std::uint64_t &word : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::uint64_t chunkBytes = std::min<std::uint64_t>(leftBytes, words.size() * 8);
        if (file.write(reinterpret_cast<const char *>(words.data()), static_cast<qint64>(chunkBytes))
            != static_cast<qint64>(chunkBytes))
            return false;
        leftBytes -= chunkBytes;
    }
    return true;
}

// One row of a card's figures after the row's label: card megabytes (10^6 bytes) per second of wall time, files
// per second, CPU seconds per GiB, wall seconds, then the extra text, and "FAILED" when the run failed.
inline void printCardRow(
    const std::string &label, const Measure &measure, double cardBytes, int files, const std::string &extra = {})
{
    const double gib = cardBytes / (1024.0 * 1024.0 * 1024.0);
    std::printf("%s %9.1f %9.1f %11.2f %9.2f%s%s\n",
                label.c_str(),
                cardBytes / 1e6 / measure.wallSeconds,
                files / measure.wallSeconds,
                measure.cpuSeconds / gib,
                measure.wallSeconds,
                extra.c_str(),
                measure.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

// The generated camera card of the Kellicot benchmarks: clips and small files of incompressible bytes. The default
// is 8 GiB: two 3 GiB clips and 2000 files of 1 MiB.
struct CardShape
{
    int clips = 2;
    std::uint64_t clipMiB = 3072;
    int smallFiles = 2000;
    std::uint64_t smallKiB = 1024;

    std::uint64_t bytes() const { return clips * clipMiB * 1048576 + smallFiles * smallKiB * 1024; }
    int files() const { return clips + smallFiles; }

    // Reads the arguments "--dir folder", "--clips n", "--clip-mib n", "--small-files n", "--small-kib n" and, when
    // keep is given, "--keep"; prints the usage and answers false for anything else.
    bool parseArguments(int argc, char **argv, QString *folder, bool *keep = nullptr)
    {
        for (int index = 1; index < argc; ++index) {
            const auto next = [&] { return index + 1 < argc ? argv[++index] : "0"; };
            if (std::strcmp(argv[index], "--dir") == 0)
                *folder = QString::fromLocal8Bit(next());
            else if (std::strcmp(argv[index], "--clips") == 0)
                clips = std::atoi(next());
            else if (std::strcmp(argv[index], "--clip-mib") == 0)
                clipMiB = std::strtoull(next(), nullptr, 10);
            else if (std::strcmp(argv[index], "--small-files") == 0)
                smallFiles = std::atoi(next());
            else if (std::strcmp(argv[index], "--small-kib") == 0)
                smallKiB = std::strtoull(next(), nullptr, 10);
            else if (keep && std::strcmp(argv[index], "--keep") == 0)
                *keep = true;
            else {
                std::fprintf(
                    stderr,
                    "usage: %s [--dir folder] [--clips n] [--clip-mib n] [--small-files n] [--small-kib n]%s\n",
                    argv[0],
                    keep ? " [--keep]" : "");
                return false;
            }
        }
        return true;
    }

    // Writes the card into the folder: "CLIPS/A001C001.MOV"..., then "META/000/F00000.BIN"...; answers the files'
    // paths in that order, none when a file could not be written.
    QStringList write(const QString &card) const
    {
        QStringList paths;
        for (int index = 0; index < clips; ++index) {
            const QString path = card + QStringLiteral("/CLIPS/A001C%1.MOV").arg(index + 1, 3, 10, QLatin1Char('0'));
            if (!QDir().mkpath(QFileInfo(path).path()) || !writeSource(path, clipMiB * 1048576, index + 1))
                return {};
            paths << path;
        }
        for (int index = 0; index < smallFiles; ++index) {
            const QString path = card
                                 + QStringLiteral("/META/%1/F%2.BIN")
                                       .arg(index / 100, 3, 10, QLatin1Char('0'))
                                       .arg(index, 5, 10, QLatin1Char('0'));
            if (!QDir().mkpath(QFileInfo(path).path()) || !writeSource(path, smallKiB * 1024, 1000 + index))
                return {};
            paths << path;
        }
        return paths;
    }

    // "card 8.00 GiB in 2002 files (2 clips of 3072 MiB, 2000 files of 1024 KiB)" and what follows.
    void print(const char *more) const
    {
        std::printf("card %.2f GiB in %d files (%d clips of %llu MiB, %d files of %llu KiB)%s\n",
                    bytes() / 1073741824.0,
                    files(),
                    clips,
                    static_cast<unsigned long long>(clipMiB),
                    smallFiles,
                    static_cast<unsigned long long>(smallKiB),
                    more);
    }
};

} // namespace bench
