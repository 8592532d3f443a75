// The smart range keys and the smart bin filters over small projects written for the tests.

#include "SorrelbyFixtures.h"
#include "TWSmartBinParser.h"
#include "TWSmartRangeParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

using namespace sorrelby;
using sorrelbytest::Clip;

// Clips with and without media: own media, a name only, nothing at all, a master clip to fall back on (by
// identifier and by file name), a WAV file without an audio element, and audio tracks.
QList<Clip> rangeClips()
{
    // The identifiers run from C1 to C7 in project order, and the expected groups in the tests
    // list them in that order.
    QList<Clip> clips;
    // C4 names the same master clip, M1, so it can borrow this path. C1 is also the one clip here
    // with an audio track.
    clips.append({.uuid = "C1",
                  .name = "Kitchen wide",
                  .pathURL = "file://localhost/Volumes/Media/Day%201/A001.MOV",
                  .masterClipID = "M1",
                  .scene = "Kitchen 2",
                  .duration = "9",
                  .audio = true,
                  .audioPathURL = "file://localhost/Volumes/Media/Day%201/A001.MOV"});
    // Without a file element the name has to supply the extension, and its capitals show that this
    // route is lower-cased too.
    clips.append({.uuid = "C2", .name = "Interview.MOV", .scene = "Garden", .duration = "10"});
    clips.append({.uuid = "C3"});
    clips.append({.uuid = "C4", .name = "Pickup", .masterClipID = "M1"});
    // The file name comes without a path, but C7's decoded path ends in it. An empty scene writes
    // no scene element, so C5 counts as unspecified just like C3.
    clips.append({.uuid = "C5", .name = "Take 2", .fileName = "B 002.mxf", .scene = ""});
    // A WAV path without an audio element: criterion 16 puts this clip under "false", because it
    // looks for the track and not at the extension.
    clips.append({.uuid = "C6", .name = "Sound", .pathURL = "file://localhost/Volumes/Audio/Room%20Tone.WAV"});
    // A master clip whose file name the fifth clip's file name matches.
    clips.append({.uuid = "C7", .name = "B roll", .pathURL = "file://localhost/Volumes/Media/Day%202/B%20002.mxf"});
    return clips;
}

// Flattens the parser's groups to a map from group name to clip identifiers. Clips keep the
// parser's order inside a group, but the map sorts the names, so the order of the groups
// themselves is not checked.
QMap<QString, QStringList> groupsOf(qint64 criteria, ClipSource &clips)
{
    QMap<QString, QStringList> groups;
    for (const std::shared_ptr<TWSmartRangeItem> &group : TWSmartRangeParser::arrayForCriteria(criteria, clips)) {
        // A mismatch is reported without stopping, so the caller still gets the map to compare.
        EXPECT_EQ(group->criteria(), criteria);
        for (const BinItemPtr &item : group->children())
            groups[group->binName()].append(item->uuid());
    }
    return groups;
}

