/*
 * Checks the static helpers of TWXMLParser on small documents written in the tests and on real
 * project files. Most groups are tables: a struct holds one case, a parameterised test parses or
 * converts it and compares the result. Tests that care about logging derive from LoggingTest,
 * which opens a fresh log before each test and gives back the lines written since. The tests on
 * real files are skipped when those files are not there, and the last one compares node counts
 * with those of xmllint. A null result and an empty one mean different things in this interface,
 * so several tests ask for isNull() directly.
 */
#include "TWXMLParser.h"

#include "Machine.h"
#include "ProgramLogReader.h"
#include "TWLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <ostream>
#include <vector>

using platform::XMLDocument;
using platform::XMLNode;

namespace {

// Returns a value, so it can only use EXPECT: text that does not parse marks the test as failed,
// and the caller goes on with a null document.
XMLDocument parse(const QByteArray &xml)
{
    QString error;
    XMLDocument document = XMLDocument::fromData(xml, &error);
    EXPECT_FALSE(document.isNull()) << error.toStdString();
    return document;
}

QString attributeOf(const XMLNode &node, const char *name)
{
    return node.attributeForName(QString::fromLatin1(name)).stringValue();
}

// An element without an id is listed by its element name, so a transition in a real project shows
// as "transitionitem" between the ids of its clips.
QStringList idsOf(const QList<XMLNode> &nodes)
{
    QStringList ids;
    for (const XMLNode &node : nodes)
        ids.append(node.attributeForName(QStringLiteral("id")).isNull() ? node.name() : attributeOf(node, "id"));
    return ids;
}

// The text of a nullable C string for the tables: nullptr stands for a null (nil) result.
QString expected(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Tests that look at the program's log: each starts a fresh generation and reads the lines written after it.
class LoggingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Tests may run as root; the user's own log folder is the one read here.
        platform::Machine::setOverrides({[] { return false; }, {}, {}});
        // Must follow setOverrides(), which decides the log folder that start() and the later
        // reads use.
        m_log.start(QStringLiteral("XMLParserTest"));
    }
    // The overrides hold for the whole process, so they are taken back before the next test.
    void TearDown() override { platform::Machine::resetOverrides(); }

    // Counts from SetUp(), not from the previous call: a second call gives the earlier lines
    // again. A check that nothing was logged has to come before the step that logs.
    QStringList newLogTexts() const { return m_log.newTexts(); }

    // Holds the number of lines the log had when the test began; newTexts() reads the log again
    // and skips that many.
    ProgramLogReader m_log;
};

} // namespace

// Escaping for written XML.

