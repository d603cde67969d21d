/*
 * Holds the open capture handle and the local IP, mask and MAC, and starts ARP sweeps on that
 * handle. Each sweep pairs a sender thread with a receiver thread that share the handle through a
 * shared_ptr. Progress and the end of the sweep are re-emitted as they arrive. Found hosts are
 * queued and released one per HostReleaseIntervalMs tick of a timer that runs from construction
 * on. openAdapter must succeed before startArpScan, otherwise the sweep only reports its end.
 */
#include "packet/pcapcommon.h"

#include "packet/addressconv.h"
#include "packet/arpframe.h"
#include "packet/packetjob.h"
#include "packet/receivepacketthread.h"
#include "packet/sendpacketthread.h"
#include "platform/capturedevice.h"
#include "platform/socketstartup.h"
#include "protocols/sysconfig.h"

#include <QDebug>
#include <QMetaType>
#include <QTimer>

namespace {

// The texts come from the adapter list; keep what fits the 16-byte field.
QByteArray addressField(const QByteArray &text)
{
    QByteArray t = text;
    const int nul = t.indexOf('\0');
    if (nul >= 0)
        t.truncate(nul);
    return t.left(15);
}

QString rangeWithLast(const QByteArray &localIp, const char *last)
{
    const QStringList parts = QString::fromLatin1(localIp).split('.', Qt::KeepEmptyParts);
    const auto part = [&parts](int i) { return i < parts.size() ? parts.at(i) : QString(); };
    return part(0) + '.' + part(1) + '.' + part(2) + QLatin1String(last);
}

} // namespace

PcapCommon::PcapCommon()
{
    // The registration lets QPair values cross the queued connections from the receiver thread.
    qRegisterMetaType<QPair<QString, QString>>("QPair<QString,QString>");
    m_releaseTimer = new QTimer(this);
    connect(m_releaseTimer, &QTimer::timeout, this, &PcapCommon::getDataFromQQueueTimerUpdateSlot);
    m_releaseTimer->start(HostReleaseIntervalMs);
}

PcapCommon::~PcapCommon()
{
    delete m_releaseTimer;
    m_handle.reset();  // running sweeps keep their own reference
    SocketStartup::cleanup();
}

void PcapCommon::initWinsock()
{
    if (!SocketStartup::start(0x0102)) {
        qDebug() << tr("Winsock无法初始化!");
        SocketStartup::cleanup();
    }
}

bool PcapCommon::openAdapter(const QByteArray &name)
{
    // The device name is recorded before any open attempt, and again below on failure together
    // with the error text.
    SysConfig::writeValue("dev:", QString::fromUtf8(name));
    const QByteArray device = CaptureDevice::devicePrefix() + name;
    qDebug() << "..\\Quorvane\\pcapcommon" << __LINE__ << "devs:" << device;

    QByteArray lookupError;
    // The lookup result is only logged; the device opened is always the one built from name.
    const QByteArray lookup = CaptureDevice::defaultDevice(&lookupError);
    qDebug() << "lookupdev: " << (lookup.isEmpty() ? lookupError : lookup);

    // The old handle goes; sweeps still running on it keep it open until they end.
    m_handle.reset();
    char errbuf[CaptureDevice::ErrorBufferSize] = {};
    // The same open is tried twice before the call gives up; errbuf holds the last error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pcap *p = CaptureDevice::openLive(device, SnapLength, true, ReadTimeoutMs, errbuf)) {
            m_handle = std::make_shared<CaptureHandle>(p, ReadTimeoutMs);
            QByteArray filterError;
            // A refused filter is only logged, and the adapter still counts as open.
            if (!m_handle->setArpOnlyFilter(&filterError))
                qDebug() << "ARP filter not set:" << filterError;
            return true;
        }
        qDebug() << (attempt == 0 ? "Open live dev is error: " : "Open live dev is error:") << errbuf;
    }
    SysConfig::writeValue("err:", QString::fromLocal8Bit(errbuf));
    SysConfig::writeValue("dev:", QString::fromUtf8(name));
    return false;
}

void PcapCommon::setLocalAddress(const char *ip, const char *mask)
{
    // A null pointer counts as an empty text, which the getters below show as their defaults.
    m_localIp = addressField(QByteArray(ip ? ip : ""));
    m_localMask = addressField(QByteArray(mask ? mask : ""));
}

