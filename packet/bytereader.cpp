/*
 * Reads integers and byte runs from a QByteArray with every offset checked against its size. Each
 * wider read is built from u8(), so any byte beyond the end reads as zero, and the run readers
 * return only the part that exists.
 */
#include "packet/bytereader.h"

bool ByteReader::has(int offset, int length) const
{
    // Comparing length with size - offset avoids adding offset + length, which could overflow int.
    return offset >= 0 && length >= 0 && offset <= m_data.size() && length <= m_data.size() - offset;
}

uint8_t ByteReader::u8(int offset) const
{
    return has(offset, 1) ? static_cast<uint8_t>(m_data.at(offset)) : 0;
}

uint16_t ByteReader::u16be(int offset) const
{
    // For example, the data {0x12} gives u16be(0) == 0x1200, because the missing second byte reads
    // as zero.
    return static_cast<uint16_t>((u8(offset) << 8) | u8(offset + 1));
}

uint16_t ByteReader::u16le(int offset) const
{
    return static_cast<uint16_t>(u8(offset) | (u8(offset + 1) << 8));
}

uint32_t ByteReader::u32be(int offset) const
{
    return (uint32_t(u16be(offset)) << 16) | u16be(offset + 2);
}

uint32_t ByteReader::u32le(int offset) const
{
    return uint32_t(u16le(offset)) | (uint32_t(u16le(offset + 2)) << 16);
}

QByteArray ByteReader::bytes(int offset, int length) const
{
    // A negative offset, a length of zero or less, or an offset at or past the end gives an empty
    // result.
    if (offset < 0 || length <= 0 || offset >= m_data.size())
        return QByteArray();
    const int n = qMin(length, m_data.size() - offset);
    return m_data.mid(offset, n);
}

QByteArray ByteReader::bytesPadded(int offset, int length) const
{
    QByteArray out = bytes(offset, length);
    if (length > out.size())
        out.append(QByteArray(length - out.size(), '\0'));
    return out;
}

QByteArray ByteReader::cString(int offset, int maxLength) const
{
    QByteArray out = bytes(offset, maxLength);
    // Without a zero byte the result is the whole run, which can be shorter than maxLength where
    // the data ends.
    const int zero = out.indexOf('\0');
    if (zero >= 0)
        out.truncate(zero);
    return out;
}
