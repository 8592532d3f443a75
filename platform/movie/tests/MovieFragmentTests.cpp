// Fragmented movies from ffmpeg and GStreamer: read with every packet ffprobe finds, saved
// unfragmented with the same packets, and refused whole when a fragment cannot be read. Files written
// anew keep their brands and never lose samples.

#include "Movie.h"
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "SafeReplace.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace platform;

namespace {

const char *const kFragmented[] = {
    "frag_ffmpeg_mov", "frag_ffmpeg_mp4", "frag_ffmpeg_cmaf_mp4", "frag_ffmpeg_ismv", "frag_gst_mp4", "frag_gst_mov"};

QString copyOf(const QString &source, const QString &name)
{
    static const QString dir = testsupport::makeTempDir(QStringLiteral("fragments"));
    const QString path = dir + QLatin1Char('/') + name + QLatin1Char('.') + QFileInfo(source).suffix();
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// ffprobe's packets of one stream: decode and presentation time in the stream's time base, size.
struct Packet
{
    int64_t dts = 0;
    int64_t pts = 0;
    int64_t sizeBytes = 0;
    bool operator==(const Packet &) const = default;
};

void PrintTo(const Packet &packet, std::ostream *out)
{
    *out << packet.dts << "/" << packet.pts << "/" << packet.sizeBytes;
}

std::vector<std::vector<Packet>> probePackets(const QString &path)
{
    const auto result = testsupport::run(
        "ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts,dts,size", "-of", "json", path});
    std::vector<std::vector<Packet>> streams;
    for (const QJsonValue &value : QJsonDocument::fromJson(result.standardOutput)["packets"].toArray()) {
        const QJsonObject packet = value.toObject();
        const size_t stream = size_t(packet["stream_index"].toInt());
        if (streams.size() <= stream)
            streams.resize(stream + 1);
        streams[stream].push_back(
            {packet["dts"].toInteger(), packet["pts"].toInteger(), packet["size"].toString().toLongLong()});
    }
    return streams;
}

std::vector<Packet> modelPackets(const Track &track)
{
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < track.sampleCount(); ++i) {
        const int64_t dts = track.sampleDecodeTime(i);
        packets.push_back({dts, dts + track.sampleCompositionOffset(i), track.sampleSize(i)});
    }
    return packets;
}

std::vector<Atom> topLevel(const QByteArray &bytes)
{
    std::vector<Atom> atoms;
    QString error;
    EXPECT_TRUE(parseAtoms(bytes, 0, 0, atoms, nullptr, &error)) << error.toStdString();
    return atoms;
}

// A copy of a fixture with bytes changed where an atom of the first 'moof' lies.
QString patchedFragment(const QString &name, const std::function<void(QByteArray &, const Atom &moof)> &patch)
{
    QByteArray bytes = testsupport::readFile(moviefixtures::fixture("frag_ffmpeg_mov"));
    for (const Atom &atom : topLevel(bytes))
        if (atom.type == fourCC("moof")) {
            patch(bytes, atom);
            break;
        }
    const QString path = testsupport::makeTempDir("patched") + "/" + name + ".mov";
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

// Where a field of an atom of the tree lies in the file.
qsizetype at(const Atom &atom, int offsetInPayload)
{
    return qsizetype(atom.fileOffset + atom.headerSizeBytes) + offsetInPayload;
}

void putU32(QByteArray &bytes, qsizetype position, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[position + i] = char(value >> (24 - 8 * i));
}

// What a reader gets from the file: every packet of compressed streams (stream, decode and presentation
// time, size, digest; ffmpeg reports the first sound packet's duration of a fragment differently from
// the same table unfragmented, also after its own remux), and the decoded bytes of uncompressed sound,
// whose packets are cut from the frames by the reader. Chapter tracks are read as chapters (ffmpeg
// passes their samples on as packets or not depending on where the header lies).
QStringList readerView(const QString &path)
{
    QStringList view;
    const QJsonArray streams = moviefixtures::probe(path)["streams"].toArray();
    for (const QString &line : moviefixtures::packetDigests(path)) {
        QStringList fields = line.split(',');
        const QString codec = streams[fields.first().toInt()]["codec_name"].toString();
        if (codec.startsWith("pcm_") || codec == "bin_data")
            continue;
        fields.removeAt(3);
        view << fields.join(',');
    }
    for (qsizetype i = 0; i < streams.size(); ++i)
        if (streams[i]["codec_name"].toString().startsWith("pcm_")) {
            const auto decoded = testsupport::run(
                "ffmpeg", {"-v", "error", "-i", path, "-map", QStringLiteral("0:%1").arg(i), "-f", "md5", "-"});
            view << QString::fromLatin1(decoded.standardOutput.trimmed())
                 << streams[i]["start_time"].toString() + " " + streams[i]["duration"].toString();
        }
    return view;
}

bool saveOver(Movie &movie, QString *error)
{
    return SafeReplace::replaceFile(
        movie.filePath(),
        [&movie](const QString &temporary, int fd, QString *writeError) {
            return MovieWriter::writeFlattened(movie, temporary, writeError, fd);
        },
        error);
}

} // namespace

