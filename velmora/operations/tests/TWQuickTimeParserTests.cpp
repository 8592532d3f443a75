#include "TWQuickTimeParser.h"

#include "MovieAtom.h"
#include "MovieFixtures.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using platform::Atom;
using platform::fourCC;

namespace {

Atom leaf(const char (&type)[5], const QByteArray &payload)
{
    Atom atom;
    atom.type = fourCC(type);
    atom.payload = payload;
    return atom;
}

Atom box(const char (&type)[5], std::vector<Atom> children)
{
    Atom atom;
    atom.type = fourCC(type);
    atom.container = true;
    atom.children = std::move(children);
    return atom;
}

QString writeTemp(const QString &name, const QByteArray &bytes)
{
    const QString path = testsupport::makeTempDir(QStringLiteral("walker")) + QLatin1Char('/') + name;
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

// AtomicParsley's tree listing: type → offsets in file order, up to the first atom it misreads (it
// takes the version 1 sound descriptions of QuickTime files for MPEG-4 ones and walks off into their
// data; nothing it lists from there on is an atom).
std::map<QString, std::vector<quint64>> atomicParsleyOffsets(const QString &path, quint64 *trustedEnd)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("AtomicParsley"), {path, QStringLiteral("-T")});
    const quint64 fileSize = quint64(QFileInfo(path).size());
    *trustedEnd = fileSize;
    std::map<QString, std::vector<quint64>> offsets;
    // The walk steps over user data whole, so what AtomicParsley finds inside it is left out.
    std::vector<std::pair<quint64, quint64>> userData;
    static const QRegularExpression line(QStringLiteral("Atom (.*) @ (\\d+) of size: (\\d+)"));
    static const QRegularExpression printable(QStringLiteral("^[A-Za-z0-9 \u00A9]{4}$"));
    auto it = line.globalMatch(QString::fromUtf8(result.standardOutput));
    while (it.hasNext()) {
        const auto match = it.next();
        const quint64 offset = match.captured(2).toULongLong();
        const quint64 end = offset + match.captured(3).toULongLong();
        if (!printable.match(match.captured(1)).hasMatch() || end > fileSize) {
            *trustedEnd = offset;
            break;
        }
        if (match.captured(1) == QLatin1String("udta"))
            userData.emplace_back(offset, end);
        const bool insideUserData = std::any_of(userData.begin(), userData.end(), [&](const auto &range) {
            return offset > range.first && offset < range.second;
        });
        if (!insideUserData)
            offsets[match.captured(1)].push_back(offset);
    }
    return offsets;
}

// A movie whose first track is an MPEG-4 sound track with its tables and a user data list.
QByteArray sampleFile()
{
    QByteArray full(4, '\0');
    Atom stbl = box("stbl",
                    {leaf("stsd", full + QByteArray(4, '\0')),
                     leaf("stts", full + QByteArray(4, '\0')),
                     leaf("stsc", full + QByteArray(4, '\0')),
                     leaf("stsz", full + QByteArray(8, '\0')),
                     leaf("stco", full + QByteArray(4, '\0'))});
    Atom minf = box("minf", {leaf("smhd", QByteArray(8, '\0')), stbl});
    Atom mdia = box("mdia", {leaf("mdhd", QByteArray(24, '\0')), leaf("hdlr", QByteArray(24, '\0')), minf});
    Atom trak = box(
        "trak", {leaf("tkhd", QByteArray(84, '\0')), box("edts", {leaf("elst", full + QByteArray(16, '\0'))}), mdia});
    Atom udta = box("udta", {leaf("mvhd", "hidden"), leaf("\xA9nam", "x")});
    Atom moov = box("moov", {leaf("mvhd", QByteArray(100, '\0')), trak, udta});
    return leaf("ftyp", "qt  \0\0\0\0").serialize() + moov.serialize() + leaf("mdat", "media").serialize();
}

} // namespace

