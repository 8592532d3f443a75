/*
 * Runs whole card transfers through the engine and breaks one part of each: a destination, a card,
 * a checksum, or the job itself. A test builds a card folder, usually wraps the copy step so that
 * the fault strikes at a counted file or a chosen callback, queues the listed volume and waits for
 * the jobs. It then checks the volume's status, the recorded failures, the notifications and the
 * trees on disk. Faults that need a real file system mount small ones and skip when that is not
 * possible.
 */
#include "KellicotTestSupport.h"
#include "Mounts.h"
#include "TWFileManager.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace kellicottest;

namespace {

// Forwards the verified copy's calls to the engine, letting a test act at a chosen moment.
class ProxyDelegate : public TWFileCopyDelegate
{
public:
    // The target is borrowed and called without a null check, so it must outlive the proxy. The
    // tests build the proxy on the stack inside the copy wrapper, for the length of one copyWith
    // call.
    explicit ProxyDelegate(TWFileCopyDelegate *target)
        : m_target(target)
    {}
    void fileCopyBytesWritten(std::uint64_t bytesWritten, QVariantMap &settings) override
    {
        // The engine's delegate sees the report first, so a hook that cancels acts after this
        // progress has been passed on.
        m_target->fileCopyBytesWritten(bytesWritten, settings);
        if (onBytesWritten)
            onBytesWritten(bytesWritten);
    }
    bool fileCopyShouldContinue(QVariantMap &settings) override { return m_target->fileCopyShouldContinue(settings); }
    bool fileCopyVerificationFailed(QVariantMap &settings, const QString &file) override
    {
        return m_target->fileCopyVerificationFailed(settings, file);
    }
    void fileCopyFinished(QVariantMap &settings) override
    {
        // The hook runs before the engine is told, so whatever it changes in settings is what the
        // engine's own finish handling receives.
        if (beforeFinished)
            beforeFinished(settings);
        m_target->fileCopyFinished(settings);
    }

    // Both hooks are optional. Each is tested before use because calling an empty std::function
    // throws.
    std::function<void(std::uint64_t)> onBytesWritten;
    std::function<void(QVariantMap &)> beforeFinished;

private:
    TWFileCopyDelegate *m_target;
};

// Returns smallFiles + 2 entries, so 120 small files make a card of 122. The names sort in list
// order, A_META before B001.MOV before C_LOG, and the numbers are padded to three digits (index 7
// gives A_META/007.xml), which holds for up to 1000 small files. The last entry lets a test see
// whether work went on after the clip.
QList<CardFile> smallFilesThenClip(int smallFiles, qint64 clipBytes)
{
    QList<CardFile> files;
    for (int index = 0; index < smallFiles; ++index)
        files.append({QStringLiteral("A_META/%1.xml").arg(index, 3, 10, QLatin1Char('0')), 100});
    files.append({QStringLiteral("B001.MOV"), clipBytes});
    files.append({QStringLiteral("C_LOG/after.txt"), 50});
    return files;
}

// Adds tmpfs mounts and a shared check for a single failed destination to the engine fixture. A
// mount made through mountTmpfs stays in m_mounts until a test detaches it or TearDown does.
class FaultTest : public EngineTest
{
protected:
    void TearDown() override
    {
        // The base fixture is torn down first, while the mounts are still in place. They are then
        // detached newest first, so a mount lying inside an earlier one goes before its parent.
        EngineTest::TearDown();
        for (auto it = m_mounts.crbegin(); it != m_mounts.crend(); ++it)
            testsupport::run(QStringLiteral("umount"), {QStringLiteral("-l"), *it});
    }
    // The size is in tmpfs notation, such as "3m". Returns false when the mount command fails, and
    // callers assert on it, because the test would otherwise write to the ordinary folder and meet
    // no fault.
    bool mountTmpfs(const QString &folder, const QString &size)
    {
        // The mount point has to exist before mounting. It remains as a plain folder once the file
        // system is detached.
        QDir().mkpath(folder);
        const testsupport::ProcessResult mounted = testsupport::run(QStringLiteral("mount"),
                                                                    {QStringLiteral("-t"),
                                                                     QStringLiteral("tmpfs"),
                                                                     QStringLiteral("-o"),
                                                                     QStringLiteral("size=") + size,
                                                                     QStringLiteral("tmpfs"),
                                                                     folder});
        if (mounted.exitCode != 0)
            return false;
        // Recorded only after success, so TearDown does not try to unmount a folder that was never
        // mounted.
        m_mounts.append(folder);
        return true;
    }
    void unmountLazily(const QString &folder)
    {
        // With -l the path is detached at once even while files on it are open; a plain umount
        // would refuse as busy in the middle of a copy.
        EXPECT_EQ(testsupport::run(QStringLiteral("umount"), {QStringLiteral("-l"), folder}).exitCode, 0);
        // Dropped from the list so that TearDown does not unmount it a second time.
        m_mounts.removeAll(folder);
    }
    // The one failure the volume recorded names a target inside the folder; the count went up by one.
    void expectOneFailureIn(const std::shared_ptr<TWVolume> &volume, const QString &folder)
    {
        EXPECT_EQ(volume->status(), TWVolume::kStatusError);
        EXPECT_EQ(volume->errorString(),
                  QStringLiteral("Verification failure: Source file sizes do not match destination file sizes"));
        const QVariantList failures = volume->failedFiles();
        // Guards the failures[0] access below. In a helper, a failed ASSERT leaves only this
        // function, and the calling test carries on.
        ASSERT_EQ(failures.size(), 1);
        const QVariantMap record = failures[0].toMap();
        // The added slash keeps a sibling whose name merely begins the same from matching: a file
        // in /x/00010 does not count as inside /x/0001.
        EXPECT_TRUE(record.value(QStringLiteral("failedFile")).toString().startsWith(folder + QLatin1Char('/')))
            << record.value(QStringLiteral("failedFile")).toString().toStdString();
        EXPECT_FALSE(record.value(QStringLiteral("source")).toString().isEmpty());
        // The count is looked up under the name that callers pass to fakeDiskTool, so a test must
        // set up DISK-1 before using this helper.
        EXPECT_EQ(kellicot::KellicotPreferences::shared().failureCounts().value(QStringLiteral("DISK-1")).toInt(), 1);
        EXPECT_EQ(m_interface.failurePanels, QStringList{volume->name()});
        EXPECT_TRUE(m_notifications.contains(QStringLiteral("Verification Failed|") + volume->name()
                                             + QStringLiteral("|Transfer Failed")));
    }

