/*
 * Converts between big-endian movie file bytes and C++ values. ByteReader walks a byte range it
 * does not own; its reads pass through take, which moves the position or marks the reader as
 * failed. ByteWriter appends to its own buffer, where beginAtom leaves room for a size that
 * endAtom fills in once the content has been written. The four-character code helpers use the same
 * byte order, so codes and numbers mix freely in one stream.
 */
#include "MovieBytes.h"

#include "MacRoman.h"

#include <cstring>

namespace platform {

QByteArray fourCCBytes(FourCC code)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(code >> 24);
    bytes[1] = char(code >> 16);
    bytes[2] = char(code >> 8);
    bytes[3] = char(code);
    return bytes;
}

QString fourCCString(FourCC code)
{
    return macRomanToString(fourCCBytes(code));
}

FourCC fourCCFromBytes(const QByteArray &bytes)
{
    // Missing bytes count as zero and bytes after the fourth are ignored: "ab" gives 0x61620000.
    FourCC code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | (i < bytes.size() ? uint8_t(bytes[i]) : 0);
    return code;
}

ByteReader::ByteReader(const char *data, size_t sizeBytes)
    : m_data(data)
    , m_sizeBytes(data ? sizeBytes : 0)
{}

ByteReader::ByteReader(const QByteArray &bytes)
    : ByteReader(bytes.constData(), size_t(bytes.size()))
{}

bool ByteReader::take(size_t count, const char **out)
{
    // A failed read leaves the position and *out as they were. Since has also tests m_ok, later
    // reads fail too, even ones that would fit.
    if (!has(count)) {
        m_ok = false;
        return false;
    }
    *out = m_data + m_position;
    m_position += count;
    return true;
}

uint8_t ByteReader::u8()
{
    const char *p = nullptr;
    return take(1, &p) ? uint8_t(p[0]) : 0;
}

uint16_t ByteReader::u16()
{
    const char *p = nullptr;
    if (!take(2, &p))
        return 0;
    return uint16_t((uint16_t(uint8_t(p[0])) << 8) | uint8_t(p[1]));
}

uint32_t ByteReader::u32()
{
    const char *p = nullptr;
    if (!take(4, &p))
        return 0;
    return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) | (uint32_t(uint8_t(p[2])) << 8)
           | uint32_t(uint8_t(p[3]));
}

uint64_t ByteReader::u64()
{
    // Two statements fix the order of the reads; inside one expression the compiler could evaluate
    // either half first.
    const uint64_t high = u32();
    const uint64_t low = u32();
    return (high << 32) | low;
}

double ByteReader::f64()
{
    const uint64_t bits = u64();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float ByteReader::f32()
{
    const uint32_t bits = u32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QByteArray ByteReader::bytes(size_t count)
{
    const char *p = nullptr;
    if (!take(count, &p))
        return {};
    return QByteArray(p, qsizetype(count));
}

bool ByteReader::skip(size_t count)
{
    const char *p = nullptr;
    return take(count, &p);
}

void ByteWriter::u8(uint8_t value)
{
    m_bytes.append(char(value));
}

void ByteWriter::u16(uint16_t value)
{
    const char bytes[2] = {char(value >> 8), char(value)};
    m_bytes.append(bytes, 2);
}

void ByteWriter::u32(uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    m_bytes.append(bytes, 4);
}

void ByteWriter::u64(uint64_t value)
{
    u32(uint32_t(value >> 32));
    u32(uint32_t(value));
}

void ByteWriter::f64(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    u64(bits);
}

void ByteWriter::f32(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
}

size_t ByteWriter::beginAtom(FourCC type)
{
    const size_t start = size_t(m_bytes.size());
    u32(0);
    u32(type);
    return start;
}

void ByteWriter::endAtom(size_t start)
{
    // The size counts the 8 header bytes, so an atom without content gets 8.
    const uint64_t sizeBytes = uint64_t(m_bytes.size()) - start;
    if (sizeBytes > 0xFFFFFFFFull) {
        // Widen the header: size 1, the type, then the 64-bit size.
        const QByteArray type = m_bytes.mid(qsizetype(start + 4), 4);
        QByteArray header;
        ByteWriter w;
        w.u32(1);
        w.bytes(type);
        // The widened header takes 16 bytes instead of 8, hence the 8 added. Starts of enclosing
        // atoms lie before this one and stay valid; they must be closed after it, so that their
        // sizes include the growth.
        w.u64(sizeBytes + 8);
        m_bytes.replace(qsizetype(start), 8, w.result());
        return;
    }
    for (int i = 0; i < 4; ++i)
        m_bytes[qsizetype(start) + i] = char(sizeBytes >> (24 - 8 * i));
}

} // namespace platform
