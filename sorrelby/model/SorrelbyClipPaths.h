#pragma once

// The media path of a clip as both rule engines read it, and the small text rules they share.

#include "SorrelbyClipSource.h"

namespace sorrelby::clippaths {

// The media of a smart range clip: the path URL text of its own video or audio file, else of its master clip
// (by "masterclipid", else by a master clip path ending in the clip's file name or name); null when none is found.
QString smartRangePathURL(const platform::XMLNode &clip, ClipSource &clips);

// The clip fields both engines read by the same query on the clip element, by the smart range criterion number;
// null for the criteria worked out otherwise (0, 1, 2, 16) and for the two audio fields, which the engines query
// differently.
const char *rangeFieldQuery(qint64 criterion);

// The extension of a path's last component (after its last "."), case kept; empty when it has none.
QString pathExtension(const QString &path);

} // namespace sorrelby::clippaths
