// The watch set-up: each source the settings switch on (Final Cut Pro's render folder from its preferences, Avid
// volumes, the media encoder's queue, Premiere's preview folders, watch folders), volumes coming and going, the
// Premiere refresh, and the settings writer.
#include "AgentTestSupport.h"

#include "DiskInfo.h"
#include "MainThread.h"
#include "NotificationServerDouble.h"
#include "PropertyList.h"
#include "TWFCPPrefParser.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWPremiere.h"
#include "TolvaneSettings.h"
#include "Workspace.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>

using agenttest::RecordingController;
using agenttest::TestClock;
using agenttest::writeFile;
namespace keys = tolvane::keys;

namespace {

// Final Cut Pro's preference bytes naming a render folder (key and value as length-prefixed strings).
QByteArray fcsetNaming(const QByteArray &hfsPath)
{
    // Each string starts with a byte giving its length: 6 for "render", and 30 for "Media:FCP
    // Renders:Render Files". The path's length has one byte to fit in, so the path can be at most
    // 255 bytes long.
    return QByteArray(20, '\x05') + "\x06render\x01\x02\x03\x04" + QByteArray(7, '\x05') + "\x01"
           + QByteArray(1, char(hfsPath.size())) + hfsPath + "\x02\x03" + QByteArray(40, '\x05');
}

QString mountLine(int id, const QString &mountPoint)
{
    // The first arg fills every %1, so id 2 becomes the mount's id, its minor device number and
    // the end of /dev/sdx2. Blanks part the fields and the mount point goes in unescaped, so it
    // must hold no blank.
    return QStringLiteral("%1 1 8:%1 / %2 rw,relatime shared:1 - exfat /dev/sdx%1 rw\n").arg(id).arg(mountPoint);
}

// Gives each test its own volumes folder, mount table, settings bundle and clock. The watch list
// belongs to a controller shared by the whole process, so TearDown stops the watching before the
// next test. The paths from m_media to m_watch stay empty until makeSources has run.
class WatchSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bundle = agenttest::makeSettingsApplication();
        m_clock = std::make_shared<TestClock>();
        m_env = agenttest::testEnvironment(m_clock, m_bundle);
        m_volumes = testsupport::makeTempDir(QStringLiteral("media"));
        m_mountTable = testsupport::makeTempDir(QStringLiteral("mounts")) + QStringLiteral("/mountinfo");
        // Only the root is mounted at first; a test mounts a volume by writing the table again.
        writeMounts({});
        qputenv("TARNWELL_VOLUME_ROOTS", m_volumes.toLocal8Bit());
        qputenv("TARNWELL_MOUNTINFO", m_mountTable.toLocal8Bit());
        // No Premiere version is reported, whatever the test machine has installed.
        TWPremiere::setVersionLookup([] { return QStringList(); });
        // A cache file left by an earlier test must not answer for the preferences this test
        // writes.
        QFile::remove(TWFCPPrefParser::cacheFilePath());
    }
    void TearDown() override
    {
        TWFSEvents::sharedController()->stopWatching();
        qunsetenv("TARNWELL_VOLUME_ROOTS");
        qunsetenv("TARNWELL_MOUNTINFO");
        TWPremiere::setVersionLookup({});
    }
    void writeMounts(const QStringList &volumes)
    {
        // The table is replaced as a whole, so a volume left out of the list is unmounted even
        // though its folder is still on the disk. The root keeps id 1 and the volumes count up
        // from 2.
        QString table = mountLine(1, QStringLiteral("/"));
        int id = 2;
        for (const QString &volume : volumes)
            table += mountLine(id++, volume);
        writeFile(m_mountTable, table.toUtf8());
    }
    // The order of the paths counts too, since the tests compare whole lists.
    static QStringList watched() { return TWFSEvents::sharedController()->watchPaths(); }

    // Every kind of render folder, as the editors and the encoder leave them.
    void makeSources()
    {
        // The bundle's version, 7.0.3, goes with the 7.0 in the name of the preferences file
        // written below, so change the two together. ASSERT_TRUE returns without a value when it
        // fails, which is why this function must stay void.
        const QString fcp = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Final Cut Pro.app");
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("7.0.3")}},
            fcp + QStringLiteral("/Contents/Info.plist"),
            nullptr,
            true));
        // The last part of this path is the volume name that the preferences give as "Media:", so
        // "Media:FCP Renders:Render Files" leads to the FCP Renders/Render Files folder made here.
        // The folders exist before the mount table lists the volume.
        m_media = m_volumes + QStringLiteral("/Media");
        QDir().mkpath(m_media + QStringLiteral("/Avid MediaFiles/MXF/1"));
        QDir().mkpath(m_media + QStringLiteral("/FCP Renders/Render Files"));
        writeFile(TWLocalPaths::prefsDirectory(true)
                      + QStringLiteral("/Final Cut Pro User Data/Final Cut Pro 7.0 Prefs.fcset"),
                  fcsetNaming("Media:FCP Renders:Render Files"));
        writeMounts({m_media});
        m_ame = TWLocalPaths::prefsDirectory(true) + QStringLiteral("/Adobe/Adobe Media Encoder/5.0");
        // The encoder's folder starts without a log; a test writes the log once the watch is in
        // place.
        QDir().mkpath(m_ame);
        const QString projects = testsupport::makeTempDir(QStringLiteral("projects"));
        m_spots = projects + QStringLiteral("/Spots");
        m_features = projects + QStringLiteral("/Features");
        // Only the project files are made. The Adobe Premiere Pro Preview Files folders beside
        // them are not created here, yet the tests expect them in the watch list.
        writeFile(m_spots + QStringLiteral("/Spot.prproj"), "<PremiereData/>");
        writeFile(m_features + QStringLiteral("/Feature.prproj"), "<PremiereData/>");
        writePremierePrefs({m_spots + QStringLiteral("/Spot.prproj"), m_features + QStringLiteral("/Feature.prproj")});
        m_watch = testsupport::makeTempDir(QStringLiteral("watch"));
    }
    static void writePremierePrefs(const QStringList &projects)
    {
        // The file is replaced on each call, so projects from an earlier call drop out of the
        // recent list. Elements are numbered from 0: two projects give Document.0 and Document.1.
        // Paths go in without XML escaping and must not hold "&" or "<".
        QByteArray xml = "<PremiereData><Preferences><Properties>";
        for (qsizetype i = 0; i < projects.size(); ++i)
            xml += QStringLiteral("<BE.Prefs.MRU.Document.%1>%2</BE.Prefs.MRU.Document.%1>")
                       .arg(i)
                       .arg(projects[i])
                       .toUtf8();
        writeFile(TWLocalPaths::appSupportDirectory(true)
                      + QStringLiteral("/Adobe/Premiere Pro/7.0/Adobe Premiere Pro Prefs"),
                  xml + "</Properties></Preferences></PremiereData>");
    }
    QVariantMap everything() const
    {
        // Call makeSources first, or the watch folder entry is an empty path.
        return {{keys::watchFCPRenders, 1},
                {keys::watchAvidRenders, 1},
                {keys::watchAMEQueue, 1},
                {keys::watchPremiereRenders, 1},
                {keys::watchFolders, QVariantList{m_watch}}};
    }

    QString m_bundle;
    std::shared_ptr<TestClock> m_clock;
    tolvanehelper::AgentEnvironment m_env;
    QString m_volumes;
    QString m_mountTable;
    QString m_media;
    QString m_ame;
    QString m_spots;
    QString m_features;
    QString m_watch;
};

