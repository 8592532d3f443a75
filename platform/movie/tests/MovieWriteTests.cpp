// Edits saved both ways (in place and flattened) and read back by ffprobe, exiftool and mediainfo;
// pictures and sound unchanged by writing; reference movies; interrupted writers.

#include "Movie.h"
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "NotificationCenter.h"
#include "SafeReplace.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sys/xattr.h>

using namespace platform;

namespace {

// Gives a writable copy of source under the given name and returns its path. A file already there
// is removed first, because QFile::copy refuses to overwrite. Two calls with the same name
// therefore share one file, and the second call discards what was written to the first. Some tests
// pass a throwaway name only to learn the directory from the result.
QString copyOf(const QString &source, const QString &name)
{
    // Made on the first call and shared by all tests of the program, so file names must differ
    // wherever two copies are needed at the same time.
    static const QString dir = testsupport::makeTempDir(QStringLiteral("write"));
    const QString path = dir + QLatin1Char('/') + name;
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    // QFile::copy carries the permissions over, so a read-only source would give a copy that an
    // in-place update could not write.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// Opens a movie and lifts the guard that makes the MovieEdit calls refuse a movie not marked
// editable. A failed open is recorded but does not stop the test; the result is then null, and the
// caller has to check it before using it.
std::shared_ptr<Movie> openEditable(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    if (opened.movie)
        MovieEdit::setEditable(*opened.movie, true);
    return opened.movie;
}

// The fixtures are made once and never written to: what ffmpeg reads in one is asked once per test program.
bool isFixture(const QString &path)
{
    // Only the directory is compared, as text. Copies must not count as fixtures: a name such as
    // killed.mov is written again and again, and an answer kept from an earlier round would
    // describe a file that is gone.
    return QFileInfo(path).path() == moviefixtures::fixtureDir();
}

QStringList packetLines(const QString &path, bool withTiming);

// Packet digests of the pictures and the sound, with their timing, stream-copied.
QStringList frameDigests(const QString &path, bool withTiming = true)
{
    // Kept per path and per timing choice, since the two forms of the lines differ. The answer for
    // a fixture stays valid for the whole run only as long as no test writes to the fixture
    // itself.
    static QHash<std::pair<QString, bool>, QStringList> ofFixtures;
    if (!isFixture(path))
        return packetLines(path, withTiming);
    const std::pair key{path, withTiming};
    if (!ofFixtures.contains(key))
        ofFixtures.insert(key, packetLines(path, withTiming));
    return ofFixtures.value(key);
}

// Copies the streams without decoding them, so the digests cover the stored packets and change if
// writing alters a single byte. Sound is optional through the question mark in the mapping, while
// a movie without video makes ffmpeg fail and the exit code check report it. Timecode and chapter
// tracks are not mapped, so edits to them leave the result alone.
QStringList packetLines(const QString &path, bool withTiming)
{
    const auto result = testsupport::run(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", path, "-map", "0:v", "-map", "0:a?", "-c", "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QStringList lines;
    for (const QByteArray &line : result.standardOutput.split('\n')) {
        // Lines with a leading # are the header of the framemd5 output, which describes the
        // streams and holds no packet.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (withTiming) {
            lines << QString::fromLatin1(line);
        } else {
            // Keeps the first and the last field of the line: "0, 1001, 1001, 1001, 4096, abc"
            // becomes "0 abc". Packets then compare equal although their times have moved.
            const QList<QByteArray> fields = line.split(',');
            lines << QString::fromLatin1(fields.first().trimmed() + ' ' + fields.last().trimmed());
        }
    }
    return lines;
}

QStringList decodedLines(const QString &path);

// Decoded pictures and sound, to check that a movie plays.
QStringList decodedDigests(const QString &path)
{
    // As with the packets, answers are kept for fixtures only; decoding is costly, and a fixture
    // does not change during the run.
    static QHash<QString, QStringList> ofFixtures;
    if (!isFixture(path))
        return decodedLines(path);
    if (!ofFixtures.contains(path))
        ofFixtures.insert(path, decodedLines(path));
    return ofFixtures.value(path);
}

// Without stream copy ffmpeg decodes every picture and sound packet, so this fails on a movie
// whose tables point at the wrong bytes even though its header parses.
QStringList decodedLines(const QString &path)
{
    const auto result = testsupport::run(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-map", "0:a?", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // ffmpeg can report a damaged packet and still exit with 0. At this log level anything printed
    // is an error, so the output has to be empty as well.
    EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
    QStringList lines;
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << QString::fromLatin1(line);
    return lines;
}

// The -G1 option puts the group before each name, as in Track1:ImageWidth, which keeps the values
// of different tracks apart. -n gives plain numbers, such as 0.5 for a volume, instead of
// formatted text, and -a keeps tags that occur more than once. Output that is no JSON gives an
// empty object.
QJsonObject exiftool(const QString &path)
{
    const auto result = testsupport::run(QStringLiteral("exiftool"), {"-j", "-G1", "-a", "-n", path});
    return QJsonDocument::fromJson(result.standardOutput).array().first().toObject();
}

QJsonArray mediainfo(const QString &path)
{
    const auto result = testsupport::run(QStringLiteral("mediainfo"), {"--Output=JSON", path});
    return QJsonDocument::fromJson(result.standardOutput).object().value("media").toObject().value("track").toArray();
}

// Returns the first entry of that type. "General" is the entry for the file as a whole, the others
// stand for streams. The result is an empty object when the type does not occur.
QJsonObject mediainfoTrack(const QString &path, const QString &type)
{
    for (const QJsonValue &track : mediainfo(path))
        if (track.toObject().value("@type").toString() == type)
            return track.toObject();
    return {};
}

// The first stream of the type in ffprobe's order, so tracks added behind the original one are not
// seen here. An empty object means there is none, which the removal tests use to show that a track
// has gone.
QJsonObject stream(const QJsonObject &probe, const QString &type)
{
    for (const QJsonValue &s : probe.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == type)
            return s.toObject();
    return {};
}

// Returns null when the movie has no track of the type. Most callers use the result at once and so
// depend on a fixture that has such a track.
std::shared_ptr<Track> firstTrack(Movie &movie, FourCC type)
{
    auto tracks = movie.tracksOfMediaType(type);
    return tracks.empty() ? nullptr : tracks.front();
}

// Looks a tag up by the end of its key, because the group in front depends on where the value is
// stored. The colon in the suffix matters: ":Comment" cannot match a longer name that merely ends
// in Comment. Numbers come back as text, so a rotation of 90 compares equal to "90".
QString exifValue(const QJsonObject &tags, const QString &suffix)
{
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().endsWith(suffix))
            return it.value().toVariant().toString();
    return QString();
}

// The movie's list of chapters in its user data ('chpl', as ffmpeg writes it beside the chapter track):
// each start in 100 ns and title; "none" when the movie has no such list.
QStringList chapterList(const QString &path)
{
    // The movie stays in a local variable because chpl points into its atoms; without it the
    // pointer would outlive the movie. The results tell three states apart: "none" for no such
    // atom, "unreadable" for one that does not parse, and an empty list for an atom that holds no
    // chapters.
    const auto movie = Movie::open(path).movie;
    const Atom *chpl = movie ? movie->moovAtom().find({fourCC("udta"), fourCC("chpl")}) : nullptr;
    if (!chpl)
        return {"none"};
    const std::optional<ChapterListAtom> list = ChapterListAtom::parse(chpl->payload);
    if (!list)
        return {"unreadable"};
    QStringList entries;
    for (const ChapterListAtom::Entry &entry : list->entries)
        entries << QString::number(entry.start) + " " + QString::fromUtf8(entry.title);
    return entries;
}

// One edit and the checks for it. savedBothWays runs edit twice, on two separately opened movies,
// and check once on each written file, so both must hold for either way of saving. An ASSERT
// inside one of these functions leaves only that function; the test itself goes on.
struct EditCase
{
    // Also the stem of the written files, so it has to be unique among the cases: two with the
    // same name would overwrite each other's results.
    const char *name;
    const char *fixture;
    std::function<void(Movie &)> edit;
    // Gets a path and not the edited movie, so that it judges what reached the file and not what
    // is still in memory.
    std::function<void(const QString &path)> check;
};

// Takes one case through both ways of saving. In place, the edit is written into a copy of the
// fixture; flattened, the fixture is opened directly, changed in memory only and written to a new
// file. Each result must open again before the case's own check sees it. The files stay behind
// under names made from the case, where a caller can find them.
void savedBothWays(const EditCase &c)
{
    SCOPED_TRACE(c.name);
    const QString source = moviefixtures::fixture(QString::fromLatin1(c.fixture));
    ASSERT_FALSE(source.isEmpty());
    const QStringList before = frameDigests(source);
    {
        SCOPED_TRACE("in place");
        const QString path = copyOf(source, QStringLiteral("%1-inplace.mov").arg(QLatin1String(c.name)));
        auto movie = openEditable(path);
        ASSERT_TRUE(movie);
        c.edit(*movie);
        ASSERT_TRUE(MovieWriter::canUpdateInPlace(*movie));
        QString error;
        ASSERT_TRUE(MovieWriter::updateInPlace(*movie, &error)) << error.toStdString();
        ASSERT_TRUE(Movie::open(path).movie) << Movie::open(path).errorText.toStdString();
        c.check(path);
    }
    {
        SCOPED_TRACE("flattened");
        auto movie = openEditable(source);
        ASSERT_TRUE(movie);
        c.edit(*movie);
        const QString path = copyOf(source, QStringLiteral("%1-flat.mov").arg(QLatin1String(c.name)));
        // Only the path of the copy is wanted. With the file removed, whatever is found there
        // afterwards came from the writer.
        QFile::remove(path);
        QString error;
        ASSERT_TRUE(MovieWriter::writeFlattened(*movie, path, &error)) << error.toStdString();
        ASSERT_TRUE(Movie::open(path).movie) << Movie::open(path).errorText.toStdString();
        // 'moov' before 'mdat'.
        const auto atoms = Movie::open(path).movie->topLevelAtoms();
        // The size is asserted first because the next two lines index into the list. With the
        // header ahead of the media data, a player that reads from the front has the sample tables
        // before the first sample arrives.
        ASSERT_GE(atoms.size(), 3u);
        EXPECT_EQ(atoms[1].type, fourCC("moov"));
        EXPECT_EQ(atoms[2].type, fourCC("mdat"));
        c.check(path);
    }
}

} // namespace

// Each case changes descriptive data only, so after the case's own checks the packets of both
// written files are compared with those of the fixture, timing included. Values are read back
// through other programs as well as through Movie, so that a reader and a writer sharing the same
// mistake do not pass.
TEST(MovieWrite, MetadataEditsSavedBothWaysKeepPicturesAndSound)
{
    const std::vector<EditCase> cases = {
        {"add-mdta",
         "mjpeg_df",
         [](Movie &m) {
             ASSERT_TRUE(
                 MovieEdit::addMetadataItem(m, "com.apple.quicktime.comment", QString::fromUtf8("Caf\xC3\xA9 note")));
         },
         [](const QString &path) {
             EXPECT_EQ(moviefixtures::probe(path)["format"]
                           .toObject()["tags"]
                           .toObject()["com.apple.quicktime.comment"]
                           .toString(),
                       QString::fromUtf8("Caf\xC3\xA9 note"));
             EXPECT_EQ(exifValue(exiftool(path), ":Comment"), QString::fromUtf8("Caf\xC3\xA9 note"));
             EXPECT_EQ(mediainfoTrack(path, "General")["Comment"].toString(), QString::fromUtf8("Caf\xC3\xA9 note"));
             const auto items = Movie::open(path).movie->metadataItems();
             const auto it = std::find_if(items.begin(), items.end(), [](const MetadataItem &i) {
                 return i.key == "com.apple.quicktime.comment";
             });
             ASSERT_NE(it, items.end());
             // The value alone would not show where the item went: a key of this form has to land
             // in QuickTime metadata storage with its text marked as UTF-8, not in the older user
             // data.
             EXPECT_EQ(it->storageFormat, MetadataItem::storageQuickTime);
             EXPECT_EQ(it->dataType, uint32_t(MetadataItem::UTF8));
         }},
        {"set-title",
         "mjpeg_df",
         [](Movie &m) {
             // Finds the item by its key. Were there no title in the fixture, the loop would
             // change nothing, and the check for "New Title" would then report it.
             for (const MetadataItem &item : m.metadataItems())
                 if (item.key == userDataKeyBytes(fourCC("\xA9nam"))) {
                     ASSERT_TRUE(MovieEdit::setMetadataValue(m, item, "New Title"));
                 }
         },
         [](const QString &path) {
             EXPECT_EQ(moviefixtures::probe(path)["format"].toObject()["tags"].toObject()["title"].toString(),
                       "New Title");
             EXPECT_EQ(exifValue(exiftool(path), ":Title"), "New Title");
             EXPECT_EQ(Movie::open(path).movie->displayName(), "New Title");
         }},
        {"remove-copyright",
         "mjpeg_df",
         [](Movie &m) {
             // The literal below is split in two because a hex escape takes in every hex digit
             // that follows it, and the c of cpy is one. The title's key needs no split, since n
             // is not a hex digit.
             for (const MetadataItem &item : m.metadataItems())
                 if (item.key
                     == userDataKeyBytes(fourCC("\xA9"
                                                "cpy"))) {
                     ASSERT_TRUE(MovieEdit::removeMetadataItem(m, item));
                 }
         },
         [](const QString &path) {
             EXPECT_FALSE(moviefixtures::probe(path)["format"].toObject()["tags"].toObject().contains("copyright"));
             EXPECT_TRUE(exifValue(exiftool(path), ":Copyright").isEmpty());
             EXPECT_TRUE(Movie::open(path).movie->copyright().isEmpty());
         }},
        {"movie-settings",
         "h264_fast",
         [](Movie &m) {
             ASSERT_TRUE(MovieEdit::setUserDataFlag(m, fourCC("play"), true));
             ASSERT_TRUE(MovieEdit::setUserDataFlag(m, fourCC("aclo"), true));
             // A flag set to false has to read back as false after saving, next to two others that
             // were set to true.
             ASSERT_TRUE(MovieEdit::setUserDataFlag(m, fourCC("aqui"), false));
             ASSERT_TRUE(MovieEdit::setControllerType(m, fourCC("none")));
             ASSERT_TRUE(MovieEdit::setApertureMode(m, fourCC("clea")));
             ASSERT_TRUE(
                 MovieEdit::addUserDataItem(*firstTrack(m, MediaType::video), fourCC("tgik"), QByteArray(4, '\1')));
         },
         [](const QString &path) {
             auto movie = Movie::open(path).movie;
             EXPECT_TRUE(movie->userDataFlag(fourCC("play")));
             EXPECT_TRUE(movie->userDataFlag(fourCC("aclo")));
             EXPECT_FALSE(movie->userDataFlag(fourCC("aqui")));
             EXPECT_EQ(movie->controllerType(), fourCC("none"));
             EXPECT_EQ(movie->apertureMode(), fourCC("clea"));
             auto video = firstTrack(*movie, MediaType::video);
             EXPECT_EQ(video->userDataItem(fourCC("tgik")), QByteArray(4, '\1'));
             // The dimensions are optional, so their presence is asserted before the encoded width
             // is read. exiftool then reads the clean aperture of 64 by 48 from the file
             // independently.
             ASSERT_TRUE(video->apertureDimensions());
             EXPECT_EQ(video->apertureDimensions()->encodedPixels->widthPixels(), 64.0);
             EXPECT_EQ(exifValue(exiftool(path), ":CleanApertureDimensions"), "64 48");
         }},
    };
    for (const EditCase &c : cases) {
        savedBothWays(c);
        // A metadata-only change leaves every packet and its timing as it was.
        const QString source = moviefixtures::fixture(QString::fromLatin1(c.fixture));
        const QStringList original = frameDigests(source);
        EXPECT_EQ(frameDigests(copyOf(source, "x") /* unchanged copy */), original);
        // The copy named "x" serves only to reach the shared directory, in which savedBothWays
        // left its files. The names built here must match the ones it made, or ffmpeg finds no
        // file and the digests are empty.
        EXPECT_EQ(frameDigests(QFileInfo(copyOf(source, "x"))
                                   .dir()
                                   .filePath(QStringLiteral("%1-inplace.mov").arg(QLatin1String(c.name)))),
                  original)
            << c.name;
        EXPECT_EQ(frameDigests(QFileInfo(copyOf(source, "x"))
                                   .dir()
                                   .filePath(QStringLiteral("%1-flat.mov").arg(QLatin1String(c.name)))),
                  original)
            << c.name;
    }
}

// Covers edits of tracks, edit lists, image and timecode descriptions and chapters. Several of
// them change on purpose what ffmpeg reads, such as a removed sound track or a shorter range, so
// there is no general packet comparison here and each case names the values it expects.
TEST(MovieWrite, TrackAndDescriptionEditsSavedBothWays)
{
    const std::vector<EditCase> cases = {
        {"rotate-right",
         "mjpeg_df",
         [](Movie &m) {
             ASSERT_TRUE(
                 MovieEdit::transformMatrix(*firstTrack(m, MediaType::video), MovieEdit::MatrixTransform::RotateRight));
         },
         [](const QString &path) {
             EXPECT_EQ(exifValue(exiftool(path), ":Rotation"), "90");
             EXPECT_EQ(mediainfoTrack(path, "Video")["Rotation"].toString(), "90.000");
             const QJsonArray sideData = stream(moviefixtures::probe(path), "video")["side_data_list"].toArray();
             ASSERT_FALSE(sideData.isEmpty());
             // ffprobe counts rotation counter-clockwise, while exiftool and mediainfo count
             // clockwise, so the same matrix reads as -90 here and as 90 above.
             EXPECT_EQ(sideData.first().toObject()["rotation"].toInt(), -90);
         }},
        {"flop-and-dimensions-volume",
         "mjpeg_df",
         [](Movie &m) {
             auto video = firstTrack(m, MediaType::video);
             ASSERT_TRUE(MovieEdit::transformMatrix(*video, MovieEdit::MatrixTransform::Flop));
             // Follows the flop deliberately: the new size goes into the track's dimensions and
             // must leave the mirrored matrix as it was, as the check of both values shows.
             ASSERT_TRUE(MovieEdit::setDimensions(*video, QSizeF(128, 72)));
             ASSERT_TRUE(MovieEdit::setVolume(*firstTrack(m, MediaType::sound), 0.5));
         },
         [](const QString &path) {
             auto movie = Movie::open(path).movie;
             auto video = firstTrack(*movie, MediaType::video);
             // Matrix values are 16.16 fixed point, so -0x10000 is -1.0, a horizontal mirror
             // without any scaling.
             EXPECT_EQ(video->matrix().values[0], -0x10000);
             EXPECT_EQ(video->dimensions(), QSizeF(128, 72));
             const QJsonObject tags = exiftool(path);
             EXPECT_EQ(tags["Track1:ImageWidth"].toInt(), 128);
             EXPECT_EQ(tags["Track2:TrackVolume"].toDouble(), 0.5);
         }},
        {"disable-and-reference",
         "mjpeg_df",
         [](Movie &m) {
             ASSERT_TRUE(MovieEdit::setEnabled(*firstTrack(m, MediaType::sound), false));
             auto video = firstTrack(m, MediaType::video);
             // References are stored as track IDs, so the ID is taken from the movie being edited.
             // The check looks it up again in the saved file rather than relying on a fixed
             // number.
             ASSERT_TRUE(MovieEdit::setTrackReferences(
                 *video, fourCC("tmcd"), {firstTrack(m, MediaType::timecode)->trackID()}));
         },
         [](const QString &path) {
             auto movie = Movie::open(path).movie;
             EXPECT_FALSE(firstTrack(*movie, MediaType::sound)->isEnabled());
             EXPECT_EQ(firstTrack(*movie, MediaType::video)->trackReferences(fourCC("tmcd")),
                       std::vector<uint32_t>{firstTrack(*movie, MediaType::timecode)->trackID()});
             EXPECT_EQ(mediainfoTrack(path, "Audio")["Default"].toString(), "No");
             EXPECT_EQ(exiftool(path)["Track2:TrackHeaderVersion"].toInt(), 0);
         }},
        {"image-extensions",
         "mjpeg_df",
         [](Movie &m) {
             auto video = firstTrack(m, MediaType::video);
             ASSERT_TRUE(MovieEdit::setPixelAspectRatio(*video, 4, 3));
             // The codes 9, 16 and 9 mean BT.2020 primaries, the SMPTE ST 2084 transfer function
             // and the BT.2020 matrix. ffprobe reports the first two by name, which shows that the
             // fields were written in the right order.
             ColorParameters color;
             color.colorParameterType = fourCC("nclc");
             color.primaries = 9;
             color.transferFunction = 16;
             color.matrix = 9;
             ASSERT_TRUE(MovieEdit::setColorParameters(*video, color));
             ASSERT_TRUE(MovieEdit::setFieldInfo(*video, {2, 6}));
             ASSERT_TRUE(MovieEdit::setGamma(*video, 2.2));
         },
         [](const QString &path) {
             const QJsonObject video = stream(moviefixtures::probe(path), "video");
             EXPECT_EQ(video["sample_aspect_ratio"].toString(), "4:3");
             EXPECT_EQ(video["color_primaries"].toString(), "bt2020");
             EXPECT_EQ(video["color_transfer"].toString(), "smpte2084");
             EXPECT_EQ(video["field_order"].toString(), "bb");
             auto image = firstTrack(*Movie::open(path).movie, MediaType::video)->imageDescription();
             // Gamma is stored as 16.16 fixed point and therefore rounded: 2.2 * 65536 = 144179.2
             // is kept as 144179. The comparison uses the stored integer and so needs no
             // tolerance.
             EXPECT_EQ(image->gamma(), std::optional<uint32_t>(uint32_t(std::lround(2.2 * 65536))));
             EXPECT_EQ(exifValue(exiftool(path), ":Gamma"), "2.2");
         }},
        {"remove-colr-encoded-size",
         "mjpeg_df",
         [](Movie &m) {
             auto video = firstTrack(m, MediaType::video);
             ASSERT_TRUE(MovieEdit::removeImageExtension(*video, fourCC("colr")));
             ASSERT_TRUE(MovieEdit::setEncodedSize(*video, 64, 48));
         },
         [](const QString &path) {
             const QJsonObject video = stream(moviefixtures::probe(path), "video");
             EXPECT_FALSE(video.contains("color_primaries"));
             EXPECT_FALSE(
                 firstTrack(*Movie::open(path).movie, MediaType::video)->imageDescription()->colorParameters());
         }},
        {"colr-profile-beside-parameters",
         "mjpeg_df",
         [](Movie &m) {
             auto video = firstTrack(m, MediaType::video);
             ColorParameters profile;
             profile.colorParameterType = fourCC("prof");
             profile.iccProfile = QByteArray("first profile");
             // A first profile is set only to be replaced. If the second call added an extension
             // instead, the check would count three: two profiles and the parameters.
             ASSERT_TRUE(MovieEdit::setColorParameters(*video, profile));
             profile.iccProfile = QByteArray("not really an ICC profile");
             ASSERT_TRUE(MovieEdit::setColorParameters(*video, profile));
             ColorParameters parameters;
             parameters.colorParameterType = fourCC("nclc");
             parameters.primaries = 9;
             parameters.transferFunction = 16;
             parameters.matrix = 9;
             ASSERT_TRUE(MovieEdit::setColorParameters(*video, parameters));
         },
         [](const QString &path) {
             // One extension of each kind: the profile replaced the first one, the parameters the file's own.
             auto image = firstTrack(*Movie::open(path).movie, MediaType::video)->imageDescription();
             const auto colrCount
                 = std::count_if(image->extensions.atoms.begin(),
                                 image->extensions.atoms.end(),
                                 [](const platform::Atom &atom) { return atom.type == fourCC("colr"); });
             EXPECT_EQ(colrCount, 2);
             auto profile = image->colorParameters(ColorParameters::Kind::Profile);
             ASSERT_TRUE(profile);
             EXPECT_EQ(profile->colorParameterType, fourCC("prof"));
             EXPECT_EQ(profile->iccProfile, QByteArray("not really an ICC profile"));
             auto parameters = image->colorParameters(ColorParameters::Kind::Parameters);
             ASSERT_TRUE(parameters);
             EXPECT_EQ(parameters->primaries, 9);
             EXPECT_EQ(stream(moviefixtures::probe(path), "video")["color_primaries"].toString(), "bt2020");
         }},
        {"remove-colr-parameters-keeps-profile",
         "mjpeg_df",
         [](Movie &m) {
             auto video = firstTrack(m, MediaType::video);
             ColorParameters profile;
             profile.colorParameterType = fourCC("prof");
             profile.iccProfile = QByteArray("a profile");
             ASSERT_TRUE(MovieEdit::setColorParameters(*video, profile));
             ASSERT_TRUE(MovieEdit::removeColorParameters(*video, ColorParameters::Kind::Parameters));
             // Repeated on purpose: removing parameters that are already gone counts as success,
             // and it must not take the profile instead.
             ASSERT_TRUE(MovieEdit::removeColorParameters(*video, ColorParameters::Kind::Parameters));
         },
         [](const QString &path) {
             auto image = firstTrack(*Movie::open(path).movie, MediaType::video)->imageDescription();
             EXPECT_FALSE(image->colorParameters(ColorParameters::Kind::Parameters));
             // Called without a kind, the lookup has to find the profile, now that it is the only
             // color extension left.
             EXPECT_EQ(image->colorParameters()->iccProfile, QByteArray("a profile"));
             EXPECT_FALSE(stream(moviefixtures::probe(path), "video").contains("color_primaries"));
         }},
        {"timecode-description",
         "mjpeg_df",
         [](Movie &m) {
             auto timecode = firstTrack(m, MediaType::timecode);
             // Works on a copy of the description and hands it back whole, so every field except
             // the cleared flag keeps its value.
             TimecodeDescription description = *timecode->timecodeDescription();
             description.definition.flags &= ~uint32_t(TimecodeDefinition::DropFrame);
             ASSERT_TRUE(MovieEdit::setSampleDescription(*timecode, description.toSampleDescription()));
         },
         [](const QString &path) {
             auto movie = Movie::open(path).movie;
             // The same frame number read without drop frame.
             EXPECT_EQ(firstTrack(*movie, MediaType::timecode)->timecodeTextAtTime(MovieTime(0, 600)), "00:59:56:12");
             // Collects the tag from every stream that carries one, so the check does not depend
             // on which stream ffprobe attaches it to.
             QStringList timecodes;
             for (const QJsonValue &s : moviefixtures::probe(path)["streams"].toArray())
                 if (s.toObject()["tags"].toObject().contains("timecode"))
                     timecodes << s.toObject()["tags"].toObject()["timecode"].toString();
             EXPECT_TRUE(timecodes.contains("00:59:56:12")) << timecodes.join(' ').toStdString();
         }},
        {"remove-sound-track",
         "mjpeg_df",
         [](Movie &m) { ASSERT_TRUE(MovieEdit::removeTrack(m, firstTrack(m, MediaType::sound)->trackID())); },
         [](const QString &path) {
             const QJsonObject probe = moviefixtures::probe(path);
             EXPECT_TRUE(stream(probe, "audio").isEmpty());
             EXPECT_FALSE(stream(probe, "video").isEmpty());
         }},
        {"range",
         "mjpeg_df",
         [](Movie &m) {
             ASSERT_TRUE(
                 MovieEdit::setRange(*firstTrack(m, MediaType::video), MovieTime(300, 600), MovieTime(240, 600)));
         },
         [](const QString &path) {
             const QJsonObject video = stream(moviefixtures::probe(path), "video");
             // 300 units at 600 are 0.5 s. ffprobe's duration below is this start plus the 240
             // units, or 0.4 s, that are shown, which makes 0.9.
             EXPECT_NEAR(video["start_time"].toString().toDouble(), 0.5, 0.001);
             // ffprobe counts the stream's duration from 0, the leading empty edit included.
             EXPECT_NEAR(video["duration"].toString().toDouble(), 0.9, 0.04);
             auto track = firstTrack(*Movie::open(path).movie, MediaType::video);
             EXPECT_EQ(track->range().time, MovieTime(300, 600));
             EXPECT_EQ(track->range().duration, MovieTime(240, 600));
         }},
        {"delete-and-empty-segment",
         "mjpeg_df",
         [](Movie &m) {
             auto video = firstTrack(m, MediaType::video);
             // The order matters: first the opening half second is cut away, then a gap of 60
             // units, 0.1 s, is put before what is left. In the other order the deletion would
             // take the gap with it.
             ASSERT_TRUE(MovieEdit::deleteSegment(*video, {MovieTime(0, 600), MovieTime(300, 600)}));
             ASSERT_TRUE(MovieEdit::insertEmptySegment(*video, MovieTime(0, 600), MovieTime(60, 600)));
         },
         [](const QString &path) {
             auto track = firstTrack(*Movie::open(path).movie, MediaType::video);
             EXPECT_EQ(track->range().time, MovieTime(60, 600));
             // The fixture's 1.001 s are 600.6 units at 600. After 300 are deleted 300.6 remain,
             // which round to 301; in whole numbers the expression gives 600 - 300 + 1, the same.
             // The inserted gap moves the start and adds nothing to the duration.
             EXPECT_EQ(track->range().duration.convertedTo(600).timeValue, 600 * 1001 / 1000 - 300 + 1);
             EXPECT_NEAR(stream(moviefixtures::probe(path), "video")["start_time"].toString().toDouble(), 0.1, 0.001);
         }},
        {"chapters",
         "mjpeg_df",
         [](Movie &m) {
             // The fixture brings chapters of its own. They are removed first, so the counts below
             // stand for the new ones alone.
             ASSERT_TRUE(MovieEdit::removeChapters(m));
             EXPECT_EQ(m.chapterCount(), 0u);
             auto chapterTrack
                 = MovieEdit::addChapters(m,
                                          *firstTrack(m, MediaType::video),
                                          {{QString::fromUtf8("Erster \xE2\x80\x93 Anfang"), MovieTime(0, 600)},
                                           {"Second", MovieTime(240, 600)},
                                           {"Third", MovieTime(480, 600)}});
             ASSERT_TRUE(chapterTrack);
             // A chapter track holds text for navigation, so it is left disabled to keep players
             // from showing it as part of the movie.
             EXPECT_FALSE(chapterTrack->isEnabled());
             EXPECT_EQ(m.chapterCount(), 3u); // readable from memory before the save
         },
         [](const QString &path) {
             const QJsonArray chapters = moviefixtures::probe(path)["chapters"].toArray();
             ASSERT_EQ(chapters.size(), 3);
             EXPECT_EQ(chapters[0].toObject()["tags"].toObject()["title"].toString(),
                       QString::fromUtf8("Erster \xE2\x80\x93 Anfang"));
             EXPECT_EQ(chapters[1].toObject()["tags"].toObject()["title"].toString(), "Second");
             // 240 units at 600 are 0.4 s, and 480 are 0.8 s. The chapter list further down counts
             // the same times in 100 ns, hence 4000000 and 8000000.
             EXPECT_NEAR(chapters[1].toObject()["start_time"].toString().toDouble(), 0.4, 0.001);
             EXPECT_NEAR(chapters[2].toObject()["start_time"].toString().toDouble(), 0.8, 0.001);
             const auto movie = Movie::open(path).movie;
             ASSERT_EQ(movie->chapterCount(), 3u);
             EXPECT_EQ(movie->chapters()[2].name, "Third");
             EXPECT_EQ(mediainfo(path).size() >= 3, true);
             // The list ffmpeg wrote beside the chapter track holds the new chapters too.
             EXPECT_EQ(
                 chapterList(path),
                 (QStringList{QString::fromUtf8("0 Erster \xE2\x80\x93 Anfang"), "4000000 Second", "8000000 Third"}));
         }},
        {"chapters-removed",
         "mjpeg_df",
         [](Movie &m) {
             // Makes sure there is a list to be emptied. Otherwise the check could not tell a list
             // that was cleared from one that had never been there.
             ASSERT_NE(chapterList(m.filePath()), QStringList{"none"}); // ffmpeg wrote one
             ASSERT_TRUE(MovieEdit::removeChapters(m));
         },
         [](const QString &path) {
             // The list stays, empty: chapters added later go into it as well.
             EXPECT_TRUE(moviefixtures::probe(path)["chapters"].toArray().isEmpty());
             EXPECT_TRUE(chapterList(path).isEmpty());
         }},
        {"chapters-after-the-start",
         "mjpeg_df",
         [](Movie &m) {
             ASSERT_TRUE(MovieEdit::removeChapters(m));
             // The chapters are passed in the wrong order and none begins at 0. They must come out
             // sorted by time, with the gap before the first one left open.
             ASSERT_TRUE(MovieEdit::addChapters(
                 m, *firstTrack(m, MediaType::video), {{"Late", MovieTime(480, 600)}, {"Early", MovieTime(240, 600)}}));
             ASSERT_EQ(m.chapterCount(), 2u);
             EXPECT_EQ(m.chapters()[0].startTime, MovieTime(240, 600)); // not pulled back to the start
         },
         [](const QString &path) {
             const QJsonArray chapters = moviefixtures::probe(path)["chapters"].toArray();
             ASSERT_EQ(chapters.size(), 2);
             EXPECT_EQ(chapters[0].toObject()["tags"].toObject()["title"].toString(), "Early");
             EXPECT_NEAR(chapters[0].toObject()["start_time"].toString().toDouble(), 0.4, 0.001);
             EXPECT_NEAR(chapters[1].toObject()["start_time"].toString().toDouble(), 0.8, 0.001);
             const auto chapters2 = Movie::open(path).movie->chapters();
             ASSERT_EQ(chapters2.size(), 2u);
             EXPECT_EQ(chapters2[0].startTime, MovieTime(240, 600));
             EXPECT_EQ(chapters2[1].name, "Late");
         }},
    };
    for (const EditCase &c : cases)
        savedBothWays(c);
}

// Mixes three sources of samples in one movie: its own file, another file and memory. Both ways of
// saving have to bring them together, and the same edit and check functions serve for both, with
// some further checks for the flattened file.
TEST(MovieWrite, NewTrackWithMemorySamplesAndInsertedSegmentOfAnotherMovie)
{
    const QString source = moviefixtures::fixture("mjpeg_df");
    const QString other = moviefixtures::fixture("edit"); // MJPEG 64x48 at 25
    auto otherMovie = Movie::open(other).movie;
    ASSERT_TRUE(otherMovie);
    const auto edit = [&](Movie &m) {
        // A segment of another file's video, at the end of ours.
        auto video = firstTrack(m, MediaType::video);
        auto otherVideo = firstTrack(*otherMovie, MediaType::video);
        // 400 units at 1000 are 0.4 s, which at 25 pictures a second makes 10 samples. Added to
        // the fixture's 30 they give the 40 that are counted after saving.
        const MovieTimeRange range{otherVideo->range().time, MovieTime(400, 1000)};
        ASSERT_TRUE(MovieEdit::insertSegment(*video, *otherVideo, range, video->range().end()));
        // A new video track whose two frames are in memory.
        auto added = MovieEdit::newTrack(m, 64, 48, 0);
        ASSERT_TRUE(added);
        // The new track takes the header's next free ID and moves that counter on by one, so the
        // next track cannot get the same ID.
        EXPECT_EQ(added->trackID(), m.header().nextTrackID - 1);
        ASSERT_TRUE(MovieEdit::newMedia(*added, MediaType::video, 600));
        // The new track sits behind the original, so firstTrack still returns the fixture's video
        // and not the empty track that is being filled.
        const auto sourceVideo = firstTrack(m, MediaType::video);
        for (uint32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(
                MovieEdit::addSample(*added, *sourceVideo->readSample(i), 300, *sourceVideo->sampleDescription(1)));
        // Two samples of 300 units fill exactly 600 units of media, one second at this scale.
        // Without this call the samples would be in the media but no edit would show them.
        ASSERT_TRUE(MovieEdit::insertMedia(*added, MovieTime(0, 600), 0, 600));
    };
    const auto check = [&](const QString &path, bool flattened) {
        auto movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        auto video = firstTrack(*movie, MediaType::video);
        EXPECT_EQ(video->sampleCount(), 30u + 10u);
        // Samples 30 to 39 come from the other movie, so reading number 35 follows the inserted
        // segment to its data rather than the fixture's own.
        EXPECT_TRUE(video->readSample(35).has_value());
        auto added = movie->tracksOfMediaType(MediaType::video).back();
        EXPECT_EQ(added->sampleCount(), 2u);
        EXPECT_EQ(added->readSample(1), firstTrack(*Movie::open(source).movie, MediaType::video)->readSample(1));
        // These checks are for the flattened file only. It has one stream more than the source, a
        // first video lasting 1.001 + 0.4 s, and 40 decoded pictures in stream 0, which is what
        // the filter on "^0," counts.
        if (flattened) {
            const QJsonObject probe = moviefixtures::probe(path);
            EXPECT_EQ(probe["streams"].toArray().size(), moviefixtures::probe(source)["streams"].toArray().size() + 1);
            EXPECT_NEAR(stream(probe, "video")["duration"].toString().toDouble(), 1.001 + 0.4, 0.05);
            EXPECT_EQ(decodedDigests(path).filter(QRegularExpression("^0,")).size(), 40);
        }
    };
    {
        const QString path = copyOf(source, "insert-inplace.mov");
        auto movie = openEditable(path);
        edit(*movie);
        QString error;
        ASSERT_TRUE(MovieWriter::updateInPlace(*movie, &error)) << error.toStdString();
        check(path, false);
        // The written samples now live in the file itself.
        auto added = movie->tracksOfMediaType(MediaType::video).back();
        EXPECT_TRUE(added->dataReferences().front().selfContained());
    }
    {
        auto movie = openEditable(source);
        edit(*movie);
        const QString path = QFileInfo(copyOf(source, "unused.mov")).dir().filePath("insert-flat.mov");
        QString error;
        ASSERT_TRUE(MovieWriter::writeFlattened(*movie, path, &error)) << error.toStdString();
        check(path, true);
    }
}

// Makes a small movie that points at samples in another file, then two files meant to stand alone:
// the reference movie flattened, and the same range cut with its samples copied. Both are decoded
// after the source has been deleted, so a sample still taken from there would fail.
TEST(MovieWrite, ReferenceMovieFlattenedPlaysWithoutItsSources)
{
    // A copy is used because the test deletes the source later on.
    const QString source = copyOf(moviefixtures::fixture("h264_fast"), "ref-source.mov");
    auto movie = Movie::open(source).movie;
    const QString dir = QFileInfo(source).absolutePath();
    const MovieTimeRange range{MovieTime(200, 1000), MovieTime(400, 1000)};
    const QString reference = dir + "/reference.mov";
    QString error;
    // The false asks for references to the source instead of copied samples, so the file holds
    // little more than a header; the size limit below confirms that.
    ASSERT_TRUE(MovieWriter::writeRangeCut(*movie, range, reference, false, &error)) << error.toStdString();
    EXPECT_LT(QFileInfo(reference).size(), 20000);
    auto referenceMovie = Movie::open(reference).movie;
    ASSERT_TRUE(referenceMovie);
    auto video = firstTrack(*referenceMovie, MediaType::video);
    EXPECT_FALSE(video->dataReferences().front().selfContained());
    // Sample 0 is still the source's sample 0 although the range starts 0.2 s in. The samples
    // before the start stay in the table, since later pictures may need them for decoding, and the
    // edit passes over them.
    EXPECT_EQ(video->readSample(0), firstTrack(*movie, MediaType::video)->readSample(0));
    EXPECT_EQ(video->range().duration, MovieTime(range.duration).convertedTo(referenceMovie->timeScale()));
    // The exact start: the first shown media time is 0.2 s in.
    EXPECT_EQ(video->mediaTimeAtMovieTime(MovieTime(0, 1000)),
              firstTrack(*movie, MediaType::video)->mediaTimeAtMovieTime(MovieTime(200, 1000)));

    const QString flat = dir + "/reference-flat.mov";
    ASSERT_TRUE(MovieWriter::writeFlattened(*referenceMovie, flat, &error)) << error.toStdString();
    const QString selfContained = dir + "/cut.mov";
    ASSERT_TRUE(MovieWriter::writeRangeCut(*movie, range, selfContained, true, &error)) << error.toStdString();
    // Comes after both files are written and before either is decoded. Moved further down, it
    // would no longer show that they do without the source.
    ASSERT_TRUE(QFile::remove(source));
    const QStringList decoded = decodedDigests(flat);
    EXPECT_FALSE(decoded.isEmpty());
    const QJsonObject probe = moviefixtures::probe(flat);
    EXPECT_NEAR(stream(probe, "video")["duration"].toString().toDouble(), 0.4, 0.05);
    // The same pictures either way; compressed sound starts from a different packet, so only its
    // timing is compared.
    const QStringList cut = decodedDigests(selfContained);
    EXPECT_EQ(cut.filter(QRegularExpression("^0,")), decoded.filter(QRegularExpression("^0,")));
    // Keeps fields 0 to 4 of a line, which are the stream, the two timestamps, the duration and
    // the size, and drops the digest after them.
    const auto timing = [](const QStringList &lines) {
        QStringList result;
        for (const QString &line : lines)
            result << line.section(',', 0, 4);
        return result;
    };
    EXPECT_EQ(timing(cut), timing(decoded));
    // No reference to the source is left.
    for (const auto &track : Movie::open(flat).movie->tracks())
        for (const DataReference &reference : track->dataReferences())
            EXPECT_TRUE(reference.selfContained());
}

namespace {

// Each stream's start and duration as ffprobe reads them.
QStringList streamTimes(const QString &path)
{
    // The values stay text as ffprobe prints them, so comparing two lists is exact and needs no
    // tolerance.
    QStringList times;
    for (const QJsonValue stream : moviefixtures::probe(path)["streams"].toArray())
        times << stream["codec_type"].toString() + " " + stream["start_time"].toString() + " "
                     + stream["duration"].toString();
    return times;
}

} // namespace

// Written anew or updated, a movie keeps every packet and every stream's start and duration (GStreamer's
// timecode sample outlasts its media's end, which stays where the header put it; ffmpeg's negative
// composition offsets stay in a version-1 'ctts' with its 'cslg').
TEST(MovieWrite, FlatteningAndInPlaceUpdatesKeepEveryPacket)
{
    for (const char *name : {"mjpeg_df", "h264_fast", "co64", "edit", "gst_qtmux_tc", "h264_negcts_mp4"}) {
        SCOPED_TRACE(name);
        const QString source = moviefixtures::fixture(name);
        const QStringList original = frameDigests(source);
        auto movie = Movie::open(source).movie;
        const QString flat
            = QFileInfo(copyOf(source, "unused.mov")).dir().filePath(QStringLiteral("%1-copy.mov").arg(name));
        QString error;
        ASSERT_TRUE(MovieWriter::writeFlattened(*movie, flat, &error)) << error.toStdString();
        EXPECT_EQ(frameDigests(flat), original);
        EXPECT_EQ(decodedDigests(flat), decodedDigests(source));
        EXPECT_EQ(streamTimes(flat), streamTimes(source));
        EXPECT_EQ(moviefixtures::gstreamerPictureTimes(flat), moviefixtures::gstreamerPictureTimes(source));
        const auto written = Movie::open(flat).movie;
        // Three things must agree for each track: negative composition offsets, version 1 of the
        // 'ctts' atom, whose first payload byte is the version, and the presence of 'cslg'. A
        // track without 'ctts' counts as having no negative offsets, so it must not have a 'cslg'
        // either. Either atom on its own would make readers place the pictures differently.
        for (const auto &track : written->tracks()) {
            const Atom *stbl = track->data().trakAtom.find({fourCC("mdia"), fourCC("minf"), fourCC("stbl")});
            const Atom *ctts = stbl ? stbl->child(fourCC("ctts")) : nullptr;
            const bool negative = ctts && CompositionOffsetAtom::parse(ctts->payload)->hasNegativeOffsets();
            EXPECT_EQ(ctts && ctts->payload.at(0) == 1, negative);
            EXPECT_EQ(stbl && stbl->child(fourCC("cslg")), negative);
            if (negative) {
                EXPECT_EQ(CompositionShiftAtom::parse(stbl->child(fourCC("cslg"))->payload)->compositionToDecodeShift,
                          512);
            }
        }
        // An update with nothing changed rewrites only the header.
        const QString inPlace = copyOf(source, QStringLiteral("%1-same.mov").arg(name));
        // The movie is marked editable but left as it is, so any difference in packets or stream
        // times comes from the update itself.
        auto same = openEditable(inPlace);
        ASSERT_TRUE(MovieWriter::updateInPlace(*same, &error)) << error.toStdString();
        EXPECT_EQ(frameDigests(inPlace), original);
        EXPECT_EQ(streamTimes(inPlace), streamTimes(source));
    }
}

// Refusals must return false, give a reason where one is checked, and leave the file readable.
// They are tried in order: edits on a movie that is not editable, writing over the movie's own
// file, and updating a file that has changed since it was opened.
TEST(MovieWrite, WritesNeedAnEditableMovieAndRefuseToOverwriteTheirSource)
{
    const QString path = copyOf(moviefixtures::fixture("mjpeg_df"), "refuse.mov");
    auto movie = Movie::open(path).movie;
    QString error;
    EXPECT_FALSE(MovieEdit::addMetadataItem(*movie, "k", "v", &error));
    EXPECT_EQ(error, "The movie is not editable");
    EXPECT_FALSE(MovieEdit::removeTrack(*movie, 1, &error));
    // The missing edit permission is not the reason for this refusal, as other tests flatten
    // movies that are not editable. What rules it out is the destination, the very file the
    // samples are read from.
    EXPECT_FALSE(MovieWriter::writeFlattened(*movie, path, &error));
    EXPECT_TRUE(Movie::open(path).movie);
    // A file changed behind the movie's back is not updated in place.
    MovieEdit::setEditable(*movie, true);
    // Sixteen bytes added at the end are enough: the movie in memory no longer matches the file,
    // and positions worked out from it could be wrong. updateInPlace has to refuse by itself, not
    // only when the caller asks canUpdateInPlace first.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(16, '\0'));
    file.close();
    EXPECT_FALSE(MovieWriter::canUpdateInPlace(*movie, &error));
    EXPECT_FALSE(MovieWriter::updateInPlace(*movie, &error));
}

TEST(MovieWrite, StructuralEditsPostTheMovieEditedNotification)
{
    const QString path = copyOf(moviefixtures::fixture("mjpeg_df"), "notify.mov");
    auto movie = openEditable(path);
    int posted = 0;
    int onMain = 0;
    std::shared_ptr<Movie> carried;
    auto &center = NotificationCenter::defaultCenter();
    // Bound to this movie and delivered at once: posted is 1 as soon as removeTrack returns,
    // before the event loop has run.
    const auto token
        = center.addObserver(MovieEdit::movieEditedNotification(), movie.get(), [&](const Notification &n) {
              ++posted;
              carried = n.userInfo.value("movie").value<std::shared_ptr<Movie>>();
          });
    // With nullptr as the sender it hears of edits to any movie. Its delivery goes through the
    // main thread's event loop, so its count is read only after processEvents. The comparison adds
    // 1 only when the handler runs on the main thread.
    const auto mainToken = center.addObserver(
        MovieEdit::movieEditedNotification(),
        nullptr,
        [&](const Notification &) { onMain += QCoreApplication::instance()->thread() == QThread::currentThread(); },
        NotificationCenter::Delivery::MainThread);
    ASSERT_TRUE(MovieEdit::removeTrack(*movie, firstTrack(*movie, MediaType::sound)->trackID()));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(carried, movie);
    ASSERT_TRUE(MovieEdit::setVolume(*firstTrack(*movie, MediaType::video), 0.5)); // not structural
    EXPECT_EQ(posted, 1);
    QCoreApplication::processEvents();
    // Also shows that the volume change posted nothing, as a second notification would have raised
    // this to 2.
    EXPECT_EQ(onMain, 1);
    // The default center outlives the test, and both handlers refer to its local variables. Left
    // registered, they would write to variables that no longer exist at the next edit in this
    // program.
    center.removeObserver(token);
    center.removeObserver(mainToken);
}

TEST(MovieWrite, MetadataAddedWhereTheFileKeepsItsBlock)
{
    // ffmpeg keeps QuickTime metadata inside the movie's user data; an added item joins that block.
    const QString path = copyOf(moviefixtures::fixture("mdta"), "mdta-add.mov");
    auto movie = openEditable(path);
    ASSERT_TRUE(MovieEdit::addMetadataItem(*movie, "com.example.scene", "S42"));
    ASSERT_TRUE(MovieWriter::updateInPlace(*movie));
    auto reopened = Movie::open(path).movie;
    ASSERT_TRUE(reopened);
    // Counts the metadata blocks in both places a movie can hold them, directly in 'moov' and
    // inside its user data. Two blocks would mean that the new item went into one of its own,
    // where a reader that looks at one place only would miss part of the metadata.
    int blocks = 0;
    const Atom &moov = reopened->moovAtom();
    blocks += int(moov.childrenOf(fourCC("meta")).size());
    if (const Atom *udta = moov.child(fourCC("udta")))
        blocks += int(udta->childrenOf(fourCC("meta")).size());
    EXPECT_EQ(blocks, 1);
    const QJsonObject tags = moviefixtures::probe(path)["format"].toObject()["tags"].toObject();
    EXPECT_EQ(tags["com.example.scene"].toString(), "S42");
    // The items that were there before have to survive beside the new one, so rewriting the block
    // must not lose or reorder keys and values.
    EXPECT_EQ(tags["com.example.reel"].toString(), "R001");
    EXPECT_EQ(tags["title"].toString(), "Keyed Title");
}

TEST(MovieWrite, ATrackHeldByACallerOutlivesItsRemoval)
{
    const QString path = copyOf(moviefixtures::fixture("mjpeg_df"), "held.mov");
    auto movie = openEditable(path);
    // This shared pointer keeps the track alive once the movie has let go of it.
    const std::shared_ptr<Track> held = firstTrack(*movie, MediaType::sound);
    ASSERT_TRUE(held);
    const uint32_t id = held->trackID();
    ASSERT_TRUE(MovieEdit::removeTrack(*movie, id));
    EXPECT_FALSE(movie->trackWithID(id));
    // The caller's track is still a valid object (AddressSanitizer would report a use after free).
    EXPECT_EQ(held->trackID(), id);
    EXPECT_EQ(held->mediaType(), MediaType::sound);
}

// Checks the Finder information written with a new file. It is 32 bytes long: a four-character
// type, a four-character creator and 24 further bytes, which stay zero here.
TEST(MovieWrite, NewFilesGetTypeAndCreator)
{
    const QString dir = testsupport::makeTempDir("finder");
    const QString path = dir + "/typed.mov";
    auto movie = Movie::open(moviefixtures::fixture("h264_fast")).movie;
    ASSERT_TRUE(MovieWriter::writeFlattened(*movie, path));
    char info[32] = {};
    const ssize_t size
        = ::getxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", info, sizeof info);
    // A file system without user attributes is no failure of the writer, so the test is skipped
    // there. errno has to be read before another call can change it.
    if (size < 0 && errno == ENOTSUP)
        GTEST_SKIP() << "no user attributes here";
    ASSERT_EQ(size, 32);
    EXPECT_EQ(QByteArray(info, 8), "MooVTVOD");
    EXPECT_EQ(QByteArray(info + 8, 24), QByteArray(24, '\0'));
    EXPECT_EQ(MovieWriter::fileType(path), fourCC("MooV"));
    EXPECT_EQ(MovieWriter::fileType(moviefixtures::fixture("h264_fast")), 0u); // no attribute
}

// ---- Interrupted writers --------------------------------------------------------------------------

namespace {

// Returns the text of the movie's comment, or an empty string if it has none. A file that does not
// open gives a marker text instead, which is neither empty nor any comment the tests write, so a
// broken movie cannot pass as the old one or the new one.
QString commentOf(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    if (!opened.movie)
        return QStringLiteral("<unreadable: %1>").arg(opened.errorText);
    for (const MetadataItem &item : opened.movie->metadataItems())
        if (item.key == "com.apple.quicktime.comment")
            return item.valueText();
    return QString();
}

} // namespace

// Stops an in-place update after each of its steps and looks at what lies in the file. Every
// layout is tried with every step, 4 * 9 = 36 runs, each from a new copy. Whatever the moment, the
// file must open with either the old or the new comment, its pictures and sound must be unchanged,
// and ffprobe must read it too.
TEST(MovieWrite, InterruptedInPlaceUpdateLeavesTheOldOrTheNewMovie)
{
    struct Layout
    {
        const char *fixture;
        bool shrink; // a smaller header fits where the old one lay
    };
    // Names the writer reports to its hook, in the order it reaches them. "none" matches no step,
    // so that run goes through to the end and shows that the update works when nothing stops it.
    const char *steps[] = {"media",
                           "journal",
                           "journal-live",
                           "old-freed",
                           "slot-joined",
                           "slot-written",
                           "slot-live",
                           "journal-removed",
                           "none"};
    for (const Layout layout :
         {Layout{"mjpeg_df", false}, Layout{"h264_fast", false}, Layout{"mjpeg_df", true}, Layout{"h264_fast", true}}) {
        const QString source = moviefixtures::fixture(layout.fixture);
        const QStringList pictures = frameDigests(source);
        for (const char *step : steps) {
            SCOPED_TRACE(std::string(layout.fixture) + (layout.shrink ? " shrink " : " grow ") + step);
            const QString path = copyOf(source, "killed.mov");
            if (layout.shrink) {
                // Start from a file with a long comment, then shorten it.
                auto movie = openEditable(path);
                // Two updates prepare the file: a comment of 3000 characters makes the header
                // large, then one of 1500 makes it smaller and leaves free space behind it. The
                // update under test shrinks it again to three characters, so the new header fits
                // where the old one lies.
                ASSERT_TRUE(MovieEdit::addMetadataItem(*movie, "com.apple.quicktime.comment", QString(3000, 'o')));
                ASSERT_TRUE(MovieWriter::updateInPlace(*movie));
                // Shorter: the header is rewritten where it lies and free space follows it.
                for (const MetadataItem &item : movie->metadataItems())
                    if (item.key == "com.apple.quicktime.comment") {
                        ASSERT_TRUE(MovieEdit::setMetadataValue(*movie, item, QString(1500, 'o')));
                    }
                ASSERT_TRUE(MovieWriter::updateInPlace(*movie));
                // If the file did not end in free space, the run below would take the other path
                // and its steps would not be the ones expected.
                ASSERT_EQ(Movie::open(path).movie->topLevelAtoms().back().type, fourCC("free"));
            }
            const QString oldComment = commentOf(path);
            const QString newComment = layout.shrink ? QStringLiteral("new") : QString(2000, 'n');
            // The function opens the movie again from the path and does all its work inside, so
            // the checks afterwards depend only on the file it leaves behind.
            const bool killed = testsupport::runKilledAtStep(step, [&](const auto &hook) {
                auto movie = Movie::open(path).movie;
                MovieEdit::setEditable(*movie, true);
                // The old comment is removed before the new one is added. With two items under the
                // same key, commentOf would return the first it finds and the result could not be
                // judged.
                for (const MetadataItem &item : movie->metadataItems())
                    if (item.key == "com.apple.quicktime.comment")
                        MovieEdit::removeMetadataItem(*movie, item);
                MovieEdit::addMetadataItem(*movie, "com.apple.quicktime.comment", newComment);
                if (!layout.shrink) {
                    // Samples in memory too: a chapter list.
                    MovieEdit::addChapters(*movie, *firstTrack(*movie, MediaType::video), {{"One", MovieTime(0, 600)}});
                }
                MovieWriter::updateInPlace(*movie, nullptr, hook);
            });
            // Every step of the path taken is reached (and the writer killed there).
            const std::set<std::string> grow = {"media", "journal", "journal-live", "old-freed"};
            // The growing update reports "media" first, because the added chapters bring samples
            // that must be in the file before a header refers to them. The shrinking one has no
            // new samples and goes on through the slot steps instead.
            const std::set<std::string> shrink = {
                "journal", "journal-live", "old-freed", "slot-joined", "slot-written", "slot-live", "journal-removed"};
            // Works in both directions: a step on the path must be reached, and one that is not on
            // it must not be. With "media" and a shrinking header the count is 0, so the writer
            // has to finish without being killed.
            EXPECT_EQ(killed, (layout.shrink ? shrink : grow).count(step) == 1);
            const QString comment = commentOf(path);
            EXPECT_TRUE(comment == oldComment || comment == newComment) << comment.left(80).toStdString();
            // Holds in the growing runs as well, since the digests cover video and sound only and
            // the added chapter track is neither.
            EXPECT_EQ(frameDigests(path), pictures);
            const auto probed = testsupport::run("ffprobe", {"-v", "error", "-show_format", path});
            EXPECT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
            // Only the run that was not stopped has to show the new comment; after a kill either
            // one is allowed.
            if (QLatin1String(step) == QLatin1String("none")) {
                EXPECT_EQ(comment, newComment);
            }
        }
    }
}

// Does for a replacement by a whole new file what the test before does for an update in place. At
// each step a movie has to open at the original path: one that is missing or half written gives
// commentOf's marker text, which is neither empty nor "replaced".
TEST(MovieWrite, InterruptedSafeReplacementLeavesTheOldOrTheNewMovie)
{
    const QString source = moviefixtures::fixture("mjpeg_df");
    for (const char *step : {"written", "set-aside", "moved-in", "removed", "none"}) {
        SCOPED_TRACE(step);
        // A new directory for each step, so that files left by a killed run cannot affect the
        // names chosen in the next one.
        const QString dir = testsupport::makeTempDir("replace");
        const QString path = dir + "/movie.mov";
        ASSERT_TRUE(QFile::copy(source, path));
        const bool killed = testsupport::runKilledAtStep(step, [&](const auto &hook) {
            auto movie = Movie::open(path).movie;
            MovieEdit::setEditable(*movie, true);
            MovieEdit::addMetadataItem(*movie, "com.apple.quicktime.comment", "replaced");
            SafeReplace::replaceFile(
                path,
                [&](const QString &temporary, int fd, QString *error) {
                    return MovieWriter::writeFlattened(*movie, temporary, error, fd);
                },
                nullptr,
                hook);
        });
        // Each named step must really be reached. Otherwise a step that was renamed or skipped
        // would let the test pass without having interrupted anything.
        EXPECT_EQ(killed, QLatin1String(step) != QLatin1String("none"));
        const QString comment = commentOf(path);
        EXPECT_TRUE(comment.isEmpty() || comment == "replaced") << comment.toStdString();
        if (QLatin1String(step) == QLatin1String("none")) {
            EXPECT_EQ(comment, "replaced");
            // Hidden files are listed too, because the temporary file's name starts with a dot.
            // After a full run neither it nor the old movie under another name may remain.
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"movie.mov"});
        }
    }
}

