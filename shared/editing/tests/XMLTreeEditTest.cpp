#include "XMLTree.h"

#include "FileSizeLimit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using platform::XMLDocument;
using platform::XMLNode;

namespace {

XMLDocument parseDocument(const QByteArray &xml, XMLDocument::Parsing parsing = XMLDocument::Parsing::Strict)
{
    QString error;
    XMLDocument document = XMLDocument::fromData(xml, &error, parsing);
    EXPECT_FALSE(document.isNull()) << error.toStdString();
    return document;
}

QStringList names(const QList<XMLNode> &nodes)
{
    QStringList result;
    for (const XMLNode &node : nodes)
        result.append(node.kind() == XMLNode::Kind::Element ? node.name() : node.stringValue());
    return result;
}

QStringList valuesOf(const XMLNode &context, const char *query)
{
    QStringList result;
    for (const XMLNode &node : context.nodesForXPath(QString::fromLatin1(query)))
        result.append(node.stringValue());
    return result;
}

QString premiereExample()
{
    return testsupport::sourceDir() + QStringLiteral("/../shared/data/xmeml/premiere_example.xml");
}

// Canonical XML of a file as xmllint writes it: attribute order, quotes and empty elements no longer differ.
QByteArray canonical(const QString &path)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--c14n"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

const char *const kTrack = "<track><a/><b/><c/></track>";

} // namespace

TEST(XMLTreeEdit, MovesCopiesAndRemovesNodesKeepingQueriesInOrder)
{
    XMLDocument document = parseDocument(kTrack);
    XMLNode track = document.rootElement();
    XMLNode a = track.childAtIndex(0);
    XMLNode c = track.childAtIndex(2);

    // Moving the first child to the end: the queries see the new order at once.
    EXPECT_EQ(track.addChild(a), a);
    EXPECT_EQ(names(document.nodesForXPath(QStringLiteral("/track/*"))), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(a.index(), 2);

    // A copy has no parent until inserted; the original stays where it is.
    XMLNode copyOfC = c.copy();
    EXPECT_TRUE(copyOfC.parent().isNull());
    EXPECT_EQ(copyOfC.rootDocument(), document);
    EXPECT_EQ(track.insertChild(copyOfC, 0), copyOfC);
    EXPECT_EQ(names(document.nodesForXPath(QStringLiteral("/track/*"))), (QStringList{"c", "b", "c", "a"}));
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("(/track/c)[1]")).value(0), copyOfC);

    // Siblings before and after a node.
    XMLNode b = track.childAtIndex(1);
    EXPECT_FALSE(b.insertSiblingBefore(document.createElement(QStringLiteral("x"))).isNull());
    EXPECT_FALSE(b.insertSiblingAfter(document.createElement(QStringLiteral("y"), QStringLiteral("why"))).isNull());
    EXPECT_EQ(names(track.children()), (QStringList{"c", "x", "b", "y", "c", "a"}));
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("/track/y")).value(0).stringValue(), QStringLiteral("why"));

    // A removed node lives on, outside the tree, and can come back.
    XMLNode removed = track.removeChildAtIndex(2);
    EXPECT_EQ(removed, b);
    EXPECT_TRUE(b.parent().isNull());
    EXPECT_TRUE(document.nodesForXPath(QStringLiteral("//b")).isEmpty());
    EXPECT_TRUE(track.removeChildAtIndex(10).isNull());
    EXPECT_EQ(track.insertChild(b, 5), b);
    EXPECT_EQ(names(document.nodesForXPath(QStringLiteral("//*[parent::track]"))),
              (QStringList{"c", "x", "y", "c", "a", "b"}));
    EXPECT_EQ(document.rootElement().xmlString(), QStringLiteral("<track><c/><x/><y>why</y><c/><a/><b/></track>"));
}

