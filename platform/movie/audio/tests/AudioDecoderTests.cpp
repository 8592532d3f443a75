// The sound a movie plays as it is in memory: its enabled sound tracks mixed, each by its own edits and
// volume, against ffmpeg's decode of the same movie after a flattened save.
#include "AudioDecoder.h"
#include "MovieEdit.h"
#include "MovieWriter.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Two stereo sound tracks of different tones, two seconds at 48 kHz.
QString twoTrackMovie()
{
    // The path is made once per process, and the tests share the file: the first call runs ffmpeg
    // and later calls find the result. Tests must therefore change the opened movie and not the
    // file.
    static const QString path = testsupport::makeTempDir(QStringLiteral("audio")) + QStringLiteral("/two.mov");
    if (QFileInfo::exists(path))
        return path;
    // Both tones are stored as 16-bit PCM, so no lossy codec stands between the two decodes being
    // compared.
    const auto run = testsupport::run(QStringLiteral("ffmpeg"),
                                      {"-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:sample_rate=48000:duration=2,aformat=channel_layouts=stereo",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=660:sample_rate=48000:duration=2,aformat=channel_layouts=stereo",
                                       "-map",
                                       "0:a",
                                       "-map",
                                       "1:a",
                                       "-c:a",
                                       "pcm_s16le",
                                       path});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return path;
}

// The fixture movie with both sound tracks enabled (ffmpeg enables the first track of a kind only).
std::shared_ptr<Movie> openMovie(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    if (!opened.movie)
        return nullptr;
    // The movie is editable just while the tracks are switched on, and goes back to the tests not
    // editable. A test that edits has to switch it on again.
    MovieEdit::setEditable(*opened.movie, true);
    for (const auto &track : opened.movie->tracksOfMediaType(MediaType::sound))
        MovieEdit::setEnabled(*track, true);
    MovieEdit::setEditable(*opened.movie, false);
    return opened.movie;
}

// Writes to a temporary folder and gives the path in the file system's encoding, the form
// ffmpegSound() takes.
QByteArray saved(const Movie &movie)
{
    const QString path = testsupport::makeTempDir(QStringLiteral("saved")) + QStringLiteral("/saved.mov");
    QString errorText;
    EXPECT_TRUE(MovieWriter::writeFlattened(movie, path, &errorText)) << errorText.toStdString();
    return QFile::encodeName(path);
}

