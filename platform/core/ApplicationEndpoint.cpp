#include "ApplicationEndpoint.h"

#include <QStringList>

namespace platform {

QString ApplicationEndpoint::busName(const QString &bundleIdentifier)
{
    // Bus name elements hold letters, digits, "_" and "-" and do not start with a digit.
    QStringList parts = bundleIdentifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (QString &part : parts) {
        for (QChar &c : part) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        }
        if (part.at(0).isDigit())
            part.prepend(QLatin1Char('_'));
    }
    if (parts.size() == 1)
        parts.prepend(QStringLiteral("com"));
    return parts.join(QLatin1Char('.'));
}

} // namespace platform