struct EscapeCase
{
    // UTF-16 text, so that a case can hold control characters and surrogate pairs. fromUtf16()
    // reads up to the first zero unit, so a case cannot contain one.
    const char16_t *query;
    const char16_t *escaped;
    const char16_t *logged; // the stripped character logged, or nullptr
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show as
// raw bytes.
std::ostream &operator<<(std::ostream &out, const EscapeCase &c)
{
    return out << QString::fromUtf16(c.query).toStdString();
}

// LoggingTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class EscapeQueryString : public LoggingTest, public testing::WithParamInterface<EscapeCase>
{
};

// Checks two results of one call: the returned text and the log. Cases that strip nothing must
// leave no "Stripped character" line.
TEST_P(EscapeQueryString, EscapesByCodePoint)
{
    const EscapeCase &c = GetParam();
    EXPECT_EQ(TWXMLParser::escapeQueryString(QString::fromUtf16(c.query)), QString::fromUtf16(c.escaped));
    const QStringList texts = newLogTexts();
    if (c.logged) {
        // The log trims each line, so a stripped tab or line feed shows as the bare message.
        const QString line = (QStringLiteral("Stripped character ") + QString::fromUtf16(c.logged)).trimmed();
        // The whole list is compared, so a character logged twice fails too. For a tab the
        // expected line is just "Stripped character"; U+0013 is not white space and stays at the
        // end of its line.
        EXPECT_EQ(texts.filter(QStringLiteral("Stripped character")), QStringList{line})
            << texts.join(QLatin1Char('|')).toStdString();
    } else {
        EXPECT_TRUE(texts.filter(QStringLiteral("Stripped character")).isEmpty());
    }
}

// Several rows sit on a limit: 159 is kept while 160 becomes &#160;, and 19 is dropped while 20 is
// kept. "&amp" without its semicolon does not count as escaped and becomes "&amp;amp". The smile
// takes two UTF-16 units but gives the one reference &#128512;, its code point in decimal.
INSTANTIATE_TEST_SUITE_P(
    Queries,
    EscapeQueryString,
    testing::Values(EscapeCase{u"./sequence[1]/name[1]", u"./sequence[1]/name[1]", nullptr},
                    // An ampersand that already starts "&amp;" stays; any other becomes "&amp;", also near the end.
                    EscapeCase{u"a&amp;b", u"a&amp;b", nullptr},
                    EscapeCase{u"a&b", u"a&amp;b", nullptr},
                    EscapeCase{u"&", u"&amp;", nullptr},
                    EscapeCase{u"abc&", u"abc&amp;", nullptr},
                    EscapeCase{u"&amp", u"&amp;amp", nullptr},
                    EscapeCase{u"&amp;", u"&amp;", nullptr},
                    // Everything from 160 up becomes one decimal reference per character, also outside the BMP.
                    EscapeCase{u"caf\u00e9", u"caf&#233;", nullptr},
                    EscapeCase{u"\u00a0\u009f", u"&#160;\u009f", nullptr},
                    EscapeCase{u"smile \U0001F600!", u"smile &#128512;!", nullptr},
                    EscapeCase{u"\u65e5\u672c", u"&#26085;&#26412;", nullptr},
                    // A carriage return becomes a reference; the other units below 20 are dropped and logged.
                    EscapeCase{u"a\rb", u"a&#13;b", nullptr},
                    EscapeCase{u"a\tb", u"ab", u"\t"},
                    EscapeCase{u"a\nb", u"ab", u"\n"},
                    EscapeCase{u"\u0013\u0014", u"\u0014", u"\u0013"}));

// 0xD83D is the first half of a surrogate pair and has no partner here, so its own value, 55357,
// goes into the reference. It is appended as a QChar because a string literal may not name a lone
// surrogate.
TEST(EscapeQueryStringUnpaired, KeepsALoneSurrogateAsItsUnit)
{
    QString text = QStringLiteral("x");
    text.append(QChar(0xD83D));
    EXPECT_EQ(TWXMLParser::escapeQueryString(text), QStringLiteral("x&#55357;"));
}

// Values inside queries.

struct LiteralCase
{
    // The value as it stands in the project, and the XPath expression that must evaluate to it.
    const char *value;
    const char *literal;
};

class StringLiteralForQuery : public testing::TestWithParam<LiteralCase>
{
};

// Compares the text of the literal; QueryWithValue below shows that such literals also match when
// a query runs.
TEST_P(StringLiteralForQuery, QuotesTheValue)
{
    EXPECT_EQ(TWXMLParser::stringLiteralForQuery(QString::fromUtf8(GetParam().value)),
              QString::fromUtf8(GetParam().literal));
}

// Double quotes are used unless the value has one, then single quotes. XPath 1.0 has no escape
// inside a literal, so a value with both kinds is put together by concat(): a"b'c gives the pieces
// a, the double quote in single quotes, and b'c in double quotes. The last row shows that no empty
// piece is written before a leading quote.
INSTANTIATE_TEST_SUITE_P(Values,
                         StringLiteralForQuery,
                         testing::Values(LiteralCase{"file-1", "\"file-1\""},
                                         LiteralCase{"", "\"\""},
                                         LiteralCase{"say \"hi\"", "'say \"hi\"'"},
                                         LiteralCase{"it's", "\"it's\""},
                                         LiteralCase{"a\"b'c", "concat(\"a\", '\"', \"b'c\")"},
                                         LiteralCase{"\"'", "concat('\"', \"'\")"}));

namespace {

// The names cover what a literal may get wrong: an ampersand, both quotes, a character outside the
// BMP, and an empty name. Tab and line feed are written as &#9; and &#10;, which the parser turns
// into the characters themselves. Tests below count on eight clips with the ids c1 to c8 in this
// order.
const char *const kClips = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmeml version="5">
  <sequence id="seq">
    <clip id="c1"><name>Café &amp; Co</name></clip>
    <clip id="c2"><name>tab&#9;here</name></clip>
    <clip id="c3"><name>line&#10;feed</name></clip>
    <clip id="c4"><name>say "hi"</name></clip>
    <clip id="c5"><name>it's</name></clip>
    <clip id="c6"><name>both "a" and 'b'</name></clip>
    <clip id="c7"><name>😀 smile</name></clip>
    <clip id="c8"><name></name></clip>
  </sequence>
</xmeml>
)";

} // namespace

// The name is the parsed text, not the XML source: c1 is looked up as "Café & Co" although the
// file has &amp;.
struct NamedClipCase
{
    const char *name;
    const char *id;
};

class QueryWithValue : public testing::TestWithParam<NamedClipCase>
{
};

// Queries run as written, so a name inserted as a literal matches the text of the file exactly.
TEST_P(QueryWithValue, FindsTheClipByItsName)
{
    const XMLDocument document = parse(kClips);
    // The literal brings its own quotes, so %1 stands bare. For it's the predicate becomes
    // [name="it's"], which matches c5 alone.
    const QString query = QStringLiteral("./xmeml[1]/sequence[1]/clip[name=%1]")
                              .arg(TWXMLParser::stringLiteralForQuery(QString::fromUtf8(GetParam().name)));
    const QList<XMLNode> nodes = TWXMLParser::nodesForQuery(query, document);
    EXPECT_EQ(idsOf(nodes), QStringList{QString::fromUtf8(GetParam().id)}) << query.toStdString();
}

// The empty name becomes [name=""]. It matches c8, whose name element exists but has no text.
INSTANTIATE_TEST_SUITE_P(Names,
                         QueryWithValue,
                         testing::Values(NamedClipCase{"Café & Co", "c1"},
                                         NamedClipCase{"tab\there", "c2"},
                                         NamedClipCase{"line\nfeed", "c3"},
                                         NamedClipCase{"say \"hi\"", "c4"},
                                         NamedClipCase{"it's", "c5"},
                                         NamedClipCase{"both \"a\" and 'b'", "c6"},
                                         NamedClipCase{"😀 smile", "c7"},
                                         NamedClipCase{"", "c8"}));

// Gives each test a freshly parsed kClips and its sequence element, on top of the log of
// LoggingTest.
class QueryOperations : public LoggingTest
{
protected:
    // Has to stay declared before sequence: members are initialised in order of declaration, and
    // sequence is taken from this document. Both are ready before SetUp() runs.
    XMLDocument document = parse(kClips);
    XMLNode sequence = document.rootElement().children().value(0);
};

