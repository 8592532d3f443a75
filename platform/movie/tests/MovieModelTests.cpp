/*
 * Opens small fixture movies and holds what the model reports about them against ffprobe,
 * mediainfo and exiftool, or against values fixed in the test. The usual path is a fixture name
 * turned into a file, the file opened as a movie, and its tracks found by ID or media type and
 * compared field by field with the tool's JSON. Other tests change movie state in memory, such as
 * the current time or the owning thread, or write an edited 'moov' under a new name, so the shared
 * fixture files stay as they were made. The last group turns parsed structures back into bytes and
 * compares them with the source. The mediainfo and exiftool tests skip themselves when the tool is
 * absent.
 */
#include "Movie.h"
#include "MovieFixtures.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace platform;
using moviefixtures::fixture;
using moviefixtures::probe;

namespace {

// Returns null in two cases: silently when the fixture has no path, and with a recorded failure
// carrying the error text when the movie does not open. Callers therefore assert the pointer
// before they use it. EXPECT is used inside because gtest's ASSERT macros return void and cannot
// stand in a function with a result.
std::shared_ptr<Movie> openFixture(const QString &name)
{
    const QString path = fixture(name);
    if (path.isEmpty())
        return nullptr;
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// Text without a slash has no section 1, so the result is 0, which then fails the comparison with
// a real time scale.
int64_t ratioDenominator(const QString &text) // "1/30000" -> 30000
{
    return text.section(QLatin1Char('/'), 1).toLongLong();
}

// The parameter is a fixture name. The class holds no state, and each test opens the movie for
// itself, so the order of the runs does not matter.
class MovieAgainstProbe : public ::testing::TestWithParam<const char *>
{
};

} // namespace

// Every stream ffprobe reports matches the track of the same ID: format, sizes, sample counts,
// time scales, sound rates and channels, and the timecode at the track's start.
TEST_P(MovieAgainstProbe, TracksMatchFfprobe)
{
    const QString name = QString::fromLatin1(GetParam());
    std::shared_ptr<Movie> movie = openFixture(name);
    ASSERT_TRUE(movie);
    const QJsonObject probed = probe(movie->filePath());
    const QJsonArray streams = probed.value("streams").toArray();
    // Without this check an empty stream list would skip the loop and leave the tracks uncompared.
    ASSERT_FALSE(streams.isEmpty());
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        // ffprobe writes the track ID in hexadecimal with a "0x" prefix, which Qt accepts when the
        // base is 16.
        const uint32_t id = stream.value("id").toString().toUInt(nullptr, 16);
        std::shared_ptr<Track> track = movie->trackWithID(id);
        ASSERT_TRUE(track) << "no track " << id;
        SCOPED_TRACE(QStringLiteral("%1 track %2").arg(name).arg(id).toStdString());
        EXPECT_EQ(fourCCString(track->sampleDescription()->format), stream.value("codec_tag_string").toString());
        // ffprobe's time base for these files is one unit of the track's media time scale, so
        // "1/30000" must match a scale of 30000.
        EXPECT_EQ(track->mediaTimeScale(), ratioDenominator(stream.value("time_base").toString()));
        const QString type = stream.value("codec_type").toString();
        if (type == QLatin1String("video")) {
            EXPECT_EQ(track->mediaType(), MediaType::video);
            const auto image = track->imageDescription();
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, stream.value("width").toInt());
            EXPECT_EQ(image->height, stream.value("height").toInt());
            // ffprobe's JSON gives frame counts and sample rates as strings but width, height and
            // channels as numbers, hence the different conversions in these branches.
            EXPECT_EQ(QString::number(track->sampleCount()), stream.value("nb_frames").toString());
            const QString rate = stream.value("avg_frame_rate").toString();
            const double fps = rate.section('/', 0, 0).toDouble() / rate.section('/', 1).toDouble();
            // Frames divided by seconds, with the seconds being the media duration over the time
            // scale. For n frames of 1001 units at 30000 units a second this is 30000 * n / (1001
            // * n), or about 29.97, the same as "30000/1001". Converting to double first keeps the
            // product and the division out of integer arithmetic.
            EXPECT_NEAR(
                double(track->mediaTimeScale()) * track->sampleCount() / track->mediaDuration().timeValue, fps, 1e-6);
        } else if (type == QLatin1String("audio")) {
            EXPECT_EQ(track->mediaType(), MediaType::sound);
            const auto sound = track->soundDescription();
            ASSERT_TRUE(sound);
            // Format 'f' with no decimals turns 44100.0 into "44100", the form ffprobe prints.
            EXPECT_EQ(QString::number(sound->sampleRate(), 'f', 0), stream.value("sample_rate").toString());
            EXPECT_EQ(int(sound->channelsPerFrame()), stream.value("channels").toInt());
        } else if (stream.value("codec_tag_string").toString() == QLatin1String("tmcd")) {
            // Timecode streams are recognised by their tag instead of their codec type. A stream
            // that is neither video, sound nor 'tmcd', such as chapter text, gets just the format
            // and time scale checks above.
            EXPECT_EQ(track->mediaType(), MediaType::timecode);
            // The timecode is asked for at the track's own start, since an edit list can place
            // that later than movie time zero.
            EXPECT_EQ(track->timecodeTextAtTime(track->range().time),
                      stream.value("tags").toObject().value("timecode").toString());
        }
    }
    const QJsonObject format = probed.value("format").toObject();
    // Two milliseconds leave room for durations rounded to the movie time scale; at a scale of
    // 1000 one unit is already a millisecond.
    EXPECT_NEAR(movie->duration().seconds(), format.value("duration").toString().toDouble(), 0.002);
    const QJsonObject tags = format.value("tags").toObject();
    // The fixtures keep their titles in user data, QuickTime keys or iTunes items, so the search
    // goes by the value's text and not by a key that differs from format to format.
    if (tags.contains("title")) {
        const auto items = movie->metadataItems();
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const MetadataItem &item) {
            return item.valueText() == tags.value("title").toString();
        }));
    }
    if (tags.contains("copyright")) {
        EXPECT_EQ(movie->copyright(), tags.value("copyright").toString());
    }
}

