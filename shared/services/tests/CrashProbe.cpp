// A bundled program for the crash tests. "crash" starts the bug reporter and then dies of SIGABRT (or of
// SIGSEGV with "segv"); "check" starts the bug reporter and prints the crash report it found, if any.
#include "TWBugReporter.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("check")) {
        const std::optional<QString> report = TWBugReporter::checkForCrashes();
        std::printf("%s\n", report ? qPrintable(*report) : "none");
        TWBugReporter::startBugReporter();
        return 0;
    }
    TWBugReporter::startBugReporter();
    if (mode == QLatin1String("segv"))
        std::raise(SIGSEGV);
    else if (mode == QLatin1String("crash"))
        std::raise(SIGABRT);
    TWBugReporter::stopBugReporter();
    return 0;
}
