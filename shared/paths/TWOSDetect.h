#pragma once

#include <QString>

#include <cstdint>

// Operating-system version tests. The programs branch on the old desktop system's version numbers; on
// Linux every test answers as for the newest of those systems (10.15.0), so every branch written for newer
// systems runs. Where the system is shown to a person, systemDescription() names the real one.
class TWOSDetect
{
public:
    static bool isLeopardOrHigher();
    static bool isSnowLeopardOrHigher();
    static bool isLionOrHigher();
    static bool isMountainLionOrHigher();
    static bool isMavericksOrHigher();
    static bool isYosemiteOrHigher();
    static bool isElCapitanOrHigher();
    // True when the running version is at least the given one (an equal version counts).
    static bool isOSVersionHigherThan(long major, long minor, long bugfix);
    // "major.minor.bugfix"
    static QString osxVersion();
    // The same text, under the name older programs use.
    static QString OSXVersionString() { return osxVersion(); }
    static void getSystemVersionMajor(uint32_t *major, uint32_t *minor, uint32_t *bugFix);

    // The real system for people: the distribution's pretty name and the kernel, e.g.
    // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
    static QString systemDescription();

    // The version comparison itself, for a given running version.
    static bool versionAtLeast(long runMajor, long runMinor, long runBugfix, long major, long minor, long bugfix);
};
