#pragma once

#include <QString>

namespace platform {

// What the computer does at the user's request after work ends: sleep, power off, or end the user's session, asked
// of systemd-logind over the system bus (org.freedesktop.login1). Nothing is done through script text or a shell.
// logind decides through polkit whether the user may; a refusal or a missing logind is an error, never a crash.
//
// The session ended is the one of the process (XDG_SESSION_ID, else logind's session of this process id), else the
// session that holds the user's display (a program started by the user's service manager belongs to no session).
class LoginSession
{
public:
    static bool suspend(QString *error = nullptr);
    static bool powerOff(QString *error = nullptr);
    static bool terminateSession(QString *error = nullptr);
};

} // namespace platform