    QStringList m_mounts;
};

TEST_F(FaultTest, AVanishedDestinationFailsAloneOnce)
{
    fakeDiskTool(QStringLiteral("DISK-1"));
    const QString card = makeCard(m_folder, QStringLiteral("CARD"), smallFilesThenClip(120, 2 * 1024 * 1024));
    std::atomic<int> files{0};
    wrapCopies([&](const CopyCall &call) {
        const bool copied = call.copy();
        // Each increment yields a different value, so exactly one call sees 40 and the folder is
        // removed once. Removal comes after that call's copy, so the fault is first met by other
        // files, with much of the 122-file card still to go. All those later misses must still add
        // up to one recorded failure.
        if (++files == 40)
            QDir(m_roots[1] + QStringLiteral("/Shoot")).removeRecursively();
        return copied;
    });
    const auto volume = listVolume(card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    expectOneFailureIn(volume, firstFolder(m_roots[1]));
    // Index 1 is the destination that vanished. The other two must be complete, with 120 small
    // files, the clip and the log giving 122 checksum entries.
    for (int index : {0, 2}) {
        QString differences;
        EXPECT_TRUE(treesEqual(card, volume->destinations()[index], &differences)) << differences.toStdString();
        EXPECT_EQ(readChecksumFile(volume->destinations()[index]).size(), 122);
    }
    EXPECT_FALSE(QFileInfo::exists(m_roots[1] + QStringLiteral("/Shoot"))) << "a vanished folder is not made again";
    EXPECT_EQ(controller().threadCount(), 0);
}

TEST_F(FaultTest, ADifferingCopyIsReportedAndTheCopyGoesOn)
{
    fakeDiskTool(QStringLiteral("DISK-1"));
    const QString card = makeCard(m_folder, QStringLiteral("CARD"), smallFilesThenClip(20, 100000));
    const QString badDigest(32, QLatin1Char('0'));
    wrapCopies([&](const CopyCall &call) {
        if (!call.source.endsWith(QLatin1String("B001.MOV")))
            return call.copy();
        // The second copy reads back other bytes than were written.
        ProxyDelegate proxy(call.delegate);
        // Reports the mismatch as the engine's copy would, with the bad digest already in settings
        // when the failure callback reads them. Only then is the second entry of destChecksums
        // replaced, so the finish handling that follows sees the bad digest for that copy alone.
        proxy.beforeFinished = [&](QVariantMap &settings) {
            settings.insert(QStringLiteral("destChecksum"), badDigest);
            call.delegate->fileCopyVerificationFailed(settings, call.targets[1]);
            QStringList digests = settings.value(QStringLiteral("destChecksums")).toStringList();
            digests[1] = badDigest;
            settings.insert(QStringLiteral("destChecksums"), digests);
        };
        return call.copyWith(&proxy);
    });
    const auto volume = listVolume(card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    expectOneFailureIn(volume, firstFolder(m_roots[1]));
    EXPECT_EQ(volume->failedFiles()[0].toMap().value(QStringLiteral("destChecksum")).toString(), badDigest);
    for (int index = 0; index < 3; ++index) {
        QString differences;
        EXPECT_TRUE(treesEqual(card, volume->destinations()[index], &differences)) << differences.toStdString();
        // Compares two booleans: the bad digest must be listed for the clip at index 1 and must be
        // absent at 0 and 2. The trees still match everywhere, because only the reported digest
        // was altered and not the bytes on disk.
        EXPECT_EQ(readChecksumFile(volume->destinations()[index]).value(QStringLiteral("B001.MOV")) == badDigest,
                  index == 1);
        EXPECT_TRUE(readChecksumFile(volume->destinations()[index]).contains(QStringLiteral("C_LOG/after.txt")));
    }
}

TEST_F(FaultTest, CancelStopsWithinOneProgressInterval)
{
    const QString card = makeCard(m_folder,
                                  QStringLiteral("BIG"),
                                  {{QStringLiteral("A001.MOV"), 48 * 1024 * 1024}, {QStringLiteral("Z.txt"), 10}});
    setDestinations({m_folder + QStringLiteral("/d1"), m_folder + QStringLiteral("/d2")});
    std::atomic<int> postActions{0};
    m_hooks.performPostActions = [&postActions](const std::shared_ptr<TWVolume> &) { ++postActions; };
    // Declared before the wrapper because the lambda holds it by reference. It is filled by
    // listVolume before the volume is queued, so it is set by the time a copy runs.
    std::shared_ptr<TWVolume> volume;
    wrapCopies([&](const CopyCall &call) {
        ProxyDelegate proxy(call.delegate);
        // Cancels from inside the progress callback, at the earliest report of written bytes.
        proxy.onBytesWritten = [&](std::uint64_t) { controller().cancelVolume(volume); };
        return call.copyWith(&proxy);
    });
    volume = listVolume(card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->status(), TWVolume::kStatusCanceled);
    EXPECT_EQ(postActions.load(), 0);
    EXPECT_EQ(controller().threadCount(), 0);
    for (const QString &folder : volume->destinations()) {
        // 41943040 bytes is 40 MiB of the 48 MiB clip, so the last 8 MiB must not be written.
        // Neither the next file nor the checksum list may appear afterwards.
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/A001.MOV")).size(), 41943040) << "stopped at the first report";
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/checksums.txt")));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Z.txt")));
    }
}

