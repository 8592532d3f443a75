/*
 * Exercises TWKeychain against a real Secret Service and reads the passwords back a second way,
 * through the secret-tool program, so that an error shared by TWKeychain's writing and reading
 * would still show. One test covers storing, finding and trusted applications, the other the life
 * of an item from refused change to deletion. Both work on the session's keyring and skip
 * themselves when the environment says there is none.
 */
#include "TWKeychain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would run on. The do/while makes it a
// single statement that takes a semicolon.
#define REQUIRE_KEYRING() \
    do { \
        if (!qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE")) \
            GTEST_SKIP() << "no Secret Service on this bus (gnome-keyring-daemon could not start)"; \
    } while (false)

const QString kKind = QStringLiteral("Email password");

// What the desktop's own tool finds by label and account: the independent reader of our items.
QByteArray secretTool(const QString &label, const QString &account)
{
    const testsupport::ProcessResult r = testsupport::run(
        QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("label"), label, QStringLiteral("account"), account});
    // A failed lookup gives empty bytes, so a missing item compares as empty.
    return r.exitCode == 0 ? r.standardOutput : QByteArray();
}

} // namespace

// Passwords of any length and script come back whole, to us and to secret-tool; the item is found by its label,
// kind and account together, and keeps the applications it trusts.
TEST(TWKeychain, PasswordsAreKeptWholeAndFoundByTheirAttributes)
{
    REQUIRE_KEYRING();
    QString longPassword;
    // The letters run from a to z and start again at i = 26, ending with "r" at i = 1499. A
    // password cut short or joined wrongly therefore differs from the original.
    for (int i = 0; i < 1500; ++i)
        longPassword += QChar(QLatin1Char('a' + i % 26));
    const struct
    {
        QString account;
        QString password;
    } cases[] = {
        {QStringLiteral("long@example.com"), longPassword},
        {QStringLiteral("intl@example.com"), QStringLiteral("Grüße, 編集者 🎬")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account.toStdString());
        const QString label = QStringLiteral("Tolvane - ") + c.account;
        // This test leaves its items in the keyring, and adding an item that is already there
        // fails, as the next test shows. It therefore needs a keyring that does not hold them yet.
        ASSERT_TRUE(TWKeychain::addKeychainItem(label,
                                                kKind,
                                                c.account,
                                                c.password,
                                                QString(),
                                                {QStringLiteral("/opt/Tolvane.app/Contents/MacOS/TolvaneHelper.app")}));
        EXPECT_TRUE(TWKeychain::checkForExistenceOfKeychainItem(label, kKind, c.account, QString()));
        EXPECT_EQ(TWKeychain::getPasswordFromKeychainItem(label, kKind, c.account, QString()), c.password);
        EXPECT_EQ(secretTool(label, c.account), c.password.toUtf8());
        // The same item is now reached through a reference, which must lead to the same password
        // as the search by attributes.
        const std::optional<TWKeychainItemRef> item = TWKeychain::keychainItem(label, kKind, c.account, QString());
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(TWKeychain::getPasswordFromSecKeychainItemRef(*item), c.password);
        const QStringList trusted = TWKeychain::trustedAppsForItemRef(*item);
        // One path was given but two are expected: the calling application is put first, ahead of
        // the path passed in.
        ASSERT_EQ(trusted.size(), 2);
        EXPECT_EQ(trusted.first(), TWKeychain::callingApplicationPath());
        TWKeychain::addTrustedAppAtPath(QStringLiteral("/opt/Other.app"), *item);
        // The expected list holds the new path alone, so addTrustedAppAtPath replaces the two
        // earlier entries instead of extending them.
        EXPECT_EQ(TWKeychain::trustedAppsForItemRef(*item), QStringList{QStringLiteral("/opt/Other.app")});
        // another kind or account is another item
        EXPECT_FALSE(TWKeychain::getPasswordFromKeychainItem(label, QStringLiteral("Other"), c.account, QString()));
        EXPECT_FALSE(TWKeychain::getPasswordFromKeychainItem(label, kKind, QStringLiteral("x@y"), QString()));
    }
    EXPECT_TRUE(TWKeychain::certificateNames().isEmpty());
}

TEST(TWKeychain, ChangesAndDeletions)
{
    REQUIRE_KEYRING();
    const QString account = QStringLiteral("change@example.com");
    const QString label = QStringLiteral("Tolvane - ") + account;
    // nothing given finds nothing and creates nothing; a missing item cannot be changed
    EXPECT_FALSE(TWKeychain::keychainItem(QString(), QString(), QString(), QString()).has_value());
    EXPECT_FALSE(TWKeychain::getPasswordFromKeychainItem(QString(), QString(), QString(), QString()).has_value());
    EXPECT_FALSE(TWKeychain::modifyKeychainItem(label, kKind, account, QString(), QStringLiteral("new")));
    // The refused change must not have created the item on its way.
    EXPECT_FALSE(TWKeychain::checkForExistenceOfKeychainItem(label, kKind, account, QString()));

    ASSERT_TRUE(TWKeychain::addKeychainItem(label, kKind, account, QStringLiteral("first"), QString()));
    // Adding is not a way to update: a second item with the same label, kind and account is
    // refused even though its password differs.
    EXPECT_FALSE(TWKeychain::addKeychainItem(label, kKind, account, QStringLiteral("again"), QString()));
    // Mind the argument order: the new password comes last here, while addKeychainItem takes its
    // password fourth.
    EXPECT_TRUE(TWKeychain::modifyKeychainItem(label, kKind, account, QString(), QStringLiteral("second")));
    EXPECT_EQ(TWKeychain::getPasswordFromKeychainItem(label, kKind, account, QString()), QStringLiteral("second"));
    EXPECT_EQ(secretTool(label, account), QByteArray("second"));
    // an empty password is kept but reads as none
    EXPECT_TRUE(TWKeychain::modifyKeychainItem(label, kKind, account, QString(), QString()));
    EXPECT_FALSE(TWKeychain::getPasswordFromKeychainItem(label, kKind, account, QString()).has_value());

    // Empty search terms must be refused and not taken as matching everything; the successful
    // deletion on the next line also proves that the item with the empty password was still there.
    EXPECT_FALSE(TWKeychain::deleteKeychainItem(QString(), QString(), QString(), QString()));
    EXPECT_TRUE(TWKeychain::deleteKeychainItem(label, kKind, account, QString()));
    EXPECT_FALSE(TWKeychain::checkForExistenceOfKeychainItem(label, kKind, account, QString()));
    EXPECT_TRUE(secretTool(label, account).isEmpty());

    // The two items share label and kind and differ in account, so deleteAllKeychainItems, which
    // is given no account, has more than one item to remove.
    ASSERT_TRUE(
        TWKeychain::addKeychainItem(label, kKind, QStringLiteral("a@example.com"), QStringLiteral("1"), QString()));
    ASSERT_TRUE(
        TWKeychain::addKeychainItem(label, kKind, QStringLiteral("b@example.com"), QStringLiteral("2"), QString()));
    EXPECT_FALSE(TWKeychain::deleteAllKeychainItems(QString(), QString()));
    EXPECT_TRUE(TWKeychain::deleteAllKeychainItems(label, kKind));
    EXPECT_FALSE(TWKeychain::checkForExistenceOfKeychainItem(label, kKind, QString(), QString()));
}
