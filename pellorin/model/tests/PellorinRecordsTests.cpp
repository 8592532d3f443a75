// Frame records, their archive and the frame cache.
#include "PellorinFrame.h"
#include "PellorinFrameCache.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utime.h>

using namespace pellorin;

namespace {

// The time is a raw count of 1/600 second, so frame(0, 400, ...) lies two thirds of a second into
// the movie.
std::shared_ptr<TWFrame> frame(int64_t diff, int64_t time, const QString &timecode)
{
    return TWFrame::frameWithDiff(diff, platform::MovieTime(time, 600), timecode);
}

// Keeps the list's order, so one comparison with a literal list checks both which frames are there
// and how they are sorted.
QStringList timecodesOf(const FrameList &frames)
{
    QStringList texts;
    for (const auto &f : frames)
        texts.append(f->timecode());
    return texts;
}

} // namespace

TEST(PellorinFrame, TimecodeTextsAreStoredAsFourNumbersAndReadBackWithColons)
{
    struct Case
    {
        QString text;
        QString stored;
    };
    // In the last case 300 = 256 + 44, so the low 8 bits leave 44.
    const Case cases[] = {
        {"01:00:00;12", "01:00:00:12"},    // drop frame comes back with colons only
        {" 10:20:30:40\n", "10:20:30:40"}, // white space and line ends trimmed
        {"00:59:59:29", "00:59:59:29"},
        {"00:00", "00:00:00:00"}, // fewer than four fields: nothing set
        {"", "00:00:00:00"},
        {"01:02:03:04:05", "01:02:03:04"}, // the first four
        {"00:00:00:300", "00:00:00:44"},   // each field cut to 8 bits
    };
    for (const Case &c : cases) {
        // Only the timecode text matters here; diff and time can be any values.
        auto f = frame(0, 0, c.text);
        EXPECT_EQ(f->timecode(), c.stored) << c.text.toStdString();
    }
    auto f = frame(0, 0, "01:00:00;12");
    EXPECT_EQ(f->timecodeFields(), (std::array<int8_t, 4>{1, 0, 0, 12}));
    // Starts from numbers other than zero, since a new frame reads 00:00:00:00 whether a short
    // text is ignored or clears the fields.
    f->setTimecode("02:00"); // too few fields leave the stored numbers as they were
    EXPECT_EQ(f->timecode(), QStringLiteral("01:00:00:12"));
    EXPECT_EQ(f->description(), QStringLiteral("Diff: 0, Time: 0"));
}

TEST(PellorinFrame, FramesSortByTimeValueAndEditPointsByFrameStart)
{
    // The letters read as 0 and the last field is the place the frame should take: "a:a:a:3" comes
    // back as 00:00:00:03. Under an unsigned comparison the time -40 would sort last instead of
    // first.
    FrameList frames{
        frame(1, 80, "a:a:a:3"), frame(2, -40, "a:a:a:1"), frame(3, 5000000000LL, "a:a:a:4"), frame(4, 0, "a:a:a:2")};
    sortFrames(frames);
    EXPECT_EQ(timecodesOf(frames), QStringList({"00:00:00:01", "00:00:00:02", "00:00:00:03", "00:00:00:04"}));
    auto early = TWEditPoint::editPointWithFrameStart(3, {}, "x", {});
    // 1 << 40 has only zeros in its low 32 bits. A comparison that returned the difference cut to
    // an int would get 3 - 0 = 3 for early against late, the wrong sign.
    auto late = TWEditPoint::editPointWithFrameStart(1ULL << 40, {}, "y", {});
    EXPECT_LT(early->compareFrame(*late), 0);
    EXPECT_GT(late->compareFrame(*early), 0);
    EXPECT_EQ(early->compareFrame(*early), 0);
}

