#pragma once
#include <QString>
#include <QUdpSocket>

// A UDP socket that behaves like a Windows socket bound to an adapter address:
// it receives the broadcasts arriving on that adapter, and its broadcasts to
// 255.255.255.255 leave through that adapter even without a route.
// On Linux that is a wildcard bind tied to the interface (SO_BINDTODEVICE)
// with SO_BROADCAST; ShareAddress/ReuseAddressHint turn on SO_REUSEADDR as
// QUdpSocket::bind does.
class BoundUdpSocket : public QUdpSocket
{
    Q_OBJECT
public:
    using QUdpSocket::QUdpSocket;

    // Binds port on the interface that owns hostIp. When no interface owns the
    // address the socket falls back to a plain bind to it, so that the caller
    // gets the system's error. Errors go through error()/errorString().
    bool bindAdapter(const QString &hostIp, quint16 port, BindMode mode = DefaultForPlatform);

    // Asks for a receive buffer of this size, above the system's ceiling when
    // the process may (CAP_NET_ADMIN); false when the bound socket refused both.
    bool setReceiveBuffer(int bytes);

    // Name of the interface holding the IPv4 address, or empty.
    static QString interfaceOwning(const QString &hostIp);
};