// Sample positions, sizes and composition offsets of every video sample equal ffprobe's packets,
// which exercises the chunk, size, offset and composition tables.
TEST_P(MovieAgainstProbe, VideoSamplesMatchPackets)
{
    std::shared_ptr<Movie> movie = openFixture(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(movie);
    const auto videos = movie->tracksOfMediaType(MediaType::video);
    // "aac51" has sound alone and ends here as skipped, not failed.
    if (videos.empty())
        GTEST_SKIP() << "no video";
    const std::shared_ptr<Track> &video = videos.front();
    // The "v:0" selector picks the first video stream, the counterpart of the front of the model's
    // video list. Packets arrive in decode order, which is also the order of the sample table, so
    // packet i and sample i describe the same picture.
    const testsupport::ProcessResult result = testsupport::run(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_packets", "-of", "json", movie->filePath()});
    const QJsonArray packets = QJsonDocument::fromJson(result.standardOutput).object().value("packets").toArray();
    // This has to stop the test on a mismatch, because the loop uses the sample index to reach
    // into the packet array.
    ASSERT_EQ(uint32_t(packets.size()), video->sampleCount());
    for (uint32_t i = 0; i < video->sampleCount(); ++i) {
        const QJsonObject packet = packets[int(i)].toObject();
        // The assertions in this loop end the test at the first wrong sample. One shifted table
        // entry would otherwise report a failure for every sample after it.
        ASSERT_EQ(QString::number(*video->sampleFileOffset(i)), packet.value("pos").toString()) << "sample " << i;
        ASSERT_EQ(QString::number(video->sampleSize(i)), packet.value("size").toString()) << "sample " << i;
        // An edit list moves both of ffprobe's times by the same amount, so their difference
        // leaves the bare composition offset. A packet with dts -1024 and pts 0, for instance,
        // stands for an offset of 1024.
        ASSERT_EQ(video->sampleCompositionOffset(i), packet.value("pts").toInteger() - packet.value("dts").toInteger());
        // ffprobe begins the flags of a key frame with 'K'.
        ASSERT_EQ(video->isSyncSample(i), packet.value("flags").toString().startsWith('K'));
    }
}

// Both parameterised tests run for each name here, so a fixture added to the list needs streams
// that ffprobe can match to tracks by ID, while having no video is allowed.
INSTANTIATE_TEST_SUITE_P(
    Fixtures,
    MovieAgainstProbe,
    ::testing::Values("mjpeg_df", "h264_fast", "prores_2398", "dnxhr", "mdta", "edit", "aac51", "itunes_mp4", "co64"));

TEST(MovieModel, MoovAtStartAndAtEndBothOpen)
{
    std::shared_ptr<Movie> atEnd = openFixture("mjpeg_df");
    std::shared_ptr<Movie> atStart = openFixture("h264_fast");
    ASSERT_TRUE(atEnd && atStart);
    EXPECT_EQ(atEnd->topLevelAtoms().back().type, fourCC("moov"));
    std::vector<FourCC> order;
    for (const TopLevelAtom &atom : atStart->topLevelAtoms())
        order.push_back(atom.type);
    // The search works on positions: a 'moov' that is not found gives the end iterator, which is
    // not less than any position, so its absence fails as well.
    EXPECT_LT(std::find(order.begin(), order.end(), fourCC("moov")),
              std::find(order.begin(), order.end(), fourCC("mdat")));
    EXPECT_TRUE(Movie::canOpen(atEnd->filePath()));
}

TEST(MovieModel, WideChunkOffsetsReadLikeNarrowOnes)
{
    std::shared_ptr<Movie> narrow = openFixture("mjpeg_df");
    std::shared_ptr<Movie> wide = openFixture("co64");
    ASSERT_TRUE(narrow && wide);
    ASSERT_EQ(narrow->trackCount(), wide->trackCount());
    for (size_t t = 0; t < narrow->trackCount(); ++t) {
        const auto a = narrow->tracks()[t];
        const auto b = wide->tracks()[t];
        // Proves that the second file really holds 64-bit offsets; otherwise the loop below could
        // compare two narrow tables and show nothing.
        EXPECT_TRUE(b->data().media.chunkOffsets.wide);
        ASSERT_EQ(a->sampleCount(), b->sampleCount());
        // The offsets can be equal because 'moov' is the last atom of "mjpeg_df": a larger offset
        // table grows the file behind the media data and moves none of it.
        for (uint32_t i = 0; i < a->sampleCount(); ++i)
            ASSERT_EQ(a->sampleFileOffset(i), b->sampleFileOffset(i));
    }
    // Chapter titles are samples of a text track, so finding both chapters also means sample data
    // is reached through the wide offsets.
    EXPECT_EQ(wide->chapters().size(), 2u);
}

TEST(MovieModel, MovieAttributes)
{
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->naturalSize(), QSize(64, 48));
    EXPECT_EQ(movie->preferredRate(), 1.0);
    EXPECT_EQ(movie->preferredVolume(), 1.0);
    EXPECT_EQ(movie->displayName(), "Test Title");
    EXPECT_EQ(movie->copyright(), "ACME Films");
    // The media data must be present and cannot exceed the file, which also holds the atoms that
    // describe it.
    EXPECT_GT(movie->dataSizeBytes(), 0u);
    EXPECT_LE(movie->dataSizeBytes(), movie->fileSizeBytes());
    EXPECT_TRUE(movie->creationTime().isValid());
    // Track kinds in movie order: video, sound, then the chapter text and timecode tracks.
    EXPECT_EQ(movie->tracksOfMediaType(MediaType::video).size(), 1u);
    EXPECT_EQ(movie->tracksOfMediaType(MediaType::sound).size(), 1u);
    EXPECT_EQ(movie->tracksOfMediaType(MediaType::timecode).size(), 1u);
    EXPECT_EQ(movie->tracksOfMediaType(MediaType::text).size(), 1u);
    const auto video = movie->tracksOfMediaType(MediaType::video).front();
    EXPECT_EQ(video->dimensions(), QSizeF(64, 48));
    EXPECT_TRUE(video->matrix().isIdentity());
    EXPECT_TRUE(video->isEnabled());
    EXPECT_EQ(video->formatSummary(), "Photo - JPEG, 64 x 48, Millions");
    // Index 1 relies on the track order given above, with sound directly after video.
    EXPECT_EQ(movie->tracks()[1]->formatSummary(), "Linear PCM, Mono, 44100 Hz");
    // One frame at 29.97 per second lasts 1001 units of a 30000 scale.
    EXPECT_EQ(video->firstSampleDuration(), MovieTime(1001, 30000));
    const auto timecode = movie->tracksOfMediaType(MediaType::timecode).front();
    // The link between picture and timecode is a 'tmcd' reference on the video track that lists
    // the timecode track's ID. Comparing the whole vector also rules out further or repeated
    // references.
    EXPECT_EQ(video->trackReferences(fourCC("tmcd")), std::vector<uint32_t>{timecode->trackID()});
    EXPECT_EQ(movie->tracksOfMediaType(MediaType::sound).front()->volume(), 1.0);
    ASSERT_FALSE(video->dataReferences().empty());
    // Self-contained means the samples lie in this same file and not in one that the reference
    // points to.
    EXPECT_TRUE(video->dataReferences().front().selfContained());
}

TEST(MovieModel, ImageDescriptionExtensions)
{
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    ASSERT_TRUE(movie);
    const auto image = movie->tracksOfMediaType(MediaType::video).front()->imageDescription();
    ASSERT_TRUE(image);
    // Index 0 is right here because the video is the first track of this fixture.
    const QJsonObject stream = probe(movie->filePath()).value("streams").toArray()[0].toObject();
    const auto pasp = image->pixelAspectRatio();
    ASSERT_TRUE(pasp);
    EXPECT_EQ(QStringLiteral("%1:%2").arg(pasp->horizontalSpacing).arg(pasp->verticalSpacing),
              stream.value("sample_aspect_ratio").toString());
    const auto colour = image->colorParameters();
    ASSERT_TRUE(colour);
    // 'nclc' is the QuickTime form of the colour atom: three indices for primaries, transfer
    // function and matrix.
    EXPECT_EQ(colour->colorParameterType, fourCC("nclc"));
    EXPECT_EQ(colour->primaries, 1); // bt709
    EXPECT_EQ(colour->transferFunction, 1);
    EXPECT_EQ(colour->matrix, 1);
    const auto fields = image->fieldInfo();
    ASSERT_TRUE(fields);
    // One field per frame means progressive; the interlaced ProRes fixture below must give two.
    EXPECT_EQ(fields->fieldCount, 1);

    std::shared_ptr<Movie> interlaced = openFixture("prores_2398");
    ASSERT_TRUE(interlaced);
    const auto prores = interlaced->tracksOfMediaType(MediaType::video).front()->imageDescription();
    ASSERT_TRUE(prores && prores->fieldInfo());
    EXPECT_EQ(prores->fieldInfo()->fieldCount, 2);
    EXPECT_EQ(prores->fieldInfo()->fieldDetail, 1); // ffprobe "tt": top field first
    // An extension the description lacks must come back as empty, not as a default value.
    EXPECT_FALSE(prores->gamma());

    // The description writes itself back byte for byte.
    const auto description = interlaced->tracksOfMediaType(MediaType::video).front()->sampleDescription();
    // Comparing whole entries also covers extensions that are not named in this test: one that was
    // dropped, reordered or padded would change the bytes.
    EXPECT_EQ(prores->toSampleDescription().entryBytes(), description->entryBytes());
}

TEST(MovieModel, SoundDescriptionsAndChannelLayouts)
{
    struct Case
    {
        const char *fixture;
        FourCC format;
        uint32_t channels;
        double rate;
        // Zero means the case makes no claim about a channel layout, so the check below is left
        // out for it.
        uint32_t layoutTag;
    };
    const Case cases[] = {
        {"mjpeg_df", fourCC("sowt"), 1, 44100, 0x00640001},    // mono layout tag
        {"prores_2398", fourCC("in24"), 6, 44100, 0x00010000}, // channel bitmap layout
        {"h264_fast", fourCC("mp4a"), 2, 44100, 0},
        {"aac51", fourCC("mp4a"), 6, 44100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::shared_ptr<Movie> movie = openFixture(c.fixture);
        ASSERT_TRUE(movie);
        const auto sound = movie->tracksOfMediaType(MediaType::sound).front()->soundDescription();
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->format, c.format);
        EXPECT_EQ(sound->channelsPerFrame(), c.channels);
        EXPECT_EQ(sound->sampleRate(), c.rate);
        const auto layout = sound->channelLayout();
        if (c.layoutTag) {
            ASSERT_TRUE(layout);
            EXPECT_EQ(layout->layoutTag, c.layoutTag);
        }
        // The round trip starts from the parsed sound description, so the bytes match only if
        // parsing kept everything the entry holds.
        EXPECT_EQ(sound->toSampleDescription().entryBytes(),
                  movie->tracksOfMediaType(MediaType::sound).front()->sampleDescription()->entryBytes());
    }
}

TEST(MovieModel, TimecodeTracks)
{
    struct Case
    {
        const char *fixture;
        bool dropFrame;
        // The scale counts units per second and the frame duration counts units per frame, so
        // 30000 / 1001 gives 29.97 and 12800 / 512 gives exactly 25.
        int32_t timeScale;
        int32_t frameDuration;
        // The whole number the frame digits count up to: 30 for 29.97 and 24 for 23.976, where the
        // true rate is a fraction lower.
        int framesPerSecond;
        const char *atStart;
        const char *afterOneSecond; // the timecode one second of movie time later
    };
    const Case cases[] = {
        {"mjpeg_df", true, 30000, 1001, 30, "01:00:00;00", "01:00:00;29"},
        {"h264_fast", false, 12800, 512, 25, "10:00:00:00", "10:00:00:24"},
        {"prores_2398", false, 24000, 1001, 24, "00:59:59:00", "00:59:59:23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::shared_ptr<Movie> movie = openFixture(c.fixture);
        ASSERT_TRUE(movie);
        const auto track = movie->tracksOfMediaType(MediaType::timecode).front();
        const auto description = track->timecodeDescription();
        ASSERT_TRUE(description);
        EXPECT_EQ(description->definition.dropFrame(), c.dropFrame);
        EXPECT_EQ(description->definition.timeScale, c.timeScale);
        EXPECT_EQ(description->definition.frameDuration, c.frameDuration);
        EXPECT_EQ(description->definition.framesPerSecond, c.framesPerSecond);
        // Drop-frame text has a semicolon before the frame number and other text a colon, so
        // comparing the strings also checks the separator.
        EXPECT_EQ(track->timecodeTextAtTime(MovieTime(0, 1)), c.atStart);
        // A second of movie time holds fewer than framesPerSecond frames at the NTSC rates.
        const MovieTime lastFrame = MovieTime(1, 1) - MovieTime(1, 1000);
        // The time asked for is 0.999 s, one millisecond short of a second. That is 0.999 * 25 =
        // 24.975 and so frame 24 at 25 fps, whereas a full second would already read 10:00:01:00.
        // At 29.97 it gives 29.94 and frame 29, and at 23.976 it gives 23.95 and frame 23.
        EXPECT_EQ(track->timecodeTextAtTime(lastFrame), c.afterOneSecond);
        EXPECT_EQ(description->toSampleDescription().entryBytes(), track->sampleDescription()->entryBytes());
    }
}

TEST(MovieModel, TimecodeReelName)
{
    std::shared_ptr<Movie> movie = openFixture("reel");
    ASSERT_TRUE(movie);
    const auto description = movie->tracksOfMediaType(MediaType::timecode).front()->timecodeDescription();
    ASSERT_TRUE(description);
    // The name comes from the source reference inside the timecode description. The byte
    // comparison that follows shows it is also written back.
    EXPECT_EQ(description->reelName(), "REEL01");
    EXPECT_EQ(description->toSampleDescription().entryBytes(),
              movie->tracksOfMediaType(MediaType::timecode).front()->sampleDescription()->entryBytes());
}

// The same files as mediainfo sees them: codecs, frame counts, sizes, sound, timecode and titles.
TEST(MovieModel, TracksMatchMediainfo)
{
    if (!testsupport::haveTool("mediainfo"))
        GTEST_SKIP();
    for (const char *name : {"mjpeg_df", "prores_2398", "h264_fast", "aac51"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<Movie> movie = openFixture(name);
        ASSERT_TRUE(movie);
        const testsupport::ProcessResult result = testsupport::run("mediainfo", {"--Output=JSON", movie->filePath()});
        const QJsonArray tracks = QJsonDocument::fromJson(result.standardOutput)
                                      .object()
                                      .value("media")
                                      .toObject()
                                      .value("track")
                                      .toArray();
        ASSERT_FALSE(tracks.isEmpty());
        // Counts the entries that were matched to a track, so that the end of the loop can tell a
        // real comparison from an empty one.
        int compared = 0;
        for (const QJsonValue &value : tracks) {
            const QJsonObject info = value.toObject();
            const QString type = info.value("@type").toString();
            // The "General" entry describes the whole file and has no track to look up, so it is
            // compared with the movie and left at once.
            if (type == QLatin1String("General")) {
                if (info.contains("Title")) {
                    EXPECT_EQ(movie->displayName(), info.value("Title").toString());
                }
                EXPECT_NEAR(movie->duration().seconds(), info.value("Duration").toString().toDouble(), 0.002);
                continue;
            }
            // An entry without an ID cannot be tied to a track.
            if (!info.contains("ID"))
                continue;
            // mediainfo prints IDs in decimal, unlike the hexadecimal ones of ffprobe, so the
            // default base is the right one here.
            const auto track = movie->trackWithID(info.value("ID").toString().toUInt());
            ASSERT_TRUE(track) << info.value("ID").toString().toStdString();
            ++compared;
            // Sound is left out because mediainfo may extend its codec ID beyond the
            // four-character code, as in "mp4a-40-2" for AAC.
            if (info.contains("CodecID") && type != QLatin1String("Audio")) {
                EXPECT_EQ(fourCCString(track->sampleDescription()->format), info.value("CodecID").toString());
            }
            if (type == QLatin1String("Video")) {
                EXPECT_EQ(QString::number(track->sampleCount()), info.value("FrameCount").toString());
                EXPECT_EQ(QString::number(track->imageDescription()->width), info.value("Width").toString());
                EXPECT_EQ(QString::number(track->imageDescription()->height), info.value("Height").toString());
                const auto fields = track->imageDescription()->fieldInfo();
                // Compared just where both sides have an answer. Any scan type other than
                // "Progressive" counts as two fields per frame.
                if (info.contains("ScanType") && fields) {
                    EXPECT_EQ(fields->fieldCount == 2,
                              info.value("ScanType").toString() != QLatin1String("Progressive"));
                }
            } else if (type == QLatin1String("Audio")) {
                EXPECT_EQ(QString::number(track->soundDescription()->channelsPerFrame()),
                          info.value("Channels").toString());
                EXPECT_EQ(QString::number(track->soundDescription()->sampleRate(), 'f', 0),
                          info.value("SamplingRate").toString());
            } else if (info.value("Format").toString() == QLatin1String("QuickTime TC")) {
                EXPECT_EQ(track->timecodeTextAtTime(track->range().time), info.value("TimeCode_FirstFrame").toString());
            }
        }
        // A report whose entries all lacked an ID would otherwise pass without one track being
        // looked at.
        EXPECT_GT(compared, 0);
    }
}

TEST(MovieModel, ChaptersMatchFfprobe)
{
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    ASSERT_TRUE(movie);
    const std::vector<Chapter> chapters = movie->chapters();
    const QJsonArray probed = probe(movie->filePath()).value("chapters").toArray();
    ASSERT_EQ(chapters.size(), size_t(probed.size()));
    // Agreement with ffprobe alone would also hold if neither found a chapter, so the number is
    // fixed as well.
    ASSERT_EQ(chapters.size(), 2u);
    for (size_t i = 0; i < chapters.size(); ++i) {
        const QJsonObject chapter = probed[int(i)].toObject();
        EXPECT_EQ(chapters[i].name, chapter.value("tags").toObject().value("title").toString());
        EXPECT_NEAR(chapters[i].startTime.seconds(), chapter.value("start_time").toString().toDouble(), 0.001);
    }
    // The two escaped bytes are the UTF-8 form of an accented e, which shows that titles are
    // decoded as UTF-8. The space after them ends the second hex escape.
    EXPECT_EQ(chapters[1].name, QString::fromUtf8("Caf\xC3\xA9 scene"));
    const auto text = movie->tracksOfMediaType(MediaType::text).front();
    // The chapter text track is disabled, yet its samples are still read as chapters: being
    // enabled is no condition for that.
    EXPECT_FALSE(text->isEnabled());
    EXPECT_TRUE(text->textDescription());
}

TEST(MovieModel, MetadataAcrossStorageFormats)
{
    struct Expected
    {
        const char *fixture;
        // The key format is part of an item's identity here: the same title can be stored under
        // different keys in different formats, so the search below matches both fields.
        FourCC keyFormat;
        QByteArray key;
        uint32_t dataType;
        const char *value;
    };
    const Expected cases[] = {
        // User data: the code handed out in host order, so "©nam" reads reversed.
        {"mjpeg_df", MetadataItem::keyFormatUserData, QByteArray("man\xA9"), MetadataItem::UTF8, "Test Title"},
        {"mjpeg_df", MetadataItem::keyFormatUserData, QByteArray("ypc\xA9"), MetadataItem::UTF8, "ACME Films"},
        {"mdta", MetadataItem::keyFormatQuickTime, QByteArray("com.example.reel"), MetadataItem::UTF8, "R001"},
        {"mdta", MetadataItem::keyFormatQuickTime, QByteArray("title"), MetadataItem::UTF8, "Keyed Title"},
        {"itunes_mp4", MetadataItem::keyFormatiTunesShort, QByteArray("\xA9nam"), MetadataItem::UTF8, "Tune Title"},
    };
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.value);
        std::shared_ptr<Movie> movie = openFixture(c.fixture);
        ASSERT_TRUE(movie);
        const std::vector<MetadataItem> items = movie->metadataItems();
        const auto it = std::find_if(items.begin(), items.end(), [&](const MetadataItem &item) {
            return item.keyFormat == c.keyFormat && item.key == c.key;
        });
        // Stops the test before the iterator is dereferenced.
        ASSERT_NE(it, items.end());
        EXPECT_EQ(it->dataType, c.dataType);
        EXPECT_EQ(it->valueText(), QString::fromUtf8(c.value));
        // The raw value must be exactly the text's UTF-8 bytes, with no length field, type code or
        // terminator left around it.
        EXPECT_EQ(it->value, QByteArray(c.value));
    }
    // The iteration order is stable: the same items in the same order on every read.
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    const auto first = movie->metadataItems();
    // The second list is read from a copy of the movie, so the order has to follow from the
    // content and not from one particular object.
    const auto second = movie->copy()->metadataItems();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].key, second[i].key);
}

