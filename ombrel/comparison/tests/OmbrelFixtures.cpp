/*
 * Builds the test movies on demand with ffmpeg, GStreamer and exiftool, and reads colours, picture
 * digests and sample entries back from files without going through the movie model. A name given
 * to movie() goes to make(), which may call movie() again for the fixture it derives from:
 * dst_exiftool needs dst_h264_g12, which needs src_h264. Finished files are shared for the whole
 * process, so a test that changes a movie takes its own from copyOf(). When a fixture cannot be
 * made, the path comes back empty and callers have to check it.
 */
#include "OmbrelFixtures.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

namespace ombrelfixtures {
namespace {

// Scales video-range luma to 0..1, raises it to the exponent in %1 and scales it back, so 16 and
// 235 stay fixed while the middle moves: 126 becomes about 112 with 1.2 (darker) and about 142
// with 0.8 (lighter). The 8-bit format comes first because these limits are 8-bit values and
// ProRes decodes to 10 bits.
const QString kGammaCurve = QStringLiteral("format=yuv422p,lutyuv=y='16+219*pow((clip(val,16,235)-16)/219,%1)'");
// Clears the colour tags that decoded frames bring from their source, so that the encoder has none
// to write into the H.264 stream.
const QString kNoStreamColors
    = QStringLiteral("setparams=colorspace=unknown:color_primaries=unknown:color_trc=unknown");

// Records a failure without ending the test and returns false, so that a chain of steps joined by
// && stops at the first one that fails.
bool ffmpeg(const QStringList &arguments)
{
    const testsupport::ProcessResult result = testsupport::runFfmpeg(arguments);
    if (result.exitCode != 0)
        ADD_FAILURE() << "ffmpeg " << arguments.join(' ').toStdString() << "\n" << result.standardError.toStdString();
    return result.exitCode == 0;
}

// Container colour tags put on a stream copy, so that the coded pictures carry none of their own.
bool tagged(const QString &from, const QString &to, const QString &colors, bool gamma)
{
    // The one name serves as primaries, transfer and matrix, so it must be valid for all three
    // options. With gamma set, a 'gama' atom is written beside 'colr'.
    return ffmpeg({"-i",
                   from,
                   "-c",
                   "copy",
                   "-map",
                   "0",
                   "-color_primaries",
                   colors,
                   "-color_trc",
                   colors,
                   "-colorspace",
                   colors,
                   "-movflags",
                   gamma ? "write_colr+write_gama" : "write_colr",
                   to});
}

QString dir()
{
    // Made on the first call and kept in a static, so fixtures that derive from one another share
    // one folder.
    static const QString folder = testsupport::makeTempDir(QStringLiteral("ombrel-fixtures"));
    return folder;
}

bool make(const QString &name, const QString &path)
{
    // The H.264 fixtures take two steps: the encode goes to this scratch file, and tagged() copies
    // its streams to the final path with the container tags added.
    const QString scratch = dir() + QStringLiteral("/scratch-") + name + QStringLiteral(".mov");
    const QStringList h264 = {"-c:v", "libx264", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p"};
    const QStringList timecode = {"-timecode", "01:00:00:00"};
    const QStringList lavfi = {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2"};
    if (name == QLatin1String("src_h264"))
        return ffmpeg(lavfi + h264 + timecode + QStringList{scratch}) && tagged(scratch, path, "bt709", false);
    if (name.startsWith(QLatin1String("dst_h264_g"))) {
        // Any ending other than 12 selects 0.8, so a further exponent needs its own case here.
        const QString exponent = name.endsWith(QLatin1String("12")) ? QStringLiteral("1.2") : QStringLiteral("0.8");
        const QString filters = kGammaCurve.arg(exponent) + QStringLiteral(",format=yuv420p,") + kNoStreamColors;
        return ffmpeg(QStringList{"-i", movie("src_h264"), "-vf", filters} + h264 + timecode + QStringList{scratch})
               && tagged(scratch, path, "smpte170m", true);
    }
    const QStringList prores = {"-c:v", "prores_ks", "-profile:v", "2"};
    // ProRes is tagged during the encode itself, so the colours also reach the coded frames and
    // ffprobe does not depend on the container's record.
    if (name == QLatin1String("src_prores"))
        return ffmpeg(lavfi + prores + timecode
                      + QStringList{"-color_primaries",
                                    "bt709",
                                    "-color_trc",
                                    "bt709",
                                    "-colorspace",
                                    "bt709",
                                    "-movflags",
                                    "write_colr",
                                    path});
    if (name == QLatin1String("dst_prores_g12"))
        return ffmpeg(QStringList{"-i", movie("src_prores"), "-vf", kGammaCurve.arg(QStringLiteral("1.2"))} + prores
                      + timecode
                      + QStringList{"-color_primaries",
                                    "smpte170m",
                                    "-color_trc",
                                    "smpte170m",
                                    "-colorspace",
                                    "smpte170m",
                                    "-movflags",
                                    "write_colr+write_gama",
                                    path});
    // 50 buffers at 25 frames per second give the same 2 seconds and frame size as the ffmpeg
    // fixtures. No colours are asked for here.
    if (name == QLatin1String("dst_gst")) {
        const testsupport::ProcessResult result = testsupport::run(QStringLiteral("gst-launch-1.0"),
                                                                   {"-q",
                                                                    "videotestsrc",
                                                                    "num-buffers=50",
                                                                    "!",
                                                                    "video/x-raw,width=640,height=360,framerate=25/1",
                                                                    "!",
                                                                    "x264enc",
                                                                    "bframes=2",
                                                                    "key-int-max=25",
                                                                    "!",
                                                                    "h264parse",
                                                                    "!",
                                                                    "qtmux",
                                                                    "!",
                                                                    "filesink",
                                                                    QStringLiteral("location=") + path});
        if (result.exitCode != 0)
            ADD_FAILURE() << "gst-launch-1.0: " << result.standardError.toStdString();
        return result.exitCode == 0;
    }
    if (name == QLatin1String("dst_exiftool")) {
        // With -o the edited movie is written to path, and the shared dst_h264_g12 stays as it
        // was.
        const testsupport::ProcessResult result
            = testsupport::run(QStringLiteral("exiftool"), {"-q", "-Title=Graded", "-o", path, movie("dst_h264_g12")});
        if (result.exitCode != 0)
            ADD_FAILURE() << "exiftool: " << result.standardError.toStdString();
        return result.exitCode == 0;
    }
    // A white bar 64 pixels wide covers a tenth of the 640-pixel frame and the rest is black, so
    // the frame is dark without being uniform.
    if (name == QLatin1String("dark"))
        return ffmpeg({"-f",
                       "lavfi",
                       "-i",
                       "color=black:size=640x360:rate=25:duration=2",
                       "-vf",
                       "drawbox=x=0:y=0:w=64:h=360:color=white:t=fill",
                       "-c:v",
                       "libx264",
                       "-pix_fmt",
                       "yuv420p",
                       path});
    if (name == QLatin1String("sound_only"))
        return ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", path});
    ADD_FAILURE() << "no fixture " << name.toStdString();
    return false;
}

// Output that is not JSON, or has no video stream, ends as an empty object, because each missing
// step of the lookup yields an empty value.
QJsonObject firstVideoStream(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path});
    return QJsonDocument::fromJson(result.standardOutput).object().value("streams").toArray().at(0).toObject();
}

} // namespace

QString movie(const QString &name)
{
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    const QString path = dir() + QLatin1Char('/') + name + QStringLiteral(".mov");
    // The file is checked as well as the exit status, and only a success is remembered, so a
    // failed fixture is tried again at the next request.
    if (!make(name, path) || !QFileInfo::exists(path))
        return QString();
    made.insert(name, path);
    return path;
}

// Tests count the files left beside the copy, so it gets a temporary folder apart from the shared
// fixtures. An empty copyName keeps the fixture's own name.
QString copyOf(const QString &name, const QString &copyName)
{
    const QString source = movie(name);
    const QString path = testsupport::makeTempDir(name) + QLatin1Char('/')
                         + (copyName.isEmpty() ? name + QStringLiteral(".mov") : copyName);
    if (source.isEmpty() || !QFile::copy(source, path))
        return QString();
    return path;
}

// EXPECT is used because ASSERT cannot return from a function with a result; on failure the caller
// gets a null movie.
std::shared_ptr<platform::Movie> open(const QString &path)
{
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    EXPECT_TRUE(opened.movie) << path.toStdString() << ": " << opened.errorText.toStdString();
    return opened.movie;
}

QString ffprobeColors(const QString &path)
{
    // A value ffprobe does not report leaves its part empty, so a stream without colours reads as
    // "//".
    const QJsonObject stream = firstVideoStream(path);
    return QStringList{stream.value("color_primaries").toString(),
                       stream.value("color_transfer").toString(),
                       stream.value("color_space").toString()}
        .join(QLatin1Char('/'));
}

QString mediainfoColors(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("mediainfo"),
        {"--Inform=Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%", path});
    return QString::fromUtf8(result.standardOutput).trimmed();
}

