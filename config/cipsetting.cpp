/*
 * Drives CIP explicit messaging to one device over a blocking QTcpSocket created in the calling
 * thread. Most operations start with reconnectSession, which drops the socket, connects, sends
 * RegisterSession and keeps the handle. They then send Message Router requests wrapped in
 * SendRRData through sendRequest, each followed by exchange, which waits for the whole reply
 * carrying the sender context that writeRequest recorded. writeRequest must therefore come before
 * each exchange; rxBuffer, expectedContext and requestWritten carry state between them. An
 * operation ends with a result signal on success or sigTimeout on a missing reply, and in most
 * operations a refused step ends it with no signal.
 */
#include "config/cipsetting.h"

#include "config/cippacket.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace {
// Default wait times, copied into each worker's const timing by the constructor, so setTimings
// reaches only workers constructed after it.
CipTimings s_timings;
}

void CIPSetting::setTimings(const CipTimings &timings)
{
    s_timings = timings;
}

CipTimings CIPSetting::timings()
{
    return s_timings;
}

// The object stays in the constructing thread, so the emit at the end reaches onInitSocket
// directly. The constructor itself therefore blocks for up to timing.connect ms while the TCP
// connection is made; start() only runs the thread's empty event loop. contextAddress is empty
// when hostAddress does not split into four parts, and senderContext then pads with zeros.
CIPSetting::CIPSetting(QString hostAddress, QString deviceAddress, QObject *parent)
    : QThread(parent),
      timing(s_timings),
      deviceAddress(deviceAddress),
      contextAddress(CipPacket::addressBytes(hostAddress))
{
    // finished is emitted in the worker thread, so deleteLater is queued to the object's own
    // thread; after onStopThread quits the loop, the object is deleted there.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    connect(this, &CIPSetting::sigInitSocket, this, &CIPSetting::onInitSocket);
    connect(this, &CIPSetting::sigReqReset, this, &CIPSetting::onReset);
    connect(this, &CIPSetting::sigReqAdapterVendorID, this, &CIPSetting::onGetAdapterVendorID);
    connect(this, &CIPSetting::sigReqSetAdapterBootp, this, &CIPSetting::onSetStaticToBootp);
    connect(this, &CIPSetting::sigReqBootpToStatic, this, &CIPSetting::onSetBootpToStatic);
    connect(this, &CIPSetting::sigReqStaticToStatic, this, &CIPSetting::onSetStaticToStatic1);
    connect(this, &CIPSetting::sigStopThread, this, &CIPSetting::onStopThread);
    start();
    emit sigInitSocket();
}

CIPSetting::~CIPSetting()
{
    qDebug() << static_cast<void *>(this) << "del------------";
    // Deleted without a stop (e.g. with its parent): end the thread first, a
    // running QThread must not be destroyed.
    quit();
    wait();
    // After onStopThread the pointer is already null, and deleting null does nothing.
    delete socket;
}

void CIPSetting::setInterfaceConfiguration(QString ip, QString mask, QString gateway, QString nameServer,
                                           QString nameServer2)
{
    // An address that does not split into four parts leaves an empty field, which makes
    // interfaceConfiguration return empty, so runStaticToStatic sends nothing.
    ipBytes = CipPacket::addressBytesLastFirst(ip);
    maskBytes = CipPacket::addressBytesLastFirst(mask);
    gatewayBytes = CipPacket::addressBytesLastFirst(gateway);
    nameServerBytes = CipPacket::addressBytesLastFirst(nameServer);
    nameServer2Bytes = CipPacket::addressBytesLastFirst(nameServer2);
}

// ---- client -------------------------------------------------------------

