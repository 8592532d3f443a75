#pragma once

// Smart ranges: every clip of the project sorted into groups by one property, the criterion (0 to 18): file
// extension, codec, media folder, timebase, frame size, field dominance, the logging fields, label, the four master
// comments, whether it has audio, audio sample rate and bit depth. A clip whose value is empty is grouped under
// "Unspecified"; extension, codec and folder give "Unknown" for a clip whose media cannot be found. A clip without
// a media path of its own takes its master clip's ("masterclipid"), else a master clip path ending in its name.
// The project is never changed.

#include "SorrelbyBins.h"
#include "SorrelbyClipSource.h"

namespace sorrelby {

class TWSmartRangeParser
{
public:
    static inline const QString kUnspecified = QStringLiteral("Unspecified");
    static inline const QString kUnknown = QStringLiteral("Unknown");
    static constexpr qint64 kCriteriaCount = 19;

    // One group per key, holding a media item per clip with that key in clip order (the first clip of each
    // identifier); the groups in the order their keys first occur. Empty for a criterion outside 0 to 18.
    static QList<std::shared_ptr<TWSmartRangeItem>> arrayForCriteria(qint64 criteria, ClipSource &clips);
    // The media items of the clips whose key is the name, one per clip identifier (a later clip with the same
    // identifier takes the place of the earlier); clips without an identifier are left out.
    static BinItemList arrayForCriteria(qint64 criteria, const QString &binName, ClipSource &clips);

    // The key of one clip.
    static QString keyForClip(const platform::XMLNode &clip, qint64 criteria, ClipSource &clips);
};

} // namespace sorrelby