TEST(MovieModel, MetadataMatchesExiftool)
{
    if (!testsupport::haveTool("exiftool"))
        GTEST_SKIP();
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    ASSERT_TRUE(movie);
    const testsupport::ProcessResult result = testsupport::run("exiftool", {"-j", movie->filePath()});
    // With "-j" exiftool prints an array holding one object per file, and a single file was
    // passed.
    const QJsonObject tags = QJsonDocument::fromJson(result.standardOutput).array()[0].toObject();
    EXPECT_EQ(movie->displayName(), tags.value("Title").toString());
    EXPECT_EQ(movie->copyright(), tags.value("Copyright").toString());
    EXPECT_EQ(QStringLiteral("%1x%2").arg(movie->naturalSize().width()).arg(movie->naturalSize().height()),
              tags.value("ImageSize").toString());
    EXPECT_EQ(movie->timeScale(), tags.value("TimeScale").toInt());
}

TEST(MovieModel, EditListsGiveTrackRangesAndMediaTimes)
{
    std::shared_ptr<Movie> movie = openFixture("edit");
    ASSERT_TRUE(movie);
    const auto video = movie->tracksOfMediaType(MediaType::video).front();
    const MovieTimeRange range = video->range();
    // The empty edit of half a second moves the start of the track but is not part of its
    // duration, which stays at one second.
    EXPECT_EQ(range.time, MovieTime(1, 2));
    EXPECT_EQ(range.duration, MovieTime(1, 1));
    // A quarter of a second falls within the empty edit, where no media is shown, so there is no
    // media time to return.
    EXPECT_FALSE(video->mediaTimeAtMovieTime(MovieTime(1, 4)));
    // The first moment after the empty edit maps to the start of the media, and the next check
    // maps it back. An empty result would not compare equal to 0.
    EXPECT_EQ(video->mediaTimeAtMovieTime(MovieTime(1, 2)), 0);
    EXPECT_EQ(video->movieTimeAtMediaTime(0), MovieTime(1, 2));
    const QJsonArray streams = probe(movie->filePath()).value("streams").toArray();
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        const auto track = movie->trackWithID(stream.value("id").toString().toUInt(nullptr, 16));
        EXPECT_NEAR(track->range().time.seconds(), stream.value("start_time").toString().toDouble(), 0.001);
        EXPECT_NEAR(track->range().duration.seconds(), stream.value("duration").toString().toDouble(), 0.001);
    }
    // AAC priming: the sound edit starts inside the media.
    std::shared_ptr<Movie> aac = openFixture("h264_fast");
    const auto sound = aac->tracksOfMediaType(MediaType::sound).front();
    // The edit list is optional and its first entry is read next, so the test must stop here if
    // there is none.
    ASSERT_TRUE(sound->data().editList);
    EXPECT_EQ(sound->mediaTimeAtMovieTime(MovieTime(0, 1)), sound->data().editList->entries.front().mediaTime);
    // A positive media time shows that the edit really skips the priming samples. An edit starting
    // at 0 would satisfy the line above without testing that.
    EXPECT_GT(*sound->mediaTimeAtMovieTime(MovieTime(0, 1)), 0);
}

