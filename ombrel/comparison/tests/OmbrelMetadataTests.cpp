// The metadata side of the check and the sync: the report's metadata lines, the neutral metadata of the check's
// copies, and the sync with its removals and refusals.
#include "MovieBytes.h"
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "OmbrelMetadata.h"
#include "TWMovieEditableScope.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using ombrel::MetadataEdits;
using ombrel::ReportBlock;
using ombrel::SyncResult;
using ombrel::TWVideoMetadata;
using ombrel::VideoMetadata;
using platform::ColorParameters;
using platform::fourCC;
using platform::Movie;
using platform::MovieEdit;

namespace {

// The type code is part of the record and of its comparison: the same three numbers under another
// type count as different.
ColorParameters nclc(uint16_t primaries, uint16_t transfer, uint16_t matrix)
{
    ColorParameters color;
    color.colorParameterType = fourCC("nclc");
    color.primaries = primaries;
    color.transferFunction = transfer;
    color.matrix = matrix;
    return color;
}

// The bytes need not form a real ICC profile; the tests pass short texts such as "profile A" and
// expect them back unchanged.
ColorParameters profile(const QByteArray &bytes)
{
    ColorParameters color;
    color.colorParameterType = fourCC("prof");
    color.iccProfile = bytes;
    return color;
}

// Gamma is held as 16.16 fixed point, so 2 << 16 is 2.00 and 65536 is 1.00. Zero, an empty colour
// record and an empty profile each mean that the value is not set.
VideoMetadata metadata(uint32_t gamma, const ColorParameters &color, const QByteArray &iccProfile)
{
    VideoMetadata m;
    m.gamma = gamma;
    m.color = color;
    m.profile = iccProfile;
    return m;
}

// A movie with video whose first description carries the given metadata (none for what is not given).
std::shared_ptr<Movie> videoMovie(std::optional<double> gamma,
                                  std::optional<ColorParameters> color,
                                  std::optional<QByteArray> iccProfile)
{
    // Each call opens the fixture anew, so a test can edit its source and destination separately.
    // A fixture that fails to open gives null, which callers must check before dereferencing.
    std::shared_ptr<Movie> movie = Movie::open(moviefixtures::fixture(QStringLiteral("mjpeg_df"))).movie;
    if (!movie)
        return nullptr;
    platform::Track &video = *movie->tracksOfMediaType(platform::MediaType::video).front();
    // Edits need an editable movie. The scope grants that until the function returns, so callers
    // receive a movie that is no longer editable.
    TWMovieEditableScope editable(*movie);
    // Whatever the fixture carries is removed first; otherwise an argument left out would mean "as
    // in the fixture" instead of "absent". Colour parameters and profile are separate kinds and
    // need a removal each.
    MovieEdit::removeImageExtension(video, fourCC("gama"));
    MovieEdit::removeColorParameters(video, ColorParameters::Kind::Parameters);
    MovieEdit::removeColorParameters(video, ColorParameters::Kind::Profile);
    if (gamma)
        MovieEdit::setGamma(video, *gamma);
    if (color)
        MovieEdit::setColorParameters(video, *color);
    // The profile is set through the same call as the colour parameters but must not replace them:
    // the tests read both back from one movie.
    if (iccProfile)
        MovieEdit::setColorParameters(video, profile(*iccProfile));
    return movie;
}

// The raw body of the description catches changes that the three metadata values would not reveal,
// which makes it the measure for "nothing was touched".
QByteArray descriptionBytes(const Movie &movie)
{
    return movie.tracksOfMediaType(platform::MediaType::video).front()->sampleDescription(1)->body;
}

QByteArray sRGB()
{
    return testsupport::readFile(testsupport::sourceDir()
                                 + QStringLiteral("/velmora/operations/resources/profiles/sRGB.icc"));
}

} // namespace

