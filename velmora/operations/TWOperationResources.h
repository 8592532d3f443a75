#pragma once

#include <QString>

// Resources of the movie operations ("metadata.plist", the colour profiles): shipped in the main
// program's bundle; the copy beside the sources stands in when the bundle has none (tests, tools).
class TWOperationResources
{
public:
    // The path of name.type, or empty when neither place has it.
    static QString pathForResource(const QString &name, const QString &type);
};
