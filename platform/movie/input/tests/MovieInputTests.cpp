// The flattened layout served to the demuxer is byte for byte the file a flattened save writes, for
// movies as read and as edited in memory; tracks whose media cannot be read are left out and named.
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "MovieInput.h"
#include "MovieWriter.h"
#include "TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// On failure this records the error but still returns the null pointer, because ASSERT cannot be
// used in a function that returns a value. Callers therefore assert on the result before they use
// it.
std::shared_ptr<Movie> openMovie(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// The loop advances by the count that read() returns, not by the count asked for, so short reads
// are put together correctly. If a read fails, the remaining bytes stay zero.
QByteArray servedBytes(const MovieInputSource &source)
{
    QByteArray bytes(qsizetype(source.sizeBytes()), '\0');
    // Odd-sized reads cross the header and the pieces at every kind of boundary.
    uint64_t at = 0;
    while (at < source.sizeBytes()) {
        const int64_t got = source.read(at, reinterpret_cast<uint8_t *>(bytes.data()) + at, 100003);
        EXPECT_GT(got, 0);
        // Leaving the loop here matters: without it a failing read would repeat at the same offset
        // for ever.
        if (got <= 0)
            break;
        at += uint64_t(got);
    }
    return bytes;
}

// Lays the movie out first and saves it afterwards, then compares the two. The ASSERTs end only
// this helper, not the test that called it.
void expectServedAsWritten(const Movie &movie, const QString &name)
{
    QString errorText;
    std::shared_ptr<const MovieInputSource> source = MovieInputSource::make(movie, errorText);
    ASSERT_TRUE(source) << errorText.toStdString();
    const QString written = testsupport::makeTempDir(QStringLiteral("input")) + QLatin1Char('/') + name + ".mov";
    ASSERT_TRUE(MovieWriter::writeFlattened(movie, written, &errorText)) << errorText.toStdString();
    const QByteArray expected = testsupport::readFile(written);
    EXPECT_EQ(source->sizeBytes(), uint64_t(expected.size()));
    // Compared as one bool, so that a mismatch prints the movie's name and not the contents of two
    // whole files.
    EXPECT_TRUE(servedBytes(*source) == expected) << name.toStdString();
    uint8_t byte = 0;
    // Reading exactly at the end must give 0, which the demuxer's read callback turns into end of
    // file, and not the -1 of a failure.
    EXPECT_EQ(source->read(source->sizeBytes(), &byte, 1), 0);
}

} // namespace

TEST(MovieInput, ServesTheFlattenedFileOfMoviesAsRead)
{
    // Each movie is served just as it was opened, with no edit in between, so a mismatch here lies
    // in the layout or the reading and not in the edits of the next test.
    for (const char *name : {"mjpeg_df", "h264_fast", "prores_2398", "edit", "co64"}) {
        const std::shared_ptr<Movie> movie = openMovie(moviefixtures::fixture(QString::fromLatin1(name)));
        ASSERT_TRUE(movie);
        expectServedAsWritten(*movie, QString::fromLatin1(name));
    }
}

TEST(MovieInput, ServesTheFlattenedFileOfEditedMovies)
{
    const std::shared_ptr<Movie> movie = openMovie(moviefixtures::fixture(QStringLiteral("h264_fast")));
    const std::shared_ptr<Movie> other = openMovie(moviefixtures::fixture(QStringLiteral("dnxhr")));
    ASSERT_TRUE(movie && other);
    MovieEdit::setEditable(*movie, true);
    const auto video = movie->tracksOfMediaType(MediaType::video).front();
    const auto sound = movie->tracksOfMediaType(MediaType::sound).front();
    // With the sound track disabled, the stream check below meets both an enabled and a disabled
    // track.
    ASSERT_TRUE(MovieEdit::setEnabled(*sound, false));
    ASSERT_TRUE(MovieEdit::transformMatrix(*video, MovieEdit::MatrixTransform::RotateRight));
    // Media from another file, reached through a reference, and a text sample held in memory.
    const auto added = MovieEdit::newTrack(*movie, 256, 128, 0);
    ASSERT_TRUE(added);
    ASSERT_TRUE(MovieEdit::newMedia(*added, MediaType::video, other->timeScale()));
    const auto source = other->tracksOfMediaType(MediaType::video).front();
    ASSERT_TRUE(MovieEdit::insertSegment(*added, *source, source->range(), MovieTime(600, 600)));
    ASSERT_TRUE(MovieEdit::addChapters(*movie, *video, {{QStringLiteral("One"), MovieTime(0, 600)}}));
    expectServedAsWritten(*movie, QStringLiteral("edited"));

    // The demuxer sees the tracks by ID, enabled ones as default streams.
    MovieInput::Failure failure;
    std::unique_ptr<MovieInput> input = MovieInput::openMovie(*movie, failure);
    ASSERT_TRUE(input) << failure.text.toStdString();
    EXPECT_FALSE(input->isFile());
    int checked = 0;
    // Each stream must lead back to a track of the movie through its ID, and its default flag must
    // agree with that track.
    for (unsigned i = 0; i < input->format()->nb_streams; ++i) {
        const AVStream *stream = input->format()->streams[i];
        const std::shared_ptr<Track> track = movie->trackWithID(uint32_t(stream->id));
        ASSERT_TRUE(track) << stream->id;
        EXPECT_EQ(bool(stream->disposition & AV_DISPOSITION_DEFAULT), track->isEnabled()) << stream->id;
        ++checked;
    }
    // Looking up each stream would not notice a track that has no stream, so the counts are
    // compared as well.
    EXPECT_EQ(checked, int(movie->trackCount()));
}