TEST_F(WatchSetupTest, EverySourceIsWatchedAndAMovieSettlingInEachIsToldAsItsKind)
{
    makeSources();
    // The settings must be stored before setup, which takes its choice of watches from them.
    agenttest::writeSettings(everything());
    RecordingController c(m_env);
    c.setup();
    const QString renders = m_media + QStringLiteral("/FCP Renders/Render Files");
    EXPECT_EQ(c.fcpRenderPath(), renders);
    const QString spotsPreviews = m_spots + QStringLiteral("/Adobe Premiere Pro Preview Files");
    EXPECT_EQ(c.premierePaths(),
              (QStringList{spotsPreviews, m_features + QStringLiteral("/Adobe Premiere Pro Preview Files")}));
    EXPECT_TRUE(c.isPremiereRefreshRunning());
    // One setup call yields this exact order: the Final Cut Pro preferences folder and the render
    // folder it names, Avid, the encoder, the Premiere previews in project order, then the watch
    // folders.
    EXPECT_EQ(watched(),
              (QStringList{TWLocalPaths::prefsDirectory(true) + QStringLiteral("/Final Cut Pro User Data"),
                           renders,
                           m_media + QStringLiteral("/Avid MediaFiles"),
                           m_ame,
                           spotsPreviews,
                           m_features + QStringLiteral("/Adobe Premiere Pro Preview Files"),
                           m_watch}));

    // The movies are written after setup, so they arrive as changes in folders already watched.
    // The Avid file lies two levels below the watched Avid MediaFiles folder, and the Final Cut
    // Pro movie gets its project name, Launch Spot, from the folder around it.
    agenttest::writeFileOfSize(renders + QStringLiteral("/Launch Spot/Sequence 1.mov"), 200000);
    agenttest::writeFileOfSize(m_media + QStringLiteral("/Avid MediaFiles/MXF/1/V01A23.mxf"), 200000);
    agenttest::writeFileOfSize(spotsPreviews + QStringLiteral("/Spot.PRV/Rendered.mov"), 200000);
    // The log is written as the encoder's kind of text, UTF-16 with the low byte first and CR LF
    // line ends.
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    writeFile(m_ame + QStringLiteral("/AMEEncodingLog.txt"),
              utf16(QStringLiteral("Encoding Spot.mov\r\nFile Successfully Encoded\r\n\r\nQueue Stopped\r\n")));
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return c.finished.size() >= 4; }, 50, 30000));
    // Records with the same type overwrite each other here. If the first four were two fcpRender,
    // one avidRender and one ameQueue, the map would hold three keys and the size check would
    // fail.
    QHash<QString, QVariantMap> byType;
    for (const QVariantMap &record : c.finished)
        byType.insert(record.value(QStringLiteral("type")).toString(), record);
    EXPECT_EQ(byType.keys().size(), 4);
    EXPECT_EQ(byType.value(QStringLiteral("fcpRender")).value(QStringLiteral("projectName")),
              QStringLiteral("Launch Spot"));
    EXPECT_EQ(byType.value(QStringLiteral("avidRender")).value(QStringLiteral("watchFilename")),
              QStringLiteral("V01A23.mxf"));
    EXPECT_EQ(byType.value(QStringLiteral("premiereRender")).value(QStringLiteral("projectName")),
              QStringLiteral("Spot"));
    EXPECT_EQ(byType.value(QStringLiteral("ameQueue")).value(QStringLiteral("watchFilename")),
              QStringLiteral("AMEEncodingLog.txt"));
}