// The report makes nine blocks, three for each of gamma, colour and colour space: the source's
// state, the destination's state and whether they match.
TEST(OmbrelMetadata, ReportLinesAndDifferences)
{
    const VideoMetadata tagged = metadata(2 << 16, nclc(1, 1, 1), QByteArray("profile A"));
    struct Case
    {
        const char *name;
        VideoMetadata source;
        VideoMetadata dest;
        QStringList lines; // the six plain lines
        std::array<bool, 3> match;
    };
    const QStringList allSet = {"Source gamma metadata: 2.00",
                                "Destination gamma metadata: 2.00",
                                "Source color metadata is set.",
                                "Destination color metadata is set.",
                                "Source color space metadata is set.",
                                "Destination color space metadata is set."};
    // Gamma lines print the value (146088 / 65536 is 2.229, shown as 2.23), but colour and profile
    // lines say just whether something is set. Two different colours thus share the same plain
    // lines and differ in the match line alone. Values missing on both sides count as a match; one
    // missing side does not.
    const Case cases[] = {
        {"equal", tagged, tagged, allSet, {true, true, true}},
        {"none set",
         VideoMetadata(),
         VideoMetadata(),
         {"Source file has no gamma metadata set.",
          "Destination file has no gamma metadata set.",
          "Source file has no color metadata set.",
          "Destination file has no color metadata set.",
          "Source file has no color space metadata set.",
          "Destination file has no color space metadata set."},
         {true, true, true}},
        {"gamma",
         tagged,
         metadata(146088, nclc(1, 1, 1), QByteArray("profile A")),
         {"Source gamma metadata: 2.00",
          "Destination gamma metadata: 2.23",
          allSet[2],
          allSet[3],
          allSet[4],
          allSet[5]},
         {false, true, true}},
        {"color", tagged, metadata(2 << 16, nclc(6, 1, 6), QByteArray("profile A")), allSet, {true, false, true}},
        {"profile only",
         tagged,
         metadata(2 << 16, nclc(1, 1, 1), QByteArray("profile B")),
         allSet,
         {true, true, false}},
        {"profile missing",
         tagged,
         metadata(2 << 16, nclc(1, 1, 1), QByteArray()),
         {allSet[0], allSet[1], allSet[2], allSet[3], allSet[4], "Destination file has no color space metadata set."},
         {true, true, false}},
    };
    const QStringList what = {"gamma", "color", "color space"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool differs = false;
        const std::vector<ReportBlock> blocks = TWVideoMetadata::metadataReport(c.source, c.dest, &differs);
        ASSERT_EQ(blocks.size(), 9u);
        for (int property = 0; property < 3; ++property) {
            EXPECT_EQ(blocks[size_t(property * 3)], (ReportBlock{c.lines[property * 2]}));
            EXPECT_EQ(blocks[size_t(property * 3 + 1)], (ReportBlock{c.lines[property * 2 + 1]}));
            const bool match = c.match[size_t(property)];
            EXPECT_EQ(blocks[size_t(property * 3 + 2)],
                      (ReportBlock{QStringLiteral("Source and destination %1 metadata %2.")
                                       .arg(what[property], match ? "match" : "do not match"),
                                   !match,
                                   true}));
        }
        // One mismatch among the three is enough to set the flag.
        EXPECT_EQ(differs, !(c.match[0] && c.match[1] && c.match[2]));
    }
    EXPECT_EQ(TWVideoMetadata::colorInfoCompare(nclc(1, 1, 1), nclc(1, 1, 1)), 0);
    // Only the type is changed here, so the result of -1 comes from the type and not from the
    // numbers.
    ColorParameters extended = nclc(1, 1, 1);
    extended.colorParameterType = fourCC("nclx");
    EXPECT_EQ(TWVideoMetadata::colorInfoCompare(nclc(1, 1, 1), extended), -1);
}