TEST(MovieInput, LeavesOutTracksWhoseMediaIsMissing)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("missing"));
    const QString copied = dir + QStringLiteral("/other.mov");
    // A copy of the fixture is used because the test deletes the file later.
    ASSERT_TRUE(QFile::copy(moviefixtures::fixture(QStringLiteral("dnxhr")), copied));
    const std::shared_ptr<Movie> movie = openMovie(moviefixtures::fixture(QStringLiteral("h264_fast")));
    const std::shared_ptr<Movie> other = openMovie(copied);
    ASSERT_TRUE(movie && other);
    MovieEdit::setEditable(*movie, true);
    const auto added = MovieEdit::newTrack(*movie, 256, 128, 0);
    ASSERT_TRUE(MovieEdit::newMedia(*added, MediaType::video, other->timeScale()));
    const auto source = other->tracksOfMediaType(MediaType::video).front();
    ASSERT_TRUE(MovieEdit::insertSegment(*added, *source, source->range(), MovieTime(0, 600)));
    // The file goes only after the segment has been inserted: the edit needs it readable, and
    // afterwards the new track refers to media that is no longer there.
    ASSERT_TRUE(QFile::remove(copied));

    QString errorText;
    std::shared_ptr<const MovieInputSource> layout = MovieInputSource::make(*movie, errorText);
    ASSERT_TRUE(layout) << errorText.toStdString();
    // A missing file does not make the layout fail. It gives one problem whose text contains the
    // path of the deleted file.
    ASSERT_EQ(layout->problems().size(), 1);
    EXPECT_TRUE(layout->problems().front().contains(copied)) << layout->problems().front().toStdString();
    MovieInput::Failure failure;
    std::unique_ptr<MovieInput> input = MovieInput::openSource(layout, failure);
    ASSERT_TRUE(input) << failure.text.toStdString();
    // One stream fewer than there are tracks, and the loop below shows that the added track is the
    // one left out.
    EXPECT_EQ(input->format()->nb_streams, movie->trackCount() - 1);
    for (unsigned i = 0; i < input->format()->nb_streams; ++i)
        EXPECT_NE(uint32_t(input->format()->streams[i]->id), added->trackID());
    // A save cannot leave the track out: it fails and says why.
    EXPECT_FALSE(MovieWriter::writeFlattened(*movie, dir + QStringLiteral("/saved.mov"), &errorText));
}

TEST(MovieInput, FileInputReportsTheDemuxersFailure)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("notmovie"));
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/text.mov"), "not a movie"));
    MovieInput::Failure failure;
    EXPECT_FALSE(MovieInput::openFile(dir + QStringLiteral("/text.mov"), failure));
    // The text file exists but holds no movie, so the demuxer's own code and text must come
    // through. Which step failed is left unchecked here.
    EXPECT_NE(failure.code, 0);
    EXPECT_FALSE(failure.text.isEmpty());
    // The same Failure is used again; openFile() assigns it as a whole, so nothing of the first
    // failure remains.
    EXPECT_FALSE(MovieInput::openFile(dir + QStringLiteral("/absent.mov"), failure));
    // An absent file fails at the opening step, before any stream information is read.
    EXPECT_FALSE(failure.readingStreams);
}
