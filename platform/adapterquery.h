#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The system's adapter list in the shape the Windows adapter query gives it:
// one entry per interface, its type number, hardware address and IPv4 address list.
// An interface without IPv4 address carries the single pair ("0.0.0.0", "0.0.0.0").
class AdapterQuery
{
public:
    enum Type { Other = 1, Ethernet = 6, Ppp = 23, Loopback = 24, Wireless = 71 };

    struct Entry
    {
        QString name;         // interface name, where Windows has the adapter GUID
        QString description;  // from sysfs where the driver gives one, else the name
        int type = Other;
        QByteArray hardwareAddress;
        QList<QPair<QString, QString>> addresses;  // (address, mask), in the system's order
    };

    // Wired adapters first, then wireless, then the rest, loopback last.
    static QList<Entry> adapters();

    // Maps an ARPHRD_* number plus the sysfs facts to the type numbers above.
    static int typeFor(int arphrd, bool wireless, bool isPpp);
};
