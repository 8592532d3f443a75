// The bin tree: child lists, the keyed archive (read back here and by plistutil and Python's plistlib), and the
// range expressions.

#include "PythonPeer.h"
#include "SorrelbyBins.h"
#include "TWBinRangeParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace sorrelby;

// Both ends are included and the direction follows from them: 1 to 3 gives 1, 2, 3 and 10 to 8
// gives 10, 9, 8. Equal ends give a single name.
QStringList numbered(const QString &prefix, int from, int to, const QString &suffix = {})
{
    QStringList names;
    for (int n = from; from <= to ? n <= to : n >= to; n += from <= to ? 1 : -1)
        names.append(prefix + QString::number(n) + suffix);
    return names;
}

TEST(BinRangeParser, ExpandsEveryFormOfExpression)
{
    // The table pins down the limits of the syntax. A step counts from the first number, so 1-10x3
    // gives 1, 4, 7, 10. Output stops at 1000 names, so 5000-1 ends at 4001. Repeated names are
    // dropped: 1-5,3-8 gives 1 to 8 once each. Numbers too large for an int are held at
    // 2147483647, so two such ends collapse into one name. Spaces inside the brackets are kept, as
    // in "Cam  B".
    const struct
    {
        const char *expression;
        // An empty list means the expression was refused, which differs from a list of one empty
        // name, the result of an empty expression.
        QStringList names;
    } cases[] = {
        {"Reel [1-10]", numbered(QStringLiteral("Reel "), 1, 10)},
        {"Reel [1-10x3]", {"Reel 1", "Reel 4", "Reel 7", "Reel 10"}},
        {"Reel [10-1]", numbered(QStringLiteral("Reel "), 10, 1)},
        {"Cam [A,B,C]", {"Cam A", "Cam B", "Cam C"}},
        {"Cam [A, B]", {"Cam A", "Cam  B"}},
        {"[1-5,3-8]", numbered(QString(), 1, 8)},
        {"Reel [01-03]", {"Reel 1", "Reel 2", "Reel 3"}},
        {"Reel [1-5000]", numbered(QStringLiteral("Reel "), 1, 1000)},
        {"Reel [5000-1]", numbered(QStringLiteral("Reel "), 5000, 4001)},
        {"Reel", {"Reel"}},
        {"", {""}},
        {"Reel [1-5", {}},
        {"Reel []", {}},
        {"[-5]", {}},
        {"[5-]", {}},
        {"[1-5x]", {}},
        {"[1-5x0]", {}},
        {"[1-x2]", {"1"}},
        {"[a-c]", {"0"}},
        {"Shot [1-3]b", {"Shot 1b", "Shot 2b", "Shot 3b"}},
        {"[-3--1]", {}},
        {"[ -3-1]", {"0", "1", "2", "3"}}, // the first "-" splits: A is read from " "
        {"[99999999999-99999999998]", {"2147483647"}},
        {"a]b[c", {}},
        {"[3x2-9]", {}},
        {"[1-3]x[4]", {"1x[4]", "2x[4]", "3x[4]"}},
        {"[A,,A,B]", {"A", "B"}},
    };
    // The expression is printed on failure because the loop would otherwise not tell which row
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(TWBinRangeParser::arrayFromExpression(QString::fromUtf8(c.expression)), c.names) << c.expression;
}

TEST(BinModel, ChildListsAreReplacedWholeAndKeepDuplicates)
{
    auto bin = std::make_shared<TWRegularBin>();
    EXPECT_EQ(bin->binName(), QStringLiteral("Untitled Bin"));
    // A new bin has a name but a null identifier; the archive tests below rely on null being kept
    // apart from a real value.
    EXPECT_TRUE(bin->uuid().isNull());
    auto child = std::make_shared<TWSmartBin>();
    bin->addChild(child);
    const BinItemList before = bin->children();
    // The same pointer goes in a second time and is not filtered out, so the count below becomes
    // 2.
    bin->addChild(child);
    EXPECT_EQ(before.size(), 1); // a list handed out earlier stays as it was
    EXPECT_EQ(bin->children().size(), 2);
    // Children are matched by identity: another empty smart bin, alike in content, removes
    // nothing.
    bin->removeChild(std::make_shared<TWSmartBin>());
    EXPECT_EQ(bin->children().size(), 2);
    // One call takes out both entries of the child added twice, which leaves the list empty.
    bin->removeChild(child);
    EXPECT_TRUE(bin->children().isEmpty());
}