TEST_F(WatchSetupTest, WatchesSwitchedOffAreGoneAfterTheNextSetUp)
{
    makeSources();
    agenttest::writeSettings(everything());
    RecordingController c(m_env);
    c.setup();
    // The keys stay in the settings with values that mean off, once as the number 0 and once as
    // the text "0", so both forms are tried.
    QVariantMap fewer = everything();
    fewer.insert(keys::watchFCPRenders, 0);
    fewer.insert(keys::watchAvidRenders, QStringLiteral("0"));
    fewer.insert(keys::watchFolders, QVariantList());
    agenttest::writeSettings(fewer);
    // The second setup on the same controller has to drop old watches as well as add new ones. The
    // Final Cut Pro preferences folder goes together with the render folder.
    c.setup();
    EXPECT_TRUE(c.fcpRenderPath().isEmpty());
    EXPECT_EQ(watched(),
              (QStringList{m_ame,
                           m_spots + QStringLiteral("/Adobe Premiere Pro Preview Files"),
                           m_features + QStringLiteral("/Adobe Premiere Pro Preview Files")}));
}

TEST_F(WatchSetupTest, AvidVolumesAreWatchedAsTheyComeAndGo)
{
    const QString card = m_volumes + QStringLiteral("/CARD");
    const QString other = m_volumes + QStringLiteral("/OTHER");
    // Both folders are on the disk from the start but not in the mount table, so nothing is
    // watched until the table lists them.
    QDir().mkpath(card + QStringLiteral("/Avid MediaFiles"));
    QDir().mkpath(other);
    agenttest::writeSettings({{keys::watchAvidRenders, 1}});
    RecordingController c(m_env);
    c.start();
    c.setup();
    EXPECT_TRUE(watched().isEmpty());

    writeMounts({card, other});
    const QString folder = card + QStringLiteral("/Avid MediaFiles");
    // No further setup call is made: the change to the table alone must bring the watch. OTHER is
    // mounted at the same time but has no Avid MediaFiles folder, so the exact list below holds
    // CARD's folder only.
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return watched().contains(folder); }, 20, 10000));
    EXPECT_EQ(watched(), QStringList{folder});
    writeMounts({other});
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return watched().isEmpty(); }, 20, 10000));

    // Switched off, a volume that comes is not watched.
    agenttest::writeSettings({{keys::watchAvidRenders, 0}});
    c.setup();
    writeMounts({card, other});
    // There is no event to wait for when nothing should happen, so the test gives the controller a
    // fixed 1.5 seconds in which it could wrongly add the folder.
    agenttest::waitMs(1500);
    EXPECT_TRUE(watched().isEmpty());
}

