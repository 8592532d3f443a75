/*
 * Checks TolvaneSettings against real files: each settings test writes a property list to the
 * preference path, asks through the public readers and compares. The fixture removes that file
 * after each test, so the next one begins with no settings. Passphrases and carriers come from the
 * resources folder fixed at build time, and the encryption is compared with the openssl program
 * where it is installed.
 */
#include "TolvaneSettings.h"

#include "PropertyList.h"
#include "TWEncryption.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

using tolvane::TolvaneSettings;
namespace keys = tolvane::keys;

namespace {

const QString kResources = QStringLiteral(TW_TOLVANE_RESOURCES_DIR);

void writeSettings(const QVariantMap &values)
{
    // ASSERT_TRUE returns from the function it is in, which must return void. A failed write thus
    // marks the test as failed but leaves only this helper, and the calling test continues.
    ASSERT_TRUE(platform::PropertyList::writeFile(values, TolvaneSettings::preferencePath(), nullptr, true));
}

class TolvaneSettingsTest : public ::testing::Test
{
protected:
    // TearDown also runs after a failed assertion, so a broken test does not pass its settings on
    // to the next.
    void TearDown() override { QFile::remove(TolvaneSettings::preferencePath()); }
};

} // namespace

// What each stored form counts as: numbers, numeric text, booleans; the two notices that are on unless switched off.
TEST_F(TolvaneSettingsTest, StoredValuesCountByTheirIntegerValue)
{
    // A switch is on only when the integer value is exactly 1. So 1.9 is cut to 1 and counts as
    // on, 2 is off, "3rd" counts as its leading 3, and blanks around "1" do not matter. Text
    // without a leading number and raw bytes count as 0.
    const struct
    {
        QString key;
        QVariant stored; // invalid: missing
        bool on;
        qint64 integer;
    } cases[] = {
        {keys::notifyGrowl, {}, true, 0},
        {keys::notifySound, {}, true, 0},
        {keys::notifyGrowl, 0, false, 0},
        {keys::notifySound, QStringLiteral("0"), false, 0},
        {keys::notifyEmail, {}, false, 0},
        {keys::notifyEmail, QStringLiteral("1"), true, 1},
        {keys::notifyEmail, QStringLiteral(" 1 "), true, 1},
        {keys::notifyText, true, true, 1},
        {keys::notifyFinder, 2, false, 2},
        {keys::logoutAction, 5, false, 5},
        {keys::logoutAction, QStringLiteral("3rd"), false, 3},
        {keys::emailPort, 1.9, true, 1},
        {keys::onlyWhenInactive, QStringLiteral("yes"), false, 0},
        {keys::notifyFinder, QByteArray("1"), false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.key + QLatin1Char(' ') + c.stored.toString()).toStdString());
        QVariantMap values;
        // A missing value is tested by leaving the key out, which writes an empty dictionary.
        if (c.stored.isValid())
            values.insert(c.key, c.stored);
        writeSettings(values);
        EXPECT_EQ(TolvaneSettings::isOn(c.key), c.on);
        // For a missing notifyGrowl or notifySound this is 0 although isOn says true: the default
        // belongs to isOn and does not reach integerForKey.
        EXPECT_EQ(TolvaneSettings::integerForKey(c.key), c.integer);
    }
}

