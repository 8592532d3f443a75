// A small program for the log tests: opens a new log generation under the name "LogTest" and writes one line,
// so that every value of the logging switch is tried in a fresh process (once off, logging stays off for the
// rest of a process).
//   tw_log_probe [--as-user]   ("--as-user": as an ordinary user even when run by root)
#include "Machine.h"
#include "TWLog.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--as-user")))
        platform::Machine::setOverrides({[] { return false; }, {}, {}});
    TWLog::sharedController()->setAppName(QStringLiteral("LogTest"));
    TWLog::createNewLog();
    TWLog::appendLog(QStringLiteral("after switch"));
    TWLog::finishWriting();
    return 0;
}
