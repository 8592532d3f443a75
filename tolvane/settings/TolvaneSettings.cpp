/*
 * Answers every lookup by reading the preference file afresh, so nothing is kept between calls and
 * no order of calls is needed. The typed readers all go through objectForKey, which takes one key
 * from readAll. The carrier table and the default passphrases are read the same way from a
 * resources folder, which resourcesFolderForPath derives from a path inside the application. The
 * phone number methods combine the two sources, as their passphrase comes from the preferences or
 * else from the resources.
 */
#include "TolvaneSettings.h"

#include "PropertyList.h"
#include "TWEncryption.h"
#include "TWLocalPaths.h"
#include "UserDefaults.h"

namespace tolvane {

namespace {

const QString kPassphrasesFile = QStringLiteral("TolvanePassphrases.plist");

QVariantMap readDictionary(const QString &path)
{
    const std::optional<QVariant> value = platform::PropertyList::readFile(path);
    // A missing file, an unreadable one and one whose root is not a dictionary all give an empty
    // map, so callers need no error path: a lookup then yields an invalid value.
    return value && value->typeId() == QMetaType::QVariantMap ? value->toMap() : QVariantMap();
}

} // namespace

QString TolvaneSettings::preferencePath()
{
    return TWLocalPaths::prefsDirectory(true) + QLatin1Char('/') + QLatin1String(kDomain) + QStringLiteral(".plist");
}

QVariantMap TolvaneSettings::readAll()
{
    return readDictionary(preferencePath());
}

QVariant TolvaneSettings::objectForKey(const QString &key)
{
    return readAll().value(key);
}

qint64 TolvaneSettings::integerForKey(const QString &key)
{
    return platform::UserDefaults::integerValue(objectForKey(key));
}

bool TolvaneSettings::isOn(const QString &key)
{
    const QVariant value = objectForKey(key);
    // Only a missing key gets this default; a stored 0 is valid and goes on to the comparison
    // below.
    if (!value.isValid() && (key == keys::notifyGrowl || key == keys::notifySound))
        return true;
    return platform::UserDefaults::integerValue(value) == 1;
}

QString TolvaneSettings::stringForKey(const QString &key)
{
    const QVariant value = objectForKey(key);
    // The type is checked because toString would turn a stored number 5 into "5"; here it gives an
    // empty text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QByteArray TolvaneSettings::dataForKey(const QString &key)
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QStringList TolvaneSettings::stringListForKey(const QString &key)
{
    const QVariant value = objectForKey(key);
    QStringList list;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return list;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() == QMetaType::QString)
            list << item.toString();
    }
    return list;
}

QString TolvaneSettings::settingsApplicationPath(const QString &pathInside)
{
    const QString marker = QStringLiteral(".app/Contents/");
    // The added slash lets a path that ends in "/Contents" match too. For
    // "/opt/T/Tolvane.app/Contents" the marker is found at 14, and left(18) keeps
    // "/opt/T/Tolvane.app".
    const qsizetype at = (pathInside + QLatin1Char('/')).indexOf(marker);
    return at < 0 ? QString() : pathInside.left(at + 4);
}

QString TolvaneSettings::resourcesFolderForPath(const QString &pathInside)
{
    const QString bundle = settingsApplicationPath(pathInside);
    return bundle.isEmpty() ? QString() : bundle + QStringLiteral("/Contents/Resources");
}

QVariantMap TolvaneSettings::carriers(const QString &resourcesFolder)
{
    if (resourcesFolder.isEmpty())
        return {};
    return readDictionary(resourcesFolder + QStringLiteral("/carriers.plist"));
}

QString TolvaneSettings::passphrase(Passphrase which, const QString &resourcesFolder)
{
    const QString key = which == Passphrase::PhoneNumber ? keys::phoneNumberPassphrase : keys::emailPasswordPassphrase;
    const QString setting = stringForKey(key);
    if (!setting.isEmpty())
        return setting;
    if (resourcesFolder.isEmpty())
        return {};
    return readDictionary(resourcesFolder + QLatin1Char('/') + kPassphrasesFile).value(key).toString();
}

QString TolvaneSettings::stripNonNumerals(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        // Only ASCII digits pass, which QChar::isDigit would not ensure: "+1 (555) 123-4567"
        // becomes "15551234567".
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

QByteArray TolvaneSettings::encryptedPhoneNumber(const QString &text, const QString &resourcesFolder)
{
    return TWEncryption::AESEncryptData(stripNonNumerals(text).toUtf8(),
                                        passphrase(Passphrase::PhoneNumber, resourcesFolder));
}

QString TolvaneSettings::phoneNumberDigits(const QByteArray &stored, const QString &resourcesFolder)
{
    if (stored.isEmpty())
        return {};
    const QByteArray plain = TWEncryption::AESDecryptData(stored, passphrase(Passphrase::PhoneNumber, resourcesFolder));
    return stripNonNumerals(QString::fromUtf8(plain));
}

} // namespace tolvane
