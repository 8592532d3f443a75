/*
 * Runs disk image jobs from the queue to the finished image and checks what they leave behind:
 * names, contents, status texts and counters. The fixture selects image jobs and puts a plain file
 * in the place of the card's device: the card folder is what gets listed and queued, while the
 * bytes of the image come from that file. A test first changes preferences or tool entries, then
 * lists the volume, queues it and waits, and looks at the results only after the wait. The last
 * test works with a real mount, another user and two child processes instead.
 */
#include "DiskImage.h"

#include "ChildProcess.h"
#include "KellicotTestSupport.h"
#include "Mounts.h"
#include "PrivilegedAccess.h"
#include "PropertyList.h"
#include "SystemTools.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kellicottest;

namespace {

// EngineTest clears the preferences before each test and resets the tool table after it, so what
// is set here stays within one test.
class DiskImageJobTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Has to follow the base SetUp, which wipes the stored preferences; set earlier, this
        // value would be wiped with them.
        kellicot::KellicotPreferences::shared().defaults().setInteger(1, QStringLiteral("transferType"));
        // Replaces the three destinations of the base class, so the tests expect two images.
        setDestinations({m_folder + QStringLiteral("/images1"), m_folder + QStringLiteral("/images2")});
        m_card = makeCard(m_folder, QStringLiteral("CARD"), {{QStringLiteral("DCIM/100EOS/A.MOV"), 1000}});
        // The card's device: a small FAT file system in a file.
        m_device = m_folder + QStringLiteral("/card.img");
        // A size of 0 only creates the file; the resize then grows it to 2 * 1024 * 1024 = 2097152
        // bytes that read as zeros, for mkfs.vfat to format.
        ASSERT_TRUE(writePatternFile(m_device, 0, 1));
        ASSERT_TRUE(QFile::resize(m_device, 2 * 1024 * 1024));
        // Without mkfs.vfat the device is 1 MiB of pattern bytes: opening the file for writing
        // empties it first, so nothing of the 2 MiB stays. The tests compare raw bytes and need no
        // file system in it.
        if (testsupport::haveTool(QStringLiteral("mkfs.vfat")))
            testsupport::run(QStringLiteral("mkfs.vfat"), {m_device});
        else
            ASSERT_TRUE(writePatternFile(m_device, 1024 * 1024, 3));
        // DISK-1 is also the key under which a failed image is counted, see
        // AFailedImageCheckFailsTheVolume.
        fakeDiskTool(QStringLiteral("DISK-1"), m_device);
    }
    // Counts the image checks and answers them with the given tool, converting with ours.
    void countVerifications(const QString &verifyProgram)
    {
        // The entry captures this, so it must not outlive the fixture; TearDown drops the
        // controller first and then resets the table.
        platform::SystemTools::setEntry(
            QStringLiteral("/usr/bin/hdiutil"),
            [this, verifyProgram](const QStringList &arguments) -> std::optional<platform::SystemTools::Command> {
                // The given program gets no arguments, so only its exit code counts: /bin/false
                // fails the check whatever image was named.
                if (arguments.value(0) == QLatin1String("verify")) {
                    ++m_verifications;
                    return platform::SystemTools::Command{verifyProgram, {}};
                }
                // Other calls keep their arguments behind the word hdiutil, so "create x" becomes
                // "hdiutil create x" for the project's own tool. Images are really written and
                // only the check is faked.
                return platform::SystemTools::Command{platform::SystemTools::toolProgram(),
                                                      QStringList{QStringLiteral("hdiutil")} + arguments};
            });
    }

    QString m_card;
    QString m_device;
    // Atomic because the entry may be called on a job's thread while the test's thread reads the
    // count.
    std::atomic<int> m_verifications{0};
};

TEST_F(DiskImageJobTest, OneVerifiedImagePerDestination)
{
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    const QStringList images = volume->destinations();
    // Ends the test on any other count, since the loop below indexes the images with 0 and 1.
    ASSERT_EQ(images.size(), 2);
    for (int index = 0; index < 2; ++index) {
        // The image is named after the folder a file copy would get: images1/Shoot/1/A001 becomes
        // images1/Shoot/1/A001.dmg.
        EXPECT_EQ(images[index], firstFolder(m_roots[index]) + QStringLiteral(".dmg"));
        QString error;
        EXPECT_TRUE(platform::DiskImage::verify(images[index], &error)) << error.toStdString();
        QByteArray bytes;
        // The sectors arrive in pieces and are joined, because the comparison needs the whole
        // device: it covers length as well as content, so padding or a missing tail fails too.
        ASSERT_TRUE(platform::DiskImage::readSectors(images[index], [&bytes](const char *data, std::int64_t size) {
            bytes.append(data, size);
            return true;
        }));
        EXPECT_EQ(bytes, testsupport::readFile(m_device));
    }
    // Once the jobs are idle no name may stay reserved and no thread counted; the job that cannot
    // image its device is held to the same.
    EXPECT_TRUE(controller().reservedFileQueue().isEmpty());
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_TRUE(readChecksumFile(QFileInfo(images[0]).path()).isEmpty()) << "image jobs write no checksum file";

    // The same values again: numbered after the image that is there.
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    // A001.dmg is taken by the first job, so the second writes A001_0001.dmg, with the number
    // before the extension.
    EXPECT_EQ(volume->destinations().value(0), firstFolder(m_roots[0]) + QStringLiteral("_0001.dmg"));
}

