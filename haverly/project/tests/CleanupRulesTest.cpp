// The renaming of a processed copy and the clip, track, gap, filter and marker rules.

#include "SequenceFixtures.h"
#include "TWFCPDocRules.h"

#include "TWXMLParser.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>

namespace {

using haverly::TWFCPDocRules;
using platform::XMLNode;
namespace fixtures = haverly::fixtures;

// The ids come back in the order the query yields the nodes, so the list comparisons in the tests
// check the order of the clips as well as which ones are left.
QStringList ids(const XMLNode &sequence, const QString &query)
{
    QStringList found;
    for (const XMLNode &node : TWXMLParser::nodesForQuery(query, sequence))
        found.append(node.attributeForName(QStringLiteral("id")).stringValue());
    return found;
}

// An audio clip with a level filter; level "" leaves the filter out.
QString audioClip(const QString &id, const QString &level, bool levelFirst = true, bool enabled = true)
{
    // The level text is put in unchanged, so a test can tell "0" from "0.5". With an empty level
    // this parameter is still built, but the filter below leaves it out.
    const QString levelParameter
        = QStringLiteral("<parameter><parameterid>level</parameterid><value>%1</value></parameter>").arg(level);
    // The pan value is 1 on purpose of the order tests: when pan comes first, the first value in
    // the filter is not zero even though the level behind it may be.
    const QString panParameter
        = QStringLiteral("<parameter><parameterid>pan</parameterid><value>1</value></parameter>");
    const QString filter = level.isEmpty()
                               ? QString()
                               : QStringLiteral("<filter><effect><name>Audio Levels</name><effectid>"
                                                "audiolevels</effectid>%1</effect></filter>")
                                     .arg(levelFirst ? levelParameter + panParameter : panParameter + levelParameter);
    // The three texts go in with one arg call, which replaces all places in a single pass. Chained
    // calls would search the filter's own XML again for place markers.
    return QStringLiteral("<clipitem id=\"%1\"><enabled>%2</enabled><start>0</start><end>10</end>%3</clipitem>")
        .arg(id, enabled ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), filter);
}

// The test framework builds a new fixture object for each test, so a cancel flag set on the rules
// in one test does not reach the next.
class CleanupRulesTest : public testing::Test
{
protected:
    TWFCPDocRules rules;
};

} // namespace

// The new id is the old one plus "-Tidied", or "Sequence-Tidied" where there was none. An existing
// name is overwritten with the same text, but a sequence without a name gets none: the third case
// expects an empty string. The last check makes sure that a clip's own name deeper in the tree
// survives.
TEST_F(CleanupRulesTest, RenamingKeepsOnlyTheTidiedIdAsNameAndGivesANewUuid)
{
    struct Case
    {
        QString element;
        QString expectedID;
        QString expectedName;
    };
    const QList<Case> cases{
        {"<sequence><uuid>U-1</uuid><name>Final</name></sequence>", "Sequence-Tidied", "Sequence-Tidied"},
        {"<sequence id=\"Cut 3\" MZ.EditLine=\"0\" explodedTracks=\"true\"><uuid>U-1</uuid><name>Final</name>"
         "<media><video><track><clipitem id=\"c\"><name>Shot</name></clipitem></track></video></media></sequence>",
         "Cut 3-Tidied",
         "Cut 3-Tidied"},
        {"<sequence id=\"Reel &amp; 2\"><uuid>U-1</uuid></sequence>", "Reel & 2-Tidied", QString()},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.element.toStdString());
        XMLNode sequence = rules.renameSequence(XMLNode::elementFromText(entry.element));
        // One attribute in all means that the id was added where it was missing, and that the
        // others, such as MZ.EditLine and explodedTracks in the second case, were dropped.
        ASSERT_EQ(sequence.attributes().size(), 1);
        EXPECT_EQ(sequence.attributeForName(QStringLiteral("id")).stringValue(), entry.expectedID);
        EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./name[1]"), sequence), entry.expectedName);
        const QString uuid = TWXMLParser::stringValueForQuery(QStringLiteral("./uuid[1]"), sequence);
        // The pattern wants upper-case hex digits in groups of 8, 4, 4, 4 and 12. The old value
        // "U-1" cannot match it, so a match also proves that the uuid was replaced.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(uuid).hasMatch())
            << uuid.toStdString();
        // A clip's name inside is no name of the sequence.
        EXPECT_EQ(TWXMLParser::nodesForQuery(QStringLiteral(".//clipitem/name[text()=\"Shot\"]"), sequence).size(),
                  entry.element.contains(QLatin1String("Shot")) ? 1 : 0);
    }
}