TEST(MovieModel, CurrentTimeStepsByFrames)
{
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->currentTime(), MovieTime(0, 1));
    // Frames of 1001/30000 s in a movie scale of 1000: each step lands on the first movie time
    // unit that shows the next frame.
    ASSERT_EQ(movie->timeScale(), 1000);
    // The second frame starts at 1001 / 30000 s, or 33.37 ms, so unit 34 is the first to show it.
    // The third starts at 66.73 ms, which gives 67. Rounding down to 33 would still show the first
    // frame.
    movie->stepForward();
    EXPECT_EQ(movie->currentTime(), MovieTime(34, 1000));
    movie->stepForward();
    EXPECT_EQ(movie->currentTime(), MovieTime(67, 1000));
    movie->stepBackward();
    EXPECT_EQ(movie->currentTime(), MovieTime(34, 1000));
    // A time beyond the end is held at the movie's duration.
    movie->setCurrentTime(MovieTime(99, 1));
    EXPECT_EQ(movie->currentTime(), movie->duration());
    movie->gotoBeginning();
    // Stepping back from the first frame stays at zero and does not go negative.
    movie->stepBackward();
    EXPECT_EQ(movie->currentTime(), MovieTime(0, 1));
}

TEST(MovieModel, CopiesAreIndependentAndTracksKeepTheirMovie)
{
    // Both are declared outside the block so that they outlive the movie that is opened inside it.
    std::shared_ptr<Track> track;
    std::shared_ptr<Movie> copy;
    {
        std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
        ASSERT_TRUE(movie);
        copy = movie->copy();
        // Stepping the copy must leave the original's current time alone; both sides are checked,
        // since a step that did nothing would also leave the original at 0.
        copy->stepForward();
        EXPECT_EQ(movie->currentTime().timeValue, 0);
        EXPECT_NE(copy->currentTime().timeValue, 0);
        track = movie->tracks().front();
    }
    // The movie is released by its last holder here; the track still reaches it.
    EXPECT_EQ(track->movie().trackCount(), copy->trackCount());
    // The tracks of a copy belong to the copy. If they still pointed at the original, changes made
    // through them would reach the wrong movie.
    EXPECT_EQ(&copy->tracks().front()->movie(), copy.get());
}