void PcapCommon::setLocalAddress(const QByteArray &ip, const QByteArray &mask)
{
    m_localIp = addressField(ip);
    m_localMask = addressField(mask);
}

void PcapCommon::setLocalAddress(const QString &ip, const QString &mask)
{
    setLocalAddress(ip.toLocal8Bit(), mask.toLocal8Bit());
}

QString PcapCommon::localIp() const
{
    return m_localIp.isEmpty() ? QStringLiteral("0.0.0.0") : QString::fromLatin1(m_localIp);
}

QString PcapCommon::localMask() const
{
    return m_localMask.isEmpty() ? QStringLiteral("255.255.255.255") : QString::fromLatin1(m_localMask);
}

QString PcapCommon::sweepStartDefault() const
{
    return rangeWithLast(m_localIp, ".1");
}

QString PcapCommon::sweepEndDefault() const
{
    return rangeWithLast(m_localIp, ".255");
}

void PcapCommon::getSelfMacFinishedSlot(QString mac)
{
    // For example, "00-1A-2B-3C-4D-5E" stores 0x00 and 0x1A through 0x5E. Each part is read as
    // base-16 text and only its low byte is kept. Parts beyond six are ignored, and if fewer than
    // six come, the remaining bytes keep their old values.
    const QStringList parts = mac.split('-', Qt::KeepEmptyParts);
    for (int i = 0; i < 6 && i < parts.size(); ++i)
        m_localMac[i] = char(leadingNumber(parts.at(i).toLatin1(), 16) & 0xFF);
    emit getSelfMacFinishedSig(mac);
}

bool PcapCommon::checkIpRange(const QString &start, const QString &end)
{
    return ipTextToHost(start.toLocal8Bit()) < ipTextToHost(end.toLocal8Bit());
}

void PcapCommon::startArpScan(const QString &start, const QString &end)
{
    if (!m_handle) {
        // Nothing to send on: the sweep ends at once, the usual way.
        qDebug() << "ARP sweep without an open capture";
        // Queued, so scanHostFinishedSig comes after the caller returns, just as it does at the
        // end of a real sweep.
        QMetaObject::invokeMethod(this, &PcapCommon::scanHostFinishedSlot, Qt::QueuedConnection);
        return;
    }
    auto *sender = new SendPacketThread(m_handle, ARP_PACKET_SCAN, start, end);
    // The request template is filled in before either thread starts; only its target address is
    // left at zero.
    ArpFrame *frame = sender->requestFrame();
    frame->setEthernetHeader(m_localMac, QByteArray(6, '\xFF'), ArpFrame::EtherTypeArp);
    frame->setArpHeader(1, ArpFrame::EtherTypeIpv4, ArpFrame::OpRequest, m_localMac, m_localIp,
                        QByteArray(6, '\0'), QByteArray());
    frame->assemble();

    // The receiver gets the local address in host order, read the same lenient way as the sweep
    // range.
    auto *receiver = new ReceivePacketThread(m_handle, ARP_PACKET_SCAN, ipTextToHost(m_localIp));

    // The receiver hears of the end before the window does.
    connect(sender, &SendPacketThread::scanHostFinishedSig, receiver, &ReceivePacketThread::scanHostFinishedSlot);
    connect(this, SIGNAL(sigStopScan()), sender, SLOT(onForceQuit()));
    connect(sender, &SendPacketThread::scanHostFinishedSig, this, &PcapCommon::scanHostFinishedSlot);
    connect(sender, &SendPacketThread::scanCurrentIpSig, this, &PcapCommon::scanCurrentIpSlot);
    connect(receiver, &ReceivePacketThread::scanGetHostInfoSig, this, &PcapCommon::scanGetHostInfoSlot);

    sender->start();
    receiver->start();
}

void PcapCommon::scanCurrentIpSlot(QString ip, int num)
{
    emit scanCurrentIpSig(ip, num);
}

void PcapCommon::scanHostFinishedSlot()
{
    emit scanHostFinishedSig();
}

void PcapCommon::scanGetHostInfoSlot(QPair<QString, QString> host)
{
    // Hosts can arrive faster than they are released. For example, five hosts queued at once reach
    // the window over five ticks, about 2 s.
    m_hostQueue.enqueue(host);
}

void PcapCommon::getDataFromQQueueTimerUpdateSlot()
{
    if (!m_hostQueue.isEmpty())
        emit scanGetHostInfoSig(m_hostQueue.dequeue());
}
