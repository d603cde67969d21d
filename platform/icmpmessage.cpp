/*
 * Builds ICMP echo requests and reads echo replies, or errors that quote one of our requests, into
 * a Reading. echoRequest sums the finished message with checksum. readPacket checks and strips an
 * IPv4 header, hands the rest to readMessage, then adds the sender address and TTL. A reader built
 * on a raw socket calls readPacket, and one built on a datagram socket calls readMessage.
 */
#include "platform/icmpmessage.h"

#include "packet/bytereader.h"

#include <QtEndian>

QByteArray IcmpMessage::echoRequest(uint16_t id, uint16_t sequence, const QByteArray &data)
{
    QByteArray out(8, '\0');
    out[0] = char(EchoRequest);
    qToBigEndian<quint16>(id, out.data() + 4);
    qToBigEndian<quint16>(sequence, out.data() + 6);
    out += data;
    // The sum covers the header and the data, so it is written only after the data is appended.
    qToBigEndian<quint16>(checksum(out), out.data() + 2);
    return out;
}

uint16_t IcmpMessage::checksum(const QByteArray &bytes)
{
    const ByteReader r(bytes);
    uint32_t sum = 0;
    // An odd final byte counts as the high byte of a word whose low byte is zero.
    for (int i = 0; i < r.size(); i += 2)
        sum += r.has(i, 2) ? r.u16be(i) : uint32_t(r.u8(i)) << 8;
    // This folds the carries back into the low 16 bits, so 0x1FFFE becomes 0xFFFF, and the result
    // is 0 after inversion.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

IcmpMessage::Reading IcmpMessage::readMessage(const QByteArray &icmp)
{
    const ByteReader r(icmp);
    Reading out;
    // A message under 8 bytes gives a Reading with valid false and every field zero.
    if (!r.has(0, 8))
        return out;
    out.type = r.u8(0);
    out.code = r.u8(1);
    if (out.type == EchoReply) {
        out.id = r.u16be(4);
        out.sequence = r.u16be(6);
        out.dataSize = r.size() - 8;
        out.valid = true;
    } else if (out.type == DestUnreachable || out.type == TimeExceeded) {
        // Quoted: the original IPv4 header, then at least 8 bytes of our request.
        const int ihl = (r.u8(8) & 0x0F) * 4;
        const int quoted = 8 + ihl;
        // The quoted header must be IPv4 with protocol 1 (ICMP), and the quoted message must be an
        // echo request. Any other type is left invalid but keeps its type and code.
        if ((r.u8(8) >> 4) != 4 || ihl < 20 || !r.has(quoted, 8) || r.u8(8 + 9) != 1
                || r.u8(quoted) != EchoRequest)
            return out;
        // Offset 16 of the quoted IPv4 header is its destination address.
        out.quotedDest = r.u32be(8 + 16);
        out.id = r.u16be(quoted + 4);
        out.sequence = r.u16be(quoted + 6);
        out.valid = true;
    }
    return out;
}

IcmpMessage::Reading IcmpMessage::readPacket(const QByteArray &ip)
{
    const ByteReader r(ip);
    const int ihl = (r.u8(0) & 0x0F) * 4;
    // An empty packet reads a version of 0 and fails here.
    if ((r.u8(0) >> 4) != 4 || ihl < 20 || !r.has(0, ihl) || r.u8(9) != 1)
        return Reading();
    Reading out = readMessage(r.bytes(ihl, r.size() - ihl));
    // The source and TTL are filled in even when the ICMP part itself is not valid.
    out.source = r.u32be(12);
    out.ttl = r.u8(8);
    return out;
}