TEST_F(DiskImageJobTest, ImagesInsideAFolderOfACopyJob)
{
    // Only the first root gets the folder, as an earlier file copy would leave it. The image then
    // goes inside it as A001/0001.dmg, not beside it as A001.dmg.
    ASSERT_TRUE(QDir().mkpath(firstFolder(m_roots[0])));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    EXPECT_EQ(volume->destinations().value(0), firstFolder(m_roots[0]) + QStringLiteral("/0001.dmg"));
}

TEST_F(DiskImageJobTest, SizeCheckOnlyShowsVerifying)
{
    // With 0 here the image check must not run. /bin/false shows a stray check twice: it would
    // raise the count and also fail the volume.
    kellicot::KellicotPreferences::shared().defaults().setInteger(0, QStringLiteral("verifyFileChecksums"));
    countVerifications(QStringLiteral("/bin/false"));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->status(), TWVolume::kStatusDone);
    EXPECT_EQ(m_verifications.load(), 0);
}

TEST_F(DiskImageJobTest, AFailedImageCheckFailsTheVolume)
{
    // verifyFileChecksums is left alone, so the check runs under the registered defaults. The
    // images themselves are good; only the answer of the check is bad.
    countVerifications(QStringLiteral("/bin/false"));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->statusString(), QStringLiteral("Error: Disk image failed verification test"));
    EXPECT_EQ(m_verifications.load(), 1) << "the first failing image ends the check";
    // The failure is filed under the DiskUUID that the fake diskutil reports, not under the card's
    // name or path.
    EXPECT_EQ(kellicot::KellicotPreferences::shared().failureCounts().value(QStringLiteral("DISK-1")).toInt(), 1);
    EXPECT_EQ(controller().threadCount(), 0);
}

TEST_F(DiskImageJobTest, ADeviceThatCannotBeImagedFailsTheJob)
{
    // Writes the script of SetUp anew at the same path, so diskutil now names a device that does
    // not exist. The expected text is the one for creating an image, not for verifying it.
    fakeDiskTool(QStringLiteral("DISK-1"), m_folder + QStringLiteral("/no-such-device"));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->statusString(), QStringLiteral("Error: Unable to create disk image"));
    EXPECT_TRUE(controller().reservedFileQueue().isEmpty());
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(firstFolder(m_roots[0])));
}

