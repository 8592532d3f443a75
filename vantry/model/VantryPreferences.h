/*
 * Names the stored settings, gives the starting values of some of them and works out how many
 * scanners a phase may use. The keys are shared constants, so that code which registers, reads or
 * writes a setting uses the same spelling. registeredDefaults fills a map from these keys for a
 * given processor count, and scannerCount later brings the stored "instances" value into a usable
 * range. Nothing here reads or writes the preference store itself.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vantry {

// Vantry's preference keys (its own domain) and their registered defaults.
namespace prefs {
inline const QString kBitDepth = QStringLiteral("bitDepth");
inline const QString kCheckLuma = QStringLiteral("checkLuma");
inline const QString kMinBlack = QStringLiteral("minBlack");
inline const QString kMaxWhite = QStringLiteral("maxWhite");
inline const QString kCheckFlashFrames = QStringLiteral("checkFlashFrames");
inline const QString kFlashFrameLength = QStringLiteral("flashFrameLength");
inline const QString kFlashFrameSensitivity = QStringLiteral("flashFrameSensitivity");
inline const QString kEnforceAspectRatio = QStringLiteral("enforceAspectRatio");
inline const QString kAspectRatio = QStringLiteral("aspectRatio");
inline const QString kCheckAudioPeaks = QStringLiteral("checkAudioPeaks");
inline const QString kCheckLongFrames = QStringLiteral("checkLongFrames");
inline const QString kShouldCheckTimecode = QStringLiteral("shouldCheckTimecode");
inline const QString kShouldCheckTimecodeStart = QStringLiteral("shouldCheckTimecodeStart");
inline const QString kTimecodeStart = QStringLiteral("timecodeStart");
inline const QString kInstances = QStringLiteral("instances");
inline const QString kForceQT = QStringLiteral("forceQT");
inline const QString kShowOpenDialogAtStartup = QStringLiteral("showOpenDialogAtStartup");
// Holds a row key, not a column title: the default "timecode" is spelled like rowkeys::kTimecode,
// so it can serve as the key of a SortKey.
inline const QString kResultsSortedColumn = QStringLiteral("resultsSortedColumn");
inline const QString kResultsSortedDescending = QStringLiteral("resultsSortedDescending");

// The colour code of each kind of problem (1 to 8; anything else: no colour).
inline const QString kColorCodeBlacks = QStringLiteral("colorCodeBlacks");
inline const QString kColorCodeWhites = QStringLiteral("colorCodeWhites");
inline const QString kColorCodeFlashFrame = QStringLiteral("colorCodeFlashFrame");
inline const QString kColorCodeLongFrame = QStringLiteral("colorCodeLongFrame");
inline const QString kColorCodeMatte = QStringLiteral("colorCodeMatte");
inline const QString kColorCodeAudioPeak = QStringLiteral("colorCodeAudioPeak");
inline const QString kColorCodeTimecode = QStringLiteral("colorCodeTimecode");
// Copies the seven keys above, so it has to stay below them: these constants are initialised in
// the order of their definition.
inline const QStringList kColorCodeKeys = {kColorCodeBlacks,
                                           kColorCodeWhites,
                                           kColorCodeFlashFrame,
                                           kColorCodeLongFrame,
                                           kColorCodeMatte,
                                           kColorCodeAudioPeak,
                                           kColorCodeTimecode};

// The fourteen registered defaults; "instances" is half the processor count, rounded down.
inline QVariantMap registeredDefaults(int processorCount)
{
    // Keys missing from this map, such as enforceAspectRatio, forceQT and the colour codes, have
    // no registered value. With one processor "instances" becomes 1 / 2 = 0, which scannerCount
    // raises to 1.
    return {{kBitDepth, 8},
            {kCheckLuma, 0},
            {kMinBlack, 16},
            {kMaxWhite, 235},
            {kCheckFlashFrames, 1},
            {kFlashFrameLength, 4},
            {kFlashFrameSensitivity, 6},
            {kAspectRatio, 1.78},
            {kCheckAudioPeaks, 1},
            {kCheckLongFrames, 1},
            {kTimecodeStart, QStringLiteral("01:00:00:00")},
            {kInstances, qint64(processorCount / 2)},
            {kShowOpenDialogAtStartup, 1},
            {kResultsSortedColumn, QStringLiteral("timecode")}};
}

// The number of scanners of a phase: "instances", at least 1 and at most the processor count plus 4.
inline int scannerCount(qint64 instances, int processorCount)
{
    // A processor count below 1 is taken as 1, so the ceiling is at least 5. With 8 processors it
    // is 12: a stored 20 gives 12, and 0 or a negative number gives 1. Comparing in 64 bits before
    // the cast keeps a huge stored value from wrapping.
    const qint64 maximum = qint64(processorCount < 1 ? 1 : processorCount) + 4;
    return int(instances < 1 ? 1 : (instances > maximum ? maximum : instances));
}
} // namespace prefs

} // namespace vantry
