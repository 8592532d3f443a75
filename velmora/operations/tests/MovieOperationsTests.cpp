// The movie operations on fixture movies made by ffmpeg, each result saved through the model's writer
// and read back by ffprobe, exiftool and mediainfo.

#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "SystemLog.h"
#include "TWImageDescriptionController.h"
#include "TWMetadataController.h"
#include "TWMovTrack.h"
#include "TWMovieCommonText.h"
#include "TWQTMetadataController.h"
#include "TWQuickTaskController.h"
#include "TWQuickTime.h"
#include "TWQuickTimeEditing.h"
#include "TWTimecode.h"
#include "TWTimecodeController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using platform::fourCC;
using platform::Movie;
using platform::MovieEdit;

namespace {

// Keeps the model together with the path of the file it was opened from. The pointer is shared, so
// tests can hold a plain reference to the movie for as long as the struct lives.
struct Opened
{
    std::shared_ptr<Movie> movie;
    QString path;
};

// A private copy of a fixture under the name given, opened with the model.
Opened openCopy(const QString &fixtureName, const QString &fileName = QStringLiteral("movie.mov"))
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("ops"));
    const QString path = QDir(folder).filePath(fileName);
    // The result of the copy is not looked at, because a failed copy shows up as a failed open
    // just below. The file name matters to some tests: they pass names such as clip.m4v or
    // clip.mp4 to try other file formats.
    QFile::copy(moviefixtures::fixture(fixtureName), path);
    Movie::OpenResult opened = Movie::open(path);
    // EXPECT is used because ASSERT can stand only in functions that return nothing.
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return {opened.movie, path};
}

// Writes the movie to a new self-contained file beside it and answers its path.
QString save(const Movie &movie, const QString &name = QStringLiteral("saved.mov"))
{
    // The result lies beside the movie's own file. A movie reopened from saved.mov therefore needs
    // another name for its next save, as the settings test does with again.mov, or the target
    // would be the file it was read from.
    const QString path = QFileInfo(movie.filePath()).dir().filePath(name);
    QString errorText;
    EXPECT_TRUE(platform::MovieWriter::writeFlattened(movie, path, &errorText)) << errorText.toStdString();
    return path;
}

// Gives a second model read from the file, independent of the one that was saved, so checks on it
// show what was written and not what memory still holds.
std::shared_ptr<Movie> reopen(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// With an empty tag the first stream of the type is taken. With a tag, streams that lack it are
// passed over, which is how the timecode stream is told from other data streams. An empty object
// means that nothing matched.
QJsonObject streamOfType(const QJsonObject &probe, const QString &codecType, const QString &tag = {})
{
    for (const QJsonValue &value : probe.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() == codecType
            && (tag.isEmpty() || stream.value(QStringLiteral("tags")).toObject().contains(tag)))
            return stream;
    }
    return {};
}

QJsonObject exiftool(const QString &path)
{
    // -G1 puts the group before each name, giving keys such as UserData:Title or
    // Track1:PixelAspectRatio. -a keeps tags that occur more than once and -u lists those exiftool
    // does not know. The JSON is an array with one object for each file, hence at(0).
    const auto result = testsupport::run(QStringLiteral("exiftool"), {"-j", "-a", "-u", "-G1", path});
    return QJsonDocument::fromJson(result.standardOutput).array().at(0).toObject();
}

QJsonArray mediainfoTracks(const QString &path)
{
    const auto result = testsupport::run(QStringLiteral("mediainfo"), {"--Output=JSON", path});
    return QJsonDocument::fromJson(result.standardOutput).object().value("media").toObject().value("track").toArray();
}

QJsonObject trackOfType(const QJsonArray &mediainfoTracks, const QString &type)
{
    // The first track of the type is taken, and a missing one gives an empty object whose values
    // read as empty texts, so a comparison with an expected text fails instead of crashing.
    for (const QJsonValue &value : mediainfoTracks)
        if (value.toObject().value(QStringLiteral("@type")).toString() == type)
            return value.toObject();
    return {};
}

QJsonObject mediainfoTrack(const QString &path, const QString &type)
{
    return trackOfType(mediainfoTracks(path), type);
}

// The value of an exiftool tag whatever group it was listed in.
QString exifValue(const QJsonObject &tags, const QString &name)
{
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().section(':', -1) == name)
            return it.value().toVariant().toString();
    return {};
}

bool havePeers()
{
    return testsupport::haveTool(QStringLiteral("ffmpeg")) && testsupport::haveTool(QStringLiteral("ffprobe"))
           && testsupport::haveTool(QStringLiteral("exiftool")) && testsupport::haveTool(QStringLiteral("mediainfo"));
}

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper it
// would leave the helper and the test would go on. The caller writes the closing semicolon.
#define REQUIRE_PEERS() \
    if (!havePeers()) \
    GTEST_SKIP() << "ffmpeg, ffprobe, exiftool and mediainfo are needed"

std::shared_ptr<platform::Track> firstOf(const Movie &movie, platform::FourCC type)
{
    const auto tracks = movie.tracksOfMediaType(type);
    // Null when the movie has no such track. Most callers use the result at once, so they have to
    // start from a movie that is known to hold the track.
    return tracks.empty() ? nullptr : tracks.front();
}

QVariantMap rowNamed(const QVariantList &rows, const QString &description)
{
    for (const QVariant &row : rows)
        if (row.toMap().value(QStringLiteral("description")).toString() == description)
            return row.toMap();
    // A missing row is an empty map, so tests check for absence with isEmpty(), and a value looked
    // up in it reads as an empty text or 0.
    return {};
}

QVariantMap metadataRow(Movie &movie, const QString &key)
{
    // The rows are built anew from the movie at each call, so a row fetched before a change keeps
    // the old value and has to be fetched again afterwards.
    const auto rows = TWMetadataController::metaDataArrayFromMetaDataReference(TWMetaDataReference::forMovie(movie));
    if (rows)
        for (const QVariant &row : *rows)
            if (row.toMap().value(QStringLiteral("key")).toString() == key)
                return row.toMap();
    return {};
}

int itemsWithKey(const Movie &movie, const QString &presentedKey)
{
    int count = 0;
    // Items are counted by the key as it is presented, not by the stored bytes, so the count fits
    // the keys that a user would type.
    for (const platform::MetadataItem &item : movie.metadataItems())
        if (TWMetadataController::presentedKey(item) == presentedKey)
            ++count;
    return count;
}

const QString kTitleKey = QStringLiteral("\u00A9nam");

} // namespace

// ---- Movie settings and matrices ------------------------------------------------------------------

TEST(MovieSettings, FlagsControllerAndApertureModeSurviveSavingAndKeepTheEditableFlag)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("rate_25"));
    Movie &movie = *opened.movie;
    EXPECT_FALSE(TWQuickTimeEditing::autoPlay(movie));
    EXPECT_EQ(TWQuickTimeEditing::movieControllerType(movie), fourCC("????"));
    EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(movie), fourCC("????"));

    EXPECT_TRUE(TWQuickTimeEditing::setAutoPlay(true, movie));
    EXPECT_TRUE(TWQuickTimeEditing::setAutoClose(true, movie));
    EXPECT_TRUE(TWQuickTimeEditing::setAutoQuit(true, movie));
    EXPECT_TRUE(TWQuickTimeEditing::setMovieControllerNone(movie));
    EXPECT_TRUE(TWQuickTimeEditing::setApertureMode(fourCC("clea"), movie));
    EXPECT_FALSE(MovieEdit::isEditable(movie)) << "the settings leave the flag as they found it";

    const QString savedPath = save(movie);
    const QJsonObject onTags = exiftool(savedPath);
    // exiftool lists these items by their four-character codes under "Unknown_", which confirms
    // that they are in the file without relying on the readers of this program.
    for (const char *item : {"UserData:Unknown_play", "UserData:Unknown_aclo", "UserData:Unknown_aqui"})
        EXPECT_TRUE(onTags.contains(QLatin1String(item))) << item;
    std::shared_ptr<Movie> saved = reopen(savedPath);
    EXPECT_TRUE(TWQuickTimeEditing::autoPlay(*saved));
    EXPECT_TRUE(TWQuickTimeEditing::autoClose(*saved));
    EXPECT_TRUE(TWQuickTimeEditing::autoQuit(*saved));
    EXPECT_EQ(TWQuickTimeEditing::movieControllerType(*saved), fourCC("none"));
    EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(*saved), fourCC("clea"));

    // The first half started with the flag off and expected it off afterwards. Starting with it on
    // tells a setter that restores the flag from one that simply clears it.
    MovieEdit::setEditable(*saved, true);
    EXPECT_TRUE(TWQuickTimeEditing::setAutoPlay(false, *saved));
    EXPECT_TRUE(TWQuickTimeEditing::setAutoQuit(false, *saved));
    EXPECT_TRUE(TWQuickTimeEditing::setMovieControllerDefault(*saved));
    EXPECT_TRUE(MovieEdit::isEditable(*saved)) << "an editable movie stays editable";
    MovieEdit::setEditable(*saved, false);
    const QString againPath = save(*saved, QStringLiteral("again.mov"));
    std::shared_ptr<Movie> again = reopen(againPath);
    EXPECT_FALSE(TWQuickTimeEditing::autoPlay(*again));
    // Auto close is left alone in this round, so it shows that taking out the other items does not
    // disturb a neighbouring one.
    EXPECT_TRUE(TWQuickTimeEditing::autoClose(*again));
    EXPECT_FALSE(TWQuickTimeEditing::autoQuit(*again));
    EXPECT_EQ(TWQuickTimeEditing::movieControllerType(*again), fourCC("????"));
    // Off removes the item: no zero byte is left behind.
    const QJsonObject offTags = exiftool(againPath);
    EXPECT_FALSE(offTags.contains(QStringLiteral("UserData:Unknown_play")));
    EXPECT_FALSE(offTags.contains(QStringLiteral("UserData:Unknown_aqui")));
    EXPECT_TRUE(offTags.contains(QStringLiteral("UserData:Unknown_aclo")));
    EXPECT_FALSE(offTags.contains(QStringLiteral("UserData:Unknown_ctyp")));
}

TEST(MovieSettings, AutoPlayIsOnOnlyForTheByteOne)
{
    Opened opened = openCopy(QStringLiteral("rate_25"));
    MovieEdit::setEditable(*opened.movie, true);
    for (const auto &[byte, expected] : std::vector<std::pair<char, bool>>{{0, false}, {1, true}, {2, false}}) {
        // The byte is stored directly because setAutoPlay cannot produce these cases: switched
        // off, it removes the item. The value 2 shows that the reader compares with 1 and does not
        // take every nonzero byte for on.
        MovieEdit::setUserDataItem(*opened.movie, fourCC("play"), QByteArray(1, byte));
        EXPECT_EQ(TWQuickTimeEditing::autoPlay(*opened.movie), expected) << int(byte);
    }
}

