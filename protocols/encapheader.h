#pragma once
#include <QByteArray>
#include <cstdint>

// The 24-byte EtherNet/IP encapsulation header; all fields little-endian.
class EncapHeader
{
public:
    enum Command : uint16_t {
        ListIdentity = 0x0063,
        RegisterSession = 0x0065,
        UnRegisterSession = 0x0066,
        SendRRData = 0x006F,
    };
    static constexpr int Size = 24;

    uint16_t command = 0;
    uint16_t length = 0;
    uint32_t sessionHandle = 0;
    uint32_t status = 0;
    QByteArray senderContext = QByteArray(8, '\0');  // always 8 bytes on the wire
    uint32_t options = 0;

    QByteArray toBytes() const;
    // Reads the header at the start of data; missing bytes count as zero.
    static EncapHeader parse(const QByteArray &data);
};
