#include "SystemTools.h"

#include "Bundle.h"

#include <QFileInfo>

#include <mutex>

#ifndef TW_SYSTEM_HELPER_DIR
#define TW_SYSTEM_HELPER_DIR ""
#endif
#ifndef TW_BUILD_ROOT
#define TW_BUILD_ROOT ""
#endif
#ifndef TW_LOCAL_ROOT_DEFAULT
#define TW_LOCAL_ROOT_DEFAULT "/usr/local/lib/tarnwell"
#endif

namespace platform {

namespace {

using Translator = SystemTools::Translator;
using Command = SystemTools::Command;

Translator passThrough(const QStringList &candidates)
{
    return [candidates](const QStringList &arguments) -> std::optional<Command> {
        return Command{SystemTools::firstExisting(candidates), arguments};
    };
}

// Moves and copies never replace an existing item here: the old tools' "-f" becomes "-n". "-T" keeps an
// existing folder (or a link to one) at the destination from taking the item inside it, and "--" ends the
// options, so that no operand is read as one.
Translator noClobber(const QStringList &candidates)
{
    return [candidates](const QStringList &arguments) -> std::optional<Command> {
        QStringList options;
        QStringList operands;
        bool ended = false;
        for (const QString &a : arguments) {
            if (!ended && a == QLatin1String("--"))
                ended = true;
            else if (!ended && operands.isEmpty() && a.startsWith(QLatin1Char('-')) && a.size() > 1)
                options << (a == QLatin1String("-f") ? QStringLiteral("-n") : a);
            else
                operands << a;
        }
        return Command{SystemTools::firstExisting(candidates),
                       options + QStringList{QStringLiteral("-T"), QStringLiteral("--")} + operands};
    };
}

// The group "wheel" of the old system is "root" here.
Translator chown()
{
    return [](const QStringList &arguments) -> std::optional<Command> {
        QStringList translated;
        for (const QString &a : arguments) {
            if (a.endsWith(QLatin1String(":wheel")))
                translated << a.left(a.size() - 5) + QStringLiteral("root");
            else
                translated << a;
        }
        return Command{SystemTools::firstExisting({QStringLiteral("/bin/chown"), QStringLiteral("/usr/bin/chown")}),
                       translated};
    };
}

// Tools done by the suite's own tool program, which takes the tool's name first.
Translator inProcess(const QString &name)
{
    return [name](const QStringList &arguments) -> std::optional<Command> {
        return Command{SystemTools::toolProgram(), QStringList{name} + arguments};
    };
}

Translator unavailable()
{
    return [](const QStringList &) -> std::optional<Command> { return std::nullopt; };
}

// Opening documents and addresses goes to the desktop's opener; the old tool's flags for waiting, staying
// in the background and new instances do not apply. Naming an application to open with is not available.
Translator opener()
{
    return [](const QStringList &arguments) -> std::optional<Command> {
        QStringList items;
        for (const QString &a : arguments) {
            if (a == QLatin1String("-a") || a == QLatin1String("-b"))
                return std::nullopt;
            if (!a.startsWith(QLatin1Char('-')))
                items << a;
        }
        if (items.size() != 1)
            return std::nullopt;
        return Command{
            SystemTools::firstExisting({QStringLiteral("/usr/bin/xdg-open"), QStringLiteral("/bin/xdg-open")}), items};
    };
}

std::map<QString, Translator> builtInTable()
{
    auto both = [](const char *name) {
        return QStringList{QStringLiteral("/bin/") + QLatin1String(name),
                           QStringLiteral("/usr/bin/") + QLatin1String(name)};
    };
    std::map<QString, Translator> table;
    table[QStringLiteral("/bin/rm")] = passThrough(both("rm"));
    table[QStringLiteral("/bin/mv")] = noClobber(both("mv"));
    table[QStringLiteral("/bin/cp")] = noClobber(both("cp"));
    table[QStringLiteral("/bin/mkdir")] = passThrough(both("mkdir"));
    table[QStringLiteral("/bin/chmod")] = passThrough(both("chmod"));
    table[QStringLiteral("/usr/sbin/chown")] = chown();
    table[QStringLiteral("/usr/bin/touch")] = passThrough(both("touch"));
    table[QStringLiteral("/usr/bin/killall")] = passThrough(both("killall"));
    table[QStringLiteral("/bin/ps")] = passThrough(both("ps"));
    table[QStringLiteral("/usr/bin/ditto")] = inProcess(QStringLiteral("ditto"));
    table[QStringLiteral("/usr/sbin/diskutil")] = inProcess(QStringLiteral("diskutil"));
    table[QStringLiteral("/usr/bin/open")] = opener();
    // Disk images are written and verified by the suite's own image library, in the tool program.
    table[QStringLiteral("/usr/bin/hdiutil")] = inProcess(QStringLiteral("hdiutil"));
    // The old service manager and the search index have no counterpart here: calls are refused like calls of
    // a missing tool. The launch-agent layer installs its own service-manager entry.
    table[QStringLiteral("/bin/launchctl")] = unavailable();
    table[QStringLiteral("/usr/bin/mdfind")] = unavailable();
    // The encoding cluster's settings tool belongs to a cluster that does not run here.
    table[QStringLiteral("/usr/sbin/qmasterprefs")] = unavailable();
    return table;
}

std::mutex g_toolsMutex;

std::map<QString, Translator> &table()
{
    static std::map<QString, Translator> t = builtInTable();
    return t;
}

std::optional<Translator> entry(const QString &path)
{
    std::lock_guard lock(g_toolsMutex);
    const auto it = table().find(path);
    if (it == table().end())
        return std::nullopt;
    return it->second;
}

} // namespace

SystemTools::Command SystemTools::resolve(const QString &path, const QStringList &arguments)
{
    if (const auto translator = entry(path)) {
        if (const auto command = (*translator)(arguments))
            return *command;
        // Not available here: a program that cannot exist, so that the call is refused like a missing tool.
        return Command{QString(), arguments};
    }
    return Command{path, arguments};
}

bool SystemTools::hasEntry(const QString &path)
{
    return entry(path).has_value();
}

QString SystemTools::programForPath(const QString &path)
{
    return resolve(path, {}).program;
}

void SystemTools::setEntry(const QString &path, Translator translator)
{
    std::lock_guard lock(g_toolsMutex);
    table()[path] = std::move(translator);
}

void SystemTools::removeEntry(const QString &path)
{
    std::lock_guard lock(g_toolsMutex);
    table().erase(path);
}

void SystemTools::setTable(std::map<QString, Translator> newTable)
{
    std::lock_guard lock(g_toolsMutex);
    table() = std::move(newTable);
}

void SystemTools::resetTable()
{
    std::lock_guard lock(g_toolsMutex);
    table() = builtInTable();
}

QString SystemTools::firstExisting(const QStringList &candidates)
{
    for (const QString &c : candidates) {
        if (!c.isEmpty() && QFileInfo::exists(c))
            return c;
    }
    return candidates.isEmpty() ? QString() : candidates.first();
}

QString SystemTools::toolProgram()
{
    const QString name = QStringLiteral("tw_systool");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QStringList candidates;
    // Beside the running program or in its bundle: as trustworthy as the program itself.
    if (!self.isEmpty())
        candidates << QFileInfo(self).path() + QLatin1Char('/') + name;
    const QString inBundle = Bundle::mainBundle().pathForAuxiliaryExecutable(name);
    if (!inBundle.isEmpty())
        candidates << inBundle;
    // Installed once for all programs, at the place chosen when building (never one named by the environment).
    candidates << QStringLiteral(TW_LOCAL_ROOT_DEFAULT "/libexec/") + name;
    // The build tree's copy, only for a program of that same build tree.
    const QString buildRoot = QStringLiteral(TW_BUILD_ROOT);
    if (!buildRoot.isEmpty() && self.startsWith(buildRoot + QLatin1Char('/')))
        candidates << QStringLiteral(TW_SYSTEM_HELPER_DIR) + QLatin1Char('/') + name;
    return firstExisting(candidates);
}

} // namespace platform
