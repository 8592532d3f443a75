#pragma once

#include "KeyedArchiver.h"
#include "MovieTime.h"

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace pellorin {

// One scanned frame: the histogram difference to the frame before it as the scanner printed it, the frame's
// time value in the movie's time scale and its timecode. Edit detection walks these; the frame cache stores
// them. A frame is made on a scanner's reader thread and then only read.
//
// Archived (platform::KeyedArchiver, class "TWFrame"): "diff" as an integer (read back as a 32-bit integer
// widened to 64 bits), "timeVal" as an integer, then the timecode text as the next field without a key.
class TWFrame : public platform::KeyedCoding
{
public:
    TWFrame() = default;

    // The time's scale is not kept: only its value.
    static std::shared_ptr<TWFrame> frameWithDiff(int64_t diff,
                                                  const platform::MovieTime &time,
                                                  const QString &timecode);

    int64_t diff() const { return m_diff; }
    void setDiff(int64_t diff) { m_diff = diff; }
    int64_t timeVal() const { return m_timeVal; }
    void setTimeVal(int64_t timeVal) { m_timeVal = timeVal; }

    // Trims white space and line ends and splits at every ":" and ";"; with at least four pieces the first
    // four become hours, minutes, seconds and frames (each cut to 8 bits); with fewer nothing changes.
    void setTimecode(const QString &text);
    // The four numbers, each with a leading "0" below 10, joined by ":" (a drop-frame ";" comes back as ":").
    QString timecode() const;
    std::array<int8_t, 4> timecodeFields() const { return m_timecode; }

    // Ascending by time value, as signed numbers: negative, zero or positive.
    int compareFrame(const TWFrame &other) const;
    // "Diff: %lu, Time: %ld".
    QString description() const;

    QString archiveClassName() const override { return QStringLiteral("TWFrame"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    int64_t m_diff = 0;
    int64_t m_timeVal = 0;
    std::array<int8_t, 4> m_timecode{};
};

using FrameList = std::vector<std::shared_ptr<TWFrame>>;

// Sorts frames by compareFrame, ascending; frames of equal time keep their order.
void sortFrames(FrameList &frames);

// One edit point: where an edit begins (frame number and movie time), its timecode and a picture of its first
// frame. Made by edit detection on its thread and handed to the main thread with the whole list; from then on
// the main thread alone reads and changes it.
class TWEditPoint
{
public:
    static std::shared_ptr<TWEditPoint> editPointWithFrameStart(uint64_t frameStart,
                                                                const platform::MovieTime &qtTimeStart,
                                                                const QString &timecode,
                                                                const QImage &thumbnail);

    uint64_t frameStart() const { return m_frameStart; }
    void setFrameStart(uint64_t frameStart) { m_frameStart = frameStart; }
    platform::MovieTime qtTimeStart() const { return m_qtTimeStart; }
    void setQtTimeStart(const platform::MovieTime &time) { m_qtTimeStart = time; }
    // Null when there is no picture.
    QImage thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage &thumbnail) { m_thumbnail = thumbnail; }
    QString timecode() const { return m_timecode; }
    void setTimecode(const QString &timecode) { m_timecode = timecode; }

    // Ascending by frameStart.
    int compareFrame(const TWEditPoint &other) const;

private:
    uint64_t m_frameStart = 0;
    platform::MovieTime m_qtTimeStart;
    QImage m_thumbnail;
    QString m_timecode;
};

using EditPointList = std::vector<std::shared_ptr<TWEditPoint>>;

} // namespace pellorin