TEST(XMLTreeEdit, RefusesEditsThatBreakTheTree)
{
    XMLDocument document = parseDocument("<bin><children><clip/></children></bin>");
    XMLNode bin = document.rootElement();
    XMLNode children = bin.childAtIndex(0);
    XMLNode clip = children.childAtIndex(0);

    EXPECT_TRUE(children.addChild(bin).isNull()) << "an ancestor below its descendant";
    EXPECT_TRUE(bin.addChild(bin).isNull()) << "a node inside itself";
    EXPECT_TRUE(clip.insertChild(document.createElement(QStringLiteral("x")), 1).isNull()) << "index out of range";
    EXPECT_TRUE(document.addChild(document.createElement(QStringLiteral("second"))).isNull()) << "a second root";
    EXPECT_TRUE(bin.insertSiblingAfter(document.createElement(QStringLiteral("second"))).isNull());
    EXPECT_TRUE(bin.addChild(XMLNode()).isNull());
    EXPECT_TRUE(XMLNode().addChild(clip).isNull());
    EXPECT_TRUE(bin.attributeForName(QStringLiteral("none")).addChild(clip).isNull());
    EXPECT_FALSE(bin.setAttribute(QString(), QStringLiteral("v")));
    EXPECT_FALSE(bin.setAttribute(QStringLiteral("1bad"), QStringLiteral("v")));
    EXPECT_TRUE(document.createElement(QStringLiteral("a b")).isNull());
    EXPECT_FALSE(document.setStringValue(QStringLiteral("x")));
    EXPECT_EQ(document.rootElement().xmlString(), QStringLiteral("<bin><children><clip/></children></bin>"));
}

TEST(XMLTreeEdit, NodesFromAnotherDocumentAreCopiedIn)
{
    XMLDocument project = parseDocument("<xmeml><project><children/></project></xmeml>");
    XMLNode children = project.nodesForXPath(QStringLiteral("//children")).value(0);

    QString error;
    XMLNode bin;
    {
        bin = XMLNode::elementFromText(QStringLiteral("<bin><name>Caf\u00e9 &amp; \"Co\"</name><uuid>B1</uuid></bin>"),
                                       &error);
        ASSERT_FALSE(bin.isNull()) << error.toStdString();
    }
    const XMLNode inserted = children.addChild(bin);
    ASSERT_FALSE(inserted.isNull());
    EXPECT_NE(inserted, bin);
    EXPECT_EQ(inserted.rootDocument(), project);
    EXPECT_EQ(valuesOf(project, "//bin[uuid='B1']/name"), QStringList{QStringLiteral("Caf\u00e9 & \"Co\"")});
    // The original stays in its own document.
    EXPECT_EQ(bin.rootDocument().nodesForXPath(QStringLiteral("/bin")).value(0), bin);

    EXPECT_TRUE(XMLNode::elementFromText(QStringLiteral("<a><b></a>"), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(XMLNode::elementFromText(QStringLiteral("plain text"), &error).isNull());

    // A whole document copies into a new one; changing the copy leaves the original alone.
    XMLNode copied = project.copy();
    ASSERT_EQ(copied.kind(), XMLNode::Kind::Document);
    copied.nodesForXPath(QStringLiteral("//bin")).value(0).detach();
    EXPECT_TRUE(copied.nodesForXPath(QStringLiteral("//bin")).isEmpty());
    EXPECT_EQ(project.nodesForXPath(QStringLiteral("//bin")).size(), 1);
}

TEST(XMLTreeEdit, SetsTextAndAttributesAsTheyStand)
{
    XMLDocument document = parseDocument("<clip id=\"c1\" note=\"x\"><name>Old<b>bold</b></name><!--c--></clip>");
    XMLNode clip = document.rootElement();
    XMLNode name = clip.childAtIndex(0);
    XMLNode bold = name.childAtIndex(1);

    EXPECT_TRUE(name.setStringValue(QStringLiteral("A & B <C> &amp;")));
    EXPECT_EQ(name.stringValue(), QStringLiteral("A & B <C> &amp;"));
    EXPECT_EQ(name.childCount(), 1);
    // The replaced child is still usable.
    EXPECT_EQ(bold.stringValue(), QStringLiteral("bold"));
    EXPECT_TRUE(bold.parent().isNull());

    EXPECT_TRUE(clip.setAttribute(QStringLiteral("id"), QStringLiteral("say \"&\"")));
    EXPECT_TRUE(clip.setAttribute(QStringLiteral("new"), QStringLiteral("<1>")));
    XMLNode note = clip.attributeForName(QStringLiteral("note"));
    EXPECT_TRUE(clip.removeAttributeForName(QStringLiteral("note")));
    EXPECT_FALSE(clip.removeAttributeForName(QStringLiteral("note")));
    EXPECT_EQ(note.stringValue(), QStringLiteral("x"));
    EXPECT_EQ(names(clip.attributes()), (QStringList{"say \"&\"", "<1>"}));
    EXPECT_TRUE(clip.attributeForName(QStringLiteral("new")).setStringValue(QStringLiteral("a&b")));
    EXPECT_TRUE(clip.children().last().setStringValue(QStringLiteral("comment -")));
    EXPECT_TRUE(name.setStringValue(QString()));
    EXPECT_EQ(name.childCount(), 0);

    EXPECT_EQ(clip.xmlString(),
              QStringLiteral("<clip id=\"say &quot;&amp;&quot;\" new=\"a&amp;b\"><name/><!--comment --->"
                             "</clip>"));
    // The attribute query finds the new value.
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("/clip[@new='a&b']")).value(0), clip);
}

