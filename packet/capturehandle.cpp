/*
 * Wraps an open libpcap handle, which it closes on destruction. The constructor puts the handle in
 * non-blocking mode and keeps its selectable descriptor. next() tries a read and, if nothing is
 * waiting, polls that descriptor for up to the read time-out before trying once more. Reads run
 * under a mutex, while send() takes no lock.
 */
#include "packet/capturehandle.h"

#include <pcap.h>
#include <poll.h>

CaptureHandle::CaptureHandle(pcap *p, int readTimeoutMs) : m_pcap(p), m_readTimeoutMs(readTimeoutMs)
{
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // If non-blocking mode is refused, m_fd stays -1 and next() returns 0 at once instead of
    // polling.
    if (pcap_setnonblock(m_pcap, 1, errbuf) == 0)
        m_fd = pcap_get_selectable_fd(m_pcap);
}

CaptureHandle::~CaptureHandle()
{
    if (m_pcap)
        pcap_close(m_pcap);
}

bool CaptureHandle::setArpOnlyFilter(QByteArray *error)
{
    bpf_program program {};
    // Optimisation is on and the netmask is unknown, which the plain "arp" expression does not
    // need.
    if (pcap_compile(m_pcap, &program, "arp", 1, PCAP_NETMASK_UNKNOWN) != 0) {
        if (error)
            *error = QByteArray(pcap_geterr(m_pcap));
        return false;
    }
    const bool ok = pcap_setfilter(m_pcap, &program) == 0;
    if (!ok && error)
        *error = QByteArray(pcap_geterr(m_pcap));
    // The compiled program is freed on both paths, because pcap_setfilter keeps its own copy.
    pcap_freecode(&program);
    return ok;
}

int CaptureHandle::send(const uchar *data, int length)
{
    return pcap_sendpacket(m_pcap, data, length) == 0 ? 0 : -1;
}

int CaptureHandle::next(QByteArray *frame, int maxBytes, int *capturedLength)
{
    QMutexLocker lock(&m_readLock);
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int rc = pcap_next_ex(m_pcap, &header, &data);
    // The poll covers only one wait, so a packet arriving after a wake-up that another reader
    // consumed gives 0, a time-out.
    if (rc == 0 && m_fd >= 0) {
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, m_readTimeoutMs) > 0)
            rc = pcap_next_ex(m_pcap, &header, &data);
    }
    if (rc == 1) {
        // *capturedLength reports the whole captured length even when *frame is cut to maxBytes.
        const int len = int(header->caplen);
        *capturedLength = len;
        *frame = QByteArray(reinterpret_cast<const char *>(data), qMin(len, maxBytes));
        return 1;
    }
    // Any negative libpcap result collapses to -1.
    return rc == 0 ? 0 : -1;
}