TEST_F(FaultTest, ACardRemovedMidCopyFailsAndTheNextCardStarts)
{
    const QString first = makeCard(m_folder, QStringLiteral("FIRST"), smallFilesThenClip(30, 1000));
    const QString second = makeCard(m_folder, QStringLiteral("SECOND"), smallFilesThenClip(5, 1000));
    std::atomic<int> files{0};
    wrapCopies([&](const CopyCall &call) {
        // The prefix test comes first, so only files of the first card advance the counter. The
        // card is deleted before the tenth copy starts, which leaves that copy without a source.
        if (call.source.startsWith(first) && ++files == 10)
            QDir(first).removeRecursively();
        return call.copy();
    });
    const auto gone = listVolume(first);
    const auto next = listVolume(second);
    controller().addVolumeToQueue(gone);
    controller().addVolumeToQueue(next);
    waitForJobs();
    EXPECT_EQ(gone->statusString(), QStringLiteral("Error: File copy failed"));
    EXPECT_TRUE(m_notifications.contains(QStringLiteral("Transfer Failed|FIRST|Transfer Failed")));
    EXPECT_EQ(next->status(), TWVolume::kStatusDone);
    EXPECT_EQ(controller().threadCount(), 0);
}

TEST_F(FaultTest, QueuingARunningCardAgainNeverLeavesTwoJobsWriting)
{
    const QString card = makeCard(m_folder, QStringLiteral("AGAIN"), smallFilesThenClip(40, 3 * 1024 * 1024));
    std::shared_ptr<TWVolume> volume;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::atomic<int> copies{0};
    wrapCopies([&](const CopyCall &call) {
        // Counts copies between entry and return. If the restarted job began while the old one was
        // still copying, a call would see 2 here, and the maximum checked at the end would not be
        // 1.
        const int now = ++inFlight;
        mostInFlight = std::max(mostInFlight.load(), now);
        // The counter runs on across both jobs, so the fifth copy requeues the volume once and the
        // restarted job does not requeue itself.
        if (++copies == 5)
            controller().addVolumeToQueue(volume); // as the failure panel's Restart Transfer does
        const bool copied = call.copy();
        --inFlight;
        return copied;
    });
    volume = listVolume(card);
    setDestinations({m_folder + QStringLiteral("/again")});
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(mostInFlight.load(), 1);
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    ASSERT_EQ(volume->destinations().size(), 1);
    // The finished run is expected in a 0001 folder beneath the first run's folder, apart from
    // what the interrupted run left. Its 42 checksum entries are the 40 small files, the clip and
    // the log.
    EXPECT_EQ(volume->destinations()[0], firstFolder(m_folder + QStringLiteral("/again")) + QStringLiteral("/0001"));
    QString differences;
    EXPECT_TRUE(treesEqual(card, volume->destinations()[0], &differences)) << differences.toStdString();
    EXPECT_EQ(readChecksumFile(volume->destinations()[0]).size(), 42);
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_EQ(volume->threadCount(), 0);
}

