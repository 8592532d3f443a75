/*
 * Writes object graphs and plain values as keyed archives, reads them back and compares, and feeds
 * the reader archives laid out by hand or by Python. A leaf class and a container class form a
 * graph with a shared leaf and parent links; describe() turns it into text, and expectSameShape()
 * adds the pointer checks that text cannot make. Writing goes through encodeWithCoder and reading
 * through initWithCoder, where fields without a key must be read in the order they were written.
 * Coded objects are read with a table of the classes the reader may create.
 */
#include "KeyedArchiver.h"
#include "PropertyList.h"

#include "PythonPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSize>
#include <QTimeZone>

using platform::archivedObject;
using platform::archivedObjectCast;
using platform::KeyedArchiver;
using platform::KeyedArchiveSet;
using platform::KeyedClassTable;
using platform::KeyedCoding;
using platform::KeyedUnarchiver;
using platform::PropertyList;
using platform::PropertyListUID;

namespace {

// A leaf: one field without a key, one integer under a key, one key that begins with "$".
class TestItem : public KeyedCoding
{
public:
    QString name;
    qint64 sizeBytes = 0;
    QString tag;

    QString archiveClassName() const override { return QStringLiteral("TWTestItem"); }
    // A field without a key is stored by position: the first goes under "$0", as the archive
    // written by Python below shows. A key that itself begins with "$" gets a second one, so
    // "$tag" is stored as "$$tag" and cannot clash with "$0" or "$class".
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeObject(name);
        coder.encodeInt64(sizeBytes, QStringLiteral("sizeBytes"));
        coder.encodeObject(tag, QStringLiteral("$tag"));
    }
    // The field without a key comes first here because it was written first; the two keyed fields
    // are found by name.
    void initWithCoder(KeyedUnarchiver &coder) override
    {
        name = coder.decodeObject().toString();
        sizeBytes = coder.decodeInt64(QStringLiteral("sizeBytes"));
        tag = coder.decodeObject(QStringLiteral("$tag")).toString();
    }
};

// A container: its name, its children (in order) and a parent link that is not owned, as the bin trees
// and template trees keep them.
class TestBin : public KeyedCoding
{
public:
    QString name;
    QVariantList children;
    // Weak because the parent already holds this bin through children. A shared pointer here would
    // make a cycle of owners, and the bins would not be freed.
    std::weak_ptr<TestBin> parent;

    QString archiveClassName() const override { return QStringLiteral("TWTestBin"); }
    QStringList archiveClassChain() const override { return {"TWTestBin", "TWTestNode", "NSObject"}; }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeObject(name);
        coder.encodeObject(children);
        // The root has no parent, so lock() gives null and the link is archived as a reference to
        // object 0, "$null".
        coder.encodeObject(archivedObject(parent.lock()));
    }
    // Three fields without keys, so the order name, children, parent must match encodeWithCoder.
    // Reading them in another order would put the list where the parent belongs.
    void initWithCoder(KeyedUnarchiver &coder) override
    {
        name = coder.decodeObject().toString();
        children = coder.decodeObject().toList();
        // The parent is usually still in the middle of its own initWithCoder here, since it is
        // reading its children. The reader has to hand back that unfinished object, so nothing but
        // the pointer may be used at this point.
        parent = archivedObjectCast<TestBin>(coder.decodeObject());
    }

    // value() returns an empty QVariant for an index out of range, so a child that is missing or
    // of the other class shows up as a null pointer and not as a failed list access.
    std::shared_ptr<TestBin> bin(int index) const { return archivedObjectCast<TestBin>(children.value(index)); }
    std::shared_ptr<TestItem> item(int index) const { return archivedObjectCast<TestItem>(children.value(index)); }
};

const KeyedClassTable &testClasses()
{
    // Built on the first call and shared by the tests after that. A class left out here is refused
    // by the reader, as the NSWindowController case below shows.
    static const KeyedClassTable classes = KeyedClassTable().add<TestItem>().add<TestBin>();
    return classes;
}

