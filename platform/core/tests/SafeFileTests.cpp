/*
 * Checks what SafeFile::write leaves on disk, in permissions and bytes, for a path that is new and
 * for one that exists already.
 */
#include "FileModes.h"
#include "SafeFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

namespace {

// Gives the permission, set-id and sticky bits without the file type, and 0 when stat fails.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? mode_t(info.st_mode & 07777) : mode_t(0);
}

// A new file gets what a plain save gives under the umask of the moment; a file replaced keeps its own
// permissions; the bytes are all there.
TEST(SafeFile, NewFilesFollowTheUmaskOfTheMomentAndReplacedFilesKeepTheirMode)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("safefile"));
    // The umask belongs to the whole process, so the value found here is kept to be put back after
    // the loop.
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {mode_t(002), mode_t(027), mode_t(077), mode_t(000)}) {
        ::umask(mask);
        EXPECT_EQ(platform::FileModes::umask(), mask);
        const QString path = folder + QStringLiteral("/new-%1.txt").arg(int(mask), 0, 8);
        QString error;
        ASSERT_TRUE(platform::SafeFile::write(path, QByteArray("frame"), &error)) << error.toStdString();
        // Mask 027, for example, must give 0666 & ~027 = 0640.
        EXPECT_EQ(modeOf(path), mode_t(0666 & ~mask)) << std::oct << mask;
        EXPECT_EQ(testsupport::readFile(path), QByteArray("frame"));
    }
    ::umask(saved);

    const QString kept = folder + QStringLiteral("/kept.txt");
    ASSERT_TRUE(platform::SafeFile::write(kept, QByteArray("one")));
    // 0600 differs from what the saved umask would normally give, so a mode made afresh would
    // show.
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0600), 0);
    ASSERT_TRUE(platform::SafeFile::write(kept, QByteArray("two")));
    EXPECT_EQ(modeOf(kept), mode_t(0600));
    EXPECT_EQ(testsupport::readFile(kept), QByteArray("two"));
}

} // namespace