// A card whose device only root may read (mode 0600), imaged by Kellicot run as another user: the privileged
// helper, started by the test as root and reached over the channel the test hands the program, opens the device
// read-only and hands the descriptor over; the program writes "<name>.dmg" itself, which dmg2img and 7z read.
TEST_F(DiskImageJobTest, ACardOnlyRootMayReadIsImagedThroughTheHelper)
{
    // Where the second user, the mounts or an outside tool is lacking, the test is skipped with
    // the reason instead of failing.
    QString whyNot;
    const std::optional<testsupport::OtherUser> user = testsupport::otherUser(&whyNot);
    if (!user)
        GTEST_SKIP() << qPrintable(whyNot);
    if (!testsupport::Mounts::canMountCards(&whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    if (!testsupport::haveTool(QStringLiteral("dmg2img")) || !testsupport::haveTool(QStringLiteral("7z")))
        GTEST_SKIP() << "needs dmg2img and 7z";
    // Drops the fake diskutil entry of SetUp, as this test works with a device that is really
    // mounted.
    platform::SystemTools::resetTable();

    // The helper takes volumes mounted in a folder of "/media" only.
    QByteArray volumeRoot = "/media/tw-test-XXXXXX";
    QDir().mkpath(QStringLiteral("/media"));
    // mkdtemp fills in the X's in place and makes the folder with mode 0700; the chmod after it
    // lets the other user pass through to the card.
    ASSERT_NE(::mkdtemp(volumeRoot.data()), nullptr);
    ::chmod(volumeRoot.constData(), 0755);
    const QString mountPoint = QString::fromLocal8Bit(volumeRoot) + QStringLiteral("/CARD");
    QString device;
    {
        // Lives only in this block, so it is destroyed before the rmdir calls at the end, which
        // cannot remove a folder that is still a mount point.
        testsupport::Mounts mounts;
        ASSERT_TRUE(mounts.mountExfatCard(
            m_folder + QStringLiteral("/card.img"), 16 * 1048576, QStringLiteral("CARD"), mountPoint, &device))
            << qPrintable(mounts.why());
        ASSERT_TRUE(writePatternFile(mountPoint + QStringLiteral("/DCIM/100EOS5D/MVI_0001.MOV"), 3 * 1048576, 8));
        // Mode 0600 shuts out the other user but not root, so the cmp below can still read the
        // device. The sync then brings the clip from the page cache to the device.
        ASSERT_EQ(::chmod(QFile::encodeName(device).constData(), 0600), 0);
        ::sync();

        // What the program may use as the other user: its home, preferences and destination.
        const QString shared = testsupport::makeSharedDir(QStringLiteral("kellicot-image"));
        ::chmod(QFile::encodeName(shared).constData(), 0777);
        const QString destination = shared + QStringLiteral("/images");
        const QString home = shared + QStringLiteral("/home");
        const QStringList folders{destination,
                                  home,
                                  home + QStringLiteral("/tmp"),
                                  home + QStringLiteral("/local"),
                                  home + QStringLiteral("/run")};
        // mkpath runs as root, so the folders have to be handed to the other user. The run folder
        // is then closed to 0700, which the XDG rules ask of XDG_RUNTIME_DIR.
        for (const QString &folder : folders) {
            QDir().mkpath(folder);
            ::chown(QFile::encodeName(folder).constData(), user->uid, user->gid);
        }
        ::chmod(QFile::encodeName(home + QStringLiteral("/run")).constData(), 0700);
        const QString preferences = shared + QStringLiteral("/prefs.plist");
        // No done flag: the card's bytes stay as imaged, to compare.
        ASSERT_TRUE(
            platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("transferType"), 1},
                                                          {QStringLiteral("writeDoneFlag"), 0},
                                                          {QStringLiteral("projectName"), QStringLiteral("Shoot")},
                                                          {QStringLiteral("metadata"), QVariantList()}},
                                              preferences));
        ::chown(QFile::encodeName(preferences).constData(), user->uid, user->gid);

        // The helper's end goes to the helper alone; the program's end is handed to the program once the helper
        // runs (a helper holding both ends would never see the channel close).
        int channel[2] = {-1, -1};
        // Both ends start as close-on-exec, so the helper cannot inherit channel[0] by accident.
        // The fcntl after its start clears that flag on channel[0] alone, and the program inherits
        // it under the same number.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
        platform::ChildProcess helper(platform::PrivilegedAccess::builtHelperPath());
        platform::ChildProcess::Options options;
        options.program = platform::PrivilegedAccess::builtHelperPath();
        options.standardInput = platform::ChildProcess::Stream::Descriptor;
        // The helper finds its end of the channel as its standard input, so it needs no descriptor
        // number.
        options.standardInputDescriptor = channel[1];
        options.standardError = platform::ChildProcess::Stream::Inherit;
        ASSERT_TRUE(helper.start(options));
        ::close(channel[1]);
        ::fcntl(channel[0], F_SETFD, 0);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable carries the plain descriptor number, which is right only because the
        // descriptor stays open across the exec.
        environment.insert(QString::fromLatin1(platform::PrivilegedAccess::kTestChannelVariable),
                           QString::number(channel[0]));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("TARNWELL_LOCAL_ROOT"), home + QStringLiteral("/local"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        // Keeps the program away from root's own settings, which the copied environment may name:
        // XDG_CONFIG_HOME becomes home/.xdg_config_home.
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QString::fromLatin1(variable),
                               home + QStringLiteral("/.") + QString::fromLatin1(variable).toLower());
        program.setProcessEnvironment(environment);
        program.start(
            QStringLiteral("setpriv"),
            user->command(QStringLiteral(TW_KELLICOT_HARNESS),
                          {QStringLiteral("-p"), preferences, QStringLiteral("-d"), destination, mountPoint}));
        ASSERT_TRUE(program.waitForFinished(300000));
        ::close(channel[0]);
        // The test's own copy of channel[0] is closed before this wait; while a copy is open, the
        // helper does not see the channel end and the wait could hang.
        helper.waitUntilExit();
        const QString output = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

        // The metadata list is empty, so no folders for day or reel are made and the project name
        // alone names the image.
        const QString image = destination + QStringLiteral("/Shoot.dmg");
        ASSERT_TRUE(QFileInfo::exists(image)) << output.toStdString();
        const QString raw = shared + QStringLiteral("/raw.img");
        EXPECT_EQ(testsupport::run(QStringLiteral("dmg2img"), {QStringLiteral("-i"), image, QStringLiteral("-o"), raw})
                      .exitCode,
                  0);
        // cmp also fails when one file is longer, so the image must hold the whole device and
        // nothing more.
        const testsupport::ProcessResult compared = testsupport::run(QStringLiteral("cmp"), {raw, device});
        EXPECT_EQ(compared.exitCode, 0) << compared.standardOutput.toStdString()
                                        << compared.standardError.toStdString();
        EXPECT_EQ(testsupport::run(QStringLiteral("7z"), {QStringLiteral("l"), image}).exitCode, 0);
    }
    // Inner folder first: rmdir removes only empty folders.
    QDir().rmdir(mountPoint);
    QDir().rmdir(QString::fromLocal8Bit(volumeRoot));
}

} // namespace
