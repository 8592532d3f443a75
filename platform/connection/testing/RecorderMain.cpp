// tw_connection_recorder <name> --until <selector> <selector>...: publishes <name>, takes the listed
// messages, prints "ready" once published and "<count> messages" when <selector> has arrived, then ends.
#include "ConnectionRecorder.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 5 || arguments[2] != QLatin1String("--until")) {
        std::fprintf(stderr, "usage: tw_connection_recorder <name> --until <selector> <selector>...\n");
        return 2;
    }
    const QString until = arguments[3];
    platform::ConnectionRecorder recorder(arguments.mid(4));
    long long count = 0;
    recorder.setObserver([&](const platform::ConnectionRecorder::Message &message) {
        ++count;
        const bool last = message.selector == until;
        recorder.clear();
        if (last) {
            std::printf("%lld messages\n", count);
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    QString errorText;
    if (!recorder.registerName(arguments[1], errorText)) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