// A regular bin without identifier holding a smart bin and a range, beside a smart range bin.
BinItemList sampleTree()
{
    // The identifier is left unset on purpose: the round trip test checks that it comes back null.
    auto regular = std::make_shared<TWRegularBin>();
    regular->setBinName(QStringLiteral("Dailies"));
    auto smart = std::make_shared<TWSmartBin>();
    smart->setBinName(QStringLiteral("Kitchen"));
    smart->setMatchType(1);
    smart->setUuid(QStringLiteral("SMART-UUID"));
    // Two filters that differ in field, operator and text, so that a mix-up of the values or of
    // their order shows after the round trip.
    smart->setFilterArray({std::make_shared<TWSmartBinFilter>(10, 0, QStringLiteral("kitchen")),
                           std::make_shared<TWSmartBinFilter>(5, 4, QStringLiteral("10"))});
    auto clip = std::make_shared<TWMediaItem>(QStringLiteral("/m/a.mov"), QStringLiteral("A"), QStringLiteral("C1"));
    smart->addChild(clip);
    // The tree is linked in both directions by hand: setParent for the way up, addChild for the
    // way down.
    smart->setParent(regular);
    regular->addChild(smart);
    // Names count from 1 and indices from 0, so the range with index 1 is "Reel 2". The parent
    // goes in through the constructor here.
    for (int i = 0; i < 3; ++i) {
        auto range = std::make_shared<TWBinRangeItem>(
            QStringLiteral("Reel %1").arg(i + 1), QStringLiteral("Reel [1-3]"), regular, 3, i);
        range->setUuid(QStringLiteral("RANGE-%1").arg(i));
        regular->addChild(range);
    }
    auto group = std::make_shared<TWSmartRangeItem>(QStringLiteral("Garden"), 7);
    group->setUuid(QStringLiteral("GROUP-UUID"));
    return {regular, group};
}

TEST(BinModel, ArchiveRoundTripKeepsFieldsKeysAndSharedParents)
{
    const std::optional<QByteArray> data = archiveBinTree(sampleTree());
    // The optional has to be checked with ASSERT, since the next step dereferences it.
    ASSERT_TRUE(data);
    QString error;
    const std::optional<BinItemList> tree = unarchiveBinTree(*data, &error);
    ASSERT_TRUE(tree) << error.toStdString();
    ASSERT_EQ(tree->size(), 2);

    const BinItemPtr regular = tree->at(0);
    ASSERT_EQ(regular->kind(), TWBinItem::Kind::RegularBin);
    EXPECT_EQ(regular->binName(), QStringLiteral("Dailies"));
    EXPECT_TRUE(regular->uuid().isNull());
    // A root has no parent, and this must survive as null rather than as an empty bin.
    EXPECT_EQ(regular->parent(), nullptr);
    ASSERT_EQ(regular->children().size(), 4);
    for (const BinItemPtr &child : regular->children())
        EXPECT_EQ(child->parent(), regular); // one record, restored once

    // The children keep their order: the smart bin at 0, then the three ranges at 1 to 3.
    const auto smart = std::dynamic_pointer_cast<TWSmartBin>(regular->children().at(0));
    ASSERT_TRUE(smart);
    EXPECT_EQ(smart->matchType(), 1);
    EXPECT_EQ(smart->uuid(), QStringLiteral("SMART-UUID"));
    ASSERT_EQ(smart->filterArray().size(), 2);
    EXPECT_EQ(smart->filterArray().at(0)->filterType(), 10);
    EXPECT_EQ(smart->filterArray().at(0)->filterString(), QStringLiteral("kitchen"));
    EXPECT_EQ(smart->filterArray().at(1)->filterMatch(), 4);
    ASSERT_EQ(smart->children().size(), 1);
    const auto clip = std::dynamic_pointer_cast<TWMediaItem>(smart->children().at(0));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->filePath(), QStringLiteral("/m/a.mov"));
    EXPECT_EQ(clip->shortName(), QStringLiteral("A"));
    EXPECT_EQ(clip->uuid(), QStringLiteral("C1"));

    // Place 2 among the children is the second range, hence index 1 and the name "Reel 2".
    const auto range = std::dynamic_pointer_cast<TWBinRangeItem>(regular->children().at(2));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->binName(), QStringLiteral("Reel 2"));
    EXPECT_EQ(range->rangeExpression(), QStringLiteral("Reel [1-3]"));
    EXPECT_EQ(range->rangeCount(), 3);
    EXPECT_EQ(range->rangeCurrentIndex(), 1);

    const auto group = std::dynamic_pointer_cast<TWSmartRangeItem>(tree->at(1));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->criteria(), 7);
    EXPECT_EQ(group->binName(), QStringLiteral("Garden"));
}