// Appends the new bin to its parent, which then owns it. A caller must keep the root alive,
// because holding a child does not keep its parents.
std::shared_ptr<TestBin> makeBin(const QString &name, const std::shared_ptr<TestBin> &parent)
{
    auto bin = std::make_shared<TestBin>();
    bin->name = name;
    bin->parent = parent;
    if (parent)
        parent->children.append(archivedObject(bin));
    return bin;
}

// Project ─ Reels ─ clip (shared) ─ Selects ─ clip (the same object) ─ Empty; every bin's parent link
// closes a cycle.
std::shared_ptr<TestBin> sampleGraph()
{
    auto root = makeBin(QStringLiteral("Project"), nullptr);
    auto reels = makeBin(QStringLiteral("Reels"), root);
    auto selects = makeBin(QStringLiteral("Selects"), root);
    // The returned pointer can be dropped: Selects already holds the new bin in its children.
    makeBin(QStringLiteral("Empty"), selects);
    auto clip = std::make_shared<TestItem>();
    clip->name = QStringLiteral("A001C003 \u00e9t\u00e9.mov");
    // 5 * 2^32 is 21474836480, which is lost if the size passes through 32 bits anywhere.
    clip->sizeBytes = qint64(5) << 32;
    // A text value that begins with "$" must come back unchanged, unlike a key, which is escaped.
    clip->tag = QStringLiteral("$ours");
    reels->children.append(archivedObject(clip));
    // Prepending puts the clip before Empty, so Selects holds clip at 0 and Empty at 1.
    // expectSameShape() relies on those positions.
    selects->children.prepend(archivedObject(clip));
    return root;
}

// The tree as text, each node with its parent's name, so that two graphs compare as text.
QString describe(const QVariant &node, int depth = 0)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    // The cast gives null for a node of another class, so the leaf is tried first, then the bin,
    // and anything else is printed as "?".
    if (auto item = archivedObjectCast<TestItem>(node))
        return indent + QStringLiteral("item %1 %2 %3\n").arg(item->name).arg(item->sizeBytes).arg(item->tag);
    auto bin = archivedObjectCast<TestBin>(node);
    if (!bin)
        return indent + QStringLiteral("?\n");
    // Only the parent's name is printed and the recursion follows children alone, so the cycles
    // made by parent links do not make it endless.
    const auto parent = bin->parent.lock();
    // Reels, one level down, gives "  bin Reels in Project"; the root gives "bin Project in -".
    QString out = indent + QStringLiteral("bin %1 in %2\n").arg(bin->name, parent ? parent->name : QStringLiteral("-"));
    for (const QVariant &child : bin->children)
        out += describe(child, depth + 1);
    return out;
}

// Expects the layout of sampleGraph(): bin 0 is Reels, bin 1 is Selects, and Selects holds the
// clip and then Empty.
void expectSameShape(const std::shared_ptr<TestBin> &read, const std::shared_ptr<TestBin> &written)
{
    // A failed ASSERT leaves this function but not the test that called it. It has to come first,
    // since the lines below dereference the pointer.
    ASSERT_TRUE(read);
    EXPECT_EQ(describe(archivedObject(read)), describe(archivedObject(written)));
    // One object read once, however often it was referred to; parent links point at the bins read.
    ASSERT_TRUE(read->bin(0) && read->bin(1));
    // Compares pointers. Two equal copies of the clip would give the same text in describe() and
    // pass the check above.
    EXPECT_EQ(read->bin(0)->item(0), read->bin(1)->item(0));
    EXPECT_EQ(read->bin(0)->parent.lock(), read);
    EXPECT_EQ(read->bin(1)->bin(1)->parent.lock(), read->bin(1));
}

QVariant uidValue(quint64 value)
{
    return QVariant::fromValue(PropertyListUID{value});
}

