/*
 * Builds text from a printf-like format and a list of typed arguments. formatArgs scans the format
 * once, gathers flags, width and precision, and takes the next FormatArg for a specifier; the
 * specifier's letter decides which conversion the argument is asked for. Numbers and C strings
 * then pass through snprintf in cFormat, while "%@" takes the argument's description, which uses
 * describe for variants. Since an argument knows its own kind, one that does not fit its specifier
 * is converted, or becomes zero, instead of being misread.
 */
#include "Format.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <cstdio>

namespace platform {

QString describeDate(const QDateTime &date)
{
    if (!date.isValid())
        return QStringLiteral("(null)");
    const QDateTime local = date.toLocalTime();
    const int offsetSeconds = local.offsetFromUtc();
    // The sign is taken from the seconds and the digits from the absolute value, so that hours and
    // minutes carry no sign of their own: -12600 seconds are 210 minutes and give "-0330".
    const int absMinutes = std::abs(offsetSeconds) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
           + QString::asprintf("%c%02d%02d", offsetSeconds < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
}

// Calls itself for the items of lists and maps, so nested values are written by the same rules. An
// invalid variant gives "(null)".
QString describe(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("(null)");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime:
        return describeDate(value.toDateTime());
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits are enough to read the same double back; the price is that 0.1
        // appears as 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return QStringLiteral("<") + QString::fromLatin1(value.toByteArray().toHex()) + QStringLiteral(">");
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << QStringLiteral("    ") + describe(item);
        return QStringLiteral("(\n") + items.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
    }
    case QMetaType::QVariantMap: {
        QStringList items;
        const QVariantMap map = value.toMap();
        // QVariantMap runs in key order, so equal maps give equal text.
        for (auto it = map.begin(); it != map.end(); ++it)
            items << QStringLiteral("    ") + it.key() + QStringLiteral(" = ") + describe(it.value())
                         + QLatin1Char(';');
        return QStringLiteral("{\n") + items.join(QLatin1Char('\n')) + QStringLiteral("\n}");
    }
    default:
        return value.toString();
    }
}

QString FormatArg::description() const
{
    switch (m_kind) {
    case Kind::Signed:
        return QString::number(m_signed);
    case Kind::Unsigned:
        return QString::number(m_unsigned);
    case Kind::Real:
        return QString::number(m_real, 'g', 17);
    case Kind::Text:
        return m_text;
    case Kind::CString:
        return m_isNull ? QStringLiteral("(null)") : QString::fromUtf8(m_bytes);
    case Kind::Pointer:
        return QStringLiteral("0x") + QString::number(m_unsigned, 16);
    case Kind::Object:
        return describe(m_variant);
    case Kind::Invalid:
        break;
    }
    return QStringLiteral("(null)");
}

// Unsigned values and pointers keep their 64 bits and are only read as signed, so the largest
// unsigned value becomes -1. Text that is not a number gives 0, as do C strings and invalid
// arguments.
std::int64_t FormatArg::asSigned() const
{
    switch (m_kind) {
    case Kind::Signed:
        return m_signed;
    case Kind::Unsigned:
    case Kind::Pointer:
        return static_cast<std::int64_t>(m_unsigned);
    case Kind::Real:
        return static_cast<std::int64_t>(m_real);
    case Kind::Object:
        return m_variant.toLongLong();
    case Kind::Text:
        return m_text.toLongLong();
    default:
        return 0;
    }
}

std::uint64_t FormatArg::asUnsigned() const
{
    switch (m_kind) {
    case Kind::Unsigned:
    case Kind::Pointer:
        return m_unsigned;
    case Kind::Object:
        return m_variant.toULongLong();
    default:
        // The other kinds go through asSigned and keep its bits: -1 printed with "%x" gives
        // sixteen times "f".
        return static_cast<std::uint64_t>(asSigned());
    }
}

double FormatArg::asReal() const
{
    switch (m_kind) {
    case Kind::Real:
        return m_real;
    case Kind::Signed:
        return static_cast<double>(m_signed);
    case Kind::Unsigned:
        return static_cast<double>(m_unsigned);
    case Kind::Object:
        return m_variant.toDouble();
    case Kind::Text:
        return m_text.toDouble();
    // Pointers, C strings and invalid arguments have no real value and give 0.
    default:
        return 0.0;
    }
}

// Lets "%s" take other kinds as well: the number 42 gives "42". The bytes of a C string are passed
// on as held.
QByteArray FormatArg::asCString() const
{
    switch (m_kind) {
    case Kind::CString:
        return m_isNull ? QByteArrayLiteral("(null)") : m_bytes;
    default:
        return description().toUtf8();
    }
}

