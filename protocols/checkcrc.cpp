#include "protocols/checkcrc.h"

#include <array>

namespace {

// The two 256-entry tables of the Modbus table method: for each index, the
// byte that folds into the running low byte (hi table) and the new high byte
// (lo table). Both are halves of the reflected CRC of the index byte.
struct CrcTables
{
    std::array<quint8, 256> hi{};
    std::array<quint8, 256> lo{};
};

constexpr CrcTables makeTables()
{
    CrcTables t;
    for (int i = 0; i < 256; ++i) {
        unsigned v = unsigned(i);
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1u) ? (v >> 1) ^ 0xA001u : (v >> 1);
        t.hi[i] = quint8(v & 0xFFu);
        t.lo[i] = quint8(v >> 8);
    }
    return t;
}

constexpr CrcTables kTables = makeTables();

static_assert(kTables.hi[1] == 0xC1 && kTables.lo[1] == 0xC0, "table layout");
static_assert(kTables.hi[255] == 0x40 && kTables.lo[255] == 0x40, "table layout");

} // namespace

quint16 CheckCrc::crc16(const QByteArray &data)
{
    quint8 first = 0xFF;   // byte sent first by Modbus RTU (the value's low byte)
    quint8 second = 0xFF;  // the value's high byte
    for (const char c : data) {
        const quint8 index = first ^ quint8(c);
        first = second ^ kTables.hi[index];
        second = kTables.lo[index];
    }
    return quint16((second << 8) | first);
}
