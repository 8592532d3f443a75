// A program that posts or observes distributed notifications, for tests that cross a process (and a user)
// boundary:
//   tw_notification_probe post <name> <object|-> [<user information: binary property list, base64>]
//     posts one notice and ends at once (status 1 and the reason on standard error when it could not);
//   tw_notification_probe observe <name|-> <object|-> <count> <timeoutMs>
//     prints "ready" once it observes, then one line per notice: name, object and the user information as
//     a base64 binary property list, separated by tabs; ends after <count> notices (status 0) or the time-out
//     (status 2); status 3 when it cannot observe.
#include "DistributedNotificationCenter.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using platform::DistributedNotificationCenter;

namespace {

QString argument(const QString &text)
{
    return text == QLatin1String("-") ? QString() : text;
}

int fail(const QString &why, int status)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    auto &center = DistributedNotificationCenter::defaultCenter();
    QString error;
    if (args.size() >= 3 && args[0] == QLatin1String("post")) {
        QVariantMap userInfo;
        if (args.size() > 3)
            userInfo = platform::PropertyList::fromData(QByteArray::fromBase64(args[3].toLatin1()))
                           .value_or(QVariant())
                           .toMap();
        if (!center.postNotificationName(args[1], argument(args[2]), userInfo, &error))
            return fail(error, 1);
        return 0;
    }
    if (args.size() == 5 && args[0] == QLatin1String("observe")) {
        const int count = args[3].toInt();
        int seen = 0;
        const auto token = center.addObserver(
            argument(args[1]),
            argument(args[2]),
            [&](const platform::DistributedNotification &notice) {
                const QByteArray info
                    = platform::PropertyList::toBinary(notice.userInfo).value_or(QByteArray()).toBase64();
                std::printf("%s\t%s\t%s\n", qPrintable(notice.name), qPrintable(notice.object), info.constData());
                std::fflush(stdout);
                if (++seen == count)
                    app.exit(0);
            },
            &error);
        if (!token)
            return fail(error, 3);
        std::printf("ready\n");
        std::fflush(stdout);
        QTimer::singleShot(args[4].toInt(), &app, [&app] { app.exit(2); });
        const int status = app.exec();
        center.removeObserver(token);
        return status;
    }
    return fail(QStringLiteral("usage: post <name> <object> [<info>] | observe <name> <object> <count> <ms>"), 64);
}
