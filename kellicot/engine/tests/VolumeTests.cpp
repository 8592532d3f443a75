/*
 * Exercises TWVolume by itself, without a controller or running jobs: its status texts, the
 * metadata it takes from the preferences, the movie search and size count, and the state a job
 * leaves on it. Creating a volume can write to the preferences, because running numbers are stored
 * as they are handed out. The preferences are one shared object, so the fixture clears and
 * registers them again before each test.
 */
#include "KellicotPreferences.h"
#include "TWVolume.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using kellicot::KellicotPreferences;

namespace {

class VolumeTest : public ::testing::Test
{
protected:
    // The stored values are removed before the defaults are registered. A running number or
    // transfer date left by an earlier test would otherwise change the values expected here.
    void SetUp() override
    {
        platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(KellicotPreferences::kDomain));
        preferences().defaults().synchronize();
        preferences().registerDefaults();
    }
    static KellicotPreferences &preferences() { return KellicotPreferences::shared(); }
    // The type decides how the default is used: 1 takes the text, 2 counts up, 3 gives a time
    // stamp and 4 a date. The metadata key is "TWMeta" plus the title without spaces, so "Camera
    // Reel" is read back as "TWMetaCameraReel".
    static QVariantMap field(const QString &title, int type, const QString &defaultValue)
    {
        QVariantMap record;
        record.insert(QStringLiteral("title"), title);
        record.insert(QStringLiteral("type"), type);
        record.insert(QStringLiteral("defaultVal"), defaultValue);
        record.insert(QStringLiteral("useInPath"), 1);
        return record;
    }
};