TEST(BinModel, RegularBinIdentifierIsOptionalInTheArchive)
{
    auto bin = std::make_shared<TWRegularBin>();
    bin->setUuid(QStringLiteral("REGULAR-UUID"));
    // The identifier is written only for a bin that has one, so both forms have to be readable: a
    // present one returns unchanged, a missing one as null rather than as an error.
    const std::optional<BinItemList> with = unarchiveBinTree(*archiveBinTree({bin}));
    ASSERT_TRUE(with);
    EXPECT_EQ(with->at(0)->uuid(), QStringLiteral("REGULAR-UUID"));
    const std::optional<BinItemList> without = unarchiveBinTree(*archiveBinTree({std::make_shared<TWRegularBin>()}));
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->at(0)->uuid().isNull());
}

TEST(BinModel, DamagedOrForeignArchivesAreRefused)
{
    // Bytes that are no property list give an empty optional instead of a crash or an empty tree.
    EXPECT_FALSE(unarchiveBinTree(QByteArray("not an archive")));
    // A list of clips is not a tree of bins.
    EXPECT_FALSE(unarchiveBinTree(*archiveBinTree(
        {std::make_shared<TWMediaItem>(QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("u"))})));
}

TEST(BinModel, ArchiveReadsInPeerTools)
{
    const QString path = testsupport::makeTempDir(QStringLiteral("archive")) + QStringLiteral("/tree.plist");
    ASSERT_TRUE(testsupport::writeFile(path, *archiveBinTree(sampleTree())));
    // Without plistutil only this block is left out; the Python check below still runs.
    if (testsupport::haveTool(QStringLiteral("plistutil"))) {
        const testsupport::ProcessResult xml = testsupport::run(
            QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
        EXPECT_EQ(xml.exitCode, 0) << xml.standardError.toStdString();
        EXPECT_TRUE(xml.standardOutput.contains("<string>TWSmartBinFilter</string>"));
    }
    if (!testsupport::haveTool(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    // The script opens the file with Python's own reader and walks the "$objects" table of the
    // keyed archive. It prints the class names found there, then the sorted indices of the records
    // that have a rangeCurrentIndex.
    const testsupport::ProcessResult python = testsupport::run(
        testsupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import plistlib,sys\n"
                        "a=plistlib.load(open(sys.argv[1],'rb'))\n"
                        "o=a['$objects']\n"
                        "names=[x['$classname'] for x in o if isinstance(x,dict) and '$classname' in x]\n"
                        "ranges=[x for x in o if isinstance(x,dict) and 'rangeCurrentIndex' in x]\n"
                        "print(sorted(set(names)))\n"
                        "print(sorted(x['rangeCurrentIndex'] for x in ranges))\n"),
         path});
    ASSERT_EQ(python.exitCode, 0) << python.standardError.toStdString();
    const QString out = QString::fromUtf8(python.standardOutput);
    // These are the six classes that sampleTree puts into the archive, the filter and the clip
    // included.
    for (const char *name :
         {"TWRegularBin", "TWSmartBin", "TWSmartBinFilter", "TWBinRangeItem", "TWSmartRangeItem", "TWMediaItem"})
        EXPECT_TRUE(out.contains(QLatin1String(name))) << name;
    // Three ranges with indices 0, 1 and 2 must give exactly three records; a range written twice
    // would repeat its number here.
    EXPECT_TRUE(out.contains(QLatin1String("[0, 1, 2]"))) << out.toStdString();
}

} // namespace
