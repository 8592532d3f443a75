/*
 * Makes small sample movies on demand by running ffmpeg and GStreamer, and reads movies back
 * through ffprobe, MediaInfo, GStreamer and ffmpeg so that tests have outside results to compare
 * with. A fixture name goes through fixture() to make(), which picks a recipe by that name, builds
 * a command line and runs the tool; the path is then kept for later requests. Other movies are
 * derived from a finished one by editing its 'moov' and writing a new file. Everything lands in
 * one temporary directory shared by the whole process. A tool that fails while making a movie
 * marks the running test as failed, and the caller gets an empty path.
 */
#include "MovieFixtures.h"

#include "Movie.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace moviefixtures {
namespace {

// Returns one complete ffmpeg input, so results can be joined with + to give successive inputs
// numbered from 0. Size 64x48, rate 25 and 1 second give "testsrc=size=64x48:rate=25:duration=1".
// The rate may be a fraction such as 30000/1001, which is why it is passed as text.
QStringList lavfiVideo(const QString &size, const QString &rate, const QString &seconds)
{
    return {QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size, rate, seconds)};
}

QStringList lavfiSine(const QString &seconds)
{
    return {QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("sine=duration=%1").arg(seconds)};
}

// Puts the common options in front of the arguments and runs ffmpeg. With -y an existing output
// file is overwritten instead of ffmpeg asking about it. A non-zero exit code is recorded with
// ADD_FAILURE, which doesn't stop the test, so callers must still look at the result.
bool runFfmpeg(const QStringList &arguments)
{
    QStringList all
        = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    all += arguments;
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffmpeg"), all);
    if (result.exitCode != 0)
        ADD_FAILURE() << "ffmpeg failed: " << all.join(' ').toStdString() << "\n" << result.standardError.toStdString();
    return result.exitCode == 0;
}

// A GStreamer pipeline in gst-launch's syntax, one element or property per argument.
bool runGstreamer(const QStringList &pipeline)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + pipeline);
    // Both output streams go into the failure message here, while runFfmpeg() prints only standard
    // error.
    if (result.exitCode != 0)
        ADD_FAILURE() << "gst-launch-1.0 failed: " << pipeline.join(' ').toStdString() << "\n"
                      << result.standardError.toStdString() << result.standardOutput.toStdString();
    return result.exitCode == 0;
}

// One second of 64x48 H.264 with B-frames at 25 fps from GStreamer, and a second of sound (sound is
// "pcm" or "aac"), into the muxer element given with its properties.
QStringList gstreamerMovie(const QStringList &muxer, const QString &path, const QString &sound, bool timecode)
{
    // 25 buffers at 25 frames per second make the one second of video. The sound below comes as
    // close as whole buffers allow: 47 buffers of 1024 samples are 48128 samples, about 1.003
    // seconds at 48000 Hz.
    QStringList pipeline = {"videotestsrc", "num-buffers=25", "!", "video/x-raw,width=64,height=48,framerate=25/1"};
    if (timecode)
        pipeline += {"!", "timecodestamper", "set=always", "set-internal-timecode=01:00:00:00"};
    pipeline += {"!", "x264enc", "bframes=2", "key-int-max=10", "!", "h264parse", "!"};
    // The muxer list starts with the element and goes on with its properties, so "name=mux" can
    // follow directly as one more property. That name lets the sound branch, written as a second
    // chain, link to the same muxer through "mux." at the end.
    pipeline += muxer;
    pipeline += {"name=mux", "!", "filesink", QStringLiteral("location=") + path};
    pipeline += {"audiotestsrc", "num-buffers=47", "samplesperbuffer=1024", "!"};
    if (sound == QLatin1String("aac"))
        pipeline += {"audio/x-raw,rate=48000,channels=2", "!", "audioconvert", "!", "voaacenc", "!", "aacparse"};
    else
        pipeline << QStringLiteral("audio/x-raw,format=S16LE,rate=48000,channels=1");
    pipeline += {"!", "mux."};
    return pipeline;
}

// Writes a copy of source with its 'moov' changed by edit. This works only when 'moov' is the last
// top-level atom: everything in front of it is copied byte for byte at the same position, so the
// chunk offsets stay valid even if the edited 'moov' grows or shrinks. With any other layout it
// returns false and writes nothing.
bool rewriteMoov(const QString &source, const QString &target, const std::function<void(platform::Atom &)> &edit)
{
    auto opened = platform::Movie::open(source);
    if (!opened.movie)
        return false;
    const platform::TopLevelAtom &last = opened.movie->topLevelAtoms().back();
    if (last.type != platform::fourCC("moov"))
        return false;
    platform::Atom moov = opened.movie->moovAtom();
    edit(moov);
    // Keeps the bytes before the old 'moov'; if that atom starts at offset 5000, exactly the first
    // 5000 bytes are kept and the new one is appended there.
    QByteArray bytes = testsupport::readFile(source).left(qsizetype(last.fileOffset));
    bytes += moov.serialize();
    return testsupport::writeFile(target, bytes);
}

