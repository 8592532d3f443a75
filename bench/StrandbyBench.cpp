// Project creation from a template of 1000 items (nested folders, 200 names with [tokens] and the word
// "template"), side by side with the shell copying the same tree and touching every item (cp -r, then
// find -exec touch). Prints seconds and items per second of each. Usage: tw_strandby_bench [--dir folder] [--runs n]
#include "BenchSupport.h"

#include "StrandbyInterface.h"
#include "StrandbyPreferences.h"
#include "StrandbyProjectCreator.h"
#include "TWDataController.h"
#include "TWProjectTableController.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

using namespace strandby;

namespace {

// 10 top folders, each with a file and 9 sub-folders of 9 or 10 files: 1000 items in all. Every fourth file of a
// sub-folder and some others carry tokens (200 in all); one per top folder carries the word "Template".
int makeTemplate(const QString &files)
{
    // Folders and files both count as items. One top folder gives 1 folder, 1 notes file, 9
    // sub-folders and 9 + 8 * 10 = 89 files, which is 100, so ten of them make 1000.
    int items = 0;
    int tokenised = 0;
    for (int top = 0; top < 10; ++top) {
        const QString topFolder = files + QStringLiteral("/Reel %1").arg(top);
        QDir().mkpath(topFolder);
        ++items;
        bench::writeSource(topFolder + QStringLiteral("/Template notes.txt"), 256, static_cast<std::uint64_t>(top));
        ++items;
        for (int sub = 0; sub < 9; ++sub) {
            const QString subFolder = topFolder + QStringLiteral("/Scene %1").arg(sub);
            QDir().mkpath(subFolder);
            ++items;
            // The first sub-folder has one file fewer; with ten files there, each top folder would
            // hold 101 items.
            const int count = sub == 0 ? 9 : 10;
            for (int file = 0; file < count; ++file) {
                QString name = QStringLiteral("shot %1.mov").arg(file);
                // Files 0, 4 and 8 match in each sub-folder, and file 3 too where sub is even: 5 *
                // 4 + 4 * 3 = 32 names per top folder. Ten folders would give 320, so the limit
                // decides: six folders take 192, and the 200th name is shot 0 in Scene 2 of Reel
                // 6. Names after that are plain.
                if ((file % 4 == 0 || (file == 3 && sub % 2 == 0)) && tokenised < 200) {
                    name = QStringLiteral("[Client]_[Job] shot %1.mov").arg(file);
                    ++tokenised;
                }
                bench::writeSource(subFolder + QLatin1Char('/') + name, 4096, static_cast<std::uint64_t>(items));
                ++items;
            }
        }
    }
    std::printf("template: %d items, %d tokenised names\n", items, tokenised);
    return items;
}

} // namespace

// Builds the template once, then in each run times the creator and the shell on that same source,
// each writing to a new destination. The working folder is deleted with all its contents at the
// start and again at the end, so --dir must name a folder that holds nothing to keep. A return on
// failure skips the last deletion and leaves the tree for inspection until the next start.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString dir = QDir::tempPath() + QStringLiteral("/tw_strandby_bench");
    int runs = 3;
    // Options are read in pairs, so a last argument without a value is ignored. A run count that
    // is not a number becomes 0 in atoi and is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    // A home of its own: the settings of the run never touch the user's.
    qputenv("HOME", QFile::encodeName(dir + QStringLiteral("/home")));
    // The three variables are set ahead of the first standardUserDefaults() call, since settings
    // opened earlier could already have taken their paths from the user's environment.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/home/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/home/.local/share")));

    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    StrandbyPreferences::registerDefaults(defaults);
    const QString location = dir + QStringLiteral("/Templates");
    defaults.setObject(location, keys::templateLocation);
    defaults.setInteger(0, keys::autoOpenFolder);
    defaults.setInteger(0, keys::showGrowlAlerts);
    defaults.setInteger(0, keys::showRecentProjects);
    // Each title is a token and its val the replacement: "[Client]_[Job] shot 0.mov" should become
    // "ACME_042 shot 0.mov", which is one of the names checked after each run.
    defaults.setObject(QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Client")},
                                                {QStringLiteral("val"), QStringLiteral("ACME")}},
                                    QVariantMap{{QStringLiteral("title"), QStringLiteral("Job")},
                                                {QStringLiteral("val"), QStringLiteral("042")}}},
                       keys::filenameTemplate);
    // The folder name before .sbt has to match the "Bench" passed to createTemplate, and the
    // location has to match the templateLocation setting.
    const QString files = location + QStringLiteral("/Bench.sbt/Files");
    const int items = makeTemplate(files);

    StrandbyInterface interface;
    ProgressReporter progress;
    TWDataController *library = TWDataController::sharedController();
    library->setUserDefaults(&defaults);
    TWProjectTableController table(defaults);
    // The token values must already be in the defaults when this is called, and the creator below
    // works with this same table.
    table.loadFilenameData();
    StrandbyProjectCreator creator(&interface, &progress, &table, library, defaults);

    std::printf("%-28s %10s %12s %10s\n", "run", "seconds", "items/s", "cpu s");
    for (int run = 0; run < runs; ++run) {
        const QString project = dir + QStringLiteral("/Projects/strandby%1/ACME_042").arg(run);
        // Only the parent is made; the ACME_042 folder itself is left to createTemplate. This also
        // creates the Projects folder that the shell's copy needs.
        QDir().mkpath(QFileInfo(project).absolutePath());
        const double cpu0 = bench::selfCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        creator.createTemplate(QStringLiteral("Bench"), project);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const double cpu = bench::selfCpuSeconds() - cpu0;
        // createTemplate's outcome is judged by the disk: one path shows that the tokens were
        // replaced, the other that the word "Template" was. The check comes after both clocks are
        // read, so it costs the figures nothing.
        const QStringList expected = {project + QStringLiteral("/Reel 0/Scene 0/ACME_042 shot 0.mov"),
                                      project + QStringLiteral("/Reel 0/ACME_042 notes.txt")};
        const auto missing = std::find_if(
            expected.begin(), expected.end(), [](const QString &path) { return !QFileInfo::exists(path); });
        if (missing != expected.end()) {
            std::fprintf(stderr, "the project was not created as expected: %s is missing\n", qPrintable(*missing));
            return 1;
        }
        // The rate is taken over files and folders together: 1000 items in 0.5 seconds print as
        // 2000.
        std::printf("%-28s %10.3f %12.0f %10.3f\n", "Strandby (copy+rename+date)", seconds, items / seconds, cpu);

        // The number keeps this destination new in each run. If it already existed, cp -r would
        // put the tree inside it as a sub-folder, and find would then touch the older copy as
        // well.
        const QString shellCopy = dir + QStringLiteral("/Projects/shell%1").arg(run);
        // With && the touch runs only after a successful copy, and a failure of either part ends
        // the bench. The "+" passes many paths to one touch instead of starting a process per
        // item.
        const bench::Measure shell = bench::runShell("cp -r " + bench::quoted(files) + " " + bench::quoted(shellCopy)
                                                     + " && find " + bench::quoted(shellCopy) + " -exec touch {} +");
        if (!shell.ok)
            return 1;
        std::printf("%-28s %10.3f %12.0f %10.3f\n",
                    "cp -r + find -exec touch",
                    shell.wallSeconds,
                    items / shell.wallSeconds,
                    shell.cpuSeconds);
    }
    QDir(dir).removeRecursively();
    return 0;
}