TEST(MovieModel, ThreadHandOver)
{
    std::shared_ptr<Movie> movie = openFixture("h264_fast");
    ASSERT_TRUE(movie);
    ASSERT_TRUE(movie->attachToCurrentThread());
    // Attaching again on the thread that already holds the movie succeeds.
    EXPECT_TRUE(movie->attachToCurrentThread());
    // The async policy is needed for a second thread: by default the call may be deferred and run
    // inside get() on this thread, which already holds the movie and would be accepted.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return movie->attachToCurrentThread(); }).get());
    // One detach is enough after two successful attaches, as the other thread's success below
    // shows, so attachments are not counted.
    movie->detachFromCurrentThread();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool attached = movie->attachToCurrentThread();
                    // Detaches on the thread that attached, before that thread ends, so the movie
                    // is not left bound to it.
                    movie->detachFromCurrentThread();
                    return attached;
                }).get());
}

namespace {

// The array reference takes exactly four characters and the terminator, so a type of any other
// length does not compile.
Atom leaf(const char (&type)[5], const QByteArray &payload)
{
    Atom atom;
    atom.type = fourCC(type);
    atom.payload = payload;
    return atom;
}

} // namespace

// Settings in movie user data, a track name and aperture dimensions, added to a fixture's 'moov'.
TEST(MovieModel, MovieUserDataSettingsAndApertures)
{
    const QString path = moviefixtures::rewrittenFixture(fixture("mjpeg_df"), "settings", [](Atom &moov) {
        Atom *udta = moov.child(fourCC("udta"));
        // Inside a lambda this returns from the lambda alone; the test itself carries on with
        // whatever was written.
        ASSERT_TRUE(udta);
        // Together with the checks below this covers three states of a flag: a byte of 1 reads as
        // true, a byte of 0 as false, and an atom that is absent ('aqui') as false too.
        udta->children.push_back(leaf("play", QByteArray(1, 1)));
        udta->children.push_back(leaf("aclo", QByteArray(1, 0)));
        udta->children.push_back(leaf("ctyp", "none"));
        udta->children.push_back(leaf("apmd", "clea"));
        for (Atom &trak : moov.children) {
            if (trak.type != fourCC("trak"))
                continue;
            ApertureDimensionsAtom aperture;
            // Dimensions are 16.16 fixed point: 60 is stored as 60 * 65536 = 3932160 and read back
            // as 60.0 pixels.
            aperture.cleanAperture = ApertureDimension{0, 60u << 16, 45u << 16};
            aperture.productionAperture = ApertureDimension{0, 64u << 16, 48u << 16};
            aperture.encodedPixels = ApertureDimension{0, 64u << 16, 48u << 16};
            // Goes in behind the first child, which keeps its place at the head of the track. The
            // position requires that the track has at least one child.
            trak.children.insert(trak.children.begin() + 1, aperture.toAtom());
            Atom trackUdta;
            trackUdta.type = fourCC("udta");
            trackUdta.container = true;
            trackUdta.children.push_back(leaf("name", "Camera A"));
            trak.children.push_back(trackUdta);
            // Changes the first track alone, so the second one still shows the name given to a
            // track without a name of its own.
            break;
        }
    });
    ASSERT_FALSE(path.isEmpty());
    Movie::OpenResult opened = Movie::open(path);
    ASSERT_TRUE(opened.movie) << opened.errorText.toStdString();
    const Movie &movie = *opened.movie;
    EXPECT_TRUE(movie.userDataFlag(fourCC("play")));
    EXPECT_FALSE(movie.userDataFlag(fourCC("aclo")));
    EXPECT_FALSE(movie.userDataFlag(fourCC("aqui")));
    EXPECT_EQ(movie.controllerType(), fourCC("none"));
    EXPECT_EQ(movie.apertureMode(), fourCC("clea"));
    const auto track = movie.tracks().front();
    EXPECT_EQ(track->displayName(), "Camera A");
    EXPECT_EQ(movie.tracks()[1]->displayName(), "Sound Track");
    const auto aperture = track->apertureDimensions();
    ASSERT_TRUE(aperture && aperture->cleanAperture);
    EXPECT_EQ(aperture->cleanAperture->widthPixels(), 60.0);
    EXPECT_EQ(aperture->cleanAperture->heightPixels(), 45.0);
    // ffprobe still reads the rewritten file.
    EXPECT_EQ(probe(path).value("streams").toArray().size(),
              probe(fixture("mjpeg_df")).value("streams").toArray().size());
}

