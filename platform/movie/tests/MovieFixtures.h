#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "MovieAtom.h"

#include <functional>
#include <ostream>

// Texts in failure messages as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << list.join('\n').toStdString();
}
QT_END_NAMESPACE

// Small movies made by ffmpeg when a test first asks for them, kept for the rest of the test process.
namespace moviefixtures {

// Fixture names:
//   "mjpeg_df"     MJPEG 64x48 at 29.97, PCM mono, timecode 01:00:00;00 drop frame, chapters,
//                  udta title/copyright, pasp 4:3 display, colr bt709, moov at the end
//   "h264_fast"    H.264 25 fps + AAC stereo, timecode 10:00:00:00, moov first (faststart)
//   "prores_2398"  ProRes 23.976 + 24-bit PCM 5.1, timecode 00:59:59:00, interlaced top first
//   "dnxhr"        DNxHR LB 256x128 at 25 fps, no sound
//   "mdta"         MJPEG with QuickTime metadata keys (use_metadata_tags)
//   "edit"         PCM sound from 0 and MJPEG video starting 0.5 s later (an empty edit)
//   "aac51"        AAC 5.1 sound only
//   "itunes_mp4"   MP4 with H.264, AAC and iTunes-style title
//   "co64"         "mjpeg_df" rewritten with 64-bit chunk offsets
//   "reel"         MJPEG with a timecode track whose source reference names the reel "REEL01"
//   "frag_ffmpeg_mov", "frag_ffmpeg_mp4"
//                  fragmented (frag_keyframe+empty_moov): one second of H.264 with B-frames (-bf 2 -g 10)
//                  at 25 fps, PCM or AAC sound, title "Recorded"
//   "frag_ffmpeg_cmaf_mp4", "frag_ffmpeg_ismv"
//                  the same with AAC as CMAF (-movflags cmaf) and as Smooth Streaming (-f ismv): signed
//                  composition offsets in version-1 'trun's, no edit list
//   "h264_negcts_mp4"
//                  ffmpeg's MP4 of H.264 with B-frames and negative composition offsets (a version-1 'ctts'
//                  and an edit list)
//   "frag_gst_mp4", "frag_gst_mov"
//                  GStreamer's mp4mux / qtmux with fragment-duration=500: one second of H.264 with
//                  B-frames at 25 fps and AAC (mp4) or PCM mono (mov) sound at 48 kHz
//   "gst_qtmux", "gst_qtmux_tc", "gst_mp4"
//                  the same unfragmented from qtmux (PCM; the second with a timecode track at
//                  01:00:00:00 from timecodestamper) and from mp4mux (AAC)
//   "rate_R[_tcT][_msM][_vsV][_dS]"
//                  MJPEG 32x16 at the ffmpeg rate R ("-" for "/") for half a second, with a timecode track
//                  starting at T ("-" for ":"), movie time scale M, video time scale V and S seconds when
//                  given, e.g. "rate_30000-1001", "rate_30_tc01-00-00-00", "rate_24000-1001_ms600_vs1000_d10"
QString fixture(const QString &name);

// A copy of a fixture whose 'moov' (the file's last atom) went through edit, written under a new name.
QString rewrittenFixture(const QString &source, const QString &name, const std::function<void(platform::Atom &)> &edit);

// ffprobe -show_streams -show_format -show_chapters as JSON.
QJsonObject probe(const QString &path);

// ffmpeg's framemd5 of every stream, stream-copied: one line per packet with its timing, size and digest.
QStringList packetDigests(const QString &path);

// mediainfo's view of the first timecode track: its frame rate and the timecode of its first frame
// ("23.976 01:00:00:00"); empty without one.
QString mediainfoTimecode(const QString &path);

// The decode and presentation times GStreamer's demuxer gives the first video stream, in decode order.
QStringList gstreamerPictureTimes(const QString &path);

// The folder the fixtures are made in.
QString fixtureDir();

} // namespace moviefixtures