// An archive laid out by hand; without a root when root is nothing.
QByteArray archiveOf(const QVariantList &objects, const QVariant &root = uidValue(1))
{
    // Object 0 is "$null" in the lists passed here, so the default root of 1 names the first real
    // object. An invalid root leaves "$top" empty, which gives an archive with no root object.
    const QVariantMap archive{{"$archiver", "NSKeyedArchiver"},
                              {"$version", qint64(100000)},
                              {"$objects", objects},
                              {"$top", root.isValid() ? QVariantMap{{"root", root}} : QVariantMap()}};
    return PropertyList::toBinary(archive).value_or(QByteArray());
}

QVariantMap classRecord(const QString &name)
{
    // The chain runs from the class itself to its base, here always NSObject directly.
    return {{"$classname", name}, {"$classes", QStringList{name, "NSObject"}}};
}

} // namespace

TEST(KeyedArchiver, GraphWithASharedObjectAndCyclesReadsBackTheSame)
{
    const auto graph = sampleGraph();
    QString error;
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(archivedObject(graph), &error);
    ASSERT_TRUE(bytes) << error.toStdString();
    // The optional is dereferenced safely because of the ASSERT just above; if reading fails, the
    // null result is caught by the ASSERT in expectSameShape().
    expectSameShape(KeyedUnarchiver::unarchiveObjectOfClass<TestBin>(*bytes, testClasses(), &error), graph);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // The shared clip is recorded once, and each class once.
    const QVariantList objects = PropertyList::fromData(*bytes)->toMap().value("$objects").toList();
    EXPECT_EQ(std::count(objects.begin(), objects.end(), QVariant(QStringLiteral("A001C003 \u00e9t\u00e9.mov"))), 1);
    qsizetype binClasses = 0;
    // An object that is not a map gives an empty map and so no class name, which lets the loop run
    // over strings and numbers too. The graph has four bins, and they must share one class record.
    for (const QVariant &object : objects)
        binClasses += object.toMap().value("$classname") == QStringLiteral("TWTestBin") ? 1 : 0;
    EXPECT_EQ(binClasses, 1);

    // Written to a file whole, and read from it.
    const QString path = testsupport::makeTempDir() + QStringLiteral("/graph.archive");
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(archivedObject(graph), path, &error)) << error.toStdString();
    // A failed read becomes an empty QVariant, then a null pointer, which expectSameShape()
    // reports.
    expectSameShape(
        archivedObjectCast<TestBin>(KeyedUnarchiver::unarchiveObjectWithFile(path, testClasses()).value_or(QVariant())),
        graph);
}