TEST(MovieFragments, OpenWithEveryPacketThatFfprobeFinds)
{
    for (const char *name : kFragmented) {
        SCOPED_TRACE(name);
        const QString path = moviefixtures::fixture(name);
        ASSERT_FALSE(path.isEmpty());
        const Movie::OpenResult opened = Movie::open(path);
        ASSERT_TRUE(opened.movie) << opened.errorText.toStdString();
        const Movie &movie = *opened.movie;
        EXPECT_TRUE(movie.isFragmented());
        EXPECT_FALSE(movie.moovAtom().child(fourCC("mvex")));
        const auto streams = probePackets(path);
        ASSERT_EQ(streams.size(), movie.trackCount());
        const QJsonArray probed = moviefixtures::probe(path)["streams"].toArray();
        for (size_t t = 0; t < movie.trackCount(); ++t) {
            const Track &track = *movie.tracks()[t];
            SCOPED_TRACE(fourCCString(track.mediaType()).toStdString());
            const QJsonObject stream = probed[qsizetype(t)].toObject();
            const std::vector<Packet> &packets = streams[t];
            if (track.sampleCount() != packets.size() && stream["codec_name"].toString() == "pcm_s16le") {
                // Uncompressed sound whose packets last exactly their frames is kept one sample per frame:
                // the same bytes over the same time.
                int64_t bytes = 0;
                for (const Packet &packet : packets)
                    bytes += packet.sizeBytes;
                EXPECT_EQ(int64_t(track.dataSizeBytes()), bytes);
                EXPECT_EQ(track.sampleCount(), uint32_t(bytes / 2));
            } else {
                EXPECT_EQ(modelPackets(track), packets);
            }
            const QString timeBase = QStringLiteral("1/%1").arg(track.mediaTimeScale());
            EXPECT_EQ(stream["time_base"].toString(), timeBase);
            EXPECT_NEAR(track.mediaDuration().seconds(), stream["duration"].toString().toDouble(), 0.001);
        }
        // The movie lasts until its last frame has been shown (a reordered picture may be shown after the
        // last decode time).
        double longest = 0;
        for (const QJsonValue &stream : probed)
            longest = std::max(longest,
                               stream["start_time"].toString().toDouble() + stream["duration"].toString().toDouble());
        EXPECT_NEAR(movie.duration().seconds(), longest, 0.002);
        EXPECT_FALSE(MovieWriter::canUpdateInPlace(movie));
    }
}

TEST(MovieFragments, SavedUnfragmentedWithTheSamePacketsAndTheEdit)
{
    for (const char *name : kFragmented) {
        SCOPED_TRACE(name);
        const QString path = copyOf(moviefixtures::fixture(name), QStringLiteral("saved_%1").arg(name));
        const QStringList before = readerView(path);
        const QStringList gstreamerBefore = moviefixtures::gstreamerPictureTimes(path);
        ASSERT_FALSE(gstreamerBefore.isEmpty());
        const QString brand
            = moviefixtures::probe(path)["format"].toObject()["tags"].toObject()["major_brand"].toString();
        ASSERT_FALSE(before.isEmpty());
        auto movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        MovieEdit::setEditable(*movie, true);
        ASSERT_TRUE(MovieEdit::addMetadataItem(*movie, "com.example.note", "Kept whole"));
        QString error;
        ASSERT_TRUE(saveOver(*movie, &error)) << error.toStdString();

        // Both readers present every frame when they did before (signed offsets of CMAF and Smooth Streaming
        // fragments included). GStreamer cuts the last picture of its own fragments, shown after the duration
        // they declare, which ffmpeg shows: written unfragmented, both show it.
        EXPECT_EQ(readerView(path), before);
        const QStringList gstreamerAfter = moviefixtures::gstreamerPictureTimes(path);
        EXPECT_EQ(gstreamerAfter.mid(0, gstreamerBefore.size()), gstreamerBefore);
        EXPECT_EQ(gstreamerAfter.size(), 25);
        const QJsonObject format = moviefixtures::probe(path)["format"].toObject();
        EXPECT_EQ(format["tags"].toObject()["com.example.note"].toString(), "Kept whole");
        EXPECT_EQ(format["tags"].toObject()["major_brand"].toString(), brand);
        const Movie::OpenResult saved = Movie::open(path);
        ASSERT_TRUE(saved.movie) << saved.errorText.toStdString();
        EXPECT_FALSE(saved.movie->isFragmented());
        for (const Atom &atom : topLevel(testsupport::readFile(path)))
            EXPECT_NE(atom.type, fourCC("moof"));
        EXPECT_TRUE(MovieWriter::canUpdateInPlace(*saved.movie));
    }
}