TEST(MovieMatrices, TransformsComposeOnVideoTracksOnlyAndReachTheFile)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    const auto video = firstOf(movie, platform::MediaType::video);
    const auto sound = firstOf(movie, platform::MediaType::sound);
    // Both starting matrices are kept: the picture's as the point that paired transforms must
    // return to, the sound's to show that transforms of the movie leave sound tracks alone.
    const platform::MovieMatrix start = video->matrix();
    const platform::MovieMatrix soundStart = sound->matrix();

    TWQuickTimeEditing::flopMovie(movie);
    EXPECT_NE(video->matrix(), start);
    TWQuickTimeEditing::flopMovie(movie);
    EXPECT_EQ(video->matrix(), start) << "two flops cancel";

    // Two turns to the right are half a turn. Two turns to the left then bring the matrix back to
    // the start, so the flip begins there and must reach the same half turn by itself. A second
    // flip completes the circle.
    TWQuickTimeEditing::rotateMovieRight(movie);
    TWQuickTimeEditing::rotateMovieRight(movie);
    const platform::MovieMatrix twoRights = video->matrix();
    TWQuickTimeEditing::rotateMovieLeft(movie);
    TWQuickTimeEditing::rotateMovieLeft(movie);
    TWQuickTimeEditing::flipMovie(movie);
    EXPECT_EQ(video->matrix(), twoRights) << "a flip is two right rotations";
    TWQuickTimeEditing::flipMovie(movie);
    EXPECT_EQ(video->matrix(), start);
    EXPECT_EQ(sound->matrix(), soundStart);
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    TWQuickTimeEditing::rotateMovieRight(movie);
    const QString path = save(movie);
    const QJsonObject stream = streamOfType(moviefixtures::probe(path), QStringLiteral("video"));
    // Starting from 0 makes the check fail when the stream has no rotation entry at all. For the
    // one turn to the right, ffprobe gives -90 where exiftool and mediainfo give 90.
    int rotation = 0;
    for (const QJsonValue &side : stream.value(QStringLiteral("side_data_list")).toArray())
        if (side.toObject().contains(QStringLiteral("rotation")))
            rotation = side.toObject().value(QStringLiteral("rotation")).toInt();
    EXPECT_EQ(rotation, -90) << "a clockwise quarter turn";
    EXPECT_EQ(exifValue(exiftool(path), QStringLiteral("Rotation")), QStringLiteral("90"));
    EXPECT_EQ(mediainfoTrack(path, QStringLiteral("Video")).value(QStringLiteral("Rotation")).toString(),
              QStringLiteral("90.000"));
}

// ---- Metadata items --------------------------------------------------------------------------------

TEST(Metadata, ResourceListsGroupsWithKeysAndNames)
{
    const QString path = TWMetadataController::metadataPlistPath();
    ASSERT_FALSE(path.isEmpty());
    const QHash<QString, QString> names = TWMetadataController::metadataDisplayNames();
    // One key is a user data code and the other a reverse-domain name, so names from two groups of
    // the resource are looked up.
    EXPECT_EQ(names.value(kTitleKey), QStringLiteral("User Data: Title"));
    EXPECT_EQ(names.value(QStringLiteral("com.apple.proapps.reel")), QStringLiteral("Final Cut: Reel"));
}

TEST(Metadata, UserDataRowsAreRewrittenInPlaceAndNewKeysBecomeQuickTimeItems)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    const QVariantMap title = metadataRow(movie, kTitleKey);
    EXPECT_EQ(title.value(QStringLiteral("value")).toString(), QStringLiteral("Test Title"));
    EXPECT_EQ(title.value(QStringLiteral("description")).toString(), QStringLiteral("User Data: Title"));

    // With the preference set, the description column shows the key itself instead of its display
    // name. The defaults are shared by the whole test program, so the value is removed again, or
    // later tests would see raw keys.
    platform::UserDefaults::standardUserDefaults().setObject(1, QStringLiteral("rawMetadataKeys"));
    EXPECT_EQ(metadataRow(movie, kTitleKey).value(QStringLiteral("description")).toString(), kTitleKey);
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("rawMetadataKeys"));

    // The number of items tells a rewrite from an addition: setting the title must leave it as it
    // is, while the two new keys that follow must raise it by exactly 2.
    const int itemsBefore = int(movie.metadataItems().size());
    TWMetadataController::setMetaDataValue(QStringLiteral("Caf\u00E9 Noir"), kTitleKey, movie);
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    EXPECT_EQ(int(movie.metadataItems().size()), itemsBefore) << "the user data item is rewritten";
    // A key typed with "¬" for its last character names the "©" key.
    TWMetadataController::setMetaDataValue(QStringLiteral("Someone"), QStringLiteral("com.example.mark\u00AC"), movie);
    TWMetadataController::setMetaDataValue(QStringLiteral("R042"), QStringLiteral("com.apple.proapps.reel"), movie);
    EXPECT_EQ(int(movie.metadataItems().size()), itemsBefore + 2);
    int marked = 0;
    for (const platform::MetadataItem &item : movie.metadataItems())
        marked += item.key == QByteArray("com.example.mark\xC2\xA9") && item.valueText() == QStringLiteral("Someone");
    EXPECT_EQ(marked, 1);
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    // A new reverse-domain key outside ASCII is listed as written, so setting it again finds it.
    EXPECT_EQ(metadataRow(movie, QStringLiteral("com.example.mark\u00A9")).value(QStringLiteral("value")).toString(),
              QStringLiteral("Someone"));
    TWMetadataController::setMetaDataValue(
        QStringLiteral("Someone Else"), QStringLiteral("com.example.mark\u00A9"), movie);
    // Still two more than at the start: the second set found the item through its listed key and
    // rewrote it instead of adding a third.
    EXPECT_EQ(int(movie.metadataItems().size()), itemsBefore + 2);

    const QString path = save(movie);
    const QJsonObject format = moviefixtures::probe(path).value(QStringLiteral("format")).toObject();
    const QJsonObject tags = format.value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("title")).toString(), QStringLiteral("Caf\u00E9 Noir"));
    EXPECT_EQ(tags.value(QStringLiteral("com.apple.proapps.reel")).toString(), QStringLiteral("R042"));
    const QJsonObject exif = exiftool(path);
    // The full key is used because the place matters: the rewritten title must still be in the
    // user data and not have moved to another list.
    EXPECT_EQ(exif.value(QStringLiteral("UserData:Title")).toString(), QStringLiteral("Caf\u00E9 Noir"));
    EXPECT_EQ(exifValue(exif, QStringLiteral("AppleProappsReel")), QStringLiteral("R042"));
    EXPECT_EQ(mediainfoTrack(path, QStringLiteral("General")).value(QStringLiteral("Title")).toString(),
              QStringLiteral("Caf\u00E9 Noir"));
    std::shared_ptr<Movie> saved = reopen(path);
    // This loop would pass without a check if the reel were missing, but the tag comparisons above
    // have already failed in that case. What it adds is the form of the item: QuickTime storage
    // with UTF-8 text.
    for (const platform::MetadataItem &item : saved->metadataItems())
        if (TWMetadataController::presentedKey(item) == QStringLiteral("com.apple.proapps.reel")) {
            EXPECT_EQ(item.storageFormat, platform::MetadataItem::storageQuickTime);
            EXPECT_EQ(item.dataType, uint32_t(platform::MetadataItem::UTF8));
        }
}

TEST(Metadata, EveryMatchingTextItemIsSetAndABinaryItemBlocksTheNewOne)
{
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    // The edits made directly through MovieEdit need the movie to be editable. The flag is
    // switched off again before the controller runs, so its state at the end is the controller's
    // doing.
    MovieEdit::setEditable(movie, true);
    ASSERT_TRUE(MovieEdit::addMetadataItem(movie, QStringLiteral("com.example.reel"), QStringLiteral("first")));
    ASSERT_TRUE(MovieEdit::addMetadataItem(movie, QStringLiteral("com.example.reel"), QStringLiteral("second")));
    ASSERT_TRUE(MovieEdit::setUserDataItem(movie, fourCC("XMP_"), QByteArray("<x:xmpmeta/>")));
    MovieEdit::setEditable(movie, false);
    // Confirms that adding the same key twice really gave two items. Otherwise the count of 2
    // further down would say nothing about duplicates.
    ASSERT_EQ(itemsWithKey(movie, QStringLiteral("com.example.reel")), 2);

    TWMetadataController::setMetaDataValue(QStringLiteral("R777"), QStringLiteral("com.example.reel"), movie);
    int updated = 0;
    for (const platform::MetadataItem &item : movie.metadataItems())
        if (TWMetadataController::presentedKey(item) == QStringLiteral("com.example.reel"))
            updated += item.valueText() == QStringLiteral("R777");
    EXPECT_EQ(updated, 2);

    const size_t before = movie.metadataItems().size();
    // The user data item under this key holds data that is not treated as text. The call neither
    // overwrites it nor adds a text item beside it, so both the count and the bytes have to stay
    // as they were.
    TWMetadataController::setMetaDataValue(QStringLiteral("text"), QStringLiteral("XMP_"), movie);
    EXPECT_EQ(movie.metadataItems().size(), before) << "the binary item with that key blocks a new one";
    EXPECT_EQ(movie.userDataItem(fourCC("XMP_")).value_or(QByteArray()), QByteArray("<x:xmpmeta/>"));
    EXPECT_FALSE(MovieEdit::isEditable(movie));
}

TEST(Metadata, RemovingComparesUserDataKeysInStoredOrderAndTakesOnlyTheFirst)
{
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    MovieEdit::setEditable(movie, true);
    ASSERT_TRUE(MovieEdit::setUserDataItem(movie, fourCC("XMP_"), QByteArray("<x:xmpmeta/>")));
    ASSERT_TRUE(MovieEdit::addMetadataItem(movie, QStringLiteral("com.example.reel"), QStringLiteral("first")));
    ASSERT_TRUE(MovieEdit::addMetadataItem(movie, QStringLiteral("com.example.reel"), QStringLiteral("second")));
    MovieEdit::setEditable(movie, false);
    const TWMetaDataReference reference = TWMetaDataReference::forMovie(movie);

    // The code as a user sees it does not match here, since removal compares user data keys in
    // their stored order. The item goes through the quick task below, which shows that it was
    // there to be found.
    TWMetadataController::removeMetaDataKey(QStringLiteral("XMP_"), reference, movie);
    EXPECT_TRUE(movie.userDataItem(fourCC("XMP_"))) << "the presented form names nothing";
    TWQuickTaskController::stripAdobeXMPMetadata(movie);
    EXPECT_FALSE(movie.userDataItem(fourCC("XMP_")));

    // Two items share the key and one has to remain, so a caller who wants both gone has to call
    // twice.
    TWMetadataController::removeMetaData(QVariantMap{{QStringLiteral("key"), QStringLiteral("com.example.reel")}},
                                         movie);
    EXPECT_EQ(itemsWithKey(movie, QStringLiteral("com.example.reel")), 1);
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    ASSERT_EQ(movie.copyright(), QStringLiteral("ACME Films"));
    TWMetadataController::removeMetaData(
        QVariantMap{{QStringLiteral("attribute"), QStringLiteral("QTMovieCopyrightAttribute")}}, movie);
    EXPECT_TRUE(movie.copyright().isEmpty());
    EXPECT_FALSE(MovieEdit::isEditable(movie));
}

