// The exporters against ffprobe: every exporter and video codec writes a file that reads back with the
// chosen codec, size, rate and duration; cancelled and failed exports leave nothing behind; settings keep
// their values through a property list.
#include "MovieExporter.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::ExportResult;
using platform::MovieExporters;

namespace {

// One second of 64×48 video at 25 fps with stereo sound at 48 kHz.
QString makeFixture(const QString &folder)
{
    // An empty return value means ffmpeg failed; SetUp turns that into a fatal failure, so no test
    // body runs without its source.
    const QString path = folder + QStringLiteral("/source.mov");
    // The fixed options hold no spaces of their own and can be split at each one; the path is
    // appended after the split, so a folder name with a space stays one argument. The sine source
    // is mono, and "-ac 2" makes it stereo.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"),
        QStringLiteral("-hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -f lavfi "
                       "-i sine=frequency=440:duration=1:sample_rate=48000 -ac 2 -c:v mpeg4 -q:v 2 -c:a pcm_s16le")
                .split(QLatin1Char(' '))
            << path);
    return result.exitCode == 0 ? path : QString();
}

// What ffprobe says of a file, one JSON object for each kind of stream. An object stays empty when
// the file has no such stream, which is how the tests check that sound or video is absent. With
// two streams of one kind, the later one replaces the earlier.
struct Probe
{
    QJsonObject video;
    QJsonObject sound;
    int streamCount = 0;
};

// The exit code is not looked at: a file ffprobe cannot read comes back with both objects empty,
// and the caller's comparison of codec names then fails.
Probe probe(const QString &path)
{
    Probe result;
    const testsupport::ProcessResult run = testsupport::run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"),
         QStringLiteral("error"),
         QStringLiteral("-show_entries"),
         QStringLiteral(
             "stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,duration,nb_frames"),
         QStringLiteral("-of"),
         QStringLiteral("json"),
         path});
    // Qt's JSON calls pass emptiness along: output that does not parse gives a null document, then
    // an empty object, then an empty array, and the loop below does nothing.
    const QJsonArray streams
        = QJsonDocument::fromJson(run.standardOutput).object().value(QStringLiteral("streams")).toArray();
    result.streamCount = int(streams.size());
    for (const QJsonValue &stream : streams) {
        const QJsonObject object = stream.toObject();
        if (object.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
            result.video = object;
        else if (object.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            result.sound = object;
    }
    return result;
}

// Names in a folder, hidden ones included.
QStringList folderEntries(const QString &folder)
{
    // Hidden names are needed because a temporary file may start with a dot, and QDir leaves those
    // out by default. Sorting by name lets callers compare the whole list with a fixed one and
    // take the first entry as the lowest frame number.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test a folder holding nothing but source.mov. The tests for leftovers compare the
// folder's complete contents, so another file made here must be added to their expected lists too.
class MovieExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so a machine without the tools
        // reports a skip and not a failure.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
        m_folder = testsupport::makeTempDir(QStringLiteral("export"));
        m_source = makeFixture(m_folder);
        ASSERT_FALSE(m_source.isEmpty());
    }

    QString m_folder;
    QString m_source;
};

// One export and what ffprobe must report for it. The settings hold only what differs from the
// exporter's defaults; the expected values are in ffprobe's spelling, so a rate is a fraction:
// 29.97 is expected as "30000/1001".
struct ExportCase
{
    const char *exporter;
    QVariantMap settings;
    const char *videoCodec; // empty: no video stream
    int width;
    int height;
    const char *frameRate;
    const char *soundCodec; // empty: no sound stream
    int sampleRate;
    int channels;
};

} // namespace

