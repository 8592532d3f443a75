#pragma once

#include "Keychain.h"

#include <QString>
#include <QStringList>

#include <optional>

// A keychain item as the operations hand it around: its attributes, without its secret.
using TWKeychainItemRef = platform::KeychainItem;

// Password items of the user's keychain (platform::Keychain) addressed by up to four texts: the item (its label),
// its kind (description), the user name (account) and the host name (service). A null text is left out of the
// search or of the new item. Operations on one item take the first match; deleting takes the last. Secrets are
// read whole, whatever their length.
//
// The Secret Service keeps no access lists: the applications trusted to read an item are kept with it as paths and
// answered back, and nothing enforces them. It keeps no certificates either: certificateNames() answers an empty
// list. Without a Secret Service nothing is stored anywhere.
//
// Stateless; callable from any thread (calls wait for the keychain).
class TWKeychain
{
public:
    TWKeychain() = delete;

    static bool checkForExistenceOfKeychainItem(const QString &item,
                                                const QString &itemKind,
                                                const QString &username,
                                                const QString &hostname);
    // None when nothing matches, and when all four texts are null.
    static std::optional<TWKeychainItemRef> keychainItem(const QString &item,
                                                         const QString &itemKind,
                                                         const QString &username,
                                                         const QString &hostname);
    static std::optional<QString> getPasswordFromKeychainItem(const QString &item,
                                                              const QString &itemKind,
                                                              const QString &username,
                                                              const QString &hostname);
    // None for an item without a secret.
    static std::optional<QString> getPasswordFromSecKeychainItemRef(const TWKeychainItemRef &itemRef);

    static bool addKeychainItem(const QString &item,
                                const QString &itemKind,
                                const QString &username,
                                const QString &password,
                                const QString &hostname);
    // With additional applications the item trusts the calling application followed by each of them.
    static bool addKeychainItem(const QString &item,
                                const QString &itemKind,
                                const QString &username,
                                const QString &password,
                                const QString &hostname,
                                const QStringList &additionalApplications);
    static bool modifyKeychainItem(const QString &item,
                                   const QString &itemKind,
                                   const QString &username,
                                   const QString &hostname,
                                   const QString &newPassword);
    // False only when no text is given or the deletion fails.
    static bool deleteKeychainItem(const QString &item,
                                   const QString &itemKind,
                                   const QString &username,
                                   const QString &hostname);
    // Every item of that label and kind; true when at least one of the two is given.
    static bool deleteAllKeychainItems(const QString &item, const QString &itemKind);

    // Makes the application the only one trusted to read the item.
    static void addTrustedAppAtPath(const QString &path, const TWKeychainItemRef &itemRef);
    static QStringList trustedAppsForItemRef(const TWKeychainItemRef &itemRef);
    static QStringList certificateNames();

    // The calling application: the main bundle, else the program's own file.
    static QString callingApplicationPath();
};
