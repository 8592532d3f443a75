/*
 * Exercises the keychain calls against a real Secret Service and checks some results with the
 * separate secret-tool program, so that a mistake shared by writing and reading would still show.
 * Three of the tests skip themselves when no keyring is available. The remaining one needs none:
 * it starts this same executable again with an unusable bus address and checks that the calls fail
 * without leaving the secret in a file. Each test uses service names of its own, and adding
 * succeeds only while the keyring does not yet hold those items.
 */
#include "Keychain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>

using platform::Keychain;
using platform::KeychainItem;
using platform::KeychainQuery;
using Status = platform::Keychain::Status;

namespace {

// An unset variable and an empty one both count as an available keyring; any other value makes the
// tests skip.
bool keyringAvailable()
{
    return qEnvironmentVariableIsEmpty("TW_KEYRING_UNAVAILABLE");
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_KEYRING() \
    do { \
        if (!keyringAvailable()) \
            GTEST_SKIP() << "no Secret Service on this bus (gnome-keyring-daemon could not start)"; \
    } while (false)

// What the desktop's own tool reads from the keyring: the independent reader of our items.
QByteArray secretToolLookup(const QString &service, const QString &account)
{
    const testsupport::ProcessResult r = testsupport::run(
        QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"), account});
    // A missing item and an item with an empty secret both come back as an empty array, so an
    // empty result alone does not show that an item is gone.
    return r.exitCode == 0 ? r.standardOutput : QByteArray();
}

} // namespace

TEST(Keychain, ItemsAreFoundByAnyAttributeAndKeptWhole)
{
    REQUIRE_KEYRING();
    ASSERT_TRUE(testsupport::haveTool(QStringLiteral("secret-tool")));
    QByteArray binary;
    // As 7 and 256 share no factor, each run of 256 bytes holds every byte value once: 0, 7, 14
    // and so on, with i = 37 giving 259 % 256 = 3.
    for (int i = 0; i < 70000; ++i)
        binary.append(static_cast<char>(i * 7 % 256)); // NULs, bytes that are not UTF-8, far past any line
    struct Case
    {
        KeychainItem item;
        KeychainQuery query;
    };
    // The queries go by service and account, by label alone and by kind alone. Label and kind are
    // unique among these cases, so each query has one match whatever the cases before it have left
    // in the keyring.
    const Case cases[] = {
        {{QStringLiteral("com.tarnwell.test.a"), QStringLiteral("alice"), {}, {}, QByteArray("pässwörd")},
         {QStringLiteral("com.tarnwell.test.a"), QStringLiteral("alice"), {}, {}}},
        {{QStringLiteral("com.tarnwell.test.b"),
          QStringLiteral("bob"),
          QStringLiteral("Mail server"),
          QStringLiteral("application password"),
          binary},
         {{}, {}, QStringLiteral("Mail server"), {}}},
        {{QStringLiteral("com.tarnwell.test.c"), QStringLiteral("carol"), {}, QStringLiteral("internet password"), "x"},
         {{}, {}, {}, QStringLiteral("internet password")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item.service.toStdString());
        QString error;
        ASSERT_EQ(Keychain::add(c.item, &error), Status::Success) << error.toStdString();
        KeychainItem found;
        ASSERT_EQ(Keychain::findFirst(c.query, &found), Status::Success);
        EXPECT_EQ(found.service, c.item.service);
        EXPECT_EQ(found.account, c.item.account);
        // The first and third case have no label and must read back with their service name
        // instead.
        EXPECT_EQ(found.label, c.item.label.isEmpty() ? c.item.service : c.item.label);
        EXPECT_EQ(found.kind, c.item.kind);
        EXPECT_EQ(found.secret, c.item.secret);
        EXPECT_EQ(secretToolLookup(c.item.service, c.item.account), c.item.secret);
        // a second item for the same service and account is refused; the first keeps its secret
        KeychainItem again = c.item;
        // A different secret, so that an overwrite would show in the lookup below.
        again.secret = "other";
        EXPECT_EQ(Keychain::add(again), Status::DuplicateItem);
        EXPECT_EQ(Keychain::secret(c.item.service, c.item.account), c.item.secret);
    }
}

TEST(Keychain, UpdateRemoveAndSetSecret)
{
    REQUIRE_KEYRING();
    const QString service = QStringLiteral("com.tarnwell.test.update");
    // Updating must not create an item; the remove and the lookup that follow would find it if it
    // did.
    EXPECT_EQ(Keychain::update({service, QStringLiteral("dave"), {}, {}}, "nothing"), Status::NotFound);
    EXPECT_EQ(Keychain::remove({service, {}, {}, {}}), Status::NotFound);
    EXPECT_FALSE(Keychain::secret(service, QStringLiteral("dave")).has_value());

    // The first call finds nothing to update and takes the adding path of setSecret(); the second
    // takes the updating path.
    ASSERT_EQ(Keychain::setSecret(service, QStringLiteral("dave"), "first"), Status::Success);
    ASSERT_EQ(Keychain::setSecret(service, QStringLiteral("dave"), "second"), Status::Success);
    EXPECT_EQ(Keychain::secret(service, QStringLiteral("dave")), QByteArray("second"));
    EXPECT_EQ(secretToolLookup(service, QStringLiteral("dave")), QByteArray("second"));
    // an empty secret is a secret too
    ASSERT_EQ(Keychain::update({service, QStringLiteral("dave"), {}, {}}, QByteArray()), Status::Success);
    // An optional without a value is not equal to an empty array, so this fails if the item has
    // vanished and passes only if it holds an empty secret.
    EXPECT_EQ(Keychain::secret(service, QStringLiteral("dave")), QByteArray());

    // two accounts of one service: the first match is the oldest; removing takes one item at a time
    ASSERT_EQ(Keychain::setSecret(service, QStringLiteral("erin"), "erin's"), Status::Success);
    KeychainItem first;
    ASSERT_EQ(Keychain::findFirst({service, {}, {}, {}}, &first), Status::Success);
    // Should both items carry the same creation second, the account decides, and "dave" sorts
    // before "erin", so the result does not hang on timing.
    EXPECT_EQ(first.account, QStringLiteral("dave"));
    ASSERT_EQ(Keychain::remove({service, {}, {}, {}}), Status::Success);
    ASSERT_EQ(Keychain::findFirst({service, {}, {}, {}}, &first), Status::Success);
    EXPECT_EQ(first.account, QStringLiteral("erin"));
    ASSERT_EQ(Keychain::remove({service, QStringLiteral("erin"), {}, {}}), Status::Success);
    EXPECT_EQ(Keychain::findFirst({service, {}, {}, {}}, &first), Status::NotFound);
    EXPECT_TRUE(secretToolLookup(service, QStringLiteral("erin")).isEmpty());
}

// Without a Secret Service nothing is stored anywhere: the calls fail and no file holds the secret.
TEST(Keychain, WithoutSecretServiceNothingIsStored)
{
    // The branch that runs in the child process, recognised by the variable the parent sets below.
    if (qEnvironmentVariableIsSet("TW_KEYCHAIN_NO_SERVICE_CHILD")) {
        const QByteArray secret("never-in-clear-text-7f3a");
        QString error;
        EXPECT_EQ(Keychain::setSecret(QStringLiteral("com.tarnwell.test.none"), QStringLiteral("x"), secret, &error),
                  Status::Unavailable);
        // The text is either the library's own message or the general one, so only its presence is
        // checked.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(Keychain::secret(QStringLiteral("com.tarnwell.test.none"), QStringLiteral("x")).has_value());
        // Walks the whole test directory, hidden files included; files that cannot be opened are
        // passed over.
        QDirIterator it(testsupport::testRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(f.readAll().contains(secret)) << f.fileName().toStdString();
            }
        }
        // Without this return the child would start a child of its own, and so on.
        return;
    }
    // A process of its own is needed because GLib shares one session bus connection per process:
    // an address changed here could come too late if another test has already connected.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TW_KEYCHAIN_NO_SERVICE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tw-no-bus"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=Keychain.WithoutSecretServiceNothingIsStored")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // The child's exit code is non-zero when one of its checks fails, which carries the failure
    // over to this process together with the child's output.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
}

// Items without a service: a second account of the same name under another service is no duplicate; the last match
// is the newest; trusted applications are kept with the item through changes of its secret.
TEST(Keychain, EmptyServiceLastMatchAndTrustedApplications)
{
    REQUIRE_KEYRING();
    const QString account = QStringLiteral("frank@example.com");
    ASSERT_EQ(Keychain::add({QStringLiteral("com.tarnwell.test.other"), account, {}, {}, "other"}), Status::Success);
    KeychainItem older{{}, account, QStringLiteral("Mail - frank"), QStringLiteral("Email password"), "older"};
    older.trustedApplications = {QStringLiteral("/opt/A.app"), QStringLiteral("/opt/B.app")};
    ASSERT_EQ(Keychain::add(older), Status::Success);
    // The kind differs from the stored item, yet the call is refused, since only service and
    // account are compared.
    EXPECT_EQ(Keychain::add({{}, account, QStringLiteral("Mail - frank"), {}, "again"}), Status::DuplicateItem);

    KeychainItem found;
    const KeychainQuery byLabel{{}, {}, QStringLiteral("Mail - frank"), QStringLiteral("Email password")};
    ASSERT_EQ(Keychain::findFirst(byLabel, &found), Status::Success);
    EXPECT_EQ(found.service, QString());
    EXPECT_EQ(found.trustedApplications, older.trustedApplications);
    // Replacing the secret has to carry the trusted list along, as the list is part of the
    // attributes by which the item is found again.
    ASSERT_EQ(Keychain::update(byLabel, "changed"), Status::Success);
    ASSERT_EQ(Keychain::findFirst(byLabel, &found), Status::Success);
    EXPECT_EQ(found.secret, QByteArray("changed"));
    EXPECT_EQ(found.trustedApplications, older.trustedApplications);
    ASSERT_EQ(Keychain::setTrustedApplications(byLabel, {QStringLiteral("/opt/C.app")}), Status::Success);
    ASSERT_EQ(Keychain::findFirst(byLabel, &found), Status::Success);
    EXPECT_EQ(found.trustedApplications, QStringList{QStringLiteral("/opt/C.app")});
    EXPECT_EQ(found.secret, QByteArray("changed"));

    // a newer item under another service: the last match of the account is the newest
    QThread::sleep(1); // the Secret Service dates items to the second
    // Without the pause a tie would go by label, as the accounts are equal. Labels fall back to
    // the service, and "com.tarnwell.test.other" sorts after both "com.tarnwell.test.newer" and
    // "Mail - frank", so the wrong item would be removed.
    ASSERT_EQ(Keychain::add({QStringLiteral("com.tarnwell.test.newer"), account, {}, {}, "newer"}), Status::Success);
    ASSERT_EQ(Keychain::removeLast({{}, account, {}, {}}), Status::Success);
    EXPECT_FALSE(Keychain::secret(QStringLiteral("com.tarnwell.test.newer"), account).has_value());
    EXPECT_EQ(Keychain::secret(QStringLiteral("com.tarnwell.test.other"), account), QByteArray("other"));
    // The item without a service matched the removal query as well and must still be there.
    ASSERT_EQ(Keychain::findFirst(byLabel, &found), Status::Success);
}
