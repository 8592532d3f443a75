#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace platform {

// The service manager that runs the suite's background programs from their job property lists. On Linux it
// is systemd: a job becomes a unit of the user's systemd ("<label>.service"; a job started on mounts also gets
// a path unit "<label>-mount.path" that watches the volume roots), loaded and unloaded with systemctl.
// Where no such systemd runs (a container, CI), nothing is loaded and the result says so.
class ServiceManager
{
public:
    enum class Scope { Invalid = 0, UserAgent, LocalAgent, Daemon };

    struct Environment
    {
        // Runs systemctl with the arguments ("--user" is already among them for agents); the exit status.
        std::function<int(const QStringList &arguments)> command;
        // True when a systemd of that scope runs and can take units.
        std::function<bool(Scope scope)> isAvailable;
        // The folder that takes the unit files of a scope.
        std::function<QString(Scope scope)> unitFolder;
    };

    struct Result
    {
        bool ok = false;
        QString error; // why nothing or not everything happened
    };

    static Scope scopeFor(bool userDomain, bool agent);

    // Translates the job file and makes the service manager load it (start it now when it runs at load).
    static Result load(const QString &jobPath, Scope scope);
    // Stops the job of that file and takes its units away.
    static Result unload(const QString &jobPath, Scope scope);
    // Stops the job of that label.
    static Result remove(const QString &label, Scope scope);

    // The unit texts of a job (its property list as a dictionary).
    static QString serviceUnitText(const QVariantMap &job, const QString &label);
    static QString mountWatcherUnitText(const QString &label, const QStringList &watchedFolders);
    static QString serviceUnitName(const QString &label);
    static QString mountWatcherUnitName(const QString &label);
    // One word of an ExecStart line, quoted for systemd.
    static QString quoteForExec(const QString &word);

    static Environment defaultEnvironment();
    static void setEnvironment(Environment environment);
    static void resetEnvironment();
};

} // namespace platform