TEST_F(QueryOperations, NodesForQueryGivesNodesInOrderAndLogsErrors)
{
    EXPECT_EQ(idsOf(TWXMLParser::nodesForQuery(QStringLiteral("./clip"), sequence)),
              (QStringList{"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}));
    EXPECT_TRUE(TWXMLParser::nodesForQuery(QStringLiteral("./xmeml[1]/nothing"), document).isEmpty());
    // A null context node gives an empty list and, as the next check shows, no log line.
    EXPECT_TRUE(TWXMLParser::nodesForQuery(QStringLiteral("./clip"), XMLNode()).isEmpty());
    // Read before the two broken queries on purpose, since their lines would be part of any later
    // reading.
    EXPECT_TRUE(newLogTexts().filter(QStringLiteral("XML parsing error")).isEmpty());

    // Neither predicate is closed, so both queries are invalid. One goes through nodesForQuery()
    // and one through nodeForQuery(), and each must log one line, which makes the two counted
    // below.
    EXPECT_TRUE(TWXMLParser::nodesForQuery(QStringLiteral("./clip[@id="), sequence).isEmpty());
    EXPECT_TRUE(TWXMLParser::nodeForQuery(QStringLiteral("./clip["), sequence).isNull());
    const QStringList errors = newLogTexts().filter(QRegularExpression(QStringLiteral("^XML parsing error: .+")));
    EXPECT_EQ(errors.size(), 2) << newLogTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(QueryOperations, NodeForQueryGivesTheFirst)
{
    // The predicate holds for c1 to c7, as only c8 has an empty name; the first in document order
    // is returned.
    EXPECT_EQ(attributeOf(TWXMLParser::nodeForQuery(QStringLiteral("./clip[name!='']"), sequence), "id"),
              QStringLiteral("c1"));
    EXPECT_TRUE(TWXMLParser::nodeForQuery(QStringLiteral("./bin"), sequence).isNull());
}

// Unlike nodesForQuery(), the string queries and queryNodes() must stay silent on a query that is
// not valid. The log is read once at the end, after all the broken queries.
TEST_F(QueryOperations, StringValuesAreNullWhenNothingIsFoundAndNeverLogged)
{
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./xmeml[1]/sequence[1]/clip[1]/name[1]"), document),
              QStringLiteral("Café & Co"));
    // An empty element has an empty value; a query that finds nothing has none.
    const QString empty = TWXMLParser::stringValueForQuery(QStringLiteral("./clip[8]/name[1]"), sequence);
    // QString's == treats null and empty as equal, so the difference needs these two checks and
    // cannot be left to EXPECT_EQ.
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    // Here the query asks for a text node, and the empty name element has none. Without /text()
    // the same element gave an empty string that was not null.
    EXPECT_TRUE(TWXMLParser::stringValueForQuery(QStringLiteral("./clip[8]/name[1]/text()"), sequence).isNull());
    EXPECT_TRUE(TWXMLParser::stringValueForQuery(QStringLiteral("./clip[1]/name[1]"), XMLNode()).isNull());
    EXPECT_TRUE(TWXMLParser::stringValueForQuery(QStringLiteral("./clip["), sequence).isNull());

    // The query may select attributes too; their values come back in document order.
    EXPECT_EQ(TWXMLParser::stringValuesForQuery(QStringLiteral("./clip[position() < 4]/@id"), sequence),
              (QStringList{"c1", "c2", "c3"}));
    EXPECT_TRUE(TWXMLParser::stringValuesForQuery(QStringLiteral("./bin/@id"), sequence).isEmpty());
    EXPECT_TRUE(TWXMLParser::stringValuesForQuery(QStringLiteral("./clip["), sequence).isEmpty());
    EXPECT_TRUE(TWXMLParser::queryNodes({sequence}, QStringLiteral("./clip[")).isEmpty());
    EXPECT_TRUE(newLogTexts().filter(QStringLiteral("XML parsing error")).isEmpty());
}

TEST_F(QueryOperations, QueryNodesKeepsRepeatsAndQueriesKeepEachNodeOnce)
{
    const QList<XMLNode> clips = TWXMLParser::nodesForQuery(QStringLiteral("./clip"), sequence);
    // Stops the test before clips[0] and clips[1] are read from a list that is too short.
    ASSERT_EQ(clips.size(), 8);
    // The results follow the order of the nodes passed in, here c2, c1, c2, so the name of c2
    // comes first and last. It is the same node both times, not a copy with equal text.
    const QList<XMLNode> names = TWXMLParser::queryNodes({clips[1], clips[0], clips[1]}, QStringLiteral("./name"));
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0], names[2]);
    EXPECT_EQ(names[1].stringValue(), QStringLiteral("Café & Co"));

    // The results are joined in the order in which nodes are first found, not in document order.
    // The first query gives c2, the second adds c1 and c3, the third is invalid and only logged,
    // and the fourth adds c5, since c1 is already there.
    const QList<XMLNode> union_ = TWXMLParser::node(
        sequence, QStringList{"./clip[2]", "./clip[position() < 4]", "./clip[", "./clip[@id='c5' or @id='c1']"});
    EXPECT_EQ(idsOf(union_), (QStringList{"c2", "c1", "c3", "c5"}));
    EXPECT_EQ(newLogTexts().filter(QStringLiteral("XML parsing error: ")).size(), 1);
}

// Names, uuids and ids.

struct NameCase
{
    // The XML of one element, parsed as a document of its own; nullptr for name or uuid means that
    // none is found.
    const char *element;
    bool immediateChildOnly;
    const char *name;
    const char *uuid;
};

// Names the failing case by its XML and tells apart the rows that share one element and differ
// only in the flag.
std::ostream &operator<<(std::ostream &out, const NameCase &c)
{
    return out << c.element << (c.immediateChildOnly ? " (own child only)" : "");
}

class NameAndUUID : public testing::TestWithParam<NameCase>
{
};

// When the flag is off, nameForNode() is called both without it and with false, which pins the
// default value of the parameter.
TEST_P(NameAndUUID, ReadsTheFirstChildThenAnyDescendant)
{
    const NameCase &c = GetParam();
    const XMLDocument document = parse(c.element);
    const XMLNode element = document.rootElement();
    if (c.immediateChildOnly) {
        EXPECT_EQ(TWXMLParser::nameForNode(element, true), expected(c.name));
        EXPECT_EQ(TWXMLParser::uuidForNode(element, true), expected(c.uuid));
    } else {
        EXPECT_EQ(TWXMLParser::nameForNode(element), expected(c.name));
        EXPECT_EQ(TWXMLParser::uuidForNode(element), expected(c.uuid));
        EXPECT_EQ(TWXMLParser::nameForNode(element, false), expected(c.name));
    }
}

// The pairs of rows with the same element show the flag at work: Inner and U2 are found below the
// file element, but not when only the clip's own children count. The id fallback is off in that
// mode as well. In Caf%C3%A9 two escapes make up the one UTF-8 character é; %FF is no valid UTF-8,
// so that name is kept undecoded.
INSTANTIATE_TEST_SUITE_P(
    Elements,
    NameAndUUID,
    testing::Values(
        NameCase{"<clip><name>Own</name><uuid>U1</uuid><file><name>Inner</name></file></clip>", false, "Own", "U1"},
        NameCase{"<clip><file><name>Inner</name><uuid>U2</uuid></file></clip>", false, "Inner", "U2"},
        NameCase{"<clip><file><name>Inner</name><uuid>U2</uuid></file></clip>", true, nullptr, nullptr},
        // An empty name has no text, so the search goes on below.
        NameCase{"<clip><name></name><file><name>Inner</name></file></clip>", false, "Inner", nullptr},
        // Without any name the id stands in, percent escapes replaced; uuid has no such fallback.
        NameCase{"<clip id=\"My%20Clip\"/>", false, "My Clip", nullptr},
        NameCase{"<clip id=\"My%20Clip\"/>", true, nullptr, nullptr},
        NameCase{"<clip id=\"100%\"/>", false, "100%", nullptr},
        NameCase{"<clip/>", false, nullptr, nullptr},
        // Percent escapes are replaced where they decode; otherwise the text stays as it is.
        NameCase{"<clip><name>Caf%C3%A9%20%26%20Co</name></clip>", true, "Café & Co", nullptr},
        NameCase{"<clip><name>50% off</name></clip>", true, "50% off", nullptr},
        NameCase{"<clip><name>bad %FF byte</name></clip>", true, "bad %FF byte", nullptr},
        // Character data sections are part of the name.
        NameCase{"<clip><name>A <![CDATA[& <B>]]> C</name></clip>", true, "A & <B> C", nullptr}));

// The rule is stricter than for names: an id that does not decode, such as %zz or %FF, gives null,
// whereas nameForNode() falls back to the text as written.
TEST(IdAttributeForNode, ReplacesPercentEscapesOrGivesNull)
{
    const XMLDocument document
        = parse("<s><c id=\"clip%201\"/><c id=\"%zz\"/><c/><c id=\"%FF\"/><c id=\"plain\"/><c id=\"\"/></s>");
    const QList<XMLNode> clips = document.rootElement().children();
    // The checks index clips by position, so the number of children has to be right first.
    ASSERT_EQ(clips.size(), 6);
    EXPECT_EQ(TWXMLParser::idAttributeForNode(clips[0]), QStringLiteral("clip 1"));
    EXPECT_TRUE(TWXMLParser::idAttributeForNode(clips[1]).isNull());
    EXPECT_TRUE(TWXMLParser::idAttributeForNode(clips[2]).isNull());
    EXPECT_TRUE(TWXMLParser::idAttributeForNode(clips[3]).isNull());
    EXPECT_EQ(TWXMLParser::idAttributeForNode(clips[4]), QStringLiteral("plain"));
    EXPECT_TRUE(TWXMLParser::idAttributeForNode(clips[5]).isEmpty());
    EXPECT_TRUE(TWXMLParser::idAttributeForNode(XMLNode()).isNull());
}

// The URL as it stands in a pathurl element, and the file path expected from it; nullptr on both
// sides is the case of no URL.
struct PathURLCase
{
    const char *text;
    const char *path;
};

class FilenameFromPathURLString : public testing::TestWithParam<PathURLCase>
{
};

TEST_P(FilenameFromPathURLString, DecodesThePath)
{
    EXPECT_EQ(TWXMLParser::filenameFromPathURLString(expected(GetParam().text)), expected(GetParam().path));
}

// The host localhost is dropped like an empty one, and %3a becomes a colon, so a drive letter
// keeps the slash in front: /D:/media. A slash at the end goes, except when it is the whole path.
INSTANTIATE_TEST_SUITE_P(
    URLs,
    FilenameFromPathURLString,
    testing::Values(PathURLCase{"file://localhost/D%3a/media/sc01_sh010_anim.mov", "/D:/media/sc01_sh010_anim.mov"},
                    PathURLCase{"file:///Volumes/Media/My%20Clip.mov", "/Volumes/Media/My Clip.mov"},
                    PathURLCase{"file:///Volumes/Caf%C3%A9/", "/Volumes/Café"},
                    PathURLCase{"file:///", "/"},
                    PathURLCase{nullptr, nullptr}));

// Ancestors and following nodes.

namespace {

// Built for climbing: a and b share the track t1, c is alone in t2, and the bin named last follows
// the bin that holds them all.
const char *const kNested = R"(<xmeml>
  <bin id="bin">
    <children>
      <sequence id="seq">
        <media><video>
          <track id="t1"><clipitem id="a"/><clipitem id="b"/></track>
          <track id="t2"><clipitem id="c"/></track>
        </video></media>
      </sequence>
    </children>
  </bin>
  <bin id="last"/>
</xmeml>)";

// Searches elements of any name. value(0) gives a null node when the id is not there, so a
// mistyped id shows up as a failed comparison and not as a crash.
XMLNode byId(const XMLDocument &document, const char *id)
{
    return document.nodesForXPath(QStringLiteral("//*[@id='%1']").arg(QLatin1String(id))).value(0);
}

} // namespace

