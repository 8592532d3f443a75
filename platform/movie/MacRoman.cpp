/*
 * Converts between Mac Roman bytes and QString with a fresh ICU converter for each call, closed by
 * its smart pointer on every way out. Reading is lenient: when the converter cannot be opened or
 * fails, the bytes are read as Latin-1. Writing is strict: one character without a Mac Roman byte
 * makes the whole conversion fail, so a caller never gets text with substitutes in it.
 */
#include "MacRoman.h"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openMacRoman(bool strict)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("macintosh", &status));
    if (U_FAILURE(status))
        return nullptr;
    if (strict) {
        status = U_ZERO_ERROR;
        // ICU by default puts a substitute where a character has no counterpart; the stop callback
        // makes it report an error instead, which stringToMacRoman turns into ok = false.
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    return converter;
}

} // namespace

QString macRomanToString(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    Converter converter = openMacRoman(false);
    if (!converter)
        return QString::fromLatin1(bytes);
    // Every Mac Roman byte maps to one UTF-16 unit.
    std::vector<UChar> units(size_t(bytes.size()) + 1, 0);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(
        converter.get(), units.data(), int32_t(units.size()), bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return QString::fromLatin1(bytes);
    return QString(reinterpret_cast<const QChar *>(units.data()), length);
}

QByteArray stringToMacRoman(const QString &text, bool *ok)
{
    if (ok)
        *ok = true;
    if (text.isEmpty())
        return QByteArray();
    Converter converter = openMacRoman(true);
    if (!converter) {
        if (ok)
            *ok = false;
        return QByteArray();
    }
    // More than the one byte per UTF-16 unit that Mac Roman needs; truncate cuts the rest off
    // afterwards.
    QByteArray result(text.size() * 2 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter.get(),
                                           result.data(),
                                           int32_t(result.size()),
                                           reinterpret_cast<const UChar *>(text.utf16()),
                                           int32_t(text.size()),
                                           &status);
    if (U_FAILURE(status)) {
        if (ok)
            *ok = false;
        return QByteArray();
    }
    result.truncate(length);
    return result;
}

} // namespace platform