// Reading every typed atom and writing it back gives the same bytes as the file holds.
TEST(MovieModel, TypedAtomsWriteBackTheirBytes)
{
    // The three files differ in ways that matter here: "co64" has 64-bit chunk offsets, and
    // "h264_fast" has 'moov' ahead of the media and an edit list on its sound.
    for (const char *name : {"mjpeg_df", "h264_fast", "co64"}) {
        std::shared_ptr<Movie> movie = openFixture(name);
        ASSERT_TRUE(movie);
        // Payloads are compared without their size and type; those headers are covered by the
        // whole-tree comparison at the end of the loop.
        EXPECT_EQ(movie->header().payload(), movie->moovAtom().child(fourCC("mvhd"))->payload);
        for (const auto &track : movie->tracks()) {
            const TrackData &data = track->data();
            const Atom &trak = data.trakAtom;
            const Atom *stbl = trak.find({fourCC("mdia"), fourCC("minf"), fourCC("stbl")});
            ASSERT_TRUE(stbl);
            EXPECT_EQ(data.header.payload(), trak.child(fourCC("tkhd"))->payload);
            EXPECT_EQ(data.media.header.payload(), trak.find({fourCC("mdia"), fourCC("mdhd")})->payload);
            EXPECT_EQ(data.media.handler.payload(), trak.find({fourCC("mdia"), fourCC("hdlr")})->payload);
            EXPECT_EQ(data.media.timeToSample.payload(), stbl->child(fourCC("stts"))->payload);
            EXPECT_EQ(data.media.sampleToChunk.payload(), stbl->child(fourCC("stsc"))->payload);
            EXPECT_EQ(data.media.sampleSizes.payload(), stbl->child(fourCC("stsz"))->payload);
            // The table names its own atom type, so the lookup finds 'stco' in a narrow file and
            // 'co64' in a wide one.
            EXPECT_EQ(data.media.chunkOffsets.payload(), stbl->child(data.media.chunkOffsets.type())->payload);
            EXPECT_EQ(data.media.sampleDescriptions.payload(), stbl->child(fourCC("stsd"))->payload);
            // Atoms that a track may lack are compared just when the model holds them.
            if (data.editList) {
                EXPECT_EQ(data.editList->payload(), trak.find({fourCC("edts"), fourCC("elst")})->payload);
            }
            if (data.media.compositionOffsets) {
                EXPECT_EQ(data.media.compositionOffsets->payload(), stbl->child(fourCC("ctts"))->payload);
            }
            if (data.media.syncSamples) {
                EXPECT_EQ(data.media.syncSamples->payload(), stbl->child(fourCC("stss"))->payload);
            }
            if (data.references) {
                // References are built as an atom with children and not as a payload, so here the
                // complete atoms are compared, headers included.
                EXPECT_EQ(data.references->toAtom().serialize(), trak.child(fourCC("tref"))->serialize());
            }
        }
        // The whole tree serialises to the file's bytes.
        const TopLevelAtom &moov = *std::find_if(movie->topLevelAtoms().begin(),
                                                 movie->topLevelAtoms().end(),
                                                 [](const TopLevelAtom &a) { return a.type == fourCC("moov"); });
        // The slice runs from the atom's offset over its full size, header included, which is what
        // serialising the root yields.
        EXPECT_EQ(movie->moovAtom().serialize(),
                  testsupport::readFile(movie->filePath()).mid(qsizetype(moov.fileOffset), qsizetype(moov.sizeBytes)));
    }
}