TEST(KeyedArchiver, PlatformValuesReadBackAsTheyWereWritten)
{
    // 125 ms is one eighth of a second, which a binary floating-point count of seconds holds
    // exactly, so the dates can be compared for equality.
    const QDateTime date(QDate(2009, 8, 28), QTime(17, 3, 1, 125), QTimeZone::utc());
    const struct
    {
        const char *name;
        QVariant value;
    } cases[] = {
        {"nothing", QVariant()},
        {"true", true},
        {"false", false},
        {"zero", qint64(0)},
        {"negative", qint64(-7)},
        {"beyond 32 bits", qint64(1) << 40},
        {"real", 0.1 + 0.2},
        {"text", QStringLiteral("Stra\u00dfe \u2713 $null")},
        {"empty text", QString(QLatin1String(""))},
        {"the text of nothing", QStringLiteral("$null")},
        {"data", QByteArray("\x00\x01\xff", 3)},
        {"date", date},
        {"list", QVariantList{QStringLiteral("a"), qint64(1), QVariant(), QVariantList{false}}},
        {"set", QVariant::fromValue(KeyedArchiveSet{{QStringLiteral("x"), qint64(2)}})},
        {"dictionary", QVariantMap{{"k", QStringLiteral("v")}, {"$n", QVariantMap{{"d", date}}}}},
        {"references wider than one byte",
         [] {
             // 300 different texts make more than 256 objects, so an index into them no longer
             // fits in one byte.
             QVariantList many;
             for (int i = 0; i < 300; ++i)
                 many.append(QString::number(i));
             return QVariant(many);
         }()},
    };
    for (const auto &c : cases) {
        QString error;
        const auto bytes = KeyedArchiver::archivedDataWithRootObject(c.value, &error);
        ASSERT_TRUE(bytes) << c.name << ": " << error.toStdString();
        // The class table is empty: platform values such as dates, lists and sets are read without
        // being listed.
        const auto read = KeyedUnarchiver::unarchiveObjectWithData(*bytes, KeyedClassTable(), &error);
        // Tests the optional, not the value in it. For "nothing" the read succeeds and yields an
        // invalid QVariant.
        ASSERT_TRUE(read) << c.name << ": " << error.toStdString();
        // The type is checked apart from the value because QVariant compares numbers across types,
        // so an integer 1 read in place of true could still count as equal.
        EXPECT_EQ(read->userType(), c.value.userType()) << c.name;
        EXPECT_EQ(*read, c.value) << c.name;
    }

    QString error;
    // QSize is neither a coded object nor a value an archive can hold, so writing must fail and
    // say why.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(QSize(1, 2)), &error));
    EXPECT_FALSE(error.isEmpty());
}

// The layout other tools see: the four top keys and UID references, in plistutil's XML.
TEST(KeyedArchiver, PlistutilShowsTheArchiveLayout)
{
    if (!testsupport::haveTool(QStringLiteral("plistutil")))
        GTEST_SKIP() << "plistutil is not installed";
    const QString folder = testsupport::makeTempDir();
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(archivedObject(sampleGraph()), folder + "/graph.archive"));
    const testsupport::ProcessResult shown
        = testsupport::run(QStringLiteral("plistutil"), {"-i", folder + "/graph.archive", "-f", "xml"});
    ASSERT_EQ(shown.exitCode, 0) << shown.standardError.toStdString();
    const QString xml = QString::fromUtf8(shown.standardOutput);
    // "$$tag" in this list is the escaped form of the key "$tag", and "CF$UID" is how the XML form
    // spells a reference.
    for (const char *key : {"<key>$archiver</key>",
                            "<string>NSKeyedArchiver</string>",
                            "<key>$version</key>",
                            "<key>$objects</key>",
                            "<key>$top</key>",
                            "<key>root</key>",
                            "<key>CF$UID</key>",
                            "<key>$classname</key>",
                            "<string>TWTestBin</string>",
                            "<key>$$tag</key>"})
        EXPECT_TRUE(xml.contains(QLatin1String(key))) << key;
    // Looks at the file itself, since the XML above is a conversion and would not show which form
    // was written.
    EXPECT_TRUE(QByteArray(testsupport::readFile(folder + "/graph.archive")).startsWith("bplist00"));
}

