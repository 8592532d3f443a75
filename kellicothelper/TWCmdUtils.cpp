/*
 * Asks getcwd for the working directory and decodes it as UTF-8.
 */
#include "TWCmdUtils.h"

#include <unistd.h>

QString TWCmdUtils::applicationPath()
{
    char buffer[1024] = {};
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return QString::fromUtf8(buffer);
}
