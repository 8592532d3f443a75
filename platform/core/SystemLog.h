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

    // Tests capture the lines written while a sink is set; an empty function restores syslog.
    static void setSinkForTesting(std::function<void(const QString &)> sink);
};

} // namespace platform