// Rewrites every 'stco' of a movie whose 'moov' is last in the file as 'co64'.
bool makeWideOffsets(const QString &source, const QString &target)
{
    // A std::function rather than a plain lambda variable, because the body calls itself to go
    // down through the nested atoms.
    std::function<void(platform::Atom &)> widen = [&](platform::Atom &atom) {
        for (platform::Atom &child : atom.children) {
            if (child.type == platform::fourCC("stco")) {
                auto table = platform::ChunkOffsetAtom::parse(child.payload, false);
                // The offsets keep their values; only the width of the entries changes. The flag
                // has to be set before payload() builds the new bytes, and the atom type must
                // change with them so that readers expect 64-bit entries.
                table->wide = true;
                child.type = platform::fourCC("co64");
                child.payload = table->payload();
            } else {
                widen(child);
            }
        }
    };
    return rewriteMoov(source, target, widen);
}

// Creates the movie called name at path and returns whether that worked. Exact names and the
// prefixes "rate_" and "frag_ffmpeg" choose the recipe; a name that matches none is reported as a
// test failure. In most ffmpeg recipes the container follows from the extension of path, which
// fixture() chose.
bool make(const QString &name, const QString &path)
{
    const QString one = QStringLiteral("1");
    if (name == QLatin1String("mjpeg_df")) {
        const QString chapters = fixtureDir() + QStringLiteral("/chapters.txt");
        // Two chapters in ffmpeg's metadata format, counted in milliseconds: 0 to 500 and 500 to
        // 1000. The second title holds a two-byte UTF-8 character, and the space after it also
        // ends the hex escape.
        testsupport::writeFile(chapters,
                               ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Opening\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Caf\xC3\xA9 scene\n");
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("30000/1001"), one) + lavfiSine(one);
        // The chapter file becomes input 2, after the video (0) and the sound (1), so
        // -map_chapters names 2. The semicolon in the timecode asks for drop-frame counting, which
        // fits the rate of 30000/1001.
        args += {"-i",
                 chapters,
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map_chapters",
                 "2",
                 "-c:v",
                 "mjpeg",
                 "-c:a",
                 "pcm_s16le",
                 "-timecode",
                 "01:00:00;00",
                 "-metadata",
                 "title=Test Title",
                 "-metadata",
                 "copyright=ACME Films",
                 "-aspect",
                 "16:9",
                 "-color_primaries",
                 "bt709",
                 "-color_trc",
                 "bt709",
                 "-colorspace",
                 "bt709",
                 "-field_order",
                 "progressive",
                 path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("h264_fast")) {
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("25"), one) + lavfiSine(one);
        // With faststart ffmpeg moves 'moov' in front of the media data, so this movie can't serve
        // as a source for rewriteMoov().
        args += {"-c:v",
                 "libx264",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 "-ac",
                 "2",
                 "-timecode",
                 "10:00:00:00",
                 "-movflags",
                 "faststart",
                 path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("prores_2398")) {
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("24000/1001"), one) + lavfiSine(one);
        // Interlaced coding with the top field first. The sine source has one channel, which the
        // pan filter copies into all six channels of a 5.1 layout.
        args += {"-c:v",
                 "prores_ks",
                 "-profile:v",
                 "0",
                 "-flags",
                 "+ildct",
                 "-field_order",
                 "tt",
                 "-c:a",
                 "pcm_s24le",
                 "-af",
                 "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
                 "-timecode",
                 "00:59:59:00",
                 path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("dnxhr")) {
        // Larger than the other pictures because ffmpeg's DNxHR encoder refuses sizes below
        // 256x120. At 25 frames per second, 0.4 seconds are ten frames.
        QStringList args = lavfiVideo(QStringLiteral("256x128"), QStringLiteral("25"), QStringLiteral("0.4"));
        args += {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p", path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("mdta")) {
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("25"), QStringLiteral("0.4"));
        // use_metadata_tags makes ffmpeg store metadata under free-form keys, without which a key
        // such as com.example.reel would not be written.
        args += {"-c:v",
                 "mjpeg",
                 "-movflags",
                 "use_metadata_tags",
                 "-metadata",
                 "com.example.reel=R001",
                 "-metadata",
                 "title=Keyed Title",
                 path};
        return runFfmpeg(args);
    }
    // Made in two steps: first a one-second video, then a movie that combines it with 1.5 seconds
    // of sound.
    if (name == QLatin1String("edit")) {
        const QString video = fixtureDir() + QStringLiteral("/edit_video.mov");
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("25"), one);
        args += {"-c:v", "mjpeg", video};
        if (!runFfmpeg(args))
            return false;
        args = lavfiSine(QStringLiteral("1.5"));
        // The -itsoffset option applies to the input that follows it, so the video starts at 0.5
        // seconds and ends at 1.5, together with the sound. Mapping input 0 first makes the sound
        // the first track, and the video is copied without being encoded again.
        args += {"-itsoffset", "0.5", "-i", video, "-map", "0", "-map", "1", "-c:a", "pcm_s16le", "-c:v", "copy", path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("aac51")) {
        QStringList args = lavfiSine(QStringLiteral("0.5"));
        args += {"-ac", "6", "-c:a", "aac", path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("itunes_mp4")) {
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("25"), QStringLiteral("0.4"))
                           + lavfiSine(QStringLiteral("0.4"));
        args += {"-c:v", "libx264", "-c:a", "aac", "-metadata", "title=Tune Title", path};
        return runFfmpeg(args);
    }
    if (name.startsWith(QLatin1String("rate_"))) {
        // "rate_<ffmpeg rate>[_tc<timecode>][_ms<movie time scale>][_vs<video time scale>][_d<seconds>]": a
        // short MJPEG movie, with a timecode track, time scales and length when asked.
        const QStringList parts = name.mid(5).split(QLatin1Char('_'));
        QString seconds = QStringLiteral("0.5");
        // The length is looked up in a pass of its own since it belongs in the input, which must
        // come before the output options gathered in the second pass. Optional parts may therefore
        // stand in any order.
        for (const QString &part : parts.mid(1))
            if (part.startsWith(QLatin1Char('d')))
                seconds = part.mid(1);
        QStringList args = lavfiVideo(QStringLiteral("32x16"), QString(parts[0]).replace('-', '/'), seconds);
        args += {"-c:v", "mjpeg"};
        for (const QString &part : parts.mid(1)) {
            if (part.startsWith(QLatin1String("tc")))
                args += {"-timecode", part.mid(2).replace('-', ':')};
            else if (part.startsWith(QLatin1String("ms")))
                args += {"-movie_timescale", part.mid(2)};
            else if (part.startsWith(QLatin1String("vs")))
                args += {"-video_track_timescale", part.mid(2)};
        }
        args += path;
        return runFfmpeg(args);
    }
    if (name == QLatin1String("reel")) {
        QStringList args = lavfiVideo(QStringLiteral("32x16"), QStringLiteral("25"), QStringLiteral("0.2"));
        args += {"-c:v", "mjpeg", "-timecode", "01:00:00:00", "-metadata:s:v:0", "reel_name=REEL01", path};
        return runFfmpeg(args);
    }
    if (name.startsWith(QLatin1String("frag_ffmpeg"))) {
        // Samples in fragments after an empty 'moov', a fragment at every key frame (ten frames). CMAF and
        // ISMV state composition offsets that may be negative (version 1 'trun') instead of delaying the
        // pictures.
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("25"), one) + lavfiSine(one);
        args += {"-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"};
        const bool pcm = name == QLatin1String("frag_ffmpeg_mov");
        // Only the QuickTime variant gets PCM sound; the others use AAC. A suffix without a case
        // of its own ends up with the fragment flags in the last branch.
        args += pcm ? QStringList{"-c:a", "pcm_s16le"} : QStringList{"-c:a", "aac"};
        args += {"-metadata", "title=Recorded"};
        if (name == QLatin1String("frag_ffmpeg_cmaf_mp4"))
            args += {"-movflags", "cmaf", "-f", "mp4"};
        else if (name == QLatin1String("frag_ffmpeg_ismv"))
            args += {"-f", "ismv"};
        else
            args += {"-movflags", "frag_keyframe+empty_moov"};
        return runFfmpeg(args + QStringList{path});
    }
    if (name == QLatin1String("h264_negcts_mp4")) {
        // Not fragmented: the B-frames get negative composition offsets in the ordinary sample
        // tables.
        QStringList args = lavfiVideo(QStringLiteral("64x48"), QStringLiteral("25"), one);
        args += {"-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"};
        args += {"-movflags", "+negative_cts_offsets", path};
        return runFfmpeg(args);
    }
    if (name == QLatin1String("frag_gst_mp4"))
        return runGstreamer(gstreamerMovie({"mp4mux", "fragment-duration=500"}, path, "aac", false));
    if (name == QLatin1String("frag_gst_mov"))
        return runGstreamer(gstreamerMovie({"qtmux", "fragment-duration=500"}, path, "pcm", false));
    if (name == QLatin1String("gst_qtmux"))
        return runGstreamer(gstreamerMovie({"qtmux"}, path, "pcm", false));
    if (name == QLatin1String("gst_qtmux_tc"))
        return runGstreamer(gstreamerMovie({"qtmux"}, path, "pcm", true));
    if (name == QLatin1String("gst_mp4"))
        return runGstreamer(gstreamerMovie({"mp4mux"}, path, "aac", false));
    // Asks fixture() for the source, so the base movie is made first if no test has needed it yet.
    // Its 'moov' is last, as rewriteMoov() requires.
    if (name == QLatin1String("co64"))
        return makeWideOffsets(fixture(QStringLiteral("mjpeg_df")), path);
    ADD_FAILURE() << "unknown fixture " << name.toStdString();
    return false;
}

} // namespace

