/*
 * Implements the EtherNet/IP table cell. Its constructor wires each of the cell's signals to its
 * own slot, so with Qt's default connection an emit from another thread runs the slot on the
 * thread that owns the cell. onStartTimeout starts a 500 ms blink and the status timer. When the
 * status timer fires the cell stops being alive, and every later blink tick shows the offline
 * icon. markTcpMode clears the start time and, through sigSetTcpModel, stops both timers.
 */
#include "app/tablewidgetitem.h"

#include <QDateTime>

TableWidgetItem::TableWidgetItem()
    : QObject(nullptr), QTableWidgetItem(0)
{
    connect(&blinkTimer, &QTimer::timeout, this, &TableWidgetItem::onUpdateStatus);
    connect(&statusTimer, &QTimer::timeout, this, &TableWidgetItem::onStatusTimeout);
    connect(this, &TableWidgetItem::sigSetStatus, this, &TableWidgetItem::onSetStatus);
    connect(this, &TableWidgetItem::sigStartTimeout, this, &TableWidgetItem::onStartTimeout);
    connect(this, &TableWidgetItem::sigSetTcpModel, this, &TableWidgetItem::onSetTcpModel);
    connect(this, &TableWidgetItem::sigSetItemData, this, &TableWidgetItem::onetItemData);
}

// Function-local statics load each icon only once, on first use.
QIcon TableWidgetItem::onlineIcon()
{
    static const QIcon icon(QStringLiteral(":/images/online.png"));
    return icon;
}

QIcon TableWidgetItem::offlineIcon()
{
    static const QIcon icon(QStringLiteral(":/images/offline.png"));
    return icon;
}

void TableWidgetItem::markTcpMode()
{
    lastStartSeconds = 0;
    emit sigSetTcpModel();
}

void TableWidgetItem::armStatusTimeout(int ms)
{
    // The new interval is used only by a start made while no start time is recorded. The call also
    // makes the cell alive again.
    alive = true;
    statusTimeoutMs = ms;
}

void TableWidgetItem::onSetStatus(int s)
{
    setData(Qt::DecorationRole, s ? onlineIcon() : offlineIcon());
}

void TableWidgetItem::onUpdateStatus()
{
    if (alive) {
        setData(Qt::DecorationRole, blinkPhase ? onlineIcon() : offlineIcon());
        blinkPhase = !blinkPhase;
    } else {
        setData(Qt::DecorationRole, offlineIcon());
    }
}

void TableWidgetItem::onStatusTimeout()
{
    alive = false;
}

void TableWidgetItem::onStartTimeout()
{
    const qint32 now = qint32(QDateTime::currentMSecsSinceEpoch() / 1000);
    // A later start re-arms only the status timer, for the whole seconds since the previous start
    // plus one. For example, starts at 100 s and 104 s give 5000 ms.
    if (lastStartSeconds != 0) {
        statusTimer.start((now - lastStartSeconds + 1) * 1000);
    } else {
        blinkTimer.start(500);
        statusTimer.start(statusTimeoutMs);
    }
    lastStartSeconds = now;
}

void TableWidgetItem::onSetTcpModel()
{
    blinkTimer.stop();
    statusTimer.stop();
}

void TableWidgetItem::onetItemData(QString text, QStringList data)
{
    setData(Qt::ToolTipRole, data);
    setText(text);
}
