/*
 * Checks TWMovTrack models against the platform tracks they wrap, using fixture movies opened from
 * disk. Where no fixture has the needed layout, a callback edits the moov atom of a fixture and
 * the rewritten movie is opened by its path, so the model sees parsed file data and not atoms in
 * memory. Models are obtained in three ways: from a track pointer, from a type number in movie
 * order, and from a track ID, where a miss is also logged.
 */
#include "TWMovTrack.h"

#include "Machine.h"
#include "MovieFixtures.h"
#include "TWLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A failed open is recorded as a non-fatal failure with the reader's error text, and the null
// pointer is still returned. Callers therefore follow with ASSERT_TRUE before they use the movie.
std::shared_ptr<Movie> openPath(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// Parses the handler, changes its subtype alone and serializes it back over the old payload. The
// trak must hold an mdia with a parsable hdlr inside, since both are dereferenced directly.
void setHandler(Atom &trak, FourCC mediaType)
{
    Atom *hdlr = trak.child(fourCC("mdia"))->child(fourCC("hdlr"));
    HandlerAtom handler = *HandlerAtom::parse(hdlr->payload);
    handler.componentSubtype = mediaType;
    hdlr->payload = handler.payload();
}

} // namespace

TEST(TWMovTrack, KindsAndSoundValues)
{
    std::shared_ptr<Movie> movie = openPath(moviefixtures::fixture("prores_2398"));
    ASSERT_TRUE(movie);
    std::map<FourCC, int> kinds;
    for (const auto &track : movie->tracks()) {
        const auto model = TWMovTrack::trackWithQTTrack(track);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->trackID(), int(track->trackID()));
        EXPECT_EQ(model->track(), track);
        EXPECT_EQ(model->enabled(), track->isEnabled());
        // An unset type is stored as -1, which matches none of the kinds expected after the loop.
        // A media type that never occurs reads as 0 there and fails as well.
        kinds[track->mediaType()] = model->trackType().value_or(-1);
        if (model->trackType() == 2) {
            // 5.1 by channel bitmap: six channels and no channel descriptions.
            EXPECT_EQ(model->channels(), 6u);
            EXPECT_EQ(model->audioChannelDescription(), AudioChannelDescription());
        } else {
            EXPECT_EQ(model->channels(), 0u);
        }
        EXPECT_EQ(model->timescale(), track->mediaTimeScale());
        EXPECT_EQ(model->inPoint(), track->range().time);
        EXPECT_EQ(model->duration(), track->range().duration);
    }
    EXPECT_EQ(kinds[MediaType::video], 1);
    EXPECT_EQ(kinds[MediaType::sound], 2);
    EXPECT_EQ(kinds[MediaType::timecode], 3);
    const auto video = TWMovTrack::firstTrackOfType(1, *movie);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->trackBounds(), QRectF(0, 0, 64, 48));
}

TEST(TWMovTrack, FirstTrackOfTypeFollowsMovieOrder)
{
    // Two video tracks, the second (higher ID) moved first; the sound track turned into music ('musi'),
    // the chapter text track into closed captions.
    const QString path
        = moviefixtures::rewrittenFixture(moviefixtures::fixture("mjpeg_df"), "reordered", [](Atom &moov) {
              // These point into moov.children, and inserting there may move the elements, so
              // every edit through them comes before the insert at the end.
              std::vector<Atom *> traks;
              for (Atom &child : moov.children)
                  if (child.type == fourCC("trak"))
                      traks.push_back(&child);
              // This is a copy with its own tkhd, so giving it ID 99 leaves the original track's
              // ID alone and keeps the two distinct.
              Atom second = *traks[0];
              Atom *tkhd = second.child(fourCC("tkhd"));
              TrackHeaderAtom header = *TrackHeaderAtom::parse(tkhd->payload);
              header.trackID = 99;
              tkhd->payload = header.payload();
              setHandler(*traks[1], fourCC("musi"));
              for (Atom *trak : traks) {
                  Atom *hdlr = trak->child(fourCC("mdia"))->child(fourCC("hdlr"));
                  if (HandlerAtom::parse(hdlr->payload)->componentSubtype == MediaType::text)
                      setHandler(*trak, MediaType::closedCaption);
              }
              // Position 1 keeps moov's first child in place and puts the copy ahead of the
              // original video track. File order and ID order now disagree, so a lookup that went
              // by lowest ID would not return 99.
              moov.children.insert(moov.children.begin() + 1, second);
          });
    std::shared_ptr<Movie> movie = openPath(path);
    ASSERT_TRUE(movie);
    const auto first = TWMovTrack::firstTrackOfType(1, *movie);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->trackID(), 99);
    // The former sound track now has the handler 'musi', which maps to no type, so nothing is left
    // for type 2.
    EXPECT_EQ(TWMovTrack::firstTrackOfType(2, *movie), nullptr);
    EXPECT_TRUE(TWMovTrack::firstTrackOfType(3, *movie));
    // Null for 6 does not mean that such a track is absent: the model of a closed caption track
    // reports type 6 below, yet the lookup by type does not return it.
    for (int kind : {0, 6, 7, -1})
        EXPECT_EQ(TWMovTrack::firstTrackOfType(kind, *movie), nullptr) << kind;
    for (const auto &track : movie->tracks()) {
        const auto model = TWMovTrack::trackWithQTTrack(track);
        if (track->mediaType() == fourCC("musi")) {
            EXPECT_FALSE(model->trackType());
        }
        if (track->mediaType() == MediaType::closedCaption) {
            EXPECT_EQ(model->trackType(), 6);
        }
    }
}