namespace {

// Every title and copyright a file shows to the three readers: ffprobe's format tags, exiftool's tags of any
// group, mediainfo's movie name and copyright (empty texts left out). ffprobeTags, when given, receives all of
// ffprobe's format tags, so that a caller checking other tags does not probe the file again.
QStringList titlesAndCopyrights(const QString &path, QJsonObject *ffprobeTags = nullptr)
{
    QStringList found;
    const QJsonObject tags = moviefixtures::probe(path).value("format").toObject().value("tags").toObject();
    if (ffprobeTags)
        *ffprobeTags = tags;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        // The last part of a dotted name is compared, so a tag such as
        // com.apple.quicktime.displayname counts as a title while the entry still records its full
        // name.
        const QString name = it.key().section('.', -1);
        if (name == QLatin1String("title") || name == QLatin1String("copyright")
            || name == QLatin1String("displayname"))
            found << QStringLiteral("ffprobe %1=%2").arg(it.key(), it.value().toString());
    }
    const QJsonObject exif = exiftool(path);
    for (auto it = exif.begin(); it != exif.end(); ++it) {
        const QString name = it.key().section(':', -1);
        if (name == QLatin1String("Title") || name == QLatin1String("Copyright")
            || name == QLatin1String("DisplayName"))
            found << QStringLiteral("exiftool %1=%2").arg(it.key(), it.value().toVariant().toString());
    }
    const QJsonObject general = mediainfoTrack(path, QStringLiteral("General"));
    for (const char *name : {"Movie", "Title", "Copyright"})
        if (!general.value(QLatin1String(name)).toString().isEmpty())
            found << QStringLiteral("mediainfo %1=%2")
                         .arg(QLatin1String(name), general.value(QLatin1String(name)).toString());
    found.sort();
    return found;
}

} // namespace

TEST(Metadata, TitleAndCopyrightAreSetAndRemovedWhereverTheFileKeepsThem)
{
    REQUIRE_PEERS();
    const QString folder = testsupport::makeTempDir(QStringLiteral("common"));
    // The picture input common to the cases: 0.2 s at 25 frames a second, so five small frames.
    // Each case appends its codec and its tags.
    const QStringList video = {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=25:duration=0.2"};
    struct Case
    {
        const char *name;
        QStringList ffmpeg;       // what ffmpeg writes besides the video
        QStringList exiftoolArgs; // what exiftool writes afterwards
        const char *kept;         // an item that must survive, as ffprobe names it
    };
    // Each file keeps its texts in a different place: plain user data, QuickTime keys through
    // use_metadata_tags, keys and an item list together through exiftool, and the iTunes list of
    // an mp4. The item that must survive sits beside them, to catch a change that clears too much.
    const std::vector<Case> cases = {
        {"ffmpeg.mov",
         {"-c:v", "mjpeg", "-metadata", "title=Old", "-metadata", "copyright=Old Co", "-metadata", "comment=kept"},
         {},
         "comment"},
        {"ffmpeg-keys.mov",
         {"-c:v",
          "mjpeg",
          "-movflags",
          "use_metadata_tags",
          "-metadata",
          "title=Old",
          "-metadata",
          "copyright=Old Co",
          "-metadata",
          "com.example.note=kept"},
         {},
         "com.example.note"},
        {"exiftool.mov",
         {"-c:v", "mjpeg", "-metadata", "comment=kept"},
         {"-Keys:Title=Keys Old", "-Keys:Copyright=Keys Co", "-ItemList:Title=List Old", "-ItemList:Copyright=List Co"},
         "comment"},
        {"itunes.mp4",
         {"-c:v", "libx264", "-metadata", "title=Old", "-metadata", "copyright=Old Co", "-metadata", "artist=kept"},
         {},
         "artist"},
    };
    const QString title = QStringLiteral("Nouveau titre \u00E9t\u00E9");
    const QString copyright = QStringLiteral("\u00A9 2026 Nordlicht");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = QDir(folder).filePath(QString::fromLatin1(c.name));
        ASSERT_EQ(testsupport::runFfmpeg(video + c.ffmpeg + QStringList{source}).exitCode, 0);
        // exiftool runs just for the case that has arguments for it. With -overwrite_original it
        // replaces the file and leaves no backup beside it.
        if (!c.exiftoolArgs.isEmpty())
            ASSERT_EQ(testsupport::run(QStringLiteral("exiftool"),
                                       QStringList{"-q", "-overwrite_original"} + c.exiftoolArgs + QStringList{source})
                          .exitCode,
                      0);
        std::shared_ptr<Movie> movie = reopen(source);
        ASSERT_TRUE(movie);
        TWMetadataController::setMetaDataValue(title, QStringLiteral("com.apple.quicktime.displayname"), *movie);
        TWMetadataController::setMetaDataValue(copyright, QStringLiteral("\u00A9cpy"), *movie);
        EXPECT_FALSE(MovieEdit::isEditable(*movie));
        EXPECT_EQ(TWMovieCommonText::text(*movie, TWMovieCommonText::Kind::Title), title);

        const QString set = save(*movie, QStringLiteral("set-") + QString::fromLatin1(c.name));
        QJsonObject setTags;
        const QStringList shown = titlesAndCopyrights(set, &setTags);
        EXPECT_TRUE(shown.contains(QStringLiteral("ffprobe title=") + title)) << shown.join('\n').toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("ffprobe copyright=") + copyright)) << shown.join('\n').toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("mediainfo Movie=") + title)) << shown.join('\n').toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("mediainfo Copyright=") + copyright))
            << shown.join('\n').toStdString();
        // Each entry that any reader shows must end in one of the new texts. One forgotten place,
        // such as the item list of exiftool.mov, would still say "List Old" and fail here, even
        // though the checks above pass.
        for (const QString &entry : shown)
            EXPECT_TRUE(entry.endsWith(QLatin1Char('=') + title) || entry.endsWith(QLatin1Char('=') + copyright))
                << entry.toStdString();
        EXPECT_EQ(setTags.value(QLatin1String(c.kept)).toString(), QStringLiteral("kept"));

        // The removal starts from the saved file read anew, so it has to find the texts where the
        // writer put them and not where the first model had them.
        std::shared_ptr<Movie> again = reopen(set);
        TWMetadataController::removeMetaData(
            QVariantMap{{QStringLiteral("attribute"), TWMovieCommonText::copyrightAttribute}}, *again);
        TWMetadataController::removeMetaDataKey(
            QStringLiteral("com.apple.quicktime.displayname"), TWMetaDataReference::forMovie(*again), *again);
        EXPECT_FALSE(MovieEdit::isEditable(*again));
        const QString removed = save(*again, QStringLiteral("removed-") + QString::fromLatin1(c.name));
        QJsonObject removedTags;
        // Comparing with an empty list, rather than asking whether it is empty, makes a failure
        // print which reader still shows which text.
        EXPECT_EQ(titlesAndCopyrights(removed, &removedTags), QStringList());
        EXPECT_EQ(removedTags.value(QLatin1String(c.kept)).toString(), QStringLiteral("kept"));
    }
}

TEST(Metadata, ITunesItemsAreRewrittenInTheirOwnList)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("itunes_mp4"), QStringLiteral("tune.mp4"));
    Movie &movie = *opened.movie;
    EXPECT_EQ(metadataRow(movie, kTitleKey).value(QStringLiteral("value")).toString(), QStringLiteral("Tune Title"));
    const size_t before = movie.metadataItems().size();
    TWMetadataController::setMetaDataValue(QStringLiteral("New Tune"), kTitleKey, movie);
    // An unchanged count means that the title was rewritten and not added a second time. The
    // ItemList lookup in exiftool's output below then shows that it stayed in the iTunes list.
    EXPECT_EQ(movie.metadataItems().size(), before);
    const QString path = save(movie, QStringLiteral("saved.mp4"));
    EXPECT_EQ(moviefixtures::probe(path).value("format").toObject().value("tags").toObject().value("title").toString(),
              QStringLiteral("New Tune"));
    EXPECT_EQ(exiftool(path).value(QStringLiteral("ItemList:Title")).toString(), QStringLiteral("New Tune"));
}

TEST(Metadata, ToolFormWritesTheSameChangeWithItsOwnMessages)
{
    QStringList systemLines;
    // The sink writes into a local list by reference, so it has to be taken out again before the
    // test ends, as the last statement does.
    platform::SystemLog::setSinkForTesting([&](const QString &line) { systemLines << line; });
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    TWQTMetadataController::setMetaDataValue(QStringLiteral("Tool Title"), kTitleKey, movie);
    // A default reference names no metadata, so this call is refused with a message. The title set
    // just before must be left alone, as the row below shows.
    TWQTMetadataController::setMetaDataValue(QStringLiteral("x"), kTitleKey, TWMetaDataReference{}, movie);
    EXPECT_EQ(metadataRow(movie, kTitleKey).value(QStringLiteral("value")).toString(), QStringLiteral("Tool Title"));
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    // The tool's form logs failures but not successful changes. The program's own controller, used
    // further down, writes a "set key:" line for the same kind of change.
    EXPECT_FALSE(systemLines.filter(QStringLiteral("set key:")).size());
    EXPECT_EQ(systemLines.filter(QStringLiteral("Unable to set metadata - no metadata ref specified")).size(), 1);

    systemLines.clear();
    // The flag is on when the refusal happens and off afterwards, so these metadata setters clear
    // it instead of restoring what they found, unlike the movie settings tested above.
    MovieEdit::setEditable(movie, true);
    TWMetadataController::setMetaDataValue(QStringLiteral("y"), QStringLiteral("k"), TWMetaDataReference{}, movie);
    EXPECT_FALSE(MovieEdit::isEditable(movie)) << "a refusal also ends with the flag off";
    TWMetadataController::setMetaDataValue(QStringLiteral("App Title"), kTitleKey, movie);
    EXPECT_EQ(systemLines.filter(QStringLiteral("set key: \u00A9nam")).size(), 1);
    platform::SystemLog::setSinkForTesting({});
}

