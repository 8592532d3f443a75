#include "LauncherFixtures.h"

#include "PropertyList.h"

#include <QDir>
#include <QVariantMap>

namespace launcher::testing {

namespace {
void writePlist(const QString &path, const QVariantMap &values)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    platform::PropertyList::writeFile(values, path);
}
} // namespace

void makeBundle(const QString &path, const BundleSpec &spec)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), spec.identifier},
                     {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")}};
    if (!spec.name.isEmpty())
        info.insert(QStringLiteral("CFBundleName"), spec.name);
    writePlist(path + QStringLiteral("/Contents/Info.plist"), info);
    QVariantMap marker;
    if (!spec.group.isEmpty())
        marker.insert(QStringLiteral("TWGroupName"), spec.group);
    if (!spec.description.isEmpty())
        marker.insert(QStringLiteral("TWAppDescription"), spec.description);
    if (spec.marker == BundleSpec::Marker::Resources)
        writePlist(path + QStringLiteral("/Contents/Resources/TWApp.plist"), marker);
    else if (spec.marker == BundleSpec::Marker::Contents)
        writePlist(path + QStringLiteral("/Contents/TWApp.plist"), marker);
    if (!spec.updatesGroup.isEmpty())
        writePlist(path + QStringLiteral("/Contents/TWUpdates.plist"),
                   {{QStringLiteral("TWGroupName"), spec.updatesGroup}});
}

} // namespace launcher::testing
