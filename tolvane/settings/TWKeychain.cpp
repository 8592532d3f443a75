/*
 * Turns calls that name an item by up to four texts into platform::Keychain queries, and folds the
 * returned status into a bool, an optional or a list. Lookups by text go through firstMatch(),
 * while calls that hold a reference build a query from its attributes and search again, since
 * keychainItem() hands references out without their secret. Changing and deleting by text refuse a
 * call that names nothing before the keychain is reached. Passwords cross this boundary as UTF-8
 * bytes.
 */
#include "TWKeychain.h"

#include "Bundle.h"
#include "SystemLog.h"

#include <QCoreApplication>

using platform::Keychain;
using Status = platform::Keychain::Status;

namespace {

// The parameters run item, kind, user, host, but the query is filled host, user, item, kind. All
// four are strings, so the compiler would not notice a swap.
platform::KeychainQuery query(const QString &item,
                              const QString &itemKind,
                              const QString &username,
                              const QString &hostname)
{
    return {hostname, username, item, itemKind};
}

// Tests for null, not for empty: an empty but non-null text counts as given. Since null texts are
// left out of a search, a query of four nulls would have nothing to narrow it.
bool allNull(const QString &item, const QString &itemKind, const QString &username, const QString &hostname)
{
    return item.isNull() && itemKind.isNull() && username.isNull() && hostname.isNull();
}

// The query that finds exactly the item of a reference.
platform::KeychainQuery queryFor(const TWKeychainItemRef &itemRef)
{
    return {itemRef.service, itemRef.account, itemRef.label, itemRef.kind};
}

// The text must contain %1, which receives the status as a number.
void logStatus(const char *what, Status status)
{
    platform::SystemLog::write(QString::fromLatin1(what).arg(static_cast<int>(status)));
}

// The first item that matches, with its secret; none also when nothing is given.
std::optional<platform::KeychainItem> firstMatch(const QString &item,
                                                 const QString &itemKind,
                                                 const QString &username,
                                                 const QString &hostname)
{
    if (allNull(item, itemKind, username, hostname))
        return std::nullopt;
    platform::KeychainItem found;
    const Status status = Keychain::findFirst(query(item, itemKind, username, hostname), &found);
    // Only an unavailable keychain is logged here. Other failures, such as finding no match, give
    // none silently.
    if (status == Status::Unavailable)
        logStatus("status %1 from the keychain search", status);
    if (status != Status::Success)
        return std::nullopt;
    return found;
}

} // namespace

bool TWKeychain::checkForExistenceOfKeychainItem(const QString &item,
                                                 const QString &itemKind,
                                                 const QString &username,
                                                 const QString &hostname)
{
    // Four null texts therefore answer false.
    return keychainItem(item, itemKind, username, hostname).has_value();
}

std::optional<TWKeychainItemRef> TWKeychain::keychainItem(const QString &item,
                                                          const QString &itemKind,
                                                          const QString &username,
                                                          const QString &hostname)
{
    std::optional<platform::KeychainItem> found = firstMatch(item, itemKind, username, hostname);
    // The search brings the secret along; it is wiped from this copy so that a reference can be
    // passed around without it.
    if (found)
        found->secret.clear();
    return found;
}

std::optional<QString> TWKeychain::getPasswordFromKeychainItem(const QString &item,
                                                               const QString &itemKind,
                                                               const QString &username,
                                                               const QString &hostname)
{
    const std::optional<platform::KeychainItem> found = firstMatch(item, itemKind, username, hostname);
    // An item with an empty secret looks the same to the caller as no item at all.
    if (!found || found->secret.isEmpty())
        return std::nullopt;
    // Reverses the toUtf8() used when storing: "é" is kept as two bytes and comes back as one
    // character.
    return QString::fromUtf8(found->secret);
}