TEST(Metadata, FourCharacterCodesAndReversal)
{
    // Reversal turns the text "man©" into the usual form of the title key. It works on characters,
    // so the sign moves as a whole.
    EXPECT_EQ(TWMetadataController::reverseString(QStringLiteral("man\u00A9")), kTitleKey);
    EXPECT_EQ(TWMetadataController::fourCharCodeFromString(QStringLiteral("apmd")), fourCC("apmd"));
    EXPECT_EQ(TWMetadataController::stringFromFourCharCode(fourCC("ctyp")).value_or(QString()), QStringLiteral("ctyp"));
    // A code whose first byte lies outside ASCII gives no value here, while "ctyp" comes back as
    // text, so callers have to deal with an empty result.
    EXPECT_FALSE(TWMetadataController::stringFromFourCharCode(fourCC("\xA9nam")));
}

TEST(Metadata, ArriQuickTasksCopyTheReelAndSetLogC)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    // The task runs three times: with no source item, with an empty one and with a filled one.
    // Only the last may create the target, because an item made from an empty reel would hide the
    // fact that the name is missing.
    TWQuickTaskController::copyARRIReelToFCPXReel(movie);
    EXPECT_EQ(itemsWithKey(movie, QStringLiteral("com.apple.proapps.reel")), 0) << "no ARRI reel, no change";
    TWMetadataController::setMetaDataValue(QString(), QStringLiteral("com.arri.camera.ReelName"), movie);
    TWQuickTaskController::copyARRIReelToFCPXReel(movie);
    EXPECT_EQ(itemsWithKey(movie, QStringLiteral("com.apple.proapps.reel")), 0) << "an empty reel changes nothing";
    TWMetadataController::setMetaDataValue(
        QStringLiteral("A001R1AB"), QStringLiteral("com.arri.camera.ReelName"), movie);
    TWQuickTaskController::copyARRIReelToFCPXReel(movie);
    // A second task follows without a save in between, so both changes must hold in the model
    // together and reach the file in one write.
    TWQuickTaskController::setARRIGammaToLogC(movie);
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    const QString path = save(movie);
    const QJsonObject tags = moviefixtures::probe(path).value("format").toObject().value("tags").toObject();
    EXPECT_EQ(tags.value(QStringLiteral("com.apple.proapps.reel")).toString(), QStringLiteral("A001R1AB"));
    EXPECT_EQ(tags.value(QStringLiteral("com.arri.camera.ColorGammaSxS")).toString(), QStringLiteral("LOG-C"));
    const QJsonObject exif = exiftool(path);
    EXPECT_EQ(exifValue(exif, QStringLiteral("ArriCameraColorGammaSxS")), QStringLiteral("LOG-C"));
    EXPECT_EQ(exifValue(exif, QStringLiteral("AppleProappsReel")), QStringLiteral("A001R1AB"));
}

// ---- Timecode tracks -------------------------------------------------------------------------------

namespace {

struct TimecodeState
{
    QString start;
    platform::TimecodeDefinition definition;
    QString reel;
};

// A movie without a timecode track gives an empty start and an empty reel. The test with user data
// texts relies on that for the text that is refused.
TimecodeState timecodeOf(const Movie &movie)
{
    TimecodeState state;
    if (const auto track = firstOf(movie, platform::MediaType::timecode))
        state.start = TWTimecodeController::timecodeForTrack(*track, &state.definition, &state.reel);
    return state;
}

// ffprobe lists a timecode track as a data stream with a "timecode" tag. The tag is asked for so
// that another data stream, such as one with other metadata, is not taken for it.
QJsonObject timecodeStream(const QString &path)
{
    return streamOfType(moviefixtures::probe(path), QStringLiteral("data"), QStringLiteral("timecode"));
}

} // namespace

TEST(TimecodeTracks, NewTracksRunAtTheVideoRateWhateverTheTimeScales)
{
    REQUIRE_PEERS();
    struct Case
    {
        const char *fixture; // four seconds of video
        int rateNumerator;
        int rateDenominator;
        int frames;
        bool dropFrame;
        const char *mediainfoRate;
    };
    // The rate is given as a fraction and the counting rate as a whole number, so 23.976 is
    // 24000/1001 counted in 24s. The two rows for 59.94 differ in the drop-frame flag, so both
    // ways of numbering are tried at that rate.
    const Case cases[] = {
        // The movie's time scale is 1000 (ffmpeg's), 600 or the video's own.
        {"rate_24000-1001_d4", 24000, 1001, 24, false, "23.976"},
        {"rate_24000-1001_ms600_d4", 24000, 1001, 24, false, "23.976"},
        {"rate_24_d4", 24, 1, 24, false, "24.000"},
        {"rate_24_ms12288_d4", 24, 1, 24, false, "24.000"},
        {"rate_25_d4", 25, 1, 25, false, "25.000"},
        {"rate_25_ms600_d4", 25, 1, 25, false, "25.000"},
        {"rate_30000-1001_d4", 30000, 1001, 30, true, "29.970"},
        {"rate_30000-1001_ms600_d4", 30000, 1001, 30, true, "29.970"},
        {"rate_30000-1001_ms30000_d4", 30000, 1001, 30, true, "29.970"},
        {"rate_60000-1001_d4", 60000, 1001, 60, false, "59.940"},
        {"rate_60000-1001_ms600_d4", 60000, 1001, 60, true, "59.940"},
        // Video counted in thousandths or 600ths of a second: frames of mixed lengths, a standard rate.
        {"rate_24000-1001_vs1000_d4", 24000, 1001, 24, false, "23.976"},
        {"rate_30000-1001_ms600_vs600_d4", 30000, 1001, 30, true, "29.970"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        Opened opened = openCopy(QString::fromLatin1(c.fixture));
        Movie &movie = *opened.movie;
        const int32_t flags = c.dropFrame ? TWTimecodeController::DropFrame : 0;
        const std::shared_ptr<TWMovTrack> track
            = TWTimecodeController::insertTimecodeTrack(1, 0, 0, 0, flags, QString(), movie);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->trackType(), 3);
        EXPECT_FALSE(MovieEdit::isEditable(movie));
        const TimecodeState state = timecodeOf(movie);
        const QString start = c.dropFrame ? QStringLiteral("01:00:00;00") : QStringLiteral("01:00:00:00");
        EXPECT_EQ(state.start, start);
        // Time scale / frame duration must equal the video's rate. Multiplied out, any pair with
        // the right ratio passes, such as 30000/1001 or 60000/2002, and no rounding is involved.
        EXPECT_EQ(int64_t(state.definition.timeScale) * c.rateDenominator,
                  int64_t(state.definition.frameDuration) * c.rateNumerator)
            << state.definition.timeScale << "/" << state.definition.frameDuration;
        EXPECT_EQ(state.definition.framesPerSecond, c.frames);
        EXPECT_EQ(state.definition.flags, uint32_t(flags));
        const auto video = firstOf(movie, platform::MediaType::video);
        // The video must refer to the new track and to no other. This link is what joins the
        // timecode to the pictures, beyond both being in the same movie.
        EXPECT_EQ(video->trackReferences(fourCC("tmcd")), std::vector<uint32_t>{uint32_t(track->trackID())});

        // The last frame reads the start plus the frame count, here and in every peer.
        const int frameCount = int(video->sampleCount());
        // The start is turned into a frame number so that the last frame can be reached by
        // addition. With drop frame at 30, one hour is 108000 - 108 = 107892, because two numbers
        // are skipped in 54 of the 60 minutes.
        const qint64 startFrame = TWTimecode::frameCountFromTimecode(start, c.frames, true, c.dropFrame, 0);
        // The last of n frames is n - 1 after the start. Four seconds at 25 are 100 frames, so the
        // last one reads 01:00:03:24.
        const QString last
            = TWTimecode::timecodeFromFrameCount(frameCount - 1, c.frames, true, c.dropFrame, startFrame);
        // The first movie time unit at or after the last frame's start.
        const int64_t lastFrameStart
            = (int64_t(frameCount - 1) * movie.timeScale() * c.rateDenominator + c.rateNumerator - 1) / c.rateNumerator;
        EXPECT_EQ(TWQuickTime::timecodeAtTime(platform::MovieTime(lastFrameStart, movie.timeScale()), movie), last);

        const QString path = save(movie);
        EXPECT_EQ(timecodeStream(path).value("tags").toObject().value("timecode").toString(), start);
        const QJsonObject other = mediainfoTrack(path, QStringLiteral("Other"));
        EXPECT_EQ(other.value(QStringLiteral("FrameRate")).toString(), QString::fromLatin1(c.mediainfoRate));
        EXPECT_EQ(other.value(QStringLiteral("TimeCode_FirstFrame")).toString(), start);
        // mediainfo works out the last timecode from the file by itself, so an error in the rate
        // or the duration of the track shows here even when the start is right.
        EXPECT_EQ(other.value(QStringLiteral("TimeCode_LastFrame")).toString(), last);
        EXPECT_EQ(other.value(QStringLiteral("FrameCount")).toString(), QString::number(frameCount));
    }
}

TEST(TimecodeTracks, FileFormatsWithoutTimecodeAreRefused)
{
    QStringList systemLines;
    platform::SystemLog::setSinkForTesting([&](const QString &line) { systemLines << line; });
    // The extensions are written in small, capital and mixed letters, so the refusal must not
    // depend on their case. The content is the same QuickTime fixture each time, which leaves the
    // name as the one difference.
    for (const char *name : {"clip.m4v", "clip.MP4", "clip.Dv"}) {
        Opened opened = openCopy(QStringLiteral("rate_25"), QString::fromLatin1(name));
        EXPECT_FALSE(TWTimecodeController::insertBlankTimecodeTrack(*opened.movie)) << name;
        EXPECT_TRUE(opened.movie->tracksOfMediaType(platform::MediaType::timecode).empty());
        EXPECT_FALSE(MovieEdit::isEditable(*opened.movie));
    }
    platform::SystemLog::setSinkForTesting({});
    // One message for each of the three files. The sink was removed on the line before, so nothing
    // logged later can reach the local list.
    EXPECT_EQ(systemLines.filter(QStringLiteral("timecode is not supported by this file format")).size(), 3);
}

TEST(TimecodeTracks, MovieWithoutVideoTakesItsFirstTrack)
{
    Opened opened = openCopy(QStringLiteral("aac51"));
    // This overload takes no flags and no reel. With no picture to take a rate from, the track
    // runs at 30 frames a second, which the multiplied-out comparison below checks without fixing
    // the time scale.
    const auto track = TWTimecodeController::insertTimecodeTrack(2, 3, 4, 5, *opened.movie);
    ASSERT_TRUE(track);
    EXPECT_EQ(timecodeOf(*opened.movie).start, QStringLiteral("02:03:04:05"));
    // The link that otherwise sits on the video track is placed on the first track, here the
    // sound.
    EXPECT_EQ(opened.movie->tracks().front()->trackReferences(fourCC("tmcd")).size(), 1u);
    const TimecodeState state = timecodeOf(*opened.movie);
    EXPECT_EQ(int64_t(state.definition.timeScale), int64_t(state.definition.frameDuration) * 30);
    EXPECT_EQ(state.definition.framesPerSecond, 30);
}

