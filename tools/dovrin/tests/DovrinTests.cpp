#include "Dovrin.h"

#include "Movie.h"
#include "MovieFixtures.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "ToolChecks.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>

using platform::MetadataItem;
using platform::Movie;

namespace {

const QString kProgram = QStringLiteral(TW_DOVRIN_PROGRAM);

bool havePeers()
{
    return testsupport::haveTool(QStringLiteral("ffmpeg")) && testsupport::haveTool(QStringLiteral("ffprobe"))
           && testsupport::haveTool(QStringLiteral("exiftool"));
}

#define REQUIRE_PEERS() \
    if (!havePeers()) \
    GTEST_SKIP() << "ffmpeg, ffprobe and exiftool are needed"

bool makeWithFfmpeg(const QStringList &arguments)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.exitCode == 0;
}

// Movies as the tool meets them, each made once per test process; empty when its writer is missing.
QString source(const QString &name)
{
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    static const QString folder = testsupport::makeTempDir(QStringLiteral("sources"));
    const QString path = QDir(folder).filePath(name + (name == QLatin1String("fragmented") ? ".mp4" : ".mov"));
    const QStringList video = {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=25:duration=0.4", "-c:v", "mjpeg"};
    bool ok = false;
    if (name == QLatin1String("room")) {
        // The header first, with free space after it: a new header that fits is written in its place.
        ok = makeWithFfmpeg(video + QStringList{"-metadata", "title=Roomy", "-moov_size", "16384", path});
    } else if (name == QLatin1String("fragmented")) {
        ok = makeWithFfmpeg(video + QStringList{"-movflags", "frag_keyframe+empty_moov", path});
    } else if (name == QLatin1String("exiftool")) {
        // Rewritten by exiftool, which moves the header in front of the media.
        ok = QFile::copy(moviefixtures::fixture(QStringLiteral("rate_25")), path)
             && testsupport::run("exiftool", {"-q", "-overwrite_original", "-Title=From exiftool", path}).exitCode == 0;
    } else if (name == QLatin1String("gstreamer")) {
        if (!testsupport::haveTool(QStringLiteral("gst-launch-1.0")))
            return QString();
        ok = testsupport::run("gst-launch-1.0",
                              QStringLiteral("-q videotestsrc num-buffers=10 ! video/x-raw,width=32,height=16 ! "
                                             "jpegenc ! qtmux ! filesink")
                                      .split(u' ')
                                  << QStringLiteral("location=") + path)
                 .exitCode
             == 0;
    } else {
        ok = QFile::copy(moviefixtures::fixture(name), path);
    }
    EXPECT_TRUE(ok) << name.toStdString();
    made.insert(name, ok ? path : QString());
    return made.value(name);
}

// A private copy of a movie to write into.
QString copyOf(const QString &path, const QString &name = QStringLiteral("movie.mov"))
{
    const QString copy = QDir(testsupport::makeTempDir(QStringLiteral("dovrin"))).filePath(name);
    EXPECT_TRUE(QFile::copy(path, copy));
    return copy;
}

// The hash column of ffmpeg's frame digests.
QStringList frameDigests(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"});
    QStringList digests;
    for (const QString &line : QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(u'#'))
            digests << line.section(u',', -1).trimmed();
    return digests;
}

QJsonObject formatTags(const QString &path)
{
    return moviefixtures::probe(path).value("format").toObject().value("tags").toObject();
}

// exiftool's reading of every tag, by group and name ("Keys:Comment").
QJsonObject exiftoolTags(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run("exiftool", {"-j", "-a", "-G1", path});
    return QJsonDocument::fromJson(result.standardOutput).array().at(0).toObject();
}

// The values of the movie's items whose key reads as key (a user data key in file order, "©nam"), joined
// with "|".
QString valueOf(const Movie &movie, const QString &key)
{
    QStringList values;
    for (const MetadataItem &item : movie.metadataItems()) {
        QString text = item.keyFormat == MetadataItem::keyFormatQuickTime ? QString::fromUtf8(item.key)
                                                                          : QString::fromLatin1(item.key);
        // The model hands a user data code out in host order.
        if (item.keyFormat == MetadataItem::keyFormatUserData)
            std::reverse(text.begin(), text.end());
        if (text == key)
            values << item.valueText();
    }
    return values.join(u'|');
}

struct Outcome
{
    int status = -1;
    QStringList messages;
};

Outcome runInProcess(const QStringList &arguments, const platform::MovieWriter::StepHook &hook = {})
{
    Outcome outcome;
    platform::SystemLog::setSinkForTesting([&](const QString &line) { outcome.messages << line; });
    outcome.status = dovrin::run(QStringList{kProgram} + arguments, hook);
    platform::SystemLog::setSinkForTesting({});
    return outcome;
}

const QString kComment = QStringLiteral("com.apple.quicktime.comment");
const QString kReel = QStringLiteral("com.example.reel");
const QString kAuthor = QStringLiteral("com.apple.quicktime.author");

// Three pairs as Kellicot writes them, each closed by ";".
QString pairList(const QString &comment, const QString &reel, const QString &author)
{
    QString list;
    for (const auto &[key, value] : {std::pair{kComment, comment}, std::pair{kReel, reel}, std::pair{kAuthor, author}})
        list += QStringLiteral("\"%1\"=\"%2\";").arg(key, value);
    return list;
}

// "old", "new" or what else the file holds (unreadable, or some pairs written and others not).
QString stateOf(const QString &path, const QStringList &oldValues, const QStringList &newValues)
{
    const Movie::OpenResult opened = Movie::open(path);
    if (!opened.movie)
        return QStringLiteral("unreadable: ") + opened.errorText;
    const QStringList values
        = {valueOf(*opened.movie, kComment), valueOf(*opened.movie, kReel), valueOf(*opened.movie, kAuthor)};
    if (values == oldValues)
        return QStringLiteral("old");
    if (values == newValues)
        return QStringLiteral("new");
    return QStringLiteral("mixed: ") + values.join(u',');
}

} // namespace

