#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// An application bundle: <Name>.app/Contents/{MacOS/<exe>, Resources/, Info.plist}. A program that does not
// live in a bundle (a test, a bare tool) is its own folder: the folder of the executable, with no Info.plist.
class Bundle
{
public:
    explicit Bundle(const QString &bundlePath);

    // The bundle of the running program.
    static const Bundle &mainBundle();
    // Tests pretend to run from inside a bundle; an empty path restores the real one.
    static void setMainBundlePathForTesting(const QString &bundlePath);
    // A bundle at a path, none when the folder does not exist.
    static std::optional<Bundle> bundleWithPath(const QString &path);
    // The bundle folder that holds an executable path, or its folder when it is not in a bundle.
    static QString bundlePathForExecutable(const QString &executablePath);

    bool isApplicationBundle() const; // has a Contents folder
    QString bundlePath() const { return m_path; }
    QString contentsPath() const;
    QString resourcePath() const;
    QString executablePath() const;
    QString infoPlistPath() const;
    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString &key) const;
    QString bundleIdentifier() const;
    // CFBundleName, else the folder name without ".app".
    QString name() const;
    QString version() const;      // CFBundleVersion
    QString shortVersion() const; // CFBundleShortVersionString

    // Resources/<name>.<type> (or <name> when type is empty); empty when it does not exist.
    QString pathForResource(const QString &name, const QString &type) const;
    // The bundle's icon: Resources/ followed by its "CFBundleIconFile" (with ".svg" or ".png" added when the key
    // names it without an extension); empty when there is none.
    QString iconPath() const;
    // Contents/MacOS/<name>; empty when it does not exist.
    QString pathForAuxiliaryExecutable(const QString &name) const;

private:
    QString m_path;
    QString m_executableOverride;
    // Read once on first use; shared by copies and safe to fill from any thread.
    struct InfoCache
    {
        std::once_flag once;
        QVariantMap info;
    };
    std::shared_ptr<InfoCache> m_info = std::make_shared<InfoCache>();
};

} // namespace platform