TEST(TimecodeTracks, DropFrameWithoutVideoReadsBackAsTyped)
{
    REQUIRE_PEERS();
    // ffmpeg's sound-only movie counts in 1000ths of a second, which 30 frames a second do not divide.
    Opened opened = openCopy(QStringLiteral("aac51"));
    const auto track = TWTimecodeController::insertTimecodeTrack(
        1, 0, 0, 0, TWTimecodeController::DropFrame, QString(), *opened.movie);
    ASSERT_TRUE(track);
    const TimecodeState state = timecodeOf(*opened.movie);
    EXPECT_EQ(state.start, QStringLiteral("01:00:00;00"));
    // Drop frame turns the plain 30 into 30000/1001 even though no video asks for it. Multiplied
    // out, the check accepts any time scale with that ratio.
    EXPECT_EQ(int64_t(state.definition.timeScale) * 1001, int64_t(state.definition.frameDuration) * 30000);
    const QString path = save(*opened.movie);
    EXPECT_EQ(timecodeStream(path).value("tags").toObject().value("timecode").toString(),
              QStringLiteral("01:00:00;00"));
}

// Drop frame is a form of 29.97 and 59.94 timecode only: elsewhere the flag is not stored, by a rewrite or
// by a new track, and ffprobe (which drops a timecode flagged so at another rate) reads the start.
TEST(TimecodeTracks, DropFrameIsStoredOnlyAtRatesThatDropFrameNumbers)
{
    REQUIRE_PEERS();
    struct Case
    {
        const char *rate;
        bool dropFrame;
    };
    const Case cases[]
        = {{"25", false}, {"24000-1001", false}, {"30", false}, {"30000-1001", true}, {"60000-1001", true}};
    const QString sources = testsupport::makeTempDir(QStringLiteral("df-sources"));
    // The file is called movie.mov because openCopy uses that name by default, and the search in
    // the folder goes by the name of the open movie.
    QFile::copy(moviefixtures::fixture(QStringLiteral("rate_30000-1001_tc01-00-00;00")),
                QDir(sources).filePath(QStringLiteral("movie.mov")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const QString expected = c.dropFrame ? QStringLiteral("01:00:10;02") : QStringLiteral("01:00:10:02");
        Opened opened = openCopy(QStringLiteral("rate_%1_tc01-00-00-00").arg(QLatin1String(c.rate)));
        auto track = firstOf(*opened.movie, platform::MediaType::timecode);
        EXPECT_EQ(TWTimecodeController::dropFrameAllowed(track->timecodeDescription()->definition), c.dropFrame);
        // Drop frame is requested for every rate, also where it is not stored. The fields 1, 0,
        // 10, 2 fit either way, so the expected difference is in the flag and the separator and
        // not in a refusal.
        EXPECT_TRUE(TWTimecodeController::timecodeFitsTrack(1, 0, 10, 2, *track, true, false, false));
        ASSERT_TRUE(TWTimecodeController::modifyTimecode(
            1, 0, 10, 2, QString(), *track, *opened.movie, true, false, false, false));
        EXPECT_EQ(timecodeOf(*opened.movie).start, expected);
        EXPECT_EQ(bool(timecodeOf(*opened.movie).definition.flags & TWTimecodeController::DropFrame), c.dropFrame);
        EXPECT_EQ(timecodeStream(save(*opened.movie)).value("tags").toObject().value("timecode").toString(), expected);

        // The drop-frame start of a 29.97 movie of the same name.
        Opened plain = openCopy(QStringLiteral("rate_%1").arg(QLatin1String(c.rate)));
        ASSERT_TRUE(TWTimecodeController::addTimecodeFromMovieInFolder(sources, *plain.movie));
        EXPECT_EQ(timecodeOf(*plain.movie).start,
                  c.dropFrame ? QStringLiteral("01:00:00;00") : QStringLiteral("01:00:00:00"));
    }
}

TEST(TimecodeTracks, RewritesSetStartFlagsReelAndCounterAndReachTheFile)
{
    REQUIRE_PEERS();
    struct Case
    {
        const char *name;
        std::function<void(Movie &)> change;
        const char *start; // our reading
        uint32_t flags;
        const char *reel;
        const char *ffprobe; // ffprobe's timecode tag (it reads a counter's frame number as a timecode)
    };
    // The flags add up: drop frame alone is 1, all three switches together give 7, and a counter
    // is 8. In the expected ffprobe texts the counter stands at the seconds, so 200 = 3 × 60 + 20
    // gives 00:03:20:00 and 1000 gives 00:16:40:00.
    const std::vector<Case> cases = {
        {"drop frame from the switch only",
         [](Movie &m) { TWTimecodeController::updateTimecode("10:00:00;00", "R1", m, true, false, false); },
         "10:00:00;00",
         1,
         "R1",
         "10:00:00;00"},
        {"semicolon without the switch",
         [](Movie &m) { TWTimecodeController::updateTimecode("10:00:00;00", QString(), m, false, false, false); },
         "10:00:00:00",
         0,
         "",
         "10:00:00:00"},
        {"switches add up",
         [](Movie &m) { TWTimecodeController::updateTimecode(" 00:00:10:02\n", "A", m, true, true, true); },
         "00:00:10;02",
         7,
         "A",
         "00:00:10;02"},
        {"reel trimmed at its ends only",
         [](Movie &m) { TWTimecodeController::updateTimecode("01:02:03:04", "  -REEL_01!? ", m, false, false, false); },
         "01:02:03:04",
         0,
         "REEL_01",
         "01:02:03:04"},
        {"non-ASCII reel",
         [](Movie &m) { TWTimecodeController::updateTimecode("01:00:00:00", "Caf\u00E9", m, false, false, false); },
         "01:00:00:00",
         0,
         "Caf\u00E9",
         "01:00:00:00"},
        {"counter 200",
         [](Movie &m) { TWTimecodeController::updateCounter(200, "C", m); },
         "200",
         8,
         "C",
         "00:03:20:00"},
        {"counter 300 in full",
         [](Movie &m) { TWTimecodeController::updateCounter(300, "C", m); },
         "300",
         8,
         "C",
         "00:05:00:00"},
        {"counter 1000 in full",
         [](Movie &m) { TWTimecodeController::updateCounter(1000, "", m); },
         "1000",
         8,
         "",
         "00:16:40:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened = openCopy(QStringLiteral("rate_30000-1001_tc00-00-00-00"));
        Movie &movie = *opened.movie;
        const size_t tracks = movie.trackCount();
        // The track ID and the number of tracks are taken before the change, because a rewrite
        // must edit the track in place. Deleting it and building a new one could give the same
        // start but would change the ID.
        const uint32_t trackID = firstOf(movie, platform::MediaType::timecode)->trackID();
        c.change(movie);
        EXPECT_FALSE(MovieEdit::isEditable(movie));
        EXPECT_EQ(movie.trackCount(), tracks);
        EXPECT_EQ(firstOf(movie, platform::MediaType::timecode)->trackID(), trackID) << "the track keeps its identity";
        TimecodeState state = timecodeOf(movie);
        EXPECT_EQ(state.start, QString::fromUtf8(c.start));
        EXPECT_EQ(state.definition.flags, c.flags);
        EXPECT_EQ(state.reel, QString::fromUtf8(c.reel));
        EXPECT_EQ(state.definition.framesPerSecond, 30) << "the definition's rate stays";

        const QString path = save(movie);
        // The state is read again from the saved file with the same helper, so an error in writing
        // is told apart from an error in the edit checked above.
        state = timecodeOf(*reopen(path));
        EXPECT_EQ(state.start, QString::fromUtf8(c.start));
        EXPECT_EQ(state.definition.flags, c.flags);
        const QJsonObject stream = timecodeStream(path);
        EXPECT_EQ(stream.value("tags").toObject().value("timecode").toString(), QString::fromUtf8(c.ffprobe));
        EXPECT_EQ(stream.value("tags").toObject().value("reel_name").toString(), QString::fromUtf8(c.reel));
        const QJsonArray mediainfo = mediainfoTracks(path);
        const QJsonObject other = trackOfType(mediainfo, QStringLiteral("Other"));
        EXPECT_EQ(other.value(QStringLiteral("TimeCode_FirstFrame")).toString(), QString::fromUtf8(c.ffprobe));
        EXPECT_EQ(other.value(QStringLiteral("Title")).toString(), QString::fromUtf8(c.reel));
        const QJsonObject video = trackOfType(mediainfo, QStringLiteral("Video"));
        // mediainfo reports the drop-frame flag with the video track, not with the timecode track,
        // so this check also needs the link between the two to be intact.
        EXPECT_EQ(video.value(QStringLiteral("Delay_DropFrame")).toString(),
                  (c.flags & TWTimecodeController::DropFrame) ? QStringLiteral("Yes") : QStringLiteral("No"));
    }
}

TEST(TimecodeTracks, OutOfRangeFieldsAreRefusedAndLeaveTheTrackAsItWas)
{
    struct Case
    {
        int hours, mins, secs, frames;
        bool dropFrame, limit24, counter;
    };
    // Frame 30 is refused because 30 frames are numbered 0 to 29. 24 hours fail just because that
    // row sets the limit, while 256 hours fail without it. The last row asks for a counter below
    // zero.
    const std::vector<Case> cases = {{0, 60, 0, 0, false, false, false},
                                     {0, 0, 60, 0, false, false, false},
                                     {0, 0, 0, 30, false, false, false},
                                     {0, 1, 0, 0, true, false, false}, // a frame drop frame skips
                                     {24, 0, 0, 0, false, true, false},
                                     {256, 0, 0, 0, false, false, false},
                                     {0, 0, 0, -1, false, false, true}};
    // One movie serves all the rows, so a refusal that had changed something would also show in
    // the rows after it, which are compared with the same starting state.
    Opened opened = openCopy(QStringLiteral("rate_30000-1001_tc00-00-00-00"));
    Movie &movie = *opened.movie;
    const auto track = firstOf(movie, platform::MediaType::timecode);
    const TimecodeState before = timecodeOf(movie);
    const size_t tracks = movie.trackCount();
    for (const Case &c : cases) {
        EXPECT_FALSE(TWTimecodeController::modifyTimecode(
            c.hours, c.mins, c.secs, c.frames, "R", *track, movie, c.dropFrame, false, c.limit24, c.counter))
            << c.hours << ":" << c.mins << ":" << c.secs << ":" << c.frames;
        EXPECT_FALSE(MovieEdit::isEditable(movie));
        EXPECT_EQ(timecodeOf(movie).start, before.start);
        EXPECT_EQ(movie.trackCount(), tracks);
    }
    // 00:01:00;02 is the first number that exists after 00:00:59;29. It is accepted on the same
    // track that refused 00:01:00;00, so the refusals did not leave the track unusable.
    EXPECT_TRUE(TWTimecodeController::modifyTimecode(0, 1, 0, 2, "R", *track, movie, true, false, false, false));
    EXPECT_EQ(timecodeOf(movie).start, QStringLiteral("00:01:00;02"));
    const auto video = firstOf(movie, platform::MediaType::video);
    EXPECT_FALSE(TWTimecodeController::modifyTimecode(1, 0, 0, 0, *video, movie)) << "not a timecode track";
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    // A text with three fields is dropped without a result to test, so the start that was set just
    // above is the evidence that nothing happened.
    TWTimecodeController::updateTimecode("10:00:00", "R", movie, false, false, false);
    EXPECT_EQ(timecodeOf(movie).start, QStringLiteral("00:01:00;02")) << "three fields change nothing";
}

TEST(TimecodeTracks, ReelNamesReadAsUtf8ElseMacRoman)
{
    EXPECT_EQ(TWTimecodeController::reelNameFromBytes(QByteArray("Caf\xC3\xA9")), QStringLiteral("Caf\u00E9"));
    EXPECT_EQ(TWTimecodeController::reelNameFromBytes(QByteArray("Caf\x8E")), QStringLiteral("Caf\u00E9"));
    EXPECT_EQ(TWTimecodeController::reelNameFromBytes(QByteArray(" R1\x01\n")), QStringLiteral("R1"));
    // Trimming takes the dots at both ends but keeps the underscore inside, and the ring letter
    // becomes the two bytes C3 85. A name of 300 characters is cut to 255 bytes in the next line.
    EXPECT_EQ(TWTimecodeController::reelNameBytes(QStringLiteral("..\u00C5r_1..")), QByteArray("\xC3\x85r_1"));
    EXPECT_EQ(TWTimecodeController::reelNameBytes(QString(300, QLatin1Char('x'))).size(), 255);
}

TEST(TimecodeTracks, ReplacingKeepsStartFlagsAndReelAndAFailureKeepsTheOldTrack)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("reel"));
    Movie &movie = *opened.movie;
    const uint32_t oldTrackID = firstOf(movie, platform::MediaType::timecode)->trackID();
    const TimecodeState before = timecodeOf(movie);
    // A fixture without a reel would let the comparison of the two reels below pass with empty
    // texts, so the name is confirmed first.
    ASSERT_EQ(before.reel, QStringLiteral("REEL01"));
    EXPECT_TRUE(TWTimecodeController::replaceTimecodeTrack(*firstOf(movie, platform::MediaType::timecode)));
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    const auto replacement = firstOf(movie, platform::MediaType::timecode);
    // A replacement is a new track with a new ID, unlike a rewrite, which keeps the ID. Code that
    // holds the old track or its ID has to look the track up again afterwards.
    EXPECT_NE(replacement->trackID(), oldTrackID);
    EXPECT_EQ(movie.tracksOfMediaType(platform::MediaType::timecode).size(), 1u);
    const TimecodeState after = timecodeOf(movie);
    EXPECT_EQ(after.start, before.start);
    EXPECT_EQ(after.reel, before.reel);
    EXPECT_EQ(after.definition.flags, before.definition.flags);
    const QString path = save(movie);
    EXPECT_EQ(timecodeStream(path).value("tags").toObject().value("reel_name").toString(), QStringLiteral("REEL01"));

    // A replacement that cannot be made (no timecode in this file format) keeps the old track.
    Opened mp4 = openCopy(QStringLiteral("reel"), QStringLiteral("clip.mp4"));
    const auto kept = firstOf(*mp4.movie, platform::MediaType::timecode);
    const size_t tracks = mp4.movie->trackCount();
    EXPECT_FALSE(TWTimecodeController::replaceTimecodeTrack(*kept));
    EXPECT_EQ(mp4.movie->trackCount(), tracks);
    EXPECT_EQ(firstOf(*mp4.movie, platform::MediaType::timecode)->trackID(), kept->trackID());
    EXPECT_FALSE(MovieEdit::isEditable(*mp4.movie));

    // A counter track's start has no four fields: nothing changes.
    TWTimecodeController::updateCounter(12, "C", movie);
    const auto counter = firstOf(movie, platform::MediaType::timecode);
    EXPECT_FALSE(TWTimecodeController::replaceTimecodeTrack(*counter));
    EXPECT_EQ(firstOf(movie, platform::MediaType::timecode)->trackID(), counter->trackID());
    EXPECT_FALSE(MovieEdit::isEditable(movie));
}

