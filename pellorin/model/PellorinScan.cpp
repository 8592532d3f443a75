/*
 * Does the arithmetic and text handling of a scan: how many scanners run, which time range each
 * gets, and how their output becomes frame values. Output bytes pass through append, and each line
 * it completes can go to parseFrameLine. Only ScannerOutput keeps state between calls, the
 * unfinished line.
 */
#include "PellorinScan.h"

#include "TextValues.h"

#include <algorithm>

namespace pellorin {

int scannerCount(qint64 instances, int processorCount)
{
    // A processor count below 1 is taken as 1, so the upper bound is at least 5 and clamp's bounds
    // stay in order.
    const qint64 most = qint64(std::max(processorCount, 1)) + 4;
    return int(std::clamp<qint64>(instances, 1, most));
}

std::vector<Stretch> scannerStretches(int64_t totalFrames,
                                      int scannerCount,
                                      const std::function<int64_t(int64_t frame)> &frameStart,
                                      int64_t durationValue)
{
    std::vector<Stretch> stretches;
    if (scannerCount < 1)
        return stretches;
    // 10 frames on 3 scanners give 3 each, starting at frames 0, 3 and 6; the last scanner also
    // takes frame 9.
    const int64_t per = std::max<int64_t>(totalFrames, 0) / scannerCount;
    for (int k = 0; k < scannerCount; ++k) {
        const bool last = k == scannerCount - 1;
        const int64_t start = frameStart(int64_t(k) * per);
        const int64_t end = last ? std::max(durationValue, start) : frameStart(int64_t(k + 1) * per);
        stretches.push_back({start, end});
    }
    return stretches;
}

QStringList ScannerOutput::append(const QByteArray &chunk)
{
    QStringList lines;
    qsizetype from = 0;
    for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', from)) {
        m_pending.append(chunk.constData() + from, end - from);
        // Decoding waits for the whole line, so a multi-byte character split between chunks is
        // joined first.
        lines.append(QString::fromUtf8(m_pending));
        m_pending.clear();
        from = end + 1;
    }
    m_pending.append(chunk.constData() + from, chunk.size() - from);
    return lines;
}

std::optional<FrameLine> parseFrameLine(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(' '));
    // The split keeps empty fields, so a double blank makes a fifth field and the line is refused.
    if (fields.size() != 4)
        return std::nullopt;
    return FrameLine{platform::integerValue(fields[1]), platform::integerValue(fields[2]), fields[3]};
}

} // namespace pellorin
