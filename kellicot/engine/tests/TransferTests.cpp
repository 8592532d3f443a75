/*
 * Runs transfers through the controller and checks the copied trees, the checksum files and what
 * the window and notifications were told. The usual path is makeCard for the source, listVolume
 * for the volume object, addVolumeToQueue to start it and waitForJobs before results are read.
 * Preferences are one shared object, so a test that needs a setting stores it before queuing.
 * Copies are judged by outside tools such as cmp, md5sum and sha1sum, so an error in the engine's
 * own hashing cannot hide itself.
 */
#include "KellicotTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <utime.h>

using namespace kellicottest;

namespace {

// A card like the ones people bring: large clips, hundreds of small files in nested folders, hidden files in
// sub-folders, the system's own entries at the top, and an AVCHD-like tree whose folders repeat file names.
QList<CardFile> busyCard()
{
    // A name ending in a slash makes an empty folder, which the copy has to recreate although no
    // file leads to it. The extra 17 bytes on the first clip leave a partial last block for larger
    // power-of-two buffer sizes, and zero.bin covers a file with no bytes to read.
    QList<CardFile> files{{QStringLiteral("CLIPS/A001C001.MOV"), 5 * 1024 * 1024 + 17},
                          {QStringLiteral("CLIPS/A001C002.MOV"), 3 * 1024 * 1024},
                          {QStringLiteral("CLIPS/.A001C001.MOV.lock"), 12},
                          {QStringLiteral("CLIPS/sub/.hidden_note"), 40},
                          {QStringLiteral("PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"), 300000},
                          {QStringLiteral("PRIVATE/AVCHD/BDMV/BACKUP/STREAM/00000.MTS"), 200000},
                          {QStringLiteral("PRIVATE/AVCHD/BDMV/INDEX.BDM"), 100},
                          {QStringLiteral("PRIVATE/AVCHD/BDMV/BACKUP/INDEX.BDM"), 90},
                          {QStringLiteral("EMPTY/"), 0},
                          {QStringLiteral("zero.bin"), 0},
                          {QStringLiteral(".DS_Store"), 10},
                          {QStringLiteral(".Trashes/501/old.mov"), 1000},
                          {QStringLiteral(".fseventsd/0001"), 10}};
    // Integer division spreads the files over META/0 to META/5, fifty in each. Index 137 gives
    // META/2/still_137.xml with 237 bytes, and the padded number keeps names in numeric order when
    // sorted as text.
    for (int index = 0; index < 300; ++index)
        files.append(
            {QStringLiteral("META/%1/still_%2.xml").arg(index / 50).arg(index, 3, 10, QLatin1Char('0')), 100 + index});
    return files;
}

// Every copied file has its line in the checksum file, under its path in the copy, and the digest tool checks the
// whole list from the copy's folder.
void expectChecksumsMatch(const QString &card, const QString &copy, const QString &tool)
{
    // The first path component decides. ".Trashes/501/old.mov" is judged by ".Trashes", while
    // "CLIPS/.A001C001.MOV.lock" is judged by "CLIPS" and so still needs its line, hidden or not.
    QStringList expected;
    for (const QString &path : filesInCopyOrder(card)) {
        if (!TWVolume::systemEntryNames().contains(path.section(QLatin1Char('/'), 0, 0)))
            expected << path;
    }
    // The lines come back in a QHash, whose key order is unspecified, so both lists are sorted
    // before they are compared.
    QStringList written = readChecksumFile(copy).keys();
    written.sort();
    expected.sort();
    // Comparing whole lists catches a missing line as well as a surplus one. The tool run that
    // follows can vouch for the listed files but would not notice a file left out of the list.
    EXPECT_EQ(written, expected) << copy.toStdString();
    EXPECT_TRUE(checksumFileChecks(copy, tool)) << copy.toStdString();
}

TEST_F(EngineTest, OffloadsABusyCardToThreeDestinationsVerified)
{
    const QString card = makeCard(m_folder, QStringLiteral("CARD01"), busyCard());
    // The hook may run on a worker thread, hence the atomic. It captures this local by reference,
    // so waitForJobs must return before the test ends, and it is installed before queuing so that
    // the job finds it.
    std::atomic<int> postActions{0};
    m_hooks.performPostActions = [&postActions](const std::shared_ptr<TWVolume> &) { ++postActions; };
    const auto volume = listVolume(card);
    EXPECT_EQ(volume->type(), 4) << "the AVCHD tree makes it an AVCHD card";
    controller().addVolumeToQueue(volume);
    waitForJobs();

    EXPECT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    // A job could reach its end and still have files it gave up on, so the failed list is checked
    // beside the status.
    EXPECT_TRUE(volume->failedFiles().isEmpty());
    EXPECT_EQ(postActions.load(), 1);
    // Both counters have to return to zero. A count left behind would make the controller or the
    // volume look busy after the work has ended.
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_EQ(volume->threadCount(), 0);
    // This is an ASSERT because the loop below indexes the list directly and would read past its
    // end if a destination were missing.
    ASSERT_EQ(volume->destinations().size(), 3);
    for (int index = 0; index < 3; ++index) {
        const QString copy = volume->destinations()[index];
        // Destinations are recorded in the order of the roots, whichever copy finishes first, so
        // index pairs a copy with its root.
        EXPECT_EQ(copy, firstFolder(m_roots[index]));
        QString differences;
        EXPECT_TRUE(treesEqual(card, copy, &differences)) << differences.toStdString();
        for (const QString &name : TWVolume::systemEntryNames())
            EXPECT_FALSE(QFileInfo::exists(copy + QLatin1Char('/') + name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/CLIPS/sub/.hidden_note")));
        EXPECT_TRUE(QFileInfo(copy + QStringLiteral("/EMPTY")).isDir());
        // cmp exits with 0 only for byte-identical files. It is run on the two large clips as a
        // check that shares no code with treesEqual or the engine.
        for (const QString &clip : {QStringLiteral("/CLIPS/A001C001.MOV"), QStringLiteral("/CLIPS/A001C002.MOV")})
            EXPECT_EQ(testsupport::run(QStringLiteral("cmp"), {card + clip, copy + clip}).exitCode, 0);
        expectChecksumsMatch(card, copy, QStringLiteral("md5sum"));
    }
    // The AVCHD name that repeats in two folders has a line for each copy.
    const QHash<QString, QString> lines = readChecksumFile(volume->destinations()[0]);
    // The lines are keyed by path, not by file name. Keyed by "00000.MTS", one of the two would
    // overwrite the other. Their sizes, 300000 and 200000 bytes, make the digests differ, so a
    // swapped pair fails as well.
    for (const QString &clip : {QStringLiteral("PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"),
                                QStringLiteral("PRIVATE/AVCHD/BDMV/BACKUP/STREAM/00000.MTS")})
        EXPECT_EQ(lines.value(clip),
                  coreutilsDigests(QStringLiteral("md5sum"), {card + QLatin1Char('/') + clip})
                      .value(card + QLatin1Char('/') + clip));
    // The progress reached the whole card and the window heard of it.
    EXPECT_EQ(volume->progressValue(), volume->progressMaxValue());
    // The maximum must equal the media usage, which leaves out the system entries that are not
    // copied. Were they counted, the bar could not reach its end.
    EXPECT_EQ(static_cast<std::uint64_t>(volume->progressMaxValue()), volume->totalMediaUsage());
    EXPECT_TRUE(m_interface.titles.contains(QStringLiteral("Kellicot")));
    EXPECT_GT(m_interface.reloads.load(), 0);
    EXPECT_TRUE(m_notifications.isEmpty());
    EXPECT_TRUE(kellicot::KellicotPreferences::shared().lastTransferDate().isValid());
}

TEST_F(EngineTest, ShaOneChecksumsAndRepeatedTransfersGetNumberedFolders)
{
    // Format 1 selects SHA-1, as the 40-digit lines below show. The value is stored before the
    // first transfer and applies to the three rounds.
    kellicot::KellicotPreferences::shared().defaults().setInteger(1, QStringLiteral("checksumFormat"));
    const QString card = makeCard(m_folder,
                                  QStringLiteral("CARD02"),
                                  {{QStringLiteral("DCIM/100EOS5D/MVI_0001.MOV"), 70000},
                                   {QStringLiteral("DCIM/101EOS5D/MVI_0001.MOV"), 80000},
                                   {QStringLiteral("DCIM/100EOS5D/MVI_0002.MOV"), 1000}});
    // A done flag from an earlier offload is removed when the transfer starts.
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/.kellicot"), ""));
    const auto volume = listVolume(card);
    EXPECT_EQ(volume->type(), 5);
    // The first transfer uses the folder itself and later ones a numbered folder inside it, so an
    // earlier copy is not overwritten.
    const QStringList expectedFolders{QString(), QStringLiteral("/0001"), QStringLiteral("/0002")};
    for (const QString &suffix : expectedFolders) {
        // The same volume object goes through the queue three times. That works only if the state
        // of the previous round is cleared: without it the list of destinations would grow to six
        // and then nine entries.
        controller().addVolumeToQueue(volume);
        waitForJobs();
        ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
        ASSERT_EQ(volume->destinations().size(), 3);
        EXPECT_EQ(volume->destinations()[1], firstFolder(m_roots[1]) + suffix);
    }
    EXPECT_FALSE(QFileInfo::exists(card + QStringLiteral("/.kellicot")));
    // Two clips of one name in two folders: both listed, and "sha1sum -c" checks them from the copy's folder.
    const QString last = volume->destinations()[2];
    const QHash<QString, QString> lines = readChecksumFile(last);
    EXPECT_EQ(lines.size(), 3);
    for (const QString &clip :
         {QStringLiteral("DCIM/100EOS5D/MVI_0001.MOV"), QStringLiteral("DCIM/101EOS5D/MVI_0001.MOV")}) {
        // SHA-1 has 160 bits, which is 40 hexadecimal digits. The length alone would catch an MD5
        // line, which has 32.
        EXPECT_EQ(lines.value(clip).size(), 40);
        EXPECT_EQ(lines.value(clip),
                  coreutilsDigests(QStringLiteral("sha1sum"), {card + QLatin1Char('/') + clip})
                      .value(card + QLatin1Char('/') + clip));
    }
    EXPECT_TRUE(checksumFileChecks(last, QStringLiteral("sha1sum")));
    // The first transfer's folder holds only its own copy and the numbered folders.
    EXPECT_EQ(QDir(firstFolder(m_roots[0])).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("DCIM")}));
}

TEST_F(EngineTest, CardsWithEqualMetadataNeverShareAFolder)
{
    // Three jobs may run together, so the cards compete for the same folder name. Run one after
    // the other, they would not test whether choosing and creating the folder is one indivisible
    // step.
    kellicot::KellicotPreferences::shared().defaults().setInteger(3, QStringLiteral("concurrentThreads"));
    QList<std::shared_ptr<TWVolume>> volumes;
    // The file names carry the index, so cards sharing a folder would not overwrite each other but
    // would mix. Two cards in one folder could then show up as four checksum lines instead of two.
    for (int index = 0; index < 3; ++index) {
        const QString card = makeCard(m_folder,
                                      QStringLiteral("SAME%1").arg(index),
                                      {{QStringLiteral("CONTENTS/CLIPS001/AA%1/AA%1.MXF").arg(index), 400000},
                                       {QStringLiteral("CONTENTS/CLIPS001/AA%1/AA%1.XML").arg(index), 300}});
        volumes << listVolume(card);
    }
    for (const auto &volume : volumes)
        controller().addVolumeToQueue(volume);
    waitForJobs();
    QStringList folders;
    for (const auto &volume : volumes) {
        EXPECT_EQ(volume->type(), 7);
        ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
        folders << volume->destinations()[0];
        EXPECT_EQ(readChecksumFile(volume->destinations()[0]).size(), 2) << "each folder lists only its own card";
    }
    // Which card gets the plain folder and which gets a number depends on thread timing. The
    // sorted list checks that three different folders were used without fixing who got which.
    folders.sort();
    EXPECT_EQ(folders,
              (QStringList{firstFolder(m_roots[0]),
                           firstFolder(m_roots[0]) + QStringLiteral("/0001"),
                           firstFolder(m_roots[0]) + QStringLiteral("/0002")}));
}

// Oldest means first queued. The cards go in as C, A, B, so an order by name would give A, B, C
// and fail.
TEST_F(EngineTest, OneAtATimeOldestFirst)
{
    std::mutex lock;
    QStringList starts;
    int running = 0;
    int mostRunning = 0;
    // The wrapper runs on the copying threads, so the shared counters are guarded by a mutex. The
    // lock is released during the copy itself: held throughout, it would force copies into single
    // file and mostRunning could not pass 1 whatever the engine did.
    wrapCopies([&](const CopyCall &call) {
        {
            const std::lock_guard guard(lock);
            // The clips are called like "CARDC_1.MP4", so the first five characters give the card.
            // This depends on the card names having exactly five letters.
            const QString card = QFileInfo(call.source).fileName().left(5);
            if (!starts.contains(card))
                starts << card;
            mostRunning = std::max(mostRunning, ++running);
        }
        const bool copied = call.copy();
        const std::lock_guard guard(lock);
        --running;
        return copied;
    });
    QList<std::shared_ptr<TWVolume>> volumes;
    for (const QString &name : {QStringLiteral("CARDC"), QStringLiteral("CARDA"), QStringLiteral("CARDB")}) {
        const QString card = makeCard(m_folder,
                                      name,
                                      {{QStringLiteral("BPAV/CLPR/%1_1.MP4").arg(name), 300000},
                                       {QStringLiteral("BPAV/CLPR/%1_2.MP4").arg(name), 300000}});
        volumes << listVolume(card);
    }
    // With a single destination, a count above one cannot come from one file being copied to
    // several places at once, so it would point to two copies of different files overlapping.
    setDestinations({m_folder + QStringLiteral("/single")});
    for (const auto &volume : volumes)
        controller().addVolumeToQueue(volume);
    // One card has been started and two are left. This is read before waitForJobs, since the queue
    // drains while the jobs run. The concurrentThreads setting is not touched here, so the default
    // of one job applies.
    EXPECT_EQ(controller().waitingObjects().size(), 2);
    waitForJobs();
    EXPECT_EQ(starts, (QStringList{QStringLiteral("CARDC"), QStringLiteral("CARDA"), QStringLiteral("CARDB")}));
    EXPECT_EQ(mostRunning, 1);
    for (const auto &volume : volumes)
        EXPECT_EQ(volume->status(), TWVolume::kStatusDone);
    EXPECT_EQ(controller().threadCount(), 0);
}

TEST_F(EngineTest, ACancelledWaitingCardNeverStarts)
{
    // The first card has to be queued first: it takes the single running place, which keeps the
    // second one waiting long enough to be cancelled.
    const QString first = makeCard(m_folder, QStringLiteral("FIRST"), {{QStringLiteral("BPAV/A.MP4"), 1000}});
    const QString second = makeCard(m_folder, QStringLiteral("SECOND"), {{QStringLiteral("BPAV/B.MP4"), 1000}});
    const auto running = listVolume(first);
    const auto waiting = listVolume(second);
    controller().addVolumeToQueue(running);
    controller().addVolumeToQueue(waiting);
    // Queued twice, it still waits once.
    controller().addVolumeToQueue(waiting);
    EXPECT_EQ(controller().waitingObjects().size(), 1);
    // Cancelling a waiting card takes it off the queue at once, without waiting for the running
    // job.
    controller().cancelVolume(waiting);
    EXPECT_TRUE(controller().waitingObjects().isEmpty());
    waitForJobs();
    EXPECT_EQ(running->status(), TWVolume::kStatusDone);
    EXPECT_EQ(waiting->status(), TWVolume::kStatusCanceled);
    // An empty list shows that the cancelled card did not get as far as having a folder chosen for
    // it.
    EXPECT_TRUE(waiting->destinations().isEmpty());
    EXPECT_EQ(controller().threadCount(), 0);
}

// One volume object passes through the first three cases in turn, so they also show that a failed
// or finished volume can be queued again. Their order matters, as each changes the outputs or the
// destination list for the next.
TEST_F(EngineTest, DestinationChoiceAndTheirFaults)
{
    const QString card = makeCard(m_folder, QStringLiteral("P2CARD"), {{QStringLiteral("CONTENTS/LASTCLIP.TXT"), 10}});
    const auto volume = listVolume(card);
    EXPECT_EQ(volume->type(), 0);

    // A destination the user chose that is not enabled: no roots, and the job fails.
    volume->setOutputs({m_folder + QStringLiteral("/elsewhere")});
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->status(), TWVolume::kStatusError);
    EXPECT_EQ(volume->errorString(), QStringLiteral("File copy failed"));

