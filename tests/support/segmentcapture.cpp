/*
 * Runs tcpdump inside a namespace, writing to a uniquely named file in the temp directory, and
 * after stop reads every frame back from that file with libpcap. start must come before stop. The
 * destructor kills a tcpdump that is still running and removes the file.
 */
#include "segmentcapture.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <pcap.h>

SegmentCapture::~SegmentCapture()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    if (!m_file.isEmpty())
        QFile::remove(m_file);
}

bool SegmentCapture::start(const QString &ns, const QString &ifname, const QString &filter)
{
    m_file = QDir::temp().filePath("qv-capture-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".pcap");
    QStringList args {"netns", "exec", ns, "tcpdump", "--immediate-mode", "-i", ifname, "-U", "-n", "-w", m_file};
    // The filter is split on spaces into separate tcpdump arguments.
    args += filter.split(' ', Qt::SkipEmptyParts);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start("ip", args);
    if (!m_process.waitForStarted(5000))
        return false;
    QByteArray err;
    // tcpdump prints "listening on" to stderr once it captures. Up to 100 waits of 100 ms, about
    // 10 seconds, are allowed, and an early exit of tcpdump fails at once.
    for (int i = 0; i < 100 && !err.contains("listening on"); ++i) {
        m_process.waitForReadyRead(100);
        err += m_process.readAllStandardError();
        if (m_process.state() == QProcess::NotRunning)
            return false;
    }
    return err.contains("listening on");
}

QList<QByteArray> SegmentCapture::stop()
{
    QList<QByteArray> frames;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // If tcpdump left no readable file, the returned list is empty.
    pcap_t *p = pcap_open_offline(m_file.toLocal8Bit().constData(), errbuf);
    if (!p)
        return frames;
    pcap_pkthdr *h = nullptr;
    const u_char *data = nullptr;
    while (pcap_next_ex(p, &h, &data) == 1)
        frames << QByteArray(reinterpret_cast<const char *>(data), int(h->caplen));
    pcap_close(p);
    return frames;
}
