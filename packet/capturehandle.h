#pragma once
#include <QByteArray>
#include <QMutex>
#include <memory>

struct pcap;

// One open live capture. Shared (std::shared_ptr) between PcapCommon and the
// sweeps started on it, so it closes when the last of them lets go. One thread
// may send while others read; reads are serialised, because two sweeps can
// overlap on the same handle and libpcap's read state is not thread-safe.
class CaptureHandle
{
public:
    // Reads wait at most readTimeoutMs. (libpcap's own read time-out is not
    // kept on Linux when nothing arrives: its read then blocks for good.)
    CaptureHandle(pcap *p, int readTimeoutMs);
    ~CaptureHandle();
    CaptureHandle(const CaptureHandle &) = delete;
    CaptureHandle &operator=(const CaptureHandle &) = delete;

    // Kernel filter passing ARP only. False (handle unchanged) when refused.
    bool setArpOnlyFilter(QByteArray *error = nullptr);

    // 0 on success, -1 on failure.
    int send(const uchar *data, int length);

    // Waits for the next packet for at most the read time-out. 1: a packet,
    // of which at most maxBytes are copied into *frame, its captured length in
    // *capturedLength; 0: time-out; -1: error.
    int next(QByteArray *frame, int maxBytes, int *capturedLength);

    pcap *raw() const { return m_pcap; }

private:
    pcap *m_pcap;
    int m_readTimeoutMs;
    int m_fd = -1;
    QMutex m_readLock;
};

using CaptureHandlePtr = std::shared_ptr<CaptureHandle>;
