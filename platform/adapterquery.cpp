/*
 * Builds the adapter list in two passes. The first makes one entry per directory under
 * /sys/class/net, with description, type and hardware address read from sysfs. The second attaches
 * each IPv4 address and mask from getifaddrs to its entry through a name-to-position map.
 * Interfaces left without an address get the zero pair. A stable sort by rank then puts wired
 * first and loopback last.
 */
#include "platform/adapterquery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>

namespace {

QString readSysfs(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty string; trimmed() drops the trailing newline of
    // sysfs values.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

QByteArray parseMac(const QString &text)
{
    QByteArray out;
    if (text.isEmpty())
        return out;
    for (const QString &part : text.split(':')) {
        bool ok = false;
        const uint v = part.toUInt(&ok, 16);
        // One bad group discards the whole address rather than keeping a partial one;
        // "aa:bb:cc:dd:ee:ff" gives six bytes.
        if (!ok)
            return QByteArray();
        out.append(char(v & 0xFF));
    }
    return out;
}

QString describe(const QString &ifname, const QString &sys)
{
    // A human-readable description: the driver's product strings where sysfs has them.
    const QString dev = sys + "/device";
    QString vendor = readSysfs(dev + "/vendor_name");
    QString product = readSysfs(dev + "/product");
    QString manufacturer = readSysfs(dev + "/manufacturer");
    QString driver;
    const QFileInfo drv(dev + "/driver");
    if (drv.isSymLink())
        driver = QFileInfo(drv.symLinkTarget()).fileName();
    QStringList parts;
    if (!manufacturer.isEmpty())
        parts << manufacturer;
    if (!vendor.isEmpty())
        parts << vendor;
    if (!product.isEmpty())
        parts << product;
    // The driver name stands in only when no product string exists; manufacturer "M" and product
    // "P" on eth0 give "M P (eth0)".
    if (parts.isEmpty() && !driver.isEmpty())
        parts << driver;
    if (parts.isEmpty())
        return ifname;
    return parts.join(' ') + " (" + ifname + ")";
}

int rank(int type)
{
    // The type numbers are not in display order, so they map to sort keys here; Ppp and Other
    // share rank 2.
    switch (type) {
    case AdapterQuery::Ethernet: return 0;
    case AdapterQuery::Wireless: return 1;
    case AdapterQuery::Loopback: return 3;
    default: return 2;
    }
}

} // namespace

int AdapterQuery::typeFor(int arphrd, bool wireless, bool isPpp)
{
    // Loopback is checked first and the PPP checks before the Ethernet one; an Ethernet-type
    // interface becomes Wireless only through the sysfs wireless markers.
    if (arphrd == ARPHRD_LOOPBACK)
        return Loopback;
    if (arphrd == ARPHRD_PPP || isPpp)
        return Ppp;
    if (arphrd == ARPHRD_ETHER)
        return wireless ? Wireless : Ethernet;
    return Other;
}

QList<AdapterQuery::Entry> AdapterQuery::adapters()
{
    QList<Entry> list;
    QMap<QString, int> index;

    const QDir netDir("/sys/class/net");
    const QStringList names = netDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &ifname : names) {
        const QString sys = netDir.filePath(ifname);
        Entry e;
        e.name = ifname;
        e.description = describe(ifname, sys);
        // A missing type file reads as 0, which falls through to Other.
        const int arphrd = readSysfs(sys + "/type").toInt();
        const bool wireless = QFileInfo::exists(sys + "/wireless") || QFileInfo::exists(sys + "/phy80211");
        const bool ppp = readSysfs(sys + "/uevent").contains("DEVTYPE=ppp");
        e.type = typeFor(arphrd, wireless, ppp);
        e.hardwareAddress = parseMac(readSysfs(sys + "/address"));
        // Loopback entries carry no hardware address, whatever sysfs lists.
        if (e.type == Loopback)
            e.hardwareAddress.clear();
        // Positions are recorded before any sorting; the sort runs only after the address pass, so
        // they stay valid there.
        index.insert(ifname, list.size());
        list.append(e);
    }

    ifaddrs *ifa = nullptr;
    if (getifaddrs(&ifa) == 0) {
        for (ifaddrs *p = ifa; p; p = p->ifa_next) {
            if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name)
                continue;
            // Alias labels such as "eth0:1" fold into their base interface "eth0"; names not seen
            // in sysfs are skipped.
            const QString ifname = QString::fromUtf8(p->ifa_name).section(':', 0, 0);
            auto it = index.find(ifname);
            if (it == index.end())
                continue;
            const QHostAddress addr(p->ifa_addr);
            const QHostAddress mask = p->ifa_netmask ? QHostAddress(p->ifa_netmask) : QHostAddress(QStringLiteral("0.0.0.0"));
            list[it.value()].addresses.append({addr.toString(), mask.toString()});
        }
        freeifaddrs(ifa);
    }

    for (Entry &e : list) {
        if (e.addresses.isEmpty())
            e.addresses.append({QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0")});
    }

    // Entries arrive sorted by name from the directory listing, and stable_sort keeps that order
    // within each rank.
    std::stable_sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) {
        return rank(a.type) < rank(b.type);
    });
    return list;
}
