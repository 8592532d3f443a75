#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace platform {

// The one table of the system tools the programs run by their old paths ("/bin/mv", "/usr/bin/ditto",
// "/usr/sbin/diskutil", ...). Each entry turns a call into what really runs on this machine: the Linux
// tool with translated arguments, or the suite's own tool program ("tw_systool", which does zip archives,
// disk information and the like in-process). Paths that are not in the table run as they are.
// Tests replace entries, or the whole table.
class SystemTools
{
public:
    struct Command
    {
        QString program;
        QStringList arguments;
    };
    // Translates the arguments of a call; none when the tool is not available here.
    using Translator = std::function<std::optional<Command>(const QStringList &arguments)>;

    // What runs for a call. A path without an entry comes back unchanged.
    static Command resolve(const QString &path, const QStringList &arguments);
    // True when the table has an entry for the path.
    static bool hasEntry(const QString &path);
    // The program that runs in place of a table entry, for the existence and execute tests of callers.
    static QString programForPath(const QString &path);

    static void setEntry(const QString &path, Translator translator);
    static void removeEntry(const QString &path);
    // Replaces the whole table; the built-in one comes back with resetTable.
    static void setTable(std::map<QString, Translator> table);
    static void resetTable();

    // The suite's tool program: beside the running program or in its bundle, else the installed one in the
    // local domain chosen when building, else (for a program of the build tree) the build tree's.
    static QString toolProgram();
    // The first existing file among candidates, else the first candidate.
    static QString firstExisting(const QStringList &candidates);
};

} // namespace platform
