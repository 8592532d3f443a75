/*
 * Checks the XML document and node classes: navigation, XPath queries, the paths nodes report, use
 * from several threads, and input that must be refused. The navigation, query and threading tests
 * share one sample, parsed afresh by projectDocument(), and their expected values rest on its
 * element order, ids and repeated names. The refusal tests build their own input, as bytes or as
 * temporary files, and look at both the null document and the error text.
 */
#include "XMLTree.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

using platform::XMLDocument;
using platform::XMLNode;

namespace {

// The top children element holds bin, sequence, bin, and seq-3 has two names, so position and
// same-name index differ. Changing an element here changes the paths expected below.
const char *const kProject = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5">
  <project>
    <name>Show</name>
    <children>
      <bin><name>Bin A</name></bin>
      <sequence id="seq-1"><name>One</name><!-- first --></sequence>
      <bin>
        <name>Bin B</name>
        <children>
          <sequence id="seq-2"><name>Two</name></sequence>
          <sequence id="seq-3"><name>Three</name><name>Again</name></sequence>
        </children>
      </bin>
    </children>
  </project>
</xmeml>
)";

// A fatal ASSERT can only stand in a function returning void, so a failed parse is recorded here
// and the null document still goes back to the caller, which must check it.
XMLDocument projectDocument()
{
    QString error;
    const XMLDocument document = XMLDocument::fromData(kProject, &error);
    EXPECT_FALSE(document.isNull()) << error.toStdString();
    return document;
}

} // namespace

TEST(XMLTree, ReadsTheTreeWithoutBlankText)
{
    const XMLDocument document = projectDocument();
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document.kind(), XMLNode::Kind::Document);

    const XMLNode root = document.rootElement();
    EXPECT_EQ(root.kind(), XMLNode::Kind::Element);
    EXPECT_EQ(root.name(), QStringLiteral("xmeml"));
    EXPECT_EQ(root.parent(), document);
    EXPECT_EQ(root.attributeForName(QStringLiteral("version")).stringValue(), QStringLiteral("5"));
    EXPECT_TRUE(root.attributeForName(QStringLiteral("missing")).isNull());

    // The whitespace between elements is not kept, so siblings are the elements themselves.
    const QList<XMLNode> children = document.nodesForXPath(QStringLiteral("/xmeml/project/children"));
    ASSERT_EQ(children.size(), 1);
    const QList<XMLNode> items = children.first().children();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].name(), QStringLiteral("bin"));
    EXPECT_EQ(items[1].name(), QStringLiteral("sequence"));
    EXPECT_EQ(items[0].nextSibling(), items[1]);
    EXPECT_EQ(items[2].previousSibling(), items[1]);
    EXPECT_TRUE(items[0].previousSibling().isNull());
    EXPECT_TRUE(items[2].nextSibling().isNull());
    EXPECT_EQ(items[1].stringValue(), QStringLiteral("One"));
    EXPECT_EQ(items[1].children().last().kind(), XMLNode::Kind::Comment);
}

TEST(XMLTree, NodesOutliveTheirDocumentObject)
{
    XMLNode name;
    {
        const XMLDocument document = projectDocument();
        // value(0) gives a null node when nothing is found, which the check after the block
        // catches. The document object is destroyed at the closing brace, so the later reads need
        // the tree to outlive it.
        name = document.nodesForXPath(QStringLiteral("//sequence[@id='seq-2']/name")).value(0);
    }
    ASSERT_FALSE(name.isNull());
    EXPECT_EQ(name.stringValue(), QStringLiteral("Two"));
    EXPECT_EQ(name.parent().parent().parent().name(), QStringLiteral("bin"));
}

struct PathCase
{
    const char *query;
    const char *path;
};

class XMLTreePath : public testing::TestWithParam<PathCase>
{
};

TEST_P(XMLTreePath, IndexesEveryStep)
{
    const XMLDocument document = projectDocument();
    const QList<XMLNode> nodes = document.nodesForXPath(QString::fromUtf8(GetParam().query));
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes.first().xPath(), QString::fromUtf8(GetParam().path));
    // The path finds the node again.
    if (nodes.first().kind() != XMLNode::Kind::Document) {
        // value(0) turns a path that finds nothing into a null node, which fails the comparison
        // instead of reading past the list.
        EXPECT_EQ(document.nodesForXPath(nodes.first().xPath()).value(0), nodes.first());
    }
}

