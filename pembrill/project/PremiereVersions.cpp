/*
 * Goes through a folder's entries by name, opens the configuration file inside each match and
 * collects the product version found there. The overload without an argument only supplies the
 * local folder.
 */
#include "PremiereVersions.h"

#include "TWLocalPaths.h"
#include "TWXMLParser.h"
#include "XMLTree.h"

#include <QDir>

namespace pembrill {

QStringList TWPremiere::premiereVersions()
{
    return premiereVersions(TWLocalPaths::applicationDirectory(false));
}

QStringList TWPremiere::premiereVersions(const QString &applicationsFolder)
{
    QStringList versions;
    // Plain files are listed too; a file with a matching name has no configuration beneath it and
    // drops out at the null document test.
    const QStringList entries
        = QDir(applicationsFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &entry : entries) {
        if (!entry.startsWith(QLatin1String("Adobe Premiere "), Qt::CaseInsensitive))
            continue;
        const platform::XMLDocument document = platform::XMLDocument::fromFile(
            applicationsFolder + QLatin1Char('/') + entry + QStringLiteral("/Configuration/XManConfig.xml"));
        if (document.isNull())
            continue;
        const QString version = TWXMLParser::stringValueForQuery(
            QStringLiteral("./Configuration/VariableForExMan/Data[@key='ProductVersion']"), document);
        // A missing version adds nothing, so the result can be shorter than the number of matching
        // entries.
        if (!version.isNull())
            versions.append(version);
    }
    return versions;
}

} // namespace pembrill
