// The IP settings dialog end to end: the window offscreen in the segment's "pc"
// namespace, devsim devices each in a namespace of their own.
#include <QtTest>

#include "app/mainwindow.h"
#include "app/tablewidgetitem.h"
#include "config/adapterconfig.h"
#include "config/cipsetting.h"
#include "config/updatewaitview.h"
#include "protocols/dhcpsetting.h"
#include "support/testutil.h"
#include "support/windowflow.h"
#include "ui_adapterconfig.h"
#include "ui_mainwindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using flow::Device;
using flow::FormRecorder;

namespace {

CipTimings fastTimings()
{
    CipTimings t;
    t.connect = 2000;
    t.registerWritten = 200;
    t.registerReply = 500;
    t.shortWritten = 200;
    t.shortReply = 500;
    t.longWritten = 1000;
    t.longReply = 1500;
    return t;
}

const char *TimeoutText = "请求超时,修改失败!";

// Fills the form for a fixed-IP choice and presses OK.
void chooseFixed(AdapterConfig *d, const QString &ip, const QString &mask = QString(), const QString &gw = QString())
{
    Ui::AdapterConfig *ui = d->form();
    ui->comboBox->setCurrentIndex(0);
    ui->ipaddr->setText(ip);
    if (!mask.isEmpty())
        ui->mask->setText(mask);
    if (!gw.isEmpty())
        ui->gw->setText(gw);
    ui->pushButton_2->click();
}

// What the pc's own stack has sent towards devices: echo requests, UDP datagrams
// (BOOTP/DHCP replies) and TCP connections (CIP), from the namespace's counters.
QString deviceTraffic()
{
    QFile f("/proc/net/snmp");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = f.readAll().split('\n');
    QStringList out;
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        const QList<QByteArray> names = lines.at(i).split(' '), values = lines.at(i + 1).split(' ');
        for (int k = 1; k < names.size() && k < values.size(); ++k) {
            const QByteArray n = names.at(0) + names.at(k);
            if (n == "Icmp:OutEchos" || n == "Udp:OutDatagrams" || n == "Tcp:ActiveOpens")
                out << n + "=" + values.at(k);
        }
    }
    return out.join(' ');
}

} // namespace

class TestNetIpSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir workDir;
    int nextAddress = 10;
    QString address() { return QString("192.0.2.%1").arg(nextAddress++); }

    QTableWidget *table(MainWindow &w) { return w.form()->tableWidget; }
    QStringList record(MainWindow &w, int row) { return flow::recordOf(table(w)->item(row, 0)); }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        QVERIFY(workDir.isValid());
        QDir::setCurrent(workDir.path());
        CIPSetting::setTimings(fastTimings());
        AdapterConfig::Waits &w = AdapterConfig::waits();
        w.failureShown = 200;
        w.afterAck = 1000;
        w.bootpDone = 200;
        w.bootpDoneAfterText = 300;
        w.staticDone = 300;
        w.staticDoneAfterText = 300;
        w.bootpToStaticDone = 300;
    }

    // Flow 1: fixed IP for a fixed-IP device at a free address.
    void fixedDeviceNewAddress()
    {
        Device dev = flow::startDevice("fixed1", address(), "maker", "IO-Adapter F");
        QVERIFY(dev.ok());
        // no time-out stored, as after installation: the job still gets its time
        auto w = flow::openWindow(0);
        QCOMPARE(w->timeoutSecondsValue(), 0u);
        const int row = flow::addFixedRow(*w, dev);
        QVERIFY(row >= 0);
        QCOMPARE(record(*w, row).value(0), dev.ip);
        const QString newIp = address();

        QStringList log;
        QPointer<AdapterConfig> opened;
        const bool shown = flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 1)); },
                                            [&](AdapterConfig *d) {
            opened = d;
            QCOMPARE(d->form()->ipaddr->text(), dev.ip);
            QCOMPARE(d->form()->comboBox->currentIndex(), 0);
            FormRecorder rec(d);
            chooseFixed(d, newIp, "255.255.255.128", "192.0.2.126");
            (void)QTest::qWaitFor([&] { return opened.isNull(); }, 15000);
            log = rec.log;
        });
        QVERIFY(shown);
        QVERIFY2(opened.isNull(), "the dialog is released after the change");
        // the OK button stays disabled from the echo result until the success text
        QCOMPARE(log, (QStringList{"text:(counting)", "disabled", "enabled", "text:配置成功!"}));

        QJsonObject addr;
        QVERIFY(dev.sim->waitFor([&](const QJsonObject &e) {
            return e.value("event") == "address" && e.value("via") == "config";
        }, 5000, &addr));
        QCOMPARE(addr.value("ip").toString(), newIp);
        QCOMPARE(addr.value("mask").toString(), QString("255.255.255.128"));
        QCOMPARE(addr.value("gateway").toString(), QString("192.0.2.126"));

        QCOMPARE(table(*w)->item(row, 0)->text(), newIp);
        for (int c = 0; c < table(*w)->columnCount(); ++c)
            QCOMPARE(flow::recordOf(table(*w)->item(row, c)).value(0), newIp);
        QCOMPARE(record(*w, row).value(3), QString("固定IP启动"));

        // a new double-click on another cell of the row opens the dialog with the new address
        QString proposed;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 3)); },
                                 [&](AdapterConfig *d) {
            proposed = d->form()->ipaddr->text();
            d->form()->pushButton->click();
        }));
        QCOMPARE(proposed, newIp);
    }

    // Flow 2: BOOTP for a fixed-IP device.
    void fixedDeviceToBootp()
    {
        Device dev = flow::startDevice("fixed2", address(), "maker2", "IO-Adapter G");
        QVERIFY(dev.ok());
        auto w = flow::openWindow(20);
        const int row = flow::addFixedRow(*w, dev);
        QVERIFY(row >= 0);

        QStringList log;
        QPointer<AdapterConfig> opened;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 0)); },
                                 [&](AdapterConfig *d) {
            opened = d;
            FormRecorder rec(d);
            d->form()->comboBox->setCurrentIndex(1);
            QVERIFY(!d->form()->ipaddr->isEnabled());
            d->form()->pushButton_2->click();  // runs the switch on the GUI thread
            (void)QTest::qWaitFor([&] { return opened.isNull(); }, 5000);
            log = rec.log;
        }));
        QVERIFY(opened.isNull());
        QVERIFY2(log.contains("text:配置Bootp模式完成!"), qPrintable(log.join(" | ")));

        // the device resets into BOOTP mode and asks again; its row becomes a blinking BOOTP row
        QVERIFY(dev.sim->waitFor([&](const QJsonObject &e) {
            return e.value("event") == "address" && e.value("ip").isNull() && e.value("via") == "reset";
        }, 5000));
        QCOMPARE(flow::waitBootpRow(*w, dev), row);
        const QStringList rec = record(*w, row);
        QCOMPARE(rec.value(3), QString("BOOTP启动"));
        QCOMPARE(rec.value(4), QString("BOOTP"));
        auto *cell = dynamic_cast<TableWidgetItem *>(table(*w)->item(row, 0));
        QVERIFY(cell);
        QTRY_VERIFY_WITH_TIMEOUT(cell->isBlinking(), 6000);
        QCOMPARE(table(*w)->rowCount(), 1);
    }

    // Flow 3: fixed IP for a device in BOOTP (or DHCP) mode: the responder hands the
    // address over, the device is told to hold it, the row becomes a fixed-IP row.
    void bootpDeviceGetsFixedAddress_data()
    {
        QTest::addColumn<bool>("dhcp");
        QTest::newRow("BOOTP") << false;
        QTest::newRow("DHCP") << true;
    }

    void bootpDeviceGetsFixedAddress()
    {
        QFETCH(bool, dhcp);
        QJsonObject knobs;
        if (dhcp)
            knobs.insert("dhcp", true);
        Device dev = flow::startDevice(dhcp ? "dhcp1" : "bootp1", QString(), "maker", "IO-Adapter B", knobs);
        QVERIFY(dev.ok());
        auto w = flow::openWindow(20);
        const int row = flow::waitBootpRow(*w, dev);
        QVERIFY(row >= 0);
        QCOMPARE(record(*w, row).value(4), QString(dhcp ? "DHCP" : "BOOTP"));
        auto *cell = dynamic_cast<TableWidgetItem *>(table(*w)->item(row, 0));
        QVERIFY(cell);
        QTRY_VERIFY_WITH_TIMEOUT(cell->isBlinking(), 6000);
        const QString newIp = address();

        QStringList log;
        QPointer<AdapterConfig> opened;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 2)); },
                                 [&](AdapterConfig *d) {
            opened = d;
            QCOMPARE(d->form()->ipaddr->text(), QString("192.0.2."));
            QCOMPARE(d->form()->comboBox->currentIndex(), 1);
            FormRecorder rec(d);
            chooseFixed(d, newIp);
            (void)QTest::qWaitFor([&] { return opened.isNull(); }, 20000);
            log = rec.log;
        }));
        QVERIFY2(opened.isNull(), qPrintable(log.join(" | ")));
        QCOMPARE(log.last(), QString("text:IP设置成功!"));
        QVERIFY(!log.contains(QString("text:") + TimeoutText));

        QJsonObject addr;
        QVERIFY(dev.sim->waitFor([&](const QJsonObject &e) { return e.value("event") == "address"; }, 1000, &addr));
        QCOMPARE(addr.value("ip").toString(), newIp);
        QCOMPARE(addr.value("via").toString(), QString("bootp"));
        QVERIFY(dev.count("enip_request") > 0);  // the hold-as-static went over CIP

        const QStringList rec = record(*w, row);
        QCOMPARE(rec.value(0), newIp);
        QCOMPARE(rec.value(1), QString("IO-Adapter B"));
        QCOMPARE(rec.value(3), QString("固定IP启动"));
        QCOMPARE(rec.value(5), QString("0"));
        QCOMPARE(rec.value(6), QString("05A1"));
        QCOMPARE(table(*w)->item(row, 0)->text(), newIp);
        QCOMPARE(table(*w)->item(row, 1)->text(), QString("IO-Adapter B"));
        QCOMPARE(table(*w)->item(row, 3)->text(), QString("固定IP启动"));
        QVERIFY(!cell->isBlinking());
        QCOMPARE(flow::recordOf(table(*w)->item(row, table(*w)->columnCount() - 1)), rec);
        QVERIFY(!w->responder()->waiting);
        // the device keeps the address: it answers ListIdentity there as a fixed-IP device
        QCOMPARE(flow::addFixedRow(*w, Device{dev.host, nullptr, dev.name, newIp, dev.mac}), row);
        QCOMPARE(table(*w)->rowCount(), 1);
    }

    // Flow 4: the chosen address answers echo; nothing is sent to the device.
    void addressInUse_data()
    {
        QTest::addColumn<bool>("bootpDevice");
        QTest::newRow("fixed-IP device") << false;
        QTest::newRow("BOOTP device") << true;
    }

    void addressInUse()
    {
        QFETCH(bool, bootpDevice);
        static seg::Host occupant = seg::addHost("192.0.2.200/24");
        QVERIFY(occupant.ok);
        Device dev = flow::startDevice(bootpDevice ? "bootp4" : "fixed4", bootpDevice ? QString() : address(),
                                       "maker", "IO-Adapter U");
        QVERIFY(dev.ok());
        auto w = flow::openWindow(20);
        const int row = bootpDevice ? flow::waitBootpRow(*w, dev) : flow::addFixedRow(*w, dev);
        QVERIFY(row >= 0);
        const int cipBefore = dev.count("enip_request");

        QStringList log;
        QString trafficBefore;
        bool stillOpen = false;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 0)); },
                                 [&](AdapterConfig *d) {
            FormRecorder rec(d);
            QSignalSpy request(d, &AdapterConfig::sigDHCPRequest);
            trafficBefore = deviceTraffic();
            chooseFixed(d, "192.0.2.200");
            (void)QTest::qWaitFor([&] { return rec.texts().contains("IP地址已被占用!"); }, 8000);
            QTest::qWait(300);
            stillOpen = d->isVisible() && d->waitDialog() && d->waitDialog()->isVisible();
            QVERIFY(!d->waitDialog()->isBusy());
            QCOMPARE(request.count(), 0);
            log = rec.log;
            d->form()->pushButton->click();
        }));
        QCOMPARE(log.last(), QString("text:IP地址已被占用!"));
        QVERIFY(stillOpen);
        // the echo check itself shows in the counters that flow 5 watches
        QVERIFY(deviceTraffic() != trafficBefore);
        QCOMPARE(dev.count("enip_request"), cipBefore);
        QCOMPARE(dev.count("bootp_reply"), 0);
        QVERIFY(!w->responder()->waiting);
    }

    // Flow 5: BOOTP chosen for a device already in BOOTP mode; nothing leaves the pc.
    void alreadyBootpSendsNothing()
    {
        Device dev = flow::startDevice("bootp5", QString(), "maker", "IO-Adapter N");
        QVERIFY(dev.ok());
        auto w = flow::openWindow(20);
        const int row = flow::waitBootpRow(*w, dev);
        QVERIFY(row >= 0);
        QStringList log;
        QString txBefore, txAfter;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 0)); },
                                 [&](AdapterConfig *d) {
            FormRecorder rec(d);
            d->form()->ipaddr->setText("not an address");  // not checked for BOOTP
            txBefore = deviceTraffic();
            d->form()->pushButton_2->click();
            QTest::qWait(1500);
            txAfter = deviceTraffic();
            log = rec.log;
            d->form()->pushButton->click();
        }));
        QCOMPARE(log.last(), QString("text:设备已处于BOOTP模式!"));
        QVERIFY(txBefore.count('=') == 3);
        QCOMPARE(txAfter, txBefore);
        QCOMPARE(dev.count("bootp_reply"), 0);
    }

    // Flow 6: the job ends without a result; the wait dialog's time-out closes the
    // dialog, and what arrives afterwards touches nothing that is gone.
    void deviceSilentAfterHandOver()
    {
        Device dev = flow::startDevice("bootp6", QString(), "maker", "IO-Adapter S");
        QVERIFY(dev.ok());
        // the device takes its address but never answers echo there
        QCOMPARE(seg::nsRun(dev.host.ns, {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}), 0);
        // time-out at 6 s: the echo check after the acknowledgement (from about 4.5 s,
        // three seconds long) reports after the dialog is gone
        auto w = flow::openWindow(6);
        const int row = flow::waitBootpRow(*w, dev);
        QVERIFY(row >= 0);
        const int threadsBefore = flow::threadCount();
        const QString newIp = address();

        QStringList log;
        QPointer<AdapterConfig> opened;
        int timeouts = 0;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 0)); },
                                 [&](AdapterConfig *d) {
            opened = d;
            connect(d, &AdapterConfig::sigTimeout, [&] { ++timeouts; });
            FormRecorder rec(d);
            chooseFixed(d, newIp);
            (void)QTest::qWaitFor([&] { return opened.isNull(); }, 15000);
            log = rec.log;
        }));
        QVERIFY(opened.isNull());
        QCOMPARE(timeouts, 1);
        QCOMPARE(log.last(), QString("text:") + TimeoutText);
        QVERIFY(dev.sim->waitFor([&](const QJsonObject &e) { return e.value("event") == "bootp_reply"; }, 100));
        QVERIFY(!w->responder()->waiting);
        // the late echo report ends its worker and starts nothing
        QTRY_VERIFY_WITH_TIMEOUT(flow::threadCount() <= threadsBefore, 8000);
        QTest::qWait(500);
        QCOMPARE(dev.count("enip_request"), 0);
        QCOMPARE(record(*w, row).value(5), QString("1"));  // still the BOOTP row
    }

    void cipRefusedOrLate_data()
    {
        QTest::addColumn<QString>("knobs");
        QTest::addColumn<int>("timeoutSeconds");
        QTest::addColumn<QString>("sawEvent");
        QTest::newRow("refused write") << R"({"refuse": {"0x10": 8}})" << 5 << "enip_refused";
        // the reset is answered after the dialog has gone
        QTest::newRow("late result") << R"({"delay": {"0x05": 3500}})" << 4 << "enip_request";
        // the echo check (3 s for a free address) reports after the dialog has gone:
        // the user was told the change failed, so nothing is sent to the device
        QTest::newRow("late echo report") << "{}" << 1 << "";
    }

    void cipRefusedOrLate()
    {
        QFETCH(QString, knobs);
        QFETCH(int, timeoutSeconds);
        QFETCH(QString, sawEvent);
        CipTimings t = fastTimings();
        t.longReply = 6000;
        CIPSetting::setTimings(t);
        Device dev = flow::startDevice("fixed6", address(), "maker", "IO-Adapter R",
                                       QJsonDocument::fromJson(knobs.toUtf8()).object());
        QVERIFY(dev.ok());
        auto w = flow::openWindow(timeoutSeconds);
        const int row = flow::addFixedRow(*w, dev);
        QVERIFY(row >= 0);
        const int threadsBefore = flow::threadCount();
        const QString newIp = address();

        QStringList log;
        QPointer<AdapterConfig> opened;
        QVERIFY(flow::withDialog(*w, [&] { w->tablItemDoubleClickedSlot(table(*w)->item(row, 0)); },
                                 [&](AdapterConfig *d) {
            opened = d;
            FormRecorder rec(d);
            chooseFixed(d, newIp);
            (void)QTest::qWaitFor([&] { return opened.isNull(); }, 15000);
            log = rec.log;
        }));
        CIPSetting::setTimings(fastTimings());
        QVERIFY(opened.isNull());
        QCOMPARE(log.last(), QString("text:") + TimeoutText);
        QVERIFY(!log.contains("text:配置成功!"));
        if (sawEvent.isEmpty()) {
            QTest::qWait(3500);  // past the echo check
            QCOMPARE(dev.count("enip_request"), 0);
        } else {
            QVERIFY(dev.count(sawEvent) > 0);
        }
        // the worker is stopped whether its result came or not
        QTRY_VERIFY_WITH_TIMEOUT(flow::threadCount() <= threadsBefore, 10000);
        QTest::qWait(300);
        QCOMPARE(table(*w)->item(row, 0)->text(), dev.ip);
        QCOMPARE(record(*w, row).value(0), dev.ip);
    }
};

QTEST_MAIN(TestNetIpSettings)
#include "tst_net_ipsettings.moc"
