/*
 * Checks UpdateWaitView's countdown. sigSetTimeout starts a per-second update of the text and
 * progress. When the time runs out, sigTimeout is emitted once, a failure text is shown, progress
 * is set to 100 and the busy flag is cleared. sigSetText stops the countdown where it is. Closing
 * is refused while the view is busy.
 */
#include <QtTest>

#include "config/updatewaitview.h"

#include <QCloseEvent>
#include <QSignalSpy>

class TestWaitView : public QObject
{
    Q_OBJECT
private slots:
    void countdownTextsAndTimeout()
    {
        UpdateWaitView view;
        view.setBusy(true);
        view.show();
        QSignalSpy timeout(&view, &UpdateWaitView::sigTimeout);
        QElapsedTimer clock;
        clock.start();
        emit view.sigSetTimeout(1);
        QTRY_COMPARE_WITH_TIMEOUT(view.text(), QStringLiteral("已耗时0,超时时间（1）s, 正在修改中,请稍后..."), 500);

        // closing is refused while the job is busy
        view.close();
        QVERIFY(view.isVisible());

        QVERIFY(timeout.wait(3000));
        const qint64 elapsed = clock.elapsed();
        // A 1 s time-out is expected between 1000 and 2000 ms after it is set.
        QVERIFY2(elapsed >= 1000 && elapsed < 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(timeout.count(), 1);
        QCOMPARE(view.text(), QStringLiteral("请求超时,修改失败!"));
        QCOMPARE(view.progress(), 100);
        // Clearing busy at the time-out is what lets the later close succeed.
        QVERIFY(!view.isBusy());
        QVERIFY(!view.countdownRunning());

        view.close();
        QVERIFY(!view.isVisible());
    }

    void textStopsTheCountdown()
    {
        UpdateWaitView view;
        emit view.sigSetTimeout(15);
        QTest::qWait(200);
        const int progress = view.progress();
        emit view.sigSetText(QStringLiteral("配置成功!"));
        QTest::qWait(200);
        QVERIFY(!view.countdownRunning());
        // The progress stays frozen at the value it had when the text arrived.
        QCOMPARE(view.progress(), progress);
        QCOMPARE(view.text(), QStringLiteral("配置成功!"));
    }

    void zeroTimeoutEndsAtTheSecondTick()
    {
        UpdateWaitView view;
        QSignalSpy timeout(&view, &UpdateWaitView::sigTimeout);
        emit view.sigSetTimeout(0);
        QVERIFY(timeout.wait(1000));
        QCOMPARE(view.text(), QStringLiteral("请求超时,修改失败!"));
    }
};

QTEST_MAIN(TestWaitView)
#include "tst_waitview.moc"
