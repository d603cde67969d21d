/*
 * Sends one EtherNet/IP ListIdentity request over UDP to a single host and turns each reply into
 * an EIPInfo. start queues onInitUDP through a signal. onInitUDP replaces the socket, binds it to
 * the adapter, connects it to the device and sends the request. onReadyRead reads a datagram,
 * parses it with parseIdentity and emits the result.
 */
#include "protocols/eipscandevice.h"

#include "packet/bytereader.h"
#include "protocols/encapheader.h"

#include <QDebug>
#include <QHostAddress>
#include <QUdpSocket>

EIPScanDevice::EIPScanDevice(QObject *parent) : QObject(parent)
{
    // The registration lets EIPInfo travel through queued signal connections.
    qRegisterMetaType<EIPInfo>("EIPInfo");
    // With Qt's automatic connection, a start call made from another thread is queued to this
    // object's thread.
    connect(this, &EIPScanDevice::sigInitUDP, this, &EIPScanDevice::onInitUDP);
}

EIPScanDevice::~EIPScanDevice()
{
    if (m_socket) {
        m_socket->disconnectFromHost();
        m_socket->close();
        m_socket->deleteLater();
    }
}

void EIPScanDevice::start(const QString &hostIp, const QString &ip)
{
    emit sigInitUDP(hostIp, ip);
}

QByteArray EIPScanDevice::buildRequest()
{
    EncapHeader h;
    h.command = EncapHeader::ListIdentity;
    // The header length stays 0 because ListIdentity carries no data after the header.
    h.senderContext = QByteArray::fromHex("6A00000000000000");
    return h.toBytes();
}

EIPInfo EIPScanDevice::parseIdentity(const QByteArray &datagram)
{
    const ByteReader r(datagram);
    const int at = IdentityOffset;
    EIPInfo info;
    // The vendor id is written as four uppercase hex digits, so vendor 1 gives "0001".
    info.vendorId = QString("%1").arg(uint(r.u16le(at)), 4, 16, QChar('0')).toUpper();
    info.deviceType = QString::number(r.u16le(at + 2));
    info.productCode = QString::number(r.u8(at + 4));  // low byte of the product code only
    // The major revision is decimal and the minor revision is two lowercase hex digits, so bytes 2
    // and 0x0A give "2.0a".
    info.revision = QString("%1.%2").arg(uint(r.u8(at + 6))).arg(uint(r.u8(at + 7)), 2, 16, QChar('0'));
    info.status = QString::number(r.u16le(at + 8));
    info.serialNumber = QStringLiteral("0x") + QString("%1").arg(r.u32le(at + 10), 8, 16, QChar('0')).toUpper();
    // The state byte comes right after the name, so its offset depends on this length byte.
    const int nameLength = r.u8(at + 14);
    info.productName = QString::fromUtf8(r.cString(at + 15, nameLength));
    info.state = QStringLiteral("0x") + QString("%1").arg(uint(r.u8(at + 15 + nameLength)), 2, 16, QChar('0')).toUpper();
    return info;
}

void EIPScanDevice::onInitUDP(const QString &hostIp, const QString &ip)
{
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
    }
    // The old socket is deleted later, which lets any signal it is delivering finish first.
    m_socket = new QUdpSocket;
    // Bound to the adapter address so the request leaves from it; connected so
    // that only the host's port 44818 reaches this probe.
    m_socket->bind(QHostAddress(hostIp), 0);
    m_socket->connectToHost(QHostAddress(ip), EipPort, QIODevice::ReadWrite);
    connect(m_socket, &QUdpSocket::readyRead, this, &EIPScanDevice::onReadyRead);
    m_socket->write(buildRequest());
}

void EIPScanDevice::onReadyRead()
{
    if (!m_socket || !m_socket->hasPendingDatagrams())
        return;
    // Only one datagram is read for each readyRead, and a negative pending size is clamped to 0.
    QByteArray datagram(int(qMax<qint64>(m_socket->pendingDatagramSize(), 0)), '\0');
    const qint64 got = m_socket->readDatagram(datagram.data(), datagram.size());
    qDebug() << datagram.toHex(' ');
    if (got < 0)
        return;
    datagram.truncate(int(got));

    const EIPInfo info = parseIdentity(datagram);
    emit sigEIPInfo(info);
    qDebug() << info.productName;
}