// A transition needs the clips on both its sides, so a disabled clip takes its whole joined group
// along. Here c3 is disabled and t1 joins it to c2, so c2 goes although it is enabled. c1 goes
// alone, and c4, which no transition touches, stays.
TEST_F(CleanupRulesTest, DisabledClipsGoWithTheClipsTheirTransitionsJoin)
{
    const QMap<QString, QString> extras = fixtures::standardExtras();
    const QString audio
        = QStringLiteral("<track>%1%2</track>")
              .arg(audioClip(QStringLiteral("a1"), QString(), true, false), audioClip(QStringLiteral("a2"), QString()));
    // In this notation c1[0,50)0 is a clip with its start, end and in point, and -1 is an edge
    // that a transition covers. t1{90,110} is a transition and g1<0,50>Slug a generator. The rules
    // change the tree they are given, so each call below gets its own copy.
    const XMLNode original = fixtures::parseSequence(fixtures::sequence(
        {"c1[0,50)0+disabled c2[60,-1)0 t1{90,110} c3[-1,200)0+disabled c4[300,400)0", "g1<0,50>Slug+disabled"},
        extras,
        audio));
    XMLNode video = rules.removeDisabledClips(original.copy(), QStringLiteral("video"));
    // The disabled generator is removed too, but its emptied track V2 stays; dropping tracks is
    // left to removeUnusedTracks.
    EXPECT_EQ(fixtures::layout(video), "V1: c4[300,400)0 | V2: ");
    EXPECT_EQ(ids(video, QStringLiteral("./media/audio/track/clipitem")), (QStringList{"a1", "a2"}));
    // The media type limits the rule to one side: now a1 goes and the four video clips stay, the
    // disabled c1 and c3 among them.
    XMLNode audioOnly = rules.removeDisabledClips(original.copy(), QStringLiteral("audio"));
    EXPECT_EQ(ids(audioOnly, QStringLiteral("./media/audio/track/clipitem")), QStringList{"a2"});
    EXPECT_EQ(ids(audioOnly, QStringLiteral("./media/video/track/clipitem")).size(), 4);
}

// Four clips mark the edge of the rule: "zero" goes; "half" would go too if 0.5 were cut to an
// integer; "second" has its zero level behind the pan value 1, so the first parameter is not zero;
// "plain" has no filter at all.
TEST_F(CleanupRulesTest, SilentAudioIsALevelOfExactlyZeroInTheFirstParameter)
{
    const QString audio = QStringLiteral("<track>%1%2%3%4</track>")
                              .arg(audioClip(QStringLiteral("zero"), QStringLiteral("0")),
                                   audioClip(QStringLiteral("half"), QStringLiteral("0.5")),
                                   audioClip(QStringLiteral("second"), QStringLiteral("0"), false),
                                   audioClip(QStringLiteral("plain"), QString()));
    XMLNode result = rules.removeSilentAudioClips(fixtures::parseSequence(fixtures::sequence({""}, {}, audio)));
    EXPECT_EQ(ids(result, QStringLiteral("./media/audio/track/clipitem")), (QStringList{"half", "second", "plain"}));
}

// The returned node is ignored and the argument checked, which holds because the rule edits the
// tree in place. The video value comes first in the document, so TRUE followed by FALSE means that
// the audio multiclip was left alone.
TEST_F(CleanupRulesTest, MulticlipsOfVideoTracksAreCollapsed)
{
    const XMLNode sequence = XMLNode::elementFromText(QStringLiteral(
        "<sequence><media><video><track><clipitem><multiclip><collapsed>FALSE</collapsed></multiclip></clipitem>"
        "</track></video><audio><track><clipitem><multiclip><collapsed>FALSE</collapsed></multiclip></clipitem>"
        "</track></audio></media></sequence>"));
    rules.collapseMulticlips(sequence);
    EXPECT_EQ(TWXMLParser::stringValuesForQuery(QStringLiteral(".//collapsed"), sequence),
              (QStringList{"TRUE", "FALSE"}));
}