TEST_F(WatchSetupTest, ThePremiereRefreshAddsNewFoldersAndStopsOnceSwitchedOff)
{
    makeSources();
    agenttest::writeSettings({{keys::watchPremiereRenders, 1}});
    RecordingController c(m_env);
    // The interval is set before setup, because setup is what starts the refresh.
    c.setPremiereRefreshIntervalMs(200);
    c.setup();
    ASSERT_TRUE(c.isPremiereRefreshRunning());
    const QString trailers = testsupport::makeTempDir(QStringLiteral("Trailers"));
    writeFile(trailers + QStringLiteral("/Trailer.prproj"), "<PremiereData/>");
    // The new list names only the Trailer project, so premierePaths shrinks to one entry, while
    // the watch list grows from two to three.
    writePremierePrefs({trailers + QStringLiteral("/Trailer.prproj")});
    const QString previews = trailers + QStringLiteral("/Adobe Premiere Pro Preview Files");
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return c.premierePaths() == QStringList{previews}; }, 20, 5000));
    // Folders that dropped out of the list stay watched.
    EXPECT_EQ(watched(),
              (QStringList{m_spots + QStringLiteral("/Adobe Premiere Pro Preview Files"),
                           m_features + QStringLiteral("/Adobe Premiere Pro Preview Files"),
                           previews}));

    // Setup is not called again: the running refresh must read the changed setting and stop
    // itself.
    agenttest::writeSettings({{keys::watchPremiereRenders, 0}});
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return !c.isPremiereRefreshRunning(); }, 20, 5000));
}

TEST_F(WatchSetupTest, TheSettingsWriterKeepsEveryOtherKey)
{
    agenttest::writeSettings({{keys::watchFolders, QVariantList{m_volumes}}, {keys::notifySound, 0}});
    RecordingController c(m_env);
    EXPECT_TRUE(c.setObjectForPreferenceDictionaryKey(1, keys::watchQmaster));
    // An invalid value and an empty key are both refused, and the 1 stored before them is still
    // there afterwards.
    EXPECT_FALSE(c.setObjectForPreferenceDictionaryKey(QVariant(), keys::watchQmaster));
    EXPECT_FALSE(c.setObjectForPreferenceDictionaryKey(1, QString()));
    EXPECT_EQ(c.objectForPreferenceDictionaryKey(keys::watchQmaster).toInt(), 1);
    EXPECT_EQ(c.objectForPreferenceDictionaryKey(keys::notifySound).toInt(), 0);
    EXPECT_EQ(tolvane::TolvaneSettings::stringListForKey(keys::watchFolders), QStringList{m_volumes});
}

