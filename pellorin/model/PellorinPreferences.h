#pragma once

#include <QString>
#include <QVariantMap>

#include <algorithm>

namespace pellorin {

// Pellorin's preference keys (its own domain) and their registered defaults.
namespace prefs {
inline const QString kInstances = QStringLiteral("instances");           // number of parallel scanners
inline const QString kSensitivity = QStringLiteral("sensitivity2");      // the sensitivity slider's value
inline const QString kOldSensitivity = QStringLiteral("sensitivity");    // an older key, only ever removed
inline const QString kShowThumbnails = QStringLiteral("showThumbnails"); // 1: edit points get thumbnails
inline const QString kShowOpenDialogAtStartup = QStringLiteral("showOpenDialogAtStartup"); // 1: open panel at launch
constexpr double kDefaultSensitivity = 900.0;

// "instances": the processor count shifted right by one bit (0 on one processor, which a scan raises to 1);
// "sensitivity2": 900 as a real; "showThumbnails" and "showOpenDialogAtStartup": 1.
inline QVariantMap registeredDefaults(int processorCount)
{
    return {{kInstances, qint64(processorCount >> 1)},
            {kSensitivity, kDefaultSensitivity},
            {kShowThumbnails, 1},
            {kShowOpenDialogAtStartup, 1}};
}

// The scanner counts the preferences offer: 1 to the processor count plus 4.
inline int maximumInstances(int processorCount)
{
    return processorCount + 4;
}
// The pop-up's index for a stored count: raised to 1 and lowered to the largest offered count.
inline int instancesPopUpIndex(qint64 instances, int processorCount)
{
    return int(std::clamp<qint64>(instances, 1, maximumInstances(processorCount))) - 1;
}
} // namespace prefs

} // namespace pellorin