// The directory is created on the first call and stays the same for the rest of the process.
QString fixtureDir()
{
    static const QString dir = testsupport::makeTempDir(QStringLiteral("movies"));
    return dir;
}

// Returns the path of the named movie, making it on first use. Later calls get the same file, so a
// test that wants to change it should work on a copy. A failure gives an empty string and isn't
// remembered, so the next request tries again.
QString fixture(const QString &name)
{
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    // "gst_mp4" becomes gst_mp4.mp4, while "aac51" becomes aac51.mov. For ffmpeg recipes without
    // an explicit -f, this extension decides which container is written.
    const QString extension = name.endsWith(QLatin1String("mp4")) ? QStringLiteral(".mp4") : QStringLiteral(".mov");
    const QString path = fixtureDir() + QLatin1Char('/') + name + extension;
    if (!make(name, path))
        return QString();
    made.insert(name, path);
    return path;
}

// Unlike fixture(), this writes the file anew on every call. The name should differ from those of
// the fixtures, since both kinds share the directory and the .mov extension. The source must have
// its 'moov' last; otherwise the result is empty.
QString rewrittenFixture(const QString &source, const QString &name, const std::function<void(platform::Atom &)> &edit)
{
    const QString path = fixtureDir() + QLatin1Char('/') + name + QStringLiteral(".mov");
    return rewriteMoov(source, path, edit) ? path : QString();
}