TEST(PellorinFrame, TheArchiveKeepsTheFieldsUnderTheirKeysAndTheListOrder)
{
    // One time needs more than 32 bits, one diff is negative and one timecode is empty, so each of
    // these must survive the round trip.
    FrameList frames{frame(15000, 1001, "01:00:00;12"), frame(-12, 5000000000LL, "01:00:01:00"), frame(0, 0, "")};
    QVariantList objects;
    for (const auto &f : frames)
        objects.append(platform::archivedObject(f));
    const std::optional<QByteArray> bytes = platform::KeyedArchiver::archivedDataWithRootObject(objects);
    ASSERT_TRUE(bytes);

    // The record of a frame as another reader of the archive sees it.
    const std::optional<QVariant> plist = platform::PropertyList::fromData(*bytes);
    ASSERT_TRUE(plist);
    // A keyed archive is a flat table: class records and other values stand beside the frames, so
    // the loop picks out the frames by their "timeVal" key.
    const QVariantList records = plist->toMap().value("$objects").toList();
    // Without this flag an archive with no frame record at all would pass, as the checks in the
    // loop would not run.
    bool sawFrame = false;
    for (const QVariant &record : records) {
        // A record that is not a dictionary gives an empty map and is passed over below.
        const QVariantMap map = record.toMap();
        if (!map.contains("timeVal"))
            continue;
        sawFrame = true;
        EXPECT_TRUE(map.contains("diff"));
        EXPECT_TRUE(map.contains("$0")); // the timecode, without a key
        EXPECT_TRUE(map.contains("$class"));
    }
    EXPECT_TRUE(sawFrame);

    platform::KeyedClassTable classes;
    classes.add<TWFrame>();
    const std::optional<QVariant> root = platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes, classes);
    ASSERT_TRUE(root);
    const QVariantList read = root->toList();
    // Stops the test here on a short list, before the loop indexes it.
    ASSERT_EQ(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The cast gives null for an object of another kind, so it is asserted before use.
        auto back = platform::archivedObjectCast<TWFrame>(read[i]);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->diff(), frames[size_t(i)]->diff());
        EXPECT_EQ(back->timeVal(), frames[size_t(i)]->timeVal());
        EXPECT_EQ(back->timecode(), frames[size_t(i)]->timecode());
    }
}

namespace {

// The members are public because the cases below change the fixture through a
// PellorinFrameCacheTest reference; from the class that TEST_F derives, protected members could
// not be reached that way.
class PellorinFrameCacheTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Entries from an earlier test or case would otherwise still be in the index.
        QDir(FrameCache::cacheFolder()).removeRecursively();
        m_movie = testsupport::makeTempDir("cache-movie") + QStringLiteral("/Clip One.mov");
        // The content is no movie: these tests use only the file's path, size and date.
        ASSERT_TRUE(testsupport::writeFile(m_movie, QByteArray(1000, 'm')));
        // Taken after the write, since the stamp describes the file as it now is on disk.
        m_stamp = *FrameCache::stampOfFile(m_movie);
        // Delivered interleaved by two scanners.
        m_frames = {frame(10, 40, "01:00:00:01"),
                    frame(0, 400, "01:00:00:10"),
                    frame(0, 0, "01:00:00:00"),
                    frame(9000, 440, "01:00:00;11")};
    }

    // Reads the index anew on each call. Before a save there is no entry, the name is empty and
    // the result is just the folder's path.
    QString archivePath() const
    {
        return FrameCache::cacheFolder() + "/" + index().value(m_movie).toMap().value("name").toString();
    }

    // A missing or unreadable index gives an empty map, so callers see absent entries and no
    // error.
    QVariantMap index() const
    {
        return platform::PropertyList::readFile(FrameCache::cacheFolder() + "/cacheindex.plist")
            .value_or(QVariant())
            .toMap();
    }

    QString m_movie;
    FrameCache::FileStamp m_stamp;
    FrameList m_frames;
};

} // namespace

TEST_F(PellorinFrameCacheTest, AScanIsStoredInDeliveryOrderAndLoadsSortedByTime)
{
    FrameCache::saveFrames(m_movie, m_stamp, "7", m_frames);

    EXPECT_EQ(FrameCache::cacheFolder(), TWLocalPaths::cacheDirectory(true) + "/Tarnwell/Pellorin");
    const QByteArray indexBytes = testsupport::readFile(FrameCache::cacheFolder() + "/cacheindex.plist");
    EXPECT_TRUE(indexBytes.startsWith("<?xml")) << "the index is an XML property list";
    const QVariantMap entry = index().value(m_movie).toMap();
    // The version stands once beside the movie entries, not inside each of them.
    EXPECT_EQ(index().value("version").toString(), QStringLiteral("7"));
    const QString name = entry.value("name").toString();
    EXPECT_EQ(name.size(), 36) << name.toStdString();
    EXPECT_EQ(entry.value("size").toLongLong(), 1000);
    EXPECT_EQ(entry.value("modified").toLongLong(), m_stamp.modifiedNs);

    // The archive holds the delivery order.
    platform::KeyedClassTable classes;
    classes.add<TWFrame>();
    // Reads the archive directly, because loadFrames sorts and would hide the stored order.
    const auto stored
        = platform::KeyedUnarchiver::unarchiveObjectWithFile(FrameCache::cacheFolder() + "/" + name, classes);
    ASSERT_TRUE(stored);
    FrameList delivered;
    for (const QVariant &object : stored->toList())
        delivered.push_back(platform::archivedObjectCast<TWFrame>(object));
    EXPECT_EQ(timecodesOf(delivered), timecodesOf(m_frames));

    const std::optional<FrameList> loaded = FrameCache::loadFrames(m_movie, "7");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(timecodesOf(*loaded), QStringList({"01:00:00:00", "01:00:00:01", "01:00:00:10", "01:00:00:11"}));
    // The diff must move together with its frame when the list is sorted.
    EXPECT_EQ(loaded->back()->diff(), 9000);

    // Saving again keeps the movie's name.
    FrameCache::saveFrames(m_movie, m_stamp, "7", m_frames);
    EXPECT_EQ(index().value(m_movie).toMap().value("name").toString(), name);
    // The index and one archive. A second save under a new name that left the old archive behind
    // would make three.
    EXPECT_EQ(QDir(FrameCache::cacheFolder()).entryList(QDir::Files).size(), 2);
}

