#pragma once

// Lumtick answers one timing question about a movie and ends: its timebase and flags ("-timing"), the frame
// number and timecode at a movie time ("-tcfromtime"), or the frame number and movie time of a timecode
// ("-timefortc"). Kellicot and Pellorin read its standard output and nothing else; messages go to the system
// log and standard error. It opens the movie read-only and keeps nothing between runs.

#include <QByteArray>
#include <QStringList>

namespace lumtick {

// Runs the tool on its argument list (entry 0 the program's own path, 1 the movie, the value of a mode always
// entry 3). The answer is appended to output, which the program writes to standard output unchanged. Answers
// the exit status: 0 once the movie is open, 1 on wrong arguments or a movie that cannot be opened.
int run(const QStringList &arguments, QByteArray &output);

} // namespace lumtick