TEST(MovieFragments, AFragmentThatCannotBeReadWholeRefusesTheMovie)
{
    struct Case
    {
        const char *name;
        std::function<void(QByteArray &, const Atom &)> patch;
        const char *error;
    };
    const auto first = [](const Atom &moof, FourCC type) -> const Atom & {
        const Atom *traf = moof.child(fourCC("traf"));
        return *traf->child(type);
    };
    const Case cases[] = {
        {"unknown-track",
         [&](QByteArray &bytes, const Atom &moof) { putU32(bytes, at(first(moof, fourCC("tfhd")), 4), 9); },
         "which the movie does not have"},
        {"data-past-the-end",
         [&](QByteArray &bytes, const Atom &moof) {
             putU32(bytes, at(first(moof, fourCC("trun")), 8), uint32_t(bytes.size()));
         },
         "past the end of the file"},
        {"run-longer-than-its-atom",
         [&](QByteArray &bytes, const Atom &moof) { putU32(bytes, at(first(moof, fourCC("trun")), 4), 0x7FFFFFFF); },
         "malformed 'trun'"},
        {"no-header",
         [&](QByteArray &bytes, const Atom &moof) { bytes.replace(at(first(moof, fourCC("tfhd")), -4), 4, "free"); },
         "no valid 'tfhd'"},
        {"missing-description",
         [&](QByteArray &bytes, const Atom &moof) {
             // The header carries a description index of its own, in place of its base offset's top half.
             const Atom &tfhd = first(moof, fourCC("tfhd"));
             putU32(bytes, at(tfhd, 0), 0x3A);
             putU32(bytes, at(tfhd, 8), 7);
         },
         "no sample description 7"},
        {"cut-short", [&](QByteArray &bytes, const Atom &) { bytes.chop(100); }, "cannot be read whole"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = patchedFragment(c.name, c.patch);
        const QByteArray original = testsupport::readFile(path);
        const Movie::OpenResult opened = Movie::open(path);
        EXPECT_FALSE(opened.movie);
        EXPECT_TRUE(opened.errorText.contains(c.error)) << opened.errorText.toStdString();
        EXPECT_EQ(testsupport::readFile(path), original);
    }
}

TEST(MovieFragments, TracksThatStartLateKeepTheirStart)
{
    // Every fragment's decode time one second later. Without edits both tracks start at one second, the
    // pictures after their reordering delay; an edit in the 'moov' that skips the reordering delay (media
    // time 200 of 2500, counted from decode time 0 as the fragments' times are) shows them from one second.
    struct Case
    {
        const char *fixture;
        int64_t editMediaTime; // of the video track; -1: no edit list
        QStringList starts;    // ffprobe's start_time of each stream
    };
    const Case cases[] = {
        {"frag_ffmpeg_mp4", -1, {"1.080000", "1.000000"}},
        {"frag_gst_mp4", 200, {"1.000000", "1.000000"}},
    };
    const auto starts = [](const QString &file) {
        QStringList times;
        for (const QJsonValue &stream : moviefixtures::probe(file)["streams"].toArray())
            times << stream["start_time"].toString();
        return times;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString source = moviefixtures::fixture(c.fixture);
        const auto scales = [&] {
            std::map<uint32_t, uint64_t> scale;
            for (const auto &track : Movie::open(source).movie->tracks())
                scale[track->trackID()] = uint64_t(track->mediaTimeScale());
            return scale;
        }();
        QByteArray bytes = testsupport::readFile(source);
        for (const Atom &moof : topLevel(bytes)) {
            if (moof.type != fourCC("moof"))
                continue;
            for (const Atom *traf : moof.childrenOf(fourCC("traf"))) {
                ByteReader header(traf->child(fourCC("tfhd"))->payload);
                header.u32();
                const uint32_t id = header.u32();
                const Atom &tfdt = *traf->child(fourCC("tfdt"));
                ByteReader reader(tfdt.payload);
                const bool wide = reader.u32() >> 24 == 1;
                const uint64_t time = (wide ? reader.u64() : reader.u32()) + scales.at(id);
                const int width = wide ? 8 : 4;
                for (int i = 0; i < width; ++i)
                    bytes[at(tfdt, 4) + i] = char(time >> (8 * (width - 1 - i)));
            }
        }
        if (c.editMediaTime >= 0) {
            // The fixture's fragments count their data from their own 'moof', so the 'moov' may grow.
            for (Atom &moov : topLevel(bytes)) {
                if (moov.type != fourCC("moov"))
                    continue;
                const qsizetype oldSize = qsizetype(moov.sizeBytes());
                for (Atom &trak : moov.children)
                    if (trak.type == fourCC("trak") && trak.find({fourCC("mdia"), fourCC("minf"), fourCC("vmhd")})) {
                        EditListAtom list;
                        list.entries.push_back({0, c.editMediaTime, 0x10000});
                        Atom elst;
                        elst.type = fourCC("elst");
                        elst.payload = list.payload();
                        Atom edts;
                        edts.type = fourCC("edts");
                        edts.container = true;
                        edts.children.push_back(elst);
                        trak.children.insert(trak.children.begin() + 1, edts);
                        break;
                    }
                bytes.replace(qsizetype(moov.fileOffset), oldSize, moov.serialize());
                break;
            }
        }
        const QString path = testsupport::makeTempDir("late") + "/late" + QFileInfo(source).fileName();
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        const QStringList before = starts(path);
        ASSERT_EQ(before, c.starts);
        auto movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        // Each track starts where its first frame is shown.
        for (size_t i = 0; i < movie->trackCount(); ++i)
            EXPECT_NEAR(movie->tracks()[i]->range().time.seconds(), before[qsizetype(i)].toDouble(), 0.001);
        MovieEdit::setEditable(*movie, true);
        ASSERT_TRUE(MovieEdit::addMetadataItem(*movie, "com.example.note", "Late"));
        QString error;
        ASSERT_TRUE(saveOver(*movie, &error)) << error.toStdString();
        EXPECT_EQ(starts(path), before);
    }
}

TEST(MovieFragments, AWriteThatWouldLoseSamplesNeverReplacesTheFile)
{
    // A track whose sample sizes count five samples more than its chunks hold: the five have no data,
    // and a file written from the movie could not hold them.
    const QString path
        = moviefixtures::rewrittenFixture(moviefixtures::fixture("mjpeg_df"), "uncounted", [](Atom &moov) {
              for (Atom &trak : moov.children)
                  if (trak.type == fourCC("trak") && trak.find({fourCC("mdia"), fourCC("minf"), fourCC("vmhd")})) {
                      Atom *stsz = const_cast<Atom *>(
                          trak.find({fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stsz")}));
                      SampleSizeAtom sizes = *SampleSizeAtom::parse(stsz->payload);
                      sizes.sizes.insert(sizes.sizes.end(), 5, 100);
                      sizes.sampleCount += 5;
                      stsz->payload = sizes.payload();
                  }
          });
    ASSERT_FALSE(path.isEmpty());
    const QByteArray original = testsupport::readFile(path);
    auto movie = Movie::open(path).movie;
    ASSERT_TRUE(movie);
    MovieEdit::setEditable(*movie, true);
    ASSERT_TRUE(MovieEdit::addMetadataItem(*movie, "com.example.note", "Lost"));
    QString error;
    EXPECT_FALSE(saveOver(*movie, &error));
    EXPECT_TRUE(error.contains("incomplete")) << error.toStdString();
    EXPECT_EQ(testsupport::readFile(path), original);
    const QString elsewhere = testsupport::makeTempDir("elsewhere") + "/copy.mov";
    EXPECT_FALSE(MovieWriter::writeFlattened(*movie, elsewhere, &error));
    EXPECT_FALSE(QFile::exists(elsewhere));
}

TEST(MovieFragments, WrittenFilesKeepTheirBrands)
{
    for (const char *name : {"itunes_mp4", "gst_mp4", "mjpeg_df", "gst_qtmux"}) {
        SCOPED_TRACE(name);
        const QString source = moviefixtures::fixture(name);
        auto movie = Movie::open(source).movie;
        ASSERT_TRUE(movie);
        const QString path = testsupport::makeTempDir("brands") + "/" + QFileInfo(source).fileName();
        QString error;
        ASSERT_TRUE(MovieWriter::writeFlattened(*movie, path, &error)) << error.toStdString();
        const auto brands = [](const QString &file) {
            const QJsonObject tags = moviefixtures::probe(file)["format"].toObject()["tags"].toObject();
            return tags["major_brand"].toString() + " " + tags["compatible_brands"].toString();
        };
        EXPECT_EQ(brands(path), brands(source));
        EXPECT_EQ(readerView(path), readerView(source));
    }
}
