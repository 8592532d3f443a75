#include "Dovrin.h"

#include "EmbeddedInformationList.h"

#include <QCoreApplication>

TW_EMBEDDED_INFORMATION_LIST("com.tarnwell.Dovrin", "Dovrin")

int main(int argc, char **argv)
{
    // No application object: the tool needs no event loop, and its messages are named after it.
    QCoreApplication::setApplicationName(QStringLiteral("Dovrin"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return dovrin::run(arguments);
}
