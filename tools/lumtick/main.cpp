#include "Lumtick.h"

#include "EmbeddedInformationList.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

TW_EMBEDDED_INFORMATION_LIST("com.tarnwell.PellorinLumtick", "Lumtick")

int main(int argc, char **argv)
{
    // No application object: the tool needs no event loop, and its messages are named after it.
    QCoreApplication::setApplicationName(QStringLiteral("Lumtick"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    QByteArray output;
    const int status = lumtick::run(arguments, output);
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    return status;
}