// The program started from its bundle on the test's bus: every watch set up from the editors' own files, a render
// settling in each kind of folder told once as its kind, and the service manager's stop recorded as a normal end.
TEST_F(WatchSetupTest, TheProgramWatchesEverySourceAndEndsNormallyOnSIGTERM)
{
    // The notices travel over the session bus, so the double must be installed there before the
    // program starts.
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    testsupport::NotificationServerDouble notifications;
    ASSERT_TRUE(notifications.install());
    makeSources();
    QVariantMap settings = everything();
    settings.insert(keys::notifyGrowl, 1);
    settings.insert(keys::notifySound, 0);
    agenttest::writeSettings(settings);
    const QString log = TWLog::logFolder() + QStringLiteral("/TolvaneHelper.1.log");
    // With the old log gone, the lines waited for below can only come from this run.
    QFile::remove(log);
    const auto logText = agenttest::programLog;

    QProcess helper;
    // The child inherits the volume and mount table variables set in SetUp, so it sees the same
    // test volumes. The offscreen platform is only a default and lets it start without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(TW_TOLVANEHELPER_PROGRAM), {});
    ASSERT_TRUE(helper.waitForStarted());
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] { return logText().contains(QStringLiteral("Watching Premiere renders")); }, 50, 30000))
        << qPrintable(log);
    const QString text = logText();
    const QString renders = m_media + QStringLiteral("/FCP Renders/Render Files");
    for (const QString &line : {QStringLiteral("Setting up..."),
                                QStringLiteral("Watching FCP render folder ") + renders,
                                QStringLiteral("Watching Avid renders"),
                                QStringLiteral("AME paths: "),
                                QStringLiteral("Watching Premiere renders")})
        EXPECT_TRUE(text.contains(line)) << qPrintable(line);
    agenttest::waitMs(1000); // the watches are in place

    // Each kind is told by its description.
    auto count = [&](const QString &body) {
        int n = 0;
        for (const auto &shown : notifications.shown())
            n += shown.summary == QStringLiteral("Render Complete") && shown.body == body ? 1 : 0;
        return n;
    };
    // One render at a time: notices closer than 5 seconds are kept quiet. A render is told no sooner than the
    // settling and size waits after its last write (6 s), so the next one may be written once the last is told.
    static_assert(tolvanehelper::AppController::kSettleMs / 1000 + tolvanehelper::AppController::kSizeWaitSeconds
                  > tolvanehelper::AppController::kQuietNoticeSeconds);
    // Each entry pairs the body of the expected notice with the write that causes it. The writes
    // are stored as functions so that none happens before its turn.
    const QList<std::pair<QString, std::function<void()>>> renders_{
        {QStringLiteral("Project: Launch Spot"),
         [&] { agenttest::writeFileOfSize(renders + QStringLiteral("/Launch Spot/Sequence 1.mov"), 200000); }},
        {QStringLiteral("File: V01A23.mxf"),
         [&] { agenttest::writeFileOfSize(m_media + QStringLiteral("/Avid MediaFiles/MXF/1/V01A23.mxf"), 200000); }},
        {QStringLiteral("File: Spot"),
         [&] {
             agenttest::writeFileOfSize(
                 m_spots + QStringLiteral("/Adobe Premiere Pro Preview Files/Spot.PRV/Rendered.mov"), 200000);
         }},
        {QStringLiteral("Adobe Media Encoder queue finished"),
         [&] {
             QStringEncoder utf16(QStringEncoder::Utf16LE);
             // This log has no line for a finished file; "Queue Stopped" is enough for the notice.
             writeFile(m_ame + QStringLiteral("/AMEEncodingLog.txt"),
                       utf16(QStringLiteral("Encoding\r\nQueue Stopped\r\n")));
         }},
    };
    for (const auto &[summary, write] : renders_) {
        write();
        // The init-capture is there because summary is a structured binding, which not every
        // compiler lets a lambda capture directly.
        ASSERT_TRUE(platform::MainThread::runUntil([&, &summary = summary] { return count(summary) >= 1; }, 50, 60000))
            << qPrintable(summary) << qPrintable(logText().right(1500));
    }
    // The wait outlasts the 5-second quiet time after the last notice.
    agenttest::waitMs(5500); // nothing told twice
    for (const auto &[summary, write] : renders_)
        EXPECT_EQ(count(summary), 1) << qPrintable(summary);
    // The total also rules out notices with any other text.
    EXPECT_EQ(notifications.shown().size(), 4);

    // The service manager stops the agent: its end is stored after its start.
    helper.terminate();
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    const QString defaults = TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.TolvaneHelper.plist");
    QProcess plistutil;
    // A separate tool turns the stored file into XML, so the check does not rest on the agent's
    // own reading of it.
    plistutil.start(QStringLiteral("plistutil"),
                    {QStringLiteral("-i"), defaults, QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    const std::optional<QVariant> stored = platform::PropertyList::fromData(plistutil.readAllStandardOutput());
    ASSERT_TRUE(stored.has_value()) << qPrintable(defaults);
    // A missing key gives an invalid date, which the checks below catch. An exit left over from an
    // earlier run would lie before this launch and fail the comparison.
    const QDateTime launch = stored->toMap().value(QStringLiteral("launch")).toDateTime();
    const QDateTime exit = stored->toMap().value(QStringLiteral("exit")).toDateTime();
    ASSERT_TRUE(launch.isValid());
    ASSERT_TRUE(exit.isValid());
    EXPECT_GE(exit, launch);
}

} // namespace
