// The track collapse on small sequences: the layout each rule leaves, and, read by an independent reader
// (visible_stack.py), the same picture at every frame before and after.

#include "SequenceFixtures.h"
#include "TWFCPDocRules.h"

#include "PythonPeer.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

using haverly::TWFCPDocRules;
using platform::XMLNode;
namespace fixtures = haverly::fixtures;

// What the reader prints for each sequence: every frame's stack and the clips whose lengths disagree.
QList<QByteArray> visibleStacks(const QList<XMLNode> &sequences, const QStringList &ignoredEffects = {})
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("stack"));
    QStringList arguments{testsupport::sourceDir() + QStringLiteral("/haverly/project/tests/visible_stack.py")};
    // The reader has to know the same extra effect names as the rules under test. Without them it
    // would take a clip with such an effect for opaque and see a different picture.
    for (const QString &name : ignoredEffects)
        arguments << QStringLiteral("--ignore") << name;
    // One file a sequence and a single run of the reader for all of them; the order of the
    // arguments gives the order of the sections.
    for (qsizetype index = 0; index < sequences.size(); ++index) {
        const QString path = folder + QStringLiteral("/sequence%1.xml").arg(index);
        testsupport::writeFile(path, sequences.at(index).xmlData());
        arguments << path;
    }
    const testsupport::ProcessResult result = testsupport::run(testsupport::python3(), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // One section a file, each opened by a line with the file's name.
    QList<QByteArray> stacks;
    // The header lines are dropped, so the differing file names cannot make two equal pictures
    // look different. Output before the first header is ignored.
    for (const QByteArray &line : result.standardOutput.split('\n')) {
        if (line.startsWith("== "))
            stacks.append(QByteArray());
        else if (!stacks.isEmpty())
            stacks.last() += line + '\n';
    }
    for (QByteArray &stack : stacks)
        stack = stack.trimmed();
    // This is EXPECT and not ASSERT because a fatal check can stand only in a function that
    // returns void. Callers that index the list have to check its size themselves.
    EXPECT_EQ(stacks.size(), sequences.size());
    return stacks;
}

QByteArray visibleStack(const XMLNode &sequence)
{
    // value(0) gives an empty array when the reader printed no section, where at(0) would be out
    // of range.
    return visibleStacks({sequence}).value(0);
}

// The collapse as the run applies it.
XMLNode collapse(TWFCPDocRules &rules, XMLNode sequence, bool uncomposited)
{
    // Without uncomposited clips just the two track passes run: items move down, but none is cut
    // or removed.
    if (uncomposited)
        sequence = rules.removeObscuredClips(sequence);
    sequence = rules.collapseTracks(sequence, true);
    sequence = rules.collapseTracks(sequence, false);
    if (uncomposited) {
        // The merge changes the layout that the earlier passes worked on, so the forward pass runs
        // once more after it.
        sequence = rules.mergeClips(sequence);
        sequence = rules.collapseTracks(sequence, false);
    }
    return sequence;
}

// The ignored effect names live in the user defaults, which all tests of the process share, unlike
// the rules object. TearDown also runs after a failed ASSERT, so a name set by one test cannot
// change what the next one sees as transparent.
class CollapseRulesTest : public testing::Test
{
protected:
    void TearDown() override
    {
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(TWFCPDocRules::kIgnoredEffectsKey);
    }
    TWFCPDocRules rules;
};

} // namespace

