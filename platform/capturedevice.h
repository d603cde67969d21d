#pragma once
#include <QByteArray>

struct pcap;

// The capture driver's device naming and live open. Windows names a capture
// device "\Device\NPF_" followed by the adapter's system name; on Linux the
// system name is the interface name, which is what libpcap wants.
class CaptureDevice
{
public:
    static constexpr int ErrorBufferSize = 256;

    static QByteArray devicePrefix();
    // "\Device\NPF_pc0" gives "pc0"; a name without the prefix is kept as it is.
    static QByteArray interfaceName(const QByteArray &deviceName);

    // The library's default device (its first listed one); empty with *error set
    // when there is none.
    static QByteArray defaultDevice(QByteArray *error);

    // Opens the device for live capture. Packets are handed over as they arrive
    // (no batching up to the read time-out). On failure returns null and writes
    // the library's error text into errbuf (ErrorBufferSize bytes).
    static pcap *openLive(const QByteArray &deviceName, int snapLength, bool promiscuous,
                          int timeoutMs, char *errbuf);
};