// Lets the replacement fail at its most delicate point, when the old file has been set aside and
// the new one cannot take its place. The old file must come back byte for byte under its own name,
// with nothing else left in the directory.
TEST(MovieWrite, FailedReplacementPutsTheOldFileBack)
{
    const QString dir = testsupport::makeTempDir("replace-fail");
    const QString path = dir + "/movie.mov";
    ASSERT_TRUE(QFile::copy(moviefixtures::fixture("mjpeg_df"), path));
    const QByteArray before = testsupport::readFile(path);
    QString temporary;
    QString error;
    const bool replaced = SafeReplace::replaceFile(
        path,
        [&](const QString &tempPath, int fd, QString *) {
            temporary = tempPath;
            // Goes through the descriptor that replaceFile has already opened. Three bytes are
            // enough, as the content is never read as a movie.
            return ::write(fd, "new", 3) == 3;
        },
        &error,
        [&](const char *step) {
            if (QLatin1String(step) == QLatin1String("set-aside"))
                QFile::remove(temporary); // the new file vanishes before it can be moved in
        });
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error, "Failed to move file.");
    // The temporary file lies beside the original under its name with a dot in front. In the same
    // directory it can be moved into place by a rename, without copying.
    EXPECT_EQ(temporary, dir + "/.movie.mov");
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"movie.mov"});
    // movie.mov exists again by now, so the number goes before the extension: "movie 2.mov".
    EXPECT_EQ(SafeReplace::uniqueFilename(path), dir + "/movie 2.mov");
}