TEST_F(CollapseRulesTest, TransparencyFollowsOpacityModesCropsMixesAndEffectNames)
{
    struct Case
    {
        const char *item;
        bool transparent;
    };
    // An effect being there is not enough: opacity at 100 and edge feather leave the clip opaque,
    // while opacity 50, a crop or a mix of 40 does not. Generators differ by kind, as Text lets
    // the picture below through and Slug does not. An effect that is in no list, such as myGlow,
    // counts as opaque.
    const QList<Case> cases{
        {"c[0,10)0", false},
        {"c[0,10)0+opacity50", true},
        {"c[0,10)0+opacity100", false},
        {"c[0,10)0+add", true},
        {"c[0,10)0+feather", false},
        {"c[0,10)0+cropLeft5", true},
        {"c[0,10)0+mix40", true},
        {"c[0,10)0+lumaKey", true},
        {"g<0,10>Text", true},
        {"g<0,10>Slug", false},
        {"c[0,10)0+myGlow", false},
    };
    const QMap<QString, QString> extras = fixtures::standardExtras();
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.item);
        const XMLNode clip = XMLNode::elementFromText(fixtures::item(QString::fromLatin1(entry.item), extras));
        ASSERT_FALSE(clip.isNull());
        EXPECT_EQ(rules.isClipTransparent(clip), entry.transparent);
    }
    // A name of the user's list counts like the built-in ones.
    platform::UserDefaults::standardUserDefaults().setObject(QStringList{QStringLiteral("My Glow")},
                                                             TWFCPDocRules::kIgnoredEffectsKey);
    // The same rules object called this clip opaque in the loop above, so it must take up a list
    // that changes after its first use.
    EXPECT_TRUE(rules.isClipTransparent(XMLNode::elementFromText(fixtures::item("c[0,10)0+myGlow", extras))));
    // The count pins the built-in list, so a name added or lost by accident fails here.
    EXPECT_EQ(TWFCPDocRules::kTransparentEffectNames.size(), 46);
}

