#pragma once
#include <QObject>
#include <QStringList>
#include <QTableWidgetItem>
#include <QTimer>

// A cell of the EtherNet/IP table that can carry signals and timers: the first cell
// of a row shows the device's online state, or blinks while the device waits for an address.
class TableWidgetItem : public QObject, public QTableWidgetItem
{
    Q_OBJECT
public:
    TableWidgetItem();

    void markTcpMode();
    void armStatusTimeout(int ms);

    bool isAlive() const { return alive; }
    bool isBlinking() const { return blinkTimer.isActive(); }
    bool statusTimeoutRunning() const { return statusTimer.isActive(); }
    int statusTimeoutInterval() const { return statusTimer.interval(); }

    static QIcon onlineIcon();
    static QIcon offlineIcon();

signals:
    void sigSetTcpModel();
    void sigStartTimeout();
    void sigSetStatus(int);
    void sigSetItemData(QString text, QStringList data);

public slots:
    void onSetTcpModel();
    void onSetStatus(int s);
    void onUpdateStatus();
    void onStatusTimeout();
    void onStartTimeout();
    void onetItemData(QString text, QStringList data);

private:
    bool alive = true;
    qint32 lastStartSeconds = 0;
    bool blinkPhase = true;
    QTimer blinkTimer;
    QTimer statusTimer;
    qint32 statusTimeoutMs = 15000;
};
