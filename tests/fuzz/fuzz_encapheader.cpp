/*
 * Parses any bytes as an encapsulation header and traps unless writing it back gives
 * EncapHeader::Size bytes. It then calls ByteReader with offsets and lengths taken from the input
 * size, which can lie past its end.
 */
#include "packet/bytereader.h"
#include "protocols/encapheader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const EncapHeader h = EncapHeader::parse(bytes);
    const QByteArray again = h.toBytes();
    if (again.size() != EncapHeader::Size)
        __builtin_trap();
    const ByteReader r(bytes);
    (void)r.cString(int(size % 64), 70);
    (void)r.bytesPadded(int(size / 2), 9);
    (void)r.u32le(int(size) - 2);
    return 0;
}