// Each element step carries its position among siblings of the same name, counted from 1 and
// written even for an only one. For seq-3 the outer step is bin[2], although that bin is the third
// child, because the sequence between the bins is not counted. Attributes get no index, and the
// document itself is a lone slash.
INSTANTIATE_TEST_SUITE_P(
    Nodes,
    XMLTreePath,
    testing::Values(
        PathCase{".", "/"},
        PathCase{"/xmeml", "/xmeml[1]"},
        PathCase{"//sequence[@id='seq-1']", "/xmeml[1]/project[1]/children[1]/sequence[1]"},
        PathCase{"//sequence[@id='seq-3']", "/xmeml[1]/project[1]/children[1]/bin[2]/children[1]/sequence[2]"},
        PathCase{"//sequence[@id='seq-3']/name[2]",
                 "/xmeml[1]/project[1]/children[1]/bin[2]/children[1]/sequence[2]/name[2]"},
        PathCase{"//sequence[@id='seq-2']/@id", "/xmeml[1]/project[1]/children[1]/bin[2]/children[1]/sequence[1]/@id"},
        PathCase{"/xmeml/project/name/text()", "/xmeml[1]/project[1]/name[1]/text()[1]"},
        PathCase{"//comment()", "/xmeml[1]/project[1]/children[1]/sequence[1]/comment()[1]"}));

