// Measures the verified copy of one file to 1, 2 and 3 destinations (MD5 and SHA-1) and the file digests, side
// by side with the shell doing the same work:
//   copy:    tee d1 .. dn < source | md5sum; md5sum d1 .. dn
//   digest:  md5sum source
// Figures are source megabytes (10^6 bytes) per second of wall time and CPU seconds (user + system, every
// thread and child) per GiB of source.
//
// Usage: tw_bench_verified_copy [--dir folder] [--size-mib n] [--keep] [--digests-only]
#include "BenchSupport.h"
#include "TWFileChecksum.h"
#include "TWVerifiedCopy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::Measure;
using bench::quoted;
using bench::runHere;
using bench::runShell;
using bench::writeSource;

// The digest tools print the digest, a space and then the path, so "ab12  /tmp/source.bin" gives
// "ab12". A file that can't be opened gives a null string, which matches no digest.
QString firstWord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 0).trimmed();
}

// Removing a path that does not exist merely returns false, so this also serves before the first
// copy has been made.
void removeAll(const QStringList &paths)
{
    for (const QString &path : paths)
        QFile::remove(path);
}

void printRow(const char *what, const char *who, const Measure &measure, double sourceBytes)
{
    // The two rates use different units. A 2048 MiB source is 2147.5 MB but 2 GiB, so 4 s of wall
    // time and 3 s of CPU time print as 536.9 MB/s and 1.50 s/GiB.
    const double gib = sourceBytes / (1024.0 * 1024.0 * 1024.0);
    std::printf("%-26s %-12s %9.1f %11.2f %9.2f%s\n",
                what,
                who,
                sourceBytes / 1e6 / measure.wallSeconds,
                measure.cpuSeconds / gib,
                measure.wallSeconds,
                measure.ok ? "" : "  FAILED");
    // Shows each row as soon as it is measured, even when the output goes to a pipe or a file.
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
        // An option that takes a value matches only when a value follows it; as the last argument
        // it falls through to the usage message.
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
    // A source kept from an earlier run is used again when its size matches to the byte; its
    // content is not looked at. A missing file has size 0 and is therefore written.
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
        // With --digests-only the condition fails at once, so no copy is made and the digests
        // follow directly.
        for (int count = 1; count <= 3 && !digestsOnly; ++count) {
            QStringList destinations;
            std::string destinationList;
            for (int index = 1; index <= count; ++index) {
                destinations.append(folder + QStringLiteral("/copy%1.bin").arg(index));
                destinationList += " " + quoted(destinations.back());
            }
            const std::string label
                = std::string("copy ") + (type == 1 ? "MD5" : "SHA-1") + " to " + std::to_string(count);

            // Both sides create their files anew rather than overwrite old ones, and the sync
            // writes out dirty pages first so that earlier work is not charged to this
            // measurement.
            removeAll(destinations);
            runShell("sync");
            const Measure ours
                = runHere([&] { return TWVerifiedCopy::copyFileWithProgress(source, destinations, type, nullptr); });
            printRow(label.c_str(), "corvina", ours, sourceBytes);

            removeAll(destinations);
            runShell("sync");
            // For two copies and MD5 this reads: tee copy1 copy2 < source | md5sum > digest file
            // && md5sum copy1 copy2 > /dev/null. The source is read once for copies and digest,
            // then the copies are read back.
            const std::string command = "tee" + destinationList + " < " + quoted(source) + " | " + tool + " > "
                                        + quoted(shellDigest) + " && " + tool + destinationList + " > /dev/null";
            const Measure shell = runShell(command);
            printRow(label.c_str(), "shell", shell, sourceBytes);
            // Cleared before the next count, so the folder holds at most one set of copies besides
            // the source.
            removeAll(destinations);
        }
    }
    // Leaves no pending writes from the copies to disturb the digest timings.
    runShell("sync");

    for (const int type : {TWVerifiedCopy::kVerificationMD5, TWVerifiedCopy::kVerificationSHA1}) {
        const bool md5 = type == TWVerifiedCopy::kVerificationMD5;
        const char *tool = md5 ? "md5sum" : "sha1sum";
        // Declared outside the measured lambda so that the digest is still there for the
        // comparison; it stays empty when the file could not be digested.
        std::optional<QString> digest;
        const Measure ours = runHere([&] {
            digest = md5 ? FileMD5HashCreateWithPath(source) : FileSHA1HashCreateWithPath(source);
            return digest.has_value();
        });
        printRow(md5 ? "digest MD5 (chunk 4096)" : "digest SHA-1 (chunk 4096)", "corvina", ours, sourceBytes);
        // The redirection replaces what an earlier command left in the file, so firstWord reads
        // this tool's digest.
        const Measure shell = runShell(std::string(tool) + " " + quoted(source) + " > " + quoted(shellDigest));
        printRow(md5 ? "digest MD5" : "digest SHA-1", tool, shell, sourceBytes);
        // A digest that could not be made counts as a mismatch, and the test order keeps an empty
        // optional from being read. The comparison is case-sensitive and the tools print
        // lower-case hex.
        if (!digest || *digest != firstWord(shellDigest)) {
            std::printf("  digest differs from %s\n", tool);
            ++mismatches;
        }
    }
    QFile::remove(shellDigest);
    // Keeping the source spares the next run of the same size from writing it again.
    if (!keep)
        QFile::remove(source);
    // The exit code tells of the digest comparison; a copy that failed shows as FAILED in its own
    // row.
    return mismatches == 0 ? 0 : 1;
}
