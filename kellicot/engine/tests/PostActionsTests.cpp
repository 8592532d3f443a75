// The post actions of a finished transfer: the project spreadsheet, Dovrin's pair list, the movie list and the
// xmeml import document, the archive, eject and erase, and a whole transfer with every action on.
#include "KellicotTestSupport.h"

#include "ChecksumValidator.h"
#include "DiskInfo.h"
#include "PostActions.h"
#include "SystemSound.h"
#include "SystemTools.h"
#include "TWFinalCutProDouble.h"
#include "TWLog.h"
#include "TWVolume.h"
#include "UserDefaults.h"

#include "FileManagerDouble.h"
#include "Mounts.h"
#include "PythonPeer.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using kellicot::PostActions;
using namespace kellicottest;

namespace {

// An interface that also counts the requests for the user's attention and the Erase item's changes.
class PostActionInterface : public RecordingInterface
{
public:
    void requestUserAttention() override { ++attentionRequests; }
    void setEraseItemEnabled(bool enabled) override
    {
        const std::lock_guard lock(mutex);
        eraseItem << enabled;
    }
    std::atomic<int> attentionRequests{0};
    QList<bool> eraseItem;
};

QVariantMap field(const QString &title, int useInSpreadsheet, const QString &qtKey = QString())
{
    QVariantMap record{{QStringLiteral("title"), title},
                       {QStringLiteral("type"), 1},
                       {QStringLiteral("defaultVal"), QStringLiteral("1")},
                       {QStringLiteral("useInPath"), 0},
                       {QStringLiteral("useInSpreadsheet"), useInSpreadsheet}};
    if (!qtKey.isEmpty())
        record.insert(QStringLiteral("qtMetadataKey"), qtKey);
    return record;
}

QString readText(const QString &path)
{
    return QString::fromUtf8(testsupport::readFile(path));
}

// A tiny movie of the given number of frames at 25 frames a second.
bool makeMovie(const QString &path, int frames)
{
    QDir().mkpath(QFileInfo(path).path());
    return testsupport::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"),
                             QStringLiteral("error"),
                             QStringLiteral("-y"),
                             QStringLiteral("-f"),
                             QStringLiteral("lavfi"),
                             QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=64x48:rate=25"),
                             QStringLiteral("-frames:v"),
                             QString::number(frames),
                             QStringLiteral("-c:v"),
                             QStringLiteral("mpeg4"),
                             path})
               .exitCode
           == 0;
}

