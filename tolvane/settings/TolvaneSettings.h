#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace tolvane {

// The keys of Tolvane's preference domain, as its window writes them and its agent reads them.
namespace keys {
inline const QString watchQmaster = QStringLiteral("watchQmaster");
inline const QString watchFCPRenders = QStringLiteral("watchFCPRenders");
inline const QString watchAvidRenders = QStringLiteral("watchAvidRenders");
inline const QString watchPremiereRenders = QStringLiteral("watchPremiereRenders");
inline const QString watchAMEQueue = QStringLiteral("watchAMEQueue");
inline const QString watchFolders = QStringLiteral("watchFolders");
inline const QString notifyGrowl = QStringLiteral("notifyGrowl");
inline const QString notifySound = QStringLiteral("notifySound");
inline const QString notifyFinder = QStringLiteral("notifyFinder");
inline const QString notifyQuickTime = QStringLiteral("notifyQuickTime");
inline const QString notifySendToApp = QStringLiteral("notifySendToApp");
inline const QString sendToAppPath = QStringLiteral("sendToAppPath");
inline const QString notifyEmail = QStringLiteral("notifyEmail");
inline const QString notifyText = QStringLiteral("notifyText");
inline const QString onlyWhenInactive = QStringLiteral("onlyWhenInactive");
inline const QString logoutAction = QStringLiteral("logoutAction");
inline const QString emailFromAddress = QStringLiteral("emailFromAddress");
inline const QString emailToAddress = QStringLiteral("emailToAddress");
inline const QString emailServer = QStringLiteral("emailServer");
inline const QString emailPort = QStringLiteral("emailPort");
inline const QString emailUseAuth = QStringLiteral("emailUseAuth");
inline const QString emailUseTLS = QStringLiteral("emailUseTLS");
inline const QString emailAccountName = QStringLiteral("emailAccountName");
// The relay ports tried in order (a list of numbers); the mail sender's own list when missing.
inline const QString emailRelayPorts = QStringLiteral("emailRelayPorts");
inline const QString txtMessagePhoneNumber = QStringLiteral("txtMessagePhoneNumber");
inline const QString selectedTextCarrier = QStringLiteral("selectedTextCarrier");
inline const QString lastRunVersion = QStringLiteral("lastRunVersion");
inline const QString emailPassword = QStringLiteral("emailPassword");
// The passphrases of the two encrypted values: settings whose defaults live in the resource file.
inline const QString phoneNumberPassphrase = QStringLiteral("txtMessagePhoneNumberPassphrase");
inline const QString emailPasswordPassphrase = QStringLiteral("emailPasswordPassphrase");
} // namespace keys

// Tolvane's settings file, "com.tarnwell.Tolvane.plist" in the user's Preferences folder, as both programs meet
// through it. Tolvane writes it through its user defaults; the agent never writes it and reads the whole file again
// at every lookup, so a change is seen at the next question. A file that cannot be read has no keys.
//
// Every reader takes the integer value of whatever is stored (a numeric text counts as its number); "on" is the
// integer value 1, and a missing "notifyGrowl" or "notifySound" counts as on.
//
// Stateless; callable from any thread.
class TolvaneSettings
{
public:
    static constexpr const char *kDomain = "com.tarnwell.Tolvane";
    static constexpr const char *kHelperIdentifier = "com.tarnwell.TolvaneHelper";
    static constexpr const char *kLaunchAgentLabel = "com.tarnwell.Tolvane";
    static constexpr const char *kConfigUpdateNotification = "TWTolvaneConfigUpdate";
    // The carrier used when none is chosen.
    static constexpr const char *kDefaultCarrier = "att";

    static QString preferencePath();
    // The whole file, read now; empty when it is missing or unreadable.
    static QVariantMap readAll();
    static QVariant objectForKey(const QString &key);
    static qint64 integerForKey(const QString &key);
    static bool isOn(const QString &key);
    static QString stringForKey(const QString &key);
    static QByteArray dataForKey(const QString &key);
    static QStringList stringListForKey(const QString &key);

    // The settings application's bundle from a path inside it: everything up to and including the first ".app"
    // followed by "/Contents/"; empty when the path holds none.
    static QString settingsApplicationPath(const QString &pathInside);
    // "Contents/Resources" of that bundle; empty when there is none.
    static QString resourcesFolderForPath(const QString &pathInside);

    // The carrier table "carriers.plist" of a resources folder: carrier key → {"title", "domain"}.
    static QVariantMap carriers(const QString &resourcesFolder);

    enum class Passphrase { Invalid = 0, PhoneNumber, EmailPassword };
    // The setting's value when it holds a text, else the default of "TolvanePassphrases.plist" in the resources
    // folder; empty when neither has one.
    static QString passphrase(Passphrase which, const QString &resourcesFolder);

    // The decimal digits of a text, in order.
    static QString stripNonNumerals(const QString &text);
    // The stored form of a phone number: its digits' UTF-8 bytes encrypted with the phone passphrase (empty data
    // when there are no digits).
    static QByteArray encryptedPhoneNumber(const QString &text, const QString &resourcesFolder);
    // The digits of a stored phone number (the padding of the last cipher block dropped); empty when none.
    static QString phoneNumberDigits(const QByteArray &stored, const QString &resourcesFolder);
};

} // namespace tolvane
