/*
 * Checks TableWidgetItem's status timing. armStatusTimeout sets the time-out and marks the item
 * alive, and each sigStartTimeout tick restarts the status timer. While it blinks, the icon
 * alternates, and once the time-out runs out the item is no longer alive and the blink shows the
 * offline icon. markTcpMode stops the blink and the timer, leaving sigSetStatus to set the icon
 * directly.
 */
#include <QtTest>

#include "app/tablewidgetitem.h"

class TestTableWidgetItem : public QObject
{
    Q_OBJECT

    static qint64 iconKey(const TableWidgetItem &cell)
    {
        // The cache key tells which icon is showing without comparing pixels.
        return cell.data(Qt::DecorationRole).value<QIcon>().cacheKey();
    }

private slots:
    void blinksUntilTheStatusTimeoutThenStaysOffline()
    {
        TableWidgetItem cell;
        cell.armStatusTimeout(1200);
        emit cell.sigStartTimeout();
        QVERIFY(cell.isBlinking());
        QCOMPARE(cell.statusTimeoutInterval(), 1200);

        // two ticks show both icons in turn
        QSet<qint64> seen;
        // The comma expression records the current icon on each poll and passes once two different
        // icons have been seen.
        QTRY_VERIFY_WITH_TIMEOUT((seen << iconKey(cell), seen.size() >= 2), 2000);

        QTRY_VERIFY_WITH_TIMEOUT(!cell.isAlive(), 2000);
        // Waiting 1100 ms lets at least one more blink tick pass after the item stopped being
        // alive.
        QTest::qWait(1100);
        QCOMPARE(iconKey(cell), TableWidgetItem::offlineIcon().cacheKey());
        QVERIFY(cell.isBlinking());  // the blink keeps running, showing offline

        // a new request from the device arms it again; from the next check on it blinks again
        cell.armStatusTimeout(5000);
        QVERIFY(cell.isAlive());
        emit cell.sigStartTimeout();
        QVERIFY(cell.statusTimeoutInterval() >= 3000);
        QTRY_COMPARE_WITH_TIMEOUT(iconKey(cell), TableWidgetItem::onlineIcon().cacheKey(), 1500);
    }

    void laterTicksRestartTheTimeoutWithTheMeasuredInterval()
    {
        TableWidgetItem cell;
        cell.armStatusTimeout(15000);
        emit cell.sigStartTimeout();
        QCOMPARE(cell.statusTimeoutInterval(), 15000);
        emit cell.sigStartTimeout();  // same second: interval 0 + 1 s
        // The measured interval is whole seconds, so a second boundary between the two emits gives
        // 1 + 1 s instead of 0 + 1 s.
        QVERIFY(cell.statusTimeoutInterval() == 1000 || cell.statusTimeoutInterval() == 2000);
    }

    void zeroTimeoutExpiresRightAfterTheFirstTick()
    {
        TableWidgetItem cell;
        cell.armStatusTimeout(0);
        emit cell.sigStartTimeout();
        // With a time-out of 0 the item stops being alive within 200 ms of the first tick.
        QTRY_VERIFY_WITH_TIMEOUT(!cell.isAlive(), 200);
    }

    void tcpModeStopsBlinkingAndEchoSetsTheIcon()
    {
        TableWidgetItem cell;
        cell.armStatusTimeout(15000);
        emit cell.sigStartTimeout();
        cell.markTcpMode();
        QVERIFY(!cell.isBlinking());
        QVERIFY(!cell.statusTimeoutRunning());
        emit cell.sigSetStatus(0);
        QCOMPARE(iconKey(cell), TableWidgetItem::offlineIcon().cacheKey());
        emit cell.sigSetStatus(1);
        QCOMPARE(iconKey(cell), TableWidgetItem::onlineIcon().cacheKey());
        // after markTcpMode the next arming starts a full time-out again
        emit cell.sigStartTimeout();
        // The full armed value is used again, not a measured interval.
        QCOMPARE(cell.statusTimeoutInterval(), 15000);
    }

    void itemDataStoresRecordAndText()
    {
        TableWidgetItem cell;
        const QStringList record{"192.0.2.5", "Adapter", "02-00-00-00-00-01", "固定IP启动", "", "0", "0001"};
        emit cell.sigSetItemData("192.0.2.5", record);
        QCOMPARE(cell.text(), QString("192.0.2.5"));
        // The whole record is kept as the tooltip, while the display text is the first argument.
        QCOMPARE(cell.data(Qt::ToolTipRole).toStringList(), record);
    }
};

QTEST_MAIN(TestTableWidgetItem)
#include "tst_tablewidgetitem.moc"
