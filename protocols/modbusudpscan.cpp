/*
 * Speaks a UDP request and reply protocol for the maker's devices. bindHost makes a fresh timer
 * and a socket on local port 399. The command methods build frames with buildRequest and broadcast
 * them to port 398. light, reset and setConfig also start the reply time-out. onReadReady drains
 * the socket, and handleDatagram checks each CRC, stops the time-out on any valid reply and
 * dispatches by the code at byte 4. Search replies become sigNewAdapter, and the others show a
 * message box through a queued call.
 */
#include "protocols/modbusudpscan.h"

#include "packet/bytereader.h"
#include "platform/boundudpsocket.h"
#include "protocols/checkcrc.h"

#include <QDebug>
#include <QHostAddress>
#include <QMessageBox>
#include <QTimer>

namespace {

QString text(const ByteReader &r, int offset, int length)
{
    return QString::fromUtf8(r.cString(offset, length));
}

QString version(const ByteReader &r, int offset)
{
    // A letter, then three numbers: 56 01 00 03 is V1.0.3. A zero letter byte
    // (or one the datagram lacks) adds no character.
    const quint8 letter = r.u8(offset);
    return QString("%1%2.%3.%4")
        .arg(letter ? QString(QChar::fromLatin1(char(letter))) : QString())
        .arg(r.u8(offset + 1))
        .arg(r.u8(offset + 2))
        .arg(r.u8(offset + 3));
}

QString dotted(const ByteReader &r, int offset)
{
    return QString("%1.%2.%3.%4").arg(r.u8(offset)).arg(r.u8(offset + 1)).arg(r.u8(offset + 2)).arg(r.u8(offset + 3));
}

} // namespace

ModbusUdpScan::ModbusUdpScan(QObject *parent) : QObject(parent)
{
    // Both spellings of the type name are registered, so queued connections declared with either
    // one can carry it.
    qRegisterMetaType<ModbusUdpScan::AdapterInfo>("ModbusUdpScan::AdapterInfo");
    qRegisterMetaType<ModbusUdpScan::AdapterInfo>("AdapterInfo");
}

ModbusUdpScan::~ModbusUdpScan()
{
    closeSocket();
}

QUdpSocket *ModbusUdpScan::udpSocket() const
{
    return m_socket;
}

QTimer *ModbusUdpScan::timeoutTimer() const
{
    return m_timer;
}

int ModbusUdpScan::bindHost(const QString &hostIp)
{
    // Any earlier socket and timer are discarded first, so bindHost can be called again to switch
    // adapters.
    closeSocket();

    // The timer exists even when the bind below fails, so timed commands still time out.
    m_timer = new QTimer;
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ModbusUdpScan::onSendTimeout);

    m_socket = new BoundUdpSocket;
    if (!m_socket->bindAdapter(hostIp, LocalPort,
                               QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qDebug() << "fail" << hostIp << m_socket->errorString();
        // A return of 1 means the bind failed, and 0 means it succeeded.
        return 1;
    }
    // Room for the replies of some hundred devices that answer a search at once.
    m_socket->setReceiveBuffer(ReceiveBufferBytes);
    connect(m_socket, &QUdpSocket::readyRead, this, &ModbusUdpScan::onReadReady);
    return 0;
}

