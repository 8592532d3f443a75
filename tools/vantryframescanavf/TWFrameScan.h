#pragma once

#include "FramePixels.h"
#include "FrameReader.h"
#include "Movie.h"
#include "MovieTime.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class NamedConnection;
}

namespace vantryframescan {

// The frame scan: reads the frames of a time range of a movie (in "2vuy", or "v210" at bit depth 10) and
// checks each one for luma outside the reference levels, matte areas that are not black or larger than
// the aspect ratio allows, and flash frames. Every frame is reported once to the named connection
// "Vantry - <movie path>" (frameProcessed:) and as one line on standard output; then the scan sends
// frameProcessingFinished, or frameProcessingFailedWithError: when the frames could not be read to the end.
//
// The reader starts L frames before the range (L = the flash frame length) so that flash frames at the
// range's start can be seen; those frames are reported without problems.
//
// Threads: configure the object, hand the movie over (Movie::detachFromCurrentThread()), then run
// startScanning() on one thread; scanComplete() may be read from any thread. The object is not reused.
//
// Luma samples are those of the picture's pixels: the padding at the end of v210 rows and the empty
// components of a row's last v210 group are not part of the picture. A v210 column sample is the luma of
// that very pixel; a v210 row scan takes one luma value per 8 bytes (pixels 0 and 3 of each group of six).
class TWFrameScan
{
public:
    TWFrameScan();
    ~TWFrameScan();
    TWFrameScan(const TWFrameScan &) = delete;
    TWFrameScan &operator=(const TWFrameScan &) = delete;

    void setAsset(std::shared_ptr<platform::Movie> asset) { m_asset = std::move(asset); }
    std::shared_ptr<platform::Movie> asset() const { return m_asset; }
    void setFilename(const QString &filename) { m_filename = filename; }
    QString filename() const { return m_filename; }
    void setTimeRange(const platform::MovieTimeRange &range) { m_timeRange = range; }
    platform::MovieTimeRange timeRange() const { return m_timeRange; }
    void setTimecodeStart(const QString &timecode) { m_timecodeStart = timecode; }
    QString timecodeStart() const { return m_timecodeStart; }
    void setBitDepth(int64_t bitDepth) { m_bitDepth = bitDepth; }
    int64_t bitDepth() const { return m_bitDepth; }
    void setRefBlack(int64_t level) { m_refBlack = level; }
    int64_t refBlack() const { return m_refBlack; }
    void setRefWhite(int64_t level) { m_refWhite = level; }
    int64_t refWhite() const { return m_refWhite; }
    void setShouldCheckLuma(bool check) { m_shouldCheckLuma = check; }
    bool shouldCheckLuma() const { return m_shouldCheckLuma; }
    void setShouldCheckFlashFrames(bool check) { m_shouldCheckFlashFrames = check; }
    bool shouldCheckFlashFrames() const { return m_shouldCheckFlashFrames; }
    void setFlashFrameLength(int64_t frames) { m_flashFrameLength = frames; }
    int64_t flashFrameLength() const { return m_flashFrameLength; }
    void setFlashFrameSensitivity(int64_t sensitivity) { m_flashFrameSensitivity = sensitivity; }
    int64_t flashFrameSensitivity() const { return m_flashFrameSensitivity; }
    void setEnforceAspectRatio(bool enforce) { m_enforceAspectRatio = enforce; }
    bool enforceAspectRatio() const { return m_enforceAspectRatio; }
    void setAspectRatio(double ratio) { m_aspectRatio = ratio; }
    double aspectRatio() const { return m_aspectRatio; }

    // The program's argument list, sent to the connection as the "args: " text.
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }
    // Where standard output lines go (the process's standard output unless set).
    void setOutput(std::function<void(const QByteArray &line)> output) { m_output = std::move(output); }
    // A reader already open on the movie (otherwise the scan opens one).
    void setReader(platform::FrameReader reader) { m_reader = std::move(reader); }
    // How long each message waits for its answer before the scan gives up.
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }

    // Connects, scans and reports (see the class comment). Sets scanComplete when the scan ran to its end;
    // after "ERR:Unable to connect to owning process" or a failed message it returns without it.
    void startScanning();
    bool scanComplete() const { return m_scanComplete; }

    // The checks of one frame.
    QStringList checkAspectRatio(const platform::FramePixels &pixels) const;
    QStringList checkLuma(const platform::FramePixels &pixels) const;
    void scanPixelRow(const platform::FramePixels &pixels,
                      int64_t row,
                      int64_t &blackPixels,
                      int64_t &nonBlackPixels) const;
    void scanPixelColumn(const platform::FramePixels &pixels,
                         int64_t column,
                         int64_t &blackPixels,
                         int64_t &nonBlackPixels) const;

private:
    bool connect();
    bool send(const QString &selector, const QVariant &argument);
    bool scan();
    void print(const QByteArray &line);
    int64_t rowSamples(const platform::FramePixels &pixels) const;

    std::shared_ptr<platform::Movie> m_asset;
    QString m_filename;
    platform::MovieTimeRange m_timeRange;
    QString m_timecodeStart;
    int64_t m_bitDepth = 8;
    int64_t m_refBlack = 16;
    int64_t m_refWhite = 235;
    bool m_shouldCheckLuma = true;
    bool m_shouldCheckFlashFrames = true;
    int64_t m_flashFrameLength = 4;
    int64_t m_flashFrameSensitivity = 5;
    bool m_enforceAspectRatio = false;
    double m_aspectRatio = 1.0;
    std::atomic<bool> m_scanComplete{false};

    QStringList m_arguments;
    std::function<void(const QByteArray &)> m_output;
    std::chrono::milliseconds m_replyTimeout{std::chrono::seconds(60)};
    std::unique_ptr<platform::NamedConnection> m_connection;
    platform::FrameReader m_reader;
};

// Frame n of a presentation time: floor(seconds × rate), as exact as the rate allows (a time at a frame's
// start never rounds down into the frame before).
uint64_t frameNumberAt(const platform::MovieTime &time, double rate);

} // namespace vantryframescan
