#pragma once

#include <QString>

namespace launcher::testing {

struct BundleFixture
{
    QString name;       // CFBundleName; empty leaves the key out
    QString identifier; // CFBundleIdentifier
    QString group;      // TWGroupName of the marker; empty leaves the key out
    QString description;
    enum class Marker { Resources, Contents, None } marker = Marker::Resources;
    QString updatesGroup; // TWGroupName of Contents/TWUpdates.plist; empty: no such file
};

// Writes an application bundle folder as the suite's build lays it out.
void makeBundle(const QString &path, const BundleFixture &bundle);

} // namespace launcher::testing