TEST(SmartRangeParser, GroupsClipsByCriterionWithFallbacks)
{
    // The source is null when the project can't be written or read, so the assertion below has to
    // come before it is dereferenced.
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(rangeClips()));
    ASSERT_TRUE(clips);
    using Groups = QMap<QString, QStringList>;
    // Criterion 2 groups by the folder that holds the media, percent-decoded: .../Day%201/A001.MOV
    // gives "Day 1". Criterion 7 is the scene, 16 whether there is an audio track, and 17 the
    // sample rate, where 48000 is the fixed value clipMarkup writes into an audio file. Criteria
    // 19 and -1 give no groups at all, not an "Unknown" one.
    const struct
    {
        qint64 criteria;
        Groups groups;
    } cases[] = {
        // Extension: of the media path, lower-cased; of the name without media; "Unknown" with neither. C4 takes
        // its master clip's media, C5 the master clip path that ends in its file name.
        {0, Groups{{"mov", {"C1", "C2", "C4"}}, {"Unknown", {"C3"}}, {"mxf", {"C5", "C7"}}, {"wav", {"C6"}}}},
        {2, Groups{{"Day 1", {"C1", "C4"}}, {"Unknown", {"C2", "C3"}}, {"Day 2", {"C5", "C7"}}, {"Audio", {"C6"}}}},
        {7, Groups{{"Kitchen 2", {"C1"}}, {"Garden", {"C2"}}, {"Unspecified", {"C3", "C4", "C5", "C6", "C7"}}}},
        {16, Groups{{"true", {"C1"}}, {"false", {"C2", "C3", "C4", "C5", "C6", "C7"}}}},
        {17, Groups{{"48000", {"C1"}}, {"Unspecified", {"C2", "C3", "C4", "C5", "C6", "C7"}}}},
        {19, Groups{}},
        {-1, Groups{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(groupsOf(c.criteria, *clips), c.groups) << "criterion " << c.criteria;
}

// A clip without a path and one whose path leads to no file end in the same group, so a failed
// look at the media is not an error.
TEST(SmartRangeParser, CodecOfClipsWithoutMediaIsUnknown)
{
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(
        {{.uuid = "C1", .name = "No media"}, {.uuid = "C2", .pathURL = "file://localhost/nowhere/missing.mov"}}));
    ASSERT_TRUE(clips);
    // The parentheses round the expected map are needed: the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(groupsOf(1, *clips), (QMap<QString, QStringList>{{"Unknown", {"C1", "C2"}}}));
}

TEST(SmartRangeParser, CodecOfARealMovie)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString movie = testsupport::makeTempDir(QStringLiteral("codec")) + QStringLiteral("/clip.mov");
    // The movie is five frames long, 0.2 seconds at 25 frames a second, which is enough to carry a
    // codec.
    const testsupport::ProcessResult made
        = testsupport::runFfmpeg({QStringLiteral("-f"),
                                  QStringLiteral("lavfi"),
                                  QStringLiteral("-i"),
                                  QStringLiteral("testsrc=size=64x48:rate=25:duration=0.2"),
                                  QStringLiteral("-c:v"),
                                  QStringLiteral("mjpeg"),
                                  movie});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const QString url = QStringLiteral("file://localhost") + movie;
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(
        {{.uuid = "C1", .pathURL = url}, {.uuid = "C2", .pathURL = url}, {.uuid = "C3", .name = "none"}}));
    ASSERT_TRUE(clips);
    const QMap<QString, QStringList> groups = groupsOf(1, *clips);
    // This has to hold before first() is called below, which needs a map that isn't empty.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.value(QStringLiteral("Unknown")), QStringList{"C3"});
    // The codec's name is not fixed here, only printed on failure. The map is sorted by name, so
    // first() is the codec group as long as that name sorts before "Unknown".
    EXPECT_EQ(groups.first(), (QStringList{"C1", "C2"})) << groups.firstKey().toStdString();
}

// Looking up one group by name gives one item per identifier, and the later clip wins: C2 occurs
// twice in Garden, and the single result has the second clip's name.
TEST(SmartRangeParser, NamedBinFindsItsClipsOncePerIdentifier)
{
    QList<Clip> list = rangeClips();
    list.append({.uuid = "C2", .name = "Interview again.mov", .scene = "Garden"}); // same identifier, later clip
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(list));
    ASSERT_TRUE(clips);
    const BinItemList garden = TWSmartRangeParser::arrayForCriteria(7, QStringLiteral("Garden"), *clips);
    ASSERT_EQ(garden.size(), 1);
    EXPECT_EQ(garden.at(0)->binName(), QStringLiteral("Interview again.mov"));
    const BinItemList unspecified = TWSmartRangeParser::arrayForCriteria(7, QStringLiteral("Unspecified"), *clips);
    EXPECT_EQ(unspecified.size(), 5); // C3 to C7 without a scene; C3 has no name but an identifier
    // The group name is compared with its case, so "garden" misses the Garden group.
    EXPECT_TRUE(TWSmartRangeParser::arrayForCriteria(7, QStringLiteral("garden"), *clips).isEmpty());
    // An unknown criterion gives an empty list, even with a name that exists under another one.
    EXPECT_TRUE(TWSmartRangeParser::arrayForCriteria(42, QStringLiteral("Garden"), *clips).isEmpty());
}