int CIPSetting::onInitSocket()
{
    // The previous socket and its unread bytes go first, so nothing from an earlier connection is
    // taken as a reply on the new one.
    dropSocket();
    socket = new QTcpSocket;
    socket->connectToHost(deviceAddress, CipPacket::TcpPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // Blocks up to timing.connect ms (30000 by default); on failure sigTimeout is emitted and 1
    // returned, and reconnectSession and the operations then stop.
    if (!socket->waitForConnected(timing.connect)) {
        qDebug() << "CIP: no connection to" << deviceAddress << socket->errorString();
        emit sigTimeout();
        return 1;
    }
    return 0;
}

void CIPSetting::dropSocket()
{
    if (!socket)
        return;
    socket->close();
    socket->disconnectFromHost();
    // Deleted at once: it belongs to this thread, and the thread that runs the
    // operations need not have an event loop to process a deferred deletion.
    delete socket;
    socket = nullptr;
    // Bytes of a closed connection can never answer a request sent on the next one.
    rxBuffer.clear();
}

int CIPSetting::reconnectSession()
{
    dropSocket();
    if (onInitSocket() != 0)
        return 1;
    // RegisterSession goes out with an all-zero sender context, so exchange accepts only a reply
    // whose bytes 12-19 are zero.
    registerSession();
    const std::optional<QByteArray> reply = exchange(timing.registerWritten, timing.registerReply);
    if (!reply) {
        qDebug() << "CIP: no RegisterSession reply from" << deviceAddress;
        emit sigTimeout();
        return 1;
    }
    // Stored without a status check; a reply shorter than 8 bytes, such as an incomplete one from
    // exchange, gives a zero handle.
    storeSessionHandle(*reply);
    return 0;
}

void CIPSetting::writeRequest(const QByteArray &packet, const QByteArray &context)
{
    // The context is recorded before the connection check, so exchange matches against this
    // request even when nothing was written, and any answer to the previous request is set aside.
    expectedContext = context;
    requestWritten = false;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A partial write counts as not written; exchange then skips its wait for the bytes to leave
    // and reports written as false.
    requestWritten = socket->write(packet) == packet.size();
    socket->flush();  // hands the bytes to the system without waiting
}

void CIPSetting::registerSession()
{
    writeRequest(CipPacket::buildRegisterSession(), QByteArray(8, '\0'));
}

void CIPSetting::storeSessionHandle(const QByteArray &reply)
{
    sessionHandle = CipPacket::storeSessionHandle(reply);
}

void CIPSetting::unregisterSession()
{
    writeRequest(CipPacket::buildUnRegisterSession(sessionHandle), QByteArray(8, '\0'));
}

void CIPSetting::sendRequest(const QByteArray &mrRequest)
{
    // The current value goes into this request and the counter moves on. Going through quint8
    // makes it wrap from 127 to -128, so the byte runs through all 256 values. Starting from 5,
    // the first request carries 5 and the next 6.
    const qint8 s = sequence;
    sequence = qint8(quint8(sequence) + 1);
    const QByteArray context = CipPacket::senderContext(contextAddress, s);
    writeRequest(CipPacket::buildSendRRData(sessionHandle, context, mrRequest), context);
}

void CIPSetting::sendReset()
{
    sendRequest(CipPacket::buildResetRequest());
}

void CIPSetting::sendReadAttribute(uint8_t classId, uint8_t attribute)
{
    sendRequest(CipPacket::buildReadRequest(classId, attribute));
}

void CIPSetting::sendWriteAttribute(uint8_t classId, uint8_t attribute, const QByteArray &data)
{
    sendRequest(CipPacket::buildWriteRequest(classId, attribute, data));
}

std::optional<QByteArray> CIPSetting::exchange(int writeWait, int replyWait, bool *written)
{
    const bool connected = socket && socket->state() == QAbstractSocket::ConnectedState;
    bool sent = false;
    if (connected && requestWritten && writeWait > 0)
        sent = socket->bytesToWrite() == 0 || socket->waitForBytesWritten(writeWait);
    if (written)
        *written = sent;

    // One whole message (24 + its announced length) is the reply. Whole messages
    // carrying another sender context answer an earlier request whose wait ran
    // out; they are set aside so that they are never taken for this reply.
    bool arrived = false;
    // arrived records whether any byte came during this call, which decides below whether a
    // partial buffer is returned.
    auto takeReply = [this, &arrived]() -> QByteArray {
        if (socket) {
            const QByteArray more = socket->readAll();
            arrived = arrived || !more.isEmpty();
            rxBuffer += more;
        }
        for (;;) {
            // takeMessage removes each whole message from rxBuffer, so set-aside messages are gone
            // and only a trailing partial message stays.
            const QByteArray message = CipPacket::takeMessage(rxBuffer);
            if (message.isEmpty())
                return QByteArray();
            if (CipPacket::replySenderContext(message) == expectedContext)
                return message;
            qDebug() << "CIP: late reply set aside" << message.toHex(' ');
        }
    };

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QByteArray reply = takeReply();
        if (!reply.isEmpty()) {
            qDebug() << "CIP reply:" << reply.toHex(' ');
            return reply;
        }
        // The deadline covers the whole wait, not each read: with replyWait 1000 and a first
        // fragment at 300 ms, the next wait lasts at most 700 ms.
        const qint64 left = replyWait - clock.elapsed();
        if (left <= 0 || !socket || socket->state() != QAbstractSocket::ConnectedState)
            break;
        // When the wait times out or fails, bytes that came meanwhile get one last look before
        // giving up.
        if (!socket->waitForReadyRead(int(left))) {
            const QByteArray last = takeReply();
            if (!last.isEmpty())
                return last;
            break;
        }
    }
    // If everything that arrived was set aside as late replies, rxBuffer is empty and the result
    // is none, as if nothing came.
    if (arrived && !rxBuffer.isEmpty()) {
        // Only the start of a reply came in time: examined as it is (the checks
        // refuse it); the bytes stay so that the rest is recognised later. Bytes
        // left from an earlier request are never this request's reply.
        qDebug() << "CIP: incomplete reply" << rxBuffer.toHex(' ');
        return rxBuffer;
    }
    return std::nullopt;
}

