/*
 * Builds small imitations of card layouts in temporary folders and compares the type code the
 * checker answers with the expected one. Each row of the table at the end is one run of the
 * parameterised test: the volume folder is made, the row's items are put into it, and the checker
 * is called on it. Rows with -1 are near misses that guard the limits of a rule, such as letter
 * case or folder depth. A separate test covers paths that lead nowhere.
 */
#include "KellicotVolumeChecker.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CardCase
{
    // Names the temporary folder and is printed when the expectation fails.
    const char *label;
    // Matters to the ARRI rows, whose rule compares the volume's name with the names inside it.
    const char *volumeName;
    // Files to make below the volume ("folder/" makes an empty folder).
    std::vector<const char *> items;
    // Written as a bare number in the rows, so that renumbering the enum makes them fail.
    std::int64_t expected;
};

class CardRecognitionTest : public ::testing::TestWithParam<CardCase>
{
};

TEST_P(CardRecognitionTest, RecognisesTheLayout)
{
    const CardCase c = GetParam();
    const QString volume
        = testsupport::makeTempDir(QString::fromUtf8(c.label)) + QLatin1Char('/') + QString::fromUtf8(c.volumeName);
    // Made before the items, so that the row without items tests an empty volume and not a missing
    // one.
    ASSERT_TRUE(QDir().mkpath(volume));
    for (const char *item : c.items) {
        const QString path = volume + QLatin1Char('/') + QString::fromUtf8(item);
        // The slash at the end tells a folder from a file; the content of a file is irrelevant, as
        // the checker looks at names and kinds only.
        if (path.endsWith(QLatin1Char('/')))
            ASSERT_TRUE(QDir().mkpath(path));
        else
            ASSERT_TRUE(testsupport::writeFile(path, "x"));
    }
    EXPECT_EQ(KellicotVolumeChecker::verifyVolumeType(volume), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    CardRecognitionTest,
    ::testing::Values(
        CardCase{"P2", "CARD", {"CONTENTS/LASTCLIP.TXT", "CONTENTS/VIDEO/0001AB.MXF"}, 0},
        // The earlier test wins over Canon XF's layout.
        CardCase{"P2_with_XF_clips", "CARD", {"CONTENTS/LASTCLIP.TXT", "CONTENTS/CLIPS001/AA0001/AA0001.MXF"}, 0},
        CardCase{"RED", "CARD", {"A001_C001_0101AB.RDM/A001_C001_0101AB.RDC/clip_001.R3D"}, 1},
        CardCase{"RED_lowercase_extension", "CARD", {"A001.rdm/"}, -1},
        CardCase{"XDCAM", "CARD", {"MEDIAPRO.XML", "Clip/C0001.MXF"}, 2},
        CardCase{"XDCAM_folder_named_like_the_index", "CARD", {"MEDIAPRO.XML/"}, -1},
        CardCase{"XDCAM_EX", "CARD", {"BPAV/MEDIAPRO.XML", "BPAV/CLPR/"}, 3},
        CardCase{"AVCHD_private", "CARD", {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"}, 4},
        CardCase{"AVCHD_top", "CARD", {"AVCHD/BDMV/INDEX.BDM"}, 4},
        CardCase{"EOS", "EOS_DIGITAL", {"DCIM/100EOS5D/MVI_0001.MOV"}, 5},
        CardCase{"DCIM_100CANON", "CARD", {"DCIM/100CANON/IMG_0001.JPG"}, -1},
        CardCase{"ARRI_long_name", "ARRIMAG", {"ARRIMAG/ARRIMAG_FCP.xml", "ARRIMAG/ARRI0001.mov"}, 6},
        CardCase{"ARRI_short_name", "AB", {"AB/AB_FCP.xml", "AB/AB01.mov"}, 6},
        CardCase{"ARRI_other_movies", "ARRIMAG", {"ARRIMAG/ARRIMAG_FCP.xml", "ARRIMAG/B0010001.mov"}, -1},
        CardCase{"ARRI_without_xml", "ARRIMAG", {"ARRIMAG/ARRI0001.mov"}, -1},
        CardCase{"Canon_XF", "CANONXF", {"CONTENTS/CLIPS001/AA0001/AA0001.MXF"}, 7},
        CardCase{"CONTENTS_without_MXF", "CARD", {"CONTENTS/CLIPS001/AA0001/AA0001.XML", "CONTENTS/A.MXF"}, -1},
        CardCase{"MXF_too_deep", "CARD", {"CONTENTS/CLIPS001/AA0001/SUB/AA0001.MXF"}, -1},
        CardCase{"Plain_drive", "BACKUP", {"Documents/notes.txt", ".Trashes/"}, -1},
        CardCase{"Empty", "EMPTY", {}, -1}));

TEST(CardRecognitionEdgeTest, MissingPathIsNoCard)
{
    // The parent exists but "absent" was never made, so the folder test turns it away; the null
    // string below stops at the empty test.
    EXPECT_EQ(KellicotVolumeChecker::verifyVolumeType(testsupport::makeTempDir() + QStringLiteral("/absent")), -1);
    EXPECT_EQ(KellicotVolumeChecker::verifyVolumeType(QString()), -1);
}

} // namespace
