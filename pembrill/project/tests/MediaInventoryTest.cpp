/*
 * Checks how MediaInventory turns a project or single-sequence XML document into rows of media
 * files, counts their uses, and filters and sums the rows. Several tests share one fixture of
 * small real files in a temporary folder and pass its XML through buildFrom, so sizes and dates
 * come from disk. Usage counts are also compared with those xmlstarlet finds in the same XML.
 * Other tests hand literal paths or rows straight to the helper functions. The expected names,
 * counts and totals follow from the fixture's byte sizes and the order of its clip items, so a
 * change there has to be carried through the tests.
 */
#include "MediaInventory.h"

#include "OperationQueue.h"
#include "TWXMLParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <unistd.h>

using pembrill::MediaInventory;
using pembrill::MediaStatistics;
namespace MediaKey = pembrill::MediaKey;

namespace {

// Two volumes named Media and Media2 under a volume root, files at home, a file of a volume that is gone, a file
// used only on audio tracks, one written in full under two ids, one without an id and one no sequence uses.
struct Fixture
{
    // Temporary folder that holds everything below, so the tests touch no real media.
    QString root;
    QString volumes; // the volume root
    // Lies beside the volume root, not under it, so its files count as being on the startup drive
    // "/".
    QString home;
    // Both sequences followed by the bin, which is the order the rows are expected in.
    QByteArray projectXML;
    QByteArray sequenceOneAlone; // the first sequence as a project of its own
    QByteArray sequenceOneFile;  // the first sequence as a single-sequence file
    // The same bytes as projectXML on disk, because xmlstarlet is given a path and not a buffer.
    QString projectPath;
};

// Encodes everything but unreserved characters and the slash, so "pic one.PNG" becomes
// "pic%20one.PNG". That also keeps characters such as & out of the XML text the result is pasted
// into.
QString url(const QString &path)
{
    return QStringLiteral("file://localhost") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/"));
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this function alone, and
// the caller carries on.
void makeFile(const QString &path, int bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(testsupport::writeFile(path, QByteArray(bytes, 'x'))) << path.toStdString();
}

// Gives fA two video uses (c1, c2) and one audio use (c5), fS two audio uses, and the quoted id
// one. The first mention of a file holds its path and later ones hold just the id. The quoted id
// decodes to one with both a double and a single quote, which no single XPath 1.0 string literal
// can hold. The three addresses go into one arg call, which replaces the markers in a single pass;
// with chained calls the %20 of an encoded space could be taken for a marker.
QString sequenceOne(const Fixture &f)
{
    return QStringLiteral(
               "<sequence id=\"seq1\"><name>One</name><media>"
               "<video><track>"
               "<clipitem id=\"c1\"><file id=\"fA\"><name>a.mov</name><pathurl>%1</pathurl></file></clipitem>"
               "<clipitem id=\"c2\"><file id=\"fA\"/></clipitem>"
               "</track></video>"
               "<audio><track>"
               "<clipitem id=\"c3\"><file id=\"fS\"><pathurl>%2</pathurl></file></clipitem>"
               "<clipitem id=\"c4\"><file id=\"fS\"/></clipitem>"
               "<clipitem id=\"c5\"><file id=\"fA\"/></clipitem>"
               "<clipitem id=\"c6\"><file id=\"q&quot;'1\"><pathurl>%3</pathurl></file></clipitem>"
               "</track></audio>"
               "</media></sequence>")
        .arg(url(f.volumes + QStringLiteral("/Media/a.mov")),
             url(f.volumes + QStringLiteral("/Media2/s.wav")),
             url(f.home + QStringLiteral("/quote.mp3")));
}

// Built on the first call and then shared by the tests in this process, hence the const reference:
// a test that changed the files would alter what later tests see.
const Fixture &fixture()
{
    static const Fixture made = [] {
        Fixture f;
        f.root = testsupport::makeTempDir(QStringLiteral("inventory"));
        f.volumes = f.root + QStringLiteral("/media");
        f.home = f.root + QStringLiteral("/home");
        // The length of each file is what the size expectations add up. a.mov and unused.mov are
        // both 300 bytes so that there is a tie for the largest movie.
        makeFile(f.volumes + QStringLiteral("/Media/a.mov"), 300);
        makeFile(f.volumes + QStringLiteral("/Media2/s.wav"), 200);
        makeFile(f.home + QStringLiteral("/pic one.PNG"), 100);
        makeFile(f.home + QStringLiteral("/noid.aif"), 50);
        makeFile(f.home + QStringLiteral("/unused.mov"), 300);
        // An empty file separates a size of 0 from no size at all: it is listed, and it can be the
        // smallest file.
        makeFile(f.home + QStringLiteral("/quote.mp3"), 0);
        // The second sequence uses fA by id alone, so its path has to come from the first
        // sequence. It also brings in a path that does not exist (fM), a file element with no id
        // (d4), a second id for a.mov (fA2) and an empty path (fE), which must yield no row.
        const QString two
            = QStringLiteral(
                  "<sequence id=\"seq2\"><name>Two</name><media><video><track>"
                  "<clipitem id=\"d1\"><file id=\"fA\"/></clipitem>"
                  "<clipitem id=\"d2\"><file id=\"fH\"><pathurl>%1</pathurl></file></clipitem>"
                  "<clipitem id=\"d3\"><file id=\"fM\"><pathurl>file://localhost/Volumes/Gone/missing.mov</pathurl>"
                  "</file></clipitem>"
                  "<clipitem id=\"d4\"><file><pathurl>%2</pathurl></file></clipitem>"
                  "<clipitem id=\"d5\"><file id=\"fA2\"><pathurl>%3</pathurl></file></clipitem>"
                  "<clipitem id=\"d6\"><file id=\"fE\"><pathurl></pathurl></file></clipitem>"
                  "</track></video></media></sequence>")
                  .arg(url(f.home + QStringLiteral("/pic one.PNG")),
                       url(f.home + QStringLiteral("/noid.aif")),
                       url(f.volumes + QStringLiteral("/Media/a.mov")));
        // Puts fU in a bin outside any sequence, so unused.mov gets a row but a usage count of 0.
        const QString bin = QStringLiteral("<bin><name>Bin</name><children><clipitem id=\"b1\"><file id=\"fU\">"
                                           "<pathurl>%1</pathurl></file></clipitem></children></bin>")
                                .arg(url(f.home + QStringLiteral("/unused.mov")));
        f.projectXML = (QStringLiteral("<?xml version=\"1.0\"?><xmeml version=\"5\"><project><name>P</name><children>")
                        + sequenceOne(f) + two + bin + QStringLiteral("</children></project></xmeml>"))
                           .toUtf8();
        // The sequence is the same text as in sequenceOneFile below, but wrapped in a project, so
        // the two can be compared row for row.
        f.sequenceOneAlone = (QStringLiteral("<xmeml version=\"5\"><project><children>") + sequenceOne(f)
                              + QStringLiteral("</children></project></xmeml>"))
                                 .toUtf8();
        f.sequenceOneFile
            = (QStringLiteral("<xmeml version=\"5\">") + sequenceOne(f) + QStringLiteral("</xmeml>")).toUtf8();
        f.projectPath = f.root + QStringLiteral("/project.xml");
        testsupport::writeFile(f.projectPath, f.projectXML);
        return f;
    }();
    return made;
}

// An xmlType of 0 goes with documents that have a project element, and 1 with those whose sequence
// stands directly under xmeml. The queue is local, so each build gets a fresh one.
MediaInventory::Inventory buildFrom(const QByteArray &xml, int xmlType)
{
    const platform::XMLDocument document = platform::XMLDocument::fromData(xml);
    platform::OperationQueue queue(QThread::idealThreadCount());
    return MediaInventory::build(document, xmlType, queue);
}

// Picks the row by name, with occurrence counting from 0 among rows of the same name. Without a
// match it returns an empty map, whose values read as 0 or empty text.
QVariantMap rowNamed(const QVariantList &rows, const QString &name, int occurrence = 0)
{
    for (const QVariant &row : rows) {
        // The name is tested first so that occurrence goes down on matching rows alone; swapping
        // the two conditions would count other rows as well.
        if (row.toMap().value(MediaKey::filename).toString() == name && occurrence-- == 0)
            return row.toMap();
    }
    return {};
}

// xmlstarlet's count of the clip items of a kind of track whose first file carries the id, over every sequence.
QHash<QString, int> peerCounts(const QString &path, const QString &kind)
{
    // The path takes the first media and the first video or audio element of a sequence but every
    // track in it, and prints one id per line.
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("xmlstarlet"),
                           {QStringLiteral("sel"),
                            QStringLiteral("-t"),
                            QStringLiteral("-m"),
                            QStringLiteral("//sequence/media[1]/%1[1]/track/clipitem/file[1]").arg(kind),
                            QStringLiteral("-v"),
                            QStringLiteral("@id"),
                            QStringLiteral("-n"),
                            path});
    QHash<QString, int> counts;
    // A file element without an id prints an empty line, as d4 does, and skipping empty parts
    // keeps it out of the counts.
    for (const QString &id : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ++counts[id];
    return counts;
}

TEST(MediaInventory, RowsKindsSizesAndMissingFiles)
{
    const Fixture &f = fixture();
    const MediaInventory::Inventory inventory = buildFrom(f.projectXML, 0);
    // Every file but the empty reference, in document order of first use; a.mov once, though written in full
    // under two ids.
    QStringList names;
    for (const QVariant &row : inventory.rows)
        names << row.toMap().value(MediaKey::filename).toString();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("a.mov"),
                           QStringLiteral("s.wav"),
                           QStringLiteral("quote.mp3"),
                           QStringLiteral("pic one.PNG"),
                           QStringLiteral("missing.mov"),
                           QStringLiteral("noid.aif"),
                           QStringLiteral("unused.mov")}));

    // The name with a space shows that the address is decoded, and the upper-case extension that
    // the kind ignores case.
    const QVariantMap picture = rowNamed(inventory.rows, QStringLiteral("pic one.PNG"));
    EXPECT_EQ(picture.value(MediaKey::directory).toString(), f.home);
    EXPECT_EQ(picture.value(MediaKey::filetype).toString(), QStringLiteral("Image"));
    EXPECT_EQ(picture.value(MediaKey::filesize).toULongLong(), 100u);
    EXPECT_TRUE(picture.value(MediaKey::modDate).toDateTime().isValid());
    // A file that was found has no missing key at all, rather than one set to false.
    EXPECT_FALSE(picture.contains(MediaKey::missing));

    const QVariantMap missing = rowNamed(inventory.rows, QStringLiteral("missing.mov"));
    EXPECT_EQ(missing.value(MediaKey::directory).toString(), QStringLiteral("/Volumes/Gone"));
    EXPECT_TRUE(missing.value(MediaKey::missing).toBool());
    // Size and date are left out for a missing file instead of being set to 0, which is how it
    // stays distinct from an empty file.
    EXPECT_FALSE(missing.contains(MediaKey::filesize));
    EXPECT_FALSE(missing.contains(MediaKey::modDate));
    // The address is kept exactly as the XML wrote it, while the directory is the decoded path
    // without the host.
    EXPECT_EQ(missing.value(MediaKey::rawpath).toString(), QStringLiteral("file://localhost/Volumes/Gone/missing.mov"));

    // 300 (a.mov), 200, 0, 100, 50, 300.
    EXPECT_EQ(inventory.totalSize, 950u);
}

