/*
 * Encodes values into typed descriptors, decodes them again and keeps an event's parameters.
 * Numbers are stored as big-endian bytes and paths as UTF-8, percent-escaped for URLs. The
 * optional-returning readers check the type first and answer none on a mismatch. Record fields and
 * event parameters are ordered lists searched from the front, where a null descriptor means the
 * key is absent.
 */
#include "AppleEvent.h"

#include <QFileInfo>
#include <QUrl>
#include <QtEndian>

namespace platform {

QString aeCodeString(AECode code)
{
    // The bytes are laid out big-endian on every machine, so 0x66637050 reads "fcpP".
    QByteArray text(4, '\0');
    qToBigEndian(code, text.data());
    return QString::fromLatin1(text);
}

std::optional<AEDesc> AEDesc::fileReference(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // A relative path is resolved against the current folder now, so a later change of folder does
    // not affect the reference.
    return AEDesc(AEType::fileReference, info.absoluteFilePath().toUtf8());
}

AEDesc AEDesc::utf8Text(const QByteArray &utf8)
{
    return AEDesc(AEType::utf8Text, utf8);
}

AEDesc AEDesc::fileURL(const QString &path)
{
    // What a URL path may hold stays as it is; spaces, non-ASCII letters (as UTF-8), "%", "#", "?" and the like are
    // escaped.
    return AEDesc(AEType::fileURL, QUrl::toPercentEncoding(path, QByteArrayLiteral("/!$&'()*+,;=:@-._~")));
}

AEDesc AEDesc::boolean(bool value)
{
    return AEDesc(AEType::boolean, QByteArray(1, value ? '\1' : '\0'));
}

AEDesc AEDesc::longInteger(std::int32_t value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return AEDesc(AEType::longInteger, bytes);
}

AEDesc AEDesc::list(const QList<AEDesc> &items)
{
    AEDesc desc(AEType::list, QByteArray());
    desc.m_items = items;
    return desc;
}

AEDesc AEDesc::record(const QList<std::pair<AECode, AEDesc>> &fields)
{
    AEDesc desc(AEType::record, QByteArray());
    desc.m_fields = fields;
    return desc;
}

std::optional<QString> AEDesc::filePath() const
{
    if (m_type != AEType::fileReference || m_data.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(m_data);
}

std::optional<QString> AEDesc::fileURLPath() const
{
    if (m_type != AEType::fileURL)
        return std::nullopt;
    return QUrl::fromPercentEncoding(m_data);
}

std::optional<QByteArray> AEDesc::utf8Bytes() const
{
    if (m_type != AEType::utf8Text)
        return std::nullopt;
    return m_data;
}

std::optional<bool> AEDesc::booleanValue() const
{
    if (m_type != AEType::boolean || m_data.size() != 1)
        return std::nullopt;
    // Any non-zero byte reads as true, not just the 1 that boolean() writes.
    return m_data[0] != '\0';
}

std::optional<std::int32_t> AEDesc::longValue() const
{
    // The size must be checked first, because qFromBigEndian reads four bytes from the pointer
    // whatever the array holds.
    if (m_type != AEType::longInteger || m_data.size() != 4)
        return std::nullopt;
    return qFromBigEndian<std::int32_t>(m_data.constData());
}

AEDesc AEDesc::field(AECode key) const
{
    // record() keeps repeated keys as given; the first one wins here.
    for (const auto &[fieldKey, value] : m_fields) {
        if (fieldKey == key)
            return value;
    }
    return AEDesc();
}

void AppleEvent::putParameter(AECode keyword, const AEDesc &value)
{
    for (auto &[key, existing] : m_parameters) {
        if (key == keyword) {
            // Replaced in place, so the keyword keeps its original position in keywords().
            existing = value;
            return;
        }
    }
    m_parameters.append({keyword, value});
}

bool AppleEvent::hasParameter(AECode keyword) const
{
    // A parameter put with a null descriptor therefore counts as missing, though keywords() still
    // lists it.
    return !parameter(keyword).isNull();
}

AEDesc AppleEvent::parameter(AECode keyword) const
{
    for (const auto &[key, value] : m_parameters) {
        if (key == keyword)
            return value;
    }
    return AEDesc();
}

QList<AECode> AppleEvent::keywords() const
{
    QList<AECode> result;
    for (const auto &parameter : m_parameters)
        result.append(parameter.first);
    return result;
}

} // namespace platform
