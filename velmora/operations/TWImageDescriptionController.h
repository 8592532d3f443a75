#pragma once

#include "Movie.h"
#include "TWMovTrack.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The extensions of a video track's image description (encoded size, pixel aspect ratio, gamma, colour
// parameters and profile, fields) as attribute rows ("description", "value", "combovalues" or
// "popupvalues"; the "Color" row also "primaries", "transfer", "matrix"), and their changes. Only
// sample description 1 is read and written.
class TWImageDescriptionController
{
public:
    // The seven named colour spaces, by index: their titles and their ICC profiles.
    static QStringList colorSpaceNames();
    static QByteArray colorSpaceProfile(int index);
    // The index of the named colour space whose profile equals profile, or whose description it
    // carries; empty for none.
    static std::optional<int> colorSpaceIndexForProfile(const QByteArray &profile);
    // The description text of an ICC profile ('desc' tag), empty when it has none.
    static QString profileDescription(const QByteArray &profile);

    // Null (nullopt) when the track is not a video track or has no media.
    static std::optional<QVariantList> imageDescriptionExtensionsForTrack(const TWMovTrack &track);
    static bool imageDescriptionExtension(const QVariantMap &row, const QVariant &value, const TWMovTrack &track);
    static bool imageDescriptionExtension(const QVariantMap &row, const QVariant &value, platform::Movie &movie);
    static void removeAttribute(const QVariantMap &row, const TWMovTrack &track);
    static void removeAttribute(const QVariantMap &row, platform::Movie &movie);
    // "h:v" on the movie's first video track; false when it was not set (no video track, a ratio refused).
    static bool setPixelAspectRatio(const QString &ratio, platform::Movie &movie);
};
