#include "platform/icmpmessage.h"

#include <cstddef>
#include <cstdint>

// What the echo service receives. The first byte picks the reader: even for
// an ICMP datagram socket's message, odd for a raw socket's IPv4 packet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const IcmpMessage::Reading r = (data[0] & 1) ? IcmpMessage::readPacket(bytes) : IcmpMessage::readMessage(bytes);
    if (r.valid && (r.dataSize < 0 || r.dataSize > bytes.size()))
        __builtin_trap();
    (void)IcmpMessage::checksum(bytes);
    return 0;
}
