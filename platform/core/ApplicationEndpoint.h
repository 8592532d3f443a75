#pragma once

#include <QString>

namespace platform {

// Where a running program answers on the session bus: it owns its bundle identifier as a bus name (made a
// valid bus name) and serves the object below. The application shell serves it (SingleInstance); the
// workspace calls it (Workspace). Its methods: "OpenFiles" (paths; an empty list raises the front window)
// and "Terminate" (the quit request; answers the terminate reply: 0 cancel, 1 now, 2 later).
class ApplicationEndpoint
{
public:
    static QString busName(const QString &bundleIdentifier);
    static QString objectPath() { return QStringLiteral("/com/tarnwell/Application"); }
    static QString interfaceName() { return QStringLiteral("com.tarnwell.Application"); }
};

} // namespace platform
