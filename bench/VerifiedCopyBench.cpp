// Measures the verified copy of one file to 1, 2 and 3 destinations (MD5 and SHA-1) and the file digests, side
// by side with the shell doing the same work:
//   copy:    tee d1 .. dn < source | md5sum; md5sum d1 .. dn
//   digest:  md5sum source
// Figures are source megabytes (10^6 bytes) per second of wall time and CPU seconds (user + system, every
// thread and child) per GiB of source.
//
// Usage: tw_bench_verified_copy [--dir folder] [--size-mib n] [--keep] [--digests-only]
#include "TWFileChecksum.h"
#include "TWVerifiedCopy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Measure
{
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool ok = false;
};

double cpuSecondsOf(const struct rusage &usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double selfCpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSecondsOf(usage);
}

// Runs a shell command and measures it with every process it started.
Measure runShell(const std::string &command)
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

std::string quoted(const QString &path)
{
    return "'" + path.toStdString() + "'";
}

bool writeSource(const QString &path, std::uint64_t sizeBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<std::uint64_t> words(1 << 17);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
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

QString firstWord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 0).trimmed();
}

void removeAll(const QStringList &paths)
{
    for (const QString &path : paths)
        QFile::remove(path);
}

void printRow(const char *what, const char *who, const Measure &measure, double sourceBytes)
{
    const double gib = sourceBytes / (1024.0 * 1024.0 * 1024.0);
    std::printf("%-26s %-12s %9.1f %11.2f %9.2f%s\n",
                what,
                who,
                sourceBytes / 1e6 / measure.wallSeconds,
                measure.cpuSeconds / gib,
                measure.wallSeconds,
                measure.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QString folder = QDir::tempPath() + QStringLiteral("/tw-bench-verified-copy");
    std::uint64_t sizeMiB = 2048;
    bool keep = false;
    bool digestsOnly = false;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--dir") == 0 && index + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++index]);
        else if (std::strcmp(argv[index], "--size-mib") == 0 && index + 1 < argc)
            sizeMiB = std::strtoull(argv[++index], nullptr, 10);
        else if (std::strcmp(argv[index], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[index], "--digests-only") == 0)
            digestsOnly = true;
        else {
            std::fprintf(stderr, "usage: %s [--dir folder] [--size-mib n] [--keep] [--digests-only]\n", argv[0]);
            return 2;
        }
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    const QString source = folder + QStringLiteral("/source.bin");
    const std::uint64_t sizeBytes = sizeMiB * 1048576;
    if (QFileInfo(source).size() != static_cast<qint64>(sizeBytes)) {
        std::printf("writing a %llu MiB source in %s\n", static_cast<unsigned long long>(sizeMiB), qPrintable(folder));
        if (!writeSource(source, sizeBytes))
            return 1;
    }
    // Both sides start with the source in the page cache; copies are written anew each time.
    runShell("cat " + quoted(source) + " > /dev/null; sync");
    std::printf("source %llu MiB, cached; destinations on the same file system; %ld processors\n",
                static_cast<unsigned long long>(sizeMiB),
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-26s %-12s %9s %11s %9s\n", "work", "by", "MB/s", "CPU s/GiB", "wall s");

    const QString shellDigest = folder + QStringLiteral("/shell-digest.txt");
    const double sourceBytes = static_cast<double>(sizeBytes);
    int mismatches = 0;
    for (const int type : {TWVerifiedCopy::kVerificationMD5, TWVerifiedCopy::kVerificationSHA1}) {
        const char *tool = type == TWVerifiedCopy::kVerificationMD5 ? "md5sum" : "sha1sum";
        for (int count = 1; count <= 3 && !digestsOnly; ++count) {
            QStringList destinations;
            std::string destinationList;
            for (int index = 1; index <= count; ++index) {
                destinations.append(folder + QStringLiteral("/copy%1.bin").arg(index));
                destinationList += " " + quoted(destinations.back());
            }
            const std::string label
                = std::string("copy ") + (type == 1 ? "MD5" : "SHA-1") + " to " + std::to_string(count);

            removeAll(destinations);
            runShell("sync");
            const Measure ours
                = runHere([&] { return TWVerifiedCopy::copyFileWithProgress(source, destinations, type, nullptr); });
            printRow(label.c_str(), "corvina", ours, sourceBytes);

            removeAll(destinations);
            runShell("sync");
            const std::string command = "tee" + destinationList + " < " + quoted(source) + " | " + tool + " > "
                                        + quoted(shellDigest) + " && " + tool + destinationList + " > /dev/null";
            const Measure shell = runShell(command);
            printRow(label.c_str(), "shell", shell, sourceBytes);
            removeAll(destinations);
        }
    }
    runShell("sync");

    for (const int type : {TWVerifiedCopy::kVerificationMD5, TWVerifiedCopy::kVerificationSHA1}) {
        const bool md5 = type == TWVerifiedCopy::kVerificationMD5;
        const char *tool = md5 ? "md5sum" : "sha1sum";
        std::optional<QString> digest;
        const Measure ours = runHere([&] {
            digest = md5 ? FileMD5HashCreateWithPath(source) : FileSHA1HashCreateWithPath(source);
            return digest.has_value();
        });
        printRow(md5 ? "digest MD5 (chunk 4096)" : "digest SHA-1 (chunk 4096)", "corvina", ours, sourceBytes);
        const Measure shell = runShell(std::string(tool) + " " + quoted(source) + " > " + quoted(shellDigest));
        printRow(md5 ? "digest MD5" : "digest SHA-1", tool, shell, sourceBytes);
        if (!digest || *digest != firstWord(shellDigest)) {
            std::printf("  digest differs from %s\n", tool);
            ++mismatches;
        }
    }
    QFile::remove(shellDigest);
    if (!keep)
        QFile::remove(source);
    return mismatches == 0 ? 0 : 1;
}
