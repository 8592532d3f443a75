/*
 * Holds the records the edit lists are built on, frames and edit points, with their order and the
 * archiving of frames. A frame keeps its timecode as numbers: setTimecode parses the text and
 * timecode() rebuilds it, and the archive methods go through the same pair. An edit point keeps
 * its timecode text as given.
 */
#include "PellorinFrame.h"

#include "Format.h"
#include "TextValues.h"

#include <QRegularExpression>

#include <algorithm>

namespace pellorin {

std::shared_ptr<TWFrame> TWFrame::frameWithDiff(int64_t diff, const platform::MovieTime &time, const QString &timecode)
{
    auto frame = std::make_shared<TWFrame>();
    frame->m_diff = diff;
    // The time scale is dropped here, so frames compare correctly only when their times share one
    // scale.
    frame->m_timeVal = time.timeValue;
    frame->setTimecode(timecode);
    return frame;
}

void TWFrame::setTimecode(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    const QStringList pieces = text.trimmed().split(separators);
    // Text with fewer than four fields, empty text included, leaves the current timecode
    // unchanged.
    if (pieces.size() < 4)
        return;
    for (size_t i = 0; i < m_timecode.size(); ++i)
        m_timecode[i] = static_cast<int8_t>(platform::integerValue(pieces[qsizetype(i)]));
}

QString TWFrame::timecode() const
{
    QStringList fields;
    // Single digits get a leading zero, and the join uses a colon even where the parsed text had a
    // semicolon.
    for (const int8_t field : m_timecode)
        fields.append(field < 10 ? QStringLiteral("0%1").arg(field) : QString::number(field));
    return fields.join(QLatin1Char(':'));
}

int TWFrame::compareFrame(const TWFrame &other) const
{
    return m_timeVal < other.m_timeVal ? -1 : (m_timeVal > other.m_timeVal ? 1 : 0);
}

QString TWFrame::description() const
{
    return platform::format(
        QStringLiteral("Diff: %lu, Time: %ld"), static_cast<unsigned long>(m_diff), long(m_timeVal));
}

void TWFrame::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeInt64(m_diff, QStringLiteral("diff"));
    coder.encodeInt64(m_timeVal, QStringLiteral("timeVal"));
    coder.encodeObject(timecode());
}

void TWFrame::initWithCoder(platform::KeyedUnarchiver &coder)
{
    m_diff = coder.decodeInt32(QStringLiteral("diff"));
    m_timeVal = coder.decodeInt64(QStringLiteral("timeVal"));
    setTimecode(coder.decodeObject().toString());
}

void sortFrames(FrameList &frames)
{
    // The stable sort keeps frames with equal times in their existing order. Entries are
    // dereferenced, so none may be null.
    std::stable_sort(
        frames.begin(), frames.end(), [](const auto &a, const auto &b) { return a->compareFrame(*b) < 0; });
}

std::shared_ptr<TWEditPoint> TWEditPoint::editPointWithFrameStart(uint64_t frameStart,
                                                                  const platform::MovieTime &qtTimeStart,
                                                                  const QString &timecode,
                                                                  const QImage &thumbnail)
{
    auto point = std::make_shared<TWEditPoint>();
    point->m_frameStart = frameStart;
    point->m_qtTimeStart = qtTimeStart;
    point->m_timecode = timecode;
    point->m_thumbnail = thumbnail;
    return point;
}

int TWEditPoint::compareFrame(const TWEditPoint &other) const
{
    // Comparing instead of subtracting avoids squeezing a 64-bit difference into an int.
    return m_frameStart < other.m_frameStart ? -1 : (m_frameStart > other.m_frameStart ? 1 : 0);
}

} // namespace pellorin