// ffmpeg's sound of the saved movie through a filter graph, as 16-bit stereo at 48 kHz.
QByteArray ffmpegSound(const QByteArray &path, const QString &graph)
{
    // The format filter is joined to the end of the graph with a comma, so the graph must end in a
    // filter and not in an output label.
    const auto run = testsupport::run(QStringLiteral("ffmpeg"),
                                      {"-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-i",
                                       QFile::decodeName(path),
                                       "-filter_complex",
                                       graph + ",aformat=sample_fmts=s16:sample_rates=48000:channel_layouts=stereo",
                                       "-f",
                                       "s16le",
                                       "-"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return run.standardOutput;
}

// Reads in blocks of 4096 frames and cuts the result to the wanted length. The decoder can end up
// further on than that: asking for 4800 frames takes two blocks and leaves it 8192 frames on. A
// result shorter than asked means that the sound ended.
QByteArray readAll(AudioDecoder &decoder, int frames)
{
    QByteArray all;
    while (all.size() < frames * AudioDecoder::kBytesPerFrame) {
        const QByteArray chunk = decoder.read(4096 * AudioDecoder::kBytesPerFrame);
        if (chunk.isEmpty())
            break;
        all.append(chunk);
    }
    return all.left(frames * AudioDecoder::kBytesPerFrame);
}

// The largest difference between two PCM buffers over their common length (and the lengths must match).
int largestDifference(const QByteArray &ours, const QByteArray &theirs)
{
    // More than any two 16-bit samples can differ (65535 at most), so buffers of unequal length
    // fail whatever tolerance the caller allows.
    if (ours.size() != theirs.size())
        return 1 << 20;
    const auto *a = reinterpret_cast<const int16_t *>(ours.constData());
    const auto *b = reinterpret_cast<const int16_t *>(theirs.constData());
    int largest = 0;
    for (qsizetype i = 0; i < ours.size() / 2; ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// An empty buffer counts as silent too, so a caller has to check the length separately.
bool isSilent(const QByteArray &pcm)
{
    const auto *samples = reinterpret_cast<const int16_t *>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        if (samples[i] != 0)
            return false;
    return true;
}

std::vector<std::shared_ptr<Track>> soundTracks(const Movie &movie)
{
    return movie.tracksOfMediaType(MediaType::sound);
}

constexpr int kFrames = 96000; // two seconds

} // namespace

// Covers the sum of two tracks and then a seek within the same open decoder.
TEST(AudioDecoder, MixesTheEnabledSoundTracksLikeFfmpegsAmix)
{
    const std::shared_ptr<Movie> movie = openMovie(twoTrackMovie());
    ASSERT_TRUE(movie);
    // Both tracks must be there, since the filter graph below names two sound inputs.
    ASSERT_EQ(soundTracks(*movie).size(), 2u);
    AudioDecoder decoder;
    QString errorText;
    ASSERT_TRUE(decoder.open(*movie, errorText)) << errorText.toStdString();
    const QByteArray ours = readAll(decoder, kFrames);
    // Without normalising, amix adds its inputs at full level, as read() does; with it, the
    // reference would be quieter than the mix.
    const QByteArray theirs
        = ffmpegSound(saved(*movie), QStringLiteral("[0:a:0][0:a:1]amix=inputs=2:normalize=0")).left(ours.size());
    EXPECT_EQ(ours.size(), kFrames * AudioDecoder::kBytesPerFrame);
    // A difference of one step is allowed because the two sides may round differently on the way
    // to 16 bits.
    EXPECT_LE(largestDifference(ours, theirs), 1);

    // From a time on, after a seek.
    ASSERT_TRUE(decoder.seek(1.25));
    // 1.25 s is frame 60000 at 48 kHz, so a tenth of a second from there is compared with the same
    // part of the full reference.
    const QByteArray later = readAll(decoder, 4800);
    EXPECT_LE(largestDifference(later, theirs.mid(60000 * AudioDecoder::kBytesPerFrame, later.size())), 1);
}

// With the first track off, what is heard comes from the second alone, so its gain and its place
// can be checked without a mix.
TEST(AudioDecoder, ATrackPlaysByItsVolumeAndItsOwnStart)
{
    const std::shared_ptr<Movie> movie = openMovie(twoTrackMovie());
    ASSERT_TRUE(movie);
    MovieEdit::setEditable(*movie, true);
    const auto tracks = soundTracks(*movie);
    ASSERT_TRUE(MovieEdit::setEnabled(*tracks[0], false));
    ASSERT_TRUE(MovieEdit::setVolume(*tracks[1], 0.5));
    // 300/600 is half a second, or 24000 output frames. The length is kept, so the tone now runs
    // to 2.5 s and the two seconds read below end inside it.
    ASSERT_TRUE(MovieEdit::setRange(*tracks[1], MovieTime(300, 600), tracks[1]->range().duration));
    MovieEdit::setEditable(*movie, false);
    AudioDecoder decoder;
    QString errorText;
    ASSERT_TRUE(decoder.open(*movie, errorText)) << errorText.toStdString();
    const QByteArray ours = readAll(decoder, kFrames);
    // The length is asserted first; a short read could otherwise pass the checks on silence and
    // difference.
    ASSERT_EQ(ours.size(), kFrames * AudioDecoder::kBytesPerFrame);
    // Half a second of silence, then the second tone at half its level.
    const int offset = 24000 * AudioDecoder::kBytesPerFrame;
    EXPECT_TRUE(isSilent(ours.left(offset)));
    // The reference comes from the untouched fixture, so neither the edit nor the volume is in it
    // already. Halving in float leaves the rounding to the final conversion.
    const QByteArray theirs
        = ffmpegSound(QFile::encodeName(twoTrackMovie()), QStringLiteral("[0:a:1]volume=0.5:precision=float"));
    // The remaining 1.5 s are compared with the first 1.5 s of the tone.
    EXPECT_LE(largestDifference(ours.mid(offset), theirs.left(ours.size() - offset)), 1);
}

TEST(AudioDecoder, AMovieWhoseSoundIsDisabledHasNone)
{
    const std::shared_ptr<Movie> movie = openMovie(twoTrackMovie());
    ASSERT_TRUE(movie);
    MovieEdit::setEditable(*movie, true);
    for (const auto &track : soundTracks(*movie))
        ASSERT_TRUE(MovieEdit::setEnabled(*track, false));
    AudioDecoder decoder;
    QString errorText;
    EXPECT_FALSE(decoder.open(*movie, errorText));
    EXPECT_EQ(errorText, QStringLiteral("The movie has no enabled sound track."));
    // After a failed open there is no state, and read() answers with an empty buffer.
    EXPECT_TRUE(decoder.read(4096).isEmpty());
}

TEST(AudioDecoder, AFileGivesItsFirstSoundStream)
{
    AudioDecoder decoder;
    QString errorText;
    ASSERT_TRUE(decoder.open(twoTrackMovie(), errorText)) << errorText.toStdString();
    const QByteArray ours = readAll(decoder, kFrames);
    // anull passes the sound through unchanged; it is there because the graph needs a filter.
    const QByteArray theirs = ffmpegSound(QFile::encodeName(twoTrackMovie()), QStringLiteral("[0:a:0]anull"));
    EXPECT_LE(largestDifference(ours, theirs.left(ours.size())), 1);
    // The decoder is open at this point, so this also covers a second open that replaces the first
    // and fails.
    EXPECT_FALSE(decoder.open(QStringLiteral("/nonexistent/movie.mov"), errorText));
    EXPECT_EQ(errorText, QStringLiteral("The file could not be opened."));
}
