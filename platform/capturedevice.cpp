/*
 * Translates capture device names between the prefixed Windows form and libpcap's interface names,
 * finds the library's default device and opens live capture handles. openLive creates the handle,
 * then sets snapshot length, promiscuity, time-out and immediate mode. Only then does it activate
 * the handle. Activation failures become a message prefixed with the interface name.
 */
#include "platform/capturedevice.h"

#include <pcap.h>
#include <cstdio>
#include <cstring>

QByteArray CaptureDevice::devicePrefix()
{
    return QByteArrayLiteral("\\Device\\NPF_");
}

QByteArray CaptureDevice::interfaceName(const QByteArray &deviceName)
{
    const QByteArray prefix = devicePrefix();
    return deviceName.startsWith(prefix) ? deviceName.mid(prefix.size()) : deviceName;
}

QByteArray CaptureDevice::defaultDevice(QByteArray *error)
{
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t *all = nullptr;
    QByteArray name;
    if (pcap_findalldevs(&all, errbuf) != 0) {
        // The library's message is copied only when the caller passed a place for it.
        if (error)
            *error = QByteArray(errbuf);
        return name;
    }
    // An empty device list is not a library failure, so it gets its own message.
    if (all)
        name = QByteArray(all->name);
    else if (error)
        *error = QByteArrayLiteral("no suitable device found");
    pcap_freealldevs(all);
    return name;
}

pcap *CaptureDevice::openLive(const QByteArray &deviceName, int snapLength, bool promiscuous,
                              int timeoutMs, char *errbuf)
{
    static_assert(ErrorBufferSize >= PCAP_ERRBUF_SIZE, "error buffer too small");
    const QByteArray ifname = interfaceName(deviceName);
    pcap_t *p = pcap_create(ifname.constData(), errbuf);
    if (!p)
        return nullptr;
    // These settings must come before pcap_activate; libpcap refuses them on an activated handle.
    pcap_set_snaplen(p, snapLength);
    pcap_set_promisc(p, promiscuous ? 1 : 0);
    pcap_set_timeout(p, timeoutMs);
    // Without immediate mode Linux hands packets over in blocks, as late as the
    // read time-out, and a sweep's last replies would come after its end.
    pcap_set_immediate_mode(p, 1);
    const int status = pcap_activate(p);
    // Positive status values are warnings; the handle is still returned for them.
    if (status < 0) {
        const char *detail = pcap_geterr(p);
        // A generic error carries the library's own text. For a missing device or denied
        // permission the status text leads and the detail follows in parentheses, as "eth9:
        // <status> (<detail>)". Without detail, only the status text appears.
        if (status == PCAP_ERROR)
            std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", ifname.constData(), detail);
        else if ((status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED
                  || status == PCAP_ERROR_PROMISC_PERM_DENIED) && detail && *detail)
            std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s (%s)", ifname.constData(),
                          pcap_statustostr(status), detail);
        else
            std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", ifname.constData(), pcap_statustostr(status));
        // The failed handle is closed so nothing outlives the null result.
        pcap_close(p);
        return nullptr;
    }
    return p;
}
