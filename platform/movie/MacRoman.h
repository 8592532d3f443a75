#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Mac OS Roman text, converted through ICU ("macintosh" converter).
QString macRomanToString(const QByteArray &bytes);
// Characters that Mac Roman cannot hold make the conversion fail (ok set to false, empty result).
QByteArray stringToMacRoman(const QString &text, bool *ok = nullptr);

} // namespace platform