    // The chosen one only.
    volume->setOutputs({m_roots[1]});
    controller().addVolumeToQueue(volume);
    waitForJobs();
    // The earlier error does not stick: the same volume, given an enabled root, goes from Error to
    // Done.
    EXPECT_EQ(volume->status(), TWVolume::kStatusDone);
    EXPECT_EQ(volume->destinations(), QStringList{firstFolder(m_roots[1])});

    // Nothing enabled: the volume stays Waiting and the window is told.
    volume->setOutputs({});
    // toMap returns a copy, so the changed map is assigned back to the record, and the changed
    // list has to be handed back to the controller before it takes effect.
    QVariantList records = controller().destinationList();
    for (QVariant &record : records) {
        QVariantMap map = record.toMap();
        map.insert(QStringLiteral("selected"), 0);
        record = map;
    }
    controller().setDestinationList(records);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    // The previous transfer left this volume Done, so Waiting means the status was set back and no
    // job was started.
    EXPECT_EQ(volume->status(), TWVolume::kStatusWaiting);
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_TRUE(m_interface.alerts.contains(QStringLiteral("No destinations enabled")));

    // A source that is gone.
    controller().setDestinationList({});
    // The folder was not created, so the job finds no source. Listing the volume still succeeds,
    // and the fault appears only once it is queued.
    const auto gone = listVolume(m_folder + QStringLiteral("/GONE"));
    controller().addVolumeToQueue(gone);
    waitForJobs();
    EXPECT_EQ(gone->statusString(), QStringLiteral("Error: Volume doesn't exist"));
    EXPECT_TRUE(m_notifications.contains(QStringLiteral("Transfer Failed|GONE|Transfer Failed")));
    // An empty list falls back to the Documents folder and is stored.
    EXPECT_EQ(kellicot::KellicotPreferences::shared().destinationList().size(), 1);
}

