/*
 * Builds small application bundles for the installer tests and reads back what became of them.
 * makeBundle writes the version both into Info.plist and into a hidden file; versionOf reads it
 * back from the plist, and trashed finds bundles that have ended up in the Trash.
 */
#pragma once

#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

namespace perrimottest {

// The selectors the tests hand to the recorder that plays the task server.
inline const QStringList serverProtocol{QStringLiteral("incrementRemoteProgress"),
                                        QStringLiteral("postFinishedTask"),
                                        QStringLiteral("postErrorString:userInfo:"),
                                        QStringLiteral("postError:forApp:")};

// Writes an application bundle: Info.plist with the identifier and version, an executable and a hidden file.
inline void makeBundle(const QString &path,
                       const QString &version,
                       const QByteArray &executable,
                       const QString &identifier = QStringLiteral("com.tarnwell.Fixture"))
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
    // Both values go into the XML unescaped, so they must not hold characters that XML reserves,
    // such as an ampersand.
    const QString plist = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         "<key>CFBundleIdentifier</key><string>%1</string>"
                                         "<key>CFBundleName</key><string>Fixture</string>"
                                         "<key>CFBundleExecutable</key><string>Fixture</string>"
                                         "<key>CFBundleVersion</key><string>%2</string></dict></plist>\n")
                              .arg(identifier, version);
    // A failed ASSERT returns from this helper alone; the failure is recorded, but the caller
    // carries on.
    ASSERT_TRUE(testsupport::writeFile(path + QStringLiteral("/Contents/Info.plist"), plist.toUtf8()));
    ASSERT_TRUE(testsupport::writeFile(path + QStringLiteral("/Contents/MacOS/Fixture"), executable));
    ASSERT_TRUE(testsupport::writeFile(path + QStringLiteral("/Contents/Resources/.state"), version.toUtf8()));
}

inline QString versionOf(const QString &bundle)
{
    const std::optional<QVariant> plist
        = platform::PropertyList::readFile(bundle + QStringLiteral("/Contents/Info.plist"));
    // When there is no plist value, or the key is absent, the empty variant turns into an empty
    // string.
    return plist.value_or(QVariant()).toMap().value(QStringLiteral("CFBundleVersion")).toString();
}

// The items of the Trash that carry the name (the Trash may number them).
inline QStringList trashed(const QString &name)
{
    QStringList found;
    QDirIterator it(TWLocalPaths::trashDirectory(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // chopped(4) takes off .app, so a search for Fixture.app also finds Fixture 2.app. The
        // name passed in must therefore include the extension.
        if (info.fileName().startsWith(name.chopped(4)) && info.fileName().endsWith(QLatin1String(".app")))
            found << info.filePath();
    }
    return found;
}

} // namespace perrimottest
