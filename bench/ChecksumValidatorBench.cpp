// Measures Kellicot's checksum validator over a copied card (large clips and many small files) with the
// "checksums.txt" the transfer writes, side by side in one run with md5sum -c and sha1sum -c on the same files
// (their list made from "checksums.txt": digest, two blanks, path). Figures are card megabytes (10^6 bytes) per
// second of wall time, files per second and CPU seconds per GiB. The card is read once before the runs, so every
// run reads from the page cache when it fits; otherwise all of them read from the disk alike.
//
// Usage: tw_validator_bench [--dir folder] [--clips n] [--clip-mib n] [--small-files n] [--small-kib n] [--keep]
// The default card is 8 GiB: two 3 GiB clips and 2000 files of 1 MiB.
#include "BenchSupport.h"
#include "ChecksumValidator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using bench::Measure;
using bench::quoted;

void printRow(const std::string &what, const char *who, const Measure &measure, double cardBytes, int files)
{
    char label[64] = {};
    std::snprintf(label, sizeof label, "%-10s %-14s", what.c_str(), who);
    bench::printCardRow(label, measure, cardBytes, files);
}

// "checksums.txt" as the transfer writes it (digest, tab, file name) and the coreutils list of the same digests.
bool writeLists(const QString &card,
                const QStringList &paths,
                QCryptographicHash::Algorithm algorithm,
                const QString &coreutilsList)
{
    QByteArray ours;
    QByteArray theirs;
    for (const QString &path : paths) {
        QFile file(path);
        QCryptographicHash hash(algorithm);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return false;
        const QByteArray digest = hash.result().toHex();
        ours += digest + '\t' + QFileInfo(path).fileName().toUtf8() + '\n';
        theirs += digest + "  " + QFile::encodeName(path) + '\n';
    }
    QFile list(card + QStringLiteral("/checksums.txt"));
    QFile other(coreutilsList);
    return list.open(QIODevice::WriteOnly | QIODevice::Truncate) && list.write(ours) == ours.size()
           && other.open(QIODevice::WriteOnly | QIODevice::Truncate) && other.write(theirs) == theirs.size();
}

} // namespace

int main(int argc, char **argv)
{
    QString folder = QDir::tempPath() + QStringLiteral("/tw-bench-validator");
    bench::CardShape shape;
    bool keep = false;
    if (!shape.parseArguments(argc, argv, &folder, &keep))
        return 2;
    QCoreApplication application(argc, argv);
    const QString card = folder + QStringLiteral("/CARD");
    const std::uint64_t cardBytes = shape.bytes();
    const int files = shape.files();
    QDir(card).removeRecursively();
    std::printf("writing a %.2f GiB card in %s\n", cardBytes / 1073741824.0, qPrintable(folder));
    const QStringList paths = shape.write(card);
    if (paths.isEmpty())
        return 1;
    shape.print(("; " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors").c_str());
    std::printf("%-10s %-14s %9s %9s %11s %9s\n", "digest", "by", "MB/s", "files/s", "CPU s/GiB", "wall s");
    int failures = 0;
    const QString coreutilsList = folder + QStringLiteral("/coreutils.list");
    for (const bool sha1 : {false, true}) {
        if (!writeLists(card, paths, sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5, coreutilsList))
            return 1;
        bench::runShell("cat " + quoted(card) + "/CLIPS/* > /dev/null");
        const std::string label = sha1 ? "SHA-1" : "MD5";
        const Measure ours = bench::runHere([&] {
            int matched = 0;
            kellicot::ChecksumComparison comparison(
                {card}, sha1 ? 1 : 0, [&](const kellicot::ChecksumValidator::Result &result) {
                    matched += result.matches() ? 1 : 0;
                });
            comparison.wait();
            return matched == files;
        });
        printRow(label, "validator", ours, static_cast<double>(cardBytes), files);
        failures += ours.ok ? 0 : 1;
        const Measure theirs
            = bench::runShell(std::string(sha1 ? "sha1sum" : "md5sum") + " --quiet -c " + quoted(coreutilsList));
        printRow(label, sha1 ? "sha1sum -c" : "md5sum -c", theirs, static_cast<double>(cardBytes), files);
        failures += theirs.ok ? 0 : 1;
    }
    QFile::remove(coreutilsList);
    if (!keep)
        QDir(card).removeRecursively();
    return failures == 0 ? 0 : 1;
}
