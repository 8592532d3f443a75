/*
 * Turns job property lists into systemd units and drives systemctl to start, stop and drop them.
 * Loading reads the job, writes a service unit and, for jobs started on mounts, a path unit beside
 * it, has systemd reload, then enables what should run; unloading finds the same units by the same
 * label and undoes this. Contact with systemd goes through an Environment of three functions, kept
 * in one process-wide copy behind a mutex. Each operation works on its own copy of it from start
 * to end. Files outside the user's own scope go through the authorization controller unless the
 * process is root.
 */
#include "ServiceManager.h"

#include "Machine.h"
#include "PropertyList.h"
#include "SafeFile.h"
#include "StandardFolders.h"
#include "TWAuthorization.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>

namespace platform {

namespace {

std::mutex &environmentMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The caller must hold environmentMutex() for as long as it uses the reference. The first call
// fills the static with the default environment.
ServiceManager::Environment &currentEnvironment()
{
    static ServiceManager::Environment environment = ServiceManager::defaultEnvironment();
    return environment;
}

// Returns a copy, so the lock is not held while systemctl runs, which can take seconds, and a
// replacement made meanwhile does not reach an operation already under way.
ServiceManager::Environment environment()
{
    const std::lock_guard<std::mutex> lock(environmentMutex());
    return currentEnvironment();
}

// Both agent scopes talk to the calling user's own systemd, even though the units of local agents
// lie in a folder for the whole machine. Only daemons go to the system instance, which is what
// systemctl addresses without an option.
QStringList scopeArguments(ServiceManager::Scope scope)
{
    if (scope == ServiceManager::Scope::Daemon)
        return {};
    return {QStringLiteral("--user")};
}

// A missing command function gives -1, the same value the default command gives when systemctl
// cannot be run, so callers need only compare with 0.
int runCommand(const ServiceManager::Environment &env, ServiceManager::Scope scope, const QStringList &arguments)
{
    if (!env.command)
        return -1;
    return env.command(scopeArguments(scope) + arguments);
}

// Units of the whole machine (local agents, daemons) may be changed only by root: a process that is not root
// writes the unit to its private temporary folder and has it installed, owned by root, with administrator
// rights; it removes such units with them too.
bool needsRights(ServiceManager::Scope scope)
{
    return scope != ServiceManager::Scope::UserAgent && !Machine::isRoot();
}

bool writeUnit(const QString &path, const QString &text, ServiceManager::Scope scope)
{
    if (!needsRights(scope))
        return SafeFile::write(path, text.toUtf8());
    const QString folder = StandardFolders::path(Folder::Temporary, Domain::User);
    const QString temporary = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    if (folder.isEmpty() || !SafeFile::write(temporary, text.toUtf8()))
        return false;
    const bool installed = TWAuthorization::sharedController()->authInstallFile(temporary, path, 0644);
    // The temporary copy goes whether or not the installation worked; the result was kept before
    // this for the caller.
    QFile::remove(temporary);
    return installed;
}

void removeUnit(const QString &path, ServiceManager::Scope scope)
{
    if (!needsRights(scope))
        QFile::remove(path);
    else
        TWAuthorization::sharedController()->authExecTask(
            QStringLiteral("/bin/rm"), {QStringLiteral("-f"), path}, false);
}

bool makeUnitFolder(const QString &folder, ServiceManager::Scope scope)
{
    if (folder.isEmpty())
        return false;
    // Checked before anything is created, so a folder that exists already costs no request for
    // administrator rights.
    if (QFileInfo(folder).isDir())
        return true;
    if (!needsRights(scope))
        return QDir().mkpath(folder);
    return TWAuthorization::sharedController()->authCreateDir(folder);
}

// Only the last suffix is cut: "/jobs/com.example.sync.plist" gives "com.example.sync". This is
// the label to fall back on when the job names none.
QString labelOfJobFile(const QString &jobPath)
{
    return QFileInfo(jobPath).completeBaseName();
}

QString notAvailable(const QString &label)
{
    return QStringLiteral("No service manager runs for this user: the job \"%1\" was not loaded or unloaded")
        .arg(label);
}

} // namespace

// A job that is not an agent is a daemon whatever the domain; userDomain only tells the two kinds
// of agent apart.
ServiceManager::Scope ServiceManager::scopeFor(bool userDomain, bool agent)
{
    if (!agent)
        return Scope::Daemon;
    return userDomain ? Scope::UserAgent : Scope::LocalAgent;
}

QString ServiceManager::serviceUnitName(const QString &label)
{
    return label + QStringLiteral(".service");
}

QString ServiceManager::mountWatcherUnitName(const QString &label)
{
    return label + QStringLiteral("-mount.path");
}

// Inside the quotes systemd still reads backslash escapes, "%" specifiers and "$" variables, so a
// backslash goes before quotes and backslashes, and the other two signs are doubled. The word 50%
// "$x" becomes "50%% \"$$x\"", which systemd turns back into the original.
QString ServiceManager::quoteForExec(const QString &word)
{
    QString quoted;
    quoted.reserve(word.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : word) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        if (c == QLatin1Char('$'))
            quoted += QLatin1Char('$');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString ServiceManager::serviceUnitText(const QVariantMap &job, const QString &label)
{
    const QString program = job.value(QStringLiteral("Program")).toString();
    QStringList arguments;
    for (const QVariant &argument : job.value(QStringLiteral("ProgramArguments")).toList())
        arguments << argument.toString();

    // With both a program and its arguments, the first argument is only the name the program sees.
    QString exec;
    if (!program.isEmpty() && !arguments.isEmpty()) {
        // The "@" prefix makes systemd take the next word as the name the program sees instead of
        // as its first real argument. Program /opt/tool with the arguments tool and -v gives
        // @"/opt/tool" "tool" "-v".
        exec = QLatin1Char('@') + quoteForExec(program);
        for (const QString &argument : arguments)
            exec += QLatin1Char(' ') + quoteForExec(argument);
    } else if (!program.isEmpty()) {
        exec = quoteForExec(program);
    } else {
        // Without a program the first argument is the command itself and also the name it sees, so
        // no prefix is needed.
        QStringList words;
        for (const QString &argument : arguments)
            words << quoteForExec(argument);
        exec = words.join(QLatin1Char(' '));
    }

    QString restart;
    const QVariant keepAlive = job.value(QStringLiteral("KeepAlive"));
    // KeepAlive may be a dictionary or a plain switch. In a dictionary only SuccessfulExit counts:
    // true restarts after a clean exit, false after a failure. A dictionary without that key, like
    // a switch that is off, leaves the restart text empty and the unit without a Restart line.
    if (keepAlive.typeId() == QMetaType::QVariantMap) {
        const QVariant successfulExit = keepAlive.toMap().value(QStringLiteral("SuccessfulExit"));
        if (successfulExit.isValid())
            restart
                = UserDefaults::boolValue(successfulExit) ? QStringLiteral("on-success") : QStringLiteral("on-failure");
    } else if (keepAlive.isValid() && UserDefaults::boolValue(keepAlive)) {
        restart = QStringLiteral("always");
    }

    QString text;
    text += QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\nType=simple\n").arg(label);
    text += QStringLiteral("ExecStart=%1\n").arg(exec);
    const QString workingDirectory = job.value(QStringLiteral("WorkingDirectory")).toString();
    if (!workingDirectory.isEmpty())
        text += QStringLiteral("WorkingDirectory=%1\n").arg(workingDirectory);
    if (!restart.isEmpty())
        text += QStringLiteral("Restart=%1\nRestartSec=10\n").arg(restart);
    // The install section is what "enable" acts on. load() enables the service under this same
    // condition, so the two tests must stay in step.
    if (UserDefaults::boolValue(job.value(QStringLiteral("RunAtLoad"))))
        text += QStringLiteral("\n[Install]\nWantedBy=default.target\n");
    return text;
}

// Mounting a volume usually adds an entry to one of the watched folders, and that change starts
// the service. The Unit line is required: by default a path unit starts the service that shares
// its own name, here "<label>-mount.service", which is not written.
QString ServiceManager::mountWatcherUnitText(const QString &label, const QStringList &watchedFolders)
{
    QString text;
    text += QStringLiteral("[Unit]\nDescription=%1 (volume mounts)\n\n[Path]\n").arg(label);
    for (const QString &folder : watchedFolders)
        text += QStringLiteral("PathChanged=%1\n").arg(folder);
    text += QStringLiteral("Unit=%1\n\n[Install]\nWantedBy=default.target\n").arg(serviceUnitName(label));
    return text;
}

ServiceManager::Result ServiceManager::load(const QString &jobPath, Scope scope)
{
    const Environment env = environment();
    const QString label = labelOfJobFile(jobPath);
    // Tested before the job file is read or a folder made, so an unavailable systemd leaves the
    // disk untouched.
    if (!env.isAvailable || !env.isAvailable(scope))
        return {false, notAvailable(label)};

    QString readError;
    const std::optional<QVariant> job = PropertyList::readFile(jobPath, &readError);
    if (!job || job->typeId() != QMetaType::QVariantMap)
        return {false, QStringLiteral("Unable to read the job file %1: %2").arg(jobPath, readError)};
    const QVariantMap settings = job->toMap();
    // A Label in the job wins over the file name. unload() looks it up the same way; if the two
    // differed, it would search for units under another name and leave the real ones in place.
    const QString jobLabel = settings.value(QStringLiteral("Label"), label).toString();

    const QString folder = env.unitFolder ? env.unitFolder(scope) : QString();
    if (!makeUnitFolder(folder, scope))
        return {false, QStringLiteral("Unable to create the unit folder %1").arg(folder)};
    if (!writeUnit(folder + QLatin1Char('/') + serviceUnitName(jobLabel), serviceUnitText(settings, jobLabel), scope))
        return {false, QStringLiteral("Unable to write the unit of %1 in %2").arg(jobLabel, folder)};
    const bool onMount = UserDefaults::boolValue(settings.value(QStringLiteral("StartOnMount")));
    if (onMount
        && !writeUnit(folder + QLatin1Char('/') + mountWatcherUnitName(jobLabel),
                      mountWatcherUnitText(jobLabel, StandardFolders::volumeRoots()),
                      scope)) {
        return {false, QStringLiteral("Unable to write the mount watcher of %1 in %2").arg(jobLabel, folder)};
    }

    Result result{true, QString()};
    // Systemd must read the new files before the units are enabled below, or it could act on old
    // text. A failure here is kept in the result but does not stop the attempt to start; if
    // starting fails too, that message replaces this one.
    if (runCommand(env, scope, {QStringLiteral("daemon-reload")}) != 0)
        result = {false, QStringLiteral("The service manager did not reload its units")};
    // A job that only starts on mounts has just its watcher enabled, and the service waits for it.
    // A job with neither setting is written and reloaded but not started.
    QStringList toStart;
    if (UserDefaults::boolValue(settings.value(QStringLiteral("RunAtLoad"))))
        toStart << serviceUnitName(jobLabel);
    if (onMount)
        toStart << mountWatcherUnitName(jobLabel);
    if (!toStart.isEmpty()
        && runCommand(env, scope, QStringList{QStringLiteral("enable"), QStringLiteral("--now")} + toStart) != 0) {
        result = {false, QStringLiteral("The service manager did not start %1").arg(toStart.join(QLatin1Char(' ')))};
    }
    return result;
}

ServiceManager::Result ServiceManager::unload(const QString &jobPath, Scope scope)
{
    const Environment env = environment();
    QString label = labelOfJobFile(jobPath);
    if (!env.isAvailable || !env.isAvailable(scope))
        return {false, notAvailable(label)};
    // If the job file can no longer be read, the label from its name stands. A file that holds
    // something other than a dictionary gives an empty map here, with the same effect.
    if (const std::optional<QVariant> job = PropertyList::readFile(jobPath))
        label = job->toMap().value(QStringLiteral("Label"), label).toString();

    const QString folder = env.unitFolder ? env.unitFolder(scope) : QString();
    const QString servicePath = folder + QLatin1Char('/') + serviceUnitName(label);
    const QString watcherPath = folder + QLatin1Char('/') + mountWatcherUnitName(label);
    const bool hadService = QFileInfo::exists(servicePath);
    const bool hadWatcher = QFileInfo::exists(watcherPath);
    // Nothing installed counts as success, so unloading twice does no harm and systemctl is not
    // run.
    if (!hadService && !hadWatcher)
        return {true, QString()};

    QStringList units;
    // The watcher has to be stopped along with the service: left running, it would start the
    // service again at the next mount.
    if (hadWatcher)
        units << mountWatcherUnitName(label);
    if (hadService)
        units << serviceUnitName(label);
    // A unit without an install section cannot be disabled; stopping it is what matters.
    runCommand(env, scope, QStringList{QStringLiteral("disable"), QStringLiteral("--now")} + units);
    runCommand(env, scope, QStringList{QStringLiteral("stop")} + units);
    // The files go after the units were disabled and stopped, while systemctl can still find them
    // by name. The reload that follows makes systemd forget them.
    if (hadWatcher)
        removeUnit(watcherPath, scope);
    if (hadService)
        removeUnit(servicePath, scope);
    if (runCommand(env, scope, {QStringLiteral("daemon-reload")}) != 0)
        return {false, QStringLiteral("The service manager did not reload its units")};
    return {true, QString()};
}

// Works from a label alone and leaves the unit files and the mount watcher as they are. The second
// command clears a failed state that systemd would otherwise go on listing. The outcome of both is
// ignored, since a job that is not running is no error here.
ServiceManager::Result ServiceManager::remove(const QString &label, Scope scope)
{
    const Environment env = environment();
    if (!env.isAvailable || !env.isAvailable(scope))
        return {false, notAvailable(label)};
    runCommand(env, scope, {QStringLiteral("stop"), serviceUnitName(label)});
    runCommand(env, scope, {QStringLiteral("reset-failed"), serviceUnitName(label)});
    return {true, QString()};
}

ServiceManager::Environment ServiceManager::defaultEnvironment()
{
    Environment env;
    env.command = [](const QStringList &arguments) {
        const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (systemctl.isEmpty())
            return -1;
        QProcess process;
        process.start(systemctl, arguments);
        // These calls block the caller: up to five seconds for the start and ten for the end. A
        // process that overruns is killed and then waited for once more, so that it is gone before
        // the QProcess is destroyed.
        if (!process.waitForStarted(5000))
            return -1;
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(1000);
            return -1;
        }
        // The exit code means nothing after a crash, so that case is reported as -1 too.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    env.isAvailable = [](Scope scope) {
        if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
            return false;
        // Systemd creates this folder when it runs as the init system, so having systemctl
        // installed in a container is not enough.
        if (scope == Scope::Daemon)
            return QFileInfo::exists(QStringLiteral("/run/systemd/system"));
        // A user's systemd keeps its private socket here, for example
        // /run/user/1000/systemd/private. Without the variable, systemctl could not find that
        // instance either.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private"));
    };
    env.unitFolder = [](Scope scope) {
        switch (scope) {
        case Scope::UserAgent:
            return StandardFolders::configHome() + QStringLiteral("/systemd/user");
        case Scope::LocalAgent:
            return QStringLiteral("/etc/systemd/user");
        case Scope::Daemon:
            return QStringLiteral("/etc/systemd/system");
        // An invalid scope gives an empty folder, which makeUnitFolder() rejects, so load() ends
        // with an error before writing.
        case Scope::Invalid:
            break;
        }
        return QString();
    };
    return env;
}

void ServiceManager::setEnvironment(Environment env)
{
    const std::lock_guard<std::mutex> lock(environmentMutex());
    currentEnvironment() = std::move(env);
}

// The default is built before setEnvironment() takes the lock; the mutex is not recursive and must
// not be held when calling this.
void ServiceManager::resetEnvironment()
{
    setEnvironment(defaultEnvironment());
}

} // namespace platform
