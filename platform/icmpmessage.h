#pragma once
#include <QByteArray>
#include <cstdint>

// ICMP echo messages as the echo service sends and reads them.
class IcmpMessage
{
public:
    enum Type : uint8_t { EchoReply = 0, DestUnreachable = 3, EchoRequest = 8, TimeExceeded = 11 };

    // What a received message says about our echo request.
    struct Reading
    {
        bool valid = false;        // an echo reply or an error about an echo request
        uint8_t type = 0;
        uint8_t code = 0;
        uint16_t id = 0;           // of the reply, or of the request the error quotes
        uint16_t sequence = 0;
        uint32_t source = 0;       // sender of the message, host order (raw reading only)
        uint32_t quotedDest = 0;   // destination of the quoted request, host order (raw errors)
        uint8_t ttl = 0;           // raw reading only
        int dataSize = 0;          // echo data bytes after the 8-byte header
    };

    static QByteArray echoRequest(uint16_t id, uint16_t sequence, const QByteArray &data);
    static uint16_t checksum(const QByteArray &bytes);

    // A message starting at its ICMP header, as an ICMP datagram socket gives it.
    static Reading readMessage(const QByteArray &icmp);
    // An IPv4 packet carrying ICMP, as a raw socket gives it.
    static Reading readPacket(const QByteArray &ip);
};
