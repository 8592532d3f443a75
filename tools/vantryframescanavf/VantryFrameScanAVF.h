#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace vantryframescan {

// The VantryFrameScanAVF program: checks one time range of a movie and reports every frame.
//
//   VantryFrameScanAVF <movie> <start> <end> <time scale> <check luma> <reference black> <reference white>
//                      <bit depth> <check flash frames> <flash frame length> <flash frame sensitivity>
//                      <enforce aspect ratio> <aspect ratio>
//
// Start and end are movie times in the given time scale; an end past the movie's duration is cut to it.
// A check is on only for the exact text "1"; bit depth 10 reads 10-bit frames, any other 8-bit frames.
// An aspect ratio above 1.77 and up to 1.78 means 16:9, exactly 1.33 means 4:3. Further arguments are
// ignored. Results go to the named connection "Vantry - <movie>" when it exists, and always to standard
// output; fatal errors are lines beginning "ERR:". Returns the exit status: 0 after a scan that ran to its
// end, 1 after an "ERR:" line or a scan that had to stop.
int run(const QStringList &arguments);

// The aspect ratio argument as the scan uses it (numbers in arguments are read by platform::integerValue and
// platform::decimalValue).
double snappedAspectRatio(double ratio);

} // namespace vantryframescan