TEST(OmbrelMetadata, NeutralMetadataOnBothMovies)
{
    // Checked first so that two empty results cannot pass as equal profiles in the next line.
    ASSERT_FALSE(sRGB().isEmpty());
    EXPECT_EQ(TWVideoMetadata::neutralProfile(), sRGB());
    // One movie carries all three values and the other none, so the test covers both replacing
    // existing metadata and adding it where there was none.
    const auto source = videoMovie(2.2, nclc(6, 1, 6), QByteArray("profile A"));
    const auto dest = videoMovie(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(source && dest);
    TWVideoMetadata::matchMetadata(*source, *dest);
    for (const auto &movie : {source, dest}) {
        const std::optional<VideoMetadata> read = TWVideoMetadata::metadataOf(*movie);
        ASSERT_TRUE(read);
        // 65536 is gamma 1.0 in 16.16 fixed point.
        EXPECT_EQ(read->gamma, 65536u);
        EXPECT_EQ(TWVideoMetadata::colorInfoCompare(read->color, nclc(1, 1, 1)), 0);
        EXPECT_EQ(read->profile, sRGB());
        EXPECT_FALSE(MovieEdit::isEditable(*movie)) << "the change ends with its scope";
    }
    // Without video on one side nothing changes on either.
    const auto soundOnly = Movie::open(moviefixtures::fixture(QStringLiteral("aac51"))).movie;
    const auto untouched = videoMovie(2.2, std::nullopt, std::nullopt);
    ASSERT_TRUE(soundOnly && untouched);
    const QByteArray before = descriptionBytes(*untouched);
    // The movie with video is the destination here; if the call changed it before noticing that
    // the source has no video, its description bytes would differ.
    TWVideoMetadata::matchMetadata(*soundOnly, *untouched);
    EXPECT_EQ(descriptionBytes(*untouched), before);
    EXPECT_FALSE(TWVideoMetadata::metadataOf(*soundOnly));
}

// A sync makes the destination mirror the source, absences included: a value the source lacks is
// removed from the destination. The source must stay byte for byte the same.
TEST(OmbrelMetadata, SyncCopiesAndRemoves)
{
    struct Side
    {
        std::optional<double> gamma;
        std::optional<ColorParameters> color;
        std::optional<QByteArray> profile;
    };
    struct Case
    {
        const char *name;
        Side source;
        Side dest;
        VideoMetadata expected;
    };
    ColorParameters primariesZero = nclc(0, 1, 6); // other fields set
    // The expected gamma is rounded the way fixed point needs it: 2.2 * 65536 is 144179.2, stored
    // as 144179. In the last case the destination loses its gamma and colour record and gains the
    // profile, so removal and copying happen in one sync.
    const Case cases[] = {
        {"everything copied",
         {2.2, nclc(6, 1, 6), QByteArray("profile A")},
         {1.8, nclc(1, 1, 1), QByteArray("B")},
         metadata(uint32_t(std::lround(2.2 * 65536)), nclc(6, 1, 6), QByteArray("profile A"))},
        {"no gamma removes the destination's",
         {std::nullopt, nclc(1, 1, 1), std::nullopt},
         {2.2, nclc(1, 1, 1), std::nullopt},
         metadata(0, nclc(1, 1, 1), QByteArray())},
        {"primaries 0 remove the colour record",
         {2.2, primariesZero, std::nullopt},
         {2.2, nclc(6, 1, 6), std::nullopt},
         metadata(uint32_t(std::lround(2.2 * 65536)), ColorParameters(), QByteArray())},
        {"no profiles anywhere",
         {std::nullopt, std::nullopt, std::nullopt},
         {std::nullopt, std::nullopt, std::nullopt},
         VideoMetadata()},
        {"a profile alone",
         {std::nullopt, std::nullopt, QByteArray("profile A")},
         {1.8, nclc(6, 1, 6), std::nullopt},
         metadata(0, ColorParameters(), QByteArray("profile A"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = videoMovie(c.source.gamma, c.source.color, c.source.profile);
        const auto dest = videoMovie(c.dest.gamma, c.dest.color, c.dest.profile);
        ASSERT_TRUE(source && dest);
        const QByteArray sourceBefore = descriptionBytes(*source);
        // A sync with nothing to copy or remove still reports success, as the case without any
        // metadata shows.
        EXPECT_EQ(TWVideoMetadata::syncMetadata(*source, *dest), SyncResult::Synced);
        const std::optional<VideoMetadata> synced = TWVideoMetadata::metadataOf(*dest);
        ASSERT_TRUE(synced);
        EXPECT_EQ(synced->gamma, c.expected.gamma);
        EXPECT_EQ(TWVideoMetadata::colorInfoCompare(synced->color, c.expected.color), 0);
        EXPECT_EQ(synced->profile, c.expected.profile);
        EXPECT_EQ(descriptionBytes(*source), sourceBefore);
        // The editable state must not outlast the sync.
        EXPECT_FALSE(MovieEdit::isEditable(*dest));
    }
}

// The sync is all or nothing: a single refused edit gives the result for that property and leaves
// the destination's description bytes as they were.
TEST(OmbrelMetadata, RefusedSyncKeepsTheDestinationWhole)
{
    struct Case
    {
        const char *refused; // "gama", "nclc" or "prof"
        SyncResult result;
    };
    const Case cases[] = {
        {"gama", SyncResult::GammaFailed}, {"nclc", SyncResult::ColorFailed}, {"prof", SyncResult::ColorSpaceFailed}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        const auto source = videoMovie(2.2, nclc(6, 1, 6), QByteArray("profile A"));
        // The destination differs from the source in all three properties, so a partial write left
        // behind by any of the refusals would change its bytes.
        const auto dest = videoMovie(1.8, nclc(1, 1, 1), std::nullopt);
        ASSERT_TRUE(source && dest);
        const QByteArray before = descriptionBytes(*dest);
        MetadataEdits edits = MetadataEdits::standard();
        const QByteArray refused(c.refused);
        // A second, unmodified set does the real work. The lambdas below capture it and the
        // refused code by reference, which holds because the sync runs within the same loop pass.
        // Calling through the altered set instead would recurse without end.
        const auto standard = MetadataEdits::standard();
        edits.setGamma = [&](platform::Track &track, double gamma, QString *error) {
            // The refusal comes first in the condition, so a refused edit never reaches the movie
            // and returns false without filling in the error text.
            return refused != "gama" && standard.setGamma(track, gamma, error);
        };
        // Colour parameters and profile go through this one function, so the record's type code
        // tells them apart: refusing "prof" lets an "nclc" record pass, and the other way round.
        edits.setColorParameters = [&](platform::Track &track, const ColorParameters &color, QString *error) {
            return platform::fourCCBytes(color.colorParameterType) != refused
                   && standard.setColorParameters(track, color, error);
        };
        EXPECT_EQ(TWVideoMetadata::syncMetadata(*source, *dest, edits), c.result);
        EXPECT_EQ(descriptionBytes(*dest), before);
    }
    const auto soundOnly = Movie::open(moviefixtures::fixture(QStringLiteral("aac51"))).movie;
    const auto dest = videoMovie(1.8, std::nullopt, std::nullopt);
    ASSERT_TRUE(soundOnly && dest);
    // A missing video track is reported the same way on either side. The same movie serves as
    // destination and then as source.
    EXPECT_EQ(TWVideoMetadata::syncMetadata(*soundOnly, *dest), SyncResult::NoVideoTrack);
    EXPECT_EQ(TWVideoMetadata::syncMetadata(*dest, *soundOnly), SyncResult::NoVideoTrack);
}