// A shell script standing in for a helper program: it appends its arguments to a record file (one line per run,
// fields separated by "|") and prints the answer.
QString standIn(const QString &folder, const QString &name, const QString &answer)
{
    const QString script = folder + QLatin1Char('/') + name;
    const QString record = script + QStringLiteral(".runs");
    testsupport::writeFile(script,
                           "#!/bin/sh\n(IFS='|'; printf '%s\\n' \"$*\") >> \"" + QFile::encodeName(record)
                               + "\"\nprintf '%s' '" + answer.toUtf8() + "'\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

QStringList runsOf(const QString &script)
{
    return readText(script + QStringLiteral(".runs")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class PostActionsTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        platform::SystemSound::setPlayerForTesting([this](const QString &file) {
            const std::lock_guard lock(m_soundsLock);
            m_sounds << QFileInfo(file).fileName();
        });
        m_tools = testsupport::makeTempDir(QStringLiteral("kellicot-tools"));
        m_dovrin = standIn(m_tools, QStringLiteral("Dovrin"), QString());
        m_lumtick = standIn(m_tools, QStringLiteral("Lumtick"), QStringLiteral("25 0 0"));
        m_controller = std::make_unique<kellicot::TransferController>(&m_window, preferences(), m_hooks);
        remakePostActions();
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_controller->waitForIdle(120000));
        m_postActions.reset();
        EngineTest::TearDown();
        platform::SystemSound::setPlayerForTesting({});
    }

    void remakePostActions()
    {
        m_postActions.reset();
        m_postActions = std::make_unique<PostActions>(*m_controller, PostActions::Programs{m_dovrin, m_lumtick});
    }

    kellicot::KellicotPreferences &preferences() { return kellicot::KellicotPreferences::shared(); }
    void setPreference(const char *key, const QVariant &value)
    {
        preferences().defaults().setObject(value, QString::fromLatin1(key));
    }

    // The editor double with the open project "Show.fcp", which the preferences name as the import's project.
    std::shared_ptr<TWFinalCutProDouble> installEditorWithProject(QString *project)
    {
        const auto editor = TWFinalCutProDouble::install();
        *project = m_folder + QStringLiteral("/Show.fcp");
        editor->addProject(*project,
                           "<?xml version=\"1.0\"?><xmeml version=\"5\"><project><name>Show</name><children/>"
                           "</project></xmeml>");
        editor->openProject(*project);
        setPreference("fcpProjectPath", *project);
        return editor;
    }

    // The post actions, hooked into the controller (which reports to this test's interface).
    PostActions &postActions() { return *m_postActions; }

    // Records the verbs the disk tool is asked for; "info" answers a drive identifier.
    void recordDiskTool()
    {
        const QString script = m_tools + QStringLiteral("/diskutil.sh");
        m_diskRuns = script + QStringLiteral(".runs");
        testsupport::writeFile(script,
                               "echo \"$*\" >> \"" + QFile::encodeName(m_diskRuns)
                                   + "\"\ncase \"$1\" in\ninfo) printf '%s' '<?xml version=\"1.0\"?><plist "
                                     "version=\"1.0\"><dict><key>DriveUUID</key><string>DRIVE-1</string></dict>"
                                     "</plist>';;\n*) exit 0;;\nesac\n");
        platform::SystemTools::setEntry(
            QStringLiteral("/usr/sbin/diskutil"),
            [script](const QStringList &arguments) -> std::optional<platform::SystemTools::Command> {
                return platform::SystemTools::Command{QStringLiteral("/bin/sh"), QStringList{script} + arguments};
            });
    }

    PostActionInterface m_window;
    std::unique_ptr<PostActions> m_postActions;
    QString m_tools;
    QString m_dovrin;
    QString m_lumtick;
    QString m_diskRuns;
    std::mutex m_soundsLock;
    QStringList m_sounds;
};

// The column line is merged as the columns say; earlier lines stay; values that hold a comma or a quotation mark
// stay within their field, as a spreadsheet program reads them.
TEST_F(PostActionsTest, SpreadsheetColumnsMergeAndValuesStayInTheirFields)
{
    recordDiskTool();
    preferences().setMetadataFields(
        {field(QStringLiteral("Day"), 1), field(QStringLiteral("Reel"), 1), field(QStringLiteral("Hidden"), 0)});
    const QString card = makeCard(m_folder, QStringLiteral("CARD, \"A\""), {{QStringLiteral("x.bin"), 10}});
    const auto volume = listVolume(card);
    volume->setDestinations({m_folder + QStringLiteral("/d1/P"), m_folder + QStringLiteral("/d2/P")});
    volume->setMetadata({{TWVolume::metadataKeyForTitle(QStringLiteral("Day")), QStringLiteral("3")},
                         {TWVolume::metadataKeyForTitle(QStringLiteral("Reel")), QStringLiteral("A,1")}});

    struct Case
    {
        const char *name;
        QByteArray before;
        QStringList header;
        QStringList kept; // the lines between the header and the new line
    };
    const QString standard = QStringLiteral("Volume,Drive UUID,Destinations,Day,Reel");
    const Case cases[] = {
        {"missing file", QByteArray(), standard.split(QLatin1Char(',')), {}},
        {"Volume and Reel",
         "Volume,Reel\nold,7\n",
         QStringLiteral("Drive UUID,Destinations,Volume,Reel,Day").split(QLatin1Char(',')),
         {QStringLiteral("old,7")}},
        {"no final line feed",
         "Volume,Drive UUID,Destinations,Day,Reel\nold,u,d,1,2",
         standard.split(QLatin1Char(',')),
         {QStringLiteral("old,u,d,1,2")}},
        {"columns of the user's own",
         "Notes,Volume\n\"a, b\",old\n",
         QStringLiteral("Drive UUID,Destinations,Notes,Volume,Day,Reel").split(QLatin1Char(',')),
         {QStringLiteral("\"a, b\",old")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_folder + QStringLiteral("/sheet.csv");
        QFile::remove(path);
        if (!c.before.isNull()) {
            ASSERT_TRUE(testsupport::writeFile(path, c.before));
        }
        ASSERT_TRUE(postActions().writeMetadataToFile(path, volume));
        // Python's csv module reads the file: one header, the kept lines, and the volume's line in column order.
        const testsupport::ProcessResult read = testsupport::run(
            testsupport::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import csv,json,sys\nprint(json.dumps(list(csv.reader(open(sys.argv[1], "
                            "newline='', encoding='utf-8')))))"),
             path});
        ASSERT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        const QString expectedValues = [&] {
            QStringList values;
            for (const QString &column : c.header) {
                if (column == QLatin1String("Volume"))
                    values << QStringLiteral("\"CARD, \\\"A\\\"\"");
                else if (column == QLatin1String("Drive UUID"))
                    values << QStringLiteral("\"DRIVE-1\"");
                else if (column == QLatin1String("Destinations"))
                    values << QStringLiteral("\"%1/d1/P; %1/d2/P\"").arg(m_folder);
                else if (column == QLatin1String("Day"))
                    values << QStringLiteral("\"3\"");
                else if (column == QLatin1String("Reel"))
                    values << QStringLiteral("\"A,1\"");
                else
                    values << QStringLiteral("\"\"");
            }
            return QLatin1Char('[') + values.join(QStringLiteral(", ")) + QLatin1Char(']');
        }();
        const QString json = QString::fromUtf8(read.standardOutput).trimmed();
        EXPECT_TRUE(
            json.startsWith(QStringLiteral("[[\"") + c.header.join(QStringLiteral("\", \"")) + QStringLiteral("\"]")))
            << json.toStdString();
        EXPECT_TRUE(json.endsWith(expectedValues + QLatin1Char(']'))) << json.toStdString();
        const QStringList lines = readText(path).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.mid(1, c.kept.size()), c.kept);
        EXPECT_TRUE(readText(path).endsWith(QLatin1Char('\n')));
    }
}

// The spreadsheet lies in the project folder one level below the destination root that holds the copy, by whole
// path components: a root whose name merely begins like another's is not its parent.
TEST_F(PostActionsTest, SpreadsheetsLieInTheProjectFolderOfTheirRoot)
{
    setDestinations({m_folder + QStringLiteral("/Media"),
                     m_folder + QStringLiteral("/Media2"),
                     m_folder + QStringLiteral("/Media/Nested")});
    postActions();
    const auto volume = listVolume(makeCard(m_folder, QStringLiteral("CARD"), {{QStringLiteral("a"), 1}}));
    volume->setDestinations({m_folder + QStringLiteral("/Media2/Shoot/Day 1 CARD"),
                             m_folder + QStringLiteral("/Media/Nested/Shoot/CARD"),
                             m_folder + QStringLiteral("/Media/Shoot"),
                             m_folder + QStringLiteral("/Elsewhere/X")});
    EXPECT_EQ(m_postActions->spreadsheetPathsForVolume(volume),
              (QStringList{m_folder + QStringLiteral("/Media2/Shoot/Shoot Metadata.csv"),
                           m_folder + QStringLiteral("/Media/Nested/Shoot/Shoot Metadata.csv"),
                           m_folder + QStringLiteral("/Media/Shoot/Shoot Metadata.csv")}));
}

// Dovrin's list holds each field with a key, in order; a key or value that its list cannot carry is left out.
TEST_F(PostActionsTest, DovrinsPairListLeavesOutWhatItCannotCarry)
{
    const auto volume = listVolume(makeCard(m_folder, QStringLiteral("CARD"), {{QStringLiteral("a"), 1}}));
    volume->setMetadata({{TWVolume::metadataKeyForTitle(QStringLiteral("Day")), QStringLiteral("2")},
                         {TWVolume::metadataKeyForTitle(QStringLiteral("Reel")), QStringLiteral("A;1")},
                         {TWVolume::metadataKeyForTitle(QStringLiteral("Scene")), QStringLiteral("say \"x\"")},
                         {TWVolume::metadataKeyForTitle(QStringLiteral("Take")), QStringLiteral("4, good")}});
    struct Case
    {
        QVariantList fields;
        QString text;
    };
    const Case cases[] = {
        {{field(QStringLiteral("Day"), 0, QStringLiteral("com.apple.day")), field(QStringLiteral("Notes"), 0)},
         QStringLiteral("\"com.apple.day\"=\"2\";")},
        {{field(QStringLiteral("Take"), 0, QStringLiteral("take")),
          field(QStringLiteral("Day"), 0, QStringLiteral("day")),
          field(QStringLiteral("Other"), 0, QStringLiteral("other"))},
         QStringLiteral("\"take\"=\"4, good\";\"day\"=\"2\";\"other\"=\"\";")},
        {{field(QStringLiteral("Reel"), 0, QStringLiteral("reel")),
          field(QStringLiteral("Scene"), 0, QStringLiteral("scene")),
          field(QStringLiteral("Day"), 0, QStringLiteral("k;ey"))},
         QString()},
        {{field(QStringLiteral("Day"), 1)}, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PostActions::metadataText(c.fields, volume), c.text);
}

TEST_F(PostActionsTest, MoviesOfAFolderByExtensionHiddenOnesIncluded)
{
    const QString folder = m_folder + QStringLiteral("/copy");
    for (const char *name : {"a.MOV", "b.mp4", "sub/.c.m4v", "sub/deeper/d.qt", "e.mts", "f.mov.txt", "g"})
        testsupport::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    QStringList found = PostActions::qtMoviesInFolder(folder);
    for (QString &path : found)
        path = path.mid(folder.size() + 1);
    EXPECT_EQ(found,
              (QStringList{QStringLiteral("a.MOV"),
                           QStringLiteral("b.mp4"),
                           QStringLiteral("sub/.c.m4v"),
                           QStringLiteral("sub/deeper/d.qt")}));
    EXPECT_TRUE(PostActions::qtMoviesInFolder(m_folder + QStringLiteral("/missing")).isEmpty());
}

// The import document names each clip (markup characters escaped), its length in frames and its timing as the
// timing tool answers; an answer without three fields counts as 30 frames a second, not NTSC.
TEST_F(PostActionsTest, ImportDocumentOfTheClips)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("xmllint")))
        GTEST_SKIP() << "needs ffmpeg and xmllint";
    const QString amp = m_folder + QStringLiteral("/clips/A&B.mov");
    const QString plain = m_folder + QStringLiteral("/clips/C 2.mov");
    ASSERT_TRUE(makeMovie(amp, 12));
    ASSERT_TRUE(makeMovie(plain, 5));
    struct Case
    {
        QString answer;
        QString rate;
    };
    const Case cases[] = {
        {QStringLiteral("30 1 1"), QStringLiteral("<rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>")},
        {QStringLiteral("25 0"), QStringLiteral("<rate><ntsc>FALSE</ntsc><timebase>30</timebase></rate>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        QFile::remove(m_tools + QStringLiteral("/Lumtick.runs"));
        m_lumtick = standIn(m_tools, QStringLiteral("Lumtick"), c.answer);
        remakePostActions();
        const QString xml = postActions().xmlForClips({amp, plain});
        EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml "
                                                  "version=\"")));
        EXPECT_TRUE(
            xml.contains(QStringLiteral("<clip id =\"A&amp;B\"><name>A&amp;B</name><duration>12</duration>") + c.rate))
            << xml.toStdString();
        EXPECT_TRUE(xml.contains(QStringLiteral("<pathurl>file://localhost") + m_folder
                                 + QStringLiteral("/clips/C%202.mov</pathurl>")))
            << xml.toStdString();
        const QString file = m_folder + QStringLiteral("/import.xml");
        ASSERT_TRUE(testsupport::writeFile(file, xml.toUtf8()));
        EXPECT_EQ(testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}).exitCode, 0);
        const testsupport::ProcessResult duration = testsupport::run(
            QStringLiteral("xmllint"),
            {QStringLiteral("--xpath"), QStringLiteral("string(/xmeml/clip[name='A&B']/file/duration)"), file});
        EXPECT_EQ(QString::fromUtf8(duration.standardOutput).trimmed(), QStringLiteral("12"));
    }
    EXPECT_EQ(runsOf(m_lumtick), (QStringList{amp + QStringLiteral("|-timing"), plain + QStringLiteral("|-timing")}));
}

