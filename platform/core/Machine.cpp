/*
 * Answers who runs the process, who sits at the console and which host this is by asking the
 * system on each call; nothing is cached. The queries that Overrides covers first take a copy of
 * the replacements and run the matching one if it is set; the rest read the environment or the
 * password database directly. A mutex guards the shared replacements, so they may be changed while
 * other threads ask.
 */
#include "Machine.h"

#include <QFile>
#include <QTextStream>

#include <mutex>
#include <pwd.h>
#include <unistd.h>

#ifndef TW_LOCAL_ROOT_DEFAULT
#define TW_LOCAL_ROOT_DEFAULT "/usr/local/lib/tarnwell"
#endif

namespace platform {

namespace {
std::mutex g_machineMutex;
Machine::Overrides g_overrides;

// Returns a copy so that a replacement runs after the lock is released: it may itself call
// setOverrides, and a concurrent reset cannot destroy the function while it runs.
Machine::Overrides current()
{
    std::lock_guard lock(g_machineMutex);
    return g_overrides;
}

// Reads KEY=VALUE lines of one of logind's state files.
QString stateValue(const QString &path, const QString &key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // With "=" in the prefix, a key does not match a longer key that begins with it. A missing
    // file, a missing key and an empty value all give an empty string.
    const QString prefix = key + QLatin1Char('=');
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}
} // namespace

bool Machine::isRoot()
{
    const Overrides o = current();
    if (o.isRoot)
        return o.isRoot();
    return ::geteuid() == 0;
}

std::optional<QString> Machine::consoleUser()
{
    const Overrides o = current();
    if (o.consoleUser)
        return o.consoleUser();
    const QString session = stateValue(QStringLiteral("/run/systemd/seats/seat0"), QStringLiteral("ACTIVE"));
    // The session id becomes a file name below, so one with a slash is refused; ACTIVE=3 leads to
    // /run/systemd/sessions/3.
    if (session.isEmpty() || session.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString sessionFile = QStringLiteral("/run/systemd/sessions/") + session;
    if (stateValue(sessionFile, QStringLiteral("CLASS")) == QLatin1String("greeter"))
        return std::nullopt;
    const QString user = stateValue(sessionFile, QStringLiteral("USER"));
    if (user.isEmpty())
        return std::nullopt;
    return user;
}

QString Machine::homeOfUser(const QString &user)
{
    const Overrides o = current();
    if (o.homeOfUser)
        return o.homeOfUser(user);
    const QByteArray name = user.toLocal8Bit();
    struct passwd pw
    {
    };
    struct passwd *result = nullptr;
    char buffer[4096];
    // An unknown user gives return value 0 with a null result, so both are tested. The strings in
    // pw point into buffer and must be copied before returning.
    if (::getpwnam_r(name.constData(), &pw, buffer, sizeof buffer, &result) != 0 || !result)
        return {};
    return QString::fromLocal8Bit(result->pw_dir);
}

QString Machine::processUserName()
{
    struct passwd pw
    {
    };
    struct passwd *result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &result) != 0 || !result)
        return QString::fromLocal8Bit(qgetenv("USER"));
    return QString::fromLocal8Bit(result->pw_name);
}

QString Machine::processHome()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QString::fromLocal8Bit(home);
    struct passwd pw
    {
    };
    struct passwd *result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &result) != 0 || !result)
        return QStringLiteral("/");
    return QString::fromLocal8Bit(result->pw_dir);
}

QString Machine::localRoot()
{
    const QByteArray root = qgetenv("TARNWELL_LOCAL_ROOT");
    if (!root.isEmpty())
        return QString::fromLocal8Bit(root);
    return QStringLiteral(TW_LOCAL_ROOT_DEFAULT);
}

QString Machine::machineIdentifier()
{
    const Overrides o = current();
    if (o.machineIdentifier)
        return o.machineIdentifier();
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromLatin1(f.readLine(64)).trimmed();
        // An empty or unusable first file falls through to the second. A slash is refused because
        // the identifier goes into file names.
        if (!id.isEmpty() && !id.contains(QLatin1Char('/')))
            return id;
    }
    char host[256] = {};
    // One byte less than the zeroed buffer is offered, so a truncated name still ends in a null.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return QString::fromLocal8Bit(host);
    return QStringLiteral("localhost");
}

void Machine::setOverrides(Overrides overrides)
{
    std::lock_guard lock(g_machineMutex);
    g_overrides = std::move(overrides);
}

void Machine::resetOverrides()
{
    std::lock_guard lock(g_machineMutex);
    g_overrides = {};
}

} // namespace platform