TEST(TimecodeTracks, StartsFromThmFilesMoviesOfTheSameNameAndUserData)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("rate_25"), QStringLiteral("clip.mov"));
    Movie &movie = *opened.movie;
    const QString folder = testsupport::makeTempDir(QStringLiteral("thm"));
    EXPECT_FALSE(TWTimecodeController::addTimecodeFromTHMFolder(folder, movie)) << "no THM file";
    const QString thm = QDir(folder).filePath(QStringLiteral("clip.THM"));
    // The picture is written by ffmpeg without an EXIF date, so this step separates a file that is
    // missing from a file that has no date. exiftool adds the date afterwards.
    ASSERT_EQ(
        testsupport::run(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-f", "lavfi", "-i", "color=size=16x16", "-frames:v", "1", "-f", "mjpeg", thm})
            .exitCode,
        0);
    EXPECT_FALSE(TWTimecodeController::addTimecodeFromTHMFolder(folder, movie)) << "no EXIF date";
    ASSERT_EQ(testsupport::run(QStringLiteral("exiftool"),
                               {"-overwrite_original", "-DateTimeOriginal=2024:05:06 13:14:15", thm})
                  .exitCode,
              0);
    ASSERT_TRUE(TWTimecodeController::addTimecodeFromTHMFolder(folder, movie));
    // The time of day becomes the hours, minutes and seconds, the frames start at 0, and the date
    // itself is not used.
    EXPECT_EQ(timecodeOf(movie).start, QStringLiteral("13:14:15:00"));
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    // The timecode of the movie with the same name in another folder, reel and flags included.
    Opened target = openCopy(QStringLiteral("rate_25"), QStringLiteral("take.mov"));
    const QString sources = testsupport::makeTempDir(QStringLiteral("sources"));
    // The fixture is stored as take.mov, the name of the open movie, since the source is looked up
    // by name. Its reel and flags come along with the start.
    QFile::copy(moviefixtures::fixture(QStringLiteral("reel")), QDir(sources).filePath(QStringLiteral("take.mov")));
    TWTimecodeController::addTimecodeFromMovieInFolder(sources, *target.movie);
    const TimecodeState copied = timecodeOf(*target.movie);
    EXPECT_EQ(copied.start, QStringLiteral("01:00:00:00"));
    EXPECT_EQ(copied.reel, QStringLiteral("REEL01"));

    // A start kept as a user data text.
    struct Case
    {
        QString value;
        bool added;
        QString start;
    };
    // A line break after the text is tolerated, while a text with three fields gives no track at
    // all, so the expected start is then empty.
    for (const Case &c : {Case{"10:00:00:00\n", true, "10:00:00:00"}, Case{"10:00:00", false, ""}}) {
        Opened withField = openCopy(QStringLiteral("rate_25"));
        EXPECT_FALSE(TWQuickTaskController::addTimecodeTrackFromUserDataField(*withField.movie)) << "no field yet";
        // A user data text item: length, language, then the text.
        QByteArray item;
        // The length takes two bytes with the high one 0, which is enough for these short texts:
        // "10:00:00:00" with its line break is 12. The two zero bytes after it are the language.
        item.append(char(0)).append(char(c.value.size())).append(2, '\0').append(c.value.toLatin1());
        MovieEdit::setEditable(*withField.movie, true);
        MovieEdit::setUserDataItem(*withField.movie, fourCC("\xA9TIM"), item);
        MovieEdit::setEditable(*withField.movie, false);
        EXPECT_EQ(TWQuickTaskController::addTimecodeTrackFromUserDataField(*withField.movie), c.added);
        EXPECT_EQ(timecodeOf(*withField.movie).start, c.start);
        EXPECT_FALSE(MovieEdit::isEditable(*withField.movie));
    }

    Opened dated = openCopy(QStringLiteral("rate_25"));
    TWQuickTaskController::timecodeTrackFromFileCreationTime(*dated.movie);
    TWQuickTaskController::timecodeTrackFromCreationTime(*dated.movie);
    // Each of the two tasks adds a track of its own. The second does not replace the first, so two
    // remain.
    EXPECT_EQ(dated.movie->tracksOfMediaType(platform::MediaType::timecode).size(), 2u);
    EXPECT_FALSE(MovieEdit::isEditable(*dated.movie));
}

// ---- Image description extensions ------------------------------------------------------------------

namespace {

std::shared_ptr<TWMovTrack> videoModel(const Movie &movie)
{
    return TWMovTrack::firstTrackOfType(1, movie);
}

QVariantList rowsOf(const Movie &movie)
{
    // A track without such rows gives no value, which turns into an empty list here. Tests that
    // have to tell the two apart call the controller directly, as the sound track check does.
    return TWImageDescriptionController::imageDescriptionExtensionsForTrack(*videoModel(movie))
        .value_or(QVariantList());
}

// A row with nothing but its description. That is enough for values typed as text, while rows with
// a list of choices have to come from rowsOf, because the value is an index into the choices they
// carry.
QVariantMap row(const QString &description)
{
    return QVariantMap{{QStringLiteral("description"), description}};
}

} // namespace

