#pragma once

// Smart bin filters: each clip of the project tested against a list of filters (a clip field 0 to 21, an operator
// 0 to 5 and a text). Match type 0 takes a clip that passes every filter, 1 a clip that passes one. A clip without
// a value for the field passes the filter whatever the operator; operators 4 and 5 compare as text, never as
// numbers ("9" sorts after "10"); an empty text is contained in no value; a filter of an unknown field counts
// neither as passing nor as failing. Field values are read only for the filters tried.

#include "SorrelbyBins.h"
#include "SorrelbyClipSource.h"

namespace sorrelby {

class TWSmartBinParser
{
public:
    static constexpr qint64 kFieldCount = 22;

    // The media items of the clips taken, one per clip identifier (the first clip of each), in clip order; none for
    // an empty filter list.
    static BinItemList arrayFromFilterArray(const FilterList &filters,
                                            const QString &withName,
                                            qint64 matchType,
                                            ClipSource &clips);
    // A new smart bin with that name, match type and filter list, holding the clips taken.
    static std::shared_ptr<TWSmartBin> binFromFilterArray(const FilterList &filters,
                                                          const QString &withName,
                                                          qint64 matchType,
                                                          ClipSource &clips);
};

} // namespace sorrelby
