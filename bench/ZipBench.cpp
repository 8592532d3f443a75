// Measures the zip archives of Kellicot's archive post action (the archiver of the system-tool table, on
// libarchive's zip writer with its default deflate level) over a copied card, side by side in one run with
// zip -r -q (deflate at its default level 6) and zip -0 -r -q (stored). Figures are card megabytes (10^6 bytes)
// per second of wall time, files per second, CPU seconds per GiB and the archive's size against the card's.
// The card's bytes are incompressible, as camera media is.
//
// Usage: tw_zip_bench [--dir folder] [--clips n] [--clip-mib n] [--small-files n] [--small-kib n]
// The default card is 8 GiB: two 3 GiB clips and 2000 files of 1 MiB.
#include "BenchSupport.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using bench::Measure;
using bench::quoted;

void printRow(const char *who, const Measure &measure, double cardBytes, int files, const QString &zip)
{
    char label[32] = {};
    std::snprintf(label, sizeof label, "%-14s", who);
    char ratio[32] = {};
    std::snprintf(ratio, sizeof ratio, " %9.3f", QFileInfo(zip).size() / cardBytes);
    bench::printCardRow(label, measure, cardBytes, files, ratio);
}

} // namespace

int main(int argc, char **argv)
{
    QString folder = QDir::tempPath() + QStringLiteral("/tw-bench-zip");
    bench::CardShape shape;
    if (!shape.parseArguments(argc, argv, &folder, nullptr))
        return 2;
    QCoreApplication application(argc, argv);
    const QString card = folder + QStringLiteral("/CARD");
    const QString zip = folder + QStringLiteral("/CARD.zip");
    const std::uint64_t cardBytes = shape.bytes();
    const int files = shape.files();
    QDir(folder).removeRecursively();
    std::printf("writing a %.2f GiB card in %s\n", cardBytes / 1073741824.0, qPrintable(folder));
    if (shape.write(card).isEmpty())
        return 1;
    shape.print(("; " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors").c_str());
    std::printf("%-14s %9s %9s %11s %9s %9s\n", "by", "MB/s", "files/s", "CPU s/GiB", "wall s", "zip/card");
    int failures = 0;
    const auto check = [&](const char *who, const Measure &measure) {
        // Every archive must test whole.
        const bool tested = bench::runShell("unzip -tqq " + quoted(zip)).ok;
        Measure shown = measure;
        shown.ok = measure.ok && tested;
        printRow(who, shown, static_cast<double>(cardBytes), files, zip);
        failures += shown.ok ? 0 : 1;
        QFile::remove(zip);
    };
    bench::runShell("cat " + quoted(card) + "/CLIPS/* > /dev/null; sync");
    check("ours (deflate)", bench::runHere([&] { return platform::ZipArchive::compress(card, zip, false); }));
    bench::runShell("sync");
    check("zip -r", bench::runShell("cd " + quoted(card) + " && zip -r -q " + quoted(zip) + " ."));
    bench::runShell("sync");
    check("zip -0 -r", bench::runShell("cd " + quoted(card) + " && zip -0 -r -q " + quoted(zip) + " ."));
    QDir(folder).removeRecursively();
    return failures == 0 ? 0 : 1;
}
