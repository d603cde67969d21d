#pragma once
#include "packet/capturehandle.h"

#include <QPair>
#include <QString>
#include <QThread>
#include <atomic>

// Reads the capture during a sweep and reports the ARP replies addressed to the
// local address as found hosts (address text, MAC text), until told to stop.
// Replies between other nodes are not answers to the sweep: on a busy segment
// they would bury the live hosts in the host queue.
class ReceivePacketThread : public QThread
{
    Q_OBJECT
public:
    // Pause after a failed read, so that a dead interface does not spin a core.
    static constexpr int ReadErrorPauseMs = 50;

    // localIp in host order; 0 reports every ARP reply.
    ReceivePacketThread(CaptureHandlePtr handle, int jobType, uint32_t localIp = 0);
    ~ReceivePacketThread() override;

signals:
    void scanGetHostInfoSig(QPair<QString, QString> host);

public slots:
    void scanHostFinishedSlot();
    void onForceQuit();

protected:
    void run() override;

private:
    CaptureHandlePtr m_handle;
    int m_jobType;
    uint32_t m_localIp;
    std::atomic_bool m_stop {false};
};