// Runs each row of the table through a real export, checks the progress reports, then compares the
// file's streams with the row. A new row needs no other code.
TEST_F(MovieExporterTest, EachExporterWritesWhatWasChosen)
{
    // The h264 rows depend on this because one of them passes no settings at all and still expects
    // h264, which can hold only where h264 is the default of the MPEG-4 exporter.
    const bool h264 = MovieExporters::defaultSettings(QStringLiteral("MPEG-4")).value(QStringLiteral("videoCodec"))
                      == QStringLiteral("h264");
    // The first row has no settings and so pins the defaults: ProRes and 16-bit sound at the
    // source's own size and rates. The codec written is not always the name of the setting:
    // "prores_4444" reads back as "prores", "dnxhr_sq" as "dnxhd" and "2vuy" as "rawvideo". The
    // DNxHR row enlarges the picture to 256×144, since the 64×48 source is too small for that
    // encoder. Wave stores little-endian samples and AIFF big-endian ones, hence "pcm_s16le" and
    // "pcm_s24be".
    std::vector<ExportCase> cases = {
        {"QuickTime Movie", {}, "prores", 64, 48, "25/1", "pcm_s16le", 48000, 2},
        {"QuickTime Movie",
         {{"videoCodec", "prores_4444"}, {"soundFormat", "pcm_s24"}, {"sampleRate", 44100}, {"channels", 1}},
         "prores",
         64,
         48,
         "25/1",
         "pcm_s24le",
         44100,
         1},
        {"QuickTime Movie",
         {{"videoCodec", "dnxhr_sq"}, {"width", 256}, {"height", 144}, {"soundFormat", "none"}},
         "dnxhd",
         256,
         144,
         "25/1",
         "",
         0,
         0},
        {"QuickTime Movie",
         {{"videoCodec", "mpeg4"}, {"frameRate", 30.0}},
         "mpeg4",
         64,
         48,
         "30/1",
         "pcm_s16le",
         48000,
         2},
        {"QuickTime Movie",
         {{"videoCodec", "mjpeg"}, {"width", 32}, {"height", 24}, {"soundFormat", "aac"}},
         "mjpeg",
         32,
         24,
         "25/1",
         "aac",
         48000,
         2},
        {"QuickTime Movie",
         {{"videoCodec", "2vuy"}, {"frameRate", 29.97}},
         "rawvideo",
         64,
         48,
         "30000/1001",
         "pcm_s16le",
         48000,
         2},
        {"QuickTime Movie",
         {{"videoCodec", "v210"}, {"frameRate", 50.0}},
         "v210",
         64,
         48,
         "50/1",
         "pcm_s16le",
         48000,
         2},
        {"MPEG-4",
         {{"videoCodec", "mpeg4"}, {"frameRate", 15.0}, {"width", 96}, {"height", 72}},
         "mpeg4",
         96,
         72,
         "15/1",
         "aac",
         48000,
         2},
        {"Wave", {{"sampleRate", 44100}, {"channels", 1}}, "", 0, 0, "", "pcm_s16le", 44100, 1},
        {"AIFF", {{"sampleSize", 24}}, "", 0, 0, "", "pcm_s24be", 48000, 2},
    };
    if (h264) {
        cases.push_back({"QuickTime Movie",
                         {{"videoCodec", "h264"}, {"frameRate", 24.0}},
                         "h264",
                         64,
                         48,
                         "24/1",
                         "pcm_s16le",
                         48000,
                         2});
        cases.push_back({"MPEG-4", {}, "h264", 64, 48, "25/1", "aac", 48000, 2});
    }
    int index = 0;
    for (const ExportCase &c : cases) {
        const QString exporter = QString::fromLatin1(c.exporter);
        // The running index keeps the destinations apart, so a row can't pass by reading the file
        // of an earlier one. An exporter named in the table must exist, because its extension is
        // read straight from the optional.
        const QString destination
            = m_folder + QStringLiteral("/out%1.").arg(index++) + MovieExporters::exporterNamed(exporter)->extension;
        // The settings go into the trace as JSON because several rows share an exporter, and its
        // name alone would not tell which one failed.
        SCOPED_TRACE(
            destination.toStdString() + " "
            + QJsonDocument(QJsonObject::fromVariantMap(c.settings)).toJson(QJsonDocument::Compact).toStdString());
        std::vector<double> fractions;
        // The callback returns true to let the export go on; returning false cancels it, as
        // CancelledExportLeavesNoFile does.
        const ExportResult result
            = MovieExporters::exportMovie(m_source, destination, exporter, c.settings, [&](double fraction) {
                  fractions.push_back(fraction);
                  return true;
              });
        ASSERT_TRUE(result.succeeded()) << result.errorText.toStdString();
        ASSERT_FALSE(fractions.empty());
        // Progress may repeat a value but not go back, and a finished export must end on exactly
        // 1.0, not merely close to it.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_EQ(fractions.back(), 1.0);
        const Probe read = probe(destination);
        // Tests the first character: for "" it is the terminating zero, so the row expects no
        // video stream.
        if (*c.videoCodec) {
            EXPECT_EQ(read.video.value(QStringLiteral("codec_name")).toString(), QString::fromLatin1(c.videoCodec));
            EXPECT_EQ(read.video.value(QStringLiteral("width")).toInt(), c.width);
            EXPECT_EQ(read.video.value(QStringLiteral("height")).toInt(), c.height);
            EXPECT_EQ(read.video.value(QStringLiteral("r_frame_rate")).toString(), QString::fromLatin1(c.frameRate));
            // ffprobe writes durations and sample rates as JSON strings but width, height and
            // channels as numbers. QJsonValue does not convert between them, so toInt() on a
            // string would give 0; hence the detour through toString().
            const double duration = read.video.value(QStringLiteral("duration")).toString().toDouble();
            // The tolerance allows one frame too many or too few at the lowest rate in the table:
            // at 15 frames a second a frame lasts 1/15, about 0.067 seconds.
            EXPECT_NEAR(duration, 1.0, 0.07);
        } else {
            EXPECT_TRUE(read.video.isEmpty());
        }
        if (*c.soundCodec) {
            EXPECT_EQ(read.sound.value(QStringLiteral("codec_name")).toString(), QString::fromLatin1(c.soundCodec));
            EXPECT_EQ(read.sound.value(QStringLiteral("sample_rate")).toString().toInt(), c.sampleRate);
            EXPECT_EQ(read.sound.value(QStringLiteral("channels")).toInt(), c.channels);
            // AAC is coded in blocks of 1024 samples, about 0.021 seconds at 48 kHz, so its length
            // need not come out at exactly one second; 0.05 leaves room for two such blocks.
            EXPECT_NEAR(read.sound.value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.05);
        } else {
            EXPECT_TRUE(read.sound.isEmpty());
        }
    }
    // Only the finished files are left: no temporary ones.
    for (const QString &name : folderEntries(m_folder))
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

// Here the destination is a folder that the export creates, and each file inside it is named after
// that folder. The number of files shows whether the frame rate was applied.
TEST_F(MovieExporterTest, ImageSequencesWriteAFolderOfFrames)
{
    // The extension and the codec are listed apart from the format because they differ from it:
    // "jpeg" gives files ending in "jpg" that ffprobe reports as "mjpeg".
    struct Case
    {
        const char *format;
        const char *extension;
        const char *codec;
        double frameRate;
        int frames;
    };
    // The source lasts one second, so the count equals the rate: 10.0 gives 10 files and 12.0
    // gives 12. A rate of 0.0 keeps the source's own, which gives 25.
    for (const Case &c : {Case{"png", "png", "png", 0.0, 25},
                          Case{"jpeg", "jpg", "mjpeg", 10.0, 10},
                          Case{"tiff", "tif", "tiff", 12.0, 12}}) {
        const QString destination = m_folder + QStringLiteral("/frames-") + QString::fromLatin1(c.format);
        const ExportResult result
            = MovieExporters::exportMovie(m_source,
                                          destination,
                                          QStringLiteral("Image Sequence"),
                                          {{QStringLiteral("imageFormat"), QString::fromLatin1(c.format)},
                                           {QStringLiteral("frameRate"), c.frameRate},
                                           {QStringLiteral("width"), 32},
                                           {QStringLiteral("height"), 24}});
        ASSERT_TRUE(result.succeeded()) << result.errorText.toStdString();
        const QStringList files = folderEntries(destination);
        // Fatal, because files.first() below needs a list that is not empty.
        ASSERT_EQ(files.size(), c.frames) << c.format;
        // Numbering starts at 1 and is padded to five digits: the PNG case expects
        // "frames-png_00001.png" in the folder "frames-png".
        const QString first
            = QStringLiteral("frames-%1_00001.%2").arg(QString::fromLatin1(c.format), QString::fromLatin1(c.extension));
        EXPECT_EQ(files.first(), first);
        const Probe read = probe(destination + QLatin1Char('/') + first);
        EXPECT_EQ(read.video.value(QStringLiteral("codec_name")).toString(), QString::fromLatin1(c.codec));
        EXPECT_EQ(read.video.value(QStringLiteral("width")).toInt(), 32);
        EXPECT_EQ(read.video.value(QStringLiteral("height")).toInt(), 24);
    }
}

// An export is written privately and then moved into place; what lands carries the permissions of a plain
// save (0666 less the umask for a file, 0777 less it for a folder), whatever the umask.
TEST_F(MovieExporterTest, ExportsGetThePermissionsOfAPlainSave)
{
    // umask can't be read without being set, so this call sets a value only to learn the old one,
    // which the last line puts back. The mask belongs to the whole process and would otherwise
    // carry over into later tests.
    const mode_t saved = ::umask(022);
    // Three masks are tried because a fixed mode could match one of them by chance: files should
    // come out as 0644, 0640 and 0664, folders as 0755, 0750 and 0775.
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002)}) {
        ::umask(mask);
        for (const char *exporter : {"QuickTime Movie", "Wave", "Image Sequence"}) {
            // The mask is printed in octal, so 022 with Wave gives "plain-22-Wave". The name has
            // no extension: the exporter argument alone picks the format.
            const QString destination
                = m_folder + QStringLiteral("/plain-%1-%2").arg(int(mask), 0, 8).arg(QString::fromLatin1(exporter));
            // Wave is handed the picture settings as well and must still succeed.
            const ExportResult result = MovieExporters::exportMovie(
                m_source,
                destination,
                QString::fromLatin1(exporter),
                {{QStringLiteral("width"), 32}, {QStringLiteral("height"), 24}, {QStringLiteral("frameRate"), 5.0}});
            ASSERT_TRUE(result.succeeded()) << exporter << ": " << result.errorText.toStdString();
            struct stat info = {};
            ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &info), 0);
            // An image sequence lands as a folder and the other two as files, so the base mode
            // follows from what stat finds. With mask 027 a file gives 0666 & ~027 = 0640 and a
            // folder 0777 & ~027 = 0750.
            const mode_t expected = (S_ISDIR(info.st_mode) ? 0777 : 0666) & ~mask;
            // 07777 drops the file type but keeps the set-user-ID, set-group-ID and sticky bits,
            // so one of those set by mistake fails the test too.
            EXPECT_EQ(info.st_mode & 07777, expected) << exporter << " with umask " << std::oct << mask;
        }
    }
    ::umask(saved);
}

