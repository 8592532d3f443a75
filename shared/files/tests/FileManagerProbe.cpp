// A small program for the tests: one file operation as whoever runs it, with an authorizer that refuses and
// counts how often a password would have been asked for.
//   tw_files_probe move|copy <from> <to>
//   tw_files_probe create <path>
// Prints "YES" or "NO", then "asked <count>".
#include "PrivilegeTesting.h"
#include "TWFileManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    auto authorizer = std::make_shared<privtest::FakeAuthorizer>(false);
    platform::PrivilegedAccess::setAuthorizer(authorizer);
    bool answer = false;
    if (args.size() == 3 && args[0] == QLatin1String("move"))
        answer = TWFileManager::moveFile(args[1], args[2]);
    else if (args.size() == 3 && args[0] == QLatin1String("copy"))
        answer = TWFileManager::copyFile(args[1], args[2]);
    else if (args.size() == 2 && args[0] == QLatin1String("create"))
        answer = TWFileManager::createEmptyFile(args[1]);
    else
        return 2;
    std::printf("%s\nasked %d\n", answer ? "YES" : "NO", authorizer->requests);
    return 0;
}