TEST(XMLTreeEdit, EditsInsideADetachedSubtreeKeepDocumentOrder)
{
    XMLDocument document = parseDocument("<s><t><a/><b/><c/></t><u/></s>");
    XMLNode t = document.nodesForXPath(QStringLiteral("/s/t")).value(0);
    ASSERT_TRUE(t.detach());
    // Inside the detached subtree, move "a" behind "c": the query order follows the new places.
    t.addChild(t.childAtIndex(0));
    EXPECT_EQ(names(t.nodesForXPath(QStringLiteral("./*"))), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(names(t.nodesForXPath(QStringLiteral("./a | ./b"))), (QStringList{"b", "a"}));
    // Back into the tree, behind "u".
    document.rootElement().addChild(t);
    EXPECT_EQ(names(document.nodesForXPath(QStringLiteral("//*"))), (QStringList{"s", "u", "t", "b", "c", "a"}));
}

TEST(XMLTreeEdit, EmptyDocumentTakesARootElement)
{
    XMLDocument document = XMLDocument::emptyDocument();
    ASSERT_FALSE(document.isNull());
    EXPECT_TRUE(document.rootElement().isNull());
    XMLNode root = document.createElement(QStringLiteral("xmeml"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("5"));
    EXPECT_TRUE(document.setRootElement(root));
    root.addChild(document.createElement(QStringLiteral("bin"), QStringLiteral("\u00e9")));
    EXPECT_EQ(
        document.xmlString(),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmeml version=\"5\"><bin>\u00e9</bin></xmeml>\n"));
    // Replacing the root keeps the old one usable.
    EXPECT_TRUE(document.setRootElement(XMLNode::elementFromText(QStringLiteral("<other/>"))));
    EXPECT_EQ(document.rootElement().name(), QStringLiteral("other"));
    EXPECT_TRUE(root.parent().isNull());
    EXPECT_EQ(root.childCount(), 1);
}

TEST(XMLTreeEdit, KeepsTheDoctypeCDATAAndEncodingWhenSaved)
{
    const QByteArray latin1 = QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE xmeml>\n"
                                         "<xmeml><name><![CDATA[a < b & c]]></name><clip>Caf")
                              + char(0xE9) + "</clip></xmeml>\n";
    XMLDocument document = parseDocument(latin1);
    EXPECT_EQ(valuesOf(document, "/xmeml/name"), QStringList{QStringLiteral("a < b & c")});
    EXPECT_EQ(valuesOf(document, "/xmeml/clip"), QStringList{QStringLiteral("Caf\u00e9")});
    document.rootElement().addChild(document.createElement(QStringLiteral("added"), QStringLiteral("\u00fc")));

    const QString folder = testsupport::makeTempDir(QStringLiteral("doctype"));
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty);
        const QString path = folder + (pretty ? QStringLiteral("/pretty.xml") : QStringLiteral("/compact.xml"));
        QString error;
        ASSERT_TRUE(document.saveToFile(path, pretty, &error)) << error.toStdString();
        const QByteArray saved = testsupport::readFile(path);
        EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE xmeml>\n"))
            << saved.toStdString();
        EXPECT_TRUE(saved.contains("<![CDATA[a < b & c]]>"));
        EXPECT_TRUE(saved.contains(QByteArray("<added>") + char(0xFC) + "</added>"));
        EXPECT_EQ(saved.contains("\n  <name>"), pretty);
        // Another reader sees the same values.
        if (testsupport::haveTool(QStringLiteral("xmllint"))) {
            const testsupport::ProcessResult read = testsupport::run(
                QStringLiteral("xmllint"),
                {QStringLiteral("--xpath"), QStringLiteral("concat(/xmeml/name, '|', /xmeml/added)"), path});
            EXPECT_EQ(QString::fromUtf8(read.standardOutput).trimmed(), QStringLiteral("a < b & c|\u00fc"));
        }
        // A new file gets the permissions of a plain save.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

