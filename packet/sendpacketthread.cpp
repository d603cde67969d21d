/*
 * Worker thread that walks an address range from start to end, rewriting the target of one
 * prepared ARP frame for each address. Each frame is sent, the address is reported with the total
 * count, and the thread pauses between requests. A stop flag set by onForceQuit ends the walk
 * early, but the end wait and the finished signal still follow. Then the frame and handle are
 * released and the object deletes itself.
 */
#include "packet/sendpacketthread.h"

#include "packet/addressconv.h"
#include "packet/arpframe.h"

#include <QDebug>
#include <QtEndian>
#include <climits>
#include <cstdio>

SendPacketThread::SendPacketThread(CaptureHandlePtr handle, int jobType, const QString &start, const QString &end)
    : m_handle(std::move(handle)), m_jobType(jobType), m_start(start), m_end(end),
      m_frame(std::make_unique<ArpFrame>())
{
    qDebug() << "ARP_PACKET_SCAN Thread";
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

SendPacketThread::~SendPacketThread()
{
    qDebug() << static_cast<void *>(this) << "delete";
}

quint64 SendPacketThread::requestCount(const QString &start, const QString &end)
{
    // Same reading as the range check, so a sweep never passes its end address.
    const quint32 first = ipTextToHost(start.toLocal8Bit());
    const quint32 last = ipTextToHost(end.toLocal8Bit());
    return last < first ? 0 : quint64(last) - first + 1;
}

void SendPacketThread::run()
{
    const quint32 first = ipTextToHost(m_start.toLocal8Bit());
    const quint64 count = requestCount(m_start, m_end);
    // The clamp applies only to the signal's int argument; the loop still runs the full count.
    const int num = int(qMin<quint64>(count, INT_MAX));

    for (quint64 i = 0; i < count; ++i) {
        if (m_stop.load())
            break;
        const quint32 address = quint32(first + i);
        // The frame carries the address in network order, while the text below is built from the
        // host-order value.
        m_frame->setTargetIp(qToBigEndian<quint32>(address));
        emit scanCurrentIpSig(QString::asprintf("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                                                (address >> 8) & 0xFF, address & 0xFF),
                              num);
        if (m_handle && m_handle->send(m_frame->frameData(), ArpFrame::FrameSize) == 0)
            std::fputs("\nPacketSend succeed\n", stdout);
        else
            std::fputs("PacketSendPacket in getmine Error", stdout);
        // At 15 ms each, a 254-address sweep spends about 3.8 s pausing, plus the 600 ms end wait.
        QThread::msleep(RequestIntervalMs);
    }
    // Replies still in flight get time to reach the capture before the end is reported.
    QThread::msleep(EndWaitMs);
    emit scanHostFinishedSig();

    m_frame.reset();
    m_handle.reset();
    qDebug() << "Send ARP_PACKET_SCAN is quit";
}

void SendPacketThread::onForceQuit()
{
    m_stop.store(true);
}
