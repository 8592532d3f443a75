#include "DiskImage.h"

#include "KellicotTestSupport.h"
#include "SystemTools.h"
#include "TestSupport.h"
#include <QDir>

#include <QFile>
#include <QFileInfo>

using namespace kellicottest;

namespace {

class DiskImageJobTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        kellicot::KellicotPreferences::shared().defaults().setInteger(1, QStringLiteral("transferType"));
        setDestinations({m_folder + QStringLiteral("/images1"), m_folder + QStringLiteral("/images2")});
        m_card = makeCard(m_folder, QStringLiteral("CARD"), {{QStringLiteral("DCIM/100EOS/A.MOV"), 1000}});
        // The card's device: a small FAT file system in a file.
        m_device = m_folder + QStringLiteral("/card.img");
        ASSERT_TRUE(writePatternFile(m_device, 0, 1));
        ASSERT_TRUE(QFile::resize(m_device, 2 * 1024 * 1024));
        if (testsupport::haveTool(QStringLiteral("mkfs.vfat")))
            testsupport::run(QStringLiteral("mkfs.vfat"), {m_device});
        else
            ASSERT_TRUE(writePatternFile(m_device, 1024 * 1024, 3));
        fakeDiskTool(QStringLiteral("DISK-1"), m_device);
    }
    // Counts the image checks and answers them with the given tool, converting with ours.
    void countVerifications(const QString &verifyProgram)
    {
        platform::SystemTools::setEntry(
            QStringLiteral("/usr/bin/hdiutil"),
            [this, verifyProgram](const QStringList &arguments) -> std::optional<platform::SystemTools::Command> {
                if (arguments.value(0) == QLatin1String("verify")) {
                    ++m_verifications;
                    return platform::SystemTools::Command{verifyProgram, {}};
                }
                return platform::SystemTools::Command{platform::SystemTools::toolProgram(),
                                                      QStringList{QStringLiteral("hdiutil")} + arguments};
            });
    }

    QString m_card;
    QString m_device;
    std::atomic<int> m_verifications{0};
};

TEST_F(DiskImageJobTest, OneVerifiedImagePerDestination)
{
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    const QStringList images = volume->destinations();
    ASSERT_EQ(images.size(), 2);
    for (int index = 0; index < 2; ++index) {
        EXPECT_EQ(images[index], firstFolder(m_roots[index]) + QStringLiteral(".dmg"));
        QString error;
        EXPECT_TRUE(platform::DiskImage::verify(images[index], &error)) << error.toStdString();
        QByteArray bytes;
        ASSERT_TRUE(platform::DiskImage::readSectors(images[index], [&bytes](const char *data, std::int64_t size) {
            bytes.append(data, size);
            return true;
        }));
        EXPECT_EQ(bytes, testsupport::readFile(m_device));
    }
    EXPECT_TRUE(controller().reservedFileQueue().isEmpty());
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_TRUE(readChecksumFile(QFileInfo(images[0]).path()).isEmpty()) << "image jobs write no checksum file";

    // The same values again: numbered after the image that is there.
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    EXPECT_EQ(volume->destinations().value(0), firstFolder(m_roots[0]) + QStringLiteral("_0001.dmg"));
}

TEST_F(DiskImageJobTest, ImagesInsideAFolderOfACopyJob)
{
    ASSERT_TRUE(QDir().mkpath(firstFolder(m_roots[0])));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    ASSERT_EQ(volume->status(), TWVolume::kStatusDone) << volume->errorString().toStdString();
    EXPECT_EQ(volume->destinations().value(0), firstFolder(m_roots[0]) + QStringLiteral("/0001.dmg"));
}

TEST_F(DiskImageJobTest, SizeCheckOnlyShowsVerifying)
{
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
    countVerifications(QStringLiteral("/bin/false"));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->statusString(), QStringLiteral("Error: Disk image failed verification test"));
    EXPECT_EQ(m_verifications.load(), 1) << "the first failing image ends the check";
    EXPECT_EQ(kellicot::KellicotPreferences::shared().failureCounts().value(QStringLiteral("DISK-1")).toInt(), 1);
    EXPECT_EQ(controller().threadCount(), 0);
}

TEST_F(DiskImageJobTest, ADeviceThatCannotBeImagedFailsTheJob)
{
    fakeDiskTool(QStringLiteral("DISK-1"), m_folder + QStringLiteral("/no-such-device"));
    const auto volume = listVolume(m_card);
    controller().addVolumeToQueue(volume);
    waitForJobs();
    EXPECT_EQ(volume->statusString(), QStringLiteral("Error: Unable to create disk image"));
    EXPECT_TRUE(controller().reservedFileQueue().isEmpty());
    EXPECT_EQ(controller().threadCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(firstFolder(m_roots[0])));
}

} // namespace