TEST_F(EngineTest, UserTextNeverLeavesTheDestination)
{
    // The project name, the day and the reel become folder names, so text typed by the user could
    // otherwise climb out of the root. The three values try a relative path, a bare parent folder
    // and an embedded separator.
    kellicot::KellicotPreferences::shared().defaults().setObject(QStringLiteral("../../Escape"),
                                                                 QStringLiteral("projectName"));
    const QString card = makeCard(m_folder, QStringLiteral("EOS"), {{QStringLiteral("DCIM/100EOS/A.MOV"), 10}});
    const auto volume = listVolume(card);
    volume->setMetadataValue(QStringLiteral("TWMetaDay"), QStringLiteral(".."));
    volume->setMetadataValue(QStringLiteral("TWMetaReel"), QStringLiteral("a/b"));
    setDestinations({m_folder + QStringLiteral("/root")});
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone);
    // "../../Escape" has four dots and two slashes and comes out as "...Escape", a single ordinary
    // name. ".." is replaced by "Unknown" and "a/b" loses its slash, so the path stays exactly
    // three levels below the root.
    EXPECT_EQ(volume->destinations(), QStringList{m_folder + QStringLiteral("/root/...Escape/Unknown/ab")});
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/root/...Escape/Unknown/ab/DCIM/100EOS/A.MOV")));
}