// One destination serves all three exporters, which works because each cancelled export must leave
// the folder as it was.
TEST_F(MovieExporterTest, CancelledExportLeavesNoFile)
{
    for (const char *exporter : {"QuickTime Movie", "Wave", "Image Sequence"}) {
        const QString name = QString::fromLatin1(exporter);
        const QString destination = m_folder + QStringLiteral("/cancelled");
        int calls = 0;
        const ExportResult result = MovieExporters::exportMovie(m_source, destination, name, {}, [&](double fraction) {
            ++calls;
            // Answers false from the first report at or above 0.3, so the cancel comes when part
            // of the output has already been produced.
            return fraction < 0.3;
        });
        EXPECT_EQ(result.status, ExportResult::Status::Cancelled) << exporter;
        // More than one report is required, so that the test covers a cancel in mid-export and not
        // one at the very start.
        EXPECT_GT(calls, 1) << exporter;
        EXPECT_FALSE(QFileInfo::exists(destination)) << exporter;
        // Comparing the whole list, hidden names included, also catches a temporary file or a
        // half-filled folder under another name.
        EXPECT_EQ(folderEntries(m_folder), QStringList{QStringLiteral("source.mov")}) << exporter;
    }
}

// Every failure must give the Failed status and a text, keep the old file's bytes and add nothing
// to the folder. The cases fail at different stages, from an unknown exporter to an encoder that
// gives up after writing began.
TEST_F(MovieExporterTest, FailuresReportAnErrorAndLeaveTheDestinationAlone)
{
    const QString existing = m_folder + QStringLiteral("/existing.mov");
    ASSERT_TRUE(testsupport::writeFile(existing, "old contents"));
    const QString notAMovie = m_folder + QStringLiteral("/text.mov");
    ASSERT_TRUE(testsupport::writeFile(notAMovie, "not a movie at all"));
    struct Case
    {
        const char *what;
        QString source;
        QString destination;
        QString exporter;
        QVariantMap settings;
    };
    // Three of the cases aim at existing.mov, so a failed export that had already opened or
    // emptied its destination would be noticed. The other two name places where no file can be
    // created: a folder that is absent, and a path below the plain file text.mov.
    const std::vector<Case> cases = {
        // DNxHR does not take pictures this small: the encoder refuses after the file was begun.
        {"encoder refuses the size",
         m_source,
         existing,
         QStringLiteral("QuickTime Movie"),
         {{"videoCodec", "dnxhr_hq"}}},
        {"source is not a movie", notAMovie, existing, QStringLiteral("QuickTime Movie"), {}},
        {"folder does not exist",
         m_source,
         m_folder + QStringLiteral("/missing/out.mov"),
         QStringLiteral("QuickTime Movie"),
         {}},
        {"folder is a file", m_source, notAMovie + QStringLiteral("/out.mov"), QStringLiteral("MPEG-4"), {}},
        {"unknown exporter", m_source, existing, QStringLiteral("Flash Video"), {}},
    };
    for (const Case &c : cases) {
        const ExportResult result = MovieExporters::exportMovie(c.source, c.destination, c.exporter, c.settings);
        EXPECT_EQ(result.status, ExportResult::Status::Failed) << c.what;
        EXPECT_FALSE(result.errorText.isEmpty()) << c.what;
        EXPECT_EQ(testsupport::readFile(existing), QByteArray("old contents")) << c.what;
        // The exact list also proves that the absent folder "missing" was not created on the way.
        EXPECT_EQ(
            folderEntries(m_folder),
            (QStringList{QStringLiteral("existing.mov"), QStringLiteral("source.mov"), QStringLiteral("text.mov")}))
            << c.what;
    }
    // A movie without sound has nothing for a sound file.
    const QString silent = m_folder + QStringLiteral("/silent.mov");
    // silent.mov is made only after the loop, whose checks compare the folder's full contents.
    // Both paths are filled in before the split, so this command needs a temporary folder without
    // spaces in its path, unlike makeFixture. "-an" drops the sound and the video is copied as it
    // is.
    ASSERT_EQ(testsupport::run(QStringLiteral("ffmpeg"),
                               QStringLiteral("-hide_banner -loglevel error -y -i %1 -an -c:v copy %2")
                                   .arg(m_source, silent)
                                   .split(QLatin1Char(' ')))
                  .exitCode,
              0);
    const ExportResult noSound
        = MovieExporters::exportMovie(silent, m_folder + QStringLiteral("/sound.wav"), QStringLiteral("Wave"), {});
    EXPECT_EQ(noSound.status, ExportResult::Status::Failed);
    EXPECT_FALSE(QFileInfo::exists(m_folder + QStringLiteral("/sound.wav")));
    // A finished export replaces the file that was there.
    const ExportResult replaced
        = MovieExporters::exportMovie(m_source, existing, QStringLiteral("QuickTime Movie"), {});
    ASSERT_TRUE(replaced.succeeded()) << replaced.errorText.toStdString();
    // The file held plain text until now, so reading ProRes from it proves that the new movie took
    // its place.
    EXPECT_EQ(probe(existing).video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("prores"));
}