// A card goes through the transfer with every action on: each step leaves its trace and the status ends Done.
TEST_F(PostActionsTest, EveryActionAfterATransfer)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("unzip")))
        GTEST_SKIP() << "needs ffmpeg and unzip";
    recordDiskTool();
    setDestinations({m_folder + QStringLiteral("/dest1"), m_folder + QStringLiteral("/dest2")});
    QVariantList fields = preferences().metadataFields();
    QVariantMap reel = fields[1].toMap();
    reel.insert(QStringLiteral("useInSpreadsheet"), 1);
    reel.insert(QStringLiteral("qtMetadataKey"), QStringLiteral("com.apple.quicktime.reel"));
    fields[1] = reel;
    preferences().setMetadataFields(fields);
    for (const char *key : {"writeDoneFlag",
                            "actionProjectMetadata",
                            "actionEmbedQTMetadata",
                            "actionArchive",
                            "actionEject",
                            "actionSound",
                            "actionGrowl",
                            "actionBounceDock",
                            "actionArchiveType",
                            "actionSendFCP",
                            "actionShowFinder"})
        setPreference(key, 1);
    testsupport::FileManagerDouble fileManager;
    ASSERT_TRUE(fileManager.install());
    QString project;
    const auto editor = installEditorWithProject(&project);
    const QString card
        = makeCard(m_folder, QStringLiteral("CARD01"), {{QStringLiteral("PRIVATE/AVCHD/BDMV/INDEX.BDM"), 100}});
    ASSERT_TRUE(makeMovie(card + QStringLiteral("/CLIPS/A&B.mov"), 3));

    postActions();
    const auto volume = listVolume(card);
    m_controller->addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_TRUE(m_controller->waitForIdle(120000));

    EXPECT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    ASSERT_EQ(volume->destinations().size(), 2);
    const QString first = volume->destinations()[0];
    EXPECT_TRUE(QFileInfo::exists(card + QStringLiteral("/.kellicot")));
    EXPECT_TRUE(QFileInfo::exists(first + QStringLiteral("/checksums.txt")));
    for (const QString &root : {m_folder + QStringLiteral("/dest1"), m_folder + QStringLiteral("/dest2")}) {
        const QString sheet = root + QStringLiteral("/Shoot/Shoot Metadata.csv");
        EXPECT_EQ(readText(sheet).count(QLatin1Char('\n')), 2) << sheet.toStdString();
    }
    // Dovrin ran on the movie of each copy with the pair list.
    const QStringList dovrinRuns = runsOf(m_dovrin);
    ASSERT_EQ(dovrinRuns.size(), 2);
    for (int index = 0; index < 2; ++index)
        EXPECT_EQ(dovrinRuns[index],
                  volume->destinations()[index]
                      + QStringLiteral("/CLIPS/A&B.mov|\"com.apple.quicktime.reel\"=\"A001\";"));
    // The zip lies in the first copy under the volume's and the copy's names, and holds the copy without its
    // parent folder and without itself.
    const QString zip
        = first + QStringLiteral("/CARD01 ") + QFileInfo(first).fileName() + QStringLiteral(" Archive.zip");
    ASSERT_TRUE(QFileInfo::exists(zip)) << zip.toStdString();
    EXPECT_EQ(testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}).exitCode, 0);
    const QString listing
        = QString::fromUtf8(testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}).standardOutput);
    EXPECT_TRUE(listing.contains(QStringLiteral("CLIPS/A&B.mov\n"))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("Archive.zip"))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QFileInfo(first).fileName() + QLatin1Char('/'))) << listing.toStdString();
    EXPECT_TRUE(QDir(QFileInfo(first).path()).entryList(QDir::Hidden | QDir::Files).isEmpty()) << "no temporary left";
    // Eject, sound, notification and one request for attention.
    EXPECT_TRUE(readText(m_diskRuns).contains(QStringLiteral("eject ") + card + QLatin1Char('\n')))
        << readText(m_diskRuns).toStdString();
    EXPECT_EQ(m_sounds, QStringList{QStringLiteral("Glass.wav")});
    EXPECT_TRUE(m_notifications.contains(QStringLiteral("Transfer Complete|CARD01|Transfer Complete")));
    EXPECT_EQ(m_window.attentionRequests.load(), 1);
    EXPECT_EQ(fileManager.shownFolders(), QStringList{QUrl::fromLocalFile(first).toString(QUrl::FullyEncoded)});
    // The clips of the first copy went to the editor's project as one import.
    const QList<TWFinalCutProDouble::Request> imports = editor->requests(QStringLiteral("iXML"));
    TWFinalCutProDouble::uninstall();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].projectPath, project);
    EXPECT_TRUE(imports[0].xml.contains("<clip id =\"A&amp;B\"><name>A&amp;B</name><duration>3</duration>"))
        << imports[0].xml.toStdString();
    EXPECT_TRUE(imports[0].xml.contains(QUrl::toPercentEncoding(first, "/") + "/CLIPS/A%26B.mov</pathurl>"))
        << imports[0].xml.toStdString();
}