// The walk reports the same offsets as AtomicParsley for the atoms both of them visit.
TEST(TWQuickTimeParser, OffsetsEqualAtomicParsley)
{
    if (!testsupport::haveTool(QStringLiteral("AtomicParsley")))
        GTEST_SKIP() << "AtomicParsley is not installed";
    const QStringList types = {"moov", "mvhd", "trak", "tkhd", "edts", "elst", "tref", "mdia", "mdhd",
                               "hdlr", "minf", "vmhd", "smhd", "gmhd", "dinf", "dref", "stbl", "stsd",
                               "stts", "stss", "ctts", "stsc", "stsz", "stco", "co64", "mdat", "wide"};
    for (const char *name : {"mjpeg_df", "h264_fast", "prores_2398", "itunes_mp4", "co64"}) {
        SCOPED_TRACE(name);
        // AtomicParsley lists only movies branded as MPEG-4, so QuickTime fixtures are copied with that
        // brand (the atoms keep their layout).
        QString path = moviefixtures::fixture(QString::fromLatin1(name));
        if (path.endsWith(QLatin1String(".mov"))) {
            const QString branded = moviefixtures::fixtureDir() + QStringLiteral("/branded_%1.mov").arg(name);
            const auto remux = testsupport::run("ffmpeg",
                                                {"-hide_banner",
                                                 "-loglevel",
                                                 "error",
                                                 "-y",
                                                 "-i",
                                                 path,
                                                 "-c",
                                                 "copy",
                                                 "-brand",
                                                 "mp42",
                                                 "-f",
                                                 "mov",
                                                 branded});
            ASSERT_EQ(remux.exitCode, 0) << remux.standardError.toStdString();
            path = branded;
        }
        quint64 trustedEnd = 0;
        const auto expected = atomicParsleyOffsets(path, &trustedEnd);
        ASSERT_FALSE(expected.empty());
        const auto table = TWQuickTimeParser::offsetsForFile(path, types);
        ASSERT_TRUE(table);
        int compared = 0;
        for (const QString &type : types) {
            std::vector<quint64> walked;
            if (table->count(type))
                for (quint64 offset : table->at(type))
                    if (offset < trustedEnd)
                        walked.push_back(offset);
            const auto found = expected.find(type);
            EXPECT_EQ(walked, found == expected.end() ? std::vector<quint64>() : found->second) << type.toStdString();
            compared += int(walked.size());
        }
        EXPECT_GT(compared, 20);
    }
}

TEST(TWQuickTimeParser, WalkOfASmallMovie)
{
    const QByteArray bytes = sampleFile();
    const QString path = writeTemp("sample.mov", bytes);
    const auto table = TWQuickTimeParser::offsetsForFile(
        path, {"mvhd", "trak", "tkhd", "elst", "mdhd", "stts", "udta", "\xA9nam", "ftyp", "mdat", "smhd"});
    ASSERT_TRUE(table);
    const auto offsetOf = [&](const char *type) { return quint64(bytes.indexOf(type) - 4); };
    EXPECT_EQ(table->at("mvhd"), std::vector<quint64>{offsetOf("mvhd")}); // not the one inside 'udta'
    EXPECT_EQ(table->at("trak"), std::vector<quint64>{offsetOf("trak")});
    EXPECT_EQ(table->at("tkhd"), std::vector<quint64>{offsetOf("tkhd")});
    EXPECT_EQ(table->at("elst"), std::vector<quint64>{offsetOf("elst")});
    EXPECT_EQ(table->at("mdhd"), std::vector<quint64>{offsetOf("mdhd")});
    EXPECT_EQ(table->at("stts"), std::vector<quint64>{offsetOf("stts")});
    EXPECT_EQ(table->at("mdat"), std::vector<quint64>{offsetOf("mdat")});
    // Skipped types are never recorded, nor anything inside them.
    EXPECT_EQ(table->count("udta"), 0u);
    EXPECT_EQ(table->count("ftyp"), 0u);
    EXPECT_EQ(table->count(QString::fromUtf8("\xC2\xA9nam")), 0u);
    // The sound track's stts finds its smhd through the track lookup, wherever the smhd lies.
    EXPECT_EQ(
        TWQuickTimeParser::closestTrackSiblingToOffset(table->at("stts")[0], table->at("smhd"), table->at("trak")),
        table->at("smhd")[0]);
}

TEST(TWQuickTimeParser, EdgeFiles)
{
    EXPECT_FALSE(TWQuickTimeParser::offsetsForFile(writeTemp("empty.mov", QByteArray()), {"moov"}));
    EXPECT_FALSE(TWQuickTimeParser::offsetsForFile(QStringLiteral("/nonexistent/file.mov"), {"moov"}));
    const auto shortTable
        = TWQuickTimeParser::offsetsForFile(writeTemp("short.mov", QByteArray("\0\0\0\x08moo", 7)), {"moov"});
    ASSERT_TRUE(shortTable);
    EXPECT_TRUE(shortTable->empty());

    // 'meta' is recorded, nothing inside it.
    const QByteArray metaFile
        = box("moov", {box("meta", {leaf("hdlr", QByteArray(24, '\0'))})}).serialize() + leaf("mdat", "x").serialize();
    const auto meta = TWQuickTimeParser::offsetsForFile(writeTemp("meta.mov", metaFile), {"meta", "hdlr", "mdat"});
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->at("meta"), std::vector<quint64>{8});
    EXPECT_EQ(meta->count("hdlr"), 0u);
    EXPECT_EQ(meta->at("mdat"), std::vector<quint64>{quint64(metaFile.size() - 9)});

    // A type with an upper-case letter ends the descent and sends the walk to the end of the atom
    // entered last: the 'tkhd' after it inside the track is never seen, the 'mvhd' after the track is.
    const QByteArray upper = box("moov",
                                 {box("trak", {leaf("Abcd", "xxxx"), leaf("tkhd", QByteArray(84, '\0'))}),
                                  leaf("mvhd", QByteArray(100, '\0'))})
                                 .serialize();
    const auto upperTable
        = TWQuickTimeParser::offsetsForFile(writeTemp("upper.mov", upper), {"trak", "tkhd", "mvhd", "Abcd"});
    ASSERT_TRUE(upperTable);
    EXPECT_EQ(upperTable->at("trak"), std::vector<quint64>{8});
    EXPECT_EQ(upperTable->count("tkhd"), 0u);
    EXPECT_EQ(upperTable->count("Abcd"), 0u);
    EXPECT_EQ(upperTable->at("mvhd"), std::vector<quint64>{quint64(upper.indexOf("mvhd") - 4)});

    // An 'mdat' with a 64-bit size is stepped over by that size; the atom after it is found.
    QByteArray wide = QByteArray("\0\0\0\x01mdat", 8);
    wide += QByteArray("\0\0\0\0\0\0\0\x14", 8);
    wide += "data";
    wide += leaf("moov", QByteArray()).serialize();
    const auto wideTable = TWQuickTimeParser::offsetsForFile(writeTemp("wide.mov", wide), {"mdat", "moov"});
    ASSERT_TRUE(wideTable);
    EXPECT_EQ(wideTable->at("mdat"), std::vector<quint64>{0});
    EXPECT_EQ(wideTable->at("moov"), std::vector<quint64>{20});

    // A last 'mdat' of size 0 whose data does not read as a header cycles until the step limit,
    // recording the 'mdat' once per cycle.
    const QByteArray cycling
        = box("moov", {leaf("mvhd", QByteArray(8, '\0'))}).serialize() + QByteArray("\0\0\0\0mdat", 8) + "NOT A HEADER";
    const auto cycled = TWQuickTimeParser::offsetsForFile(writeTemp("cycle.mov", cycling), {"mdat", "mvhd"});
    ASSERT_TRUE(cycled);
    EXPECT_GT(cycled->at("mdat").size(), 1000u);
    EXPECT_EQ(cycled->at("mvhd"), std::vector<quint64>{8});
}