TEST_F(CleanupRulesTest, EmptyVideoTracksGoButTheFirstOfEach)
{
    struct Case
    {
        const char *name;
        QStringList tracks;
        QString expected;
    };
    // The first track stays even when it is empty. A transition alone does not keep a track, so in
    // the second case the middle track goes and c2 moves up from V3 to V2. A generator does count
    // as content.
    const QList<Case> cases{
        {"only an empty second track", {"", ""}, "V1: "},
        {"a second track with a transition only",
         {"c1[0,10)0", "t1{0,10}", "c2[0,10)0"},
         "V1: c1[0,10)0 | V2: c2[0,10)0"},
        {"a generator keeps its track", {"c1[0,10)0", "g1<0,10>Slug"}, "V1: c1[0,10)0 | V2: g1<0,10>"},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString audio = QStringLiteral("<track/>");
        XMLNode result = rules.removeUnusedTracks(fixtures::parseSequence(fixtures::sequence(entry.tracks, {}, audio)));
        EXPECT_EQ(fixtures::layout(result), entry.expected);
        EXPECT_EQ(TWXMLParser::nodesForQuery(QStringLiteral("./media/audio/track"), result).size(), 1);
    }
    // The empty tracks of a sequence nested in a clip go too; its first track stays.
    XMLNode nested = XMLNode::elementFromText(QStringLiteral(
        "<sequence><media><video><track><clipitem id=\"n\"><sequence><media><video><track/><track/></video>"
        "</media></sequence></clipitem></track></video></media></sequence>"));
    // There are three video tracks before the call, the outer one and two nested ones. The second
    // nested track goes, which leaves two.
    rules.removeUnusedTracks(nested);
    EXPECT_EQ(TWXMLParser::nodesForQuery(QStringLiteral(".//video/track"), nested).size(), 2);
}

// A slug fills the gap with 30 spare frames at each side of its source: in is 30, out is 30 plus
// the gap, and duration is the gap plus 60. The gap from 50 to 80 is 30 frames long, which gives
// in 30, out 60 and duration 90. Edges of -1 are not positions and must not be measured as gaps.
TEST_F(CleanupRulesTest, GapsOfTheFirstTrackGetSlugs)
{
    struct Case
    {
        const char *name;
        QStringList tracks;
        QStringList slugs; // id start end duration in out, and whether it carries the file definition
        QString expected;
    };
    const QList<Case> cases{
        {"two gaps",
         {"c1[10,50)0 c2[80,100)0"},
         {"Slug 0 10 70 30 40 full", "Slug2 50 80 90 30 60 ref"},
         "V1: Slug[0,10)30 c1[10,50)0 Slug2[50,80)30 c2[80,100)0"},
        {"joined items leave no gap",
         {"c1[0,-1)0 t1{40,60} c2[-1,100)0 c3[100,120)0"},
         {},
         "V1: c1[0,-1)0 t1{40,60} c2[-1,100)0 c3[100,120)0"},
        // The slug goes before the transition that opens a group, never between it and its clip.
        {"a group opened by a transition",
         {"t1{20,30} c1[-1,80)0"},
         {"Slug 0 20 80 30 50 full"},
         "V1: Slug[0,20)30 t1{20,30} c1[-1,80)0"},
        {"no gap", {"c1[0,10)0 c2[10,20)0"}, {}, "V1: c1[0,10)0 c2[10,20)0"},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        XMLNode result = rules.replaceGapsWithSlugs(fixtures::parseSequence(fixtures::sequence(entry.tracks)));
        EXPECT_EQ(fixtures::layout(result), entry.expected);
        QStringList slugs;
        for (const XMLNode &slug : TWXMLParser::nodesForQuery(QStringLiteral(".//clipitem[name=\"Slug\"]"), result)) {
            QStringList fields{slug.attributeForName(QStringLiteral("id")).stringValue()};
            // The order of these tags fixes the order of the fields in the expected strings, after
            // the id.
            for (const char *tag : {"start", "end", "duration", "in", "out"})
                fields.append(TWXMLParser::stringValueForQuery(QStringLiteral("./%1").arg(QLatin1String(tag)), slug));
            // Every slug points to the file "Slug1", whatever its own id. Just the first one
            // spells out the file with its mediaSource; the later ones refer to it by id.
            const XMLNode file = TWXMLParser::nodeForQuery(QStringLiteral("./file[@id=\"Slug1\"]"), slug);
            fields.append(TWXMLParser::stringValueForQuery(QStringLiteral("./mediaSource"), file) == "Slug"
                              ? QStringLiteral("full")
                              : QStringLiteral("ref"));
            slugs.append(fields.join(QLatin1Char(' ')));
        }
        EXPECT_EQ(slugs, entry.slugs);
    }
}