// Every lookup reads the file as it is now; a file that cannot be read has no keys (and the notices their defaults).
TEST_F(TolvaneSettingsTest, EveryLookupReadsTheFileAgain)
{
    // The 7 among the folders is not a text and must be dropped without disturbing the order of
    // the other two.
    writeSettings(
        {{keys::notifyEmail, 1}, {keys::watchFolders, QVariantList{QStringLiteral("/a"), 7, QStringLiteral("/b")}}});
    EXPECT_TRUE(TolvaneSettings::isOn(keys::notifyEmail));
    EXPECT_EQ(TolvaneSettings::stringListForKey(keys::watchFolders),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    writeSettings({{keys::notifyEmail, 0}});
    EXPECT_FALSE(TolvaneSettings::isOn(keys::notifyEmail));
    // The property list is cut off in the middle, so it is written as plain bytes, bypassing
    // PropertyList.
    ASSERT_TRUE(testsupport::writeFile(TolvaneSettings::preferencePath(), "<plist><dict><key>notifyEmail</key>"));
    EXPECT_TRUE(TolvaneSettings::readAll().isEmpty());
    EXPECT_TRUE(TolvaneSettings::isOn(keys::notifyGrowl));
    EXPECT_FALSE(TolvaneSettings::isOn(keys::notifyEmail));
}

// A number typed with brackets, blanks and a hyphen is stored as the encryption of its ten digits (the bytes the
// peer openssl makes of the digits and six padding spaces), and read back as the digits alone.
TEST_F(TolvaneSettingsTest, PhoneNumbersAreStoredAsTheirEncryptedDigits)
{
    const QByteArray stored = TolvaneSettings::encryptedPhoneNumber(QStringLiteral("(555) 123-4567"), kResources);
    // Ten digits and six spaces of padding fill exactly one 16-byte AES block.
    ASSERT_EQ(stored.size(), 16);
    if (testsupport::haveTool(QStringLiteral("openssl"))) {
        const QString input = testsupport::makeTempDir() + QStringLiteral("/plain");
        ASSERT_TRUE(testsupport::writeFile(input, "5551234567      "));
        // The 20 characters of the passphrase are filled up with 12 zero bytes to the 32 that
        // AES-256 needs, then written as 64 hex digits, the form the -K option takes.
        const QByteArray key = QByteArray("Ka3FmTy9RcXp5LdHw2Zu").leftJustified(32, '\0').toHex();
        // The input already fills a block, so -nopad is needed: with its own padding openssl would
        // add a second block and return 32 bytes instead of 16.
        const testsupport::ProcessResult r = testsupport::run(QStringLiteral("openssl"),
                                                              {QStringLiteral("enc"),
                                                               QStringLiteral("-aes-256-ecb"),
                                                               QStringLiteral("-nopad"),
                                                               QStringLiteral("-K"),
                                                               QString::fromLatin1(key),
                                                               QStringLiteral("-in"),
                                                               input});
        EXPECT_EQ(r.standardOutput, stored);
    }
    // Plain decryption keeps the six padding spaces; phoneNumberDigits is what removes them.
    EXPECT_EQ(TWEncryption::AESDecryptData(stored, QStringLiteral("Ka3FmTy9RcXp5LdHw2Zu")),
              QByteArray("5551234567      "));
    EXPECT_EQ(TolvaneSettings::phoneNumberDigits(stored, kResources), QStringLiteral("5551234567"));
    EXPECT_TRUE(TolvaneSettings::encryptedPhoneNumber(QStringLiteral("call me"), kResources).isEmpty());
    EXPECT_TRUE(TolvaneSettings::phoneNumberDigits({}, kResources).isEmpty());

    // the passphrase is a setting whose default is the resource's
    writeSettings({{keys::phoneNumberPassphrase, QStringLiteral("another passphrase")}});
    EXPECT_EQ(TolvaneSettings::passphrase(TolvaneSettings::Passphrase::PhoneNumber, kResources),
              QStringLiteral("another passphrase"));
    // Only the phone passphrase was overridden, so this one must still come from the resource
    // file.
    EXPECT_EQ(TolvaneSettings::passphrase(TolvaneSettings::Passphrase::EmailPassword, kResources),
              QStringLiteral("Vt4kPzRw8NbLx2HcQj6Y"));
    // The number was encrypted under the default passphrase. The new setting takes effect at once,
    // so the earlier bytes no longer give the number back.
    EXPECT_NE(TolvaneSettings::phoneNumberDigits(stored, kResources), QStringLiteral("5551234567"));
}

TEST(TolvaneResources, TheSettingsApplicationIsFoundAroundAPathInsideIt)
{
    // In the first path the marker occurs twice and the outer bundle must win. The third ends
    // right at "Contents", without a slash, and still counts. In ".application" the text after
    // ".app" is not a slash, so nothing is found.
    const struct
    {
        QString inside;
        QString application;
    } cases[] = {
        {QStringLiteral("/opt/T/Tolvane.app/Contents/MacOS/TolvaneHelper.app/Contents/MacOS/TolvaneHelper"),
         QStringLiteral("/opt/T/Tolvane.app")},
        {QStringLiteral("/opt/T/Tolvane.app/Contents/MacOS/TolvaneHelper.app"), QStringLiteral("/opt/T/Tolvane.app")},
        {QStringLiteral("/opt/T/Tolvane.app/Contents"), QStringLiteral("/opt/T/Tolvane.app")},
        {QStringLiteral("/opt/T/Tolvane.application/Contents/x"), QString()},
        {QStringLiteral("/usr/bin/TolvaneHelper"), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TolvaneSettings::settingsApplicationPath(c.inside), c.application) << c.inside.toStdString();

    const QVariantMap carriers = TolvaneSettings::carriers(kResources);
    // This also guards the loop below: an unreadable carrier table would be empty, and the loop
    // would pass without checking anything.
    ASSERT_TRUE(carriers.contains(QLatin1String(TolvaneSettings::kDefaultCarrier)));
    for (auto it = carriers.cbegin(); it != carriers.cend(); ++it) {
        const QVariantMap carrier = it.value().toMap();
        EXPECT_FALSE(carrier.value(QStringLiteral("title")).toString().isEmpty()) << it.key().toStdString();
        EXPECT_TRUE(carrier.value(QStringLiteral("domain")).toString().contains(QLatin1Char('.')))
            << it.key().toStdString();
    }
}
