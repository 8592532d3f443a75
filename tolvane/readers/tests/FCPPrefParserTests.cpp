/*
 * Tests the Final Cut Pro preference reader on small preference files made byte by byte. The
 * helpers build keys, values and binary gaps and join them into one file, which a load then reads
 * so that the resulting paths can be compared. The fixture replaces the boot volume's name, the
 * volume roots and the log output, so results do not hang on the machine's own disks. The cache
 * file outlives each parser, so a rewritten file can be answered from an old entry unless the
 * cache is removed or the file's date changes.
 */
#include "DiskInfo.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWFCPPrefParser.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

// Paths in failure messages as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// A key as Final Cut Pro stores it: its length, its name, then a few binary bytes.
QByteArray key(const char *name)
{
    // The length must fit the single prefix byte. key("render") gives 6, the six letters and four
    // binary bytes, 11 bytes in all.
    const QByteArray text(name);
    return QByteArray(1, char(text.size())) + text + QByteArray("\x01\x02\x03\x04", 4);
}

// A length-prefixed text run between binary bytes.
QByteArray value(const QByteArray &text)
{
    // Adds four bytes to the text. From 32 bytes on, the length is itself a printable character:
    // the 38 bytes of "Macintosh HD:Users:editor:Render Files" are prefixed with '&', so the
    // printable run starts one character before the path.
    return QByteArray("\x01", 1) + QByteArray(1, char(text.size())) + text + QByteArray("\x02\x03", 2);
}

QByteArray gap(int bytes)
{
    // 5 is a control character, so a gap parts two text runs without adding text.
    return QByteArray(bytes, '\x05');
}

// A preference file: a binary header, the blocks, and binary padding so that the scan reaches the last block.
QByteArray fcset(const QList<QByteArray> &blocks)
{
    // Offsets count here: the first block starts at byte 20 and each later one 7 bytes after the
    // end of the one before. Changing either number moves the values against the scan's windows
    // and so alters what the window cases test.
    QByteArray bytes = gap(20);
    for (const QByteArray &block : blocks)
        bytes += block + gap(7);
    return bytes + gap(40);
}

class FCPPrefParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::DiskInfo::VolumeSource source = platform::DiskInfo::systemVolumeSource();
        // Only the root name is replaced; the rest of the source stays the system's own. Paths
        // starting with "Macintosh HD" therefore count as boot volume paths on any machine.
        source.rootVolumeName = [] { return QStringLiteral("Macintosh HD"); };
        platform::DiskInfo::setVolumeSource(source);
        volumeRoot = testsupport::makeTempDir(QStringLiteral("volumes"));
        qputenv("TARNWELL_VOLUME_ROOTS", volumeRoot.toLocal8Bit());
        QDir().mkpath(volumeRoot + QStringLiteral("/Media"));
        // The sink holds a pointer to this fixture, so TearDown has to take it away before the
        // fixture is destroyed. The mutex covers lines logged from another thread while log()
        // copies the list.
        platform::SystemLog::setSinkForTesting([this](const QString &line) {
            const std::lock_guard lock(logMutex);
            logged << line;
        });
        QFile::remove(TWFCPPrefParser::cacheFilePath());
        prefsPath = testsupport::makeTempDir(QStringLiteral("fcp")) + QStringLiteral("/Final Cut Pro 7.0 Prefs.fcset");
    }
    void TearDown() override
    {
        platform::SystemLog::setSinkForTesting({});
        platform::DiskInfo::resetVolumeSource();
        qunsetenv("TARNWELL_VOLUME_ROOTS");
    }

    void setModified(qint64 seconds)
    {
        QFile file(prefsPath);
        // The time can be set only on an open file, and ReadWrite leaves the contents as they are.
        // A failed assertion ends this helper, not the calling test.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime));
    }
    void writePrefs(const QByteArray &bytes)
    {
        QFile file(prefsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    TWFCPPrefParser load(const std::optional<QStringList> &types = std::nullopt)
    {
        TWFCPPrefParser parser;
        parser.setPreferenceFilePath(prefsPath);
        parser.loadDataForTypes(types);
        return parser;
    }
    QString documents(const QString &rest) const
    {
        return TWLocalPaths::documentDirectory(true) + QStringLiteral("/Final Cut Pro Documents/") + rest;
    }
    QStringList log()
    {
        const std::lock_guard lock(logMutex);
        return logged;
    }

    QString volumeRoot;
    QString prefsPath;
    std::mutex logMutex;
    QStringList logged;
};

TEST_F(FCPPrefParserTest, ColonPathsBecomeFoldersOfTheBootVolumeOrOfAVolumeRoot)
{
    EXPECT_EQ(TWFCPPrefParser::formatPath(QStringLiteral("Macintosh HD:Users:editor:Render Files")),
              QStringLiteral("/Users/editor/Render Files"));
    EXPECT_EQ(TWFCPPrefParser::formatPath(QStringLiteral("Media:Renders")),
              volumeRoot + QStringLiteral("/Media/Renders"));
    // A length prefix and code-0 characters around the components go.
    const QString prefixed = QChar(char16_t(13)) + QStringLiteral("Media:Renders") + QChar(char16_t(0));
    EXPECT_EQ(TWFCPPrefParser::formatPath(prefixed), volumeRoot + QStringLiteral("/Media/Renders"));
    // A volume no root holds is placed under the first root.
    const QString second = testsupport::makeTempDir(QStringLiteral("roots2"));
    QDir().mkpath(second + QStringLiteral("/Other"));
    qputenv("TARNWELL_VOLUME_ROOTS", (volumeRoot + QLatin1Char(':') + second).toLocal8Bit());
    // Only the second root holds Other, so the lookup has to go past the first.
    EXPECT_EQ(TWFCPPrefParser::formatPath(QStringLiteral("Other:A")), second + QStringLiteral("/Other/A"));
    EXPECT_EQ(TWFCPPrefParser::formatPath(QStringLiteral("Gone:A")), volumeRoot + QStringLiteral("/Gone/A"));
}

TEST_F(FCPPrefParserTest, KeysTakeTheirFirstColonPathAndTheirFolderName)
{
    // For audiorender, "short" and "notapath-at-all" have no colon and are passed over; for
    // capture, ":leading:colon" has one but begins with it, so the next value counts.
    writePrefs(fcset({key("render"),
                      value("Macintosh HD:Users:editor:Render Files"),
                      key("audiorender"),
                      value("short"),
                      value("notapath-at-all"),
                      value("Media:FCP Audio"),
                      key("capture"),
                      value(":leading:colon"),
                      value("Media:Capture Scratch"),
                      key("scratch"),
                      value("Media:Scratch Here"),
                      key("searchLocations"),
                      value("Media:Somewhere Else")}));
    const TWFCPPrefParser parser = load();
    // This folder already ends in the key's own folder name, "Render Files", and gets nothing
    // added, whereas "FCP Audio" below gains "Audio Render Files".
    EXPECT_EQ(parser.renderPath(), QStringLiteral("/Users/editor/Render Files"));
    EXPECT_EQ(parser.audioRenderPath(), volumeRoot + QStringLiteral("/Media/FCP Audio/Audio Render Files"));
    EXPECT_EQ(parser.captureScratchPath(), volumeRoot + QStringLiteral("/Media/Capture Scratch"));
    EXPECT_EQ(parser.scratchPath(), volumeRoot + QStringLiteral("/Media/Scratch Here"));
    // Defaults fill the rest from the scratch folder; the dropped key sets nothing.
    EXPECT_EQ(parser.waveformCachePath(), volumeRoot + QStringLiteral("/Media/Scratch Here/Waveform Cache Files"));
    // The file has no audiocapture key, so that path falls back to the capture folder.
    EXPECT_EQ(parser.audioCaptureScratchPath(), parser.captureScratchPath());
    // The flag stands for an answer from the cache; a completed scan leaves it false.
    EXPECT_FALSE(parser.dataIsLoaded());
}

TEST_F(FCPPrefParserTest, ValuesAcrossWindowsAndShortRuns)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QString render;
    };
    const QString defaultRender = documents(QStringLiteral("Render Files"));
    // The two "Md:FCP" cases differ in position alone: gap(3) moves the text from byte 40 to byte
    // 43. In the last two, the junk run starts 498 and 698 bytes after the start of the render
    // key's block, on either side of the 600 limit.
    const QList<Case> cases{
        {"another volume",
         fcset({key("render"), value("Media:FCP")}),
         volumeRoot + QStringLiteral("/Media/FCP/Render Files")},
        // The run lies whole inside one window of the scan.
        {"a run under 8 characters", fcset({key("render") + gap(3), value("Md:FCP")}), defaultRender},
        // The run begins at the end of one window and goes on in the next.
        {"a short run continued",
         fcset({key("render"), value("Md:FCP")}),
         volumeRoot + QStringLiteral("/Md/FCP/Render Files")},
        {"a long path over several windows",
         fcset({key("render"), value("Macintosh HD:Users:editor:Projects:Spring Campaign 2011:Renders")}),
         QStringLiteral("/Users/editor/Projects/Spring Campaign 2011/Renders/Render Files")},
        {"a marker inside a window of values",
         fcset(
             {key("capture"), value("Media:Capture Scratch"), QByteArray("\x01", 1), key("render"), value("Media:R1")}),
         volumeRoot + QStringLiteral("/Media/R1/Render Files")},
        // The key is stored and dropped 401 to 600 characters on; later than 600 the scan ends without it.
        {"stored after 450",
         fcset({key("render"), value("Media:Stored"), gap(450), QByteArray("junk text run")}),
         volumeRoot + QStringLiteral("/Media/Stored/Render Files")},
        {"lost after 650",
         fcset({key("render"), value("Media:Stored"), gap(650), QByteArray("junk text run")}),
         defaultRender},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(TWFCPPrefParser::cacheFilePath());
        writePrefs(c.bytes);
        EXPECT_EQ(load().renderPath(), c.render);
    }
}