int CIPSetting::replyStatus(const QByteArray &reply) const
{
    return CipPacket::replyStatus(reply);
}

int CIPSetting::readVendorId(const QByteArray &reply)
{
    return CipPacket::readVendorId(reply, vendorId);
}

int CIPSetting::readProductName(const QByteArray &reply)
{
    return CipPacket::readProductName(reply, productName);
}

int CIPSetting::readStartupMode(const QByteArray &reply)
{
    return CipPacket::readStartupMode(reply, startupMode);
}

// ---- operations ---------------------------------------------------------
// Nothing touches the object after a result or failure signal: its receiver
// may stop the worker.

std::optional<QByteArray> CIPSetting::answeredStep(int writeWait, int replyWait)
{
    // Only a missing reply emits sigTimeout; a refused one is returned for the caller to check.
    std::optional<QByteArray> reply = exchange(writeWait, replyWait);
    if (!reply)
        emit sigTimeout();
    return reply;
}

bool CIPSetting::acceptedStep(int writeWait, int replyWait)
{
    const std::optional<QByteArray> reply = answeredStep(writeWait, replyWait);
    // A refused reply gives false here without any signal, so callers that stop on it end the
    // operation silently.
    return reply && replyStatus(*reply) == 0;
}

void CIPSetting::onReset()
{
    if (reconnectSession() != 0)
        return;
    sendReset();
    bool written = false;
    // Unlike the other steps, a reset that did not leave within shortWritten counts as failed even
    // when a reply came.
    const std::optional<QByteArray> reply = exchange(timing.shortWritten, timing.shortReply, &written);
    if (!written || !reply || replyStatus(*reply) != 0) {
        emit sigTimeout();
        return;
    }
    // UnRegisterSession is written but its reply is not awaited; the next dropSocket discards
    // whatever it answers.
    unregisterSession();
    emit sigRespReset();
}

void CIPSetting::onSetStaticToBootp()
{
    const CipTimings &t = timing;
    if (reconnectSession() != 0)
        return;
    sendReadAttribute(CipPacket::TcpIpInterfaceClass, CipPacket::ConfigControlAttr);
    const std::optional<QByteArray> control = answeredStep(t.shortWritten, t.longReply);
    // A refused or short read ends the operation without a signal.
    if (!control || readStartupMode(*control) != 0)
        return;

    // Already in BOOTP mode, only a reset is sent, and unlike the path below it must be answered
    // and accepted.
    if (startupMode == QLatin1String("bootp")) {
        sendReset();
        if (acceptedStep(t.longWritten, t.longReply))
            emit sigRespSetAdapterBootp();
        return;
    }

    sendWriteAttribute(CipPacket::TcpIpInterfaceClass, CipPacket::ConfigControlAttr, CipPacket::configControlValue(1));
    if (!acceptedStep(t.longWritten, t.longReply))
        return;

    sendReset();
    const std::optional<QByteArray> reply = exchange(t.longWritten, t.longReply);
    // no reply: the device may restart before it answers
    if (reply && replyStatus(*reply) != 0)
        return;
    emit sigRespSetAdapterBootp();
}

