#include "protocols/eipscandevice.h"

#include <cstddef>
#include <cstdint>

// A datagram from port 44818 read as a ListIdentity reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const EIPInfo info = EIPScanDevice::parseIdentity(datagram);
    (void)info;
    return 0;
}
