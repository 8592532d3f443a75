// The picture the movie view draws, for a movie edited in memory, against ffmpeg's decode of the same
// movie after a flattened save: for each kind of edit, at three times, within one code value.
#include "MovieRenderer.h"
#include "MovieEdit.h"
#include "MovieWriter.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

// The sides differ so that a missing quarter turn already shows in the picture's size, 48 × 64
// against 64 × 48.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Smooth pictures (so that no conversion order shows) that differ left from right, top from bottom and
// frame from frame: luma rises to the right and with the frame number, blue-difference rises downwards.
QString makeMovie(const QString &name, const QString &luma)
{
    // Created once per process and shared by the tests, so a movie is encoded on its first use and
    // found by the check below afterwards. Tests must not change or remove these files.
    static const QString dir = testsupport::makeTempDir(QStringLiteral("renderer"));
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".mov");
    if (QFileInfo::exists(path))
        return path;
    // Two seconds at 25 fps make 50 frames. The picture is computed in 4:4:4, so the formulas hold
    // for each pixel; with these sizes blue-difference reaches 80 + 47 × 2 = 174 and
    // red-difference 163.
    const QString source = QStringLiteral("nullsrc=s=%1x%2:r=25:d=2,format=yuv444p,geq=lum='%3':cb='80+Y*2':cr='100+X'")
                               .arg(kWidth)
                               .arg(kHeight)
                               .arg(luma);
    // Adds a sound track and a start timecode, so the renderer has to pick the video out of a
    // movie with other tracks.
    const auto run = testsupport::run(QStringLiteral("ffmpeg"),
                                      {"-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       source,
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:duration=2",
                                       "-c:v",
                                       "prores_ks",
                                       "-profile:v",
                                       "3",
                                       "-pix_fmt",
                                       "yuv422p10le",
                                       "-c:a",
                                       "pcm_s16le",
                                       "-timecode",
                                       "01:00:00:00",
                                       "-threads",
                                       "1",
                                       path});
    // A failed run is recorded but the path is still returned; the tests then stop where they open
    // the movie.
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return path;
}

// Luma rises by 4 per frame, so a picture that is one frame off exceeds the tolerance of 1.
QString baseMovie()
{
    return makeMovie(QStringLiteral("base"), QStringLiteral("16+X/2+N*4"));
}

// Luma falls here, which sets the two movies apart: at the left edge frame 3 has 230 - 6 = 224,
// while the base movie has 96 at frame 20.
QString otherMovie()
{
    return makeMovie(QStringLiteral("other"), QStringLiteral("230-X/2-N*2"));
}

