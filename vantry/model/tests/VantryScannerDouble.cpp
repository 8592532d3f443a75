// A stand-in frame scanner for Vantry's tests, taking the frame scanner's thirteen arguments. What it does is
// chosen by the environment variable VANTRY_DOUBLE:
//   ok        reports every frame of its stretch (25 frames a second; a frame number that is a
//             multiple of 10 gets "Blacks too low (12, 3.00%)"), then frameProcessingFinished
//   err       writes "ERR:" and the reason in two pieces, then exits with status 1
//   crash     reports two frames, then ends by SIGSEGV
//   nofinish  reports its frames, then exits with status 0 without its end
//   wait      reports one frame, then waits to be ended
//   failed    sends frameProcessingFailedWithError: and exits
// Each started process appends its arguments, one line, to the file VANTRY_DOUBLE_LOG when that is set.
#include "NamedConnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QByteArray mode = qgetenv("VANTRY_DOUBLE");
    if (const QByteArray log = qgetenv("VANTRY_DOUBLE_LOG"); !log.isEmpty()) {
        QFile file(QString::fromLocal8Bit(log));
        if (file.open(QIODevice::Append))
            file.write(arguments.mid(1).join(QLatin1Char(' ')).toUtf8() + '\n');
    }
    if (mode == "err") {
        std::fputs("some progress\nERR:Unable to load", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fputs(" movie\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    if (arguments.size() < 14)
        return 2;
    auto lookup
        = platform::NamedConnection::lookUp(QStringLiteral("Vantry - ") + arguments[1], std::chrono::seconds(30));
    if (!lookup.connection) {
        std::fputs("ERR:Unable to connect to owning process\n", stdout);
        return 1;
    }
    platform::NamedConnection &connection = *lookup.connection;
    QString error;
    // The test movies run at 25 frames a second.
    const qint64 scale = std::max<qint64>(arguments[4].toLongLong(), 1);
    const qint64 start = (arguments[2].toLongLong() * 25 + scale - 1) / scale;
    const qint64 end = (arguments[3].toLongLong() * 25 + scale - 1) / scale;
    const qint64 last = mode == "crash" ? std::min(end, start + 2) : (mode == "wait" ? start + 1 : end);
    if (mode == "failed") {
        connection.send(
            QStringLiteral("frameProcessingFailedWithError:"),
            QVariantMap{{QStringLiteral("description"), QStringLiteral("The movie's frames could not be read.")},
                        {QStringLiteral("failureReason"), QStringLiteral("decoder failed")}},
            error);
        return 0;
    }
    for (qint64 frame = start; frame < last; ++frame) {
        QVariantMap report{{QStringLiteral("frame"), frame},
                           {QStringLiteral("timecode"),
                            QStringLiteral("00:00:%1:%2")
                                .arg(frame / 25, 2, 10, QLatin1Char('0'))
                                .arg(frame % 25, 2, 10, QLatin1Char('0'))},
                           {QStringLiteral("val"), frame * scale / 25},
                           {QStringLiteral("timescale"), scale}};
        if (frame % 10 == 0)
            report.insert(QStringLiteral("errors"), QStringList{QStringLiteral("Blacks too low (12, 3.00%)")});
        if (!connection.send(QStringLiteral("frameProcessed:"), report, error))
            return 3;
    }
    if (mode == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (mode == "wait") {
        for (;;)
            pause();
    }
    if (mode != "nofinish")
        connection.send(QStringLiteral("frameProcessingFinished"), QVariant(), error);
    return 0;
}