// Real cards: a FAT32 and an exFAT image, each on a loop device and mounted through FUSE under a volume root of the
// test, transferred to two destinations with verification and every action after it. Both copies hold the card
// (two clips of one name in two folders included) and check with md5sum from their folder; the card is ejected;
// mounted again, it carries a done flag that counts what was copied, so that it shows as Done.
TEST_F(PostActionsTest, FatAndExfatCardsThroughTheWholeEngine)
{
    QString whyNot;
    if (!testsupport::Mounts::canMountCards(&whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("unzip")))
        GTEST_SKIP() << "needs ffmpeg and unzip";
    const QString volumes = m_folder + QStringLiteral("/media");
    qputenv("TARNWELL_VOLUME_ROOTS", QFile::encodeName(volumes));
    setDestinations({m_folder + QStringLiteral("/dest1"), m_folder + QStringLiteral("/dest2")});
    for (const char *key : {"writeDoneFlag",
                            "actionProjectMetadata",
                            "actionEmbedQTMetadata",
                            "actionArchive",
                            "actionArchiveType",
                            "actionEject",
                            "actionSound",
                            "actionGrowl",
                            "actionBounceDock",
                            "actionShowFinder"})
        setPreference(key, 1);
    testsupport::FileManagerDouble fileManager;
    ASSERT_TRUE(fileManager.install());
    postActions();

    struct Card
    {
        const char *name;
        bool exfat;
    };
    for (const Card &kind : {Card{"FAT32", false}, Card{"EXFAT", true}}) {
        SCOPED_TRACE(kind.name);
        testsupport::Mounts mounts;
        const QString mountPoint = volumes + QLatin1Char('/') + QLatin1String(kind.name);
        const QString image = m_folder + QLatin1Char('/') + QLatin1String(kind.name) + QStringLiteral(".img");
        QString device;
        ASSERT_TRUE(kind.exfat
                        ? mounts.mountExfatCard(image, 96 * 1048576, QLatin1String(kind.name), mountPoint, &device)
                        : mounts.mountFatCard(image, 96 * 1048576, mountPoint, &device))
            << qPrintable(mounts.why());
        for (const QString &clip :
             {QStringLiteral("DCIM/100EOS5D/MVI_0001.MOV"), QStringLiteral("DCIM/101EOS5D/MVI_0001.MOV")})
            ASSERT_TRUE(makeMovie(mountPoint + QLatin1Char('/') + clip, 5));
        ASSERT_TRUE(writePatternFile(mountPoint + QStringLiteral("/MISC/BIG.DAT"), 45 * 1048576, 4));
        ASSERT_EQ(platform::DiskInfo::mountedRemovableVolumes(), QStringList{mountPoint});

        const auto volume = listVolume(mountPoint);
        EXPECT_EQ(volume->type(), 5) << "an EOS card";
        m_controller->addVolumeToQueue(volume);
        waitForJobs();
        ASSERT_TRUE(m_controller->waitForIdle(300000));
        ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
        ASSERT_EQ(volume->destinations().size(), 2);
        // Ejected: no longer mounted.
        EXPECT_TRUE(platform::DiskInfo::mountedRemovableVolumes().isEmpty());
        ASSERT_TRUE(mounts.remountCard(device, mountPoint, kind.exfat)) << qPrintable(mounts.why());
        for (const QString &copy : volume->destinations()) {
            QString differences;
            EXPECT_TRUE(treesEqual(mountPoint, copy, &differences, {QStringLiteral("* Archive.zip")}))
                << differences.toStdString();
            EXPECT_EQ(readChecksumFile(copy).size(), 3);
            EXPECT_TRUE(checksumFileChecks(copy, QStringLiteral("md5sum")));
        }
        const QString first = volume->destinations()[0];
        EXPECT_TRUE(QFileInfo::exists(first + QLatin1Char('/') + QLatin1String(kind.name) + QLatin1Char(' ')
                                      + QFileInfo(first).fileName() + QStringLiteral(" Archive.zip")));
        const QByteArray flag = testsupport::readFile(mountPoint + QStringLiteral("/.kellicot"));
        EXPECT_EQ(flag,
                  kellicot::TransferController::doneFlagContents(
                      kellicot::TransferController::countTransferable(mountPoint, false)));
        EXPECT_TRUE(flag.startsWith("files 3\n")) << flag.constData();
        const auto again = listVolume(mountPoint);
        m_controller->checkDoneFlagForVolume(again);
        EXPECT_EQ(again->status(), TWVolume::kStatusDone);
        m_controller->setDataArray({});
    }
    for (const QString &root : {m_folder + QStringLiteral("/dest1"), m_folder + QStringLiteral("/dest2")})
        EXPECT_EQ(readText(root + QStringLiteral("/Shoot/Shoot Metadata.csv")).count(QLatin1Char('\n')), 3);
    EXPECT_EQ(runsOf(m_dovrin).size(), 8) << "each clip of each copy of both cards";
    EXPECT_EQ(m_sounds.size(), 2);
    qunsetenv("TARNWELL_VOLUME_ROOTS");
}

