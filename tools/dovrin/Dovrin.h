#pragma once

// Dovrin writes text metadata items into a movie file in place: Kellicot hands it a movie path and one
// argument of key and value pairs after a transfer. Each pair goes to the metadata writer in order, then the
// movie's file is updated once, in the order of writes that leaves the old or the new movie at every moment,
// so the tool may be stopped at any time. It prints nothing to standard output; messages go to the system log
// and standard error.

#include "MovieWriter.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace dovrin {

struct Pair
{
    QString key;
    QString value;
    bool operator==(const Pair &) const = default;
};

// The pairs of a pair list, in order. The list is cut at every ";" and each piece (empty ones too) at every
// quotation mark, "=", quotation mark; a piece of fewer than two parts logs "Error: invalid parameter
// component count" and is skipped; key and value are the first two parts without the quotation marks at
// their ends. There is no escape.
std::vector<Pair> pairsOfList(const QString &list);

// Runs the tool on its argument list (entry 0 the program's own path, 1 the movie, 2 the pair list, further
// entries ignored). Answers the exit status: 0 once the pairs are set and the file is updated; 1 with too few
// arguments, a movie that cannot be opened, or a file that could not be updated (the movie then stays as it
// was). stepHook sees every durable step of the file's update (a test seam).
int run(const QStringList &arguments, const platform::MovieWriter::StepHook &stepHook = {});

} // namespace dovrin
