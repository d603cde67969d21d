#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class BoundUdpSocket;
class QTimer;

// The small BOOTP/DHCP responder on the adapter's port 67: reports the
// requests it sees while idle, and answers the one device it is armed for.
class DHCPSetting : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 ServerPort = 67;
    static constexpr quint16 ClientPort = 68;

    struct Request
    {
        enum Kind { Ignored, Bootp, Dhcp };
        Kind kind = Ignored;
        int messageType = 0;     // option 53 value of a DHCP request
        QByteArray xid;          // bytes 4-7, always four bytes
        QStringList info;        // kind, two option texts, MAC text
        QString mac() const { return info.value(3); }
    };

    explicit DHCPSetting(QObject *parent = nullptr);
    ~DHCPSetting() override;

    void start(const QString &hostIP);

    // Reply for the armed device; the options and padding follow `type`.
    QByteArray onDHCPSend(const QString &mac, const QString &ip, const QString &host,
                          const QByteArray &TID, int ack) const;

    // Wire formats, free of sockets.
    static Request parseRequest(const QByteArray &datagram);
    static QByteArray buildReply(const QString &type, const QString &mac, const QString &ip,
                                 const QString &host, const QByteArray &TID, int ack);

    // An assignment is pending; the owner may clear it when it gives up.
    bool waiting = false;

    QString ip;
    QString host;
    QString mac;
    QString type;
    QString hostIP;

signals:
    void sigDHCPInit(QString hostIP);
    void sigBindSuccess();
    void sigBindFaile(QString error);
    void sigStartTimeout(int seconds);
    void sigSendTimeout();
    void sigDHCPInfo(QStringList value);
    void sigDHCPACK(QString ip, QString mac);

public slots:
    void onDHCPInit(const QString &hostIP);
    void onSettingIP(const QString &mac, const QString &ip, const QString &host, const QString &type,
                     int timeout);
    void onStartTimeout(int seconds);
    void onTimeoutReset();
    void onReadyReadDHCP();

private:
    BoundUdpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
};
