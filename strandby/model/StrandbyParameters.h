#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace platform {
class UserDefaults;
}

namespace strandby {

// The parameter record's keys and types.
namespace param {
inline const QString title = QStringLiteral("title");
inline const QString type = QStringLiteral("type");
inline const QString val = QStringLiteral("val");
inline const QString defaultVal = QStringLiteral("defaultVal");
inline const QString folder = QStringLiteral("folder");
inline const QString useInPath = QStringLiteral("useInPath");
inline const QString saveHistory = QStringLiteral("saveHistory");
inline const QString history = QStringLiteral("history");
inline const QString disallowEmpty = QStringLiteral("disallowEmpty");
inline const QString projectID = QStringLiteral("projectID");
inline const QString locked = QStringLiteral("locked");

enum Type { Counter = 2, Date = 3, UserName = 4, List = 5 };
constexpr int kMaxHistory = 50;
} // namespace param

// The project's folder path and name from the parameter list.
class StrandbyParameters
{
public:
    // The folder names of the project path, outermost first: contributing values joined by the separator, a
    // new folder wherever a contributing parameter (or an empty one before it) asks for a break; every "%"
    // removed and each name cleaned by the file-name rules (a name that cleans to nothing is left out).
    static QStringList pathComponents(const QVariantList &parameters, const QString &separator);

    // The same from the stored "filenameTemplate" and "separatorChar" (any thread).
    static QStringList pathComponentsFromParameters(const platform::UserDefaults &defaults);
    static QString pathNameFromParameters(const platform::UserDefaults &defaults);
    static QString projectNameFromParameters(const platform::UserDefaults &defaults);

    // Helpers on one record: a missing key reads as 0, NO or empty.
    static int intValue(const QVariantMap &record, const QString &key);
    static bool boolValue(const QVariantMap &record, const QString &key);
};

} // namespace strandby
