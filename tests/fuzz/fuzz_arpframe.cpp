#include "packet/arpframe.h"

#include <cstddef>
#include <cstdint>

// A captured frame: the reply filter and the readers of a loaded frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), int(size));
    const auto reply = ArpFrame::parseReply(frame);
    if (reply && (size < size_t(ArpFrame::FrameSize) || reply->second.size() != 17))
        __builtin_trap();

    ArpFrame f;
    f.loadFrame(frame);
    if (f.image().size() != ArpFrame::FrameSize)
        __builtin_trap();
    (void)f.etherType();
    (void)f.opcode();
    if (f.senderIpRaw().size() != 4)
        __builtin_trap();
    (void)f.senderMacText();
    return 0;
}
