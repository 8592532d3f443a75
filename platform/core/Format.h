#pragma once

// Formatting of the suite's format strings: "%@" for any object and the C specifiers the programs use
// ("%s", "%i", "%d", "%li", "%lu", "%lld", "%u", "%x", "%0.2f", "%c", "%%", ...). The result is plain text;
// nothing formatted here is ever read as a format again.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

class FormatArg
{
public:
    enum class Kind { Invalid = 0, Signed, Unsigned, Real, Text, CString, Pointer, Object };

    FormatArg(const QString &text)
        : m_kind(Kind::Text)
        , m_text(text)
    {}
    FormatArg(const QLatin1String &text)
        : m_kind(Kind::Text)
        , m_text(text)
    {}
    FormatArg(const char *text)
        : m_kind(Kind::CString)
        , m_bytes(text ? QByteArray(text) : QByteArray())
        , m_isNull(text == nullptr)
    {}
    FormatArg(const std::string &text)
        : m_kind(Kind::CString)
        , m_bytes(QByteArray::fromStdString(text))
    {}
    FormatArg(const QByteArray &bytes)
        : m_kind(Kind::CString)
        , m_bytes(bytes)
    {}
    FormatArg(const QVariant &value)
        : m_kind(Kind::Object)
        , m_variant(value)
    {}
    FormatArg(bool value)
        : m_kind(Kind::Signed)
        , m_signed(value ? 1 : 0)
    {}
    FormatArg(char value)
        : m_kind(Kind::Signed)
        , m_signed(value)
    {}
    template<typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T value)
        : m_kind(Kind::Signed)
        , m_signed(static_cast<std::int64_t>(value))
    {}
    template<typename T,
             std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T value)
        : m_kind(Kind::Unsigned)
        , m_unsigned(static_cast<std::uint64_t>(value))
    {}
    template<typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    FormatArg(T value)
        : FormatArg(static_cast<std::underlying_type_t<T>>(value))
    {}
    FormatArg(double value)
        : m_kind(Kind::Real)
        , m_real(value)
    {}
    FormatArg(float value)
        : m_kind(Kind::Real)
        , m_real(value)
    {}
    FormatArg(const void *pointer)
        : m_kind(Kind::Pointer)
        , m_unsigned(reinterpret_cast<std::uintptr_t>(pointer))
    {}

    Kind kind() const { return m_kind; }
    // The argument as "%@" shows it.
    QString description() const;
    std::int64_t asSigned() const;
    std::uint64_t asUnsigned() const;
    double asReal() const;
    // The argument as "%s" shows it (UTF-8 bytes of text).
    QByteArray asCString() const;

private:
    Kind m_kind = Kind::Invalid;
    std::int64_t m_signed = 0;
    std::uint64_t m_unsigned = 0;
    double m_real = 0.0;
    QString m_text;
    QByteArray m_bytes;
    QVariant m_variant;
    bool m_isNull = false;
};

// The text of one object as "%@" shows it: strings as they are, numbers in decimal, booleans as 1 or 0,
// dates in the default description, lists and dictionaries in property-list-like text.
QString describe(const QVariant &value);

// The default description of a date: "YYYY-MM-DD HH:MM:SS +HHMM" in local time.
QString describeDate(const QDateTime &date);

QString formatArgs(const QString &format, const std::vector<FormatArg> &args);

template<typename... Args>
QString format(const QString &format, const Args &...args)
{
    return formatArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

} // namespace platform