TEST_F(EngineTest, OnlyQuickTimeMoviesKeepTheirFolders)
{
    kellicot::KellicotPreferences::shared().defaults().setInteger(1, QStringLiteral("onlyCopyQTMovies"));
    // One extension is lower case and the other upper case, so the movie test has to ignore case.
    // The text file sits beside a movie folder to show that it is left out singly.
    const QString card = makeCard(
        m_folder,
        QStringLiteral("MIX"),
        {{QStringLiteral("A/B/C.mov"), 5000}, {QStringLiteral("A/notes.txt"), 10}, {QStringLiteral("D.MOV"), 7000}});
    const auto volume = listVolume(card, true);
    setDestinations({m_folder + QStringLiteral("/movies")});
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone);
    // value(0) gives an empty string for an empty list, where an index would be out of range.
    const QString copy = volume->destinations().value(0);
    EXPECT_EQ(filesInCopyOrder(copy),
              (QStringList{QStringLiteral("A/B/C.mov"), QStringLiteral("D.MOV"), QStringLiteral("checksums.txt")}));
    // 5000 + 7000 = 12000. The 10 bytes of notes.txt are left out of the maximum, because they are
    // not going to be copied and the progress would stop short of it.
    EXPECT_EQ(volume->progressMaxValue(), 12000);
}

