/*
 * Splits a movie into stretches for several frame scanners, builds their command line arguments
 * and turns scanner output back into findings. The ranges from frameRanges go one by one into
 * frameScannerArguments. In the other direction LineBuffer cuts raw bytes into lines, which
 * fatalErrorReason and audioFinding can examine singly, while metadataFindings takes a whole
 * output at once. LineBuffer is the one piece that keeps state between calls.
 */
#include "VantryScan.h"

#include "Format.h"
#include "TextValues.h"

#include <algorithm>
#include <cmath>

namespace vantry {

std::vector<FrameRange> frameRanges(int64_t totalFrames,
                                    int scannerCount,
                                    const std::function<int64_t(int64_t frame)> &frameStart,
                                    int64_t durationValue)
{
    const int n = std::max(scannerCount, 1);
    // With 100 frames and 3 scanners the chunk is 33: the stretches start at frames 0, 33 and 66,
    // and the last covers 34 frames. With 2 frames and 4 scanners it is 0, so the first three
    // stretches are empty and the last takes the whole movie.
    const int64_t chunk = std::max<int64_t>(totalFrames, 0) / n;
    std::vector<FrameRange> ranges;
    ranges.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        FrameRange range;
        range.start = frameStart(int64_t(k) * chunk);
        // The end asks frameStart for the same frame as the next start, which leaves no gap or
        // overlap. The maximum keeps the last stretch from ending before it starts when the
        // duration is too small.
        range.end = k + 1 < n ? frameStart(int64_t(k + 1) * chunk) : std::max(durationValue, range.start);
        ranges.push_back(range);
    }
    return ranges;
}

UpdateRates updateRatesForFrames(int64_t totalFrames)
{
    const auto rate = [totalFrames](double share, int64_t most) {
        const auto value = int64_t(std::ceil(double(std::max<int64_t>(totalFrames, 0)) * share));
        // For 4001 frames the shares 20.005 and 40.01 round up to 21 and 41. An empty movie gives
        // 5 for both, so a rate is never 0.
        return std::clamp<int64_t>(value, 5, most);
    };
    return {rate(0.005, 50), rate(0.01, 100)};
}

QStringList frameScannerArguments(const QString &moviePath,
                                  const FrameRange &range,
                                  int64_t timeScale,
                                  const ScanSettings &settings)
{
    // The values carry no names, so their order is their only meaning. Settings of a check that is
    // switched off are passed as well, to keep the later ones in place. The int casts write the
    // flags as 1 or 0.
    return {moviePath,
            QString::number(range.start),
            QString::number(range.end),
            QString::number(timeScale),
            QString::number(int(settings.checkLuma)),
            QString::number(settings.refBlack),
            QString::number(settings.refWhite),
            QString::number(settings.bitDepth),
            QString::number(int(settings.checkFlashFrames)),
            QString::number(settings.flashFrameLength),
            QString::number(settings.flashFrameSensitivity),
            QString::number(int(settings.enforceAspectRatio)),
            platform::format(QStringLiteral("%f"), settings.aspectRatio)};
}

QStringList LineBuffer::append(const QByteArray &chunk)
{
    m_pending += chunk;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        // Decoding waits for the whole line, so a UTF-8 character split between two chunks is
        // joined first. "ab\ncd" returns "ab" and keeps "cd"; a following "e\n" returns "cde".
        lines.append(QString::fromUtf8(m_pending.constData() + start, end - start));
        start = end + 1;
    }
    m_pending.remove(0, start);
    return lines;
}

QString LineBuffer::finish()
{
    const QString rest = QString::fromUtf8(m_pending);
    // Clearing makes a second call return an empty text instead of the same line again.
    m_pending.clear();
    return rest;
}

std::optional<QString> fatalErrorReason(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1String("ERR:")))
        return std::nullopt;
    // Skips the four characters of "ERR:"; a blank after the colon stays in the reason.
    return trimmed.mid(4);
}

namespace {

std::optional<Finding> fourFieldFinding(const QString &line, const QString &type, int64_t timeScale)
{
    const QStringList fields = line.split(QLatin1Char('@'));
    // An "@" inside a description makes a fifth field, and the line is then rejected.
    if (fields.size() != 4)
        return std::nullopt;
    Finding finding;
    finding.type = type;
    finding.frame = platform::integerValue(fields[0]);
    finding.timecode = fields[1];
    finding.timeValue = platform::integerValue(fields[2]);
    finding.timeScale = timeScale;
    // "Flash frame#Long frame" becomes two descriptions of one finding, and later two rows. An
    // empty field still gives one empty description.
    finding.results = fields[3].split(QLatin1Char('#'));
    return finding;
}

} // namespace

QList<Finding> metadataFindings(const QString &output, int64_t timeScale)
{
    QList<Finding> findings;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        QString line = raw;
        // Removes the rest of a "\r\n" line end, which would otherwise stick to the last
        // description.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Tested first, so that a "meta:" text which happens to contain three "@" is not taken for
        // a video finding.
        if (line.startsWith(QLatin1String("meta:"))) {
            Finding finding;
            finding.type = QStringLiteral("meta");
            finding.results = {line.mid(5)};
            findings.append(finding);
        } else if (std::optional<Finding> finding = fourFieldFinding(line, QStringLiteral("video"), timeScale)) {
            findings.append(*finding);
        }
    }
    return findings;
}

std::optional<Finding> audioFinding(const QString &line, int64_t timeScale)
{
    if (line.isEmpty())
        return std::nullopt;
    return fourFieldFinding(line, QStringLiteral("audio"), timeScale);
}

QString frameCountText(int64_t frames)
{
    // The cast matches %lli, as int64_t is a plain long on some platforms. Only 1 takes the
    // singular: "0 frames scanned".
    return platform::format(QStringLiteral("%lli frame%@ scanned"),
                            static_cast<long long>(frames),
                            frames == 1 ? QString() : QStringLiteral("s"));
}

QString errorCountText(int64_t errors)
{
    return platform::format(QStringLiteral("%lli error%@ found"),
                            static_cast<long long>(errors),
                            errors == 1 ? QString() : QStringLiteral("s"));
}

} // namespace vantry