void ModbusUdpScan::closeSocket()
{
    if (m_socket) {
        // Disconnecting first stops objects waiting for deleteLater from signalling this object
        // again.
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_timer) {
        m_timer->stop();
        m_timer->disconnect(this);
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

QByteArray ModbusUdpScan::buildRequest(quint8 command, const QByteArray &payload)
{
    // For example, a search with no payload gives the frame A5 A5 00 01 01 followed by two CRC
    // bytes. A light command with its 6-byte MAC gets a length byte of 7.
    const int lengthByte = command == SetConfig ? payload.size() : payload.size() + 1;
    QByteArray frame;
    // The reserve covers the 5 header bytes, the payload and the 2 CRC bytes.
    frame.reserve(7 + payload.size());
    frame.append(char(0xA5)).append(char(0xA5)).append(char(0x00));
    frame.append(char(quint8(lengthByte)));
    frame.append(char(command));
    frame.append(payload);
    const quint16 crc = CheckCrc::crc16(frame);
    // The CRC goes high byte first, which is the order crcMatches reads back.
    frame.append(char(crc >> 8)).append(char(crc & 0xFF));
    return frame;
}

bool ModbusUdpScan::crcMatches(const QByteArray &datagram, quint16 *computed, quint16 *received)
{
    if (datagram.size() < 2)
        return false;
    const ByteReader r(datagram);
    const int body = datagram.size() - 2;
    // For example, in a 3-byte datagram the CRC of byte 0 is compared with bytes 1-2 read
    // big-endian.
    const quint16 mine = CheckCrc::crc16(r.bytes(0, body));
    const quint16 theirs = r.u16be(body);
    if (computed)
        *computed = mine;
    if (received)
        *received = theirs;
    return mine == theirs;
}

ModbusUdpScan::AdapterInfo ModbusUdpScan::parseSearchReply(const QByteArray &datagram)
{
    const ByteReader r(datagram);
    AdapterInfo info;
    // The fields end at byte 92. The two CRC bytes bring the total to SearchReplySize, 95.
    info.deviceName = text(r, 5, 24);
    info.deviceType = text(r, 29, 24);
    info.hexCode = QStringLiteral("#x") + QString::fromLatin1(r.bytesPadded(53, 4).toHex().toUpper());
    info.hardwareVersion = version(r, 57);
    info.softwareVersion = version(r, 61);
    info.softwareDate = text(r, 65, 10);
    info.mac = QString::fromLatin1(r.bytesPadded(75, 6).toHex('-').toUpper());
    info.ip = dotted(r, 81);
    info.mask = dotted(r, 85);
    info.gateway = dotted(r, 89);
    return info;
}

void ModbusUdpScan::scan()
{
    const QByteArray frame = buildRequest(Search);
    qDebug() << "search" << frame.toHex(' ');
    // A search starts no time-out because any number of devices may answer it, including none.
    sendBroadcast(frame);
}

void ModbusUdpScan::light(const QByteArray &mac)
{
    // The MAC is cut or zero-padded to exactly 6 bytes.
    sendTimed(buildRequest(Light, ByteReader(mac).bytesPadded(0, 6)));
}

void ModbusUdpScan::reset(const QByteArray &mac)
{
    sendTimed(buildRequest(Reset, ByteReader(mac).bytesPadded(0, 6)));
}

void ModbusUdpScan::setConfig(const QByteArray &config)
{
    sendTimed(buildRequest(SetConfig, config));
}

void ModbusUdpScan::sendTimed(const QByteArray &frame)
{
    // The timer starts before the send, so a reply that arrives at once can still stop it.
    if (m_timer)
        m_timer->start(replyTimeoutMs);
    sendBroadcast(frame);
}

void ModbusUdpScan::sendBroadcast(const QByteArray &frame)
{
    if (!m_socket)
        return;
    m_socket->writeDatagram(frame, QHostAddress::Broadcast, DevicePort);
}

void ModbusUdpScan::onReadReady()
{
    // Everything waiting is taken off the socket before any of it is handled:
    // handling a search reply adds a table row, and hundreds of devices answer
    // within a few milliseconds, far faster than rows are built.
    QList<QByteArray> datagrams;
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(size, 0)), '\0');
        const qint64 got = m_socket->readDatagram(datagram.data(), datagram.size());
        // On a read error, the datagrams read so far are still handled.
        if (got < 0)
            break;
        datagram.truncate(int(got));
        datagrams << datagram;
    }
    for (const QByteArray &datagram : qAsConst(datagrams))
        handleDatagram(datagram);
}

void ModbusUdpScan::handleDatagram(const QByteArray &datagram)
{
    if (datagram.size() < 2)
        return;  // no CRC to check
    quint16 computed = 0;
    quint16 received = 0;
    const bool ok = crcMatches(datagram, &computed, &received);
    qDebug() << "crc err:" << computed << received << datagram.toHex(' ');
    if (!ok)
        return;

    // Any datagram with a valid CRC stops the time-out, whatever its code, including a search
    // reply.
    if (m_timer)
        m_timer->stop();
    // A reply code needs byte 4, so a datagram of 4 bytes or fewer is dropped after the time-out
    // has stopped.
    if (datagram.size() <= 4)
        return;

    switch (ByteReader(datagram).u8(4)) {
    case SearchReply:
        emit sigNewAdapter(parseSearchReply(datagram));
        break;
    case ResetReply:
        showNotice(tr("      重启设备生效!     "));
        break;
    case SetConfigReply:
        showNotice(tr("       IP配置生效!     "));
        break;
    // A light reply needs nothing beyond stopping the time-out.
    default:
        break;
    }
}

void ModbusUdpScan::onSendTimeout()
{
    // QTimer repeats by default, so it is stopped here to report the time-out once.
    if (m_timer)
        m_timer->stop();
    showNotice(tr("    发送命令超时!   "));
}

void ModbusUdpScan::showNotice(const QString &text)
{
    // The box runs its own event loop. Opened from inside the socket's
    // readyRead, Qt would hold back further readyRead signals until it
    // closed; from a queued call the socket keeps delivering meanwhile.
    QPointer<QWidget> parent = parentWidget;
    // With this object as the context, the call is dropped if this object is destroyed first.
    QTimer::singleShot(0, this, [this, parent, text]() {
        QMessageBox::about(parent.data(), tr("提示"), text);
    });
}
