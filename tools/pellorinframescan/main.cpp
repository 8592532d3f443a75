/*
 * Passes the whole command line on, program name first because run() expects the movie at index 1,
 * and returns its status.
 */
#include "EmbeddedInformationList.h"
#include "PellorinFrameScan.h"

#include <QCoreApplication>

TW_EMBEDDED_INFORMATION_LIST("com.tarnwell.PellorinFrameScan", "PellorinFrameScan")

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("PellorinFrameScan"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return pellorinframescan::run(arguments);
}
