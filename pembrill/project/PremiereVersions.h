#pragma once

#include <QString>
#include <QStringList>

namespace pembrill {

// The installed Premiere Pro versions as Pembrill finds them: the local Applications folder's entries named
// "Adobe Premiere …" (any letter case), in listing order, each with the product version of its configuration
// file. Pembrill puts this behind the shared Premiere bridge at launch.
class TWPremiere
{
public:
    static QStringList premiereVersions();
    static QStringList premiereVersions(const QString &applicationsFolder);
};

} // namespace pembrill
