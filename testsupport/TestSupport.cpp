#include "TestSupport.h"
#include "PythonPeer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstdio>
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

void addFileIdentity(QCryptographicHash &hash, const QFileInfo &file)
{
    hash.addData(QFile::encodeName(file.canonicalFilePath()));
    hash.addData(QByteArray::number(file.size()));
    hash.addData(QByteArray::number(file.lastModified().toMSecsSinceEpoch()));
}

// What makes ffmpeg's output what it is besides its command line: the executable the PATH gives and the libraries
// it encodes with, each by path, size and time of change, so an upgrade makes every cached fixture again.
// Nothing when there is no ffmpeg. Looked at once per executable in a test process.
QByteArray ffmpegIdentity()
{
    const QString executable = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (executable.isEmpty())
        return QByteArray();
    static QHash<QString, QByteArray> known;
    const auto found = known.constFind(executable);
    if (found != known.cend())
        return *found;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addFileIdentity(hash, QFileInfo(executable));
    QStringList libraryDirs = {QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib")};
    for (const QString &multiarch :
         QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}, QDir::Dirs))
        libraryDirs << QStringLiteral("/usr/lib/") + multiarch;
    const QStringList libraries = {QStringLiteral("libav*.so*"),
                                   QStringLiteral("libsw*.so*"),
                                   QStringLiteral("libpostproc.so*"),
                                   QStringLiteral("libx26*.so*")};
    for (const QString &dir : libraryDirs)
        for (const QFileInfo &library : QDir(dir).entryInfoList(libraries, QDir::Files, QDir::Name))
            addFileIdentity(hash, library);
    return known[executable] = hash.result();
}

// The fixture cache's file for an ffmpeg command line that writes one file from generators and text inputs
// alone, or nothing for any other command line (see run()).
QString cachedFixturePath(const QStringList &arguments)
{
    if (arguments.isEmpty() || testsupport::buildDir().isEmpty())
        return QString();
    const QString output = arguments.last();
    // Over an existing file ffmpeg asks, truncates or writes through a link: left to ffmpeg.
    if (!output.startsWith(QLatin1Char('/')) || QFileInfo::exists(output) || QFileInfo(output).isSymLink())
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        hash.addData(QByteArray(1, '\0'));
        if (i > 0 && arguments.at(i - 1) == QLatin1String("-i")) {
            const bool generator
                = i >= 3 && arguments.at(i - 3) == QLatin1String("-f") && arguments.at(i - 2) == QLatin1String("lavfi");
            if (generator) {
                hash.addData(argument.toUtf8());
                continue;
            }
            // A chapter or metadata list: its content counts, not where it lies.
            QFile text(argument);
            if (!argument.endsWith(QLatin1String(".txt")) || !text.open(QIODevice::ReadOnly))
                return QString();
            hash.addData(text.readAll());
            continue;
        }
        // Any other file named is a second output or an input of another kind.
        if (argument.startsWith(QLatin1Char('/')))
            return QString();
        hash.addData(argument.toUtf8());
    }
    const QByteArray identity = ffmpegIdentity();
    if (identity.isEmpty())
        return QString();
    hash.addData(identity);
    const QString name = QFileInfo(output).fileName();
    hash.addData(QByteArray(1, '\0') + name.toUtf8());
    return testsupport::buildDir() + QStringLiteral("/fixture-cache/") + QString::fromLatin1(hash.result().toHex())
           + QLatin1Char('-') + name;
}

// gst-launch keeps its plugin registry in $XDG_CACHE_HOME, which is new in every test program, so each program's
// first gst-launch loaded every plugin to describe it again (about 1 CPU-second). gst-launch peers share one
// registry file per build folder instead (GStreamer replaces it whole, a temporary file renamed, when a run finds
// it out of date). The test programs' own GStreamer (through Qt Multimedia) keeps the registry of its test root.
void shareGStreamerRegistry(const QString &program, QProcess &process)
{
    if (QFileInfo(program).fileName() != QLatin1String("gst-launch-1.0") || testsupport::buildDir().isEmpty())
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(QStringLiteral("GST_REGISTRY_1_0")))
        return;
    const QString folder = testsupport::buildDir() + QStringLiteral("/fixture-cache");
    QDir().mkpath(folder);
    environment.insert(QStringLiteral("GST_REGISTRY_1_0"), folder + QStringLiteral("/gstreamer-registry.bin"));
    process.setProcessEnvironment(environment);
}

ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ProcessResult result;
    QProcess p;
    shareGStreamerRegistry(program, p);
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

// An ffmpeg command line that makes a movie from its own generators alone ("-f lavfi" inputs, and text files such
// as chapter lists) into a new file named last writes the same file every time. Such files are kept in the build
// folder's fixture cache, keyed by the command line (the output's folder left out, the text inputs' contents in)
// and ffmpeg's identity; the same command line later, in this or any other test program, gets a copy instead of a
// second encode. Nothing else is cached: ffmpeg's reading of a file a test wrote always runs.
ProcessResult run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const QString cached = program == QLatin1String("ffmpeg") ? cachedFixturePath(arguments) : QString();
    if (cached.isEmpty())
        return runProcess(program, arguments, timeoutMs);
    const QString output = arguments.last();
    if (QFile::copy(cached, output)) {
        ProcessResult made;
        made.exitCode = 0;
        return made;
    }
    ProcessResult result = runProcess(program, arguments, timeoutMs);
    if (result.exitCode != 0 || result.crashed)
        return result;
    // Kept under a name of its own first: test programs running at once may make the same fixture.
    QDir().mkpath(QFileInfo(cached).path());
    const QString partial = cached + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid());
    QFile::remove(partial);
    if (!QFile::copy(output, partial)
        || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(cached).constData()) != 0)
        QFile::remove(partial);
    return result;
}

QString python3()
{
    static const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                           ? QStringLiteral("/usr/bin/python3")
                                           : QStringLiteral("python3");
    return interpreter;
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
