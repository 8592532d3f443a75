/*
 * Puts together the addresses of the help pages and the path of the manual. Each page function
 * picks one of the two hosts and a fixed path, adds a query for bug reports and feature requests,
 * and lets one helper join them.
 */
#include "TWHelpLinks.h"

#include "Bundle.h"
#include "TWLocalPaths.h"

namespace {

// Both texts go in with one arg call, which does not search inserted text for place markers, so a
// "%20" in the query stays as it is.
QUrl page(const QString &host, const QString &pathAndQuery)
{
    // The query is written as the pages expect it: the short name as it is, the version already escaped.
    return QUrl(QStringLiteral("http://%1%2").arg(host, pathAndQuery), QUrl::TolerantMode);
}

} // namespace

QString TWHelpLinks::makerSiteHost()
{
    // QStringLiteral takes a literal, so the build has to define the macro as a quoted string.
    return QStringLiteral(TW_MAKER_SITE_HOST);
}

QString TWHelpLinks::supportSiteHost()
{
    return QStringLiteral(TW_SUPPORT_SITE_HOST);
}

QString TWHelpLinks::shortName()
{
    const QString name
        = platform::Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("TWShortName")).toString();
    return name.isEmpty() ? QStringLiteral("corvina") : name;
}

QUrl TWHelpLinks::makerHomePage()
{
    return page(makerSiteHost(), QStringLiteral("/"));
}

QUrl TWHelpLinks::suiteHomePage()
{
    return page(makerSiteHost(), QStringLiteral("/corvina/"));
}

QUrl TWHelpLinks::supportPage()
{
    return page(supportSiteHost(), QStringLiteral("/corvina/"));
}

QUrl TWHelpLinks::reportBugPage()
{
    // Escaped so that a space or "&" cannot break the query: "2.0 b&1" becomes "2.0%20b%261".
    const QString version = QString::fromUtf8(QUrl::toPercentEncoding(platform::Bundle::mainBundle().shortVersion()));
    return page(supportSiteHost(), QStringLiteral("/corvina/bugreport?app=%1&version=%2").arg(shortName(), version));
}

QUrl TWHelpLinks::suggestFeaturePage()
{
    return page(supportSiteHost(), QStringLiteral("/corvina/featurerequest?app=%1").arg(shortName()));
}

QUrl TWHelpLinks::analyticsInformationPage()
{
    return page(makerSiteHost(), QStringLiteral("/support/posts/app_analytics_and_usage_data.html"));
}

QString TWHelpLinks::userManualPath()
{
    return TWLocalPaths::libraryDirectory(false) + QStringLiteral("/Documentation/Tarnwell/Corvina User Manual.pdf");
}