// This overload of node() climbs from a node to its nearest ancestor of the given name and gives
// up when it meets one of the names in the list.
TEST(ParentWithName, StopsAtALimit)
{
    const XMLDocument document = parse(kNested);
    const XMLNode clip = byId(document, "a");
    EXPECT_EQ(TWXMLParser::node(clip, QStringLiteral("bin")), byId(document, "bin"));
    // On the way up from a, the sequence comes before the bin, so the search ends there with
    // nothing.
    EXPECT_TRUE(TWXMLParser::node(clip, QStringLiteral("bin"), QStringList{"sequence"}).isNull());
    // The same two names the other way round: the sequence is reached before the limit, so the
    // limit has no effect.
    EXPECT_EQ(TWXMLParser::node(clip, QStringLiteral("sequence"), QStringList{"bin"}), byId(document, "seq"));
    EXPECT_EQ(TWXMLParser::node(clip, QStringLiteral("track")), byId(document, "t1"));
    // The node itself is not its own ancestor.
    EXPECT_TRUE(TWXMLParser::node(clip, QStringLiteral("clipitem")).isNull());
    EXPECT_TRUE(TWXMLParser::node(clip, QStringLiteral("project")).isNull());
    EXPECT_TRUE(TWXMLParser::node(XMLNode(), QStringLiteral("bin")).isNull());
}

