#pragma once
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

// tcpdump writing to a file inside a namespace; frames read back with libpcap.
class SegmentCapture
{
public:
    ~SegmentCapture();
    // Starts tcpdump and waits until it listens.
    bool start(const QString &ns, const QString &ifname, const QString &filter);
    // Ends tcpdump (it flushes) and returns the frames it wrote, in order.
    QList<QByteArray> stop();

private:
    QProcess m_process;
    QString m_file;
};
