// A small bundled program for the tests: reads and writes one preference, or tells where its bundle is.
//   TWDefaultsProbe write <domain|-> <key> <value>   (value written as a string; "-" is the program's own domain)
//   TWDefaultsProbe writeint <domain|-> <key> <integer>
//   TWDefaultsProbe read <domain|-> <key>
//   TWDefaultsProbe info
#include "Bundle.h"
#include "UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

using platform::UserDefaults;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("info")) {
        const platform::Bundle &b = platform::Bundle::mainBundle();
        std::printf("%s\n%s\n%s\n%s\n%s\n",
                    qPrintable(b.bundleIdentifier()),
                    qPrintable(b.bundlePath()),
                    qPrintable(b.executablePath()),
                    qPrintable(b.pathForResource(QStringLiteral("probe-resource"), QStringLiteral("txt"))),
                    qPrintable(UserDefaults::standardUserDefaults().domain()));
        return 0;
    }
    if (args.size() < 4)
        return 2;
    std::unique_ptr<UserDefaults> own;
    UserDefaults *defaults = &UserDefaults::standardUserDefaults();
    if (args.at(2) != QLatin1String("-")) {
        own = std::make_unique<UserDefaults>(args.at(2));
        defaults = own.get();
    }
    const QString key = args.at(3);
    if (args.at(1) == QLatin1String("read")) {
        std::printf("%s\n", qPrintable(defaults->stringForKey(key)));
        return 0;
    }
    if (args.size() < 5)
        return 2;
    if (args.at(1) == QLatin1String("write"))
        return defaults->setObject(args.at(4), key) ? 0 : 1;
    if (args.at(1) == QLatin1String("writeint"))
        return defaults->setInteger(args.at(4).toLongLong(), key) ? 0 : 1;
    return 2;
}