// From b, the last item of t1, the search goes up one level and finds t2. From c it has to climb
// from track to track's parents up to the outer bin, whose next sibling is last. After last there
// is nothing on any level, so the result is null.
TEST(NextSiblingForNode, ClimbsUntilAnAncestorHasANextSibling)
{
    const XMLDocument document = parse(kNested);
    EXPECT_EQ(TWXMLParser::nextSiblingForNode(byId(document, "a")), byId(document, "b"));
    EXPECT_EQ(TWXMLParser::nextSiblingForNode(byId(document, "b")), byId(document, "t2"));
    EXPECT_EQ(TWXMLParser::nextSiblingForNode(byId(document, "c")), byId(document, "last"));
    EXPECT_TRUE(TWXMLParser::nextSiblingForNode(byId(document, "last")).isNull());
    EXPECT_TRUE(TWXMLParser::nextSiblingForNode(XMLNode()).isNull());
}

// Track items joined through transitions.

struct TrackItem
{
    const char *kind;  // "c" for a clip item, "t" for a transition item
    const char *start; // nullptr: no start element
    const char *end;
};

// One track and the clip to start from. group lists positions in items, which the test also writes
// as ids; the range is the one expected for the whole group.
struct GroupCase
{
    const char *description;
    std::vector<TrackItem> items;
    int clipIndex;
    std::vector<int> group;
    qint64 rangeStart;
    qint64 rangeEnd;
};

std::ostream &operator<<(std::ostream &out, const GroupCase &c)
{
    return out << c.description;
}

class AffectedNodesForClip : public testing::TestWithParam<GroupCase>
{
};

// Writes the items as a track, asks for the group of one clip, and compares ids and range. The ids
// are the positions, so {0, 1, 2} reads as "0", "1", "2".
TEST_P(AffectedNodesForClip, GathersTheJoinedItems)
{
    const GroupCase &c = GetParam();
    QByteArray xml = "<track>";
    for (size_t i = 0; i < c.items.size(); ++i) {
        // The first item of the first case, {"c", "10", "-1"}, becomes a clipitem with id 0, a
        // start of 10 and an end of -1.
        const TrackItem &item = c.items[i];
        const QByteArray tag = qstrcmp(item.kind, "t") == 0 ? "transitionitem" : "clipitem";
        xml += "<" + tag + " id=\"" + QByteArray::number(qulonglong(i)) + "\">";
        // nullptr leaves the element out altogether, which is not the same as writing -1; the
        // "frames missing" case expects 0 for both ends.
        if (item.start)
            xml += QByteArray("<start>") + item.start + "</start>";
        if (item.end)
            xml += QByteArray("<end>") + item.end + "</end>";
        xml += "</" + tag + ">";
    }
    xml += "</track>";
    const XMLDocument document = parse(xml);
    const XMLNode clip = document.rootElement().children().value(c.clipIndex);

    // No case expects 12345, so a range that was never written cannot pass by chance.
    qint64 rangeStart = 12345;
    qint64 rangeEnd = 12345;
    const QList<XMLNode> group = TWXMLParser::affectedNodesForClip(clip, &rangeStart, &rangeEnd);
    QStringList expectedIds;
    for (int index : c.group)
        expectedIds.append(QString::number(index));
    EXPECT_EQ(idsOf(group), expectedIds);
    EXPECT_EQ(rangeStart, c.rangeStart);
    EXPECT_EQ(rangeEnd, c.rangeEnd);
    // The two range pointers may be left out; the group must not depend on them.
    EXPECT_EQ(TWXMLParser::affectedNodesForClip(clip), group);
}