// Returns null after recording the error when the file cannot be opened.
std::shared_ptr<Movie> openMovie(const QString &path)
{
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

// ffmpeg's frames of the first video stream (its own rotation of the display matrix applied) with their
// presentation times: the frame shown at t is the last one that starts at or before t.
struct DecodedFrames
{
    // Has the same order and length as pictures: entry i is the start of picture i, in seconds.
    std::vector<double> times;
    std::vector<QByteArray> pictures; // B G R A rows
    QSize size;

    // The scan keeps the last match, so times must be in ascending order. It returns null before
    // the first frame. The pointer leads into this object and is valid as long as pictures is
    // unchanged.
    const QByteArray *at(double seconds) const
    {
        const QByteArray *found = nullptr;
        for (size_t i = 0; i < times.size(); ++i)
            if (times[i] <= seconds + 1e-6)
                found = &pictures[i];
        return found;
    }
};

// Takes two runs, ffprobe for the times and ffmpeg for the pixels, and pairs them by position.
// Both must therefore report the same number of frames.
DecodedFrames ffmpegFrames(const QString &path)
{
    DecodedFrames frames;
    const auto probe = testsupport::run(QStringLiteral("ffprobe"),
                                        {"-v",
                                         "error",
                                         "-select_streams",
                                         "v:0",
                                         "-show_entries",
                                         "frame=best_effort_timestamp_time,width,height:stream_side_data=rotation",
                                         "-of",
                                         "json",
                                         path});
    EXPECT_EQ(probe.exitCode, 0) << probe.standardError.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(probe.standardOutput).object().value("frames").toArray();
    for (const QJsonValue &frame : list)
        frames.times.push_back(frame.toObject().value("best_effort_timestamp_time").toString().toDouble());
    // Passthrough keeps ffmpeg from repeating or dropping frames to fill gaps in the timeline,
    // which would break the pairing with the times. The filter fixes matrix and ranges and turns
    // dithering off, so that the result can be compared within one value.
    const auto decode = testsupport::run(
        QStringLiteral("ffmpeg"),
        {"-hide_banner",
         "-loglevel",
         "error",
         "-threads",
         "1",
         "-i",
         path,
         "-map",
         "0:v:0",
         "-fps_mode",
         "passthrough",
         "-vf",
         "scale=flags=bicubic:in_color_matrix=bt709:in_range=tv:out_range=full:sws_dither=none,format=bgra",
         "-f",
         "rawvideo",
         "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.standardError.toStdString();
    // Without frames there is nothing to divide by and no first entry to read the size from.
    if (frames.times.empty())
        return frames;
    // All pictures have the same size, so the output is divided evenly: 64 × 48 × 4 = 12288 bytes
    // each.
    const qsizetype each = decode.standardOutput.size() / qsizetype(frames.times.size());
    // The decoded size: a quarter turn swaps the sides.
    const QJsonObject document = QJsonDocument::fromJson(probe.standardOutput).object();
    // ffprobe gives the size before rotation, while the pixels from ffmpeg are already turned.
    const QJsonObject first = list.first().toObject();
    int rotation = 0;
    for (const QJsonValue &stream : document.value("streams").toArray())
        for (const QJsonValue &side : stream.toObject().value("side_data_list").toArray())
            rotation = side.toObject().value("rotation").toInt();
    const QSize coded(first.value("width").toInt(), first.value("height").toInt());
    // The angle can be negative, hence the absolute value. At -90 a coded size of 64 × 48 becomes
    // 48 × 64; at 180 it stays.
    frames.size = std::abs(rotation) == 90 || std::abs(rotation) == 270 ? coded.transposed() : coded;
    for (size_t i = 0; i < frames.times.size(); ++i)
        frames.pictures.push_back(decode.standardOutput.mid(qsizetype(i) * each, each));
    return frames;
}

// The largest difference of any colour component (nothing for a size mismatch).
int largestDifference(const QImage &image, const QByteArray &bgra, const QSize &size)
{
    if (image.size() != size)
        return 1000;
    int largest = 0;
    for (int y = 0; y < size.height(); ++y) {
        // Reads the row as QRgb, so the image must be in a format with 32 bits per pixel.
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        // The ffmpeg buffer has no row padding, so a row starts at y × width × 4; the image's own
        // padding is handled by constScanLine. Alpha is not compared.
        const auto *other = reinterpret_cast<const uint8_t *>(bgra.constData()) + qsizetype(y) * size.width() * 4;
        for (int x = 0; x < size.width(); ++x) {
            largest = std::max(largest, std::abs(qBlue(row[x]) - other[x * 4]));
            largest = std::max(largest, std::abs(qGreen(row[x]) - other[x * 4 + 1]));
            largest = std::max(largest, std::abs(qRed(row[x]) - other[x * 4 + 2]));
        }
    }
    return largest;
}

// Ignores alpha. An image without pixels also counts as black, so callers check for a null image
// first.
bool isBlack(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                return false;
    return true;
}

// Null when the movie has no track of that type. The edits below use the result without a check,
// which relies on the base movie having video.
std::shared_ptr<Track> firstTrack(const Movie &movie, FourCC type)
{
    const auto tracks = movie.tracksOfMediaType(type);
    return tracks.empty() ? nullptr : tracks.front();
}

struct EditCase
{
    const char *name;
    // Changes the movie in memory; it is called while editing is switched on.
    std::function<void(Movie &)> edit;
    // Frames (at 25 fps) looked at, and which of them show no picture.
    std::vector<int> frames;
    // A subset of frames. When it is as long as frames, the test takes it to mean that the movie
    // has no video left to draw.
    std::vector<int> blackFrames;
};

// Ten frames are 240 / 600, or 0.4 s. The scale divides evenly by 25, so a frame boundary is met
// exactly.
const MovieTime frames(int count)
{
    return MovieTime(int64_t(count) * 24, 600); // 600 / 25
}

void transform(Movie &movie, MovieEdit::MatrixTransform how)
{
    // A failure here leaves only this helper; the test goes on but is marked as failed.
    ASSERT_TRUE(MovieEdit::transformMatrix(*firstTrack(movie, MediaType::video), how));
}

} // namespace

class MovieRendererEdits : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(MovieRendererEdits, ShowsWhatFfmpegDecodesAfterAFlattenedSave)
{
    // The movie is drawn from memory, then saved and decoded by ffmpeg, so the edit has to mean
    // the same to the renderer and to the writer.
    const EditCase &edit = GetParam();
    const std::shared_ptr<Movie> movie = openMovie(baseMovie());
    ASSERT_TRUE(movie);
    // Editing is enabled just around the edit and off again before the movie is drawn and saved.
    MovieEdit::setEditable(*movie, true);
    edit.edit(*movie);
    MovieEdit::setEditable(*movie, false);

    MovieRenderer renderer;
    QString errorText;
    ASSERT_TRUE(renderer.open(*movie, errorText)) << errorText.toStdString();
    EXPECT_TRUE(renderer.problems().isEmpty()) << renderer.problems().join(' ').toStdString();
    // Equal lengths mean that each frame looked at is without picture. The test ends here, as
    // there is nothing to compare with ffmpeg.
    if (edit.blackFrames.size() == edit.frames.size()) {
        // No enabled video at all: no picture, at any time.
        EXPECT_FALSE(renderer.hasPicture());
        EXPECT_TRUE(renderer.naturalSize().isEmpty());
        // Without any video the image is null. In a gap of an existing track it is a black image
        // instead, which is checked further down.
        EXPECT_TRUE(renderer.imageAtTime(0, 600, QSize(), MovieRenderer::Conversion::Fast, errorText).isNull());
        return;
    }

    const QString saved = testsupport::makeTempDir(QStringLiteral("saved")) + QStringLiteral("/saved.mov");
    ASSERT_TRUE(MovieWriter::writeFlattened(*movie, saved, &errorText)) << errorText.toStdString();
    const DecodedFrames decoded = ffmpegFrames(saved);

    for (int frame : edit.frames) {
        const MovieTime time = frames(frame);
        // No size is given, so the image comes in the natural size, which largestDifference then
        // checks against ffmpeg's.
        const QImage image
            = renderer.imageAtTime(time.timeValue, time.timeScale, QSize(), MovieRenderer::Conversion::Fast, errorText);
        ASSERT_FALSE(image.isNull()) << errorText.toStdString();
        const bool black = std::find(edit.blackFrames.begin(), edit.blackFrames.end(), frame) != edit.blackFrames.end();
        // Gaps are not compared with ffmpeg, because at() knows only when frames start: inside a
        // gap it would give the frame before it, or null when none came earlier.
        if (black) {
            EXPECT_TRUE(isBlack(image)) << edit.name << " frame " << frame;
            continue;
        }
        // Frame 37 is looked up at 1.48 s.
        const QByteArray *expected = decoded.at(frame / 25.0);
        ASSERT_TRUE(expected) << edit.name << " frame " << frame;
        EXPECT_LE(largestDifference(image, *expected, decoded.size), 1)
            << edit.name << " frame " << frame << ": ours " << image.width() << "x" << image.height() << ", ffmpeg "
            << decoded.size.width() << "x" << decoded.size.height();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits,
    MovieRendererEdits,
    ::testing::Values(
        EditCase{"unedited", [](Movie &) {}, {0, 10, 37}, {}},
        EditCase{"flip", [](Movie &m) { transform(m, MovieEdit::MatrixTransform::Flip); }, {0, 10, 37}, {}},
        EditCase{"flop", [](Movie &m) { transform(m, MovieEdit::MatrixTransform::Flop); }, {0, 10, 37}, {}},
        EditCase{
            "rotate_left", [](Movie &m) { transform(m, MovieEdit::MatrixTransform::RotateLeft); }, {0, 10, 37}, {}},
        EditCase{
            "rotate_right", [](Movie &m) { transform(m, MovieEdit::MatrixTransform::RotateRight); }, {0, 10, 37}, {}},
        EditCase{"rotate_180", [](Movie &m) { transform(m, MovieEdit::MatrixTransform::Rotate180); }, {0, 10, 37}, {}},
        // The video track starts ten frames later: nothing before, then its frames from its start.
        EditCase{"track_offset",
                 [](Movie &m) {
                     const auto video = firstTrack(m, MediaType::video);
                     // Moves the start and keeps the length. Frame 10 is then the first with a
                     // picture and must not be black, frame 4 lies before it.
                     ASSERT_TRUE(MovieEdit::setRange(*video, frames(10), video->range().duration));
                 },
                 {4, 10, 37},
                 {4}},
        // In point at frame 5 and a duration of 20 frames: nothing after frame 25.
        EditCase{"in_and_duration",
                 [](Movie &m) {
                     const auto video = firstTrack(m, MediaType::video);
                     // The track now covers frames 5 to 24; of the frames looked at, 2 lies before
                     // it and 30 after it.
                     ASSERT_TRUE(MovieEdit::setRange(*video, frames(5), frames(20)));
                 },
                 {2, 12, 30},
                 {2, 30}},
        EditCase{"track_disabled",
                 [](Movie &m) { ASSERT_TRUE(MovieEdit::setEnabled(*firstTrack(m, MediaType::video), false)); },
                 {0, 10, 37},
                 {0, 10, 37}},
        EditCase{"track_removed",
                 [](Movie &m) { ASSERT_TRUE(MovieEdit::removeTrack(m, firstTrack(m, MediaType::video)->trackID())); },
                 {0, 10, 37},
                 {0, 10, 37}},
        // Ten frames of another movie put in at frame 20: its frames there, the rest moved on.
        EditCase{"media_from_another_file",
                 [](Movie &m) {
                     // This handle is gone when the edit returns, so the inserted frames have to
                     // stay readable without it.
                     const std::shared_ptr<Movie> other = openMovie(otherMovie());
                     ASSERT_TRUE(other);
                     const auto source = firstTrack(*other, MediaType::video);
                     // Frames 3 to 12 of the other movie land at 20 to 29. Frame 24 therefore
                     // shows its frame 7, and frame 33 shows frame 23 of the base movie.
                     ASSERT_TRUE(MovieEdit::insertSegment(
                         *firstTrack(m, MediaType::video), *source, {frames(3), frames(10)}, frames(20)));
                 },
                 {10, 24, 33},
                 {}},
        // An empty segment of ten frames at frame 8: nothing there, the rest moved on.
        EditCase{"empty_segment",
                 [](Movie &m) {
                     // The gap covers frames 8 to 17, so 12 is black and 30 shows what was frame
                     // 20.
                     ASSERT_TRUE(
                         MovieEdit::insertEmptySegment(*firstTrack(m, MediaType::video), frames(8), frames(10)));
                 },
                 {3, 12, 30},
                 {12}}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST(MovieRenderer, ScalesToTheAskedSizeAndReportsUnreadableTracks)
{
    const std::shared_ptr<Movie> movie = openMovie(baseMovie());
    ASSERT_TRUE(movie);
    MovieRenderer renderer;
    QString errorText;
    ASSERT_TRUE(renderer.open(*movie, errorText));
    EXPECT_EQ(renderer.naturalSize(), QSize(kWidth, kHeight));
    const QImage small = renderer.imageAtTime(0, 600, QSize(32, 24), MovieRenderer::Conversion::Fast, errorText);
    EXPECT_EQ(small.size(), QSize(32, 24));
    const QImage accurate = renderer.imageAtTime(0, 600, QSize(), MovieRenderer::Conversion::Accurate, errorText);
    // Also the reference for the last check, where the movie has gained a second track that cannot
    // be read. Accurate and fast are compared by size alone, as their pixels may differ.
    const QImage fast = renderer.imageAtTime(0, 600, QSize(), MovieRenderer::Conversion::Fast, errorText);
    ASSERT_EQ(accurate.size(), fast.size());

    // Media put in from a file that then goes away: that track draws nothing and says why.
    const QString dir = testsupport::makeTempDir(QStringLiteral("gone"));
    const QString copy = dir + QStringLiteral("/other.mov");
    // Works on a copy, because the file is removed below and the shared one is still needed by
    // other tests.
    ASSERT_TRUE(QFile::copy(otherMovie(), copy));
    const std::shared_ptr<Movie> other = openMovie(copy);
    MovieEdit::setEditable(*movie, true);
    const auto added = MovieEdit::newTrack(*movie, kWidth, kHeight, 0);
    ASSERT_TRUE(MovieEdit::newMedia(*added, MediaType::video, other->timeScale()));
    const auto source = firstTrack(*other, MediaType::video);
    // Inserted while the file still exists; it is removed before the second renderer opens the
    // movie.
    ASSERT_TRUE(MovieEdit::insertSegment(*added, *source, source->range(), MovieTime(0, 600)));
    ASSERT_TRUE(QFile::remove(copy));
    MovieRenderer edited;
    // Opening succeeds although one track's file is gone. The loss is reported through problems(),
    // with the path of the missing file.
    ASSERT_TRUE(edited.open(*movie, errorText)) << errorText.toStdString();
    ASSERT_EQ(edited.problems().size(), 1);
    EXPECT_TRUE(edited.problems().front().contains(copy));
    EXPECT_TRUE(edited.hasPicture()); // the first track still draws
    const QImage picture = edited.imageAtTime(0, 600, QSize(), MovieRenderer::Conversion::Fast, errorText);
    // Compared pixel for pixel with the picture from before the edit, so the unreadable track must
    // not leave a trace, not even black.
    EXPECT_TRUE(picture == fast);
}
