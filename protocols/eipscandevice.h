#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

#include "protocols/eipinfo.h"

class QUdpSocket;

// Probes one host with EtherNet/IP ListIdentity over UDP 44818.
class EIPScanDevice : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 EipPort = 44818;
    static constexpr int IdentityOffset = 48;

    explicit EIPScanDevice(QObject *parent = nullptr);
    ~EIPScanDevice() override;

    void start(const QString &hostIp, const QString &ip);

    // Wire formats, free of sockets.
    // The bare encapsulation header: ListIdentity, sender context 6A 00 ...
    static QByteArray buildRequest();
    // Identity fields at their fixed reply offsets; missing bytes count as zero.
    static EIPInfo parseIdentity(const QByteArray &datagram);

signals:
    void sigInitUDP(QString hostIp, QString ip);
    void sigEIPInfo(EIPInfo info);

public slots:
    void onReadyRead();
    void onInitUDP(const QString &hostIp, const QString &ip);

private:
    QUdpSocket *m_socket = nullptr;
};