// Without a destination only the eject, sound, notification, status and attention steps run; an imported folder
// never gets the done flag.
TEST_F(PostActionsTest, WithoutADestinationOnlyTheClosingStepsRun)
{
    recordDiskTool();
    for (const char *key : {"writeDoneFlag",
                            "actionEmbedQTMetadata",
                            "actionArchive",
                            "actionEject",
                            "actionSound",
                            "actionGrowl",
                            "actionBounceDock",
                            "actionShowFinder"})
        setPreference(key, 1);
    const QString folder = makeCard(m_folder, QStringLiteral("Imported"), {{QStringLiteral("clip.mov"), 10}});
    const auto volume = listVolume(folder, true);
    postActions().performPostActions(volume);
    EXPECT_EQ(volume->status(), TWVolume::kStatusDone);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.kellicot")));
    EXPECT_TRUE(runsOf(m_dovrin).isEmpty());
    EXPECT_TRUE(readText(m_diskRuns).contains(QStringLiteral("eject ") + folder));
    EXPECT_EQ(m_sounds.size(), 1);
    EXPECT_EQ(m_notifications.size(), 1);
    EXPECT_EQ(m_window.attentionRequests.load(), 1);
}

// A volume the user cancels while its post actions run (the window offers cancel while it finishes) stays Canceled
// instead of turning Done after its copies were removed.
TEST_F(PostActionsTest, ACancelWhileFinishingStaysCanceled)
{
    setPreference("actionSound", 1);
    std::shared_ptr<TWVolume> finishing;
    // The user cancels while the sound plays.
    platform::SystemSound::setPlayerForTesting([&](const QString &) {
        if (finishing)
            finishing->setStatus(TWVolume::kStatusCanceled);
    });
    const QString folder = makeCard(m_folder, QStringLiteral("Imported"), {{QStringLiteral("clip.mov"), 10}});
    finishing = listVolume(folder, true);
    postActions().performPostActions(finishing);
    EXPECT_EQ(finishing->status(), TWVolume::kStatusCanceled);
}