TEST(ImageDescription, RowsOfAFixtureAndNullForASoundTrack)
{
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    const QVariantList rows = rowsOf(*opened.movie);
    EXPECT_EQ(rowNamed(rows, "Encoded width").value("value").toString(), QStringLiteral("64"));
    EXPECT_EQ(rowNamed(rows, "Pixel aspect ratio").value("value").toString(), QStringLiteral("4:3"));
    const QVariantMap color = rowNamed(rows, "Color");
    // The value is an index into the four choices of the row. Index 3 is what the movie without
    // colour information shows further down.
    EXPECT_EQ(color.value("value").toInt(), 2) << "bt709 is HD";
    EXPECT_EQ(color.value("popupvalues").toStringList().size(), 4);
    EXPECT_EQ(rowNamed(rows, "Fields").value("value").toInt(), 0);
    EXPECT_EQ(rowNamed(rows, "Field Dominance").value("value").toInt(), 0);
    // These two rows are left out when the description holds no such extension, so their absence
    // means "not set" and not a value of 0.
    EXPECT_TRUE(rowNamed(rows, "Color Space").isEmpty());
    EXPECT_TRUE(rowNamed(rows, "Gamma").isEmpty());

    const auto sound = TWMovTrack::firstTrackOfType(2, *opened.movie);
    EXPECT_FALSE(TWImageDescriptionController::imageDescriptionExtensionsForTrack(*sound));
    // Reading gives no value and writing gives false for a sound track, and the movie's editable
    // flag must stay off after both.
    EXPECT_FALSE(TWImageDescriptionController::imageDescriptionExtension(row("Gamma"), 2.2, *sound));
    EXPECT_FALSE(MovieEdit::isEditable(*opened.movie));

    Opened plain = openCopy(QStringLiteral("dnxhr"));
    const QVariantMap plainColor = rowNamed(rowsOf(*plain.movie), "Color");
    EXPECT_EQ(plainColor.value("value").toInt(), 3);
    EXPECT_EQ(plainColor.value("primaries").toInt(), 0);
    EXPECT_EQ(rowNamed(rowsOf(*plain.movie), "Fields").value("value").toInt(), 0);
}

TEST(ImageDescription, ValuesReachTheFileAsPeersReadThem)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    const QVariantList rows = rowsOf(movie);
    EXPECT_TRUE(TWImageDescriptionController::imageDescriptionExtension(row("Pixel aspect ratio"), "10:11", movie));
    // A new pixel aspect ratio also sets the movie's aperture mode to "clea", so one call changes
    // both the image description and the movie's settings.
    EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(movie), fourCC("clea"));
    EXPECT_TRUE(TWImageDescriptionController::imageDescriptionExtension(row("Gamma"), "2.2", movie));
    // The rows fetched before the first change are passed in, since they bring the list of choices
    // that the index refers to. The changes in between do not make them unusable.
    EXPECT_TRUE(TWImageDescriptionController::imageDescriptionExtension(rowNamed(rows, "Color"), 0, movie));
    EXPECT_TRUE(TWImageDescriptionController::imageDescriptionExtension(rowNamed(rows, "Fields"), 1, movie));
    EXPECT_TRUE(TWImageDescriptionController::imageDescriptionExtension(rowNamed(rows, "Field Dominance"), 1, movie));
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    const QVariantList after = rowsOf(movie);
    EXPECT_EQ(rowNamed(after, "Pixel aspect ratio").value("value").toString(), QStringLiteral("10:11"));
    EXPECT_EQ(rowNamed(after, "Gamma").value("value").toString(), QStringLiteral("2.20"));
    // Gamma is stored in 65536ths: 2.2 × 65536 = 144179.2, cut to 144179 by the cast. The row
    // shows the same value with two decimals.
    EXPECT_EQ(videoModel(movie)->track()->imageDescription()->gamma().value_or(0), uint32_t(2.2 * 65536));
    EXPECT_EQ(rowNamed(after, "Color").value("value").toInt(), 0);
    EXPECT_EQ(rowNamed(after, "Fields").value("value").toInt(), 1);
    EXPECT_EQ(rowNamed(after, "Field Dominance").value("value").toInt(), 1);

    const QString path = save(movie);
    const QJsonObject stream = streamOfType(moviefixtures::probe(path), QStringLiteral("video"));
    EXPECT_EQ(stream.value("sample_aspect_ratio").toString(), QStringLiteral("10:11"));
    // Choice 0 gives the SMPTE 170M primaries with the BT.709 transfer curve. Checking both shows
    // that a choice sets several values together and not just one.
    EXPECT_EQ(stream.value("color_primaries").toString(), QStringLiteral("smpte170m"));
    EXPECT_EQ(stream.value("color_transfer").toString(), QStringLiteral("bt709"));

    // The two choices for fields and dominance end up in one value: "tt" in ffprobe and TFF in
    // mediainfo both mean that the top field comes first.
    EXPECT_EQ(stream.value("field_order").toString(), QStringLiteral("tt"));
    const QJsonObject exif = exiftool(path);
    EXPECT_EQ(exifValue(exif, QStringLiteral("PixelAspectRatio")), QStringLiteral("10:11"));
    EXPECT_EQ(exifValue(exif, QStringLiteral("Gamma")), QStringLiteral("2.2"));
    EXPECT_EQ(exifValue(exif, QStringLiteral("ColorPrimaries")), QStringLiteral("BT.601"));
    EXPECT_EQ(exifValue(exif, QStringLiteral("VideoFieldOrder")), QStringLiteral("2:1 Interlaced; 1"));
    const QJsonObject video = mediainfoTrack(path, QStringLiteral("Video"));
    EXPECT_EQ(video.value("ScanType").toString(), QStringLiteral("Interlaced"));
    EXPECT_EQ(video.value("ScanOrder").toString(), QStringLiteral("TFF"));
    // 10 / 11 is 0.90909, and the first five characters are compared so that the number of
    // decimals mediainfo prints does not matter.
    EXPECT_EQ(video.value("PixelAspectRatio").toString().left(5), QStringLiteral("0.909"));
}

TEST(ImageDescription, AperturesFollowANewPixelAspectRatio)
{
    REQUIRE_PEERS();
    const QString path = testsupport::makeTempDir(QStringLiteral("aperture")) + QStringLiteral("/ntsc.mov");
    ASSERT_EQ(testsupport::runFfmpeg(
                  {"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=0.1", "-c:v", "mjpeg", path})
                  .exitCode,
              0);
    std::shared_ptr<Movie> movie = reopen(path);
    ASSERT_TRUE(movie);
    TWImageDescriptionController::setPixelAspectRatio(QStringLiteral("40:33"), *movie);
    EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(*movie), fourCC("clea"));
    // The dimensions are read from the track of the open movie first, so a wrong size can be told
    // from one that was lost in saving.
    const auto aperture = firstOf(*movie, platform::MediaType::video)->apertureDimensions();
    ASSERT_TRUE(aperture);
    // 720 pixels of 40:33 show 872.7 wide.
    ASSERT_TRUE(aperture->cleanAperture);
    EXPECT_NEAR(aperture->cleanAperture->widthPixels(), 720.0 * 40 / 33, 0.01);

    const QJsonObject tags = exiftool(save(*movie));
    EXPECT_EQ(tags.value(QStringLiteral("Track1:PixelAspectRatio")).toString(), QStringLiteral("40:33"));
    // 720 × 40 / 33 is 872.727, and comparing the beginning leaves room for the way exiftool
    // rounds and for the height that follows. The encoded size must stay 720x480, since the stored
    // pixels do not change.
    EXPECT_TRUE(tags.value(QStringLiteral("Track1:CleanApertureDimensions")).toString().startsWith("872.7"))
        << tags.value(QStringLiteral("Track1:CleanApertureDimensions")).toString().toStdString();
    EXPECT_TRUE(tags.value(QStringLiteral("Track1:ProductionApertureDimensions")).toString().startsWith("872.7"));
    EXPECT_EQ(tags.value(QStringLiteral("Track1:EncodedPixelsDimensions")).toString(), QStringLiteral("720x480"));
    EXPECT_EQ(tags.value(QStringLiteral("UserData:ApertureMode")).toString(), QStringLiteral("clea"));
}

TEST(ImageDescription, UnusableValuesChangeNothing)
{
    Opened opened = openCopy(QStringLiteral("mjpeg_df"));
    Movie &movie = *opened.movie;
    const QVariantList rows = rowsOf(movie);
    struct Case
    {
        QVariantMap row;
        QVariant value;
    };
    // The rows cover a zero or incomplete ratio, a gamma that is not above zero, a width of 0,
    // indexes past the end and an unknown name. Colour space 7 is the first one too many, because
    // the seven names run from 0 to 6.
    const std::vector<Case> cases = {{row("Pixel aspect ratio"), "0:11"},
                                     {row("Pixel aspect ratio"), "10"},
                                     {row("Pixel aspect ratio"), "10:11:12"},
                                     {row("Gamma"), "0"},
                                     {row("Gamma"), "-1.8"},
                                     {row("Encoded width"), "0"},
                                     {row("Color Space"), 7},
                                     {rowNamed(rows, "Fields"), 5},
                                     {row("Fields"), 1}, // no choices to index
                                     {row("Sharpness"), 1}};
    for (const Case &c : cases) {
        EXPECT_FALSE(TWImageDescriptionController::imageDescriptionExtension(c.row, c.value, movie))
            << c.row.value("description").toString().toStdString() << " " << c.value.toString().toStdString();
        // The complete rows are compared, not just the one that was addressed, so a refused value
        // that touched a neighbouring row would be caught.
        EXPECT_EQ(rowsOf(movie), rows);
        EXPECT_FALSE(MovieEdit::isEditable(movie));
    }
    Opened noVideo = openCopy(QStringLiteral("aac51"));
    EXPECT_FALSE(TWImageDescriptionController::imageDescriptionExtension(row("Gamma"), "1.8", *noVideo.movie));
    // This setter gives no result, so the check is that it returns without a video track and
    // leaves the editable flag off.
    TWImageDescriptionController::setPixelAspectRatio("1:1", *noVideo.movie);
    EXPECT_FALSE(MovieEdit::isEditable(*noVideo.movie));
}

TEST(ImageDescription, RemovingAnAttributeAndTheFieldPair)
{
    REQUIRE_PEERS();
    Opened opened = openCopy(QStringLiteral("prores_2398"));
    Movie &movie = *opened.movie;
    ASSERT_EQ(rowNamed(rowsOf(movie), "Fields").value("value").toInt(), 1);
    // The number of fields and their dominance are stored as a pair, so taking out one takes out
    // the other, and the fields row falls back to 0.
    TWImageDescriptionController::removeAttribute(row("Field Dominance"), movie);
    EXPECT_EQ(rowNamed(rowsOf(movie), "Fields").value("value").toInt(), 0) << "the field count goes too";
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    Opened colored = openCopy(QStringLiteral("mjpeg_df"));
    TWImageDescriptionController::removeAttribute(row("Color"), *colored.movie);
    TWImageDescriptionController::removeAttribute(row("Pixel aspect ratio"), *colored.movie);
    // Removing the colour leaves its row in place with choice 3, whereas the row for the pixel
    // aspect ratio disappears. Code that looks for a removed value has to know which of the two to
    // expect.
    EXPECT_EQ(rowNamed(rowsOf(*colored.movie), "Color").value("value").toInt(), 3);
    EXPECT_TRUE(rowNamed(rowsOf(*colored.movie), "Pixel aspect ratio").isEmpty());
    // Gamma is set first because the fixture has none, so the quick task has something to remove
    // and the missing row says something about it.
    TWImageDescriptionController::imageDescriptionExtension(row("Gamma"), "1.8", *colored.movie);
    TWQuickTaskController::removeGammaCorrection(*colored.movie);
    EXPECT_TRUE(rowNamed(rowsOf(*colored.movie), "Gamma").isEmpty());
    EXPECT_FALSE(MovieEdit::isEditable(*colored.movie));
    const QString path = save(*colored.movie);
    const QJsonObject stream = streamOfType(moviefixtures::probe(path), QStringLiteral("video"));
    // The stream may still carry a colour entry that ffprobe fills in by itself, so the check
    // fails only if the old value, bt709, is shown.
    EXPECT_FALSE(stream.contains("color_primaries") && stream.value("color_primaries").toString() == "bt709");
    EXPECT_TRUE(exifValue(exiftool(path), QStringLiteral("PixelAspectRatio")).isEmpty());
}

