/*
 * Turns the entries of the platform adapter query into HostAdapterList records. hostAdapters runs
 * AdapterQuery::adapters afresh on every call and passes the entries to fromEntries. fromEntries
 * builds one record per entry, plus one more for each extra address of an Ethernet entry, and
 * copies the MAC text from macText into each of them. The object from instance holds no state of
 * its own.
 */
#include "protocols/networkinfo.h"

#include <QDebug>

NetworkInfo *NetworkInfo::instance()
{
    // A function-local static, so it is created on the first call and every later call returns the
    // same pointer.
    static NetworkInfo *info = new NetworkInfo;  // lives until the process ends
    return info;
}

HostAdapterList NetworkInfo::hostAdapters() const
{
    return fromEntries(AdapterQuery::adapters());
}

QString NetworkInfo::macText(const QByteArray &bytes)
{
    // Each byte becomes two uppercase hex digits, high nibble first, with '-' between bytes:
    // {0x00, 0x1A, 0xFF} gives "00-1A-FF", and an empty array gives an empty string.
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    for (int i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        if (i)
            out += '-';
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

HostAdapterList NetworkInfo::fromEntries(const QList<AdapterQuery::Entry> &entries)
{
    HostAdapterList list;
    for (const AdapterQuery::Entry &e : entries) {
        HostAdapterInfo info;
        info.description = e.description;
        info.name = e.name;
        qDebug() << "GUID:" << info.name;
        qDebug() << "网卡描述：" << info.description;
        qDebug() << "cur->type:" << e.type;
        const QString mac = macText(e.hardwareAddress);
        switch (e.type) {
        // Entries of these types keep an empty ip and mask but still get the MAC and a record
        // after the switch.
        case 1: case 9: case 15: case 23: case 24: case 28:
            break;  // these adapter kinds carry no address in the list
        case AdapterQuery::Ethernet:
            if (!e.addresses.isEmpty()) {
                // Only the first (address, mask) pair goes into the entry's own record.
                info.ip = e.addresses.first().first;
                info.mask = e.addresses.first().second;
                qDebug() << "IP:" << info.ip << "子网掩码:" << info.mask;
            }
            // Further addresses each become a record of their own, listed before the first one.
            for (int i = 1; i < e.addresses.size(); ++i) {
                HostAdapterInfo extra;
                extra.description = info.description;
                extra.name = info.name;
                extra.ip = e.addresses.at(i).first;
                extra.mask = e.addresses.at(i).second;
                extra.mac = mac;
                qDebug() << "IP:" << extra.ip << "子网掩码:" << extra.mask << "MAC:" << mac;
                list.append(extra);
            }
            break;
        default:
            if (!e.addresses.isEmpty()) {
                info.ip = e.addresses.first().first;
                info.mask = e.addresses.first().second;
                qDebug() << "IP:" << info.ip << "子网掩码:" << info.mask;
            }
            break;
        }
        // The MAC is set after the switch so every entry type gets it. The entry's own record is
        // appended after its extras, so three addresses come out in the order second, third,
        // first.
        info.mac = mac;
        qDebug() << "MAC:" << info.mac;
        list.append(info);
    }
    return list;
}
