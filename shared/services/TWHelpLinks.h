#pragma once

#include <QString>
#include <QUrl>

// The web pages the help menus open. The hosts of the maker's web site and of its support site are settings
// of the build; the paths and query keys are fixed.
class TWHelpLinks
{
public:
    static QString makerSiteHost();
    static QString supportSiteHost();

    static QUrl makerHomePage();            // the maker's home page
    static QUrl suiteHomePage();            // "/corvina/" of the web site
    static QUrl supportPage();              // "/corvina/" of the support site
    static QUrl reportBugPage();            // "/corvina/bugreport?app=%@&version=%@"
    static QUrl suggestFeaturePage();       // "/corvina/featurerequest?app=%@"
    static QUrl analyticsInformationPage(); // what the usage analytics collect
    static QString userManualPath();        // the suite's manual in the local Library folder

    // The main bundle's "TWShortName", or "corvina".
    static QString shortName();
};