// The same graph laid out by another writer (Python's plistlib with plistlib.UID), with objects in another
// order and the platform's mutable classes, in the binary form and in the XML form.
TEST(KeyedArchiver, ReadsTheGraphArchivedByAnotherWriter)
{
    if (!testsupport::haveTool(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    const QString folder = testsupport::makeTempDir();
    // The script receives the folder as sys.argv[1] and leaves binary.archive and xml.archive
    // there.
    const testsupport::ProcessResult written = testsupport::run(testsupport::python3(),
                                                                {QStringLiteral("-c"),
                                                                 QStringLiteral(R"(
import plistlib, sys
U = plistlib.UID
def cls(name, *chain): return {'$classname': name, '$classes': [name, *chain, 'NSObject']}
objects = ['$null',
  cls('NSMutableArray', 'NSArray'),                                          # 1
  cls('TWTestBin', 'TWTestNode'),                                            # 2
  cls('TWTestItem'),                                                         # 3
  {'$class': U(2), '$0': U(9), '$1': U(5), '$2': U(0)},                      # 4 Project
  {'$class': U(1), 'NS.objects': [U(6), U(7)]},                              # 5
  {'$class': U(2), '$0': U(10), '$1': U(12), '$2': U(4)},                    # 6 Reels
  {'$class': U(2), '$0': U(11), '$1': U(13), '$2': U(4)},                    # 7 Selects
  {'$class': U(3), '$0': U(15), 'sizeBytes': 5 << 32, '$$tag': U(16)},       # 8 clip
  'Project', 'Reels', 'Selects',                                             # 9 10 11
  {'$class': U(1), 'NS.objects': [U(8)]},                                    # 12
  {'$class': U(1), 'NS.objects': [U(8), U(14)]},                             # 13
  {'$class': U(2), '$0': U(17), '$1': U(18), '$2': U(7)},                    # 14 Empty
  {'$class': U(19), 'NS.string': 'A001C003 \u00e9t\u00e9.mov'},              # 15
  '$ours', 'Empty',                                                          # 16 17
  {'$class': U(1), 'NS.objects': []},                                        # 18
  cls('NSMutableString', 'NSString')]                                        # 19
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objects, '$top': {'root': U(4)}}
with open(sys.argv[1] + '/binary.archive', 'wb') as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
# The XML form writes each UID as a dictionary {'CF$UID': n}.
def xml(v):
    if isinstance(v, U): return {'CF$UID': v.data}
    if isinstance(v, dict): return {k: xml(x) for k, x in v.items()}
    if isinstance(v, list): return [xml(x) for x in v]
    return v
with open(sys.argv[1] + '/xml.archive', 'wb') as f:
    plistlib.dump(xml(archive), f, fmt=plistlib.FMT_XML)
)"),
                                                                 folder});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();

    // One loop reads both files. In the XML form a reference arrives as a dictionary with the key
    // CF$UID and must be recognised as a reference before the graph can be followed.
    for (const char *form : {"binary", "xml"}) {
        QString error;
        const auto read = KeyedUnarchiver::unarchiveObjectOfClass<TestBin>(
            testsupport::readFile(folder + "/" + form + ".archive"), testClasses(), &error);
        ASSERT_TRUE(read) << form << ": " << error.toStdString();
        // Compared with a freshly built graph, so field values, order of children, sharing and
        // parent links must all agree with what makeBin() and TestItem produce.
        expectSameShape(read, sampleGraph());
    }
}

// What a damaged or hostile archive does: an error, never a crash or a graph half read.
TEST(KeyedArchiver, RefusesWhatItCannotReadSafely)
{
    const QVariantMap itemClass = classRecord("TWTestItem");
    const QVariantMap arrayClass = classRecord("NSArray");
    const QVariant nested = [&] {
        // 600 lists, each holding the next.
        QVariantList objects{"$null", arrayClass};
        // List i sits at index i + 2, after "$null" and the class record, and refers to index i +
        // 3. The first is at 2 and refers to 3; the last, i = 599, is at 601 and refers to 602,
        // where "bottom" is.
        for (int i = 0; i < 600; ++i)
            objects.append(QVariantMap{{"$class", uidValue(1)}, {"NS.objects", QVariantList{uidValue(i + 3)}}});
        objects.append(QStringLiteral("bottom"));
        return QVariant(objects);
    }();
    // error is a part of the expected message, looked up with contains(), so the wording around it
    // can change freely.
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *error;
    } cases[] = {
        {"not a property list", "hello", "Not a property list"},
        {"a property list of another kind",
         PropertyList::toBinary(QVariantMap{{"root", 1}}).value(),
         "Not a keyed archive"},
        {"no root", archiveOf({"$null"}, QVariant()), "no root object"},
        {"a class nobody listed",
         archiveOf({"$null", QVariantMap{{"$class", uidValue(2)}}, classRecord("NSWindowController")}),
         "NSWindowController"},
        {"a reference beyond the objects",
         archiveOf({"$null", QVariantMap{{"$class", uidValue(2)}, {"$0", uidValue(9)}}, itemClass}),
         "damaged"},
        {"a class reference that is no class", archiveOf({"$null", QVariantMap{{"$class", uidValue(0)}}}), "damaged"},
        {"a list that contains itself",
         archiveOf(
             {"$null", QVariantMap{{"$class", uidValue(2)}, {"NS.objects", QVariantList{uidValue(1)}}}, arrayClass}),
         "contains itself"},
        {"a list member that is no reference",
         archiveOf(
             {"$null", QVariantMap{{"$class", uidValue(2)}, {"NS.objects", QVariantList{qint64(1)}}}, arrayClass}),
         "damaged"},
        {"records nested without end", archiveOf(nested.toList(), uidValue(2)), "archive is nested too deeply"},
    };
    for (const auto &c : cases) {
        QString error;
        // The listed classes include TestItem and TestBin, so a case fails for the fault it
        // describes and not because its class is unknown.
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.bytes, testClasses(), &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.name << ": " << error.toStdString();
    }

    // Nor is such a graph written.
    const auto top = makeBin(QStringLiteral("0"), nullptr);
    auto chain = top;
    // Makes bins "0" to "599", each inside the one before. top keeps the whole chain alive while
    // chain moves down to the innermost bin.
    for (int i = 1; i < 600; ++i)
        chain = makeBin(QString::number(i), chain);
    QString writeError;
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(archivedObject(top), &writeError));
    EXPECT_TRUE(writeError.contains(QLatin1String("nested too deeply"))) << writeError.toStdString();

    // An object that reads a field the wrong size refuses the whole archive.
    class Narrow : public KeyedCoding
    {
    public:
        QString archiveClassName() const override { return QStringLiteral("TWTestNarrow"); }
        void encodeWithCoder(KeyedArchiver &coder) const override
        {
            // 2^33 is 8589934592, too large for the 32-bit read in initWithCoder.
            coder.encodeInt64(qint64(1) << 33, QStringLiteral("diff"));
        }
        // The returned number is ignored. The coder itself must remember the failure, because
        // initWithCoder has no return value to report it with.
        void initWithCoder(KeyedUnarchiver &coder) override { coder.decodeInt32(QStringLiteral("diff")); }
    };
    QString error;
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(Narrow());
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(*bytes, KeyedClassTable().add<Narrow>(), &error));
    EXPECT_TRUE(error.contains(QLatin1String("32 bits"))) << error.toStdString();
}

