#include "protocols/dhcpsetting.h"

#include <cstddef>
#include <cstdint>

// A datagram on port 67, and the reply built from what it gave.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const DHCPSetting::Request r = DHCPSetting::parseRequest(datagram);
    if (r.kind == DHCPSetting::Request::Ignored)
        return 0;
    if (r.xid.size() != 4 || r.info.size() != 4 || r.mac().size() != 17)
        __builtin_trap();

    // The reply echoes the parsed MAC and transaction ID; the address and
    // host texts come from the input too, as a user could type anything.
    const QString ip = QString::fromLatin1(datagram.mid(240, 15));
    const QString host = r.info.value(1).left(20);
    const QString type = r.kind == DHCPSetting::Request::Dhcp ? QStringLiteral("DHCP") : QStringLiteral("BOOTP");
    const int ack = r.messageType == 3 ? 5 : 2;
    const QByteArray reply = DHCPSetting::buildReply(type, r.mac(), ip, host, r.xid, ack);
    if (reply.size() < 240 || reply.mid(4, 4) != r.xid)
        __builtin_trap();
    (void)DHCPSetting::buildReply(type, r.info.value(2), r.info.value(1), QString::fromLatin1(datagram.left(40)),
                                  datagram.left(int(size % 9)), int(size % 7));
    return 0;
}