// On real small file systems (the tests run as root in CI).

TEST_F(FaultTest, AFullDestinationFailsAloneOnce)
{
    if (!canMount())
        GTEST_SKIP() << "mounting needs root";
    fakeDiskTool(QStringLiteral("DISK-1"));
    const QString full = m_folder + QStringLiteral("/full");
    // With 4 KiB pages the 300 small files take 1228800 bytes. Adding the 2097152-byte clip gives
    // 3325952, over the 3145728 available, while the card's plain sizes sum to only 2127202.
    ASSERT_TRUE(mountTmpfs(full, QStringLiteral("3m")));
    // 300 small files take a page each on tmpfs, so the 2 MiB clip no longer fits, though the card's own size
    // passes the free-space check.
    const QString card = makeCard(m_folder, QStringLiteral("CARD"), smallFilesThenClip(300, 2 * 1024 * 1024));
    setDestinations({m_folder + QStringLiteral("/ok"), full + QStringLiteral("/dest")});
    const auto volume = listVolume(card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    expectOneFailureIn(volume, firstFolder(full + QStringLiteral("/dest")));
    QString differences;
    EXPECT_TRUE(treesEqual(card, volume->destinations()[0], &differences)) << differences.toStdString();
}

// A destination drive that takes the writes into memory but cannot store them (a file system inside an image that
// lies, sparse, on a smaller memory disk): only the flush tells. Each file it did not store is a failure of that
// destination (files after the clip may be in flight when the drive gives up), the transfer is never Done, and the
// other destination holds the whole card.
TEST_F(FaultTest, ADestinationThatCannotStoreTheCopyIsNeverDone)
{
    QString whyNot;
    // whyNot stays empty when mounting works but mkfs.ext4 is absent, and the skip message uses
    // that to pick its reason.
    if (!testsupport::Mounts::canMount(&whyNot) || !testsupport::haveTool(QStringLiteral("mkfs.ext4")))
        GTEST_SKIP() << (whyNot.isEmpty() ? "mkfs.ext4 is needed" : qPrintable(whyNot));
    fakeDiskTool(QStringLiteral("DISK-1"));
    testsupport::Mounts mounts;
    const QString memory = m_folder + QStringLiteral("/memory");
    const QString drive = m_folder + QStringLiteral("/drive");
    ASSERT_TRUE(mounts.mountTmpfs(memory, QStringLiteral("8m"))) << qPrintable(mounts.why());
    // The image claims 96 MiB but lies on 8 MiB of memory, so the 24 MiB clip passes for free
    // space on the drive and cannot be backed by real storage.
    ASSERT_TRUE(mounts.mountExt4Image(memory + QStringLiteral("/drive.img"), 96 << 20, drive))
        << qPrintable(mounts.why());
    const QString card = makeCard(m_folder, QStringLiteral("CARD"), smallFilesThenClip(10, 24 << 20));
    setDestinations({m_folder + QStringLiteral("/ok"), drive + QStringLiteral("/dest")});
    const auto volume = listVolume(card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->status(), TWVolume::kStatusError);
    const QVariantList failures = volume->failedFiles();
    ASSERT_FALSE(failures.isEmpty());
    QStringList failed;
    for (const QVariant &failure : failures)
        failed << failure.toMap().value(QStringLiteral("failedFile")).toString();
    // The clip must be among the failures. Others are allowed, provided each one lies on the bad
    // drive, so the test does not fix their number.
    EXPECT_TRUE(failed.contains(firstFolder(drive + QStringLiteral("/dest")) + QStringLiteral("/B001.MOV")))
        << failed.join(QLatin1Char(' ')).toStdString();
    for (const QString &file : failed)
        EXPECT_TRUE(file.startsWith(drive + QLatin1Char('/'))) << file.toStdString();
    QString differences;
    EXPECT_TRUE(treesEqual(card, volume->destinations()[0], &differences)) << differences.toStdString();
    EXPECT_TRUE(checksumFileChecks(volume->destinations()[0], QStringLiteral("md5sum")));
}

TEST_F(FaultTest, ALazilyUnmountedDestinationFailsAloneOnce)
{
    if (!canMount())
        GTEST_SKIP() << "mounting needs root";
    fakeDiskTool(QStringLiteral("DISK-1"));
    const QString drive = m_folder + QStringLiteral("/drive");
    ASSERT_TRUE(mountTmpfs(drive, QStringLiteral("64m")));
    const QString card = makeCard(m_folder, QStringLiteral("CARD"), smallFilesThenClip(60, 1024 * 1024));
    setDestinations({m_folder + QStringLiteral("/ok"), drive + QStringLiteral("/dest")});
    std::atomic<int> files{0};
    wrapCopies([&](const CopyCall &call) {
        // Detached before the twentieth copy begins. From then on the same path leads to the empty
        // folder beneath the mount, where a careless write would succeed on the wrong file system;
        // the last check looks for that.
        if (++files == 20)
            unmountLazily(drive);
        return call.copy();
    });
    const auto volume = listVolume(card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    expectOneFailureIn(volume, firstFolder(drive + QStringLiteral("/dest")));
    QString differences;
    EXPECT_TRUE(treesEqual(card, volume->destinations()[0], &differences)) << differences.toStdString();
    EXPECT_TRUE(QDir(drive).isEmpty()) << "nothing was written under the bare mount point";
}

TEST_F(FaultTest, ACardUnmountedMidCopyFailsAndTheNextCardStarts)
{
    if (!canMount())
        GTEST_SKIP() << "mounting needs root";
    const QString mountPoint = m_folder + QStringLiteral("/media/CARD");
    ASSERT_TRUE(mountTmpfs(mountPoint, QStringLiteral("16m")));
    // The card is filled after mounting, since a mount hides whatever the folder held before, and
    // the files must disappear together with the file system.
    for (const CardFile &file : smallFilesThenClip(30, 4096))
        ASSERT_TRUE(writePatternFile(mountPoint + QLatin1Char('/') + file.path, file.sizeBytes, 7));
    const QString second = makeCard(m_folder, QStringLiteral("SECOND"), smallFilesThenClip(5, 1000));
    std::atomic<int> files{0};
    wrapCopies([&](const CopyCall &call) {
        // Only copies from the mounted card are counted, so the second card's files cannot trigger
        // the unmount. The tenth copy then finds its source path gone.
        if (call.source.startsWith(mountPoint) && ++files == 10)
            unmountLazily(mountPoint);
        return call.copy();
    });
    const auto card = listVolume(mountPoint);
    const auto next = listVolume(second);
    controller().addVolumeToQueue(card);
    controller().addVolumeToQueue(next);
    waitForJobs();
    EXPECT_EQ(card->statusString(), QStringLiteral("Error: File copy failed"));
    EXPECT_EQ(next->status(), TWVolume::kStatusDone);
    EXPECT_EQ(controller().threadCount(), 0);
}

} // namespace
