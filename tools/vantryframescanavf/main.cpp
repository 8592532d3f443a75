/*
 * Decodes the raw arguments from the local 8-bit encoding and exits with the status run returns.
 */
#include "VantryFrameScanAVF.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("VantryFrameScanAVF"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return vantryframescan::run(arguments);
}
