/*
 * Finds a resource file by trying the main bundle and then the directory compiled in as
 * TW_OPERATIONS_RESOURCE_DIR, accepting a path only when it names an existing regular file.
 */
#include "TWOperationResources.h"

#include "Bundle.h"

#include <QFileInfo>

QString TWOperationResources::pathForResource(const QString &name, const QString &type)
{
    const QString inBundle = platform::Bundle::mainBundle().pathForResource(name, type);
    if (!inBundle.isEmpty() && QFileInfo(inBundle).isFile())
        return inBundle;
    // The macro has to be a string literal, as it is joined to the slash at compile time. An empty
    // type adds no dot.
    const QString inSources = QStringLiteral(TW_OPERATIONS_RESOURCE_DIR "/") + name
                              + (type.isEmpty() ? QString() : QStringLiteral(".") + type);
    return QFileInfo(inSources).isFile() ? inSources : QString();
}
