// Measures Kellicot's offload of a generated card (large clips and many small files) to 1, 2 and 3 destinations
// with MD5 and SHA-1, side by side with the shell doing the same work: every file through tee into each destination
// and the digest tool; then sync, so that the copies are on the disk; then each copy read back from the disk with
// dd (iflag=direct, 16 MiB blocks) into the digest tool and compared; and the digest and path of each file appended
// to checksums.txt. Kellicot does the same within its verified copy: each file flushed to the disk, its cached
// pages dropped and read back whole, while the next files are copied.
// Figures are card megabytes (10^6 bytes) per second of wall time, card files per second, and CPU seconds (user +
// system, every thread and child) per GiB of card; "load" is the machine's one-minute load average before the pair,
// since other work on the machine disturbs both runs of a pair alike. With every folder on one disk the figures
// measure the pipeline (reads, digests, writes, flushes and read-backs and their overlap), not what separate card
// readers and drives would give. The card is read once before the runs, so both read it from memory.
//
// Usage: tw_kellicot_bench [--dir folder] [--clips n] [--clip-mib n] [--small-files n] [--small-kib n] [--keep]
//                          [--md5-only]
// The default card is 8 GiB: two 3 GiB clips and 2000 files of 1 MiB.
#include "BenchSupport.h"
#include "KellicotPreferences.h"
#include "TransferController.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using bench::Measure;
using bench::quoted;

constexpr const char *kShellOffload = R"(#!/bin/bash
# The shell's offload: every file of the card through tee into each destination and the digest tool; sync; then each
# copy read back from the disk (dd iflag=direct) into the digest tool, compared, and a line of checksums.txt per
# destination.
set -euo pipefail
tool=$1; card=$2; shift 2
declare -A made
declare -a files sums
cd "$card"
while IFS= read -r -d '' file; do
  rel=${file#./}
  dir=${rel%/*}; [ "$dir" = "$rel" ] && dir=.
  targets=()
  for d in "$@"; do
    if [ -z "${made[$d/$dir]:-}" ]; then mkdir -p "$d/$dir"; made[$d/$dir]=1; fi
    targets+=("$d/$rel")
  done
  source=$(tee "${targets[@]}" < "$rel" | "$tool"); source=${source%% *}
  files+=("$rel"); sums+=("$source")
done < <(find . -type f -print0 | sort -z)
sync
for d in "$@"; do
  for i in "${!files[@]}"; do
    rel=${files[$i]}
    copy=$(dd if="$d/$rel" iflag=direct bs=16M status=none | "$tool"); copy=${copy%% *}
    [ "$copy" = "${sums[$i]}" ] || { echo "mismatch: $d/$rel" >&2; exit 1; }
    printf '%s\t%s\n' "$copy" "$rel" >> "$d/.checksums.part"
  done
  mv "$d/.checksums.part" "$d/checksums.txt"
done
)";

void printRow(const std::string &what, const char *who, const Measure &measure, double cardBytes, int files)
{
    char label[64] = {};
    std::snprintf(label, sizeof label, "%-22s %-9s", what.c_str(), who);
    bench::printCardRow(label, measure, cardBytes, files);
}

// The one-minute load average of the machine.
double loadAverage()
{
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

bool removeTree(const QString &path)
{
    QDir folder(path);
    return !folder.exists() || folder.removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    QString folder = QDir::tempPath() + QStringLiteral("/tw-bench-kellicot");
    bench::CardShape shape;
    bool keep = false;
    bool md5Only = false;
    std::vector<char *> arguments;
    for (int index = 0; index < argc; ++index) {
        if (std::strcmp(argv[index], "--md5-only") == 0)
            md5Only = true;
        else
            arguments.push_back(argv[index]);
    }
    if (!shape.parseArguments(int(arguments.size()), arguments.data(), &folder, &keep))
        return 2;
    // Kellicot's preferences live in a private folder for the run.
    QTemporaryDir configuration;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    QCoreApplication application(argc, argv);

    const QString card = folder + QStringLiteral("/CARD");
    const std::uint64_t cardBytes = shape.bytes();
    const int files = shape.files();
    const QString stamp = card
                          + QStringLiteral("/.made-%1-%2-%3-%4")
                                .arg(shape.clips)
                                .arg(shape.clipMiB)
                                .arg(shape.smallFiles)
                                .arg(shape.smallKiB);
    if (!QFileInfo::exists(stamp)) {
        removeTree(card);
        std::printf("writing a %.2f GiB card in %s\n", cardBytes / 1073741824.0, qPrintable(folder));
        if (shape.write(card).isEmpty() || !QFile(stamp).open(QIODevice::WriteOnly))
            return 1;
    }
    const QString script = folder + QStringLiteral("/shell-offload.sh");
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(kShellOffload) < 0)
            return 1;
    }
    bench::runShell("cat " + quoted(card) + "/CLIPS/* > /dev/null; sync");
    const std::string more = "; destinations on the same disk as the card, so the figures measure the pipeline "
                             "only; "
                             + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors";
    shape.print(more.c_str());
    std::printf("%-22s %-9s %9s %9s %11s %9s\n", "work", "by", "MB/s", "files/s", "CPU s/GiB", "wall s");
    std::fflush(stdout);

    kellicot::KellicotPreferences &preferences = kellicot::KellicotPreferences::shared();
    preferences.registerDefaults();
    preferences.setMetadataFields({});
    preferences.defaults().setObject(QStringLiteral("Bench"), QStringLiteral("projectName"));
    int failures = 0;
    for (const int format : md5Only ? std::vector<int>{0} : std::vector<int>{0, 1}) {
        preferences.defaults().setInteger(format, QStringLiteral("checksumFormat"));
        const char *tool = format == 0 ? "md5sum" : "sha1sum";
        for (int count = 1; count <= 3; ++count) {
            QStringList roots;
            std::string shellTargets;
            for (int index = 1; index <= count; ++index) {
                roots << folder + QStringLiteral("/d%1").arg(index);
                shellTargets += " " + quoted(roots.back() + QStringLiteral("/shell"));
            }
            char loadText[32] = {};
            std::snprintf(loadText, sizeof loadText, " (load %.1f)", loadAverage());
            const std::string label
                = std::string(format == 0 ? "MD5" : "SHA-1") + " to " + std::to_string(count) + loadText;
            for (const QString &root : roots)
                removeTree(root);
            bench::runShell("sync");
            preferences.setDestinationList(kellicot::KellicotPreferences::destinationRecords(roots));
            std::shared_ptr<TWVolume> volume;
            const Measure ours = bench::runHere([&] {
                kellicot::TransferController controller(nullptr, preferences);
                volume = TWVolume::volumeWithName(QStringLiteral("CARD"), card, -1, preferences);
                volume->setIsFolder(true);
                controller.addVolume(volume);
                controller.addVolumeToQueue(volume);
                controller.waitForIdle();
                return volume->status() == TWVolume::kStatusDone;
            });
            printRow(label, "kellicot", ours, static_cast<double>(cardBytes), files);
            failures += ours.ok ? 0 : 1;
            for (const QString &root : roots)
                removeTree(root);
            bench::runShell("sync");
            const Measure shell
                = bench::runShell("bash " + quoted(script) + " " + tool + " " + quoted(card) + shellTargets);
            printRow(label, "shell", shell, static_cast<double>(cardBytes), files);
            failures += shell.ok ? 0 : 1;
            for (const QString &root : roots)
                removeTree(root);
        }
    }
    if (!keep)
        removeTree(card);
    QFile::remove(script);
    return failures == 0 ? 0 : 1;
}
