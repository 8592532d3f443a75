/*
 * Converts values to property lists and back in the XML and binary forms and checks that types,
 * values and references survive. Input also comes from libplist, from Python and from
 * binaryArrays() and xmlNested(), which build lists byte by byte so that depth, sharing and length
 * can be chosen freely. Malformed, very deep or fast-growing lists must be refused with an error,
 * and a failed write must leave the existing file alone. sample() supplies one value of each
 * common type to the round-trip tests.
 */
#include "PropertyList.h"

#include "PythonPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QPoint>
#include <QTimeZone>

#include <plist/plist.h>

#include <numeric>

using platform::PropertyList;

namespace {
QVariantMap sample()
{
    QVariantMap m;
    m.insert(QStringLiteral("bool"), true);
    m.insert(QStringLiteral("int"), qint64(-42));
    m.insert(QStringLiteral("big"), qint64(1) << 40);
    // 0.1 + 0.2 is 0.30000000000000004, so a writer that rounds to fewer than 17 significant
    // digits changes it.
    m.insert(QStringLiteral("real"), 0.1 + 0.2);
    // The ampersand and angle brackets must be escaped in XML, and the other characters need an
    // encoding beyond ASCII.
    m.insert(QStringLiteral("string"), QStringLiteral("Stra\u00dfe & <tags> \u2713"));
    m.insert(QStringLiteral("date"), QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58), QTimeZone::utc()));
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    m.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
    m.insert(QStringLiteral("array"), QVariantList{QStringLiteral("a"), qint64(1), false});
    m.insert(QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
    return m;
}

// Writes the most significant byte first, as binary property lists require: 258 in 4 bytes becomes
// 00 00 01 02.
void appendBigEndian(QByteArray *out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out->append(char((value >> (8 * i)) & 0xFF));
}

// A binary property list of arrays only: arrays[i] holds the indexes of the objects array i contains; the
// first is the top object.
QByteArray binaryArrays(const std::vector<std::vector<quint32>> &arrays)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const std::vector<quint32> &references : arrays) {
        // An offset is counted from the start of the file, header included, so the first array is
        // at 8.
        offsets.push_back(quint64(out.size()));
        // A count below 15 fits in the low half of the marker byte: two references give 0xA2. The
        // value 15 there means that the count follows as an integer, and 0x12 marks an integer of
        // 4 bytes.
        if (references.size() < 15) {
            out.append(char(0xA0 | references.size()));
        } else {
            out.append(char(0xAF));
            out.append(char(0x12));
            appendBigEndian(&out, references.size(), 4);
        }
        for (const quint32 reference : references)
            appendBigEndian(&out, reference, 4);
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        appendBigEndian(&out, offset, 4);
    // Starts the 32-byte trailer, which must be the last thing in the file: 6 unused bytes, two
    // sizes of one byte, then the object count, the index of the top object and the position of
    // the offset table, 8 bytes each. The two sizes must match the 4 bytes used for offsets and
    // references above.
    out.append(QByteArray(6, '\0'));
    out.append(char(4)); // offset size
    out.append(char(4)); // reference size
    appendBigEndian(&out, arrays.size(), 8);
    appendBigEndian(&out, 0, 8);
    appendBigEndian(&out, table, 8);
    return out;
}

QByteArray xmlNested(int depth)
{
    // xmlNested(2) gives a list in a list around the text "deep", so the text is reached after
    // depth steps.
    QByteArray out("<?xml version=\"1.0\"?><plist version=\"1.0\">");
    for (int i = 0; i < depth; ++i)
        out += "<array>";
    out += "<string>deep</string>";
    for (int i = 0; i < depth; ++i)
        out += "</array>";
    return out + "</plist>";
}

} // namespace

