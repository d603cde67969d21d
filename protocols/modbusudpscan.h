#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

class BoundUdpSocket;
class QUdpSocket;
class QTimer;
class QWidget;

// The maker's UDP device protocol: requests broadcast from the adapter's port
// 399 to port 398, replies checked by CRC and dispatched by reply code.
class ModbusUdpScan : public QObject
{
    Q_OBJECT
public:
    struct AdapterInfo
    {
        QString deviceType;
        QString deviceName;
        QString hexCode;
        QString hardwareVersion;
        QString softwareVersion;
        QString softwareDate;
        QString ip;
        QString mask;
        QString gateway;
        QString mac;
    };

    enum Command : quint8 { Search = 0x01, Light = 0x02, Reset = 0x03, SetConfig = 0x04 };
    enum ReplyCode : quint8 { SearchReply = 0x81, LightReply = 0x82, ResetReply = 0x83, SetConfigReply = 0x84 };

    static constexpr quint16 LocalPort = 399;
    static constexpr quint16 DevicePort = 398;
    static constexpr int DefaultReplyTimeoutMs = 3000;
    static constexpr int SearchReplySize = 95;
    static constexpr int ReceiveBufferBytes = 2 * 1024 * 1024;

    explicit ModbusUdpScan(QObject *parent = nullptr);
    ~ModbusUdpScan() override;

    int bindHost(const QString &hostIp);
    void closeSocket();

    void scan();
    void light(const QByteArray &mac);
    void reset(const QByteArray &mac);
    void setConfig(const QByteArray &config);
    void sendBroadcast(const QByteArray &frame);

    // Wire format, free of sockets and widgets.
    // A5 A5 00 <length> <command> <payload> <CRC, high byte first>. The length
    // byte is the payload length plus one, except for set configuration,
    // where it is the payload length alone.
    static QByteArray buildRequest(quint8 command, const QByteArray &payload = QByteArray());
    // True when the last two bytes are the CRC (high byte first) of the rest.
    // Datagrams under two bytes carry no CRC and never match.
    static bool crcMatches(const QByteArray &datagram, quint16 *computed = nullptr,
                           quint16 *received = nullptr);
    // Fields of a search reply at their datagram offsets; short replies give
    // what they hold, missing numeric bytes count as zero.
    static AdapterInfo parseSearchReply(const QByteArray &datagram);

    // Parent of the message boxes; set by the owner.
    QWidget *parentWidget = nullptr;
    // How long light, reset and set configuration wait for any valid reply.
    int replyTimeoutMs = DefaultReplyTimeoutMs;

    // The current socket and time-out timer (null before the first bind).
    QUdpSocket *udpSocket() const;
    QTimer *timeoutTimer() const;

signals:
    void sigNewAdapter(ModbusUdpScan::AdapterInfo info);

private slots:
    void onReadReady();
    void onSendTimeout();

private:
    void handleDatagram(const QByteArray &datagram);
    void sendTimed(const QByteArray &frame);
    void showNotice(const QString &text);

    BoundUdpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
};

Q_DECLARE_METATYPE(ModbusUdpScan::AdapterInfo)
