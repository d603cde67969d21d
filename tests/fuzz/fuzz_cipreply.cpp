/*
 * Feeds the input to CipPacket in growing pieces, taking whole messages out of the buffer after
 * each piece, and traps when a reader breaks its contract. takeMessage must leave the buffer alone
 * when it returns nothing and remove exactly the returned message otherwise. The reply readers'
 * status results and outputs must also agree. Bytes left over at the end go through the readers
 * once more without checks.
 */
#include "config/cippacket.h"

#include <cstddef>
#include <cstdint>

// The bytes of the CIP TCP connection: split into messages as they arrive in
// pieces, and every message put through each reply check and value reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray stream(reinterpret_cast<const char *>(data), int(size));
    QByteArray buffer;
    int pos = 0;
    int chunk = 1;
    while (pos < stream.size()) {
        buffer += stream.mid(pos, chunk);
        pos += chunk;
        // Piece sizes run 1, 4, 13, 40, 121 and so on: small pieces split messages across
        // arrivals, and large ones bring several messages at once.
        chunk = chunk * 3 + 1;
        for (;;) {
            const int before = buffer.size();
            const QByteArray m = CipPacket::takeMessage(buffer);
            if (m.isEmpty()) {
                if (buffer.size() != before)
                    __builtin_trap();
                break;
            }
            // A message under 24 bytes, or a size that does not match what left the buffer, means
            // takeMessage lost or invented bytes.
            if (m.size() < 24 || buffer.size() + m.size() != before)
                __builtin_trap();

            if (CipPacket::replySenderContext(m).size() != 8 || CipPacket::storeSessionHandle(m).size() != 4)
                __builtin_trap();
            const QByteArray mr = CipPacket::messageRouterReply(m);
            if (mr.size() > m.size())
                __builtin_trap();
            const int status = CipPacket::replyStatus(m);
            QString vendor = QStringLiteral("unchanged");
            QString name = vendor;
            QString mode = vendor;
            const int sv = CipPacket::readVendorId(m, vendor);
            const int sn = CipPacket::readProductName(m, name);
            const int sm = CipPacket::readStartupMode(m, mode);
            // A nonzero reply status must come back as the result of all three value readers.
            if (status != 0 && (sv != status || sn != status || sm != status))
                __builtin_trap();
            // A failed vendor read must leave the text untouched, and a successful one must give
            // exactly four characters.
            if ((sv != 0 && vendor != QLatin1String("unchanged")) || (sv == 0 && vendor.size() != 4))
                __builtin_trap();
            // A successful startup-mode read can only give "bootp" or "static".
            if (sm == 0 && mode != QLatin1String("bootp") && mode != QLatin1String("static"))
                __builtin_trap();
            if (sn != 0 && name != QLatin1String("unchanged"))
                __builtin_trap();
        }
    }
    // What is left over is read as one reply as well.
    QString s;
    (void)CipPacket::readProductName(buffer, s);
    (void)CipPacket::readVendorId(buffer, s);
    (void)CipPacket::readStartupMode(buffer, s);
    (void)CipPacket::storeSessionHandle(buffer);
    return 0;
}