// An end or start of -1 ties a clip to the transition beside it. In the first case the clip at
// index 2 has -1 on both sides, and so do the facing ends of its outer neighbours, so all five
// items join and the range runs from 10 to 55. In the second the left clip ends at 25, so it stays
// out and the range begins with the transition at 20. In the chain the clip that starts at 40 is
// not joined, although it touches the one before.
INSTANTIATE_TEST_SUITE_P(
    Tracks,
    AffectedNodesForClip,
    testing::Values(
        GroupCase{"joined on both sides",
                  {{"c", "10", "-1"}, {"t", "20", "30"}, {"c", "-1", "-1"}, {"t", "40", "50"}, {"c", "-1", "55"}},
                  2,
                  {0, 1, 2, 3, 4},
                  10,
                  55},
        GroupCase{"left clip ends before the transition",
                  {{"c", "10", "25"}, {"t", "20", "30"}, {"c", "-1", "-1"}, {"t", "40", "50"}, {"c", "-1", "55"}},
                  2,
                  {1, 2, 3, 4},
                  20,
                  55},
        GroupCase{"a lone clip", {{"c", "0", "10"}, {"c", "10", "20"}, {"c", "20", "30"}}, 1, {1}, 10, 20},
        GroupCase{"a chain of three clips",
                  {{"c", "0", "-1"},
                   {"t", "5", "15"},
                   {"c", "-1", "-1"},
                   {"t", "25", "35"},
                   {"c", "-1", "40"},
                   {"c", "40", "50"}},
                  0,
                  {0, 1, 2, 3, 4},
                  0,
                  40},
        GroupCase{"a transition at the track's start", {{"t", "0", "10"}, {"c", "-1", "20"}}, 1, {0, 1}, 0, 20},
        GroupCase{"the track runs out while joined", {{"c", "-1", "-1"}}, 0, {0}, -1, -1},
        GroupCase{"frames missing", {{"c", nullptr, nullptr}}, 0, {0}, 0, 0}));

// The real project files from other tools.

namespace {

// The path is relative to the source folder of the tests, not to the working directory.
QString dataFile(const QString &name)
{
    return testsupport::sourceDir() + QStringLiteral("/../shared/data/xmeml/") + name;
}

class RealXmeml : public testing::Test
{
protected:
    // Skipping or failing an ASSERT here keeps the test body from running, so the tests of this
    // fixture may use document without checking it.
    void SetUp() override
    {
        const QString path = dataFile(QStringLiteral("premiere_example.xml"));
        if (!QFileInfo::exists(path))
            GTEST_SKIP() << "Project files from other tools are not present at " << path.toStdString();
        QString error;
        document = XMLDocument::fromFile(path, &error);
        ASSERT_FALSE(document.isNull()) << error.toStdString();
    }

    // Searches at any depth, so clips of the nested sequence are found too; an unknown id gives a
    // null node.
    XMLNode clipItem(const QString &id) const
    {
        return TWXMLParser::nodeForQuery(
            QStringLiteral(".//clipitem[@id=%1]").arg(TWXMLParser::stringLiteralForQuery(id)), document);
    }

    XMLDocument document;
};

} // namespace

// The file has its sequence directly below xmeml, with no project element around it, so the query
// through project and children must find nothing.
TEST_F(RealXmeml, IsASingleSequenceFile)
{
    const XMLNode sequence = TWXMLParser::nodeForQuery(QStringLiteral("./xmeml[1]/sequence[1]"), document);
    ASSERT_FALSE(sequence.isNull());
    EXPECT_TRUE(
        TWXMLParser::nodesForQuery(QStringLiteral("./xmeml[1]/project[1]/children[1]//sequence"), document).isEmpty());
    EXPECT_EQ(TWXMLParser::nameForNode(sequence), QStringLiteral("sc01_sh010_layerA"));
    EXPECT_EQ(TWXMLParser::uuidForNode(sequence), QStringLiteral("5ea30a6b-552f-4722-be92-6dfdb66c97e6"));
    EXPECT_EQ(TWXMLParser::idAttributeForNode(sequence), QStringLiteral("sequence-1"));
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./timecode[1]/displayformat[1]/text()"), sequence),
              QStringLiteral("NDF"));
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./timecode[1]/rate[1]/timebase[1]/text()"), sequence),
              QStringLiteral("30"));

    // The sequences that have a name: the file's own and the one nested in a clip item.
    const QList<XMLNode> named = TWXMLParser::nodesForQuery(QStringLiteral(".//sequence/name[1]/.."), document);
    // Two of the four sequences in the file have a name. The /.. step leads from a name back to
    // its sequence, which leaves out the other two.
    ASSERT_EQ(named.size(), 2);
    EXPECT_EQ(named[0].xPath(), QStringLiteral("/xmeml[1]/sequence[1]"));
    EXPECT_EQ(named[1].xPath(),
              QStringLiteral("/xmeml[1]/sequence[1]/media[1]/video[1]/track[2]/clipitem[4]/sequence[1]"));
    EXPECT_EQ(TWXMLParser::nameForNode(named[1]), QStringLiteral("sc01_sh010_anim"));
    EXPECT_EQ(TWXMLParser::nodesForQuery(QStringLiteral(".//sequence"), document).size(), 4);
}

