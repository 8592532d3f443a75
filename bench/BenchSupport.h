#pragma once

// What the benchmarks share: timing our code in-process and the shell's commands as child processes (wall time
// and CPU seconds of every thread and child), quoting, and reproducible incompressible source files.

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

} // namespace bench