void CIPSetting::onSetBootpToStatic()
{
    const CipTimings &t = timing;
    if (reconnectSession() != 0)
        return;
    sendReadAttribute(CipPacket::TcpIpInterfaceClass, CipPacket::ConfigControlAttr);
    const std::optional<QByteArray> control = answeredStep(t.shortWritten, t.shortReply);
    if (!control)
        return;
    readStartupMode(*control);  // a refused read keeps the previous mode

    if (startupMode == QLatin1String("static")) {
        qDebug() << "设备已是static模式";
    } else {
        sendWriteAttribute(CipPacket::TcpIpInterfaceClass, CipPacket::ConfigControlAttr,
                           CipPacket::configControlValue(0));
        if (!acceptedStep(t.shortWritten, t.shortReply))
            return;
        if (reconnectSession() != 0)
            return;
    }

    sendReadAttribute(CipPacket::IdentityClass, CipPacket::ProductNameAttr);
    const std::optional<QByteArray> name = answeredStep(t.shortWritten, t.shortReply);
    if (!name)
        return;
    // A refused or short read leaves productName as it was, and the operation goes on.
    readProductName(*name);

    // startupMode still holds the mode read before any write, so this branch runs exactly when
    // configuration control was written.
    if (startupMode != QLatin1String("static")) {
        // the vendor ID is read only on the way from BOOTP; whatever arrives is taken
        sendReadAttribute(CipPacket::IdentityClass, CipPacket::VendorIdAttr);
        // No write wait and no sigTimeout here. A missing reply becomes an empty array,
        // readVendorId then returns ShortReply, and vendorId keeps its earlier value.
        readVendorId(exchange(0, t.shortReply).value_or(QByteArray()));
    }

    sendReset();
    if (!acceptedStep(t.shortWritten, t.shortReply))
        return;
    unregisterSession();
    // productName and vendorId may hold values stored by earlier reads, or be empty if never read.
    emit sigRespBootpToStatic(productName, vendorId);
}

void CIPSetting::onSetStaticToStatic()
{
    // Logs a refused first write; the constructor connects sigReqStaticToStatic to
    // onSetStaticToStatic1 instead, which does not.
    runStaticToStatic(true);
}

void CIPSetting::onSetStaticToStatic1()
{
    runStaticToStatic(false);
}

void CIPSetting::runStaticToStatic(bool logRefusal)
{
    const CipTimings &t = timing;
    // Built before any connection is made, so an unparsed address stops the operation without
    // touching the device.
    const QByteArray config =
        CipPacket::interfaceConfiguration(ipBytes, maskBytes, gatewayBytes, nameServerBytes, nameServer2Bytes);
    if (config.isEmpty()) {
        // An address that did not parse would make a short, malformed write.
        qDebug() << "CIP: incomplete interface configuration, nothing sent";
        emit sigTimeout();
        return;
    }
    if (reconnectSession() != 0)
        return;

    // Configuration control goes to 0 first, then the five addresses are written as attribute 5,
    // then a reset follows.
    sendWriteAttribute(CipPacket::TcpIpInterfaceClass, CipPacket::ConfigControlAttr, CipPacket::configControlValue(0));
    std::optional<QByteArray> reply = answeredStep(t.longWritten, t.longReply);
    if (!reply)
        return;
    if (replyStatus(*reply) != 0) {
        if (logRefusal)
            qDebug() << "静态设置失败！";
        return;
    }

    sendWriteAttribute(CipPacket::TcpIpInterfaceClass, CipPacket::InterfaceConfigAttr, config);
    if (!acceptedStep(t.longWritten, t.longReply))
        return;

    sendReset();
    reply = exchange(t.longWritten, t.longReply);
    // no reply counts as success: the device may restart before it answers
    if (reply && replyStatus(*reply) != 0)
        return;
    unregisterSession();
    emit sigRespStaticToStatic();
}

void CIPSetting::onGetAdapterVendorID()
{
    const CipTimings &t = timing;
    // No reconnection here: the session is registered on the connection the constructor opened. A
    // socket that never connected makes exchange return none at once, and answeredStep emits
    // sigTimeout.
    registerSession();
    const std::optional<QByteArray> session = answeredStep(t.longWritten, t.longReply);
    if (!session)
        return;
    // Stored without a status check, as in reconnectSession.
    storeSessionHandle(*session);

    sendReadAttribute(CipPacket::IdentityClass, CipPacket::VendorIdAttr);
    const std::optional<QByteArray> reply = answeredStep(t.longWritten, t.longReply);
    if (!reply || readVendorId(*reply) != 0)
        return;
    unregisterSession();
    emit sigRepAdapterVendorID(vendorId);
}

void CIPSetting::onStopThread()
{
    // Closes the connection, then ends the thread's event loop; finished then schedules the
    // object's deletion.
    dropSocket();
    quit();
}