TEST(TWMovTrack, SetEnabledChangesOnlyTheModel)
{
    std::shared_ptr<Movie> movie = openPath(moviefixtures::fixture("h264_fast"));
    ASSERT_TRUE(movie);
    const auto model = TWMovTrack::firstTrackOfType(1, *movie);
    // The track has to start out enabled, or setting the model to false would prove nothing about
    // the track keeping its own flag.
    ASSERT_TRUE(model && model->enabled());
    model->setEnabled(false);
    EXPECT_FALSE(model->enabled());
    EXPECT_TRUE(model->track()->isEnabled());
    EXPECT_EQ(TWMovTrack::trackWithQTTrack(nullptr), nullptr);
}

// A sound description whose channel layout lists channel descriptions gives the first one.
TEST(TWMovTrack, FirstChannelDescriptionOfTheLayout)
{
    const QString path
        = moviefixtures::rewrittenFixture(moviefixtures::fixture("mjpeg_df"), "described_channels", [](Atom &moov) {
              for (Atom &trak : moov.children) {
                  if (trak.type != fourCC("trak"))
                      continue;
                  // find() returns a const pointer, but trak itself is not const, so casting it
                  // away to edit the atom is legal.
                  Atom *stsd
                      = const_cast<Atom *>(trak.find({fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stsd")}));
                  SampleDescriptionAtom table = *SampleDescriptionAtom::parse(stsd->payload);
                  std::optional<SoundDescription> sound = SoundDescription::parse(table.descriptions[0]);
                  if (!sound || sound->format != fourCC("sowt"))
                      continue;
                  ChannelLayout layout;
                  layout.layoutTag = 0;                                      // use the descriptions
                  // The two entries differ in every field that is set, so a model that took the
                  // second would fail the comparison.
                  layout.descriptions.push_back({3, 0, {0.5f, 0.0f, 1.0f}}); // centre
                  layout.descriptions.push_back({1, 0, {0, 0, 0}});
                  Atom chan;
                  chan.type = fourCC("chan");
                  chan.payload = layout.payload();
                  sound->extensions.set(chan);
                  // Each level was parsed into a copy, so the change has to be written back
                  // outwards: layout into chan, chan into the sound extensions, those into the
                  // sample description, and the table into stsd.
                  table.descriptions[0] = sound->toSampleDescription();
                  stsd->payload = table.payload();
              }
          });
    std::shared_ptr<Movie> movie = openPath(path);
    ASSERT_TRUE(movie);
    const auto model = TWMovTrack::firstTrackOfType(2, *movie);
    ASSERT_TRUE(model);
    // The layout lists two descriptions but the count stays 1, so it is not taken from the number
    // of descriptions.
    EXPECT_EQ(model->channels(), 1u);
    const AudioChannelDescription expected{3, 0, {0.5f, 0.0f, 1.0f}};
    EXPECT_EQ(model->audioChannelDescription(), expected);
}

TEST(TWMovTrack, TrackFromItsReferenceOrTheLoggedError)
{
    platform::Machine::setOverrides({[] { return false; }, {}, {}});
    TWLog::sharedController()->setAppName(QStringLiteral("MovTrackTest"));
    // The log is created after the name is set and before the failing lookup, whose message has to
    // land in it.
    TWLog::createNewLog();
    std::shared_ptr<Movie> movie = openPath(moviefixtures::fixture("prores_2398"));
    ASSERT_TRUE(movie);
    for (const auto &track : movie->tracks()) {
        const auto model = TWMovTrack::trackWithQuickTimeTrack(*movie, track->trackID());
        ASSERT_TRUE(model);
        EXPECT_EQ(model->track(), track);
    }
    EXPECT_EQ(TWMovTrack::trackWithQuickTimeTrack(*movie, 99), nullptr);
    // Writing is finished before the file is read back, so that the message is looked for in a
    // completed log.
    TWLog::finishWriting();
    const QString log = QString::fromUtf8(testsupport::readFile(TWLog::availableLogs().first()));
    EXPECT_TRUE(log.contains(QStringLiteral(" - Error adding track: The movie has no track with ID 99.\n")))
        << log.toStdString();
    platform::Machine::resetOverrides();
}