TEST_F(VolumeTest, StatusAndTypeTexts)
{
    // Type -1 means no known card was recognised. The volume then starts as not a card instead of
    // Waiting, with an empty status text.
    const auto notACard = TWVolume::volumeWithName(QStringLiteral("USB"), QStringLiteral("/x"), -1, preferences());
    EXPECT_EQ(notACard->status(), TWVolume::kStatusNotACard);
    EXPECT_EQ(notACard->statusString(), QString());
    EXPECT_EQ(notACard->typeName(), QStringLiteral("Unknown"));
    const auto card = TWVolume::volumeWithName(QStringLiteral("CARD"), QStringLiteral("/x"), 4, preferences());
    EXPECT_EQ(card->status(), TWVolume::kStatusWaiting);
    EXPECT_EQ(card->typeName(), QStringLiteral("AVCHD"));
    // 8 lies just past the last type named here, 7, and must give the fallback name instead of
    // reading outside a table.
    EXPECT_EQ(TWVolume::typeName(8), QStringLiteral("Unknown"));
    EXPECT_EQ(TWVolume::typeName(7), QStringLiteral("Canon XF"));

    // The statuses are written as plain numbers, so renumbering a constant makes the test fail. An
    // error without a message drops the colon as well, and numbers with no text, such as 8 and -3,
    // give an empty string.
    const struct
    {
        std::int64_t status;
        const char *error;
        const char *text;
    } cases[] = {{-1, "", "Error"},
                 {-1, "File copy failed", "Error: File copy failed"},
                 {0, "", "Waiting"},
                 {1, "", "Copying..."},
                 {2, "", "Verifying..."},
                 {3, "", "Formatting..."},
                 {4, "", "Unmounting..."},
                 {5, "", "Done"},
                 {6, "", "Canceled"},
                 {7, "", "Finishing..."},
                 {8, "", ""},
                 {-3, "", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(TWVolume::statusString(c.status, QString::fromUtf8(c.error)), QString::fromUtf8(c.text)) << c.status;
}

TEST_F(VolumeTest, RunningNumbersAdvancePerVolumeAndAreStored)
{
    preferences().setMetadataFields({field(QStringLiteral("Camera Reel"), 2, QStringLiteral("009")),
                                     field(QStringLiteral("Operator"), 1, QStringLiteral("Kim"))});
    // Creation order matters: each new volume takes the next number and stores it, so the second
    // one starts from what the first left.
    const auto first = TWVolume::volumeWithName(QStringLiteral("A"), QStringLiteral("/a"), 0, preferences());
    const auto second = TWVolume::volumeWithName(QStringLiteral("B"), QStringLiteral("/b"), 0, preferences());
    // "009" becomes "010" and then "011": the number goes up by one and keeps its width of three
    // digits.
    EXPECT_EQ(first->metadata().value(QStringLiteral("TWMetaCameraReel")).toString(), QStringLiteral("010"));
    EXPECT_EQ(second->metadata().value(QStringLiteral("TWMetaCameraReel")).toString(), QStringLiteral("011"));
    EXPECT_EQ(second->metadata().value(QStringLiteral("TWMetaOperator")).toString(), QStringLiteral("Kim"));
    // The stored default is the last number handed out, not the next one. Storing "012" here would
    // make the next card skip a number.
    EXPECT_EQ(preferences().metadataFields().value(0).toMap().value(QStringLiteral("defaultVal")).toString(),
              QStringLiteral("011"));
    // A running number without a default starts at 1.
    preferences().setMetadataFields({field(QStringLiteral("Reel"), 2, QString())});
    // With no default there is no width to keep, so the result is "1" without leading zeros.
    EXPECT_EQ(TWVolume::volumeWithName(QStringLiteral("C"), QStringLiteral("/c"), 0, preferences())
                  ->metadata()
                  .value(QStringLiteral("TWMetaReel"))
                  .toString(),
              QStringLiteral("1"));
}

TEST_F(VolumeTest, DayCountsUpWhenTheDayOfTheMonthChanged)
{
    // The time is fixed and passed in, so the result does not depend on the day the test runs.
    const QDateTime now(QDate(2026, 3, 15), QTime(10, 0));
    // Only the day of the month is compared. 15 February against 15 March counts as no change, and
    // a gap of a week adds one, not seven. Text that is not a number, and zero, stay as they are.
    const struct
    {
        const char *label;
        QDateTime lastTransfer;
        const char *defaultValue;
        const char *expected;
    } cases[] = {
        {"no earlier transfer", QDateTime(), "3", "3"},
        {"earlier the same day", QDateTime(QDate(2026, 3, 15), QTime(8, 0)), "3", "3"},
        {"same day of another month", QDateTime(QDate(2026, 2, 15), QTime(8, 0)), "3", "3"},
        {"the day before", QDateTime(QDate(2026, 3, 14), QTime(23, 0)), "3", "4"},
        {"a week before", QDateTime(QDate(2026, 3, 8), QTime(9, 0)), "3", "4"},
        {"not a number", QDateTime(QDate(2026, 3, 14), QTime(9, 0)), "Day A", "Day A"},
        {"zero", QDateTime(QDate(2026, 3, 14), QTime(9, 0)), "0", "0"},
    };
    for (const auto &c : cases) {
        preferences().setMetadataFields({field(QStringLiteral("Day"), 1, QString::fromUtf8(c.defaultValue)),
                                         field(QStringLiteral("Shot Date"), 4, QString()),
                                         field(QStringLiteral("Stamp"), 3, QString())});
        // Removing the key keeps the rows independent. Without it, a row with no earlier transfer
        // would see the date of the row before it if the table were reordered.
        if (c.lastTransfer.isValid())
            preferences().setLastTransferDate(c.lastTransfer);
        else
            preferences().defaults().removeObjectForKey(QStringLiteral("lastTransferDate"));
        TWVolume volume;
        volume.populateDefaultMetadata(preferences(), now);
        // Day has type 1, like the Operator field in the test above, whose text stays unchanged.
        // It is therefore the title that brings in the counting.
        EXPECT_EQ(volume.metadata().value(QStringLiteral("TWMetaDay")).toString(), QString::fromUtf8(c.expected))
            << c.label;
        EXPECT_EQ(volume.metadata().value(QStringLiteral("TWMetaShotDate")).toString(), QStringLiteral("2026-03-15"));
        EXPECT_EQ(volume.metadata().value(QStringLiteral("TWMetaStamp")).toString(),
                  QStringLiteral("2026_03_15_10_00_00"));
        // The stored default is never changed by the Day rule.
        EXPECT_EQ(preferences().metadataFields().value(0).toMap().value(QStringLiteral("defaultVal")).toString(),
                  QString::fromUtf8(c.defaultValue));
    }
}

TEST_F(VolumeTest, QuickTimeMoviesAndMediaUsage)
{
    // The sizes are chosen so that a wrong total shows which files were counted or missed.
    const QString card = testsupport::makeTempDir(QStringLiteral("movies"));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/A/one.mov"), QByteArray(100, 'a')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/A/sub/two.MOV"), QByteArray(200, 'b')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/A/three.mov"), QByteArray(300, 'c')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/B.mov"), QByteArray(400, 'd')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/notes.txt"), QByteArray(50, 'e')));
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/.Trashes/old.mov"), QByteArray(1000, 'f')));

    // The limit stops only the search of the folder where it is reached: the first sub-folder gives all three.
    const QStringList limited = TWVolume::quickTimeMoviesInFolder(card + QStringLiteral("/A"), 1);
    EXPECT_EQ(limited.size(), 1);
    // ".Trashes" comes before "A" in the search order, so its one movie reaches the limit and the
    // other folders are not searched.
    const QStringList firstFolder = TWVolume::quickTimeMoviesInFolder(card, 1);
    EXPECT_EQ(firstFolder, (QStringList{card + QStringLiteral("/.Trashes/old.mov")}))
        << "hidden folders are searched too";
    ASSERT_TRUE(QDir(card + QStringLiteral("/.Trashes")).removeRecursively());
    // Asked about A directly, a limit of 1 gave one movie. Asked about the card, it gives three,
    // because the limit is tested after a sub-folder has been searched in full. Callers must be
    // ready for more results than the limit.
    EXPECT_EQ(TWVolume::quickTimeMoviesInFolder(card, 1),
              (QStringList{card + QStringLiteral("/A/one.mov"),
                           card + QStringLiteral("/A/sub/two.MOV"),
                           card + QStringLiteral("/A/three.mov")}));
    EXPECT_EQ(TWVolume::quickTimeMoviesInFolder(card).size(), 4);

    auto volume = TWVolume::volumeWithName(QStringLiteral("C"), card, 0, preferences());
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/.DS_Store"), QByteArray(5000, 'g')));
    // 100 + 200 + 300 + 400 + 50 = 1050. The 5000 bytes of .DS_Store are left out, as system
    // entries are not transferred.
    EXPECT_EQ(volume->totalMediaUsage(), 1050u);
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/later.mov"), QByteArray(10, 'h')));
    EXPECT_EQ(volume->totalMediaUsage(), 1050u) << "the first result is kept";

    // A new object is needed because the first one keeps its total. The movie check comes before
    // the total is asked for, so the sum covers movies only: 1000 bytes from the first four and 10
    // from later.mov.
    auto movies = TWVolume::volumeWithName(QStringLiteral("M"), card, 0, preferences());
    movies->checkForQuickTimeMovies();
    EXPECT_TRUE(movies->hasQTMovies());
    EXPECT_EQ(movies->totalMediaUsage(), 1010u);
}