// Runs the filters and returns the identifiers as a list, not a set, so a clip taken twice would
// show up as a failure.
QStringList taken(const QList<TWSmartBinFilter> &rows, qint64 matchType, ClipSource &clips)
{
    FilterList filters;
    // The parser wants shared filters while the table rows hold plain values, so each row is
    // rebuilt as a shared one.
    for (const TWSmartBinFilter &row : rows)
        filters.append(std::make_shared<TWSmartBinFilter>(row.filterType(), row.filterMatch(), row.filterString()));
    QStringList uuids;
    for (const BinItemPtr &item : TWSmartBinParser::arrayFromFilterArray(filters, QString(), matchType, clips))
        uuids.append(item->uuid());
    return uuids;
}

TEST(SmartBinParser, FiltersTakeClipsByFieldOperatorAndMatchType)
{
    // The durations are chosen so that text order and number order differ: as text, 10 comes
    // before 1000, then 9, then 999. N has neither scene, duration nor media and shows what
    // happens to missing values.
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(
        {{.uuid = "K", .name = "Kitchen", .scene = "Kitchen 2", .duration = "9"},
         {.uuid = "G", .name = "Garden", .scene = "Garden", .duration = "10"},
         {.uuid = "N", .name = "Nothing"},
         {.uuid = "W", .name = "Wild", .pathURL = "file://localhost/Volumes/Audio/Room%20Tone.WAV", .duration = "1000"},
         {.uuid = "A", .name = "With audio", .duration = "999", .audio = true}}));
    ASSERT_TRUE(clips);
    using F = TWSmartBinFilter;
    // A clip that lacks the tested field passes the filter, which is why N turns up in so many
    // results. In the "any" case with "Kitchen" and duration 9, N fails on its name but passes on
    // its missing duration. "After 10" takes 1000 because it is the longer text with the same
    // start, and "before 999" takes 9 for the same reason turned round.
    const struct
    {
        const char *what;
        // Each filter is a type, an operator and a text. Types used here: 0 name, 1 file name, 2
        // extension, 5 duration, 10 scene, 19 has audio. Operators: 0 contains, 1 does not
        // contain, 2 equals, 3 differs, 4 after, 5 before. Contains ignores case, so "kitchen"
        // finds "Kitchen 2".
        QList<TWSmartBinFilter> filters;
        // Under 0 every filter has to pass, under 1 a single one is enough.
        qint64 matchType;
        // In project order, since the lists are compared element by element.
        QStringList uuids;
    } cases[] = {
        {"scene contains kitchen: a clip without a scene passes", {F(10, 0, "kitchen")}, 0, {"K", "N", "W", "A"}},
        {"scene does not contain kitchen", {F(10, 1, "kitchen")}, 0, {"G", "N", "W", "A"}},
        {"all: first passes, second fails", {F(0, 2, "Kitchen"), F(5, 2, "10")}, 0, {}},
        {"all: both pass, taken once", {F(0, 2, "Kitchen"), F(5, 2, "9")}, 0, {"K"}},
        {"any: both pass, taken once; no duration passes", {F(0, 2, "Kitchen"), F(5, 2, "9")}, 1, {"K", "N"}},
        {"any: neither passes", {F(0, 2, "Nobody"), F(0, 2, "Nobody else")}, 1, {}},
        {"duration after 10 in text order: 9, 1000 and 999", {F(5, 4, "10")}, 0, {"K", "N", "W", "A"}},
        {"duration before 999 in text order: 9, 10 and 1000", {F(5, 5, "999")}, 0, {"K", "G", "N", "W"}},
        {"equals and differs", {F(0, 3, "Garden")}, 0, {"K", "N", "W", "A"}},
        {"has audio: a .WAV file or an audio track", {F(19, 2, "true")}, 0, {"W", "A"}},
        {"file extension keeps its case", {F(2, 2, "WAV")}, 0, {"K", "G", "N", "W", "A"}},
        {"file name of clips without media passes", {F(1, 0, "tone")}, 0, {"K", "G", "N", "W", "A"}},
        {"empty text is contained in no value", {F(0, 0, "")}, 0, {}},
        {"empty text: not contained in any value", {F(0, 1, "")}, 0, {"K", "G", "N", "W", "A"}},
        {"unknown operator passes", {F(0, 9, "x")}, 0, {"K", "G", "N", "W", "A"}},
        {"type 30 under match type 0 takes nothing", {F(0, 2, "Kitchen"), F(30, 0, "x")}, 0, {}},
        {"type 30 under match type 1 is skipped", {F(30, 0, "x"), F(0, 2, "Kitchen")}, 1, {"K"}},
        {"no filters take no clip", {}, 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(taken(c.filters, c.matchType, *clips), c.uuids) << c.what;
}

// The Kitchen clip stands at the top level and again inside the bin OLD with the same identifier.
// Both engines have to list K once.
TEST(RuleEngines, ClipCopiesInsideEarlierBinsCountOnce)
{
    const Clip kitchen{.uuid = "K", .name = "Kitchen", .scene = "Kitchen"};
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(
        {kitchen, {.uuid = "G", .name = "Garden", .scene = "Garden"}},
        sorrelbytest::binMarkup(QStringLiteral("OLD"), QStringLiteral("Kitchen"), sorrelbytest::clipMarkup(kitchen))));
    ASSERT_TRUE(clips);
    EXPECT_EQ(taken({TWSmartBinFilter(10, 2, "Kitchen")}, 0, *clips), QStringList{"K"});
    EXPECT_EQ(groupsOf(7, *clips), (QMap<QString, QStringList>{{"Kitchen", {"K"}}, {"Garden", {"G"}}}));
}