// A small archive whose lists each hold the next one twice reads in time linear in its size.
TEST(KeyedArchiver, ListsReferredToManyTimesAreReadOnce)
{
    QVariantList objects{"$null", classRecord("NSArray")};
    // List i is at index i + 2 and names index i + 3 twice. Followed naively, 60 levels of two
    // give 2^60 paths to the bottom, so the test would not finish unless a list already read is
    // reused.
    for (int i = 0; i < 60; ++i)
        objects.append(
            QVariantMap{{"$class", uidValue(1)}, {"NS.objects", QVariantList{uidValue(i + 3), uidValue(i + 3)}}});
    // Lands at index 62, the one the last list (i = 59, at index 61) refers to.
    objects.append(qint64(7));
    QString error;
    const auto read
        = KeyedUnarchiver::unarchiveObjectWithData(archiveOf(objects, uidValue(2)), KeyedClassTable(), &error);
    ASSERT_TRUE(read) << error.toStdString();
    QVariant bottom = *read;
    // Takes the second reference at each level, the one that must be answered by the list already
    // read through the first. Sixty steps lead from the root to the 7.
    for (int i = 0; i < 60; ++i)
        bottom = bottom.toList().value(1);
    EXPECT_EQ(bottom, QVariant(qint64(7)));
}