TEST(MediaInventory, FileKinds)
{
    // The extension must come from the last path component and follow a base name: the dot in the
    // folder "/a.mov" does not count, and neither does a name that is nothing but ".mov". Taking
    // all text after the last dot would get both wrong.
    const std::pair<const char *, const char *> cases[] = {{"/a/b.MOV", "Movie Clip"},
                                                           {"/a/b.r3d", "Movie Clip"},
                                                           {"/a/b.aiff", "Audio Clip"},
                                                           {"/a/b.Tiff", "Image"},
                                                           {"/a/b.pdf", "Image"},
                                                           {"/a/noextension", "Unknown"},
                                                           {"/a.mov/file", "Unknown"},
                                                           {"/a/.mov", "Unknown"},
                                                           {"", "Unknown"}};
    for (const auto &[path, kind] : cases)
        EXPECT_EQ(MediaInventory::fileTypeForPath(QString::fromUtf8(path)), QString::fromUtf8(kind)) << path;
}

// Compares three ways of counting: a query per id, tables built once per sequence, and xmlstarlet.
TEST(MediaInventory, UsageCountsMatchXmlstarlet)
{
    if (!testsupport::haveTool(QStringLiteral("xmlstarlet")))
        GTEST_SKIP() << "xmlstarlet is not installed";
    const Fixture &f = fixture();
    const QHash<QString, int> video = peerCounts(f.projectPath, QStringLiteral("video"));
    const QHash<QString, int> audio = peerCounts(f.projectPath, QStringLiteral("audio"));
    // Stops here if the tool gave no output, since each comparison below would otherwise fail for
    // that reason and hide it.
    ASSERT_FALSE(video.isEmpty());

    const platform::XMLDocument document = platform::XMLDocument::fromData(f.projectXML);
    const QList<platform::XMLNode> sequences = MediaInventory::sequencesOfDocument(document);
    QList<MediaInventory::FirstFileTable> tables;
    for (const platform::XMLNode &sequence : sequences)
        tables.append(MediaInventory::firstFileTable(sequence));

    // The per-file queries, the tables built once and the peer agree for every id.
    const QStringList ids{QStringLiteral("fA"),
                          QStringLiteral("fS"),
                          QStringLiteral("q\"'1"),
                          QStringLiteral("fH"),
                          QStringLiteral("fM"),
                          QStringLiteral("fA2"),
                          QStringLiteral("fU"),
                          QStringLiteral("nothing")};
    for (const QString &id : ids) {
        // Audio uses count only when there are no video uses. For fA that is 3 from video, with
        // its audio use ignored; for fS video gives 0, so the 2 audio uses stand. An id absent
        // from both tables reads as 0.
        const int peer = video.value(id) > 0 ? video.value(id) : audio.value(id);
        EXPECT_EQ(MediaInventory::usageCountForClip(document, 0, sequences, id), peer) << id.toStdString();
        EXPECT_EQ(MediaInventory::usageCountFromTables(tables, id), peer) << id.toStdString();
    }
    EXPECT_EQ(video.value(QStringLiteral("fA")), 3); // two sequences; its one audio use does not count
    EXPECT_EQ(audio.value(QStringLiteral("fS")), 2);

    // The rows: a file's count is the sum over its ids; no id or no use gives 0.
    const MediaInventory::Inventory inventory = buildFrom(f.projectXML, 0);
    // a.mov is left out because it has two ids, and its sum is checked separately below.
    const std::pair<QString, int> expected[] = {{QStringLiteral("s.wav"), 2},
                                                {QStringLiteral("quote.mp3"), 1},
                                                {QStringLiteral("pic one.PNG"), 1},
                                                {QStringLiteral("missing.mov"), 1},
                                                {QStringLiteral("noid.aif"), 0},
                                                {QStringLiteral("unused.mov"), 0}};
    for (const auto &[name, count] : expected)
        EXPECT_EQ(rowNamed(inventory.rows, name).value(MediaKey::usageCount).toInt(), count) << name.toStdString();
    // fA has 3 video uses and fA2 has 1, and the two share one row, so the row must show 4.
    const int sum = video.value(QStringLiteral("fA")) + video.value(QStringLiteral("fA2"));
    EXPECT_EQ(sum, 4);
    EXPECT_EQ(rowNamed(inventory.rows, QStringLiteral("a.mov"), 0).value(MediaKey::usageCount).toInt(), sum);
}

