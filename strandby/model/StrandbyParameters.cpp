/*
 * Turns the stored list of parameter records into the folder names of a project. One walk over the
 * records builds the list of names; the path joins that list with slashes and the project name
 * takes its last entry, so both follow the same rules. Nothing is cached: a call with the defaults
 * reads the stored list and separator again.
 */
#include "StrandbyParameters.h"

#include "StrandbyPreferences.h"
#include "TWFileManager.h"
#include "UserDefaults.h"

namespace strandby {

int StrandbyParameters::intValue(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isValid() ? static_cast<int>(platform::UserDefaults::integerValue(value)) : 0;
}

bool StrandbyParameters::boolValue(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isValid() && platform::UserDefaults::boolValue(value);
}

QStringList StrandbyParameters::pathComponents(const QVariantList &parameters, const QString &separator)
{
    QStringList components;
    QString current;
    bool pendingBreak = false;
    const auto close = [&] {
        // A name that the file-name rules reduce to nothing ("..", "/") would name the parent or the
        // destination itself: it is left out rather than used.
        const QString cleaned = TWFileManager::validateFilename(current);
        if (!cleaned.isEmpty())
            components.append(cleaned);
        current.clear();
    };
    // With the separator "_", the values "Acme", "Film" with a folder break, and "v1" run as
    // follows: "Acme" is closed when "Film" arrives, "v1" is joined to "Film", and the last close
    // leaves "Acme" and "Film_v1".
    for (const QVariant &entry : parameters) {
        const QVariantMap record = entry.toMap();
        QString value = record.value(param::val).toString();
        const QVariant useInPath = record.value(param::useInPath);
        // Just a number equal to 0 takes a parameter out of the path; a record without this key
        // still contributes.
        const bool used
            = !(platform::UserDefaults::isNumber(useInPath) && platform::UserDefaults::integerValue(useInPath) == 0);
        const bool folderBreak = boolValue(record, param::folder);
        if (!value.isEmpty() && used) {
            value.remove(QLatin1Char('%'));
            if (!current.isEmpty()) {
                if (folderBreak || pendingBreak) {
                    close();
                    pendingBreak = false;
                } else {
                    current += separator;
                }
            }
            current += value;
        } else if (folderBreak) {
            // An empty or unused parameter adds no name, but its break is kept for a later value.
            pendingBreak = true;
        }
    }
    if (!current.isEmpty())
        close();
    return components;
}

QStringList StrandbyParameters::pathComponentsFromParameters(const platform::UserDefaults &defaults)
{
    return pathComponents(defaults.arrayForKey(keys::filenameTemplate), defaults.stringForKey(keys::separatorChar));
}

QString StrandbyParameters::pathNameFromParameters(const platform::UserDefaults &defaults)
{
    return pathComponentsFromParameters(defaults).join(QLatin1Char('/'));
}

QString StrandbyParameters::projectNameFromParameters(const platform::UserDefaults &defaults)
{
    const QStringList components = pathComponentsFromParameters(defaults);
    // last() needs a non-empty list, so no components give a null string.
    return components.isEmpty() ? QString() : components.last();
}

} // namespace strandby