TEST_F(RealXmeml, CountsClipItemsAndFileUses)
{
    // Counts from the document node, so paths that begin with ./xmeml and those that begin with
    // /xmeml start at the same place.
    const auto count = [this](const QString &query) { return TWXMLParser::nodesForQuery(query, document).size(); };
    EXPECT_EQ(count(QStringLiteral("./xmeml[1]/sequence[1]/media[1]/video[1]/track")), 4);
    EXPECT_EQ(count(QStringLiteral("./xmeml[1]/sequence[1]/media[1]/video[1]/track/clipitem")), 8);
    EXPECT_EQ(count(QStringLiteral("./xmeml[1]/sequence[1]/media[1]/audio[1]/track/clipitem")), 14);
    // The 8 video and 14 audio items above make 22; the other 4 lie elsewhere, such as in the
    // sequence nested within a clip item.
    EXPECT_EQ(count(QStringLiteral(".//clipitem")), 26);
    const QString file = TWXMLParser::stringLiteralForQuery(QStringLiteral("file-1"));
    EXPECT_EQ(
        count(QStringLiteral("./xmeml[1]/sequence[1]/media[1]/video[1]/track/clipitem/file[1][@id=%1]").arg(file)), 3);
    EXPECT_EQ(count(QStringLiteral("/xmeml[1]/sequence[1]/media[1]/audio[1]/track/clipitem/file[1][@id=%1]").arg(file)),
              6);

    const QList<XMLNode> videoClips = TWXMLParser::nodesForQuery(
        QStringLiteral("./xmeml[1]/sequence[1]/media[1]/video[1]/track/clipitem"), document);
    QStringList ids;
    for (const XMLNode &clip : videoClips)
        ids.append(TWXMLParser::idAttributeForNode(clip));
    // Document order, track by track, which is why clipitem-10 comes straight after clipitem-5. It
    // is therefore videoClips[5], whose name is checked next.
    EXPECT_EQ(ids,
              (QStringList{"clipitem-1",
                           "clipitem-2",
                           "clipitem-3",
                           "clipitem-4",
                           "clipitem-5",
                           "clipitem-10",
                           "clipitem-11",
                           "clipitem-12"}));
    EXPECT_EQ(TWXMLParser::nameForNode(videoClips[5], true), QStringLiteral("test_title"));

    QStringList files;
    // Covers the whole way from the raw pathurl text to a file path, with the drive letter and the
    // leading slash kept.
    for (const QString &url : TWXMLParser::stringValuesForQuery(QStringLiteral(".//pathurl"), document))
        files.append(TWXMLParser::filenameFromPathURLString(url));
    EXPECT_EQ(files,
              (QStringList{"/D:/media/sc01_sh010_anim.mov",
                           "/D:/media/sc01_sh020_anim.mov",
                           "/D:/media/sc01_sh030_anim.mov",
                           "/D:/media/sc01_master_layerA_sh030_temp.mov",
                           "/D:/media/sc01_placeholder.wav",
                           "/D:/media/track_08.wav"}));
}

TEST_F(RealXmeml, FindsTheMarkersAndTheirContext)
{
    // The three arrays below run in parallel with this list, which is in document order: the
    // markers inside the media element come before those the sequence holds itself.
    const QList<XMLNode> markers = TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), document);
    ASSERT_EQ(markers.size(), 5);
    // The second entry is one path written as two adjacent literals; the parentheses mark that no
    // comma is missing between them.
    const char *const paths[] = {
        "/xmeml[1]/sequence[1]/media[1]/video[1]/track[2]/clipitem[3]/marker[1]",
        ("/xmeml[1]/sequence[1]/media[1]/video[1]/track[2]/clipitem[4]/sequence[1]/media[1]/video[1]/track[1]/"
         "clipitem[2]/marker[1]"),
        "/xmeml[1]/sequence[1]/marker[1]",
        "/xmeml[1]/sequence[1]/marker[2]",
        "/xmeml[1]/sequence[1]/marker[3]",
    };
    // nullptr stands for a marker without a name. The lookup is limited to the marker's own child.
    const char *const names[] = {nullptr, nullptr, "My MArker 1", "dsf", nullptr};
    const char *const ins[] = {"73", "73", "113", "492", "298"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(markers[i].xPath(), QString::fromLatin1(paths[i]));
        EXPECT_EQ(TWXMLParser::nameForNode(markers[i], true), expected(names[i]));
        EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./in[1]/text()"), markers[i]),
                  QString::fromLatin1(ins[i]));
    }
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./comment[1]/text()"), markers[2]),
              QStringLiteral("so, this happened"));

    // The marker in the nested sequence belongs to clipitem-7 of sequence-2, inside clipitem-5.
    const XMLNode nested = markers[1];
    EXPECT_EQ(TWXMLParser::idAttributeForNode(TWXMLParser::node(nested, QStringLiteral("clipitem"))),
              QStringLiteral("clipitem-7"));
    // The nearest sequence wins: the marker also lies inside the outer sequence-1, but sequence-2
    // is met first.
    EXPECT_EQ(TWXMLParser::idAttributeForNode(TWXMLParser::node(nested, QStringLiteral("sequence"))),
              QStringLiteral("sequence-2"));
    // The track lies between the marker's clip item and its sequence, so this limit ends the climb
    // before a sequence is reached.
    EXPECT_TRUE(TWXMLParser::node(nested, QStringLiteral("sequence"), QStringList{"track"}).isNull());
}