TEST(Dovrin, PairListGrammar)
{
    using dovrin::Pair;
    struct Case
    {
        QString list;
        std::vector<Pair> pairs;
        int invalidPieces;
    };
    const Case cases[] = {
        {R"("k"="v")", {{"k", "v"}}, 0},                            // one pair, no ";"
        {R"("k"="v";)", {{"k", "v"}}, 1},                           // the empty last piece
        {R"("a"="1"; "b"="2";)", {{"a", "1"}, {R"( "b)", "2"}}, 1}, // the blank starts the next key
        {R"(""k""=""v"";)", {{"k", "v"}}, 1},                       // doubled quotes all go
        {R"("k"="v"="w";)", {{"k", "v"}}, 1},                       // two separators: the first two parts
        {R"("k"=v;"x"="y")", {{"x", "y"}}, 1},                      // no separator: skipped
        {R"("k"="";"e"="a b ";)", {{"k", ""}, {"e", "a b "}}, 1},   // empty values, blanks kept
        {R"("a"="1";"a"="2")", {{"a", "1"}, {"a", "2"}}, 0},        // in order
        {"", {}, 1},
        {";;", {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        QStringList messages;
        platform::SystemLog::setSinkForTesting([&](const QString &line) { messages << line; });
        EXPECT_EQ(dovrin::pairsOfList(c.list), c.pairs);
        platform::SystemLog::setSinkForTesting({});
        EXPECT_EQ(messages.size(), c.invalidPieces);
        EXPECT_EQ(messages.filter("Error: invalid parameter component count").size(), c.invalidPieces);
    }
}

TEST(Dovrin, WritesTextThatOtherReadersReadBackAndLeavesThePicturesAlone)
{
    REQUIRE_PEERS();
    const QString comment = QStringLiteral("Caf\u00E9 \u00A9 2024\nsecond line");
    const QString reel = QStringLiteral("R\u00A901");
    const QString author = QStringLiteral("Zo\u00EB");
    for (const char *name : {"mdta", "mjpeg_df", "h264_fast", "room", "exiftool", "gstreamer"}) {
        SCOPED_TRACE(name);
        const QString original = source(name);
        if (original.isEmpty())
            continue; // no GStreamer here
        const QString path = copyOf(original);
        const QStringList pictures = frameDigests(path);
        ASSERT_FALSE(pictures.isEmpty());
        const qint64 sizeBefore = QFileInfo(path).size();

        const testsupport::ProcessResult result
            = testsupport::run(kProgram, {path, pairList(comment, reel, author), "ignored", "too"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "Error: invalid parameter component count\n");

        const QJsonObject tags = formatTags(path);
        EXPECT_EQ(tags.value(kComment).toString(), comment);
        EXPECT_EQ(tags.value(kReel).toString(), reel);
        EXPECT_EQ(tags.value(kAuthor).toString(), author);
        const QJsonObject exif = exiftoolTags(path);
        EXPECT_EQ(exif.value("Keys:Comment").toString(), comment);
        EXPECT_EQ(exif.value("Keys:Author").toString(), author);
        EXPECT_EQ(exif.value("Keys:ExampleReel").toString(), reel);
        EXPECT_EQ(frameDigests(path), pictures);
        // Only the header is written: the file grows by a header at most.
        EXPECT_LT(QFileInfo(path).size() - sizeBefore, 16384);
    }
}

TEST(Dovrin, ExistingItemsAreRewrittenInTheirOwnEncodingAndTheLastPairWins)
{
    REQUIRE_PEERS();
    // The user data title of the fixture ("Test Title") and a key set twice.
    const QString path = copyOf(source("mjpeg_df"));
    const QString list = QStringLiteral("\"\u00A9nam\"=\"Ti\u00E9tle\";\"%1\"=\"first\";\"%1\"=\"second\"").arg(kReel);
    const Outcome outcome = runInProcess({path, list});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    const std::shared_ptr<Movie> movie = Movie::open(path).movie;
    ASSERT_TRUE(movie);
    EXPECT_EQ(valueOf(*movie, kReel), "second");
    EXPECT_EQ(valueOf(*movie, QStringLiteral("\u00A9nam")), QStringLiteral("Ti\u00E9tle")) << "one item, rewritten";
    EXPECT_EQ(formatTags(path).value("title").toString(), QStringLiteral("Ti\u00E9tle"));
    EXPECT_EQ(exiftoolTags(path).value("UserData:Title").toString(), QStringLiteral("Ti\u00E9tle"));
}

TEST(Dovrin, FailuresEndWithStatusOneAndLeaveTheFileAsItWas)
{
    REQUIRE_PEERS();
    const QString folder = testsupport::makeTempDir(QStringLiteral("failures"));
    const QString movie = copyOf(source("mdta"));
    const QString fragmented = copyOf(source("fragmented"), "fragmented.mp4");
    const QString text = folder + QStringLiteral("/notes.mov");
    testsupport::writeFile(text, "not a movie\n");
    const QString pairs = QStringLiteral("\"k\"=\"v\";");
    struct Case
    {
        QStringList arguments;
        QString file;             // unchanged afterwards
        QByteArray standardError; // exactly, or the start of it when it ends with "..."
    };
    const Case cases[] = {
        {{}, movie, "Error: invalid number of parameters\n"},
        {{movie}, movie, "Error: invalid number of parameters\n"},
        {{folder + "/missing.mov", pairs}, {}, ("Error: unable to load movie " + folder + "/missing.mov\n").toUtf8()},
        {{text, pairs}, text, ("Error: unable to load movie " + text + "\n").toUtf8()},
        {{folder, pairs}, {}, ("Error: unable to load movie " + folder + "\n").toUtf8()},
        // A fragmented movie is not updated in place; its pairs are not written.
        {{fragmented, pairs},
         fragmented,
         ("Error: invalid parameter component count\nError: unable to update movie " + fragmented + " - ...").toUtf8()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const QByteArray before = c.file.isEmpty() ? QByteArray() : testsupport::readFile(c.file);
        const testsupport::ProcessResult result = testsupport::run(kProgram, c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "");
        if (c.standardError.endsWith("..."))
            EXPECT_TRUE(result.standardError.startsWith(c.standardError.chopped(3)))
                << result.standardError.toStdString();
        else
            EXPECT_EQ(result.standardError, c.standardError);
        if (!c.file.isEmpty()) {
            EXPECT_EQ(testsupport::readFile(c.file), before);
        }
    }
}

namespace {

// Whether strace may trace here (containers often forbid it).
bool canTrace()
{
    return testsupport::haveTool(QStringLiteral("strace"))
           && testsupport::run("strace", {"-f", "-qq", "-o", "/dev/null", "true"}).exitCode == 0;
}

} // namespace

// Kellicot gives Dovrin ten seconds and then stops it: at whatever moment it ends, the file is the old movie
// or the new one, never something between.
TEST(Dovrin, KilledAtEveryStepOfItsWriteLeavesTheOldOrTheNewMovie)
{
    REQUIRE_PEERS();
    const QStringList oldValues = {"old comment", "OLD", "Old Author"};
    const QStringList newValues = {QStringLiteral("new comment \u00E9"), "NEW-REEL-0001", "New Author"};
    // The header at the end (a new one is appended), and at the front with room (written in its place).
    for (const char *name : {"mdta", "room"}) {
        // The movie with the old values, as a first run of the tool left it.
        const QString original = copyOf(source(name));
        ASSERT_EQ(runInProcess({original, pairList(oldValues[0], oldValues[1], oldValues[2])}).status, 0);
        ASSERT_EQ(stateOf(original, oldValues, newValues), "old");
        const QStringList pictures = frameDigests(original);
        std::set<std::string> reached;
        for (const std::string step : {"journal",
                                       "journal-live",
                                       "old-freed",
                                       "slot-joined",
                                       "slot-written",
                                       "slot-live",
                                       "journal-removed",
                                       "none"}) {
            SCOPED_TRACE(std::string(name) + " " + step);
            const QString path = copyOf(original);
            const bool killed = testsupport::runKilledAtStep(step.c_str(), [&](const auto &hook) {
                dovrin::run({kProgram, path, pairList(newValues[0], newValues[1], newValues[2])}, hook);
            });
            if (killed)
                reached.insert(step);
            const QString state = stateOf(path, oldValues, newValues);
            EXPECT_TRUE(state == "old" || state == "new") << state.toStdString();
            if (step == "none") {
                EXPECT_FALSE(killed);
                EXPECT_EQ(state, "new");
            }
            const QJsonObject tags = formatTags(path);
            EXPECT_EQ(tags.value(kReel).toString(), state == "new" ? newValues[1] : oldValues[1]);
            EXPECT_EQ(frameDigests(path), pictures);
        }
        // Every step of the way each layout takes was reached.
        const std::set<std::string> appended = {"journal", "journal-live", "old-freed"};
        const std::set<std::string> inPlace
            = {"journal", "journal-live", "old-freed", "slot-joined", "slot-written", "slot-live", "journal-removed"};
        EXPECT_EQ(reached, QLatin1String(name) == QLatin1String("room") ? inPlace : appended) << name;
    }
}

// The same from outside, and finer: the program is killed just before each of its writes, flushes and
// truncations in turn (strace's fault injection), until a run goes through.
TEST(Dovrin, ProgramKilledBeforeEachWriteLeavesTheOldOrTheNewMovie)
{
    REQUIRE_PEERS();
    if (!canTrace())
        GTEST_SKIP() << "strace cannot trace here";
    const QStringList oldValues = {"old comment", "OLD", "Old Author"};
    const QStringList newValues = {QStringLiteral("new comment \u00E9"), "NEW-REEL-0001", "New Author"};
    for (const char *name : {"mdta", "room"}) {
        const QString original = copyOf(source(name));
        ASSERT_EQ(runInProcess({original, pairList(oldValues[0], oldValues[1], oldValues[2])}).status, 0);
        const QStringList pictures = frameDigests(original);
        for (const char *call : {"pwrite64", "fsync", "ftruncate"}) {
            int kills = 0;
            bool wentThrough = false;
            for (int nth = 1; nth < 40 && !wentThrough; ++nth) {
                SCOPED_TRACE(std::string(name) + " " + call + " " + std::to_string(nth));
                const QString path = copyOf(original);
                // The leak checker cannot work under a tracer.
                const testsupport::ProcessResult result = testsupport::run(
                    "strace",
                    {"-f",
                     "-qq",
                     "-o",
                     "/dev/null",
                     "-E",
                     "ASAN_OPTIONS=detect_leaks=0",
                     "-e",
                     QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(nth),
                     kProgram,
                     path,
                     pairList(newValues[0], newValues[1], newValues[2])});
                const QString state = stateOf(path, oldValues, newValues);
                EXPECT_TRUE(state == "old" || state == "new") << state.toStdString();
                EXPECT_EQ(frameDigests(path), pictures);
                if (!result.crashed) {
                    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
                    EXPECT_EQ(state, "new");
                    wentThrough = true;
                } else {
                    ++kills;
                }
            }
            EXPECT_TRUE(wentThrough) << name << " " << call;
            // The update writes, flushes and (in place) truncates.
            if (QLatin1String(call) != QLatin1String("ftruncate") || QLatin1String(name) == QLatin1String("room")) {
                EXPECT_GE(kills, 1) << name << " " << call;
            }
        }
    }
}

TEST(Dovrin, ProgramCarriesItsInformationListAndLinksNothingOfTheFoundation)
{
    if (!toolchecks::haveBinutils())
        GTEST_SKIP() << "readelf, objcopy and nm are needed";
    EXPECT_EQ(toolchecks::embeddedInformationList(kProgram),
              (QVariantMap{{"LSBackgroundOnly", true},
                           {"CFBundleName", "Dovrin"},
                           {"CFBundleIdentifier", "com.tarnwell.Dovrin"}}));
    EXPECT_EQ(toolchecks::windowOrBusLibraries(kProgram), QStringList());
    // The metadata writer on the movie model; none of the shared foundation, not even its timecode.
    EXPECT_TRUE(toolchecks::definesSymbolsStartingWith(kProgram, "TWQTMetadataController::"));
    for (const char *foundation :
         {"TWLog::", "TWException::", "TWLocalPaths::", "TWOSDetect::", "TWTimecode::", "TWQuickTime::"})
        EXPECT_FALSE(toolchecks::definesSymbolsStartingWith(kProgram, foundation)) << foundation;
}
