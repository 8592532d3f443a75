#pragma once

#include <QString>

#include <functional>

namespace platform {

// The system log (syslog, which journald collects). Never the program's own log.
class SystemLog
{
public:
    // Writes one line. The text is passed as data, never as a format.
    static void write(const QString &text);
    // The log call of a program without a log of its own (the command-line tools): the line goes to the
    // system log and to standard error, never to standard output, which carries the program's answers.
    static void writeWithStandardError(const QString &text);

    // Tests capture the lines written while a sink is set; an empty function restores syslog.
    static void setSinkForTesting(std::function<void(const QString &)> sink);
};

} // namespace platform
