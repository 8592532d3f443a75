// The decisions and file steps of the cloud template sync and of cloud projects.
#include "StrandbyCloudMirror.h"
#include "StrandbyTemplateSync.h"
#include "StrandbyTestSupport.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

using namespace strandby;
using strandby::testing::StrandbyTest;
using Step = StrandbyTemplateSync::Step;
using Action = StrandbyTemplateSync::Action;

namespace {

// Builds one listing entry with the three keys the plan reads. Both numbers are stored as
// qlonglong, so the variant has the same type whatever the width of long on the platform.
QVariantMap entry(const QString &title, long id, qint64 date)
{
    return {
        {"title", title}, {"id", QVariant::fromValue<qlonglong>(id)}, {"date", QVariant::fromValue<qlonglong>(date)}};
}

// One run of the plan: the cloud's listing and the local templates go in, the steps come out.
// `lastSync` without a value means that no sync has happened yet, which is not the same as a sync
// at time 0.
struct PlanCase
{
    const char *name;
    QVariantList listing;
    QMap<QString, qint64> local; // name and date
    std::optional<qint64> lastSync;
    QStringList builtIn;
    QList<Step> expected;
};

TEST(TemplateSyncPlanTest, DecidesEachTemplateByDates)
{
    // With a last sync at 200, a date above it counts as changed: cloud 300 and local 300 give an
    // upload, cloud 300 and local 100 a download, 200 on both sides nothing. Without a last sync
    // the cloud wins even against a newer local date, as A with 100 and 500 shows. A download
    // carries the entry's id, an upload 0.
    const QList<PlanCase> cases = {
        {"first sync downloads every entry and uploads local-only templates",
         {entry("A", 1, 100), entry("B", 2, 100)},
         {{"A", 500}, {"C", 500}},
         std::nullopt,
         {},
         {{Action::Download, "A", 1}, {Action::Download, "B", 2}, {Action::Upload, "C", 0}}},
        {"changed on both sides: the local one goes up",
         {entry("A", 1, 300)},
         {{"A", 300}},
         200,
         {},
         {{Action::Upload, "A", 0}}},
        {"changed only in the cloud comes down",
         {entry("A", 1, 300)},
         {{"A", 100}},
         200,
         {},
         {{Action::Download, "A", 1}}},
        {"unchanged on both sides: nothing", {entry("A", 1, 200)}, {{"A", 200}}, 200, {}, {}},
        {"deleted locally but stored: downloaded again",
         {entry("A", 1, 100)},
         {},
         200,
         {},
         {{Action::Download, "A", 1}}},
        {"two entries of one title: the second is downloaded",
         {entry("A", 1, 100), entry("A", 2, 100)},
         {{"A", 100}},
         200,
         {},
         {{Action::Download, "A", 2}}},
        {"entries without a title are skipped", {QVariantMap{{"id", 9}, {"date", 900}}}, {}, 200, {}, {}},
        {"built-in templates without an entry stay local",
         {},
         {{"Editing Template", 100}, {"Mine", 100}},
         200,
         {"Editing Template"},
         {{Action::Upload, "Mine", 0}}},
        {"a date given as text is read as seconds",
         {QVariantMap{{"title", "A"}, {"id", 3}, {"date", "1700000000"}}},
         {{"A", 100}},
         200,
         {},
         {{Action::Download, "A", 3}}},
    };
    for (const PlanCase &c : cases) {
        // The plan sees the library only through names and two functions, so no files are needed
        // to test the decisions.
        StrandbyTemplateSync::Library library;
        // The keys of a QMap come sorted, so the local names reach the plan in a fixed order.
        library.names = c.local.keys();
        // The functions capture the case by reference, which holds because they are used only
        // within this turn of the loop. A name not in the map gives the date 0.
        library.localDate = [&](const QString &name) { return c.local.value(name); };
        library.isBuiltIn = [&](const QString &name) { return c.builtIn.contains(name); };
        // Lists are compared with their order, so the steps must also come in the expected
        // sequence, downloads before uploads in the first case.
        EXPECT_EQ(StrandbyTemplateSync::plan(c.listing, library, c.lastSync), c.expected) << c.name;
    }
}

// Adds a way to get archive bytes to the common fixture. Using the upload's own archiver means
// that the download tests read what an upload would really produce.
class TemplateSyncFilesTest : public StrandbyTest
{
protected:
    // An archive of a folder tree as the upload makes it (the top folder inside).
    QByteArray archiveOf(const QString &folder)
    {
        bool tooLarge = false;
        QString error;
        const QString zip
            = StrandbyTemplateSync::makeUploadArchive(folder, QFileInfo(folder).fileName(), &tooLarge, &error);
        // Expected and not asserted, because a fatal assertion can only be used in a function that
        // returns void. A failed archive shows up here and again in the caller's checks.
        EXPECT_FALSE(zip.isEmpty()) << error.toStdString();
        QFile file(zip);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

TEST_F(TemplateSyncFilesTest, UploadArchiveHoldsTheBundleFolderAndLargeBundlesAreSkipped)
{
    const QString bundle = makeTemplate("Promo", {"Footage/", "Notes.txt"});
    // Starts as true so that the later check for false proves that the call sets it.
    bool tooLarge = true;
    QString error;
    const QString zip = StrandbyTemplateSync::makeUploadArchive(bundle, "Promo", &tooLarge, &error);
    ASSERT_FALSE(zip.isEmpty()) << error.toStdString();
    EXPECT_FALSE(tooLarge);
    // The archive is named after the given name, not after the folder, which is called Promo.sbt.
    EXPECT_EQ(QFileInfo(zip).fileName(), "Promo.zip");
    if (testsupport::haveTool("unzip")) {
        const QString listing
            = QString::fromUtf8(testsupport::run(QStringLiteral("unzip"), {"-l", zip}).standardOutput);
        // The blank before and the line end after the name make this match the entry of the folder
        // itself at the top of the archive, not a path that merely contains it.
        EXPECT_TRUE(listing.contains(" Promo.sbt/\n")) << listing.toStdString();
        EXPECT_TRUE(listing.contains("Promo.sbt/Files/Notes.txt")) << listing.toStdString();
    }

    // The limit weighs the contents, not the folder entry: 60 MB in a sparse file.
    const QString big = makeTemplate("Huge", {"Big.mov"});
    QFile file(big + "/Files/Big.mov");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Resizing gives the file a length of 62,914,560 bytes without writing them, so the test stays
    // fast and uses hardly any disk space where sparse files are supported.
    ASSERT_TRUE(file.resize(60 * 1024 * 1024));
    file.close();
    // An empty path alone could also mean an error, so the flag is what marks the bundle as too
    // large. It was false after the first archive and must have been set by this call.
    EXPECT_TRUE(StrandbyTemplateSync::makeUploadArchive(big, "Huge", &tooLarge, &error).isEmpty());
    EXPECT_TRUE(tooLarge);
}

TEST_F(TemplateSyncFilesTest, DownloadReplacesTheBundleAndKeepsTheEntryDate)
{
    const QString original = makeTemplate("Promo", {"Old.txt"});
    // The cloud's version, made elsewhere.
    const QString elsewhere = m_scratch + "/elsewhere";
    // The new version is built outside the library, so the bundle in the library is still the old
    // one when the archive is installed.
    QDir().mkpath(elsewhere + "/Promo.sbt/Files/New");
    testsupport::writeFile(elsewhere + "/Promo.sbt/Files/New/a.txt", "new");
    const QByteArray archive = archiveOf(elsewhere + "/Promo.sbt");

    QString name, error;
    const qint64 date = 1700000123;
    // The folder inside the archive decides which template is replaced, and its name comes back
    // without the extension: Promo.sbt gives "Promo".
    ASSERT_EQ(StrandbyTemplateSync::installArchive(archive, m_location, date, &name, &error),
              StrandbyTemplateSync::Install::Installed)
        << error.toStdString();
    EXPECT_EQ(name, "Promo");
    EXPECT_TRUE(QFileInfo::exists(original + "/Files/New/a.txt"));
    // The old file must be gone, since a download replaces the bundle and does not merge into it.
    EXPECT_FALSE(QFileInfo::exists(original + "/Files/Old.txt"));
    // The bundle carries the date passed in, not the time of the installation.
    EXPECT_EQ(StrandbyTemplateSync::bundleDate(original), date);
    // Nothing set aside is left beside the library.
    EXPECT_EQ(QDir(m_location).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Promo.sbt"});
    if (testsupport::haveTool("trash-list")) {
        const QString trash = QString::fromUtf8(testsupport::run(QStringLiteral("trash-list"), {}).standardOutput);
        EXPECT_TRUE(trash.contains("Promo")) << trash.toStdString();
    }
}

TEST_F(TemplateSyncFilesTest, ArchiveWithoutTemplateOrUnreadableLeavesTheLibraryAlone)
{
    const QString original = makeTemplate("Promo", {"Old.txt"});
    const QString elsewhere = m_scratch + "/plain";
    QDir().mkpath(elsewhere);
    testsupport::writeFile(elsewhere + "/readme.txt", "no template here");
    QString name, error;
    // A readable archive without a bundle inside and bytes that are no archive at all give the
    // same result, NoTemplate, so a caller needs to handle only one case for both.
    EXPECT_EQ(StrandbyTemplateSync::installArchive(archiveOf(elsewhere), m_location, 5, &name, &error),
              StrandbyTemplateSync::Install::NoTemplate);
    EXPECT_EQ(StrandbyTemplateSync::installArchive("not a zip", m_location, 5, &name, &error),
              StrandbyTemplateSync::Install::NoTemplate);
    EXPECT_TRUE(QFileInfo::exists(original + "/Files/Old.txt"));
    // Besides the old bundle being intact, nothing from unpacking may remain in the library
    // folder.
    EXPECT_EQ(QDir(m_location).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Promo.sbt"});
}

TEST_F(TemplateSyncFilesTest, BuiltInTemplatesAreKnownByArchiveOrBundle)
{
    // A built-in template may lie in the resources as a bundle folder or as a zip. The zip here
    // holds only an "x", so its name decides and it is not opened.
    QDir().mkpath(m_scratch + "/res/Shipped.sbt");
    testsupport::writeFile(m_scratch + "/res/Zipped.zip", "x");
    EXPECT_TRUE(StrandbyTemplateSync::isBuiltInTemplate(m_scratch + "/res", "Shipped"));
    EXPECT_TRUE(StrandbyTemplateSync::isBuiltInTemplate(m_scratch + "/res", "Zipped"));
    EXPECT_FALSE(StrandbyTemplateSync::isBuiltInTemplate(m_scratch + "/res", "Mine"));
}

} // namespace

// The mirror of a cloud project, and the preference backup's launch.
namespace {

TEST_F(TemplateSyncFilesTest, MirrorListsFoldersAndNonEmptyVisibleFiles)
{
    const QString project = m_scratch + "/Project";
    QDir().mkpath(project + "/A/B");
    QDir().mkpath(project + "/.hidden");
    testsupport::writeFile(project + "/A/B/clip.mov", "12345");
    testsupport::writeFile(project + "/top.txt", "abc");
    testsupport::writeFile(project + "/.DS_Store", "xx");
    testsupport::writeFile(project + "/A/empty.txt", "");

    // The project path is given with a trailing slash, and the expected paths below have neither a
    // doubled nor a missing one.
    const StrandbyCloudMirror mirror = StrandbyCloudMirror::forProject(project + "/");
    // Folders are relative to the project and sorted, so a parent such as /A comes before /A/B and
    // could be created first. A hidden folder is listed, unlike a hidden file.
    EXPECT_EQ(mirror.folders, (QStringList{"/.hidden", "/A", "/A/B"}));
    EXPECT_EQ(mirror.folders.join(';'), "/.hidden;/A;/A/B");
    // Each upload names the local file, the folder in the mirror, the file name and the size. A
    // file at the top of the project has "/" as its folder.
    const QList<StrandbyCloudMirror::Upload> expected{{project + "/A/B/clip.mov", "/A/B", "clip.mov", 5},
                                                      {project + "/top.txt", "/", "top.txt", 3}};
    EXPECT_EQ(mirror.uploads, expected);
    // Empty files are kept apart from the uploads, so they are reported and not silently lost.
    EXPECT_EQ(mirror.emptyFiles, QStringList{project + "/A/empty.txt"});
    // 5 bytes of clip.mov and 3 of top.txt; the 2 bytes of the hidden file are not counted.
    EXPECT_EQ(mirror.totalBytes, 8u);
}

TEST_F(TemplateSyncFilesTest, PreferenceSyncStartsWithoutWaitingOrReportsItMissing)
{
    const QString resources = m_scratch + "/Resources";
    // Nothing exists below the resources folder yet, so there is no program to start and the call
    // has to say so with false.
    EXPECT_FALSE(startPreferenceSync(resources, "-backup", "com.tarnwell.Strandby"));

    // A stand-in that records its arguments after a while.
    const QString macos = resources + "/Nimbara Preference Sync.app/Contents/MacOS";
    QDir().mkpath(macos);
    const QString record = m_scratch + "/arguments.txt";
    const QString program = macos + "/Nimbara Preference Sync";
    testsupport::writeFile(program, QStringLiteral("#!/bin/sh\nsleep 1\necho \"$@\" > '%1'\n").arg(record).toUtf8());
    // Without the permission to execute, the script could not be started and the next launch would
    // fail.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(startPreferenceSync(resources, "-backup", "com.tarnwell.Strandby"));
    // The script sleeps for a second before it writes, so returning within 900 ms shows that the
    // launch did not wait for it. The record still missing confirms the same.
    EXPECT_LT(clock.elapsed(), 900);
    EXPECT_FALSE(QFileInfo::exists(record));
    // Waits for content and not just for the file, because the shell creates the file for the
    // redirection before echo writes to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(record).size() > 0; }, 10000));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The arguments arrive separately and in this order; trimming removes the line end that echo
    // adds.
    EXPECT_EQ(file.readAll().trimmed(), "-backup com.tarnwell.Strandby");
}

} // namespace