// A disk image archive without a custom folder ends up in the first copy, and the copy's name becomes an ignored
// volume so that the image, once mounted, is not offered as a card.
TEST_F(PostActionsTest, ImageArchiveGoesIntoTheCopyAndItsNameIsIgnored)
{
    setPreference("actionArchive", 1);
    setPreference("actionArchiveType", 0);
    const QString first = m_folder + QStringLiteral("/dest1/Shoot/Day 1 CARD");
    testsupport::writeFile(first + QStringLiteral("/clip.bin"), QByteArray(5000, 'x'));
    const auto volume = listVolume(makeCard(m_folder, QStringLiteral("CARD"), {{QStringLiteral("a"), 1}}));
    volume->setDestinations({first});
    postActions().performPostActions(volume);
    const QString image = first + QStringLiteral("/CARD Day 1 CARD Archive.dmg");
    EXPECT_TRUE(QFileInfo(image).isFile() && QFileInfo(image).size() > 0);
    EXPECT_TRUE(preferences().ignoredVolumes().contains(QStringLiteral("Day 1 CARD")));
    // A second run takes the next free name rather than replacing the first image.
    postActions().performPostActions(volume);
    EXPECT_TRUE(QFileInfo(first + QStringLiteral("/CARD Day 1 CARD Archive 2.dmg")).isFile());
    EXPECT_EQ(preferences().ignoredVolumes().count(QStringLiteral("Day 1 CARD")), 1);
}

