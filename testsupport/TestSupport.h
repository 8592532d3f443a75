#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

// The private root every test process runs under; HOME and the XDG folders point inside it.
QString testRoot();

// Sets HOME, XDG_*_HOME, XDG_RUNTIME_DIR, TMPDIR and TARNWELL_LOCAL_ROOT to fresh folders under
// testRoot(). Called by the test main before the application object exists.
void isolateEnvironment();

// A new empty folder under testRoot() for one test.
QString makeTempDir(const QString &hint = QStringLiteral("tmp"));

// Runs work in a forked child whose step hook kills it (SIGKILL) when it reaches the named step; the child
// ends normally when the step never comes. Answers whether it was killed there. For testing writers that must
// leave a file whole at every moment.
bool runKilledAtStep(const char *killStep,
                     const std::function<void(const std::function<void(const char *step)> &hook)> &work);

struct ProcessResult
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Environment variables changed for as long as it lives: each is given back its earlier value, or unset again.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;
    void set(const char *name, const QString &value);
    void unset(const char *name);

private:
    void save(const char *name);
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Runs a program and waits up to timeoutMs.
ProcessResult run(const QString &program, const QStringList &arguments, int timeoutMs = 120000);

// Runs ffmpeg quietly, overwriting its output: "-hide_banner -loglevel error -y" and the arguments.
ProcessResult runFfmpeg(const QStringList &arguments);

// True when a peer tool (ffmpeg, ffprobe, exiftool, ...) is on the PATH.
bool haveTool(const QString &name);

// The build tree and the source tree, as CTest hands them to the test.
QString buildDir();
QString sourceDir();

// Runs body on a thread of its own while this thread's event loop runs, so that servers living on this thread
// (named connections, recorders) answer what body sends them; returns when body has returned.
void runWhileServing(const std::function<void()> &body);

// Writes bytes to a file, creating folders as needed. Returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Acting as another user, as attacks by a local user are tried: the account "nobody", reached with setpriv
// from a test that runs as root.
struct OtherUser
{
    unsigned uid = 0;
    unsigned gid = 0;
    // setpriv and its arguments that run a program as this user (no supplementary groups).
    QStringList command(const QString &program, const QStringList &arguments = {}) const;
};
// None (with the reason) when this process is not root, setpriv is missing, or the user cannot run programs
// of this build tree.
std::optional<OtherUser> otherUser(QString *whyNot = nullptr);

// A new folder in /tmp that other users may enter (mode 0755), for the attacks of another user; removed when
// the test program ends.
QString makeSharedDir(const QString &hint = QStringLiteral("shared"));
// Removes the shared folders made so far (the test main calls it).
void removeSharedDirs();

} // namespace testsupport
