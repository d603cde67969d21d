/*
 * Worker thread that reads captured frames until stopped and emits each parsed ARP reply as a host
 * pair. It keeps only full-size frames aimed at the local address, or gratuitous ones. Both slots
 * only set the atomic stop flag, which the loop checks before each read. When the loop ends the
 * capture handle is released, and the object deletes itself once the thread finishes.
 */
#include "packet/receivepacketthread.h"

#include "packet/arpframe.h"
#include "packet/bytereader.h"

#include <QDebug>
#include <QMetaType>

ReceivePacketThread::ReceivePacketThread(CaptureHandlePtr handle, int jobType, uint32_t localIp)
    : m_handle(std::move(handle)), m_jobType(jobType), m_localIp(localIp)
{
    // The host pair crosses threads in a queued signal, which needs the type registered under this
    // name.
    qRegisterMetaType<QPair<QString, QString>>("QPair<QString,QString>");
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ReceivePacketThread::~ReceivePacketThread()
{
    qDebug() << static_cast<void *>(this) << "delete";
}

void ReceivePacketThread::run()
{
    QByteArray frame;
    int capturedLength = 0;
    while (!m_stop.load() && m_handle) {
        // A zero result means no frame this time and a negative one a read failure; both loop back
        // to the stop check.
        const int rc = m_handle->next(&frame, ArpFrame::FrameSize, &capturedLength);
        if (rc == 0)
            continue;
        if (rc < 0) {
            QThread::msleep(ReadErrorPauseMs);
            continue;
        }
        if (capturedLength < ArpFrame::FrameSize)
            continue;
        // Replies to the pc and gratuitous replies count; replies between other nodes
        // (a busy segment can carry thousands) would bury the hosts the sweep finds.
        const ByteReader body(frame);
        const uint32_t target = body.u32be(38);
        // Per the ARP-over-Ethernet layout, offset 38 is the target address and 28 the sender,
        // both read big-endian so they compare with the host-order localIp; a frame whose target
        // equals its sender is gratuitous.
        if (m_localIp != 0 && target != m_localIp && target != body.u32be(28))
            continue;
        if (const auto host = ArpFrame::parseReply(frame))
            emit scanGetHostInfoSig(*host);
    }
    m_handle.reset();
    qDebug() << "Rece ARP_PACKET_SCAN is quit";
}

void ReceivePacketThread::scanHostFinishedSlot()
{
    qDebug() << "Recv is finished slot";
    m_stop.store(true);
}

void ReceivePacketThread::onForceQuit()
{
    m_stop.store(true);
}
