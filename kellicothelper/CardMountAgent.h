#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace kellicothelper {

// KellicotHelper's one job per run, as launchd (here: the user's service manager) starts it for Kellicot's two
// launch agents: at login with "-setup" it notes the time and the mounted removable volumes; on a mount it finds
// the volume mounted last and, when that is a camera card the user has not set aside and Kellicot does not run,
// starts Kellicot with "-kellicotVolume" and the volume's path. Every run records its start and end in Kellicot's
// preference file (crash detection), keeps its own log and ends with status 0.
//
// The preference file is Kellicot's own: the agent changes only its keys ("lastStartup", "mountedDrives", "launch",
// "exit"), each merged into the file under its lock, so what Kellicot writes meanwhile stays.
class CardMountAgent
{
public:
    static constexpr const char *kKellicotIdentifier = "com.tarnwell.Kellicot";
    static constexpr int kRecentLoginSeconds = 60;
    static constexpr int kRecentMountSeconds = 120;
    static constexpr int kSettleSeconds = 2;

    // What the agent asks of the machine; tests replace the clock, the pause and the start of Kellicot.
    struct Environment
    {
        std::function<QDateTime()> now;
        std::function<void(int seconds)> sleep;
        // Whether a program with the bundle identifier runs in this session.
        std::function<bool(const QString &bundleIdentifier)> isRunning;
        // Starts the program without waiting, its output discarded; false when it could not start.
        std::function<bool(const QString &program, const QStringList &arguments)> start;
        // The application bundle (the working directory the agent was started in).
        std::function<QString()> applicationPath;
    };
    static Environment defaultEnvironment();

    // One run for the arguments (without the program's own path); always 0.
    static int run(const QStringList &arguments, const Environment &environment);
    static int run(const QStringList &arguments) { return run(arguments, defaultEnvironment()); }

    // Kellicot's preference file.
    static QString preferencePath();

private:
    static void loginRun(const Environment &environment);
    static void mountRun(const Environment &environment);
};

} // namespace kellicothelper
