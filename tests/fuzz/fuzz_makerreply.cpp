#include "protocols/modbusudpscan.h"

#include <cstddef>
#include <cstdint>

// Anything that arrives on port 399: the CRC check, and the search reply fields.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    quint16 computed = 0;
    quint16 received = 0;
    const bool ok = ModbusUdpScan::crcMatches(datagram, &computed, &received);
    if (ok && computed != received)
        __builtin_trap();
    if (size < 2 && ok)
        __builtin_trap();
    const ModbusUdpScan::AdapterInfo i = ModbusUdpScan::parseSearchReply(datagram);
    // Fixed-size fields keep their form whatever the bytes.
    if (i.mac.size() != 17 || !i.hexCode.startsWith(QLatin1String("#x")) || i.hexCode.size() != 10)
        __builtin_trap();
    if (i.ip.count(QLatin1Char('.')) != 3 || i.mask.count(QLatin1Char('.')) != 3 || i.gateway.count(QLatin1Char('.')) != 3)
        __builtin_trap();
    return 0;
}
