#pragma once

#include <QString>

#include <cstdint>

namespace platform {

// Numbers read from text the lenient way command lines and documents expect: leading white space, a sign,
// then the leading digits; text that does not start with a number gives 0, and an integer beyond 64 bits
// saturates. decimalValue also takes a fraction and an exponent ("1.780000", ".5", "2e3").
int64_t integerValue(const QString &text);
double decimalValue(const QString &text);

} // namespace platform