// The done flag proves a transfer only when it counts what the card holds: a flag with its counts and older than
// every item marks the card Done; a flag without counts (anyone's), or one dated after clips that a camera with
// its clock behind added since, leaves the card to be transferred, and says why in the log.
TEST_F(EngineTest, DoneFlagMarksOnlyACardItTransferred)
{
    const QString card
        = makeCard(m_folder,
                   QStringLiteral("FLAGGED"),
                   {{QStringLiteral("CONTENTS/LASTCLIP.TXT"), 10}, {QStringLiteral("CONTENTS/VIDEO/A.MXF"), 20}});
    const QString flag = card + QStringLiteral("/.kellicot");
    // ASSERT_EQ returns from the lambda only. A failed utime is recorded as a fatal failure, but
    // the calling test carries on. The modification time is set in whole seconds, so the offsets
    // used below are tens of seconds apart.
    const auto setTime = [](const QString &path, time_t seconds) {
        struct utimbuf times = {seconds, seconds};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    const time_t now = ::time(nullptr);
    // Folders are dated too, since adding or removing an entry sets a folder's time to the present
    // and would make it newer than the flag. The flag comes last, so its date stands even if the
    // loop has listed it. Items end up 100 seconds old and the flag 50.
    const auto dateEverything = [&] {
        for (const QString &path : filesInCopyOrder(card))
            setTime(card + QLatin1Char('/') + path, now - 100);
        setTime(card + QStringLiteral("/CONTENTS"), now - 100);
        setTime(card + QStringLiteral("/CONTENTS/VIDEO"), now - 100);
        setTime(flag, now - 50);
    };
    // Writing the flag gives it the present time, so the dates are set after the write and not
    // before.
    const auto writeFlag = [&](const QByteArray &contents) {
        ASSERT_TRUE(testsupport::writeFile(flag, contents));
        dateEverything();
    };
    const QByteArray counted
        = kellicot::TransferController::doneFlagContents(kellicot::TransferController::countTransferable(card, false));
    // Two files of 10 and 20 bytes, neither a QuickTime movie. This text is the format that the
    // check reads back, so a change here affects flags already on cards.
    EXPECT_EQ(counted, QByteArray("files 2\nbytes 30\nmovies 0\n"));
    const auto volume = listVolume(card);
    // The status is put back to Waiting first. Otherwise Done from an earlier row would remain and
    // hide a flag that was refused.
    const auto check = [&] {
        volume->setStatus(TWVolume::kStatusWaiting);
        controller().checkDoneFlagForVolume(volume);
        return volume->status();
    };

    struct Case
    {
        const char *name;
        QByteArray flag;
        std::function<void()> change; // what happened to the card after the flag was written
        std::int64_t status;
        bool flagStays;
    };
    // The two ways to refuse a flag end differently. Missing or wrong counts leave it on the card,
    // while an item newer than the flag causes it to be deleted. The last row changes a date but
    // no count, so the date alone decides there.
    const Case cases[] = {
        {"the flag of the transfer", counted, [] {}, TWVolume::kStatusDone, true},
        {"an empty flag, as anyone can write", QByteArray(), [] {}, TWVolume::kStatusWaiting, true},
        {"a clip dated before the flag was added since",
         counted,
         [&] {
             // The card now holds three files where the flag counts two. At 90 seconds old the
             // clip is still older than the flag, so the date check passes and the count has to
             // catch it.
             ASSERT_TRUE(writePatternFile(card + QStringLiteral("/CONTENTS/VIDEO/B.MXF"), 5, 9));
             setTime(card + QStringLiteral("/CONTENTS/VIDEO/B.MXF"), now - 90);
             // Adding the clip set the folder's time to the present. Without this line the folder
             // would look newer than the flag and the row would test the date, not the count.
             setTime(card + QStringLiteral("/CONTENTS/VIDEO"), now - 90);
         },
         TWVolume::kStatusWaiting,
         true},
        {"a clip newer than the flag",
         counted,
         [&] { setTime(card + QStringLiteral("/CONTENTS/VIDEO/A.MXF"), now - 10); },
         TWVolume::kStatusWaiting,
         false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // The clip added by an earlier row is removed before writeFlag, because the removal
        // touches the folder's time and writeFlag then sets it back. If the clip is absent, remove
        // just returns false.
        QFile::remove(card + QStringLiteral("/CONTENTS/VIDEO/B.MXF"));
        writeFlag(row.flag);
        row.change();
        EXPECT_EQ(check(), row.status);
        EXPECT_EQ(QFileInfo::exists(flag), row.flagStays);
    }

    // Hidden items do not count against the date; imported folders are not checked.
    QFile::remove(card + QStringLiteral("/CONTENTS/VIDEO/B.MXF"));
    // The hidden file written next is newer than the flag, and creating its folder also touches
    // the top of the card. Done therefore shows that the date of the top folder itself is not held
    // against the flag either.
    writeFlag(counted);
    ASSERT_TRUE(testsupport::writeFile(card + QStringLiteral("/.Spotlight-V100/store"), "new"));
    // This form runs the check as a job, so the status is read after waitForJobs. The last row
    // left the volume Waiting, so Done can come only from this check.
    controller().startDoneFlagCheck(volume);
    waitForJobs();
    EXPECT_EQ(volume->status(), TWVolume::kStatusDone);
    const auto folder = listVolume(card, true);
    controller().checkDoneFlagForVolume(folder);
    EXPECT_EQ(folder->status(), TWVolume::kStatusWaiting);
}

TEST_F(EngineTest, OverallProgressAndFreeSpace)
{
    kellicot::TransferController &engine = controller();
    // With nothing to divide by, the result is 1 and not a division by zero.
    EXPECT_EQ(engine.totalProgressForAllVolumes(), 1.0f) << "no counted volume";
    auto copying = std::make_shared<TWVolume>();
    copying->setStatus(TWVolume::kStatusCopying);
    copying->setMaxProgressValue(200);
    copying->setProgressValue(50);
    auto done = std::make_shared<TWVolume>();
    done->setStatus(TWVolume::kStatusDone);
    auto failed = std::make_shared<TWVolume>();
    failed->setStatus(TWVolume::kStatusError);
    auto notACard = std::make_shared<TWVolume>();
    notACard->setStatus(TWVolume::kStatusNotACard);
    // 50 of 200 bytes gives 0.25. Counting the done or failed volume as a finished share would
    // raise the figure.
    engine.setDataArray({copying, done, failed, notACard});
    // One percentage for the title and the bars: the bytes of the transfers under way, whatever else is listed.
    EXPECT_FLOAT_EQ(engine.totalProgressForAllVolumes(), 0.25f);
    auto verifying = std::make_shared<TWVolume>();
    verifying->setStatus(TWVolume::kStatusVerifying);
    verifying->setMaxProgressValue(600);
    verifying->setProgressValue(600);
    engine.setDataArray({copying, done, failed, notACard, verifying});
    // The sum is taken over bytes, 650 of 800 = 0.8125. An average of the two percentages, 25 and
    // 100, would give 0.625.
    EXPECT_FLOAT_EQ(engine.totalProgressForAllVolumes(), (50.0f + 600.0f) / 800.0f);
    engine.setDataArray({done, failed});
    EXPECT_EQ(engine.totalProgressForAllVolumes(), 1.0f) << "nothing under way";
    engine.setDataArray({copying, done, failed, notACard});

    engine.refreshTotalRemainingSpace();
    ASSERT_FALSE(m_interface.spaceTexts.isEmpty());
    EXPECT_TRUE(m_interface.spaceTexts.last().startsWith(QStringLiteral("Total Remaining Space on Media Drives: ")));
    EXPECT_NE(m_interface.spaceTexts.last(), QStringLiteral("Total Remaining Space on Media Drives: 0 B"));

    // A destination on a removable volume that is not mounted counts nothing.
    qputenv("TARNWELL_VOLUME_ROOTS", QFile::encodeName(m_folder + QStringLiteral("/media")));
    // The variable makes a folder inside the test's own directory count as a place for removable
    // volumes. OFFLINE is not created there, which stands for an unplugged drive.
    engine.setDestinationList(
        kellicot::KellicotPreferences::destinationRecords({m_folder + QStringLiteral("/media/OFFLINE/Backups")}));
    // The refresh has to happen while the variable is set. It is unset straight afterwards, since
    // the environment belongs to the process and would carry over into later tests.
    engine.refreshTotalRemainingSpace();
    qunsetenv("TARNWELL_VOLUME_ROOTS");
    EXPECT_EQ(m_interface.spaceTexts.last(), QStringLiteral("Total Remaining Space on Media Drives: 0 B"));
}

} // namespace