namespace {

// Runs snprintf with one converted specifier and one argument.
template<typename T>
QString cFormat(const std::string &specifier, T value)
{
    // Most results fit this buffer and need one call. snprintf returns the full length without the
    // terminator, so a result of 127 bytes still fits, while one of 128 needs the second call.
    char small[128];
    const int needed = std::snprintf(small, sizeof small, specifier.c_str(), value);
    if (needed < 0)
        return {};
    if (static_cast<size_t>(needed) < sizeof small)
        return QString::fromUtf8(small, needed);
    // One byte more than the text for the terminator that snprintf writes; resize then drops it.
    // The type of value must agree with the specifier in both calls, which the callers ensure by
    // adding the length and letter themselves.
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(big.data(), big.size(), specifier.c_str(), value);
    big.resize(static_cast<size_t>(needed));
    return QString::fromStdString(big);
}

} // namespace

QString formatArgs(const QString &format, const std::vector<FormatArg> &args)
{
    QString out;
    out.reserve(format.size() + 16);
    // Index of the next unused argument; it moves on for a "*" width as well as for a value.
    size_t next = 0;
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i;
        ++i;
        // A single "%" at the very end has nothing to introduce and is kept, so "100%" stays as it
        // is.
        if (i >= n) {
            out.append(QLatin1Char('%'));
            break;
        }
        if (format.at(i) == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            ++i;
            continue;
        }
        // flags, width, precision
        std::string flags;
        while (i < n && QStringLiteral("-+ #0'").contains(format.at(i)))
            flags += static_cast<char>(format.at(i++).unicode());
        std::string width;
        bool widthFromArg = false;
        if (i < n && format.at(i) == QLatin1Char('*')) {
            widthFromArg = true;
            ++i;
        }
        while (i < n && format.at(i).isDigit())
            width += static_cast<char>(format.at(i++).unicode());
        std::string precision;
        // Kept apart from the digits because "%.f" has a precision without digits, which means 0,
        // unlike "%f", which has none.
        bool hasPrecision = false;
        if (i < n && format.at(i) == QLatin1Char('.')) {
            hasPrecision = true;
            ++i;
            while (i < n && format.at(i).isDigit())
                precision += static_cast<char>(format.at(i++).unicode());
        }
        // length modifiers are read and dropped: every integer argument is carried as 64 bits
        while (i < n && QStringLiteral("hlqLzjt").contains(format.at(i)))
            ++i;
        // The format ended inside a specifier, as in "%5": it is written out unchanged and takes
        // no argument.
        if (i >= n) {
            out.append(format.mid(start));
            break;
        }
        const char conv = static_cast<char>(format.at(i).unicode());
        ++i;
        // The width comes before the value: "%*d" with 6 and 42 takes 6 first, builds "%6lld", and
        // sets 42 to the right in six columns.
        if (widthFromArg) {
            if (next < args.size())
                width = std::to_string(args[next++].asSigned());
        }
        if (next >= args.size()) {
            // No argument left: keep the specifier as written.
            out.append(format.mid(start, i - start));
            continue;
        }
        const FormatArg &arg = args[next++];
        // Puts the specifier together again without its length modifier or letter; the cases below
        // add what fits the value they pass. "%5.1f" with 3.14159 becomes "%5.1f" again and gives
        // 3.1 after two spaces.
        std::string specifier = "%" + flags + width + (hasPrecision ? "." + precision : std::string());
        switch (conv) {
        case '@': {
            QString text = arg.description();
            if (!width.empty()) {
                // snprintf does not know "%@", so the padding is done here, on the right side of
                // the text when the "-" flag is present.
                const int w = std::stoi(width);
                text = flags.find('-') != std::string::npos ? text.leftJustified(w) : text.rightJustified(w);
            }
            out.append(text);
            break;
        }
        case 'd':
        case 'i':
            // Arguments are carried as 64 bits, so "%d" and "%ld" both become "%lld" and the
            // passed type always matches.
            out.append(cFormat(specifier + "lld", static_cast<long long>(arg.asSigned())));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            out.append(cFormat(specifier + "ll" + conv, static_cast<unsigned long long>(arg.asUnsigned())));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            out.append(cFormat(specifier + conv, arg.asReal()));
            break;
        case 'c':
        case 'C':
            out.append(QChar(static_cast<char16_t>(arg.asSigned())));
            break;
        case 's':
        case 'S': {
            // The named variable keeps the bytes alive while cFormat reads them through the bare
            // pointer.
            const QByteArray bytes = arg.asCString();
            out.append(cFormat(specifier + "s", bytes.constData()));
            break;
        }
        case 'p':
            out.append(QStringLiteral("0x") + QString::number(arg.asUnsigned(), 16));
            break;
        default:
            out.append(format.mid(start, i - start));
            // An unknown letter is copied as written and uses no value, so the argument taken
            // above is given back: "%y %d" with 7 gives "%y 7".
            --next;
            break;
        }
    }
    return out;
}

} // namespace platform
