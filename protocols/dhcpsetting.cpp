/*
 * Runs a BOOTP/DHCP responder on one adapter. start queues the socket setup through a signal.
 * onSettingIP arms one target device and starts a time-out. onReadyReadDHCP parses each datagram
 * with parseRequest, and it either reports the request or, for the armed device, broadcasts a
 * reply built by buildReply. The shared fields mac, ip, host and type hold the armed assignment,
 * and waiting tells whether it is still pending. A successful reply or the time-out clears
 * waiting.
 */
#include "protocols/dhcpsetting.h"

#include "packet/bytereader.h"
#include "platform/boundudpsocket.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimer>

namespace {

constexpr int OptionsOffset = 240;
constexpr int CookieOffset = 236;
constexpr int ChaddrOffset = 28;

// Text of up to `length` bytes at offset, kept inside [0, limit) and cut at
// the first zero byte.
QString optionText(const ByteReader &r, int offset, int length, int limit)
{
    // For example, when length is 7 and only 5 bytes remain before limit, 5 bytes are read. When
    // offset is at or past limit, the text is empty.
    const int n = qMin(length, limit - offset);
    if (n <= 0)
        return QString();
    return QString::fromUtf8(r.cString(offset, n));
}

// Four decimal parts of a dotted quad as bytes; missing or bad parts are 0.
QByteArray quadBytes(const QString &dotted)
{
    QByteArray out(4, '\0');
    const QStringList parts = dotted.split('.');
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        out[i] = char(quint8(parts.at(i).toUInt()));
    return out;
}

QByteArray macBytes(const QString &mac)
{
    QByteArray out(6, '\0');
    const QStringList parts = mac.split('-');
    for (int i = 0; i < 6 && i < parts.size(); ++i)
        out[i] = char(quint8(parts.at(i).toUInt(nullptr, 16)));
    return out;
}

} // namespace

DHCPSetting::DHCPSetting(QObject *parent) : QObject(parent)
{
    // start goes through this signal. With Qt's automatic connection, a call made from another
    // thread is therefore queued to this object's thread.
    connect(this, &DHCPSetting::sigDHCPInit, this, &DHCPSetting::onDHCPInit);
}

DHCPSetting::~DHCPSetting()
{
    // The socket and the timer have no QObject parent, so they are released here.
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
    }
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
}

void DHCPSetting::start(const QString &hostIP)
{
    emit sigDHCPInit(hostIP);
}

void DHCPSetting::onDHCPInit(const QString &hostIP)
{
    // Each call replaces the previous socket.
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
    }
    m_socket = new BoundUdpSocket;
    if (!m_socket->bindAdapter(hostIP, ServerPort,
                               QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        const QString error = m_socket->errorString();
        qDebug() << error;
        m_socket->close();
        // On failure, no readyRead connection exists, so no datagram is handled until a later bind
        // succeeds.
        emit sigBindFaile(error);
        return;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &DHCPSetting::onReadyReadDHCP);
    qDebug() << "bind ok" << hostIP;
    this->hostIP = hostIP;
    emit sigBindSuccess();

    // The timer and its connections are made only once, so repeated binds don't deliver each
    // time-out more than once.
    if (!m_timer) {
        m_timer = new QTimer;
        connect(m_timer, &QTimer::timeout, this, &DHCPSetting::onTimeoutReset);
        connect(this, &DHCPSetting::sigStartTimeout, this, &DHCPSetting::onStartTimeout);
    }
}

void DHCPSetting::onSettingIP(const QString &mac, const QString &ip, const QString &host,
                              const QString &type, int timeout)
{
    // Arms the responder. Until it answers or times out, requests from other devices are dropped
    // instead of reported.
    this->mac = mac;
    this->ip = ip;
    this->host = host;
    this->type = type;
    waiting = true;
    emit sigStartTimeout(timeout);
}

void DHCPSetting::onStartTimeout(int seconds)
{
    if (m_timer)
        m_timer->start(qMax(0, seconds) * 1000);
}

void DHCPSetting::onTimeoutReset()
{
    waiting = false;
    emit sigSendTimeout();
    // QTimer repeats by default, so it is stopped here to fire only once.
    if (m_timer)
        m_timer->stop();
}

DHCPSetting::Request DHCPSetting::parseRequest(const QByteArray &datagram)
{
    Request req;
    const ByteReader r(datagram);
    if (!r.has(OptionsOffset))
        return req;

    int lengthAt = 0;
    // The first option decides the kind: 0x35 (message type) means DHCP, and 0x2B or the end
    // marker 0xFF means BOOTP. Anything else stays Ignored.
    switch (r.u8(OptionsOffset)) {
    case 0x35:
        req.kind = Request::Dhcp;
        req.messageType = r.u8(OptionsOffset + 2);
        // Skips the three bytes of the message type option and the next option's code, and lands
        // on that option's length byte.
        lengthAt = OptionsOffset + 4;
        break;
    case 0x2B:
    case 0xFF:
        req.kind = Request::Bootp;
        lengthAt = OptionsOffset + 1;
        break;
    default:
        return req;
    }

    // Both texts stay inside the L bytes counted from the length byte.
    const int L = r.u8(lengthAt);
    const int limit = lengthAt + L;
    // A short datagram has its missing xid bytes padded, so the xid is always four bytes.
    req.xid = r.bytesPadded(4, 4);
    // The texts start 1 and 9 bytes after the length byte. For example, when L is 30, the second
    // text is up to 16 bytes and stops before lengthAt + 30.
    req.info << (req.kind == Request::Dhcp ? QStringLiteral("DHCP") : QStringLiteral("BOOTP"))
             << optionText(r, lengthAt + 1, 7, limit)
             << optionText(r, lengthAt + 9, L - 14, limit)
             << QString::fromLatin1(r.bytesPadded(ChaddrOffset, 6).toHex('-').toUpper());
    return req;
}