TEST(XMLTreeEdit, LenientParsingOpensWhatStrictParsingRefuses)
{
    const QByteArray broken = "<xmeml><bin><name>A & B</name><clip><name>one</name></bin><bin><name>two</name></xmeml>";
    QString error;
    EXPECT_TRUE(XMLDocument::fromData(broken, &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    const XMLDocument lenient = parseDocument(broken, XMLDocument::Parsing::Lenient);
    ASSERT_FALSE(lenient.isNull());
    EXPECT_EQ(lenient.rootElement().name(), QStringLiteral("xmeml"));
    EXPECT_EQ(valuesOf(lenient, "//clip/name"), QStringList{"one"});
    EXPECT_TRUE(valuesOf(lenient, "//bin/name").contains(QStringLiteral("two")));
    // Nothing that could be an element is still refused.
    EXPECT_TRUE(XMLDocument::fromData("just text", &error, XMLDocument::Parsing::Lenient).isNull());
    EXPECT_TRUE(XMLDocument::fromData(QByteArray(), &error, XMLDocument::Parsing::Lenient).isNull());
}

TEST(XMLTreeEdit, LenientParsingStillReadsNoExternalEntities)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("lenient-xxe"));
    const QString secret = folder + QStringLiteral("/secret.txt");
    ASSERT_TRUE(testsupport::writeFile(secret, "TOPSECRET"));
    const QByteArray xml
        = "<!DOCTYPE x [<!ENTITY s SYSTEM \"file://" + QFile::encodeName(secret) + "\">]><x><n>&s;</n><open></x>";
    // Declaring entities is refused in lenient parsing too; nothing of the secret is read.
    QString error;
    EXPECT_TRUE(XMLDocument::fromData(xml, &error, XMLDocument::Parsing::Lenient).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("declares entities"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("TOPSECRET")));
}

TEST(XMLTreeEdit, AFailedSaveLeavesTheOldFileAsItWas)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("failed-save"));
    const QString path = folder + QStringLiteral("/project.xml");
    const QByteArray old = "<?xml version=\"1.0\"?>\n<old/>\n";
    ASSERT_TRUE(testsupport::writeFile(path, old));

    XMLDocument document = parseDocument("<xmeml/>");
    for (int i = 0; i < 200; ++i)
        document.rootElement().addChild(document.createElement(QStringLiteral("clip"), QStringLiteral("text")));

    // Files may not grow beyond 64 bytes while the document is saved.
    QString error;
    bool saved = true;
    ASSERT_TRUE(testsupport::withFileSizeLimit(64, [&] { saved = document.saveToFile(path, true, &error); }));

    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(testsupport::readFile(path), old);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"project.xml"});

    // Into a folder that does not exist nothing is written either.
    EXPECT_FALSE(document.saveToFile(folder + QStringLiteral("/missing/p.xml"), false, &error));

    // Without the limit the save goes through, and the replaced file keeps its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(document.saveToFile(path, true, &error)) << error.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(XMLDocument::fromFile(path).nodesForXPath(QStringLiteral("/xmeml/clip")).size(), 200);
}

