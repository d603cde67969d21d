#pragma once
#include <QByteArray>
#include <cstdint>

// Bounds-checked reads from received bytes. A read past the end yields zero
// (or the part that exists, for byte runs), never memory outside the data.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray &data) : m_data(data) {}

    int size() const { return m_data.size(); }
    bool has(int offset, int length = 1) const;

    uint8_t u8(int offset) const;
    uint16_t u16be(int offset) const;
    uint16_t u16le(int offset) const;
    uint32_t u32be(int offset) const;
    uint32_t u32le(int offset) const;

    // Up to length bytes from offset; shorter (or empty) where the data ends.
    QByteArray bytes(int offset, int length) const;
    // Like bytes(), but padded with zero bytes to exactly length.
    QByteArray bytesPadded(int offset, int length) const;
    // Bytes from offset, cut at the first zero byte and at offset + maxLength.
    QByteArray cString(int offset, int maxLength) const;

private:
    const QByteArray m_data;
};
