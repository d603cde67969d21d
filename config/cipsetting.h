#pragma once
#include <QByteArray>
#include <QString>
#include <QThread>

#include <optional>

class QTcpSocket;

// Wait times of the CIP client in milliseconds, in one place. The defaults are
// the product's; tests shorten them through CIPSetting::setTimings.
struct CipTimings
{
    int connect = 30000;        // TCP connection
    int registerWritten = 200;  // RegisterSession of a reconnection
    int registerReply = 1000;
    int shortWritten = 200;     // quick steps (reset, hold-as-static, config read)
    int shortReply = 1000;
    int longWritten = 30000;    // steps a device may take long over (writes, resets)
    int longReply = 30000;
};

// One-job worker that changes the IP settings of one EtherNet/IP device with CIP
// explicit messages (TCP 44818, SendRRData to the Message Router).
//
// The object stays in the thread that constructs it; its request signals reach
// its slots directly, so every operation runs synchronously inside the
// requester's emit and blocks that thread on the socket's waits. Its own thread
// only runs an empty event loop; sigStopThread ends it and the object goes.
class CIPSetting : public QThread
{
    Q_OBJECT
public:
    CIPSetting(QString hostAddress, QString deviceAddress, QObject *parent = nullptr);
    ~CIPSetting() override;

    // Wait times of workers constructed from now on.
    static void setTimings(const CipTimings &timings);
    static CipTimings timings();

    // Stores the five addresses (last octet first) for the static configuration.
    void setInterfaceConfiguration(QString ip, QString mask, QString gateway, QString nameServer,
                                   QString nameServer2);

    // Client operations; they run in the calling thread.
    int reconnectSession();
    void registerSession();
    void storeSessionHandle(const QByteArray &reply);
    void unregisterSession();
    void sendReset();
    void sendReadAttribute(uint8_t classId, uint8_t attribute);
    void sendWriteAttribute(uint8_t classId, uint8_t attribute, const QByteArray &data);
    // Waits up to writeWait ms for the request to leave (skipped when 0) and up
    // to replyWait ms for one whole reply. None when no reply byte came.
    std::optional<QByteArray> exchange(int writeWait, int replyWait, bool *written = nullptr);
    // A step whose missing reply emits sigTimeout; acceptedStep also needs general status 0.
    std::optional<QByteArray> answeredStep(int writeWait, int replyWait);
    bool acceptedStep(int writeWait, int replyWait);
    int replyStatus(const QByteArray &reply) const;
    int readVendorId(const QByteArray &reply);
    int readProductName(const QByteArray &reply);
    int readStartupMode(const QByteArray &reply);

signals:
    void sigReqReset();
    void sigRespReset();
    void sigStopThread();
    void sigInitSocket();
    void sigReqAdapterVendorID();
    void sigRepAdapterVendorID(QString vendorID);
    void sigReqSetAdapterBootp();
    void sigRespSetAdapterBootp();
    void sigReqBootpToStatic();
    void sigRespBootpToStatic(QString, QString vid);
    void sigReqStaticToStatic();
    void sigRespStaticToStatic();
    void sigTimeout();

public slots:
    int onInitSocket();
    void onReset();
    void onGetAdapterVendorID();
    void onSetStaticToBootp();
    void onSetBootpToStatic();
    void onSetStaticToStatic();
    void onSetStaticToStatic1();
    void onStopThread();

private:
    void writeRequest(const QByteArray &packet, const QByteArray &context);
    void sendRequest(const QByteArray &mrRequest);
    void dropSocket();
    void runStaticToStatic(bool logRefusal);

    const CipTimings timing;
    QTcpSocket *socket = nullptr;
    QString deviceAddress;
    QByteArray contextAddress;
    QByteArray sessionHandle;
    qint8 sequence = 5;

    QByteArray ipBytes;
    QByteArray maskBytes;
    QByteArray gatewayBytes;
    QByteArray nameServerBytes;
    QByteArray nameServer2Bytes;
    QString productName;
    QString vendorId;
    QString startupMode;

    // Bytes received on the current connection and not yet taken as a reply,
    // and the sender context the outstanding request carries.
    QByteArray rxBuffer;
    QByteArray expectedContext;
    bool requestWritten = false;
};
