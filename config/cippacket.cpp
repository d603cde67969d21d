/*
 * Builds and parses EtherNet/IP encapsulation messages for CIP explicit messaging. Outgoing
 * messages are RegisterSession, UnRegisterSession and SendRRData, which wraps a Message Router
 * request in a two-item CPF. The requests themselves are Reset and Get/Set_Attribute_Single on
 * instance 1 of a class. On receipt, takeMessage cuts whole messages off a stream buffer by header
 * length; messageRouterReply finds the Message Router reply inside a SendRRData reply, and the
 * read functions check its general status before decoding a value. Multi-byte fields are
 * little-endian. Input that is too short gives ShortReply, an empty array or a zero handle rather
 * than an exception.
 */
#include "config/cippacket.h"

#include "packet/bytereader.h"
#include "protocols/encapheader.h"

#include <QStringList>
#include <QtEndian>

namespace {

constexpr int CpfStart = EncapHeader::Size;        // command-specific data of SendRRData
// 4 bytes interface handle + 2 timeout + 2 item count + 4 null item + 2 data item type = 14; the
// data follows 2 bytes later, at 16.
constexpr int ItemLengthOffset = CpfStart + 14;    // length of the unconnected data item
constexpr int ItemDataOffset = CpfStart + 16;      // the Message Router reply
// CIP logical segment types for an 8-bit class, instance and attribute ID.
constexpr uint8_t LogicalClass = 0x20;
constexpr uint8_t LogicalInstance = 0x24;
constexpr uint8_t LogicalAttribute = 0x30;

void appendU16(QByteArray &out, uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void appendU32(QByteArray &out, uint32_t v)
{
    appendU16(out, uint16_t(v & 0xFFFF));
    appendU16(out, uint16_t(v >> 16));
}

uint32_t handleValue(const QByteArray &sessionHandle)
{
    return ByteReader(sessionHandle).u32le(0);
}

// The path size is counted in 16-bit words: class plus instance is 4 bytes, giving 2; with an
// attribute it is 6 bytes, giving 3.
QByteArray mrRequest(uint8_t service, const QByteArray &path, const QByteArray &data = QByteArray())
{
    QByteArray out;
    out.append(char(service));
    out.append(char(path.size() / 2));
    out.append(path);
    out.append(data);
    return out;
}

QByteArray path(uint8_t classId, int attribute = -1)
{
    QByteArray p;
    p.append(char(LogicalClass)).append(char(classId));
    p.append(char(LogicalInstance)).append(char(1));
    // A negative attribute leaves the path at class and instance, as Reset uses.
    if (attribute >= 0)
        p.append(char(LogicalAttribute)).append(char(attribute));
    return p;
}

} // namespace

QByteArray CipPacket::addressBytes(const QString &dotted)
{
    const QStringList parts = dotted.split('.');
    if (parts.size() != 4)
        return QByteArray();
    QByteArray out;
    // Each part is masked to 8 bits: "300" becomes 44, and a non-numeric part becomes 0.
    for (const QString &part : parts)
        out.append(char(part.toInt() & 0xFF));
    return out;
}

QByteArray CipPacket::addressBytesLastFirst(const QString &dotted)
{
    const QByteArray b = addressBytes(dotted);
    QByteArray out;
    for (int i = b.size() - 1; i >= 0; --i)
        out.append(b.at(i));
    return out;
}

QByteArray CipPacket::senderContext(const QByteArray &contextAddress, int8_t sequence)
{
    QByteArray ctx = contextAddress.left(4);
    ctx.append(char(sequence));
    ctx.append(char(0x01)).append(char(0)).append(char(0));
    // The result is always 8 bytes: a 2-byte contextAddress gives 2 + 1 + 3 = 6, then 2 zero bytes
    // of padding.
    ctx.append(QByteArray(8 - ctx.size(), '\0'));
    return ctx;
}

QByteArray CipPacket::buildRegisterSession()
{
    EncapHeader h;
    h.command = EncapHeader::RegisterSession;
    // The body is the 4 bytes appended below.
    h.length = 4;
    QByteArray out = h.toBytes();
    appendU16(out, 1);  // protocol version
    appendU16(out, 0);  // option flags
    return out;
}

QByteArray CipPacket::buildUnRegisterSession(const QByteArray &sessionHandle)
{
    EncapHeader h;
    h.command = EncapHeader::UnRegisterSession;
    h.sessionHandle = handleValue(sessionHandle);
    return h.toBytes();
}

QByteArray CipPacket::buildSendRRData(const QByteArray &sessionHandle, const QByteArray &senderContext,
                                      const QByteArray &mrRequest)
{
    QByteArray cpf;
    appendU32(cpf, 0);                        // interface handle
    appendU16(cpf, 0x0400);                   // timeout
    // Two items: an empty null address item, then the unconnected data item carrying mrRequest.
    appendU16(cpf, 2);                        // item count
    appendU16(cpf, 0x0000);                   // null address item
    appendU16(cpf, 0);
    appendU16(cpf, 0x00B2);                   // unconnected data item
    appendU16(cpf, uint16_t(mrRequest.size()));
    cpf.append(mrRequest);

    EncapHeader h;
    h.command = EncapHeader::SendRRData;
    h.length = uint16_t(cpf.size());
    h.sessionHandle = handleValue(sessionHandle);
    h.senderContext = senderContext;
    return h.toBytes() + cpf;
}

QByteArray CipPacket::buildResetRequest()
{
    return mrRequest(Reset, path(IdentityClass));
}

QByteArray CipPacket::buildReadRequest(uint8_t classId, uint8_t attribute)
{
    return mrRequest(GetAttributeSingle, path(classId, attribute));
}

QByteArray CipPacket::buildWriteRequest(uint8_t classId, uint8_t attribute, const QByteArray &data)
{
    return mrRequest(SetAttributeSingle, path(classId, attribute), data);
}

QByteArray CipPacket::configControlValue(uint32_t value)
{
    QByteArray out;
    // Little-endian: 2 becomes 02 00 00 00.
    appendU32(out, value);
    return out;
}

QByteArray CipPacket::interfaceConfiguration(const QByteArray &ip, const QByteArray &mask,
                                             const QByteArray &gateway, const QByteArray &nameServer,
                                             const QByteArray &nameServer2)
{
    // If any field is not exactly 4 bytes, the result is empty; this includes the empty output
    // addressBytes gives for a malformed string. Otherwise the result is 5 × 4 + 2 = 22 bytes.
    for (const QByteArray *f : {&ip, &mask, &gateway, &nameServer, &nameServer2})
        if (f->size() != 4)
            return QByteArray();
    QByteArray out = ip + mask + gateway + nameServer + nameServer2;
    appendU16(out, 0);  // domain name length, no characters
    return out;
}

QByteArray CipPacket::takeMessage(QByteArray &buffer)
{
    const ByteReader r(buffer);
    if (!r.has(0, EncapHeader::Size))
        return QByteArray();
    // The header's length field at offset 2 counts only the body.
    const int total = EncapHeader::Size + r.u16le(2);
    // An incomplete message leaves the buffer untouched, so more data can be appended; call
    // repeatedly to drain several messages.
    if (!r.has(0, total))
        return QByteArray();
    const QByteArray message = buffer.left(total);
    buffer.remove(0, total);
    return message;
}

QByteArray CipPacket::replySenderContext(const QByteArray &reply)
{
    return ByteReader(reply).bytesPadded(12, 8);
}

QByteArray CipPacket::messageRouterReply(const QByteArray &reply)
{
    const ByteReader r(reply);
    if (!r.has(0, ItemDataOffset))
        return QByteArray();
    const int length = r.u16le(ItemLengthOffset);
    if (length > reply.size() - ItemDataOffset)
        return QByteArray();
    // The reply is taken as the last length bytes of the message. With a reply of exactly
    // ItemDataOffset + length bytes, these are the bytes at ItemDataOffset.
    return r.bytes(reply.size() - length, length);
}

int CipPacket::replyStatus(const QByteArray &reply)
{
    const QByteArray mr = messageRouterReply(reply);
    if (mr.size() < 3)
        return ShortReply;
    // A Message Router reply starts with service, a reserved byte and the general status, so the
    // status is byte 2.
    return ByteReader(mr).u8(2);
}

int CipPacket::readVendorId(const QByteArray &reply, QString &vendorId)
{
    const int status = replyStatus(reply);
    if (status != 0)
        return status;
    const QByteArray mr = messageRouterReply(reply);
    // The vendor ID is taken from the last two bytes: 0x1A gives "001A".
    if (mr.size() < 4 + 2)
        return ShortReply;
    const uint16_t v = ByteReader(mr).u16le(mr.size() - 2);
    vendorId = QString("%1").arg(v, 4, 16, QChar('0')).toUpper();
    return 0;
}

int CipPacket::readProductName(const QByteArray &reply, QString &productName)
{
    const int status = replyStatus(reply);
    if (status != 0)
        return status;
    const QByteArray mr = messageRouterReply(reply);
    const ByteReader r(mr);
    if (!r.has(4, 1))
        return ShortReply;
    // Byte 4 holds the name's length n, and the name is the last n bytes of the reply.
    const int n = r.u8(4);
    if (!r.has(5, n))
        return ShortReply;
    productName = QString::fromUtf8(r.cString(mr.size() - n, n));
    return 0;
}

int CipPacket::readStartupMode(const QByteArray &reply, QString &startupMode)
{
    const int status = replyStatus(reply);
    if (status != 0)
        return status;
    const QByteArray mr = messageRouterReply(reply);
    if (mr.size() < 4 + 4)
        return ShortReply;
    // the value ends the reply, so its low byte is the 4th byte from the end
    startupMode = ByteReader(mr).u8(mr.size() - 4) != 0 ? QStringLiteral("bootp") : QStringLiteral("static");
    return 0;
}

QByteArray CipPacket::storeSessionHandle(const QByteArray &reply)
{
    const ByteReader r(reply);
    // A reply too short to hold the handle at offset 4 gives four zero bytes.
    if (!r.has(4, 4))
        return QByteArray(4, '\0');
    return r.bytes(4, 4);
}
