#pragma once

#include <QString>

// Small utilities of the card mount agent.
class TWCmdUtils
{
public:
    // The process's working directory, which the launch agent sets to Kellicot's application bundle; empty when
    // it cannot be read (a path longer than 1023 bytes included).
    static QString applicationPath();
};