QByteArray DHCPSetting::buildReply(const QString &type, const QString &mac, const QString &ip,
                                   const QString &host, const QByteArray &TID, int ack)
{
    const bool dhcp = type == QLatin1String("DHCP");
    const QByteArray server = host.isEmpty() ? QByteArray(4, '\0') : quadBytes(host);

    QByteArray out(OptionsOffset, '\0');
    // Bytes 0-2 are op (a reply), the hardware type and the hardware address length. Bytes 16-19
    // hold the offered address, and bytes 20-23 hold the server address.
    out[0] = 0x02;  // reply
    out[1] = 0x01;  // Ethernet
    out[2] = 0x06;
    out.replace(4, 4, ByteReader(TID).bytesPadded(0, 4));
    out.replace(16, 4, quadBytes(ip));
    out.replace(20, 4, server);
    out.replace(ChaddrOffset, 6, macBytes(mac));
    out.replace(CookieOffset, 4, QByteArray::fromHex("63825363"));

    if (dhcp) {
        // DHCP option 53 carries ack as the message type: 2 (offer) or 5 (ack). Option 54 carries
        // the server address, which is all zeros when host is empty.
        out.append(char(0x35)).append(char(0x01)).append(char(quint8(ack)));
        out.append(char(0x36)).append(char(0x04)).append(server);
    }
    // Each option is a code byte, a length byte of 4 and four value bytes. 0xFF ends the list.
    out.append(QByteArray::fromHex("0104FFFFFF00"));
    out.append(QByteArray::fromHex("3304FFFFFFFF"));
    out.append(QByteArray::fromHex("3A04FFFFFFFF"));
    out.append(QByteArray::fromHex("3B04FFFFFFFF"));
    out.append(char(0xFF));

    // The zero padding depends on type. A type that is neither "DHCP" nor "BOOTP" gets none, and
    // it also gets no option 53.
    if (dhcp)
        out.append(QByteArray(274, '\0'));
    else if (type == QLatin1String("BOOTP"))
        out.append(QByteArray(35, '\0'));
    return out;
}

QByteArray DHCPSetting::onDHCPSend(const QString &mac, const QString &ip, const QString &host,
                                   const QByteArray &TID, int ack) const
{
    // The reply format follows the armed type, not the kind of request that was received.
    return buildReply(type, mac, ip, host, TID, ack);
}

void DHCPSetting::onReadyReadDHCP()
{
    if (!m_socket || !m_socket->hasPendingDatagrams())
        return;
    // pendingDatagramSize can be negative, so it is clamped to 0. Only one datagram is read for
    // each readyRead.
    QByteArray datagram(int(qMax<qint64>(m_socket->pendingDatagramSize(), 0)), '\0');
    const qint64 got = m_socket->readDatagram(datagram.data(), datagram.size());
    if (got < 0)
        return;
    datagram.truncate(int(got));

    const Request req = parseRequest(datagram);
    // The MAC is compared as uppercase text with '-' separators, so the armed mac must be set in
    // that same form.
    const bool forArmed = req.mac() == mac;
    if (req.kind == Request::Bootp) {
        if (!waiting) {
            emit sigDHCPInfo(req.info);
        } else if (forArmed) {
            waiting = false;
            if (m_timer)
                m_timer->stop();
            // The reply is broadcast to port 68 because the device has no address yet. With a DHCP
            // type, ack 2 gives a message type of offer.
            m_socket->writeDatagram(onDHCPSend(mac, ip, host, req.xid, 2), QHostAddress::Broadcast, ClientPort);
            emit sigDHCPACK(ip, req.mac());
            qDebug() << "-----------3" << mac << ip << host << type;
        }
    } else if (req.kind == Request::Dhcp) {
        // DHCP message type 1 is a discover. The offer leaves waiting set, so the request that
        // follows can still be matched.
        if (req.messageType == 1) {
            if (!waiting) {
                emit sigDHCPInfo(req.info);
            } else if (forArmed) {
                m_socket->writeDatagram(onDHCPSend(mac, ip, host, req.xid, 2), QHostAddress::Broadcast, ClientPort);
                qDebug() << "-----------1" << mac << ip << host << type;
            }
        } else if (req.messageType == 3 && forArmed) {
            waiting = false;
            if (m_timer)
                m_timer->stop();
            m_socket->writeDatagram(onDHCPSend(mac, ip, host, req.xid, 5), QHostAddress::Broadcast, ClientPort);
            emit sigDHCPACK(ip, req.mac());
            qDebug() << "-----------2" << mac << ip << host << type;
        }
    }
}
