#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// One password item of the user's keychain: who it is for (service and account), what the keychain
// manager shows (label, and kind such as "application password") and the secret itself.
struct KeychainItem
{
    QString service;
    QString account;
    QString label; // empty: the service
    QString kind;
    QByteArray secret;
    // The programs allowed to read the secret without asking, as their paths. The Secret Service keeps no access
    // lists of its own: the paths are kept with the item and answered back, and nothing enforces them.
    QStringList trustedApplications = {};
};

// What to look for; an empty field matches any value.
struct KeychainQuery
{
    QString service;
    QString account;
    QString label;
    QString kind;
};

// The user's keychain: password items in the Secret Service of the session (gnome-keyring, KWallet...),
// reached through libsecret. Secrets are kept whole, whatever their length and bytes, and never written
// anywhere else: when no Secret Service answers, every call fails with Unavailable and nothing is stored.
//
// The calls block until the service answers (a locked keyring may ask the user to unlock it) and may be
// made from any thread. Several items can match a query; the first match is the oldest of them (items made
// within one second: by account, then label), the last match the newest.
class Keychain
{
public:
    enum class Status {
        Invalid = 0,
        Success,
        NotFound,      // no item matches
        DuplicateItem, // add: an item for exactly the same service and account exists (an empty service too)
        Unavailable,   // no Secret Service, a locked keyring that stayed locked, or a refused call
    };

    // Adds a new item; an item of the same service and account is left alone (DuplicateItem).
    static Status add(const KeychainItem &item, QString *error = nullptr);
    // The first item that matches, with its secret.
    static Status findFirst(const KeychainQuery &query, KeychainItem *item, QString *error = nullptr);
    // Replaces the secret of the first item that matches.
    static Status update(const KeychainQuery &query, const QByteArray &secret, QString *error = nullptr);
    // Deletes the first item that matches.
    static Status remove(const KeychainQuery &query, QString *error = nullptr);
    // Deletes the last item that matches.
    static Status removeLast(const KeychainQuery &query, QString *error = nullptr);
    // Replaces the trusted applications of the first item that matches; its secret stays.
    static Status setTrustedApplications(const KeychainQuery &query,
                                         const QStringList &applications,
                                         QString *error = nullptr);

    // The everyday forms: the secret of a service's account; storing updates that item or adds it.
    static std::optional<QByteArray> secret(const QString &service, const QString &account);
    static Status setSecret(const QString &service,
                            const QString &account,
                            const QByteArray &secret,
                            QString *error = nullptr);
};

} // namespace platform
