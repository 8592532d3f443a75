#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace platform {

// The one seam between the programs and the machine's identity: who we run as, who sits at the console,
// where users' homes and the suite's local domain are. Tests replace any of these.
class Machine
{
public:
    struct Overrides
    {
        std::function<bool()> isRoot;
        std::function<std::optional<QString>()> consoleUser;
        std::function<QString(const QString &user)> homeOfUser;
        std::function<QString()> machineIdentifier;
    };

    // True when the process runs as the superuser (user id 0).
    static bool isRoot();
    // The login name of the user at the console (the active session of seat0), none when nobody is
    // logged in or the login screen owns it.
    static std::optional<QString> consoleUser();
    // A user's home folder from the password database; empty when unknown.
    static QString homeOfUser(const QString &user);
    // The login name of the process's own user.
    static QString processUserName();
    // The home folder of the process: HOME, else the password database.
    static QString processHome();
    // Root of the suite's local domain: TARNWELL_LOCAL_ROOT, else the folder chosen when building.
    static QString localRoot();
    // The identity of this computer, stable across restarts: systemd's machine id (the D-Bus one where systemd
    // wrote none), else the host name. Names the per-host preference files.
    static QString machineIdentifier();

    static void setOverrides(Overrides overrides);
    static void resetOverrides();
};

} // namespace platform