// Only the mount point of a mounted removable volume is ever formatted: an imported folder is refused with the
// failure alert, and the Erase item comes back either way.
TEST_F(PostActionsTest, EraseRefusesAnythingButAMountedCard)
{
    recordDiskTool();
    const QString folder = makeCard(m_folder, QStringLiteral("Footage"), {{QStringLiteral("keep.mov"), 10}});
    platform::DiskInfo::setVolumeSource({[folder] { return QStringList{folder}; }, {}});
    const auto imported = listVolume(folder, true);
    postActions().eraseVolume(imported);
    ASSERT_TRUE(m_controller->waitForIdle(60000));
    platform::DiskInfo::resetVolumeSource();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/keep.mov")));
    EXPECT_FALSE(readText(m_diskRuns).contains(QStringLiteral("eraseVolume")));
    EXPECT_EQ(m_window.alerts.size(), 1);
    EXPECT_TRUE(m_window.alerts.contains(QStringLiteral("Unable to erase volume 'Footage'")));
    EXPECT_EQ(m_window.eraseItem, (QList<bool>{false, true}));

    // A card at a mounted volume's mount point goes to the disk tool.
    const QString card = makeCard(m_folder, QStringLiteral("CARD"), {{QStringLiteral("PRIVATE/AVCHD/x"), 1}});
    platform::DiskInfo::setVolumeSource({[card] { return QStringList{card}; }, {}});
    postActions().eraseVolume(listVolume(card));
    ASSERT_TRUE(m_controller->waitForIdle(60000));
    platform::DiskInfo::resetVolumeSource();
    EXPECT_TRUE(readText(m_diskRuns).contains(QStringLiteral("quiet eraseVolume MS-DOS CARD ") + card));
    EXPECT_TRUE(m_window.alerts.contains(QStringLiteral("'CARD' erased successfully")));
}

} // namespace

