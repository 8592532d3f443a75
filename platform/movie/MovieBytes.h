#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace platform {

// A four-character code as QuickTime stores it: the first character in the most significant byte.
using FourCC = uint32_t;

constexpr FourCC fourCC(const char (&text)[5])
{
    return (FourCC(uint8_t(text[0])) << 24) | (FourCC(uint8_t(text[1])) << 16) | (FourCC(uint8_t(text[2])) << 8)
           | FourCC(uint8_t(text[3]));
}

// The four bytes of a code, most significant first (Latin-1, so "©nam" keeps its first byte 0xA9).
QByteArray fourCCBytes(FourCC code);
// The code as printable text; bytes outside ASCII are read as Mac Roman.
QString fourCCString(FourCC code);
FourCC fourCCFromBytes(const QByteArray &bytes);

// Reads big-endian values from a byte range. Every read is bounds-checked: reading past the end
// yields zeros and clears ok(), so a parser checks ok() once after a group of reads.
class ByteReader
{
public:
    ByteReader() = default;
    ByteReader(const char *data, size_t sizeBytes);
    explicit ByteReader(const QByteArray &bytes);
    // The reader does not own its bytes: a temporary would be gone before the first read.
    explicit ByteReader(QByteArray &&) = delete;

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    int16_t i16() { return int16_t(u16()); }
    int32_t i32() { return int32_t(u32()); }
    int64_t i64() { return int64_t(u64()); }
    double f64();
    float f32();
    QByteArray bytes(size_t count);
    bool skip(size_t count);
    // True when count more bytes can be read.
    bool has(size_t count) const { return m_ok && m_sizeBytes - m_position >= count; }

    size_t position() const { return m_position; }
    size_t remaining() const { return m_ok ? m_sizeBytes - m_position : 0; }
    size_t size() const { return m_sizeBytes; }
    const char *data() const { return m_data; }
    bool ok() const { return m_ok; }
    // Marks the reader as failed (a value read was out of its allowed range).
    void fail() { m_ok = false; }

private:
    bool take(size_t count, const char **out);

    const char *m_data = nullptr;
    size_t m_sizeBytes = 0;
    size_t m_position = 0;
    bool m_ok = true;
};

// Appends big-endian values; atoms are opened and closed so that their sizes are filled in afterwards.
class ByteWriter
{
public:
    void u8(uint8_t value);
    void u16(uint16_t value);
    void u32(uint32_t value);
    void u64(uint64_t value);
    void i16(int16_t value) { u16(uint16_t(value)); }
    void i32(int32_t value) { u32(uint32_t(value)); }
    void i64(int64_t value) { u64(uint64_t(value)); }
    void f64(double value);
    void f32(float value);
    void bytes(const QByteArray &value) { m_bytes.append(value); }
    void zeros(size_t count) { m_bytes.append(qsizetype(count), '\0'); }

    // Writes a header with a size placeholder; endAtom patches the size (64-bit header when needed).
    size_t beginAtom(FourCC type);
    void endAtom(size_t start);

    const QByteArray &result() const { return m_bytes; }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

} // namespace platform