TEST_F(VolumeTest, ResetClearsWhatAJobLeft)
{
    TWVolume volume;
    volume.setMaxProgressValue(1000);
    volume.recordFileProgress(QStringLiteral("/a"), 300);
    // The return value is the sum over files of their latest figures. A second report for "/a"
    // replaces the first, so 400 + 200 = 600 and not 900.
    EXPECT_EQ(volume.recordFileProgress(QStringLiteral("/b"), 200), 500u);
    EXPECT_EQ(volume.recordFileProgress(QStringLiteral("/a"), 400), 600u);
    volume.incrementMaxProgress(500);
    EXPECT_EQ(volume.progressMaxValue(), 1500);
    // Recording file progress does not move the displayed value. The caller has to pass the
    // returned sum to setProgressValue.
    EXPECT_EQ(volume.progressValue(), 0);
    volume.addDestination(QStringLiteral("/d"));
    volume.recordChecksum(2, QStringLiteral("A.MOV"), QStringLiteral("00"));
    // Recording for destination 2 extends the list to three entries, so destinations may report in
    // an order of their own.
    EXPECT_EQ(volume.destChecksums().size(), 3);
    volume.addFailedFile({});
    volume.setStatus(TWVolume::kStatusError, QStringLiteral("x"));
    // The count is raised without a matching decrease, as if a job had been cut short, and reset
    // has to bring it back to zero.
    volume.incrementThreadCount();
    volume.reset();
    EXPECT_EQ(volume.status(), TWVolume::kStatusWaiting);
    EXPECT_TRUE(volume.errorString().isEmpty());
    EXPECT_TRUE(volume.destinations().isEmpty());
    EXPECT_TRUE(volume.destChecksums().isEmpty());
    EXPECT_TRUE(volume.failedFiles().isEmpty());
    EXPECT_TRUE(volume.progressDict().isEmpty());
    EXPECT_EQ(volume.threadCount(), 0);
}

} // namespace
