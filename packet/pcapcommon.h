#pragma once
#include "packet/capturehandle.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>

class QTimer;

// The window's one way into the packet engine: opens the chosen adapter for
// capture, keeps its address data, starts ARP sweeps and hands found hosts on
// at a steady pace.
class PcapCommon : public QObject
{
    Q_OBJECT
public:
    // Found hosts are handed to the window one per tick.
    static constexpr int HostReleaseIntervalMs = 400;
    static constexpr int SnapLength = 65535;
    static constexpr int ReadTimeoutMs = 1000;

    PcapCommon();
    ~PcapCommon() override;

    void initWinsock();
    bool openAdapter(const QByteArray &name);
    // 8-bit, NUL-terminated texts as the adapter list gives them; the other two
    // forms are conveniences for callers holding QByteArray or QString.
    void setLocalAddress(const char *ip, const char *mask);
    void setLocalAddress(const QByteArray &ip, const QByteArray &mask);
    void setLocalAddress(const QString &ip, const QString &mask);

    QString localIp() const;
    QString localMask() const;
    QString sweepStartDefault() const;
    QString sweepEndDefault() const;
    QByteArray localMac() const { return m_localMac; }
    bool isOpen() const { return bool(m_handle); }

    static bool checkIpRange(const QString &start, const QString &end);
    void startArpScan(const QString &start, const QString &end);

public slots:
    void getSelfMacFinishedSlot(QString mac);
    void scanCurrentIpSlot(QString ip, int num);
    void scanHostFinishedSlot();
    void scanGetHostInfoSlot(QPair<QString, QString> host);
    void getDataFromQQueueTimerUpdateSlot();

signals:
    void scanCurrentIpSig(QString ip, int num);
    void scanHostFinishedSig();
    void scanGetHostInfoSig(QPair<QString, QString> host);
    void getSelfMacFinishedSig(QString mac);
    void sigStopScan();

private:
    CaptureHandlePtr m_handle;
    QByteArray m_localMac = QByteArray(6, '\0');
    QByteArray m_localIp;    // at most 15 characters
    QByteArray m_localMask;  // at most 15 characters
    QQueue<QPair<QString, QString>> m_hostQueue;
    QTimer *m_releaseTimer = nullptr;
};
