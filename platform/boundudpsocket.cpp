/*
 * Binds a Qt UDP socket to an adapter. It finds the interface that owns the given IPv4 address and
 * creates a descriptor tied to that interface with broadcast allowed. It then hands the descriptor
 * to Qt and binds the wildcard address. Without an owning interface it falls back to Qt's plain
 * bind. setReceiveBuffer works on whatever descriptor the socket holds afterwards.
 */
#include "platform/boundudpsocket.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QString BoundUdpSocket::interfaceOwning(const QString &hostIp)
{
    in_addr want{};
    // Text that is not a dotted IPv4 address yields an empty name.
    if (::inet_pton(AF_INET, hostIp.toLatin1().constData(), &want) != 1)
        return QString();
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return QString();
    QString name;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *sin = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        // Both values are in network order, so they compare directly; the first interface holding
        // the address wins.
        if (sin->sin_addr.s_addr == want.s_addr) {
            name = QString::fromLocal8Bit(it->ifa_name);
            break;
        }
    }
    ::freeifaddrs(list);
    return name;
}

bool BoundUdpSocket::bindAdapter(const QString &hostIp, quint16 port, BindMode mode)
{
    const QString ifName = interfaceOwning(hostIp);
    if (ifName.isEmpty())
        return bind(QHostAddress(hostIp), port, mode);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setSocketError(SocketResourceError);
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray dev = ifName.toLocal8Bit();
    const int one = 1;
    // The option length counts the terminating NUL of the interface name.
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev.constData(), socklen_t(dev.size() + 1)) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        // Qt does not own the descriptor yet, so each failure before the hand-over closes it here;
        // errno is saved first because close may change it.
        const int err = errno;
        ::close(fd);
        setSocketError(err == EPERM || err == EACCES ? SocketAccessError : UnsupportedSocketOperationError);
        setErrorString(QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    // Qt takes the unbound descriptor; its own bind() then sets SO_REUSEADDR
    // from the mode and reports failures with its usual texts.
    if (!setSocketDescriptor(fd, UnconnectedState, ReadWrite)) {
        ::close(fd);
        return false;
    }
    // The wildcard bind, narrowed to the interface by the option, is what lets the socket receive
    // broadcasts arriving there.
    return bind(QHostAddress::AnyIPv4, port, mode);
}

bool BoundUdpSocket::setReceiveBuffer(int bytes)
{
    const int fd = int(socketDescriptor());
    // No descriptor exists before a bind or after a close; then nothing is changed.
    if (fd < 0)
        return false;
    // SO_RCVBUFFORCE passes the system ceiling but needs CAP_NET_ADMIN; when refused, SO_RCVBUF
    // applies, capped by that ceiling.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
        return true;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}
