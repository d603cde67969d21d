#pragma once
#include "packet/capturehandle.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class ArpFrame;

// Sends one broadcast ARP request per address of the range, in ascending order
// and at a fixed pace, then reports its end.
class SendPacketThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int RequestIntervalMs = 15;  // pause after every request
    static constexpr int EndWaitMs = 600;         // time left for the last replies

    SendPacketThread(CaptureHandlePtr handle, int jobType, const QString &start, const QString &end);
    ~SendPacketThread() override;

    // Filled by the starter before start(); the worker's alone afterwards.
    ArpFrame *requestFrame() const { return m_frame.get(); }

    // Number of requests a range gives: none when the end lies below the start.
    static quint64 requestCount(const QString &start, const QString &end);

signals:
    void scanCurrentIpSig(QString ip, int num);
    void scanHostFinishedSig();

protected:
    void run() override;

private slots:
    void onForceQuit();

private:
    CaptureHandlePtr m_handle;
    int m_jobType;
    QString m_start;
    QString m_end;
    std::unique_ptr<ArpFrame> m_frame;
    std::atomic_bool m_stop {false};
};