TEST_F(FCPPrefParserTest, ShortFilesGetNothingOrOnlyTheDefaults)
{
    // 15 bytes is one short of the smallest file that is scanned: not even defaults are set and no
    // cache is written, which must be checked before the next load creates it.
    writePrefs(QByteArray(15, 'x'));
    TWFCPPrefParser tooShort = load();
    EXPECT_TRUE(tooShort.renderPath().isEmpty());
    EXPECT_TRUE(tooShort.scratchPath().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(TWFCPPrefParser::cacheFilePath()));

    // 16 bytes are enough but hold no key, so the paths checked here come from the defaults under
    // the documents folder, and the result is cached too.
    writePrefs(QByteArray(16, 'x'));
    TWFCPPrefParser sixteen = load();
    EXPECT_EQ(sixteen.scratchPath(),
              TWLocalPaths::documentDirectory(true) + QStringLiteral("/Final Cut Pro Documents"));
    EXPECT_EQ(sixteen.renderPath(), documents(QStringLiteral("Render Files")));
    EXPECT_EQ(sixteen.audioRenderPath(), documents(QStringLiteral("Audio Render Files")));
    EXPECT_EQ(sixteen.autosavePath(), documents(QStringLiteral("Autosave Vault")));
    EXPECT_TRUE(QFileInfo::exists(TWFCPPrefParser::cacheFilePath()));
}

TEST_F(FCPPrefParserTest, DefaultsFollowTheFoldersThatAreSet)
{
    writePrefs(fcset({key("audiocapture"),
                      value("Media:Proj:Audio Capture Scratch"),
                      key("thumbnail"),
                      value("Media:Cache:Thumbnail Cache Files")}));
    const TWFCPPrefParser parser = load();
    const QString media = volumeRoot + QStringLiteral("/Media");
    // Each default comes from a neighbour that is set. Audio capture at Media/Proj/Audio Capture
    // Scratch makes its parent Media/Proj the capture folder, whose parent Media becomes the
    // scratch folder and holds the render files; the thumbnail folder's parent Media/Cache takes
    // the autosave and waveform folders.
    EXPECT_EQ(parser.captureScratchPath(), media + QStringLiteral("/Proj"));
    EXPECT_EQ(parser.scratchPath(), media);
    EXPECT_EQ(parser.autosavePath(), media + QStringLiteral("/Cache/Autosave Vault"));
    EXPECT_EQ(parser.waveformCachePath(), media + QStringLiteral("/Cache/Waveform Cache Files"));
    EXPECT_EQ(parser.renderPath(), media + QStringLiteral("/Render Files"));
}

TEST_F(FCPPrefParserTest, ALoadForRenderAloneEndsAtTheRenderKey)
{
    const QByteArray bytes = fcset({key("render"), value("Media:R"), key("capture"), value("Media:C")});
    writePrefs(bytes);
    const TWFCPPrefParser renderOnly = load(QStringList{QStringLiteral("render")});
    EXPECT_EQ(renderOnly.renderPath(), volumeRoot + QStringLiteral("/Media/R/Render Files"));
    EXPECT_EQ(renderOnly.captureScratchPath(), documents(QStringLiteral("Capture Scratch")));
    // Without this, the cached result of the short load could answer with its default capture
    // folder.
    QFile::remove(TWFCPPrefParser::cacheFilePath());
    EXPECT_EQ(load().captureScratchPath(), volumeRoot + QStringLiteral("/Media/C/Capture Scratch"));
}