// The set-aside old file goes to the caller's disposal once the new file is in place; a disposal that fails
// leaves the old file under its set-aside name, the new one in place, and says so.
TEST(MovieWrite, TheOldFileGoesToTheDisposal)
{
    for (bool disposed : {true, false}) {
        SCOPED_TRACE(disposed);
        const QString dir = testsupport::makeTempDir("replace-dispose");
        const QString path = dir + "/movie.mov";
        ASSERT_TRUE(testsupport::writeFile(path, "old"));
        // Lies in a directory of its own, so a successful disposal takes the old file out of the
        // folder altogether.
        const QString keep = testsupport::makeTempDir("replace-kept") + "/kept.mov";
        QString handed;
        QString error;
        const bool replaced = SafeReplace::replaceFile(
            path,
            [](const QString &tempPath, int, QString *) { return testsupport::writeFile(tempPath, "new"); },
            &error,
            {},
            [&](const QString &setAside) {
                handed = setAside;
                return disposed && QFile::rename(setAside, keep);
            });
        // True in both rounds: the new file is in place, and a failed disposal is reported through
        // the error text alone. A caller that looks only at the result would not learn of it.
        EXPECT_TRUE(replaced);
        EXPECT_EQ(handed, dir + "/movie 2.mov");
        EXPECT_EQ(testsupport::readFile(path), QByteArray("new"));
        // The old content must exist in exactly the place the disposal decided: at keep if it was
        // moved, or still under the set-aside name if not.
        EXPECT_EQ(testsupport::readFile(disposed ? keep : handed), QByteArray("old"));
        EXPECT_EQ(error, disposed ? QString() : QStringLiteral("Failed to remove old file"));
    }
}