QStringList frameDigests(const QString &path)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("ffmpeg"),
                           {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    // Each framemd5 line ends with the digest of one decoded frame. Only that last field is kept,
    // so equal lists mean equal pictures in equal order and number, whatever their timestamps.
    QStringList digests;
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            digests << QString::fromLatin1(line.split(',').last().trimmed());
    return digests;
}

QByteArray videoSampleEntryBytes(const QString &path)
{
    const QByteArray file = testsupport::readFile(path);
    // Big-endian, as QuickTime stores its sizes. The uchar cast keeps bytes of 0x80 and above from
    // turning negative, and the 64-bit result leaves room for the shift by 32 below.
    const auto u32 = [](const QByteArray &bytes, qsizetype at) {
        return (quint64(uchar(bytes[at])) << 24) | (quint64(uchar(bytes[at + 1])) << 16)
               | (quint64(uchar(bytes[at + 2])) << 8) | quint64(uchar(bytes[at + 3]));
    };
    // The live 'moov' among the top-level atoms (an update in place leaves the old one behind as 'free').
    QByteArray moov;
    for (qsizetype at = 0; at + 8 <= file.size();) {
        quint64 size = u32(file, at);
        // A size of 1 means that the real 64-bit size follows the type, and 0 means that the atom
        // runs to the end of the file. Anything else below 8 could not hold its own header and
        // would stall the walk, so it ends there.
        if (size == 1 && at + 16 <= file.size())
            size = (u32(file, at + 8) << 32) | u32(file, at + 12);
        else if (size == 0)
            size = quint64(file.size() - at);
        if (size < 8)
            break;
        if (file.mid(at + 4, 4) == "moov")
            moov = file.mid(at, qsizetype(size));
        at += qsizetype(size);
    }
    // The search finds the type field, which lies 4 bytes after the atom's start. Each track has
    // its own 'stsd', so the search goes on until one passes the format test.
    for (qsizetype at = moov.indexOf("stsd"); at >= 4; at = moov.indexOf("stsd", at + 4)) {
        const QByteArray atom = moov.mid(at - 4, qsizetype(u32(moov, at - 4)));
        // Header (8), version and flags (4), entry count (4), then the first entry's size (4) and format (4).
        const QByteArray format = atom.mid(20, 4);
        // Timecode and the listed sound formats are passed over, and the first other format is
        // taken as the video. The result is the whole 'stsd' atom, header included.
        if (atom.size() > 24 && format != "tmcd" && format != "mp4a" && format != "sowt" && format != "twos")
            return atom;
    }
    return {};
}

} // namespace ombrelfixtures
