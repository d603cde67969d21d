#pragma once
#include "packet/capturehandle.h"

#include <QPair>
#include <QString>
#include <QThread>
#include <atomic>

// Reads the capture during a sweep and reports every ARP reply as a found host
// (address text, MAC text), until told to stop.
class ReceivePacketThread : public QThread
{
    Q_OBJECT
public:
    // Pause after a failed read, so that a dead interface does not spin a core.
    static constexpr int ReadErrorPauseMs = 50;

    ReceivePacketThread(CaptureHandlePtr handle, int jobType);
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
    std::atomic_bool m_stop {false};
};
