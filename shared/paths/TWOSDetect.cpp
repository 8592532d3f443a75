/*
 * Answers version questions from one fixed version, 10.15.0, and separately describes the real
 * system for display. The named tests go through isOSVersionHigherThan() to versionAtLeast(),
 * which does the comparing; systemDescription() uses none of this and reads the os-release files
 * and uname() instead.
 */
#include "TWOSDetect.h"

#include <QFile>

#include <sys/utsname.h>

namespace {
constexpr long kMajor = 10;
constexpr long kMinor = 15;
constexpr long kBugfix = 0;

// Returns the first match. The second file is tried when the first cannot be opened or lacks the
// key; an empty string means neither had it.
QString osReleaseValue(const QString &key)
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // The "=" keeps "VERSION" from matching a "VERSION_ID=" line.
        const QString prefix = key + QLatin1Char('=');
        while (!f.atEnd()) {
            QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (!line.startsWith(prefix))
                continue;
            QString value = line.mid(prefix.size());
            // The length check leaves a lone quote character as it is instead of cutting a pair
            // that is not there.
            if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}
} // namespace

bool TWOSDetect::versionAtLeast(long runMajor, long runMinor, long runBugfix, long major, long minor, long bugfix)
{
    if (runMajor < major)
        return false;
    if (runMajor == major && runMinor < minor)
        return false;
    // Here the running major and minor are not behind, so a difference means newer and the bugfix
    // no longer matters: 11.0.0 passes against 10.15.7.
    if (runMajor != major || runMinor != minor)
        return true;
    return runBugfix >= bugfix;
}

bool TWOSDetect::isOSVersionHigherThan(long major, long minor, long bugfix)
{
    return versionAtLeast(kMajor, kMinor, kBugfix, major, minor, bugfix);
}

bool TWOSDetect::isLeopardOrHigher()
{
    return isOSVersionHigherThan(10, 5, 0);
}

bool TWOSDetect::isSnowLeopardOrHigher()
{
    return isOSVersionHigherThan(10, 6, 0);
}

bool TWOSDetect::isLionOrHigher()
{
    return isOSVersionHigherThan(10, 7, 0);
}

bool TWOSDetect::isMountainLionOrHigher()
{
    return isOSVersionHigherThan(10, 8, 0);
}

bool TWOSDetect::isMavericksOrHigher()
{
    return isOSVersionHigherThan(10, 9, 0);
}

bool TWOSDetect::isYosemiteOrHigher()
{
    return isOSVersionHigherThan(10, 10, 0);
}

bool TWOSDetect::isElCapitanOrHigher()
{
    return isOSVersionHigherThan(10, 11, 0);
}

QString TWOSDetect::osxVersion()
{
    return QStringLiteral("%1.%2.%3").arg(kMajor).arg(kMinor).arg(kBugfix);
}

void TWOSDetect::getSystemVersionMajor(uint32_t *major, uint32_t *minor, uint32_t *bugFix)
{
    // Callers may pass null for the parts they do not want.
    if (major)
        *major = kMajor;
    if (minor)
        *minor = kMinor;
    if (bugFix)
        *bugFix = kBugfix;
}

QString TWOSDetect::systemDescription()
{
    QString name = osReleaseValue(QStringLiteral("PRETTY_NAME"));
    if (name.isEmpty())
        name = QStringLiteral("Linux");
    struct utsname u
    {
    };
    // If uname() fails, the distribution name alone is returned.
    if (::uname(&u) == 0)
        return name + QStringLiteral(", ") + QString::fromLocal8Bit(u.sysname) + QLatin1Char(' ')
               + QString::fromLocal8Bit(u.release);
    return name;
}