// In a folder others may write, another user puts links where the hidden temporary file goes (here to a file
// of root's): one before the save, and one in the moment between the name being chosen and the file being
// written. The save goes to a file of its own, and nothing is written through a link.
TEST(MovieWrite, ASaveNeverWritesThroughALinkAtItsTemporaryName)
{
    const QString dir = testsupport::makeTempDir("replace-link");
    const QString path = dir + "/movie.mov";
    ASSERT_TRUE(QFile::copy(moviefixtures::fixture("mjpeg_df"), path));
    const QString victim = testsupport::makeTempDir("victim") + "/important";
    ASSERT_TRUE(testsupport::writeFile(victim, "keep"));
    // The first link takes the name the temporary file would normally get, so replaceFile has to
    // move on to the next free one, ".movie 2.mov".
    ASSERT_TRUE(QFile::link(victim, dir + "/.movie.mov"));
    auto movie = Movie::open(path).movie;
    ASSERT_TRUE(movie);
    MovieEdit::setEditable(*movie, true);
    MovieEdit::addMetadataItem(*movie, "com.apple.quicktime.comment", "saved");
    QString temporary;
    QString error;
    ASSERT_TRUE(SafeReplace::replaceFile(
        path,
        [&](const QString &tempPath, int fd, QString *writeError) {
            // By the time this function runs the file under tempPath exists and is open as fd, so
            // the link on the next line cannot be made. The movie is written through fd and not by
            // opening the name again.
            temporary = tempPath;
            QFile::link(victim, tempPath); // the other user's try; the name is already ours
            return MovieWriter::writeFlattened(*movie, tempPath, writeError, fd);
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(temporary, dir + "/.movie 2.mov");
    EXPECT_EQ(testsupport::readFile(victim), QByteArray("keep"));
    EXPECT_EQ(commentOf(path), "saved");
    // The link that was there before is left alone, neither followed nor removed to free the name.
    EXPECT_TRUE(QFileInfo(dir + "/.movie.mov").isSymLink());
}

// New tracks whose media hold no samples yet are written without sample descriptions, so that both this
// reader and ffprobe read the file, and the empty tracks come back with their media types.
TEST(MovieWrite, TracksWithoutSamplesSavedBothWays)
{
    const QString source = moviefixtures::fixture("mjpeg_df");
    // Adds one track each of four media types and gives it media and an edit, but no sample. The
    // one unit of media inserted lets the track have an edit although nothing backs it.
    const auto edit = [](Movie &m) {
        for (const FourCC type : {MediaType::video, MediaType::sound, MediaType::text, MediaType::sprite}) {
            auto track = MovieEdit::newTrack(m, 64, 48, 0);
            ASSERT_TRUE(track);
            ASSERT_TRUE(MovieEdit::newMedia(*track, type, m.timeScale()));
            ASSERT_TRUE(MovieEdit::insertMedia(*track, MovieTime(0, m.timeScale()), 0, 1));
        }
    };
    const size_t sourceStreams = moviefixtures::probe(source)["streams"].toArray().size();
    const auto check = [&](const QString &path) {
        const Movie::OpenResult reread = Movie::open(path);
        ASSERT_TRUE(reread.movie) << reread.errorText.toStdString();
        const auto tracks = reread.movie->tracks();
        ASSERT_GE(tracks.size(), 4u);
        const std::vector<FourCC> types{MediaType::video, MediaType::sound, MediaType::text, MediaType::sprite};
        for (size_t i = 0; i < 4; ++i) {
            // New tracks go to the end of the list, so the last four are the added ones, in the
            // order in which the edit made them. That is why types repeats the order used there.
            const auto &track = tracks[tracks.size() - 4 + i];
            EXPECT_EQ(track->mediaType(), types[i]);
            EXPECT_EQ(track->sampleCount(), 0u);
            EXPECT_EQ(track->sampleDescriptionCount(), 0u);
        }
        // ffprobe has to list each empty track as a stream of its own. A track it could not read
        // would be missing from the count, even if this program's own reader accepts it.
        EXPECT_EQ(size_t(moviefixtures::probe(path)["streams"].toArray().size()), sourceStreams + 4);
    };
    {
        const QString path = copyOf(source, "empty-inplace.mov");
        auto movie = openEditable(path);
        edit(*movie);
        QString error;
        ASSERT_TRUE(MovieWriter::updateInPlace(*movie, &error)) << error.toStdString();
        check(path);
    }
    {
        auto movie = openEditable(source);
        edit(*movie);
        const QString path = QFileInfo(copyOf(source, "unused-empty.mov")).dir().filePath("empty-flat.mov");
        QString error;
        ASSERT_TRUE(MovieWriter::writeFlattened(*movie, path, &error)) << error.toStdString();
        check(path);
    }
}