// Deals with settings alone and exports nothing, so it does not use the fixture class and runs
// without ffmpeg.
TEST(MovieExporterSettings, RoundTripThroughAPropertyList)
{
    const auto exporters = MovieExporters::availableExporters();
    ASSERT_TRUE(MovieExporters::exporterNamed(QStringLiteral("QuickTime Movie")).has_value());
    for (const platform::ExporterDescription &description : exporters) {
        // Starting from the defaults and overwriting every option gives a complete map. The
        // equality below therefore also requires that each option's key appears in the defaults
        // and the other way round.
        QVariantMap settings = MovieExporters::defaultSettings(description.name);
        ASSERT_FALSE(settings.isEmpty()) << description.name.toStdString();
        // Every option set to its last choice or its largest value, then through a property list.
        for (const platform::ExportOption &option : MovieExporters::optionsForExporter(description.name))
            settings.insert(option.key,
                            option.kind == platform::ExportOption::Kind::Choice ? option.choices.back().second
                                                                                : QVariant(option.maximum));
        const QByteArray data = MovieExporters::settingsData(settings);
        const std::optional<QVariantMap> back = MovieExporters::settingsFromData(data);
        ASSERT_TRUE(back.has_value()) << description.name.toStdString();
        // Equality after both steps shows that neither the property list nor the completion drops,
        // adds or clamps a value at the edge of its range.
        EXPECT_EQ(MovieExporters::completedSettings(description.name, *back), settings)
            << description.name.toStdString();
    }
    // Values no option knows fall back to the defaults; keys no option has are dropped.
    const QVariantMap odd = {{"videoCodec", "cinepak"}, {"width", -5}, {"frameRate", 29.97}, {"colour", "red"}};
    // Each key takes its own path: "cinepak" is no known choice and becomes "prores", -5 is out of
    // range and becomes the default 0, which stands for the source's width, 29.97 is kept, and
    // "colour" disappears.
    const QVariantMap completed = MovieExporters::completedSettings(QStringLiteral("QuickTime Movie"), odd);
    EXPECT_EQ(completed.value(QStringLiteral("videoCodec")), QStringLiteral("prores"));
    EXPECT_EQ(completed.value(QStringLiteral("width")), 0);
    EXPECT_DOUBLE_EQ(completed.value(QStringLiteral("frameRate")).toDouble(), 29.97);
    EXPECT_FALSE(completed.contains(QStringLiteral("colour")));
    EXPECT_FALSE(MovieExporters::settingsFromData("not a property list").has_value());
    // An empty map is valid data and must come back as a present but empty map, while text that
    // can't be parsed gives no map at all. value() throws if the two are confused.
    EXPECT_FALSE(MovieExporters::settingsFromData(MovieExporters::settingsData({})).value().size());
}
