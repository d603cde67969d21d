/*
 * Builds and reads 42-byte Ethernet/ARP frames. On the send side, the caller sets both headers,
 * then assemble() serialises them into the image, and setTargetIp() patches the image afterwards.
 * On the receive side, loadFrame() copies a captured frame into the image and the readers take
 * fixed offsets from it, leaving the header structs untouched. parseReply and buildRequest wrap
 * these two paths.
 */
#include "packet/arpframe.h"

#include "packet/addressconv.h"
#include "packet/bytereader.h"

#include <QtEndian>
#include <cstring>

namespace {

// Always exactly six bytes: longer input is cut and shorter input is padded with zeros.
QByteArray sixBytes(const QByteArray &mac)
{
    return ByteReader(mac).bytesPadded(0, 6);
}

QByteArray be16(uint16_t v)
{
    QByteArray out(2, '\0');
    qToBigEndian<quint16>(v, out.data());
    return out;
}

QByteArray be32(uint32_t v)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(v, out.data());
    return out;
}

} // namespace

// Starting with 42 zero bytes lets the readers and frameData() work before assemble() or
// loadFrame().
ArpFrame::ArpFrame() : m_image(FrameSize, '\0') {}

void ArpFrame::setEthernetHeader(const QByteArray &sourceMac, const QByteArray &destMac, uint16_t etherType)
{
    m_eth = EthernetHeader();
    m_eth.dest = sixBytes(destMac);
    m_eth.source = sixBytes(sourceMac);
    m_eth.type = etherType;
}

void ArpFrame::setArpHeader(uint16_t hardwareType, uint16_t protocolType, uint16_t opcode,
                            const QByteArray &senderMac, const QByteArray &senderIpText,
                            const QByteArray &targetMac, const QByteArray &targetIpText)
{
    m_arp.hardwareType = hardwareType;
    m_arp.protocolType = protocolType;
    // The lengths are fixed at 6 and 4, matching the six-byte MACs and four-byte addresses written
    // below.
    m_arp.hardwareLength = 6;
    m_arp.protocolLength = 4;
    m_arp.opcode = opcode;
    m_arp.senderMac = sixBytes(senderMac);
    m_arp.senderIp = ipTextToHost(senderIpText);
    m_arp.targetMac = sixBytes(targetMac);
    m_arp.targetIp = ipTextToHost(targetIpText);
}

// Offsets in the image: destination 0, source 6, EtherType 12, hardware type 14, protocol 16,
// lengths 18 and 19, opcode 20, sender MAC 22, sender IP 28, target MAC 32, target IP 38, for 42
// bytes in total.
void ArpFrame::assemble()
{
    QByteArray img;
    img.reserve(FrameSize);
    img += m_eth.dest;
    img += m_eth.source;
    img += be16(m_eth.type);
    img += be16(m_arp.hardwareType);
    img += be16(m_arp.protocolType);
    img += char(m_arp.hardwareLength);
    img += char(m_arp.protocolLength);
    img += be16(m_arp.opcode);
    img += m_arp.senderMac;
    img += be32(m_arp.senderIp);
    img += m_arp.targetMac;
    img += be32(m_arp.targetIp);
    Q_ASSERT(img.size() == FrameSize);
    m_image = img;
}

// Writes the integer's in-memory bytes straight into offsets 38 to 41, so the caller must pass
// them already in wire order. Calling assemble() later rebuilds the image from m_arp and drops
// this patch.
void ArpFrame::setTargetIp(uint32_t addressNetworkOrder)
{
    QByteArray wire(4, '\0');
    std::memcpy(wire.data(), &addressNetworkOrder, 4);
    m_image.replace(38, 4, wire);
}

const uchar *ArpFrame::frameData() const
{
    return reinterpret_cast<const uchar *>(m_image.constData());
}

void ArpFrame::loadFrame(const QByteArray &frame)
{
    // A short frame is padded with zeros, so the fixed offsets below stay inside the image.
    m_image = ByteReader(frame).bytesPadded(0, FrameSize);
}

uint16_t ArpFrame::etherType() const
{
    return ByteReader(m_image).u16be(12);
}

uint16_t ArpFrame::opcode() const
{
    return ByteReader(m_image).u16be(20);
}

QByteArray ArpFrame::senderIpRaw() const
{
    return ByteReader(m_image).bytesPadded(28, 4);
}

QString ArpFrame::senderMacText() const
{
    return macBytesText(ByteReader(m_image).bytes(22, 6));
}

std::optional<QPair<QString, QString>> ArpFrame::parseReply(const QByteArray &captured)
{
    // The size check comes first because loadFrame would otherwise pad a runt frame into a
    // valid-looking one.
    if (captured.size() < FrameSize)
        return std::nullopt;
    ArpFrame f;
    f.loadFrame(captured);
    if (f.etherType() != EtherTypeArp || f.opcode() != OpReply)
        return std::nullopt;
    const QString ip = ipBytesText(f.senderIpRaw());
    if (ip.isEmpty())
        return std::nullopt;
    return qMakePair(ip, f.senderMacText());
}

QByteArray ArpFrame::buildRequest(const QByteArray &localMac, const QByteArray &localIpText,
                                  uint32_t targetHostOrder)
{
    ArpFrame f;
    f.setEthernetHeader(localMac, QByteArray(6, '\xFF'), EtherTypeArp);
    // An empty target text reads as address 0; the real target is patched in below.
    f.setArpHeader(1, EtherTypeIpv4, OpRequest, localMac, localIpText, QByteArray(6, '\0'), QByteArray());
    f.assemble();
    f.setTargetIp(qToBigEndian<quint32>(targetHostOrder));
    return f.image();
}
