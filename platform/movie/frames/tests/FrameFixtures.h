#pragma once

// Small movies made with ffmpeg at test time, and ffmpeg's own decode of them as the reference.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace framefixtures {

struct Movie
{
    QString name;
    QString path;
    int width = 0;
    int height = 0;
    // Frame rate rateNum / rateDen and the movie time of the first frame in milliseconds.
    int64_t rateNum = 0;
    int64_t rateDen = 1;
    int64_t firstFrameMs = 0;
};

// The movie of that name (made once per test process). See FrameFixtures.cpp for the list. An empty
// path when ffmpeg failed (the failure is recorded).
Movie movie(const QString &name);

// Every frame ffmpeg shows for the movie, in display order, as one raw buffer; `outputArguments` name
// the output (for instance "-pix_fmt", "uyvy422").
QByteArray ffmpegFrames(const QString &path, const QStringList &outputArguments);

// ffmpeg's RGB of every frame: BT.709 from the decoded range, bytes A R G B, optionally scaled.
QByteArray ffmpegArgbFrames(const QString &path, int width = 0, int height = 0);

// Movie time, in milliseconds-free exact form, of frame k: true when value/scale lies in frame k's span.
int64_t frameShownAt(const Movie &movie, int64_t timeValue, int32_t timeScale);
bool isFrameStart(const Movie &movie, int64_t frameNumber, int64_t timeValue, int32_t timeScale);

QString scratchDir();

} // namespace framefixtures