// The bundled tools themselves on a copied card: Dovrin writes the field's value into each copy (ffprobe reads it
// back, the card's movie stays as it was), Lumtick gives the import its 24 frames a second, and the checksum
// validator then shows the written copy as changed against the digest taken while copying.
TEST_F(PostActionsTest, TheBundledToolsWriteIntoAndTimeTheCopies)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    m_dovrin = QStringLiteral(TW_DOVRIN_PATH);
    m_lumtick = QStringLiteral(TW_LUMTICK_PATH);
    remakePostActions();
    setDestinations({m_folder + QStringLiteral("/dest1")});
    QVariantList fields = preferences().metadataFields();
    QVariantMap reel = fields[1].toMap();
    reel.insert(QStringLiteral("qtMetadataKey"), QStringLiteral("com.apple.quicktime.title"));
    fields[1] = reel;
    preferences().setMetadataFields(fields);
    setPreference("actionEmbedQTMetadata", 1);
    setPreference("actionSendFCP", 1);
    QString project;
    const auto editor = installEditorWithProject(&project);
    const QString card
        = makeCard(m_folder, QStringLiteral("CARD24"), {{QStringLiteral("PRIVATE/AVCHD/BDMV/INDEX.BDM"), 100}});
    const QString movie = card + QStringLiteral("/CLIPS/A001C001.mov");
    QDir().mkpath(QFileInfo(movie).path());
    ASSERT_EQ(testsupport::run(QStringLiteral("ffmpeg"),
                               {"-v",
                                "error",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc=size=64x48:rate=24",
                                "-frames:v",
                                "12",
                                "-c:v",
                                "mpeg4",
                                movie})
                  .exitCode,
              0);
    const auto title = [](const QString &path) {
        return QString::fromUtf8(
                   testsupport::run(
                       QStringLiteral("ffprobe"),
                       {"-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", path})
                       .standardOutput)
            .trimmed();
    };

    postActions();
    const auto volume = listVolume(card);
    m_controller->addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_TRUE(m_controller->waitForIdle(120000));
    const QList<TWFinalCutProDouble::Request> imports = editor->requests(QStringLiteral("iXML"));
    TWFinalCutProDouble::uninstall();

    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    const QString first = volume->destinations().value(0);
    const QString copy = first + QStringLiteral("/CLIPS/A001C001.mov");
    EXPECT_EQ(title(copy), QStringLiteral("A001"));
    EXPECT_TRUE(title(movie).isEmpty());
    ASSERT_EQ(imports.size(), 1);
    EXPECT_TRUE(imports[0].xml.contains("<timebase>24</timebase>")) << imports[0].xml.toStdString();
    EXPECT_TRUE(imports[0].xml.contains("<duration>12</duration>")) << imports[0].xml.toStdString();

    QHash<QString, kellicot::ChecksumValidator::Result> results;
    kellicot::ChecksumValidator::compareFolder(first, 0, [&](const kellicot::ChecksumValidator::Result &result) {
        results.insert(result.file.mid(first.size() + 1), result);
    });
    EXPECT_FALSE(results.value(QStringLiteral("CLIPS/A001C001.mov")).matches());
    EXPECT_FALSE(results.value(QStringLiteral("CLIPS/A001C001.mov")).sourceChecksum.isEmpty());
    EXPECT_TRUE(results.value(QStringLiteral("PRIVATE/AVCHD/BDMV/INDEX.BDM")).matches());
}

// A copy holding a file over 4 GiB (sparse, so it costs no disk) is archived as a ZIP64 file that unzip tests
// whole and that lists the file's full size. Just over the 32-bit limit is enough: every extra byte is compressed
// and tested again.
TEST_F(PostActionsTest, ZipArchiveOfAFileOverFourGiB)
{
    if (!testsupport::haveTool(QStringLiteral("unzip")) || !testsupport::haveTool(QStringLiteral("zipinfo")))
        GTEST_SKIP() << "needs unzip and zipinfo";
    setPreference("actionArchive", 1);
    setPreference("actionArchiveType", 1);
    const QString first = m_folder + QStringLiteral("/dest1/Shoot/Day 1 BIG");
    testsupport::writeFile(first + QStringLiteral("/CLIP.TXT"), QByteArray("small"));
    constexpr qint64 kBigBytes = (qint64{1} << 32) + 65537;
    {
        QFile big(first + QStringLiteral("/BIG.MXF"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(kBigBytes));
    }
    const auto volume = listVolume(makeCard(m_folder, QStringLiteral("BIGCARD"), {{QStringLiteral("a"), 1}}));
    volume->setDestinations({first});
    postActions().performPostActions(volume);
    const QString zip = first + QStringLiteral("/BIGCARD Day 1 BIG Archive.zip");
    QFile::remove(first + QStringLiteral("/BIG.MXF"));
    ASSERT_TRUE(QFileInfo(zip).isFile());
    EXPECT_EQ(testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}, 300000).exitCode, 0);
    const QString info = QString::fromUtf8(
        testsupport::run(QStringLiteral("zipinfo"), {QStringLiteral("-v"), zip, QStringLiteral("BIG.MXF")})
            .standardOutput);
    EXPECT_TRUE(info.contains(QStringLiteral("uncompressed size:                              4295032833 bytes")))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Zip64"), Qt::CaseInsensitive) || info.contains(QStringLiteral("0x0001")))
        << info.toStdString();
}
