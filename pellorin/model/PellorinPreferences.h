#pragma once

#include <QString>
#include <QVariantMap>

namespace pellorin {

// Pellorin's preference keys (its own domain) and their registered defaults.
namespace prefs {
inline const QString kInstances = QStringLiteral("instances");           // number of parallel scanners
inline const QString kSensitivity = QStringLiteral("sensitivity2");      // the sensitivity slider's value
inline const QString kOldSensitivity = QStringLiteral("sensitivity");    // an older key, only ever removed
inline const QString kShowThumbnails = QStringLiteral("showThumbnails"); // 1: edit points get thumbnails
constexpr double kDefaultSensitivity = 900.0;

// "instances": the processor count shifted right by one bit (0 on one processor, which a scan raises to 1);
// "sensitivity2": 900 as a real; "showThumbnails": 1.
inline QVariantMap registeredDefaults(int processorCount)
{
    return {{kInstances, qint64(processorCount >> 1)}, {kSensitivity, kDefaultSensitivity}, {kShowThumbnails, 1}};
}
} // namespace prefs

} // namespace pellorin