// The track already holds one slug, so the new one must be numbered "Slug2" to keep the ids apart.
// The gap runs from the end of n at 40 to the start of c at 50.
TEST_F(CleanupRulesTest, SlugsCountThoseAlreadyThereAndSkipNestedSequences)
{
    // The nested sequence's clip lies at frame 500 of its own timeline: no gap of the outer track.
    const QString nested = QStringLiteral(
        "<clipitem id=\"n\"><start>20</start><end>40</end><sequence><media><video><track><clipitem id=\"inner\">"
        "<start>500</start><end>600</end></clipitem></track></video></media></sequence></clipitem>");
    const QString slug = QStringLiteral("<clipitem id=\"Slug\"><name>Slug</name><start>0</start><end>20</end>"
                                        "<file id=\"Slug1\"><mediaSource>Slug</mediaSource></file></clipitem>");
    XMLNode sequence = XMLNode::elementFromText(
        QStringLiteral("<sequence><media><video><track>%1%2<clipitem id=\"c\"><start>50</start><end>60</end>"
                       "</clipitem></track></video></media></sequence>")
            .arg(slug, nested));
    rules.replaceGapsWithSlugs(sequence);
    EXPECT_EQ(ids(sequence, QStringLiteral("./media/video/track/clipitem")), (QStringList{"Slug", "n", "Slug2", "c"}));
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral(".//clipitem[@id=\"Slug2\"]/start"), sequence), "40");
    EXPECT_FALSE(
        TWXMLParser::nodeForQuery(QStringLiteral(".//clipitem[@id=\"Slug2\"]/file[@id=\"Slug1\"]"), sequence).isNull());
    // The slug that was there already defines the file, so the new one carries a bare reference; a
    // second definition under the same id would repeat it.
    EXPECT_TRUE(
        TWXMLParser::nodeForQuery(QStringLiteral(".//clipitem[@id=\"Slug2\"]/file/mediaSource"), sequence).isNull());
}

// The sequence holds two filters, the opacity of the video clip and the level of the audio clip,
// and one marker. Each rule is checked for what it must leave as well as for what it removes.
TEST_F(CleanupRulesTest, FiltersAndMarkersGoAtEveryDepth)
{
    const QString audio = QStringLiteral("<track>%1</track>").arg(audioClip(QStringLiteral("a"), QStringLiteral("1")));
    const XMLNode sequence = fixtures::parseSequence(
        fixtures::sequence({"c1[0,10)0+opacity50+marker"}, fixtures::standardExtras(), audio));
    XMLNode withoutFilters = rules.removeFilters(sequence.copy());
    EXPECT_TRUE(TWXMLParser::nodesForQuery(QStringLiteral(".//filter"), withoutFilters).isEmpty());
    EXPECT_EQ(TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), withoutFilters).size(), 1);
    XMLNode withoutMarkers = rules.removeMarkers(sequence.copy());
    EXPECT_TRUE(TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), withoutMarkers).isEmpty());
    EXPECT_EQ(TWXMLParser::nodesForQuery(QStringLiteral(".//filter"), withoutMarkers).size(), 2);
}

TEST_F(CleanupRulesTest, EachRuleStopsAtItsFirstItemWhenCancelled)
{
    const QString audio = QStringLiteral("<track>%1%2</track>")
                              .arg(audioClip(QStringLiteral("a"), QStringLiteral("0")),
                                   audioClip(QStringLiteral("b"), {}, true, false));
    // The sequence gives every rule something to do: a disabled clip, a silent one, an open
    // multiclip, two empty tracks, a gap from 0 to 10, filters and a marker. The multiclip is
    // spliced in as text, so this depends on the fixture writing the name of c1 exactly as
    // searched for.
    const XMLNode sequence = XMLNode::elementFromText(
        fixtures::sequence({"c1[10,20)0+disabled+opacity50+marker", "", ""}, fixtures::standardExtras(), audio)
            .replace(QLatin1String("<name>c1</name>"),
                     QLatin1String("<name>c1</name><multiclip><collapsed>FALSE</collapsed></multiclip>")));
    const QList<std::pair<const char *, std::function<XMLNode(const XMLNode &)>>> steps{
        {"disabled", [this](const XMLNode &xml) { return rules.removeDisabledClips(xml, QStringLiteral("video")); }},
        {"silent", [this](const XMLNode &xml) { return rules.removeSilentAudioClips(xml); }},
        {"multiclips", [this](const XMLNode &xml) { return rules.collapseMulticlips(xml); }},
        {"tracks", [this](const XMLNode &xml) { return rules.removeUnusedTracks(xml); }},
        {"slugs", [this](const XMLNode &xml) { return rules.replaceGapsWithSlugs(xml); }},
        {"filters", [this](const XMLNode &xml) { return rules.removeFilters(xml); }},
        {"markers", [this](const XMLNode &xml) { return rules.removeMarkers(xml); }},
    };
    // The flag is set once for all steps, so no rule may clear it; otherwise the next one would
    // run through.
    rules.setProcessingCancelled(true);
    for (const auto &[name, rule] : steps) {
        SCOPED_TRACE(name);
        const XMLNode copy = sequence.copy();
        const QByteArray before = copy.xmlData();
        // A null node is how a rule tells its caller that it was cancelled. The bytes must match
        // as well: a rule has to look at the flag before its first edit, not after it.
        EXPECT_TRUE(rule(copy).isNull());
        EXPECT_EQ(copy.xmlData(), before);
    }
}