TEST(SmartBinParser, BinHoldsTheFiltersAndItsClips)
{
    const std::shared_ptr<ClipSource> clips = sorrelbytest::clipSourceFor(sorrelbytest::projectXML(
        {{.uuid = "K", .name = "Kitchen", .pathURL = "file://localhost/m/k%20one.mov"}, {.uuid = "G", .name = "G"}}));
    ASSERT_TRUE(clips);
    // "kit" is found in "Kitchen" but not in "G", so the bin gets one child.
    const FilterList filters{std::make_shared<TWSmartBinFilter>(0, 0, QStringLiteral("kit"))};
    const std::shared_ptr<TWSmartBin> bin
        = TWSmartBinParser::binFromFilterArray(filters, QStringLiteral("Kit"), 1, *clips);
    EXPECT_EQ(bin->binName(), QStringLiteral("Kit"));
    EXPECT_EQ(bin->matchType(), 1);
    // Shared pointers compare by address, so the bin has to hold these very filter objects and not
    // copies of them.
    EXPECT_EQ(bin->filterArray(), filters);
    ASSERT_EQ(bin->children().size(), 1);
    const auto clip = std::dynamic_pointer_cast<TWMediaItem>(bin->children().at(0));
    // The file path is the URL without its scheme and host, with %20 turned back into a space.
    EXPECT_EQ(clip->filePath(), QStringLiteral("/m/k one.mov"));
    EXPECT_EQ(clip->shortName(), QStringLiteral("Kitchen"));
    // The parser links each way: the bin lists the clip and the clip names the bin as its parent.
    EXPECT_EQ(clip->parent(), bin);
}

} // namespace
