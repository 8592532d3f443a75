#pragma once

// Texts between Qt and ICU: both hold UTF-16, so the units are copied as they are.
#include <QString>

#include <unicode/unistr.h>

namespace quillon {

inline icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
}

inline QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace quillon