TEST_F(CollapseRulesTest, EachSequenceKeepsItsPictureWhileItsTracksCollapse)
{
    struct Case
    {
        const char *name;
        QStringList tracks; // V1 first
        QString expected;   // after the whole collapse with uncomposited clips
        QStringList ignoredEffects = {};
    };
    // A piece cut at its head gets a later in point by as many frames as it lost. c1[50,300)10
    // under c2[100,200) leaves [50,100)10 and a second piece starting 150 frames later, so with in
    // 10 + 150 = 160. A clip that fades in covers only from the end of its transition: with
    // t1{90,110} the clip below is kept up to 110. A cut may not fall inside a transition, so a
    // cover ending at 200 leaves t1{190,210} and its clips alone, while one ending at 180 trims
    // the head.
    const QList<Case> cases{
        {"one track", {"c1[0,100)0 c2[150,200)0"}, "V1: c1[0,100)0 c2[150,200)0"},
        {"opacity 50 hides nothing", {"c1[120,180)0", "c2[100,200)0+opacity50"}, "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"opacity 100 hides", {"c1[120,180)0", "c2[100,200)0+opacity100"}, "V1: c2[100,200)0 | V2: "},
        {"edge feather alone hides", {"c1[120,180)0", "c2[100,200)0+feather"}, "V1: c2[100,200)0 | V2: "},
        {"a cropped clip hides nothing",
         {"c1[120,180)0", "c2[100,200)0+cropLeft5"},
         "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"a text generator hides nothing", {"c1[0,300)0", "g1<100,200>Text"}, "V1: c1[0,300)0 | V2: g1<100,200>"},
        {"a slug hides", {"c1[0,300)0", "g1<100,200>Slug"}, "V1: c1[0,100)0 g1<100,200> c1[200,300)200 | V2: "},
        {"an effect the user named hides nothing",
         {"c1[0,300)0", "c2[100,200)0+myGlow"},
         "V1: c1[0,300)0 | V2: c2[100,200)0",
         {"My Glow"}},
        {"an effect nobody named hides",
         {"c1[0,300)0", "c2[100,200)0+myGlow"},
         "V1: c1[0,100)0 c2[100,200)0 c1[200,300)200 | V2: "},
        {"a clip reaching out on both sides is split",
         {"c1[50,300)10", "c2[100,200)0"},
         "V1: c1[50,100)10 c2[100,200)0 c1[200,300)160 | V2: "},
        {"clips reaching in from each side are trimmed",
         {"c1[0,120)0 c3[180,250)0", "c2[100,200)0"},
         "V1: c1[0,100)0 c2[100,200)0 c3[200,250)20 | V2: "},
        {"a group moves as one",
         {"c0[0,50)0", "a[100,-1)0 t1{190,210} b[-1,300)0"},
         "V1: c0[0,50)0 a[100,-1)0 t1{190,210} b[-1,300)0 | V2: "},
        {"a fade-in hides only after its transition",
         {"c1[0,200)0", "t1{90,110} c2[-1,300)0"},
         "V1: c1[0,110)0 | V2: t1{90,110} c2[-1,300)0"},
        {"a clip seen through a fade-in stays",
         {"c1[95,105)0", "t1{90,110} c2[-1,300)0"},
         "V1: c1[95,105)0 | V2: t1{90,110} c2[-1,300)0"},
        {"an empty stretch takes the clip after the item before it",
         {"c1[0,50)0 c3[300,400)0", "c2[100,200)0"},
         "V1: c1[0,50)0 c2[100,200)0 c3[300,400)0 | V2: "},
        {"three tracks",
         {"c1[0,50)0", "c2[300,400)0", "c3[100,200)0"},
         "V1: c1[0,50)0 c3[100,200)0 c2[300,400)0 | V2:  | V3: "},
        // A picture that does not fill the frame, or that a transition blends, hides nothing.
        {"a scaled-down clip hides nothing",
         {"c1[120,180)0", "c2[100,200)0+pip"},
         "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"untouched motion hides", {"c1[120,180)0", "c2[100,200)0+motionNeutral"}, "V1: c2[100,200)0 | V2: "},
        {"a disabled clip hides nothing",
         {"c1[120,180)0", "c2[100,200)0+disabled"},
         "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"an alpha channel hides nothing",
         {"c1[120,180)0", "c2[100,200)0+alpha"},
         "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"a nested sequence hides nothing",
         {"c1[120,180)0", "c2[100,200)0+nested"},
         "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"a fade by keyframes hides nothing",
         {"c1[120,180)0", "c2[100,200)0+fadeUp"},
         "V1: c1[120,180)0 | V2: c2[100,200)0"},
        {"a group with a transparent clip hides nothing",
         {"c1[0,400)0", "a[100,-1)0 t1{190,210} b[-1,300)0+opacity50"},
         "V1: c1[0,400)0 | V2: a[100,-1)0 t1{190,210} b[-1,300)0"},
        // Lower groups joined by transitions keep their transitions whole.
        {"a group covered across its transition stays",
         {"a[150,-1)0 t1{190,210} b[-1,300)0", "c2[100,200)0"},
         "V1: a[150,-1)0 t1{190,210} b[-1,300)0 | V2: c2[100,200)0"},
        {"a group covered at its head is trimmed there",
         {"a[150,-1)0 t1{190,210} b[-1,300)0", "c2[100,180)0"},
         "V1: c2[100,180)0 a[180,-1)30 t1{190,210} b[-1,300)0 | V2: "},
        {"a group covered at its tail is trimmed there",
         {"a[0,-1)0 t1{40,60} b[-1,150)0", "c2[100,200)0"},
         "V1: a[0,-1)0 t1{40,60} b[-1,100)0 c2[100,200)0 | V2: "},
        {"a group covered whole goes",
         {"c0[0,50)0 a[100,-1)0 t1{120,140} b[-1,160)0", "c2[90,200)0"},
         "V1: c0[0,50)0 c2[90,200)0 | V2: "},
        {"a fade-out under a clip is no empty stretch",
         {"a[150,-1)0 t1{190,210}", "c2[160,180)0+opacity50"},
         "V1: a[150,-1)0 t1{190,210} | V2: c2[160,180)0"},
    };
    const QMap<QString, QString> extras = fixtures::standardExtras();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        // The list is set for every case, also when it is empty; otherwise "My Glow" would stay in
        // force for the cases after it, since TearDown runs only after the whole loop.
        defaults.setObject(entry.ignoredEffects, TWFCPDocRules::kIgnoredEffectsKey);
        const XMLNode original = fixtures::parseSequence(fixtures::sequence(entry.tracks, extras));
        ASSERT_FALSE(original.isNull());
        // Each variant starts from its own copy, because the rules edit in place and the original
        // is still needed as the reference picture.
        const XMLNode merged = collapse(rules, original.copy(), true);
        const XMLNode moved = collapse(rules, original.copy(), false);
        ASSERT_FALSE(merged.isNull());
        ASSERT_FALSE(moved.isNull());
        // The exact layout is checked for the full collapse; the variant that only moves items is
        // judged by its picture below.
        EXPECT_EQ(fixtures::layout(merged), entry.expected);
        const QList<QByteArray> stacks = visibleStacks({original, merged, moved}, entry.ignoredEffects);
        ASSERT_EQ(stacks.size(), 3);
        // Three empty sections would be equal to each other, so the comparisons mean something
        // only if the reader printed a picture at all.
        EXPECT_FALSE(stacks.at(0).isEmpty());
        EXPECT_EQ(stacks.at(1).toStdString(), stacks.at(0).toStdString()) << "with uncomposited clips";
        EXPECT_EQ(stacks.at(2).toStdString(), stacks.at(0).toStdString()) << "moves only";
    }
}

// The reader is no oracle unless it sees a change: a clip removed from under a half-transparent one shows.
TEST_F(CollapseRulesTest, TheReaderSeesAVisibleClipGo)
{
    const XMLNode sequence = fixtures::parseSequence(
        fixtures::sequence({"c1[120,180)0", "c2[100,200)0+opacity50"}, fixtures::standardExtras()));
    const QByteArray before = visibleStack(sequence);
    XMLNode changed = sequence.copy();
    // c1 lies under a clip of opacity 50 and so shows through it. Taking it out must change the
    // reader's output.
    changed.nodesForXPath(QStringLiteral("./media/video/track[1]/clipitem")).first().detach();
    EXPECT_NE(visibleStack(changed), before);
    // And a trimmed clip whose source range kept its old length.
    XMLNode trimmed = sequence.copy();
    // c1 ran from 120 to 180. With its end at 150 it is 30 frames long on the timeline, while its
    // in and out points still span 60, and the reader must name that mismatch.
    trimmed.nodesForXPath(QStringLiteral("./media/video/track[1]/clipitem/end")).first().setStringValue("150");
    EXPECT_TRUE(visibleStack(trimmed).contains("length of c1: source 60, timeline 30"));
}

// The direction decides how far an item gets in one pass. From the top, c3 drops to V2 and then
// goes on to V1 together with c2. From the bottom, V2 is emptied into V1 first, and c3 then comes
// down just one track, although V1 has room for it between 50 and 300.
TEST_F(CollapseRulesTest, TheReversePassMovesTheTopTrackFirst)
{
    const XMLNode sequence = fixtures::parseSequence(fixtures::sequence({"c1[0,50)0", "c2[300,400)0", "c3[100,200)0"}));
    EXPECT_EQ(fixtures::layout(rules.collapseTracks(sequence.copy(), true)),
              "V1: c1[0,50)0 c3[100,200)0 c2[300,400)0 | V2:  | V3: ");
    EXPECT_EQ(fixtures::layout(rules.collapseTracks(sequence.copy(), false)),
              "V1: c1[0,50)0 c2[300,400)0 | V2: c3[100,200)0 | V3: ");
}

// c1[120,180) lies inside c2[100,200) and goes. c3[150,250) shows from 200 on, so it stays, and at
// its full length: this rule neither trims clips nor moves the upper one down.
TEST_F(CollapseRulesTest, RemoveObscuredClipsRemovesOnlyWhatLiesWhollyBelow)
{
    const XMLNode sequence = fixtures::parseSequence(fixtures::sequence({"c1[120,180)0 c3[150,250)0", "c2[100,200)0"}));
    EXPECT_EQ(fixtures::layout(rules.removeObscuredClips(sequence)), "V1: c3[150,250)0 | V2: c2[100,200)0");
}

TEST_F(CollapseRulesTest, EachRuleStopsWhenCancelled)
{
    const XMLNode sequence = fixtures::parseSequence(fixtures::sequence({"c1[50,300)10", "c2[100,200)0"}));
    // The flag stays set to the end of the test, so the single-track check at the bottom also runs
    // cancelled.
    rules.setProcessingCancelled(true);
    EXPECT_TRUE(rules.removeObscuredClips(sequence.copy()).isNull());
    EXPECT_TRUE(rules.collapseTracks(sequence.copy(), true).isNull());
    EXPECT_TRUE(rules.mergeClips(sequence.copy()).isNull());
    // One track: nothing to test, the sequence comes back.
    const XMLNode single = fixtures::parseSequence(fixtures::sequence({"c1[0,10)0"}));
    // With one track mergeClips has no upper track to compare, so even a cancelled call gives back
    // the sequence and not a null node. A null result therefore means that work was cut short.
    EXPECT_EQ(rules.mergeClips(single), single);
}