// The same three edits made by us and by xmlstarlet give the same canonical XML.
TEST(XMLTreeEdit, EditsMatchXmlstarletOnARealProject)
{
    if (!QFileInfo::exists(premiereExample()))
        GTEST_SKIP() << "Project files from other tools are not present at " << premiereExample().toStdString();
    if (!testsupport::haveTool(QStringLiteral("xmlstarlet")) || !testsupport::haveTool(QStringLiteral("xmllint")))
        GTEST_SKIP() << "xmlstarlet or xmllint is not installed";

    QString error;
    XMLDocument document = XMLDocument::fromFile(premiereExample(), &error);
    ASSERT_FALSE(document.isNull()) << error.toStdString();
    const qsizetype markersBefore = document.nodesForXPath(QStringLiteral("//marker")).size();

    ASSERT_TRUE(document.nodesForXPath(QStringLiteral("(//marker)[1]")).value(0).detach());
    XMLNode secondClip = document.nodesForXPath(QStringLiteral("(//clipitem)[2]")).value(0);
    ASSERT_FALSE(secondClip.isNull());
    ASSERT_FALSE(
        secondClip.insertSiblingAfter(document.createElement(QStringLiteral("note"), QStringLiteral("Caf\u00e9")))
            .isNull());
    XMLNode sequence = document.nodesForXPath(QStringLiteral("/xmeml/sequence")).value(0);
    ASSERT_FALSE(
        sequence.addChild(document.createElement(QStringLiteral("labels"), QStringLiteral("Forest"))).isNull());
    ASSERT_TRUE(sequence.setAttribute(QStringLiteral("id"), QStringLiteral("sequence-9")));
    ASSERT_TRUE(sequence.setAttribute(QStringLiteral("added"), QStringLiteral("yes")));

    // The edited tree answers queries at once.
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("//marker")).size(), markersBefore - 1);
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("(//clipitem)[2]/following-sibling::*[1]")).value(0).name(),
              QStringLiteral("note"));
    EXPECT_EQ(document.nodesForXPath(QStringLiteral("/xmeml/sequence[@id='sequence-9']/*[last()]")).value(0).name(),
              QStringLiteral("labels"));

    const QString folder = testsupport::makeTempDir(QStringLiteral("xmlstarlet"));
    const QString ours = folder + QStringLiteral("/ours.xml");
    ASSERT_TRUE(document.saveToFile(ours, true, &error)) << error.toStdString();
    const XMLDocument readBack = XMLDocument::fromFile(ours, &error);
    ASSERT_FALSE(readBack.isNull()) << error.toStdString();
    EXPECT_EQ(readBack.nodesForXPath(QStringLiteral("//marker")).size(), markersBefore - 1);

    const testsupport::ProcessResult edited = testsupport::run(QStringLiteral("xmlstarlet"),
                                                               {QStringLiteral("ed"),
                                                                QStringLiteral("-d"),
                                                                QStringLiteral("(//marker)[1]"),
                                                                QStringLiteral("-a"),
                                                                QStringLiteral("(//clipitem)[2]"),
                                                                QStringLiteral("-t"),
                                                                QStringLiteral("elem"),
                                                                QStringLiteral("-n"),
                                                                QStringLiteral("note"),
                                                                QStringLiteral("-v"),
                                                                QStringLiteral("Caf\u00e9"),
                                                                QStringLiteral("-s"),
                                                                QStringLiteral("/xmeml/sequence"),
                                                                QStringLiteral("-t"),
                                                                QStringLiteral("elem"),
                                                                QStringLiteral("-n"),
                                                                QStringLiteral("labels"),
                                                                QStringLiteral("-v"),
                                                                QStringLiteral("Forest"),
                                                                QStringLiteral("-u"),
                                                                QStringLiteral("/xmeml/sequence/@id"),
                                                                QStringLiteral("-v"),
                                                                QStringLiteral("sequence-9"),
                                                                QStringLiteral("-s"),
                                                                QStringLiteral("/xmeml/sequence"),
                                                                QStringLiteral("-t"),
                                                                QStringLiteral("attr"),
                                                                QStringLiteral("-n"),
                                                                QStringLiteral("added"),
                                                                QStringLiteral("-v"),
                                                                QStringLiteral("yes"),
                                                                premiereExample()});
    ASSERT_EQ(edited.exitCode, 0) << edited.standardError.toStdString();
    const QString theirs = folder + QStringLiteral("/theirs.xml");
    ASSERT_TRUE(testsupport::writeFile(theirs, edited.standardOutput));

    const QByteArray ourCanonical = canonical(ours);
    EXPECT_FALSE(ourCanonical.isEmpty());
    EXPECT_EQ(ourCanonical, canonical(theirs));
    // Our file still names its document type, as the original did.
    EXPECT_TRUE(
        testsupport::readFile(ours).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"));
}