TEST_F(FCPPrefParserTest, TheCacheAnswersUntilThePreferenceFileChanges)
{
    // The other reader's entry, made earlier.
    QVariantMap express{{QStringLiteral("modDate"), QDateTime::fromSecsSinceEpoch(1000000000, QTimeZone::utc())},
                        {QStringLiteral("render"), QStringLiteral("/express/Render Files")}};
    // Put there first so that the checks below can show that writing the Final Cut Pro entry keeps
    // this one.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        QVariantMap{{QStringLiteral("Final Cut Express"), express}}, TWFCPPrefParser::cacheFilePath(), nullptr, true));
    writePrefs(fcset({key("render"), value("Media:First")}));
    // A fixed date makes the cached value predictable: 1300000000 seconds after the epoch is
    // 2011-03-13T07:06:40Z, the text looked for below.
    setModified(1300000000);
    EXPECT_FALSE(load().dataIsLoaded());

    QProcess plistutil;
    // The check goes through an outside program, so it does not rest on the PropertyList code
    // alone. plistutil has to be installed, or waitForFinished fails the test.
    plistutil.start(
        QStringLiteral("plistutil"),
        {QStringLiteral("-i"), TWFCPPrefParser::cacheFilePath(), QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    const QString xml = QString::fromUtf8(plistutil.readAllStandardOutput());
    EXPECT_TRUE(xml.contains(QStringLiteral("<key>Final Cut Pro</key>"))) << qPrintable(xml);
    EXPECT_TRUE(xml.contains(QStringLiteral("<date>2011-03-13T07:06:40Z</date>"))) << qPrintable(xml);
    EXPECT_TRUE(xml.contains(volumeRoot + QStringLiteral("/Media/First/Render Files"))) << qPrintable(xml);
    EXPECT_TRUE(xml.contains(QStringLiteral("/express/Render Files"))) << qPrintable(xml);

    // Rewritten with the same date, the file is not read again.
    writePrefs(fcset({key("render"), value("Media:Second")}));
    // Puts back the date that writing the file changed; with equal dates the cache still answers
    // First although the file now says Second.
    setModified(1300000000);
    const TWFCPPrefParser cached = load();
    EXPECT_TRUE(cached.dataIsLoaded());
    EXPECT_EQ(cached.renderPath(), volumeRoot + QStringLiteral("/Media/First/Render Files"));

    // Touched, it is.
    setModified(1300000100);
    const TWFCPPrefParser rescanned = load();
    EXPECT_FALSE(rescanned.dataIsLoaded());
    EXPECT_EQ(rescanned.renderPath(), volumeRoot + QStringLiteral("/Media/Second/Render Files"));
    const QVariantMap cache = platform::PropertyList::readFile(TWFCPPrefParser::cacheFilePath())->toMap();
    EXPECT_EQ(cache.value(QStringLiteral("Final Cut Express")).toMap().value(QStringLiteral("render")),
              QStringLiteral("/express/Render Files"));
}

TEST_F(FCPPrefParserTest, ThePreferenceFileIsNamedByTheBundlesVersion)
{
    const QString bundle = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Final Cut Pro.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    const QString info = bundle + QStringLiteral("/Contents/Info.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("7.0.3")}}, info));
    TWFCPPrefParser parser;
    EXPECT_EQ(parser.fcpBundlePath(), bundle);
    EXPECT_EQ(parser.preferenceFilePath(),
              TWLocalPaths::prefsDirectory(true)
                  + QStringLiteral("/Final Cut Pro User Data/Final Cut Pro 7.0 Prefs.fcset"));

    // Without a version there is no preference file, and the load sets nothing.
    ASSERT_TRUE(
        platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("CFBundleName"), QStringLiteral("x")}}, info));
    // A new parser is needed, as the first has already worked out its path and keeps it.
    TWFCPPrefParser noVersion;
    noVersion.loadData();
    EXPECT_TRUE(noVersion.renderPath().isEmpty());
    EXPECT_TRUE(log().contains(QStringLiteral("Unable to locate Final Cut Pro version number.")))
        << qPrintable(log().join('\n'));
    // The message ends in a space because the path after it is empty, and contains() compares
    // whole lines.
    EXPECT_TRUE(log().contains(QStringLiteral("Unable to load Final Cut Pro preference file ")))
        << qPrintable(log().join('\n'));
    QDir(bundle).removeRecursively();
}

} // namespace