TEST(PropertyList, XmlRoundTripKeepsEveryTypeApart)
{
    const QString path = testsupport::makeTempDir() + QStringLiteral("/a.plist");
    ASSERT_TRUE(PropertyList::writeFile(sample(), path));
    const auto back = PropertyList::readFile(path);
    ASSERT_TRUE(back.has_value());
    const QVariantMap m = back->toMap();
    // The types are checked by id because QVariant converts freely: toLongLong() would also accept
    // a bool or a text holding digits.
    EXPECT_EQ(m.value(QStringLiteral("bool")).typeId(), QMetaType::Bool);
    EXPECT_EQ(m.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value(QStringLiteral("int")).toLongLong(), -42);
    EXPECT_EQ(m.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
    EXPECT_EQ(m.value(QStringLiteral("real")).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(m.value(QStringLiteral("real")).toDouble(), 0.1 + 0.2);
    EXPECT_EQ(m.value(QStringLiteral("string")).typeId(), QMetaType::QString);
    EXPECT_EQ(m.value(QStringLiteral("string")), sample().value(QStringLiteral("string")));
    EXPECT_EQ(m.value(QStringLiteral("date")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(m.value(QStringLiteral("date")).toDateTime(), sample().value(QStringLiteral("date")).toDateTime());
    EXPECT_EQ(m.value(QStringLiteral("data")).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(m.value(QStringLiteral("data")).toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(m.value(QStringLiteral("array")).toList().size(), 3);
    EXPECT_EQ(m.value(QStringLiteral("dict")).toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
    // An extra check that the file is well-formed XML, left out where xmllint is not installed.
    if (testsupport::haveTool(QStringLiteral("xmllint"))) {
        const auto r = testsupport::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    }
}

TEST(PropertyList, ReadsBinaryLists)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "launchCount", plist_new_uint(7));
    plist_dict_set_item(dict, "name", plist_new_string("Kellicot"));
    plist_dict_set_item(dict, "on", plist_new_bool(1));
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    ASSERT_NE(bin, nullptr);
    // QByteArray copies the bytes, so the buffer from libplist can be freed on the next line.
    const QByteArray bytes(bin, static_cast<qsizetype>(len));
    free(bin);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    const auto v = PropertyList::fromData(bytes);
    ASSERT_TRUE(v.has_value());
    const QVariantMap m = v->toMap();
    EXPECT_EQ(m.value(QStringLiteral("launchCount")).toLongLong(), 7);
    EXPECT_EQ(m.value(QStringLiteral("name")).toString(), QStringLiteral("Kellicot"));
    EXPECT_EQ(m.value(QStringLiteral("on")).typeId(), QMetaType::Bool);
}

TEST(PropertyList, RejectsWhatIsNotAList)
{
    QString error;
    // Empty input, plain text, XML cut off before its closing tags, and a valid binary header
    // followed by garbage.
    for (const QByteArray &bad :
         {QByteArray(), QByteArray("hello"), QByteArray("<plist><dict><key>a</key>"), QByteArray("bplist00garbage")}) {
        // Cleared for each input, otherwise a message from the one before would satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(PropertyList::fromData(bad, &error).has_value()) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // QPoint has no counterpart in a property list, so the conversion must fail and not write some
    // substitute.
    EXPECT_FALSE(PropertyList::toXml(QVariant::fromValue(QPoint(1, 2)), &error).has_value());
}

TEST(PropertyList, FailedWriteLeavesTheOldFile)
{
    const QString dir = testsupport::makeTempDir();
    const QString path = dir + QStringLiteral("/keep.plist");
    ASSERT_TRUE(PropertyList::writeFile(QVariantMap{{QStringLiteral("a"), 1}}, path));
    const QByteArray before = testsupport::readFile(path);
    // The QPoint makes the conversion fail after a good file already exists at the path; the bytes
    // compared next show whether that file was touched.
    EXPECT_FALSE(PropertyList::writeFile(QVariantMap{{QStringLiteral("p"), QVariant::fromValue(QPoint())}}, path));
    EXPECT_EQ(testsupport::readFile(path), before);
}

// libplist reads nesting by recursion (200,000 levels crash it) and copies a binary list's object for every
// reference to it. Such lists are measured first and refused with an error; ordinary nesting still reads.
TEST(PropertyList, RefusesListsNestedTooDeeplyOrGrowingWithoutBound)
{
    // Array i holds array i + 1, and the last one stays empty, which gives 200,000 levels from a
    // file of modest size.
    std::vector<std::vector<quint32>> chain(200000);
    for (quint32 i = 0; i + 1 < chain.size(); ++i)
        chain[i] = {i + 1};
    // Array i names array i + 1 twice, so level i is reached 2^i times. Copied out for each
    // reference, 40 arrays become 2^40 - 1.
    std::vector<std::vector<quint32>> doubling(40);
    for (quint32 i = 0; i + 1 < doubling.size(); ++i)
        doubling[i] = {i + 1, i + 1};
    const std::pair<const char *, QByteArray> refused[] = {
        {"XML nested 200,000 deep", xmlNested(200000)},
        {"XML nested 600 deep", xmlNested(600)},
        {"binary nested 200,000 deep", binaryArrays(chain)},
        {"binary list that contains itself", binaryArrays({{0}})},
        {"binary list of 2^40 copies", binaryArrays(doubling)},
    };
    for (const auto &[what, bytes] : refused) {
        QString error;
        EXPECT_FALSE(PropertyList::fromData(bytes, &error).has_value()) << what;
        // The message is checked too, so that a list refused for another reason, such as a mistake
        // in the bytes built here, does not pass.
        EXPECT_TRUE(error.contains(QStringLiteral("nested too deeply or too large")))
            << what << ": " << error.toStdString();
    }

    const std::optional<QVariant> xml = PropertyList::fromData(xmlNested(100));
    ASSERT_TRUE(xml.has_value());
    QVariant inner = *xml;
    // Unwraps the 100 arrays one at a time. A missing level would give an empty value and fail the
    // comparison with "deep".
    for (int i = 0; i < 100; ++i)
        inner = inner.toList().value(0);
    EXPECT_EQ(inner.toString(), QStringLiteral("deep"));
    std::vector<std::vector<quint32>> shallow(50);
    for (quint32 i = 0; i + 1 < shallow.size(); ++i)
        shallow[i] = {i + 1, i + 1};
    // Cutting to 8 arrays leaves the last one pointing at index 8, which no longer exists, so it
    // is emptied on the next line. What remains unfolds to 2^8 - 1 = 255 arrays, small enough to
    // be read although it doubles in the same way as the refused list.
    shallow.resize(8);
    shallow.back() = {};
    EXPECT_TRUE(PropertyList::fromData(binaryArrays(shallow)).has_value());
    // Comments, declarations and text that look like tags count for nothing.
    EXPECT_TRUE(PropertyList::fromData("<?xml version=\"1.0\"?><!-- <array><array> --><plist><array>"
                                       "<string>&lt;array&gt;</string><array/></array></plist>")
                    .has_value());
}

// UIDs (the references of keyed archives) stay UIDs in both forms, never integers.
TEST(PropertyList, CarriesUidsInBothForms)
{
    // Both entries hold 7, so nothing but the type tells the reference from the integer.
    const QVariantMap value{{"ref", QVariant::fromValue(platform::PropertyListUID{7})}, {"int", qint64(7)}};
    const auto binary = PropertyList::toBinary(value);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->startsWith("bplist00"));
    const auto xml = PropertyList::toXml(value);
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->contains("<key>CF$UID</key>"));
    for (const QByteArray &bytes : {*binary, *xml}) {
        const QVariantMap read = PropertyList::fromData(bytes).value_or(QVariant()).toMap();
        // value<>() gives a default UID when the type does not match, so the number and the type
        // are both checked.
        EXPECT_EQ(read.value("ref").value<platform::PropertyListUID>().value, 7u);
        EXPECT_EQ(read.value("ref").userType(), qMetaTypeId<platform::PropertyListUID>());
        EXPECT_EQ(read.value("int").userType(), QMetaType::LongLong);
    }
}

// The binary form we write, read by another reader (Python's plistlib) and written back by it, is the value
// we started from: every type, texts beyond ASCII, negative and large integers, many shared objects.
TEST(PropertyList, BinaryFormReadsBackThroughAnotherReader)
{
    if (!testsupport::haveTool(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    QVariantMap value = sample();
    value.insert(QStringLiteral("negative"), qint64(-1) << 40);
    // An empty text that is not a null QString, which must come back as a text and not vanish.
    value.insert(QStringLiteral("empty"), QString(QLatin1String("")));
    // 300 does not fit in one byte, so the UID has to be written with a wider size.
    value.insert(QStringLiteral("uid"), QVariant::fromValue(platform::PropertyListUID{300}));
    QVariantList many;
    // 1000 entries but 300 different texts: "0" to "99" occur four times and the others three
    // times. A writer may share equal texts, and the list must still come back with its full
    // length and order.
    for (int i = 0; i < 1000; ++i)
        many.append(QString::number(i % 300));
    value.insert(QStringLiteral("many"), many);
    const auto bytes = PropertyList::toBinary(value);
    ASSERT_TRUE(bytes);
    const QString folder = testsupport::makeTempDir();
    ASSERT_TRUE(testsupport::writeFile(folder + "/ours.plist", *bytes));
    const testsupport::ProcessResult copied = testsupport::run(
        testsupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import plistlib, sys\n"
                        "with open(sys.argv[1], 'rb') as f: v = plistlib.load(f)\n"
                        "with open(sys.argv[2], 'wb') as f: plistlib.dump(v, f, fmt=plistlib.FMT_BINARY)\n"),
         folder + "/ours.plist",
         folder + "/theirs.plist"});
    ASSERT_EQ(copied.exitCode, 0) << copied.standardError.toStdString();
    // The comparison covers the whole map at once, so a type changed on the way through Python,
    // for example the UID, would show here.
    EXPECT_EQ(PropertyList::fromData(testsupport::readFile(folder + "/theirs.plist")).value_or(QVariant()),
              QVariant(value));
}

// A long flat list reads in time proportional to its length. Found by its index, as libplist finds an item of an
// array read from a binary list (counting from the first), each item of a list this long costs more than the whole
// list: minutes. Read in one pass it takes seconds under the sanitizers, however busy the machine (bench/plist_read.sh
// measures it against plistutil).
TEST(PropertyList, ALongFlatListReadsInTimeProportionalToItsLength)
{
    constexpr quint32 count = 1100000; // about 10 MB
    // Array 0 is the list itself; the other 1,100,000 are its items, left empty, and take one byte
    // each.
    std::vector<std::vector<quint32>> arrays(count + 1);
    arrays[0].resize(count);
    // Fills the references with 1, 2, 3 and so on up to count, so the list names each item once,
    // in order.
    std::iota(arrays[0].begin(), arrays[0].end(), 1u);
    const QByteArray bytes = binaryArrays(arrays);
    // 4 bytes for a reference, 1 for the item and 4 for its offset make about 9.9 million bytes,
    // above the 9,437,184 required here.
    ASSERT_GT(bytes.size(), 9 << 20);
    QElapsedTimer timer;
    timer.start();
    const std::optional<QVariant> list = PropertyList::fromData(bytes);
    // Read before the checks, so that converting the result to a list does not count towards the
    // time.
    const qint64 elapsedMs = timer.elapsed();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->toList().size(), qsizetype(count));
    // Starting again from the first item for each one would take about 6 * 10^11 steps for this
    // list, while a single pass takes 1.1 million, so a generous limit still separates the two.
    EXPECT_LT(elapsedMs, 60000) << "a walk that starts again from the first item for each one";
}
