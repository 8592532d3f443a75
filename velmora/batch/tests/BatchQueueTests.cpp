// The batch's list, its queue of recorded calls and their replay, and the edits the metadata and conform
// panels record, without windows.

#include "BatchTestSupport.h"
#include "Movie.h"
#include "MovieFixtures.h"
#include "TWTimecodeController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using batchtest::RecordingBatch;
using velmora::ArgumentKind;
using velmora::ArgumentValue;
using velmora::BatchDocumentModel;
using velmora::BatchInvocation;

namespace {

// Opens a private copy of the fixture, so a test can edit the movie without changing the shared
// file. A failed open is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the caller then gets an empty pointer and must check it before use where the
// test depends on it.
std::shared_ptr<platform::Movie> openCopy(const QString &fixture, const QString &name = QStringLiteral("clip.mov"))
{
    const QString path = batchtest::copyInto(moviefixtures::fixture(fixture), name);
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// Answers the text of the first item with this key. An absent key and an item with empty text both
// compare equal to an empty string, so a test that must tell them apart cannot use this.
QString itemValue(const platform::Movie &movie, const QString &key)
{
    for (const platform::MetadataItem &item : movie.metadataItems())
        if (item.key == key.toUtf8())
            return item.valueText();
    return QString();
}

// The queued records' descriptions in queue order, so one comparison checks wording, order and
// count together.
QStringList descriptions(const BatchDocumentModel &batch)
{
    QStringList texts;
    for (const TWQueuedTask &task : batch.taskQueue())
        texts << task.desc;
    return texts;
}

} // namespace

TEST(BatchList, APathIsListedOnceWhicheverWayItComes)
{
    RecordingBatch batch;
    const QString a = QStringLiteral("/movies/a.mov");
    const QString b = QStringLiteral("/movies/b.mov");
    // Five adds leave three entries. The repeated paths answer true as well, so the result says
    // that the path is listed, not that it was added just now.
    for (const QString &path : {a, b, a, QStringLiteral("/movies/./a.mov"), b})
        EXPECT_TRUE(batch.addFileToBatch(path));
    // Paths are compared as text: another spelling of a path is another entry.
    EXPECT_EQ(batch.fileArray(), (QStringList{a, b, QStringLiteral("/movies/./a.mov")}));
    EXPECT_TRUE(batch.removeFileAtIndex(0));
    // Two entries remain here, so index 5 is past the end: the call answers false and the list
    // below is unchanged by it.
    EXPECT_FALSE(batch.removeFileAtIndex(5));
    EXPECT_EQ(batch.fileArray(), (QStringList{b, QStringLiteral("/movies/./a.mov")}));
}

TEST(BatchInvocationSlots, EachSlotTakesOnlyItsKind)
{
    auto call = BatchInvocation::invocationForSelector(
        QStringLiteral("updateTimecode:reel:movie:dropFrame:negativeTC:limit24Hrs:"),
        QStringLiteral("TWTimecodeController"));
    ASSERT_TRUE(call);
    // The selector has six colons, hence six arguments. Slots 0 and 1 belong to the target and the
    // selector, so the settable slots run from 2 to 7 and the count is 6 + 2 = 8.
    EXPECT_EQ(call->numberOfArguments(), 8);
    struct Case
    {
        int index;
        ArgumentValue value;
        bool accepted;
    };
    // All cases run in order on the same call, so accepted values stay in it. At the end slots 2,
    // 3, 4 and 5 are filled while 6 and 7 were never set, and the failed invoke below depends on
    // that. Adding accepted cases for 6 and 7 would change what it tests. Index 8 is one past the
    // last slot.
    const std::vector<Case> cases = {
        {0, QStringLiteral("target"), false},
        {1, QStringLiteral("selector"), false},
        {2, QStringLiteral("01:00:00:00"), true},
        {2, true, false},
        {3, QVariantMap{}, false},
        {3, QStringLiteral("REEL"), true},
        {4, QStringLiteral("not a movie"), false},
        {4, TWPlaceholderMovie::placeholder(), true},
        {5, int64_t(1), false},
        {5, true, true},
        {8, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(call->setArgument(c.value, c.index), c.accepted);
    }
    EXPECT_EQ(call->argumentKind(2), ArgumentKind::Text);
    EXPECT_EQ(call->argumentKind(4), ArgumentKind::Movie);
    // The movie slot is found after the texts, not in them.
    EXPECT_EQ(call->movieArgumentIndex(), 4);
    // A slot left empty makes no call.
    EXPECT_TRUE(call->invoke().failed());
    // An operation that is not known for the controller gives an empty result instead of a call
    // that fails later, so callers can test it before setting arguments.
    EXPECT_FALSE(BatchInvocation::invocationForSelector(QStringLiteral("noSuchOperation:"),
                                                        QStringLiteral("TWMetadataController")));
}

// Replaying the queue on two movies puts each movie where the placeholder stood, then where the previous
// movie stood; the timecode record gets the movie in its movie slot, not in its texts.
TEST(BatchReplay, EveryRecordReachesEachMovieInTurn)
{
    RecordingBatch batch;
    batchtest::queueMetadataSet(batch, QStringLiteral("com.apple.quicktime.comment"), QStringLiteral("batch"));
    auto timecode = BatchDocumentModel::invocationForSelector(
        QStringLiteral("updateTimecode:reel:movie:dropFrame:negativeTC:limit24Hrs:"),
        QStringLiteral("TWTimecodeController"));
    // The first argument goes in slot 2. The time and reel texts come before the movie in slot 4,
    // so a replay that put the movie in the first free-looking slot would overwrite a text.
    timecode->setArgument(QStringLiteral("02:00:00:00"), 2);
    timecode->setArgument(QStringLiteral("REEL7"), 3);
    timecode->setArgument(TWPlaceholderMovie::placeholder(), 4);
    timecode->setArgument(false, 5);
    timecode->setArgument(false, 6);
    timecode->setArgument(true, 7);
    batch.queueInvocation(timecode, QStringLiteral("Set timecode to 02:00:00:00 and reel to REEL7"));
    batch.queueConform(23.976, QStringLiteral("Conform movie to 23.976 fps"));
    // One reload for each of the three records, the conform included.
    EXPECT_EQ(batch.queueReloads, 3);

    // The first movie replaces the placeholder. The second pass matters as much, because by then
    // the slot holds the first movie and the replay has to replace that.
    for (const char *fixture : {"mjpeg_df", "h264_fast"}) {
        SCOPED_TRACE(fixture);
        const std::shared_ptr<platform::Movie> movie = openCopy(QString::fromLatin1(fixture));
        ASSERT_TRUE(movie);
        // The result lists the failed edits, so empty means that none was reported, even with a
        // conform record in the queue.
        EXPECT_TRUE(batch.processQueueForMovie(movie).isEmpty());
        EXPECT_EQ(itemValue(*movie, QStringLiteral("com.apple.quicktime.comment")), QStringLiteral("batch"));
        const auto tracks = movie->tracksOfMediaType(platform::MediaType::timecode);
        // Stops the test here if there is no timecode track, since front() on an empty list is
        // undefined.
        ASSERT_FALSE(tracks.empty());
        platform::TimecodeDefinition definition;
        QString reel;
        EXPECT_EQ(TWTimecodeController::timecodeForTrack(*tracks.front(), &definition, &reel),
                  QStringLiteral("02:00:00:00"));
        EXPECT_EQ(reel, QStringLiteral("REEL7"));
        // The slot now holds this movie: the next replay finds it there.
        EXPECT_EQ(std::get<std::shared_ptr<platform::Movie>>(timecode->argument(4)), movie);
        // The test's own pointer sees the movie that the replay put in, so the queue shares the
        // call with whoever queued it. Slot 2 must still hold text; std::get throws if it holds
        // another kind.
        EXPECT_EQ(std::get<QString>(timecode->argument(2)), QStringLiteral("02:00:00:00"));
    }
    // The records stay queued after a replay.
    EXPECT_EQ(batch.taskQueue().size(), 3u);
}

// Operations that answer failure are named; operations answering nothing or a count are not judged.
TEST(BatchReplay, FailedOperationsAreNamedAndTheReplayGoesOn)
{
    RecordingBatch batch;
    auto attribute = BatchDocumentModel::invocationForSelector(
        QStringLiteral("imageDescriptionExtension:setValue:forMovie:"), QStringLiteral("TWImageDescriptionController"));
    attribute->setArgument(QVariantMap{{QStringLiteral("description"), QStringLiteral("Gamma")},
                                       {QStringLiteral("value"), QStringLiteral("2.2")}},
                           2);
    attribute->setArgument(QVariant(QStringLiteral("2.2")), 3);
    attribute->setArgument(TWPlaceholderMovie::placeholder(), 4);
    batch.queueInvocation(attribute, QStringLiteral("Set attribute Gamma to 2.2"));
    auto empty = BatchDocumentModel::invocationForSelector(QStringLiteral("removeEmptyTracks:movie:"),
                                                           QStringLiteral("TWBatchTasks"));
    // The argument is set to an empty QVariant on purpose: a slot that was never set would make
    // the invoke fail, and this record is here to show an operation that runs without being
    // judged.
    empty->setArgument(QVariant(), 2);
    empty->setArgument(TWPlaceholderMovie::placeholder(), 3);
    batch.queueInvocation(empty, QStringLiteral("Quick Task: Remove empty tracks"));
    batchtest::queueMetadataSet(batch, QStringLiteral("com.apple.quicktime.comment"), QStringLiteral("after"));

    // A movie without video has no image description to change: the edit is named with the reason it logged.
    const std::shared_ptr<platform::Movie> sound = openCopy(QStringLiteral("aac51"), QStringLiteral("sound.mov"));
    // Each entry is the record's description, a colon and the reason. The list has one entry, so
    // neither the empty-track task nor the metadata edit was counted as failed.
    EXPECT_EQ(batch.processQueueForMovie(sound),
              QStringList{QStringLiteral("Set attribute Gamma to 2.2: The movie has no video track")});
    // This edit was queued last, after the failing one, so finding its value shows that the replay
    // did not stop at the failure.
    EXPECT_EQ(itemValue(*sound, QStringLiteral("com.apple.quicktime.comment")), QStringLiteral("after"));

    const std::shared_ptr<platform::Movie> video = openCopy(QStringLiteral("mjpeg_df"));
    // The same queue now runs on a movie with video. The result must be empty, so the failure from
    // the previous movie is not carried over.
    EXPECT_TRUE(batch.processQueueForMovie(video).isEmpty());
}

TEST(BatchQueue, DeletingRecordsKeepsTheConformRateWithItsRecord)
{
    struct Case
    {
        const char *name;
        // Each row is counted after the deletions before it. With {3, 1} the later conform goes
        // first, which leaves the earlier one still at row 1; in the order {1, 3} the second row
        // would already be past the end.
        std::vector<int> deleted; // rows, in order
        double rate;
        size_t left;
    };
    // Queue: set, conform 29.97, set, conform 23.976.
    const std::vector<Case> cases = {
        {"nothing deleted: the last conform counts", {}, 23.976, 4},
        {"the last conform deleted: the earlier one counts", {3}, 29.97, 3},
        {"both conforms deleted: no conform", {3, 1}, 0.0, 2},
        {"an edit deleted: the rate stays", {0}, 23.976, 3},
        {"a row past the end: nothing happens", {9}, 23.976, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBatch batch;
        // No file is added in this test, so the switch of isSubmitEnabled from false to true below
        // comes from the queue alone.
        EXPECT_FALSE(batch.isSubmitEnabled());
        batchtest::queueMetadataSet(batch, QStringLiteral("com.apple.quicktime.comment"), QStringLiteral("a"));
        ASSERT_TRUE(batch.conformFrameRate(QStringLiteral("29,97")));
        batchtest::queueMetadataSet(batch, QStringLiteral("com.apple.quicktime.comment"), QStringLiteral("b"));
        ASSERT_TRUE(batch.conformFrameRate(QStringLiteral("23.976")));
        // The answer is not checked here because one case passes a row past the end; the rate and
        // the count below show what happened.
        for (int row : c.deleted)
            batch.removeQueuedTaskAtIndex(row);
        // The rate has to follow the conform records that are left. After deleting row 3 it falls
        // back to 29.97 from row 1, and with both gone it is 0.0, which stands for no conform.
        EXPECT_DOUBLE_EQ(batch.conformFPS(), c.rate);
        EXPECT_EQ(batch.taskQueue().size(), c.left);
        // Every case leaves at least two records, so submitting stays possible even where the
        // conform rate is 0.0.
        EXPECT_TRUE(batch.isSubmitEnabled());
    }
    // With its one record deleted, the queue is empty and both the rate and the submit state
    // return to those of a new batch.
    RecordingBatch emptied;
    ASSERT_TRUE(emptied.conformFrameRate(QStringLiteral("25")));
    EXPECT_TRUE(emptied.removeQueuedTaskAtIndex(0));
    EXPECT_FALSE(emptied.isSubmitEnabled());
    EXPECT_EQ(emptied.conformFPS(), 0.0);
}

TEST(BatchConformPanel, TheTypedRateIsReadWithACommaAsAPoint)
{
    struct Case
    {
        const char *typed;
        double rate;
        const char *description; // empty: refused, nothing queued
    };
    // The description is built from the parsed number, not from the typed text: "29,97" is
    // recorded as 29.97 and " 25 " loses its spaces. A rate of 1 is accepted while 0.5 is refused,
    // as are empty text, words and negative numbers.
    const std::vector<Case> cases = {
        {"29,97", 29.97, "Conform movie to 29.97 fps"},
        {"23.976", 23.976, "Conform movie to 23.976 fps"},
        {" 25 ", 25.0, "Conform movie to 25 fps"},
        {"1", 1.0, "Conform movie to 1 fps"},
        {"0.5", 0.0, ""},
        {"", 0.0, ""},
        {"fast", 0.0, ""},
        {"-24", 0.0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        RecordingBatch batch;
        // A rate of 0.0 in the table marks a refused entry, so the expected answer is derived from
        // it: true for 29.97, false for "fast".
        EXPECT_EQ(batch.conformFrameRate(QString::fromLatin1(c.typed)), c.rate != 0.0);
        EXPECT_DOUBLE_EQ(batch.conformFPS(), c.rate);
        const QStringList expected = *c.description ? QStringList{QString::fromLatin1(c.description)} : QStringList{};
        EXPECT_EQ(descriptions(batch), expected);
    }
}

TEST(BatchMetadataPanel, RowsAndTheEditsTheyRecord)
{
    // The defaults are shared between tests and decide whether rows carry descriptions, so the
    // value is set here and not assumed.
    platform::UserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("rawMetadataKeys"));
    RecordingBatch batch;
    const std::shared_ptr<platform::Movie> movie = openCopy(QStringLiteral("mdta"));
    batch.loadMetadataForMovie(movie.get());
    // A copy taken before any edit; its size is the base for the count checked after adding a key.
    const QVariantList rows = batch.metaArray();
    // Rows 0, 1 and 2 are all used below, so fewer than three must end the test before at() is
    // called out of range.
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows.at(0).toMap().value("description"), QStringLiteral("Title"));
    EXPECT_EQ(rows.at(0).toMap().value("key"), QStringLiteral("com.apple.quicktime.displayname"));
    EXPECT_EQ(rows.at(1).toMap().value("description"), QStringLiteral("Copyright"));
    EXPECT_FALSE(rows.at(1).toMap().contains("key"));

    // A value typed into a row; the Copyright row records the movie's copyright.
    ASSERT_TRUE(batch.setMetadataValue(0, QStringLiteral("New title")));
    ASSERT_TRUE(batch.setMetadataValue(1, QStringLiteral("2024 Studio")));
    EXPECT_EQ(batch.metaArray().at(1).toMap().value("value"), QStringLiteral("2024 Studio"));
    // A preset the movie has already: the existing row is the one edited.
    const QString existingKey = batch.metaArray().at(2).toMap().value("key").toString();
    const int edited = batch.addMetdataKey(existingKey, QString(), true);
    EXPECT_EQ(edited, 2);
    // The answered index is that of the existing row, yet the list is one longer than before.
    // Callers must use the returned index and not assume that the last row is the edited one.
    EXPECT_EQ(batch.metaArray().size(), rows.size() + 1);
    // A custom key gets no description.
    batch.addMetdataKey(QStringLiteral("com.example.take"), QStringLiteral("7"), false);
    EXPECT_FALSE(batch.metaArray().last().toMap().contains("description"));
    ASSERT_TRUE(batch.removeMetaDataAtIndex(1));
    EXPECT_FALSE(batch.removeMetaDataAtIndex(99));

    // Five records in the order of the edits. Adding a key with an empty value is recorded too,
    // with nothing after the equals sign, and the row without a key is removed under its
    // description.
    EXPECT_EQ(descriptions(batch),
              (QStringList{QStringLiteral("Set metadata field com.apple.quicktime.displayname to New title"),
                           QStringLiteral("Set metadata field com.apple.quicktime.copyright to 2024 Studio"),
                           QStringLiteral("Add metadata %1=").arg(existingKey),
                           QStringLiteral("Add metadata com.example.take=7"),
                           QStringLiteral("Remove metadata Copyright")}));
    // The Title and Copyright rows set every form the movie keeps: a movie carrying them as user data
    // (as this fixture does) reads the new values everywhere.
    const std::vector<TWQueuedTask> queue = batch.taskQueue();
    RecordingBatch replay;
    replay.setTaskQueue({queue[0], queue[1]});
    const std::shared_ptr<platform::Movie> target = openCopy(QStringLiteral("mjpeg_df"));
    ASSERT_TRUE(target);
    EXPECT_TRUE(replay.processQueueForMovie(target).isEmpty());
    int userDataForms = 0;
    for (const platform::MetadataItem &item : target->metadataItems()) {
        // The literal is split because a hex escape takes in all hex digits that follow, and the c
        // of cpy is one. In the title's code the next letter is n, which ends the escape, so that
        // one needs no split.
        const bool copyright = item.key
                                   == platform::userDataKeyBytes(platform::fourCC("\xA9"
                                                                                  "cpy"))
                               || item.key == "com.apple.quicktime.copyright";
        const bool title = item.key == platform::userDataKeyBytes(platform::fourCC("\xA9nam"))
                           || item.key == "com.apple.quicktime.displayname";
        if (copyright)
            EXPECT_EQ(item.valueText(), QStringLiteral("2024 Studio"));
        if (title)
            EXPECT_EQ(item.valueText(), QStringLiteral("New title"));
        if ((copyright || title) && item.keyFormat == platform::MetadataItem::keyFormatUserData)
            ++userDataForms;
    }
    // The checks in the loop apply only to items that are found, so they would pass on a movie
    // with none. This count makes sure that two user data items were really compared.
    EXPECT_EQ(userDataForms, 2);
    // The movie's own accessors must agree with the items, whichever form they read from.
    EXPECT_EQ(target->copyright(), QStringLiteral("2024 Studio"));
    EXPECT_EQ(target->displayName(), QStringLiteral("New title"));
}

TEST(BatchMetadataPanel, PresetDescriptionsFollowRawMetadataKeys)
{
    // The test takes the first preset of the first group from the live list, so it does not depend
    // on which presets are listed.
    const QVariantList groups = BatchDocumentModel::metadataGroups();
    ASSERT_FALSE(groups.isEmpty());
    const QVariantMap group = groups.first().toMap();
    const QVariantMap entry = group.value("keys").toList().first().toMap();
    const QString key = entry.value("key").toString();
    RecordingBatch batch;
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setInteger(0, QStringLiteral("rawMetadataKeys"));
    // A description joins the group's name and the preset's name with a colon and a space. Unknown
    // and empty keys give an empty string, not the key itself.
    EXPECT_EQ(batch.descriptionForMetadataKey(key),
              group.value("name").toString() + QStringLiteral(": ") + entry.value("name").toString());
    EXPECT_EQ(batch.descriptionForMetadataKey(QStringLiteral("com.example.unknown")), QString());
    EXPECT_EQ(batch.descriptionForMetadataKey(QString()), QString());
    defaults.setInteger(1, QStringLiteral("rawMetadataKeys"));
    // The same batch object gives a different answer once the setting changes, so the setting is
    // read at the time of the call.
    EXPECT_EQ(batch.descriptionForMetadataKey(key), QString());
    batch.addMetdataKey(key, QString(), true);
    EXPECT_FALSE(batch.metaArray().last().toMap().contains("description"));
    // Returns the shared setting to 0 for the tests that follow. Only EXPECT checks stand between
    // setting it to 1 and this line, so a failed check does not skip it; an ASSERT there would.
    defaults.setInteger(0, QStringLiteral("rawMetadataKeys"));
}
