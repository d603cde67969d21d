// Identity probes of hosts that are no EtherNet/IP devices: a segment full of them,
// swept again and again, must not eat the window's descriptors.
#include <QtTest>

#include "app/mainwindow.h"
#include "support/devsim.h"
#include "support/modalcatcher.h"
#include "support/testutil.h"
#include "ui_mainwindow.h"

#include <QDir>

#include <memory>

namespace {

int openFds()
{
    return QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

// Settles deferred deletions and returns the descriptor count.
int settledFds()
{
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(50);
    return openFds();
}

} // namespace

class TestNetSweepProbes : public QObject
{
    Q_OBJECT
    QTemporaryDir cwd;
    std::unique_ptr<MainWindow> w;
    Ui::MainWindow *ui = nullptr;
    ModalCatcher catcher;
    seg::Host crowd;
    QStringList addresses;
    QStringList macs;

    // What one sweep of the /24 reports: every live host once.
    void reportAll()
    {
        for (int i = 0; i < addresses.size(); ++i)
            w->addANewHost(qMakePair(addresses.at(i), macs.at(i)));
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        QVERIFY(QDir::setCurrent(cwd.path()));
        // 200 plain kernel hosts (addresses of one host namespace): they answer ARP and
        // send ICMP port unreachable to a ListIdentity, never an identity
        crowd = seg::addHost("192.0.2.10/24");
        QVERIFY(crowd.ok);
        QString batch;
        for (int i = 10; i < 210; ++i) {
            addresses << QString("192.0.2.%1").arg(i);
            macs << crowd.macText();
            if (i > 10)
                batch += QString("address add 192.0.2.%1/24 dev %2\n").arg(i).arg(crowd.ifname);
        }
        QTemporaryFile script;
        QVERIFY(script.open());
        script.write(batch.toLatin1());
        script.close();
        QCOMPARE(seg::nsRun(crowd.ns, {"ip", "-batch", script.fileName()}), 0);
        catcher.start();
        w.reset(new MainWindow);
        ui = w->form();
    }
    void cleanupTestCase()
    {
        w.reset();
        QDir::setCurrent("/");
    }

    void fiftySweepsLeaveTheDescriptorsFlat()
    {
        MainWindow::probeLifetimeMs() = 300;
        QVector<int> counts;
        for (int round = 0; round < 50; ++round) {
            reportAll();
            // (a sweep may also hand over hosts that the kernel's own ARP traffic revealed)
            QVERIFY(w->pendingProbeCount() >= addresses.size());
            if (round % 2 == 0) {
                // silent probes go after their lifetime
                QVERIFY(QTest::qWaitFor([&] { return w->pendingProbeCount() == 0; }, 3000));
            } else {
                // or all at once when the next sweep starts (a short one here)
                ui->lineEditIPStart->setText("192.0.2.250");
                ui->lineEditIPEnd->setText("192.0.2.252");
                ui->pushButtonStartScan->click();
                QCOMPARE(w->pendingProbeCount(), 0);
                QVERIFY(QTest::qWaitFor([&] { return !w->isScanning(); }, 5000));
            }
            counts << settledFds();
        }
        const int lo = *std::min_element(counts.begin(), counts.end());
        const int hi = *std::max_element(counts.begin(), counts.end());
        QVERIFY2(hi - lo <= 4, qPrintable(QString("descriptors between %1 and %2").arg(lo).arg(hi)));
        QVERIFY(catcher.boxes.isEmpty());
        MainWindow::probeLifetimeMs() = 5000;
    }

    void aRealSweepReleasesItsSilentProbes()
    {
        // a few of the crowd, found by the sweep itself
        MainWindow::probeLifetimeMs() = 1000;
        const int before = settledFds();
        ui->lineEditIPStart->setText("192.0.2.1");
        ui->lineEditIPEnd->setText("192.0.2.16");
        ui->pushButtonStartScan->click();
        QVERIFY(QTest::qWaitFor([&] { return !w->isScanning(); }, 10000));
        // hosts are handed over one per 400 ms, each probe lives a second
        QVERIFY(QTest::qWaitFor([&] { return w->pendingProbeCount() > 0; }, 3000));
        QVERIFY(QTest::qWaitFor([&] { return w->pendingProbeCount() == 0; }, 20000));
        QTest::qWait(1000);
        QCOMPARE(w->pendingProbeCount(), 0);
        QVERIFY2(settledFds() <= before + 2, qPrintable(QString("%1 -> %2").arg(before).arg(openFds())));
        QCOMPARE(ui->tableWidget->rowCount(), 0);
        MainWindow::probeLifetimeMs() = 5000;
    }
};

QTEST_MAIN(TestNetSweepProbes)
#include "tst_net_sweepprobes.moc"