// A single-sequence file as Premiere Pro writes it: a sequence nested in two clips (written in full once), whose
// clips write the main sequence's file element in full again, and the same file under another id and address.
TEST(MediaInventory, AFileWrittenInFullAgainIsOneRowCountedInNestedSequences)
{
    // The nest s2 is written in full inside c2 and referred to by id in c6. Its clips repeat
    // file-1 in full, then give the same path as file-2 through an address with an empty host, and
    // add file-3, which has no name element.
    const QByteArray xml = R"(<?xml version="1.0"?><xmeml version="4"><sequence id="s1"><name>Main</name>
<media><video><track>
 <clipitem id="c1"><file id="file-1"><name>shot.mov</name><pathurl>file://localhost/media/shot.mov</pathurl></file></clipitem>
 <clipitem id="c2"><sequence id="s2"><name>Nest</name><media><video><track>
  <clipitem id="c3"><file id="file-1"><name>shot.mov</name><pathurl>file://localhost/media/shot.mov</pathurl></file></clipitem>
  <clipitem id="c4"><file id="file-2"><name>shot.mov</name><pathurl>file:///media/shot.mov</pathurl></file></clipitem>
  <clipitem id="c5"><file id="file-3"><pathurl>file://localhost/media/other%20take.mov</pathurl></file></clipitem>
 </track></video></media></sequence></clipitem>
 <clipitem id="c6"><sequence id="s2"/></clipitem>
</track></video></media></sequence></xmeml>
)";
    const MediaInventory::Inventory inventory = buildFrom(xml, 1);
    // Three ids but two paths: rows are merged by the file they point to, not by id or by the text
    // of the address.
    ASSERT_EQ(inventory.rows.size(), 2);
    const QVariantMap shot = inventory.rows.at(0).toMap();
    EXPECT_EQ(shot.value(MediaKey::filename).toString(), QStringLiteral("shot.mov"));
    EXPECT_EQ(shot.value(MediaKey::directory).toString(), QStringLiteral("/media"));
    EXPECT_EQ(shot.value(MediaKey::rawpath).toString(), QStringLiteral("file://localhost/media/shot.mov"));
    // file-1 in the main sequence and in the nested one, file-2 once.
    EXPECT_EQ(shot.value(MediaKey::usageCount).toInt(), 3);
    const QVariantMap other = inventory.rows.at(1).toMap();
    // With no name element, the name comes from the decoded end of the address.
    EXPECT_EQ(other.value(MediaKey::filename).toString(), QStringLiteral("other take.mov"));
    EXPECT_EQ(other.value(MediaKey::usageCount).toInt(), 1);
    // The query form counts the nested sequence too.
    const platform::XMLDocument document = platform::XMLDocument::fromData(xml);
    // This form counts a single id, so file-2 is left out and the answer is 2 where the row says
    // 3. The sequence list passed is empty, so the sequences have to come from the document
    // itself.
    EXPECT_EQ(MediaInventory::usageCountForClip(document, 1, {}, QStringLiteral("file-1")), 2);
}

