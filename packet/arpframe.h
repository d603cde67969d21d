#pragma once
#include <QByteArray>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

// One ARP-over-Ethernet frame: the two headers as set by the sender, and the
// 42-byte image that goes to or comes from the wire. Readers read the image.
class ArpFrame
{
public:
    static constexpr int FrameSize = 42;
    static constexpr uint16_t EtherTypeArp = 0x0806;
    static constexpr uint16_t EtherTypeIpv4 = 0x0800;
    static constexpr uint16_t OpRequest = 1;
    static constexpr uint16_t OpReply = 2;

    ArpFrame();

    // MACs are six bytes in wire order (shorter input is padded with zeros).
    void setEthernetHeader(const QByteArray &sourceMac, const QByteArray &destMac, uint16_t etherType);
    void setArpHeader(uint16_t hardwareType, uint16_t protocolType, uint16_t opcode,
                      const QByteArray &senderMac, const QByteArray &senderIpText,
                      const QByteArray &targetMac, const QByteArray &targetIpText);
    void assemble();
    // addressNetworkOrder holds the wire bytes of the address (as htonl gives them).
    void setTargetIp(uint32_t addressNetworkOrder);

    const uchar *frameData() const;
    QByteArray image() const { return m_image; }

    // Copies the first 42 bytes of a captured frame; missing bytes read as zero.
    void loadFrame(const QByteArray &frame);

    uint16_t etherType() const;
    uint16_t opcode() const;
    QByteArray senderIpRaw() const;
    QString senderMacText() const;

    // The replying host (address text, MAC text) of a captured frame that is an
    // ARP reply of at least 42 bytes; nothing for anything else.
    static std::optional<QPair<QString, QString>> parseReply(const QByteArray &captured);

    // The broadcast request the sweep sends, for one target address (host order).
    static QByteArray buildRequest(const QByteArray &localMac, const QByteArray &localIpText,
                                   uint32_t targetHostOrder);

private:
    struct EthernetHeader
    {
        QByteArray dest = QByteArray(6, '\0');
        QByteArray source = QByteArray(6, '\0');
        uint16_t type = 0;
    };
    struct ArpHeader
    {
        uint16_t hardwareType = 0;
        uint16_t protocolType = 0;
        uint8_t hardwareLength = 0;
        uint8_t protocolLength = 0;
        uint16_t opcode = 0;
        QByteArray senderMac = QByteArray(6, '\0');
        uint32_t senderIp = 0;  // host order; written big-endian
        QByteArray targetMac = QByteArray(6, '\0');
        uint32_t targetIp = 0;
    };

    EthernetHeader m_eth;
    ArpHeader m_arp;
    QByteArray m_image;
};