TEST(XMLTree, QueriesReportErrorsAndNonNodeResults)
{
    const XMLDocument document = projectDocument();
    QString error;
    EXPECT_TRUE(document.nodesForXPath(QStringLiteral("//sequence[@id="), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(document.nodesForXPath(QStringLiteral("frobnicate(//sequence)"), &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Unregistered function"))) << error.toStdString();
    EXPECT_TRUE(document.nodesForXPath(QStringLiteral("count(//sequence)"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // The error string still comes from the failed queries above, so finding it empty afterwards
    // shows that a successful query clears it.
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("//sequence"), &error).size(), 3);
    EXPECT_TRUE(error.isEmpty());
    // A null node finds nothing, without an error.
    EXPECT_TRUE(XMLNode().nodesForXPath(QStringLiteral("//sequence"), &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
}

TEST(XMLTree, RefusesWhatIsNotWellFormed)
{
    QString error;
    EXPECT_TRUE(XMLDocument::fromData("<xmeml><sequence></xmeml>", &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("Line 1")));
    EXPECT_TRUE(XMLDocument::fromData(QByteArray(), &error).isNull());
    EXPECT_TRUE(XMLDocument::fromFile(QStringLiteral("/nonexistent/project.xml"), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST(XMLTree, NeverReadsExternalEntitiesOrDTDs)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("xxe"));
    const QString secretPath = folder + QStringLiteral("/secret.txt");
    ASSERT_TRUE(testsupport::writeFile(secretPath, "TOPSECRET"));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/extra.dtd"), "<!ENTITY dtdvalue \"FROMDTD\">"));
    // The three references in the name would take in a local file, a network resource and a value
    // from the external DTD. Adjacent literals join before the plus signs apply.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE xmeml SYSTEM \"extra.dtd\" [\n"
                           "  <!ENTITY secret SYSTEM \"file://"
                           + QFile::encodeName(secretPath)
                           + "\">\n"
                             "  <!ENTITY remote SYSTEM \"http://127.0.0.1:9/remote.xml\">\n"
                             "]>\n"
                             "<xmeml><name>a&secret;b&remote;&dtdvalue;c</name></xmeml>\n";
    const QString path = folder + QStringLiteral("/project.xml");
    ASSERT_TRUE(testsupport::writeFile(path, xml));

    // A DTD that declares entities is refused outright, with the parse error callers report.
    QString error;
    EXPECT_TRUE(XMLDocument::fromFile(path, &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("Line 3: The document declares entities"))) << error.toStdString();
}

// Entities nested inside each other expand to vast text on reading (a 2 MB project took 12 s and 5.9 GB to
// read one value). Any declaration is refused at once; a document type without declarations still reads.
TEST(XMLTree, RefusesDocumentsThatDeclareEntities)
{
    // l0 is three letters and each level from 1 to 11 refers ten times to the one below, so l11
    // would expand to 10^11 copies, about 300 GB, from under a kilobyte of XML.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml [\n <!ENTITY l0 \"lol\">\n";
    for (int level = 1; level < 12; ++level) {
        laughs += " <!ENTITY l" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&l" + QByteArray::number(level - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<xmeml><name>&l11;</name></xmeml>\n";
    // The last two never use what they declare, a parameter entity and an unparsed entity tied to
    // a notation, so the declaration alone has to be enough for a refusal.
    const QByteArray cases[] = {
        laughs,
        "<!DOCTYPE xmeml [<!ENTITY % p \"x\">]><xmeml/>",
        "<!DOCTYPE xmeml [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><xmeml/>",
    };
    for (const QByteArray &xml : cases) {
        QString error;
        EXPECT_TRUE(XMLDocument::fromData(xml, &error).isNull()) << xml.left(80).toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("declares entities"))) << error.toStdString();
    }
    QString error;
    const XMLDocument plain = XMLDocument::fromData(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml>\n<xmeml><name>a &amp; b</name></xmeml>", &error);
    ASSERT_FALSE(plain.isNull()) << error.toStdString();
    EXPECT_EQ(plain.rootElement().stringValue(), QStringLiteral("a & b"));
}

// Four threads each parse their own document 50 times while querying one shared tree. The shared
// document and the counter are captured by reference and stay valid because the threads are joined
// before the test returns.
TEST(XMLTree, ParsesAndQueriesFromSeveralThreads)
{
    const XMLDocument shared = projectDocument();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, &mismatches] {
            for (int i = 0; i < 50; ++i) {
                const XMLDocument own = XMLDocument::fromData(kProject);
                // The [1] applies within each sequence, not to the whole result, so this finds
                // One, Two and Three and skips Again.
                const QList<XMLNode> sequences = shared.nodesForXPath(QStringLiteral("//sequence/name[1]"));
                if (own.isNull() || sequences.size() != 3 || sequences[2].stringValue() != QStringLiteral("Three")
                    || sequences[2].parent().xPath()
                           != QStringLiteral("/xmeml[1]/project[1]/children[1]/bin[2]/children[1]/sequence[2]"))
                    ++mismatches;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// libxml2 compares each attribute of an element with all those before it: 40,000 attributes on one element took
// 3 s to read and 200,000 minutes. More than a few thousand on one element are refused before any parsing, naming the
// file and the reason; attributes spread over many elements, and quotes outside tags, are not counted against it.
TEST(XMLTree, RefusesAnElementWithTooManyAttributes)
{
    // Builds one element with attributes a0, a1 and so on. The names must differ, because a
    // repeated attribute name is not well-formed and would fail for a reason other than the count.
    const auto element = [](int attributes) {
        QByteArray tag = "<clip";
        for (int i = 0; i < attributes; ++i)
            tag += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
        return tag + "/>";
    };
    const auto document = [](const QByteArray &body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml>\n" + body + "\n</xmeml>\n";
    };
    QByteArray spread;
    // 2,000 elements of ten attributes make 20,000, four times the limit, with no element near it.
    // Names may start again at a0 in each element.
    for (int i = 0; i < 2000; ++i)
        spread += element(10);
    const QByteArray quotes(40000, '"');
    // The byte order mark comes first, then the text as 16-bit units. The content is ASCII, so
    // each byte becomes one unit and the length doubles. The temporary string lives until the full
    // expression ends, after QByteArray has copied it.
    const QByteArray manyInUtf16
        = QByteArray("\xFF\xFE", 2)
          + QByteArray(reinterpret_cast<const char *>(QString::fromUtf8(document(element(40000))).utf16()),
                       document(element(40000)).size() * 2);
    struct Case
    {
        const char *what;
        QByteArray xml;
        bool reads;
    };
    // 5,000 is the highest count that must load. The quotes are there because simply counting
    // quote characters would mistake text, comments and CDATA for attributes.
    const Case cases[] = {
        {"40,000 attributes", document(element(40000)), false},
        {"200,000 attributes", document(element(200000)), false},
        {"40,000 attributes in UTF-16", manyInUtf16, false},
        {"5,000 attributes", document(element(5000)), true},
        {"20,000 attributes over 2,000 elements", document(spread), true},
        {"40,000 quotes in text, a comment and CDATA",
         document("<name>" + quotes + "</name><!-- " + quotes + " --><name><![CDATA[" + quotes + "]]></name>"),
         true},
    };
    const QString folder = testsupport::makeTempDir(QStringLiteral("attributes"));
    for (const Case &c : cases) {
        const QString path = folder + QStringLiteral("/project.xml");
        ASSERT_TRUE(testsupport::writeFile(path, c.xml));
        // The limit has to hold in both parsing modes.
        for (const auto parsing : {XMLDocument::Parsing::Strict, XMLDocument::Parsing::Lenient}) {
            QString error;
            const XMLDocument read = XMLDocument::fromFile(path, &error, parsing);
            EXPECT_EQ(!read.isNull(), c.reads) << c.what << ": " << error.toStdString();
            if (!c.reads) {
                EXPECT_TRUE(error.startsWith(QStringLiteral("“project.xml”: Line 4: An element has more than 5000 "
                                                            "attributes")))
                    << c.what << ": " << error.toStdString();
            }
        }
    }
    const XMLDocument most = XMLDocument::fromData(document(element(5000)));
    ASSERT_FALSE(most.isNull());
    EXPECT_EQ(most.rootElement().children().value(0).attributes().size(), 5000);
}