std::optional<QString> TWKeychain::getPasswordFromSecKeychainItemRef(const TWKeychainItemRef &itemRef)
{
    TWKeychainItemRef found;
    // The item is looked up afresh by its attributes, so the secret is the current one, and a
    // reference whose item has since been removed may end in an error.
    const Status status = Keychain::findFirst(queryFor(itemRef), &found);
    // Unlike the search by texts, every failure is logged here, a missing item included, because a
    // reference stands for an item found before.
    if (status != Status::Success) {
        logStatus("Error = %1", status);
        return std::nullopt;
    }
    if (found.secret.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(found.secret);
}

bool TWKeychain::addKeychainItem(const QString &item,
                                 const QString &itemKind,
                                 const QString &username,
                                 const QString &password,
                                 const QString &hostname)
{
    return addKeychainItem(item, itemKind, username, password, hostname, {});
}

bool TWKeychain::addKeychainItem(const QString &item,
                                 const QString &itemKind,
                                 const QString &username,
                                 const QString &password,
                                 const QString &hostname,
                                 const QStringList &additionalApplications)
{
    // Filled in the order host, user, item, kind, secret, which differs from the parameter order.
    platform::KeychainItem newItem{hostname, username, item, itemKind, password.toUtf8()};
    // With an empty list the field keeps its default, so the calling application is not recorded
    // either.
    if (!additionalApplications.isEmpty())
        newItem.trustedApplications = QStringList{callingApplicationPath()} + additionalApplications;
    const Status status = Keychain::add(newItem);
    if (status != Status::Success) {
        logStatus("Error creating new item: %1", status);
        return false;
    }
    return true;
}

bool TWKeychain::modifyKeychainItem(const QString &item,
                                    const QString &itemKind,
                                    const QString &username,
                                    const QString &hostname,
                                    const QString &newPassword)
{
    if (allNull(item, itemKind, username, hostname))
        return false;
    // The texts only select the item; the new password is the one value handed over to be changed.
    const Status status = Keychain::update(query(item, itemKind, username, hostname), newPassword.toUtf8());
    if (status == Status::Success)
        return true;
    // Finding nothing is an ordinary answer, so it gives false without a log entry.
    if (status != Status::NotFound)
        logStatus("Error modifying item: %1", status);
    return false;
}

bool TWKeychain::deleteKeychainItem(const QString &item,
                                    const QString &itemKind,
                                    const QString &username,
                                    const QString &hostname)
{
    if (allNull(item, itemKind, username, hostname))
        return false;
    const Status status = Keychain::removeLast(query(item, itemKind, username, hostname));
    // Having nothing to delete counts as success, so a caller can repeat the call without checking
    // first.
    if (status == Status::Success || status == Status::NotFound)
        return true;
    logStatus("Error deleting item: %1", status);
    return false;
}

bool TWKeychain::deleteAllKeychainItems(const QString &item, const QString &itemKind)
{
    if (item.isNull() && itemKind.isNull())
        return false;
    // User and host stay null and so are left out, which makes the query match the items of every
    // account and host.
    const platform::KeychainQuery q = query(item, itemKind, QString(), QString());
    // One at a time until none is left (or the keychain stops answering).
    while (Keychain::remove(q) == Status::Success) {
    }
    // The result says only that a label or kind was given: an error ends the loop just as running
    // out of items does.
    return true;
}

void TWKeychain::addTrustedAppAtPath(const QString &path, const TWKeychainItemRef &itemRef)
{
    // Logged before the change below, which replaces the list, so the log keeps the earlier
    // applications.
    platform::SystemLog::write(
        QStringLiteral("apps: %1").arg(trustedAppsForItemRef(itemRef).join(QStringLiteral(", "))));
    platform::SystemLog::write(QStringLiteral("app path: %1").arg(path));
    Keychain::setTrustedApplications(queryFor(itemRef), {path});
}

QStringList TWKeychain::trustedAppsForItemRef(const TWKeychainItemRef &itemRef)
{
    TWKeychainItemRef found;
    // An empty list can mean that no item was found or that the item has no trusted applications.
    if (Keychain::findFirst(queryFor(itemRef), &found) != Status::Success)
        return {};
    return found.trustedApplications;
}

QStringList TWKeychain::certificateNames()
{
    return {};
}

QString TWKeychain::callingApplicationPath()
{
    const QString bundle = platform::Bundle::mainBundle().bundlePath();
    // applicationFilePath() needs an existing QCoreApplication, so without a bundle this must be
    // called after the application object is created.
    return bundle.isEmpty() ? QCoreApplication::applicationFilePath() : bundle;
}
