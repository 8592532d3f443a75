#pragma once

// One scripting command at a time to Premiere Pro: a script is written to "TW_Script.jsx" in the "Adobe Scripts"
// folder of the user's Documents (a numbered name when that file exists; no existing file is ever overwritten), the
// ExtendScript Toolkit runs it through "/usr/bin/open", and the script hands the command to Premiere Pro over
// BridgeTalk and waits up to 90 seconds for its answer; the script file is removed afterwards. Nothing comes back
// to the caller: every failure is logged and ends the operation quietly. Class operations only; they block their
// thread for seconds (3 after starting Premiere Pro, up to 30 for the run, 5 more after an export), so callers run
// them off the main thread.
//
// The outside pieces go through a replaceable environment: the run itself (by default through the table of system
// tools, which has no toolkit on this system: the run is then logged and skipped), the pauses and the alert. Tests
// replace them before calling and put them back afterwards; they are not changed while an operation runs.

#include <QString>
#include <QStringList>

#include <functional>

class TWPremiereEvents
{
public:
    struct Environment
    {
        // Runs a program to its end or the time-out.
        std::function<void(const QString &path, const QStringList &arguments, double timeoutSeconds)> runTask;
        std::function<void(double seconds)> pause;
        // An alert sheet without a parent window.
        std::function<void(const QString &message, const QString &informative)> alertSheet;
    };
    static Environment &environment();
    static void resetEnvironment();

    // Open an xmeml file in Premiere Pro; export the open project as xmeml to a path (then wait 5 seconds); open a
    // project. Launching allows starting Premiere Pro.
    static void openFCPXML(const QString &path);
    static void openFCPXML(const QString &path, bool shouldLaunch);
    static void exportFCPXML(const QString &path);
    static void exportFCPXML(const QString &path, bool shouldLaunch);
    static void openProject(const QString &path);
    static void openProject(const QString &path, bool shouldLaunch);

    // Runs one command (script text for Premiere Pro's scripting engine).
    static void executeScript(const QString &command, bool shouldLaunch);
    // Makes sure every installed version has its scripting marker file "extendscriptprqe.txt".
    static void createQeObject();
    // The running Premiere Pro's version cut to two parts ("6.0"); null when none runs or its version has one part.
    static QString runningPremiereVersion();

    // The command that calls a method of Premiere Pro's application object ("openFCPXML",
    // "project.exportFinalCutProXML", "openDocument") with a path, the path as a single-quoted script string.
    static QString commandForMethod(const QString &method, const QString &path);
    // The whole script for a command and a target version.
    static QString scriptForCommand(const QString &command, const QString &targetVersion);
    // A script string literal in the given quotes that reads back as the text, whatever it holds.
    static QString scriptStringLiteral(const QString &text, QChar quote);
};