// The styled text description: 60 bytes, the default style's font size and colour where the text media
// reads them, and the fields the plain text view shares with it.
TEST(MovieModel, StyledTextDescriptionLayout)
{
    TextStyleDescription style;
    style.displayFlags = 0x2004;
    // A negative value shows that the field keeps its sign through writing and reading.
    style.textJustification = -1;
    // Four different numbers, so two edges swapped on the way would be noticed. The colour
    // components below differ for the same reason.
    style.defaultTextBox = {408, 10, 480, 650};
    style.fontSize = 24;
    style.color = {65535, 32767, 0};
    const SampleDescription description = style.toSampleDescription();
    const QByteArray entry = description.entryBytes();
    ASSERT_EQ(entry.size(), TextStyleDescription::kEntrySizeBytes);
    // An entry starts with its four-byte size, so the format code is at offset 4.
    EXPECT_EQ(entry.mid(4, 4), QByteArray("text"));
    // Numbers are big-endian: 24 is 0x0018.
    EXPECT_EQ(entry.mid(50, 2), QByteArray::fromHex("0018"));
    // 65535, 32767 and 0 become ffff, 7fff and 0000. These six bytes end at offset 58, and the two
    // zero bytes checked next complete the 60.
    EXPECT_EQ(entry.mid(52, 6), QByteArray::fromHex("ffff7fff0000"));
    EXPECT_EQ(entry.mid(58, 2), QByteArray(2, '\0'));

    const std::optional<TextStyleDescription> back = TextStyleDescription::parse(description);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->displayFlags, 0x2004u);
    EXPECT_EQ(back->textJustification, -1);
    EXPECT_EQ(back->defaultTextBox, style.defaultTextBox);
    EXPECT_EQ(back->fontSize, 24);
    EXPECT_EQ(back->color, style.color);
    // The same entry read through the plain view must give the same text box and justification, so
    // both layouts have to agree on where these fields lie.
    const std::optional<TextDescription> plain = TextDescription::parse(description);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->defaultTextBox, style.defaultTextBox);
    EXPECT_EQ(plain->textJustification, -1);

    // Works on a copy and breaks one thing at a time: first a foreign format with an intact body,
    // then the right format with a body too short for the fields.
    SampleDescription sound = description;
    sound.format = fourCC("soun");
    EXPECT_FALSE(TextStyleDescription::parse(sound));
    // The valid format is put back so that the length is the sole reason left for refusing the
    // entry.
    sound.format = fourCC("text");
    sound.body.truncate(20);
    EXPECT_FALSE(TextStyleDescription::parse(sound));
}