TEST_F(RealXmeml, JoinsTrackItemsThroughTransitions)
{
    struct Case
    {
        const char *clip;
        QStringList group;
        qint64 rangeStart;
        qint64 rangeEnd;
    };
    // Starting from either side of a transition gives the same group and range, as the first two
    // rows show. clipitem-4 has a transition but no clip joined beyond it, so the range ends with
    // the transition's side at 557. clipitem-1 is joined to nothing and keeps its own range.
    const Case cases[] = {
        {"clipitem-11", {"clipitem-11", "transitionitem", "clipitem-12"}, 956, 1246},
        {"clipitem-12", {"clipitem-11", "transitionitem", "clipitem-12"}, 956, 1246},
        {"clipitem-4", {"clipitem-4", "transitionitem"}, 322, 557},
        {"clipitem-1", {"clipitem-1"}, 536, 636},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip);
        qint64 rangeStart = 0;
        qint64 rangeEnd = 0;
        const QList<XMLNode> group
            = TWXMLParser::affectedNodesForClip(clipItem(QString::fromLatin1(c.clip)), &rangeStart, &rangeEnd);
        // The transitions have no id, so idsOf() lists them by element name.
        EXPECT_EQ(idsOf(group), c.group);
        EXPECT_EQ(rangeStart, c.rangeStart);
        EXPECT_EQ(rangeEnd, c.rangeEnd);
    }
}

TEST(RealXmemlTrack, ReadsTheMinimalSequence)
{
    const QString path = dataFile(QStringLiteral("sample_just_track.xml"));
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "Project files from other tools are not present at " << path.toStdString();
    const XMLDocument document = XMLDocument::fromFile(path);
    ASSERT_FALSE(document.isNull());
    const XMLNode sequence = TWXMLParser::nodeForQuery(QStringLiteral("./xmeml[1]/sequence[1]"), document);
    EXPECT_EQ(TWXMLParser::nameForNode(sequence, true), QStringLiteral("sc01_sh010_layerA"));
    EXPECT_EQ(TWXMLParser::uuidForNode(sequence), QStringLiteral("5ea30a6b-552f-4722-be92-6dfdb66c97e6"));
    // The sequence here has no clip items at all, so the query gives an empty list.
    EXPECT_TRUE(TWXMLParser::nodesForQuery(QStringLiteral(".//clipitem"), sequence).isEmpty());
    // Without /text() the value is that of the element itself, which for plain content is the same
    // text.
    EXPECT_EQ(TWXMLParser::stringValueForQuery(QStringLiteral("./labels[1]/label2[1]"), sequence),
              QStringLiteral("Forest"));
}

// Our counts on the files from other tools agree with xmllint's.
TEST(RealXmemlPeer, CountsAgreeWithXmllint)
{
    if (!testsupport::haveTool(QStringLiteral("xmllint")))
        GTEST_SKIP() << "xmllint is not installed";
    // The paths are absolute, so they mean the same to both programs whatever the context node.
    // They mix quotes, predicates, a parent step and attributes, and each must still be valid when
    // wrapped in count().
    const QStringList queries{
        QStringLiteral("//clipitem"),
        QStringLiteral("//sequence/name[1]/.."),
        QStringLiteral("/xmeml/sequence/media/video/track/clipitem[start='-1' or end='-1']"),
        QStringLiteral("//transitionitem"),
        QStringLiteral("//marker[name]"),
        QStringLiteral("//file[pathurl]"),
        QStringLiteral("//*[@id]"),
        QStringLiteral("//clipitem[file/@id=\"file-1\"]/name"),
        QStringLiteral("//rate[ntsc='FALSE']/timebase[text()='30']"),
    };
    // A missing file ends the test at once, so sample_just_track.xml is not looked at when the
    // first file is absent.
    for (const QString &name : {QStringLiteral("premiere_example.xml"), QStringLiteral("sample_just_track.xml")}) {
        const QString path = dataFile(name);
        if (!QFileInfo::exists(path))
            GTEST_SKIP() << "Project files from other tools are not present at " << path.toStdString();
        const XMLDocument document = XMLDocument::fromFile(path);
        ASSERT_FALSE(document.isNull());
        for (const QString &query : queries) {
            SCOPED_TRACE((name + QStringLiteral(": ") + query).toStdString());
            const testsupport::ProcessResult peer = testsupport::run(
                QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("count(%1)").arg(query), path});
            // Needed before the comparison: a failed run may print no number, and toInt() would
            // read that as 0, which an empty result of ours would match.
            ASSERT_EQ(peer.exitCode, 0) << peer.standardError.toStdString();
            EXPECT_EQ(TWXMLParser::nodesForQuery(query, document).size(),
                      QString::fromUtf8(peer.standardOutput).trimmed().toInt());
        }
    }
}
