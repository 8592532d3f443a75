#pragma once

#include <QString>

// Linux keeps no crash reports of its own, so the suite writes one when a fatal signal ends the program:
// "<program>_<YYYY-MM-DD-HHMMSS>_<pid>.crash" in the user's "Logs/DiagnosticReports" folder (the local
// domain's when running as root), where the crash detection of the next start looks. The report is always a
// new file: nothing already at its name, a link included, is written through. The handler itself uses only
// async-signal-safe calls; everything it writes besides the time, the signal and the stack is prepared when the handler
// is installed. After writing, the signal goes on to the handler that was there before (or ends the program as it would
// have).
class TWCrashReportWriter
{
public:
    // Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. An empty program name takes the
    // main bundle's name; an empty folder the user's "Logs/DiagnosticReports". Installing again replaces
    // the prepared texts. False when the folder cannot be made.
    static bool install(const QString &programName = QString(), const QString &folder = QString());
    // Puts the previous handlers back.
    static void uninstall();
    static bool isInstalled();

    // The folder the reports go to by default.
    static QString defaultFolder();
    // The name the suite files a program's reports under: CFBundleName, else the executable's name.
    static QString programName();
};