TEST(MediaInventory, SingleSequenceFileCountsAsTheProject)
{
    const Fixture &f = fixture();
    const MediaInventory::Inventory project = buildFrom(f.sequenceOneAlone, 0);
    const MediaInventory::Inventory single = buildFrom(f.sequenceOneFile, 1);
    ASSERT_EQ(project.rows.size(), 3);
    // Compares the complete row maps, so sizes, dates and counts must agree as well as names; this
    // works because both documents point at the same files on disk.
    EXPECT_EQ(project.rows, single.rows);
    // c1 and c2 count, while the audio use in c5 does not because the file has video uses.
    EXPECT_EQ(rowNamed(single.rows, QStringLiteral("a.mov")).value(MediaKey::usageCount).toInt(), 2);
    EXPECT_EQ(rowNamed(single.rows, QStringLiteral("s.wav")).value(MediaKey::usageCount).toInt(), 2);
    // Without a tree there is nothing.
    platform::OperationQueue queue(2);
    EXPECT_TRUE(MediaInventory::build(platform::XMLDocument(), 0, queue).rows.isEmpty());
}

// Covers a third state beside found and missing: the file exists but its attributes cannot be
// read, so the row must claim neither a size nor that the file is gone.
TEST(MediaInventory, UnreadableAttributesAreNeitherSizedNorMissing)
{
    // Root passes permission checks, so the folder could not be locked against it and the test
    // would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const QString folder = testsupport::makeTempDir(QStringLiteral("locked"));
    makeFile(folder + QStringLiteral("/in/locked.mov"), 10);
    // Without the execute permission on the folder, looking up a file inside it fails even for the
    // owner. The file has to be made before this step.
    QFile::setPermissions(folder + QStringLiteral("/in"), QFileDevice::WriteOwner);
    const QByteArray xml = QStringLiteral("<xmeml><project><children><sequence><media><video><track><clipitem>"
                                          "<file id=\"x\"><pathurl>%1</pathurl></file></clipitem></track></video>"
                                          "</media></sequence></children></project></xmeml>")
                               .arg(url(folder + QStringLiteral("/in/locked.mov")))
                               .toUtf8();
    const QVariantMap row = buildFrom(xml, 0).rows.value(0).toMap();
    // Gives the owner access again once the rows are built, so that the temporary folder can be
    // read and removed.
    QFile::setPermissions(folder + QStringLiteral("/in"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The name has to be checked too: if no row came back, the map would be empty and the two
    // absence checks below would pass by themselves.
    EXPECT_EQ(row.value(MediaKey::filename).toString(), QStringLiteral("locked.mov"));
    EXPECT_FALSE(row.contains(MediaKey::missing));
    EXPECT_FALSE(row.contains(MediaKey::filesize));
}

TEST(MediaInventory, DriveFilterKeepsWholeFolders)
{
    const QStringList roots{QStringLiteral("/media/me"), QStringLiteral("/run/media/me")};
    struct Case
    {
        QString drive;
        QString directory;
        bool kept;
    };
    // An empty drive keeps everything. A named drive keeps its own folder and those below it,
    // compared by whole path components, so Media does not take in Media2. The drive "/" means
    // whatever lies on no other volume: folders under one of the roots or under /Volumes are left
    // out, but /VolumesOfWork and /media/meself merely begin alike and stay.
    const Case cases[] = {
        {QString(), QStringLiteral("/anything"), true},
        {QStringLiteral("/media/me/Media"), QStringLiteral("/media/me/Media"), true},
        {QStringLiteral("/media/me/Media"), QStringLiteral("/media/me/Media/clips"), true},
        {QStringLiteral("/media/me/Media"), QStringLiteral("/media/me/Media2"), false},
        {QStringLiteral("/media/me/Media"), QStringLiteral("/media/me/Media2/clips"), false},
        {QStringLiteral("/"), QStringLiteral("/home/me/Movies"), true},
        {QStringLiteral("/"), QStringLiteral("/media/me/Media"), false},
        {QStringLiteral("/"), QStringLiteral("/run/media/me/CARD/DCIM"), false},
        {QStringLiteral("/"), QStringLiteral("/Volumes/Media"), false},
        {QStringLiteral("/"), QStringLiteral("/VolumesOfWork"), true},
        {QStringLiteral("/"), QStringLiteral("/media/meself"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MediaInventory::driveHoldsDirectory(c.drive, c.directory, roots), c.kept)
            << c.drive.toStdString() << " " << c.directory.toStdString();

    // A volume is a root plus one further component, so "/media/me/Media/clips" gives
    // "/media/me/Media" and the root by itself gives nothing. /Volumes is recognised although it
    // is not among the roots passed in.
    const std::pair<const char *, const char *> volumes[] = {{"/media/me/Media/clips", "/media/me/Media"},
                                                             {"/media/me/Media", "/media/me/Media"},
                                                             {"/media/me", ""},
                                                             {"/Volumes/Old/x", "/Volumes/Old"},
                                                             {"/home/me", ""}};
    for (const auto &[directory, volume] : volumes)
        EXPECT_EQ(MediaInventory::volumeForDirectory(QString::fromUtf8(directory), roots), QString::fromUtf8(volume))
            << directory;
}

TEST(MediaInventory, FiltersAndStatisticsOfTheFixture)
{
    const Fixture &f = fixture();
    // The fixture's own volume root takes the place of the system's, so Media and Media2 count as
    // mounted drives.
    const QStringList roots{f.volumes};
    const MediaInventory::Inventory inventory = buildFrom(f.projectXML, 0);
    const auto names = [](const QVariantList &rows) {
        QStringList result;
        for (const QVariant &row : rows)
            result << row.toMap().value(MediaKey::filename).toString();
        return result;
    };

    // Media beside Media2: each drive keeps its own rows.
    MediaStatistics statistics;
    QVariantList kept
        = MediaInventory::filteredRows(inventory.rows, 0, f.volumes + QStringLiteral("/Media"), roots, &statistics);
    EXPECT_EQ(names(kept), QStringList{QStringLiteral("a.mov")});
    EXPECT_EQ(statistics.totalSize, 300u);
    kept = MediaInventory::filteredRows(inventory.rows, 0, f.volumes + QStringLiteral("/Media2"), roots, &statistics);
    EXPECT_EQ(names(kept), QStringList{QStringLiteral("s.wav")});

    // Sounds of the startup drive only; the figures describe only them.
    kept = MediaInventory::filteredRows(inventory.rows, 2, QStringLiteral("/"), roots, &statistics);
    EXPECT_EQ(names(kept), (QStringList{QStringLiteral("quote.mp3"), QStringLiteral("noid.aif")}));
    EXPECT_EQ(statistics.totalSize, 50u);
    EXPECT_EQ(statistics.largestFile.value_or(QString()), QStringLiteral("noid.aif"));
    EXPECT_EQ(statistics.smallestFile.value_or(QString()), QStringLiteral("quote.mp3"));
    EXPECT_EQ(statistics.smallestFileSize, 0u);

    // Movies everywhere: the missing one is listed and counted nowhere; of equal largest sizes the first is named.
    kept = MediaInventory::filteredRows(inventory.rows, 1, QString(), roots, &statistics);
    EXPECT_EQ(names(kept),
              (QStringList{QStringLiteral("a.mov"), QStringLiteral("missing.mov"), QStringLiteral("unused.mov")}));
    // a.mov and unused.mov at 300 bytes each. Their sizes are equal, so a.mov is named as the
    // smallest as well as the largest.
    EXPECT_EQ(statistics.totalSize, 600u);
    EXPECT_EQ(statistics.largestFile.value_or(QString()), QStringLiteral("a.mov"));
    EXPECT_EQ(statistics.smallestFile.value_or(QString()), QStringLiteral("a.mov"));

    // Nothing with a size: no largest or smallest file.
    kept = MediaInventory::filteredRows(inventory.rows, 1, QStringLiteral("/Volumes/Gone"), roots, &statistics);
    EXPECT_EQ(names(kept), QStringList{QStringLiteral("missing.mov")});
    EXPECT_EQ(statistics.totalSize, 0u);
    EXPECT_FALSE(statistics.largestFile.has_value());
    EXPECT_FALSE(statistics.smallestFile.has_value());
}

TEST(MediaInventory, TiesNameTheFirstFile)
{
    // A negative size leaves the filesize key out, which is the form a missing or unreadable file
    // has in real rows.
    const auto row = [](const char *name, qint64 size) {
        QVariantMap map{{MediaKey::filename, QString::fromUtf8(name)}};
        if (size >= 0)
            map.insert(MediaKey::filesize, quint64(size));
        return QVariant(map);
    };
    // The sizes add up as 5 + 9 + 5 + 9 + 7 = 35. Later rows equal to the current extreme must not
    // replace it, so big1 and small1 keep their places, and the row without a size must not be
    // taken for a smallest file of 0 bytes.
    const MediaStatistics statistics = MediaInventory::statisticsForRows(
        {row("none", -1), row("small1", 5), row("big1", 9), row("small2", 5), row("big2", 9), row("mid", 7)});
    EXPECT_EQ(statistics.largestFile.value_or(QString()), QStringLiteral("big1"));
    EXPECT_EQ(statistics.largestFileSize, 9u);
    EXPECT_EQ(statistics.smallestFile.value_or(QString()), QStringLiteral("small1"));
    EXPECT_EQ(statistics.totalSize, 35u);
    // Only empty files: a smallest file but no largest.
    const MediaStatistics empty = MediaInventory::statisticsForRows({row("zero", 0)});
    EXPECT_FALSE(empty.largestFile.has_value());
    EXPECT_EQ(empty.smallestFile.value_or(QString()), QStringLiteral("zero"));
}

} // namespace