TEST(ImageDescription, NamedColourSpacesAreStoredAndRecognisedByBytesOrDescription)
{
    Opened opened = openCopy(QStringLiteral("dnxhr"));
    Movie &movie = *opened.movie;
    const QStringList names = TWImageDescriptionController::colorSpaceNames();
    ASSERT_EQ(names.size(), 7);
    EXPECT_EQ(names[6], QStringLiteral("Generic Gray 2.2 Gamma (10.6 only)"));
    for (int index = 0; index < 7; ++index) {
        SCOPED_TRACE(index);
        const QByteArray profile = TWImageDescriptionController::colorSpaceProfile(index);
        ASSERT_GE(profile.size(), 132);
        EXPECT_FALSE(TWImageDescriptionController::profileDescription(profile).isEmpty());
        // All seven spaces are set on one movie in turn. Each must replace the one before, or the
        // row would go on showing an earlier index.
        EXPECT_TRUE(TWImageDescriptionController::imageDescriptionExtension(row("Color Space"), index, movie));
        EXPECT_EQ(rowNamed(rowsOf(movie), "Color Space").value("value").toInt(), index);
    }
    // The same space written by another system: other bytes, same description.
    QByteArray other = TWImageDescriptionController::colorSpaceProfile(5);
    other[30] = char(other[30] ^ 0x55); // the creation date in the header
    // One changed byte rules out a match by content, so the index has to come from the description
    // text, which is unchanged.
    EXPECT_EQ(TWImageDescriptionController::colorSpaceIndexForProfile(other), 5);
    QByteArray unknown = TWImageDescriptionController::colorSpaceProfile(1);
    // The first letter of the description is overwritten at the place where the text is found.
    // Then neither the bytes nor the description match a known space, and no index may be
    // returned.
    const qsizetype at = unknown.indexOf("Generic RGB");
    ASSERT_GT(at, 0);
    unknown[at] = 'X';
    EXPECT_FALSE(TWImageDescriptionController::colorSpaceIndexForProfile(unknown));
    TWImageDescriptionController::removeAttribute(row("Color Space"), movie);
    EXPECT_TRUE(rowNamed(rowsOf(movie), "Color Space").isEmpty());
    EXPECT_FALSE(MovieEdit::isEditable(movie));
}

// ---- Quick tasks -----------------------------------------------------------------------------------

namespace {

// A movie with three sound tracks (the first disabled) beside its picture.
std::shared_ptr<Movie> threeSoundTracks()
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("sound"));
    const QString path = QDir(folder).filePath(QStringLiteral("three.mov"));
    const auto result = testsupport::run(QStringLiteral("ffmpeg"),
                                         {"-v",
                                          "error",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc=size=32x16:rate=25:duration=0.4",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=duration=0.4",
                                          "-map",
                                          "0",
                                          "-map",
                                          "1",
                                          "-map",
                                          "1",
                                          "-map",
                                          "1",
                                          "-c:v",
                                          "mjpeg",
                                          "-c:a",
                                          "pcm_s16le",
                                          "-disposition:a:0",
                                          "0",
                                          path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return reopen(path);
}

} // namespace

TEST(QuickTasks, SoundTracksBeyondTheKeptRange)
{
    REQUIRE_PEERS();
    struct Case
    {
        uint32_t length;
        int removed;
    };
    // The range starts at 0, so its length is the number of tracks to keep: 3 less the length are
    // removed, and a length of 4 removes none instead of failing. Each case needs a fresh movie,
    // since the removals stay in the model.
    for (const Case &c : {Case{1, 2}, Case{0, 3}, Case{4, 0}, Case{3, 0}}) {
        std::shared_ptr<Movie> movie = threeSoundTracks();
        EXPECT_EQ(TWQuickTaskController::removeAllAudioTracks(*movie, {0, c.length}), c.removed) << c.length;
        EXPECT_EQ(movie->tracksOfMediaType(platform::MediaType::sound).size(), size_t(3 - c.removed));
        EXPECT_FALSE(MovieEdit::isEditable(*movie));
    }
    std::shared_ptr<Movie> movie = threeSoundTracks();
    MovieEdit::setEditable(*movie, true);
    // The first track is disabled on purpose. With all three in the range nothing is disabled and
    // the result is 0, but the track must be on afterwards, so the call also enables the tracks it
    // keeps.
    MovieEdit::setEnabled(*movie->tracksOfMediaType(platform::MediaType::sound).front(), false);
    MovieEdit::setEditable(*movie, false);
    EXPECT_EQ(TWQuickTaskController::disableAllAudioTracks(*movie, {0, 3}), 0);
    EXPECT_TRUE(movie->tracksOfMediaType(platform::MediaType::sound).front()->isEnabled()) << "enabled first";
    // With one track kept, the result counts the two that were switched off. They stay in the
    // movie, unlike with the removal above.
    EXPECT_EQ(TWQuickTaskController::disableAllAudioTracks(*movie, {0, 1}), 2);
    const auto sounds = movie->tracksOfMediaType(platform::MediaType::sound);
    EXPECT_TRUE(sounds[0]->isEnabled());
    EXPECT_FALSE(sounds[1]->isEnabled());
    EXPECT_FALSE(MovieEdit::isEditable(*movie));
    const QString path = save(*movie);
    int disabled = 0;
    for (const QJsonValue &track : mediainfoTracks(path))
        if (track.toObject().value("@type").toString() == "Audio")
            disabled += track.toObject().value("Default").toString() == "No";
    // mediainfo shows a disabled track as not the default one, so the two that were switched off
    // must be counted in the saved file as well.
    EXPECT_EQ(disabled, 2);
    TWQuickTaskController::enableAllAudioTracks(*movie);
    for (const auto &sound : movie->tracksOfMediaType(platform::MediaType::sound))
        EXPECT_TRUE(sound->isEnabled());
    EXPECT_FALSE(MovieEdit::isEditable(*movie));
}

TEST(QuickTasks, EmptyAndTimecodeTracksAndApertureDimensions)
{
    Opened opened = openCopy(QStringLiteral("rate_25_tc01-00-00-00"));
    Movie &movie = *opened.movie;
    // The first call has to find nothing. It shows that the timecode track, with its single
    // sample, is not mistaken for an empty one.
    EXPECT_EQ(TWQuickTaskController::removeEmptyTracks(movie), 0);
    MovieEdit::setEditable(movie, true);
    // A track is created without any media put into it, which is what the next call has to
    // recognise and remove.
    ASSERT_TRUE(MovieEdit::newTrack(movie, 32, 16, 0));
    MovieEdit::setEditable(movie, false);
    EXPECT_EQ(TWQuickTaskController::removeEmptyTracks(movie), 1);
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    // Adds a second timecode track beside the one from the fixture, so the removal has to go on
    // after the first and report 2.
    TWTimecodeController::insertBlankTimecodeTrack(movie);
    EXPECT_EQ(TWQuickTaskController::removeAllTimecodeTracks(movie), 2);
    EXPECT_TRUE(movie.tracksOfMediaType(platform::MediaType::timecode).empty());
    EXPECT_FALSE(MovieEdit::isEditable(movie));

    // Setting an aperture mode gives the video track its dimensions, as the assertion confirms.
    // Without it, their absence after the removal would prove nothing.
    TWQuickTimeEditing::setApertureMode(fourCC("clas"), movie);
    ASSERT_TRUE(firstOf(movie, platform::MediaType::video)->apertureDimensions());
    TWQuickTaskController::removeApertureDimensions(movie);
    EXPECT_FALSE(firstOf(movie, platform::MediaType::video)->apertureDimensions());
    EXPECT_FALSE(MovieEdit::isEditable(movie));
}

TEST(TimecodeTracks, AFailedBuildLeavesTheOldTrackAndRemovesTheHalfMadeOne)
{
    // Every track emptied: the movie lasts 0, so no timecode media can be inserted for its duration.
    Opened opened = openCopy(QStringLiteral("rate_25_tc01-00-00-00"));
    Movie &movie = *opened.movie;
    MovieEdit::setEditable(movie, true);
    // Each track loses its whole range but stays in the movie, so there is still a timecode track
    // to rewrite or replace while the duration is 0.
    for (const auto &track : movie.tracks())
        MovieEdit::deleteSegment(*track, {platform::MovieTime(0, movie.timeScale()), track->range().duration});
    MovieEdit::setEditable(movie, false);
    ASSERT_EQ(movie.duration().timeValue, 0);

    const auto timecode = firstOf(movie, platform::MediaType::timecode);
    const uint32_t trackID = timecode->trackID();
    // The bytes of the sample description and the number of samples are kept beside the ID,
    // because a rewrite that gave up halfway could leave the ID as it was and still have changed
    // the contents.
    const QByteArray description = timecode->sampleDescription(1)->body;
    const uint32_t samples = timecode->sampleCount();
    const size_t tracks = movie.trackCount();

    EXPECT_FALSE(TWTimecodeController::modifyTimecode(2, 0, 0, 0, "R", *timecode, movie, false, false, false, false));
    // Both ways of changing a track are tried in a row, the rewrite and the replacement. The
    // checks below follow both calls, so the second also shows that the first left a usable track
    // behind.
    EXPECT_FALSE(TWTimecodeController::replaceTimecodeTrack(*timecode));
    EXPECT_FALSE(MovieEdit::isEditable(movie));
    EXPECT_EQ(movie.trackCount(), tracks) << "no half-made track stays";
    const auto kept = firstOf(movie, platform::MediaType::timecode);
    EXPECT_EQ(kept->trackID(), trackID);
    EXPECT_EQ(kept->sampleDescription(1)->body, description);
    EXPECT_EQ(kept->sampleCount(), samples);
    EXPECT_EQ(timecodeOf(movie).start, QStringLiteral("01:00:00:00"));
}
