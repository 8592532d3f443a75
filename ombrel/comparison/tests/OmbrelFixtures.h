#pragma once

#include "Movie.h"

#include <QString>
#include <QStringList>

#include <memory>

// Movies for Ombrel's tests, made when a test first asks for them and kept for the rest of the test process.
//   "src_h264"       H.264 640x360 at 25 fps, 2 s, long GOP with B-frames, timecode 01:00:00:00; BT.709 in the
//                    container's 'colr' only (the stream carries no colour description)
//   "dst_h264_g12",  the source through a gamma curve on luma (exponent 1.2, 0.8) re-encoded, with SMPTE 170M
//   "dst_h264_g08"   in 'colr' and a 'gama' atom
//   "src_prores"     ProRes 422 640x360 at 25 fps, 2 s, timecode 01:00:00:00, 'colr' BT.709
//   "dst_prores_g12" its gamma 1.2 copy with SMPTE 170M and 'gama'
//   "dst_gst"        GStreamer (videotestsrc, x264enc, qtmux) 640x360 at 25 fps, 2 s, without colour metadata
//   "dst_exiftool"   "dst_h264_g12" rewritten by exiftool (a title added)
//   "dark"           H.264 640x360, black but for a white box of 10 % of the picture
//   "sound_only"     AAC sound, 2 s
namespace ombrelfixtures {

QString movie(const QString &name);
// A copy of a fixture under a new name in a fresh folder (tests that write).
QString copyOf(const QString &name, const QString &copyName = QString());
std::shared_ptr<platform::Movie> open(const QString &path);

// The frame index the playhead shows at one second (25 fps).
constexpr int kMiddleFrame = 25;

// What peers read: ffprobe's colour fields of the first video stream ("bt709/bt709/bt709" as primaries,
// transfer, space) and mediainfo's ("BT.709|BT.709|BT.709").
QString ffprobeColors(const QString &path);
QString mediainfoColors(const QString &path);
// ffmpeg's framemd5 of the decoded video frames.
QStringList frameDigests(const QString &path);
// The bytes of the file's video sample description table (the 'stsd' inside the top-level 'moov' whose first entry
// is not timecode or sound), found by walking the file's bytes as a hex dump shows them, not through the model.
QByteArray videoSampleEntryBytes(const QString &path);

} // namespace ombrelfixtures