// The exit code isn't looked at: output that isn't valid JSON gives an empty object, so a failure
// shows up in the values the test expects.
QJsonObject probe(const QString &path)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("ffprobe"),
                           {"-v", "error", "-show_streams", "-show_format", "-show_chapters", "-of", "json", path});
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// Returns the frame rate and first timecode of the first track MediaInfo lists as "Other",
// separated by a space, or an empty string if there is no such track.
QString mediainfoTimecode(const QString &path)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("mediainfo"), {QStringLiteral("--Output=JSON"), path});
    for (const QJsonValue &track :
         QJsonDocument::fromJson(result.standardOutput)["media"].toObject()["track"].toArray())
        if (track["@type"].toString() == QLatin1String("Other"))
            return track["FrameRate"].toString() + QLatin1Char(' ') + track["TimeCode_FirstFrame"].toString();
    return QString();
}

// Returns one "dts pts" string per picture, in the order the demuxer delivers them, which is
// decoding order. The times come from the messages that fakesink prints for each buffer when -v
// and silent=false are set; sync=false keeps it from waiting for the clock.
QStringList gstreamerPictureTimes(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("gst-launch-1.0"),
                                                               {"-v",
                                                                "filesrc",
                                                                "location=" + path,
                                                                "!",
                                                                "qtdemux",
                                                                "name=demux",
                                                                "demux.video_0",
                                                                "!",
                                                                "fakesink",
                                                                "silent=false",
                                                                "sync=false"});
    // A buffer without a timestamp is printed as "none", which has to match too or that picture
    // would be missing from the list.
    static const QRegularExpression times(QStringLiteral("dts: ([0-9:.]+|none), pts: ([0-9:.]+|none)"));
    QStringList found;
    for (auto match = times.globalMatch(QString::fromUtf8(result.standardOutput)); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        found << one.captured(1) + " " + one.captured(2);
    }
    return found;
}

// Returns one framemd5 line per packet of every stream, with its times, size and digest. Because
// of -c copy the digests cover the stored data and not decoded pictures, so equal lists mean that
// samples and timing agree. A failed run is recorded in the test, and whatever was printed is
// still returned.
QStringList packetDigests(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QStringList lines;
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << QString::fromLatin1(line);
    return lines;
}

} // namespace moviefixtures
