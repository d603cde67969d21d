/*
 * Writes and reads the 24-byte encapsulation header field by field in little-endian order. toBytes
 * and parse use the same offsets.
 */
#include "protocols/encapheader.h"

#include "packet/bytereader.h"

#include <QtEndian>

QByteArray EncapHeader::toBytes() const
{
    QByteArray out(Size, '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint16>(command, p);
    qToLittleEndian<quint16>(length, p + 2);
    qToLittleEndian<quint32>(sessionHandle, p + 4);
    qToLittleEndian<quint32>(status, p + 8);
    // A context shorter than 8 bytes leaves zeros after it, and a longer one is cut to 8.
    const QByteArray ctx = senderContext.left(8);
    out.replace(12, ctx.size(), ctx);
    qToLittleEndian<quint32>(options, p + 20);
    return out;
}

EncapHeader EncapHeader::parse(const QByteArray &data)
{
    const ByteReader r(data);
    EncapHeader h;
    h.command = r.u16le(0);
    h.length = r.u16le(2);
    h.sessionHandle = r.u32le(4);
    h.status = r.u32le(8);
    // A short input is zero-padded, so the context is always 8 bytes.
    h.senderContext = r.bytesPadded(12, 8);
    h.options = r.u32le(20);
    return h;
}
