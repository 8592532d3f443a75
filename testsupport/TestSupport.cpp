#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {
QString g_root;

void setEnv(const char *name, const QString &value)
{
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}
} // namespace

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::save(const char *name)
{
    m_saved.emplace_back(QByteArray(name),
                         qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
}

void ScopedEnvironment::set(const char *name, const QString &value)
{
    save(name);
    qputenv(name, QFile::encodeName(value));
}

void ScopedEnvironment::unset(const char *name)
{
    save(name);
    qunsetenv(name);
}

QString testRoot()
{
    return g_root;
}

void isolateEnvironment()
{
    QByteArray base = qgetenv("TW_TEST_TMP");
    if (base.isEmpty())
        base = "/tmp";
    QString templ = QString::fromLocal8Bit(base) + QStringLiteral("/tw-test-XXXXXX");
    QByteArray t = templ.toLocal8Bit();
    char *made = ::mkdtemp(t.data());
    if (!made)
        std::abort();
    g_root = QString::fromLocal8Bit(made);
    const QString home = g_root + QStringLiteral("/home");
    QDir().mkpath(home);
    setEnv("HOME", home);
    setEnv("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    setEnv("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    setEnv("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    setEnv("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
    const QString runtime = g_root + QStringLiteral("/run");
    QDir().mkpath(runtime);
    ::chmod(runtime.toLocal8Bit().constData(), 0700);
    setEnv("XDG_RUNTIME_DIR", runtime);
    const QString tmp = g_root + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    setEnv("TMPDIR", tmp);
    setEnv("TARNWELL_LOCAL_ROOT", g_root + QStringLiteral("/local"));
    ::unsetenv("XDG_DESKTOP_DIR");
}

QString makeTempDir(const QString &hint)
{
    const QString dir
        = g_root + QLatin1Char('/') + hint + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(dir);
    return dir;
}

bool runKilledAtStep(const char *killStep,
                     const std::function<void(const std::function<void(const char *step)> &hook)> &work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const std::string wanted = killStep;
        work([&wanted](const char *step) {
            if (wanted == step)
                ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ProcessResult runFfmpeg(const QStringList &arguments)
{
    return run(
        QStringLiteral("ffmpeg"),
        QStringList{
            QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")}
            + arguments);
}

ProcessResult run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ProcessResult result;
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return result;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        result.crashed = true;
    }
    result.exitCode = p.exitCode();
    result.crashed = result.crashed || p.exitStatus() != QProcess::NormalExit;
    result.standardOutput = p.readAllStandardOutput();
    result.standardError = p.readAllStandardError();
    return result;
}

bool haveTool(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QString buildDir()
{
    return QString::fromLocal8Bit(qgetenv("TW_BUILD_DIR"));
}

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("TW_SOURCE_DIR"));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList OtherUser::command(const QString &program, const QStringList &arguments) const
{
    return QStringList{QStringLiteral("--reuid=%1").arg(uid),
                       QStringLiteral("--regid=%1").arg(gid),
                       QStringLiteral("--clear-groups"),
                       program}
           + arguments;
}

std::optional<OtherUser> otherUser(QString *whyNot)
{
    const auto no = [whyNot](const QString &why) -> std::optional<OtherUser> {
        if (whyNot)
            *whyNot = why;
        return std::nullopt;
    };
    if (::geteuid() != 0)
        return no(QStringLiteral("acting as another user needs root"));
    if (!haveTool(QStringLiteral("setpriv")))
        return no(QStringLiteral("setpriv (util-linux) is missing"));
    const struct passwd *pw = ::getpwnam("nobody");
    if (!pw)
        return no(QStringLiteral("there is no user \"nobody\""));
    OtherUser user{pw->pw_uid, pw->pw_gid};
    // The build tree must be open to that user, or it cannot run the test's programs.
    const ProcessResult probe = run(
        QStringLiteral("setpriv"),
        user.command(QStringLiteral("/bin/test"), {QStringLiteral("-x"), QCoreApplication::applicationFilePath()}));
    if (probe.exitCode != 0)
        return no(QStringLiteral("\"nobody\" cannot run programs of this build tree"));
    return user;
}

namespace {
QStringList &sharedDirs()
{
    static QStringList dirs;
    return dirs;
}
} // namespace

QString makeSharedDir(const QString &hint)
{
    QByteArray pattern = QStringLiteral("/tmp/tw-%1-XXXXXX").arg(hint).toLocal8Bit();
    if (!::mkdtemp(pattern.data()))
        return {};
    ::chmod(pattern.constData(), 0755);
    const QString dir = QString::fromLocal8Bit(pattern);
    sharedDirs() << dir;
    return dir;
}

void removeSharedDirs()
{
    for (const QString &dir : sharedDirs())
        QDir(dir).removeRecursively();
    sharedDirs().clear();
}

void runWhileServing(const std::function<void()> &body)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    if (!done)
        loop.exec();
    worker.join();
    QCoreApplication::processEvents();
}

} // namespace testsupport