TEST_F(PellorinFrameCacheTest, AnEntryThatNoLongerMatchesIsScannedAgain)
{
    struct Case
    {
        const char *name;
        std::function<void(PellorinFrameCacheTest &)> change;
        // Whether the failed load also removes the whole cache folder, which only a change of
        // version does.
        bool cacheEmptied;
    };
    const Case cases[] = {
        {"another version", [](PellorinFrameCacheTest &) {}, true},
        {"the movie replaced by a file of another size",
         [](PellorinFrameCacheTest &t) { testsupport::writeFile(t.m_movie, QByteArray(1200, 'n')); },
         false},
        {"the movie replaced by a file of the same size and another date",
         [](PellorinFrameCacheTest &t) {
             // The content is untouched, so the size still matches at 1000 bytes and the date
             // alone makes the entry stale.
             const utimbuf times{1500000000, 1500000000};
             ::utime(QFile::encodeName(t.m_movie).constData(), &times);
         },
         false},
        {"the archive gone", [](PellorinFrameCacheTest &t) { QFile::remove(t.archivePath()); }, false},
        {"the archive damaged",
         [](PellorinFrameCacheTest &t) { testsupport::writeFile(t.archivePath(), "bplist00 not an archive"); },
         false},
        {"an index that is not a property list",
         [](PellorinFrameCacheTest &) {
             testsupport::writeFile(FrameCache::cacheFolder() + "/cacheindex.plist", "junk");
         },
         false},
        {"an entry naming a file outside the cache",
         [](PellorinFrameCacheTest &t) {
             // Changes the name and writes the rest back, so version, size and date still match
             // and cannot be what turns the entry down.
             QVariantMap index = t.index();
             QVariantMap entry = index.value(t.m_movie).toMap();
             entry.insert("name", "../" + QFileInfo(t.archivePath()).fileName());
             index.insert(t.m_movie, entry);
             platform::PropertyList::writeFile(index, FrameCache::cacheFolder() + "/cacheindex.plist");
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils the movie or the cache, so the next one starts from a new pair.
        SetUp();
        FrameCache::saveFrames(m_movie, m_stamp, "1", m_frames);
        // Shows that the entry was good, so the failure below comes from the change.
        ASSERT_TRUE(FrameCache::loadFrames(m_movie, "1"));
        c.change(*this);
        // The first case changes no file; it is picked by its label and asks for version 2, so the
        // two texts must stay equal.
        const QString version = QString::fromLatin1(c.name) == QLatin1String("another version") ? "2" : "1";
        EXPECT_FALSE(FrameCache::loadFrames(m_movie, version));
        EXPECT_EQ(QFileInfo::exists(FrameCache::cacheFolder()), !c.cacheEmptied);
    }
}

TEST_F(PellorinFrameCacheTest, FewerThanTwoFramesLeaveTheCacheAsItWas)
{
    FrameCache::saveFrames(m_movie, m_stamp, "1", {m_frames.front()});
    EXPECT_FALSE(QFileInfo::exists(FrameCache::cacheFolder() + "/cacheindex.plist"));
    EXPECT_FALSE(FrameCache::loadFrames(m_movie, "1"));
}

TEST_F(PellorinFrameCacheTest, ANameInTheIndexIsNeverUsedOutsideTheCacheFolder)
{
    // A planted entry must not make a save remove a file elsewhere.
    const QString outside = testsupport::makeTempDir("outside") + "/precious";
    ASSERT_TRUE(testsupport::writeFile(outside, "keep"));
    // SetUp removed the folder, and the planted index needs it.
    QDir().mkpath(FrameCache::cacheFolder());
    // The relative path climbs out of the cache folder to the outside file, so joining folder and
    // name would reach it.
    platform::PropertyList::writeFile(
        QVariantMap{{"version", "1"},
                    {m_movie, QVariantMap{{"name", QDir(FrameCache::cacheFolder()).relativeFilePath(outside)}}}},
        FrameCache::cacheFolder() + "/cacheindex.plist");
    FrameCache::saveFrames(m_movie, m_stamp, "1", m_frames);
    EXPECT_EQ(testsupport::readFile(outside), QByteArray("keep"));
    // The save must also have replaced the planted name with one that loads.
    EXPECT_TRUE(FrameCache::loadFrames(m_movie, "1"));
}