TEST(TWQuickTimeParser, IntegerReaders)
{
    EXPECT_EQ(TWQuickTimeParser::unsignedInt16FromData(QByteArray("\x12\x34\x56", 3)), 0x1234);
    EXPECT_EQ(TWQuickTimeParser::unsignedInt16FromData(QByteArray("\xAB", 1)), 0xAB00);
    EXPECT_EQ(TWQuickTimeParser::unsignedInt16FromData(QByteArray()), 0);
    EXPECT_EQ(TWQuickTimeParser::unsignedInt32FromData(QByteArray("\x12\x34\x56\x78\x9A", 5)), 0x12345678u);
    EXPECT_EQ(TWQuickTimeParser::unsignedInt32FromData(QByteArray("\x12\x34", 2)), 0x12340000u);
}

TEST(TWQuickTimeParser, Lookups)
{
    const std::vector<quint64> parents = {100, 200, 300};
    EXPECT_EQ(TWQuickTimeParser::closestParentToOffset(200, parents), 100u);
    EXPECT_EQ(TWQuickTimeParser::closestParentToOffset(50, parents), std::nullopt);

    const std::vector<quint64> candidates = {50, 150, 250};
    const std::vector<quint64> source = {100, 120, 300};
    struct Case
    {
        quint32 increment;
        quint64 maximum;
        bool reverse;
        bool withSource;
        std::optional<quint64> expected;
    };
    const Case cases[] = {
        {1, 0, false, true, std::nullopt}, // 120 lies between 100 and 150
        {2, 0, false, true, 150},
        {1, 0, false, false, 150},
        {1, 0, true, true, 50},
        {1, 100, false, false, std::nullopt}, // the maximum bounds the value itself
        {1, 300, false, false, 150},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWQuickTimeParser::closestAtomToOffset(
                      100, candidates, c.withSource ? &source : nullptr, c.increment, c.maximum, c.reverse),
                  c.expected);
    EXPECT_EQ(TWQuickTimeParser::closestAtomToOffset(100, candidates, nullptr), 150u);
    EXPECT_EQ(TWQuickTimeParser::closestAtomToOffset(100, {}, nullptr), std::nullopt);
    // The offset itself outside the source list: only entries below index increment − 1 are tolerated.
    EXPECT_EQ(TWQuickTimeParser::closestAtomToOffset(110, candidates, &source, 2), std::nullopt);
    EXPECT_EQ(TWQuickTimeParser::closestTrackSiblingToOffset(10, candidates, parents), std::nullopt);
    EXPECT_EQ(TWQuickTimeParser::closestTrackSiblingToOffset(260, candidates, {}), std::nullopt);
    // Track at 200: the first candidate after it is 250, with no other track in between.
    EXPECT_EQ(TWQuickTimeParser::closestTrackSiblingToOffset(260, candidates, parents), 250u);
    // Track at 100: candidate 150 lies before the next track at 200.
    EXPECT_EQ(TWQuickTimeParser::closestTrackSiblingToOffset(190, candidates, parents), 150u);
    // Track at 300 has no candidate after it.
    EXPECT_EQ(TWQuickTimeParser::closestTrackSiblingToOffset(400, candidates, parents), std::nullopt);
}
