/*
 * Writes small application bundle folders to disk for tests to scan. makeBundle turns one
 * BundleFixture into property lists under Contents and sends each through writePlist, which
 * creates the folder first.
 */
#include "LauncherFixtures.h"

#include "PropertyList.h"

#include <QDir>
#include <QVariantMap>

namespace launcher::testing {

namespace {
void writePlist(const QString &path, const QVariantMap &values)
{
    // Taking sections 0 to -2 drops the file name: "/a/Contents/Info.plist" gives "/a/Contents".
    // This creates Resources, which makeBundle does not make itself.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    platform::PropertyList::writeFile(values, path);
}
} // namespace

void makeBundle(const QString &path, const BundleFixture &bundle)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), bundle.identifier},
                     {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")}};
    if (!bundle.name.isEmpty())
        info.insert(QStringLiteral("CFBundleName"), bundle.name);
    writePlist(path + QStringLiteral("/Contents/Info.plist"), info);
    QVariantMap marker;
    if (!bundle.group.isEmpty())
        marker.insert(QStringLiteral("TWGroupName"), bundle.group);
    if (!bundle.description.isEmpty())
        marker.insert(QStringLiteral("TWAppDescription"), bundle.description);
    // Marker::None matches neither branch, so the group and description gathered above are then
    // written nowhere.
    if (bundle.marker == BundleFixture::Marker::Resources)
        writePlist(path + QStringLiteral("/Contents/Resources/TWApp.plist"), marker);
    else if (bundle.marker == BundleFixture::Marker::Contents)
        writePlist(path + QStringLiteral("/Contents/TWApp.plist"), marker);
    if (!bundle.updatesGroup.isEmpty())
        writePlist(path + QStringLiteral("/Contents/TWUpdates.plist"),
                   {{QStringLiteral("TWGroupName"), bundle.updatesGroup}});
}

} // namespace launcher::testing
