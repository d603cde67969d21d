// The "EtherNet/IP" tab of the main window in the simulated segment: the range sweep,
// the rows of devsim's EtherNet/IP and BOOTP devices, the online marks and the stop button.
#include <QtTest>

#include "app/mainwindow.h"
#include "app/tablewidgetitem.h"
#include "packet/pcapcommon.h"
#include "support/devsim.h"
#include "support/modalcatcher.h"
#include "support/testutil.h"
#include "ui_mainwindow.h"

#include <QDir>

#include <memory>

namespace {

// Status label text once a sweep has ended; sweep() and several tests wait for it, and it also
// appears after a sweep is stopped.
const QString kDone = QString::fromUtf8("扫描主机结束");
// Start button caption while no sweep runs; the same button is pressed again to stop a sweep.
const QString kStart = QString::fromUtf8("开始扫描");
// Start button caption while a sweep runs, checked right after the click that starts one.
const QString kStop = QString::fromUtf8("结束扫描");

// Builds the devsim description of one EtherNet/IP device that does not accept TCP; vendor is the
// number whose four-digit hex text later appears as the last field of the row's record.
QJsonObject eipDevice(const QString &name, const QString &ip, const QString &product, int vendor, const QString &mac)
{
    QJsonObject d{{"name", name}, {"kind", "eip"}, {"mac", mac}, {"vendor", vendor}, {"product_name", product},
                  {"tcp", false}};
    // An empty ip leaves the key out, so the device has no address and asks for one over BOOTP, as
    // the device "b1" in bootpDeviceThenItsListIdentity does.
    if (!ip.isEmpty())
        d.insert("ip", ip);
    return d;
}

// Counts this process's open descriptors from /proc, which is Linux-only;
// echoChecksOfRemovedRowsAreReleased compares counts taken before and after.
int openFds()
{
    return QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

// Counts this process's threads as entries of /proc/self/task.
int threads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

bool shows(const QTableWidgetItem *cell, const QIcon &icon)
{
    // A missing cell gives false. Icons are compared by cacheKey, which copies of one QIcon share,
    // rather than by their pixels.
    return cell && cell->data(Qt::DecorationRole).value<QIcon>().cacheKey() == icon.cacheKey();
}

// The unique_ptr member makes Device move-only, so initTestCase moves each one into the vector.
struct Device
{
    QString name, ip, product, vendorId;
    seg::Host host;
    std::unique_ptr<DevSim> sim;
};

} // namespace

// QtTest runs the slots in declaration order on one window. sweepListsEveryDeviceOnce fills the
// table that onlineMarkFollowsTheEchoChecks and later tests read and extend.
class TestNetEipTab : public QObject
{
    Q_OBJECT
    QTemporaryDir cwd;
    std::unique_ptr<MainWindow> w;
    Ui::MainWindow *ui = nullptr;
    // Collects modal boxes; init() empties it so each test sees only its own boxes.
    ModalCatcher catcher;
    std::vector<Device> devices;
    // Hosts without a device simulator; once the sweep is done, none may have a row.
    QList<seg::Host> plain;

    // Column 2 holds the MAC text. Empty cells are skipped, and -1 means no row has that MAC.
    int rowOf(const QString &mac) const
    {
        for (int r = 0; r < ui->tableWidget->rowCount(); ++r)
            if (ui->tableWidget->item(r, 2) && ui->tableWidget->item(r, 2)->text() == mac)
                return r;
        return -1;
    }
    // Reads columns 0 to 3 and expects every cell in them to exist.
    QStringList rowTexts(int r) const
    {
        QStringList out;
        for (int c = 0; c < 4; ++c)
            out << ui->tableWidget->item(r, c)->text();
        return out;
    }
    // Done means both that the window no longer scans and that the status shows kDone. It returns
    // false if that takes longer than timeoutMs.
    bool sweep(const QString &from, const QString &to, int timeoutMs = 30000)
    {
        ui->lineEditIPStart->setText(from);
        ui->lineEditIPEnd->setText(to);
        ui->pushButtonStartScan->click();
        return QTest::qWaitFor([&] { return !w->isScanning() && ui->labelStatus->text() == kDone; }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        // Adding hosts and capturing need root.
        testutil::requireRoot();
        // Namespaces and hosts exist only when the segment script has set QV_SEG_ID.
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        QVERIFY(QDir::setCurrent(cwd.path()));
        // vid is the expected hex text of vendor, e.g. 0x05A1 gives "05A1" and 1 gives "0001". e3
        // has no product name, so its row shows an empty product column.
        const struct { const char *name, *ip, *product; int vendor; const char *vid; } table[] = {
            {"e1", "192.0.2.21", "EIP-Alpha", 0x05A1, "05A1"},
            {"e2", "192.0.2.22", "EIP-Beta", 1, "0001"},
            {"e3", "192.0.2.40", "", 0x05A2, "05A2"}};
        int n = 0;
        for (const auto &t : table) {
            Device d;
            d.name = t.name;
            d.ip = t.ip;
            d.product = t.product;
            d.vendorId = t.vid;
            // Each device gets its own host in the /24 segment; ns and ifname tell devsim where to
            // run.
            d.host = seg::addHost(d.ip + "/24");
            QVERIFY(d.host.ok);
            d.sim.reset(new DevSim);
            QVERIFY(d.sim->start(d.host.ns, d.host.ifname,
                                 {eipDevice(d.name, d.ip, d.product, t.vendor, QString("02-00-00-00-0E-%1").arg(++n, 2, 10, QChar('0')))}));
            devices.push_back(std::move(d));
        }
        // plain kernel hosts answer ARP and echo, but not ListIdentity
        for (const char *a : {"192.0.2.50/24", "192.0.2.51/24"}) {
            plain << seg::addHost(a);
            QVERIFY(plain.last().ok);
        }
        // The catcher runs before the window exists.
        catcher.start();
        w.reset(new MainWindow);
        ui = w->form();
        // The start button must be usable before any sweep test runs.
        QVERIFY(ui->pushButtonStartScan->isEnabled());
    }
    void cleanupTestCase()
    {
        // The window is destroyed before the simulators, and the directory is left so
        // QTemporaryDir can remove it.
        w.reset();
        devices.clear();
        QDir::setCurrent("/");
    }
    void init() { catcher.boxes.clear(); }

    void badRangeStartsNothing_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        // Each row gives a start, an end and the one message box text expected for them.
        QTest::newRow("start out of range") << "192.0.2.300" << "192.0.2.254" << "起始IP填写不规范";
        QTest::newRow("start empty") << "" << "192.0.2.254" << "起始IP填写不规范";
        QTest::newRow("end not an address") << "192.0.2.1" << "192.0.2" << "结束IP填写不规范";
        QTest::newRow("start equals end") << "192.0.2.9" << "192.0.2.9" << "起始结束IP填写大小错误";
        QTest::newRow("start above end") << "192.0.2.20" << "192.0.2.10" << "起始结束IP填写大小错误";
        // The start keeps its trailing space and is still read as an address; only the order
        // check, 20 above 3, rejects it.
        QTest::newRow("trailing space passes, order decides") << "192.0.2.20 " << "192.0.2.3" << "起始结束IP填写大小错误";
    }
    void badRangeStartsNothing()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        const QString buttonText = ui->pushButtonStartScan->text();
        const QString status = ui->labelStatus->text();
        QSignalSpy progress(w->packetEngine(), &PcapCommon::scanCurrentIpSig);
        ui->lineEditIPStart->setText(from);
        ui->lineEditIPEnd->setText(to);
        ui->pushButtonStartScan->click();
        // Exactly one box, owned by the window, is shown for a bad range.
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.at(0).text, message);
        QCOMPARE(catcher.boxes.at(0).parent, w.get());
        QVERIFY(!w->isScanning());
        QCOMPARE(ui->pushButtonStartScan->text(), buttonText);
        // Gives a wrongly started sweep time to change the status or emit progress before those
        // are checked.
        QTest::qWait(300);
        QCOMPARE(ui->labelStatus->text(), status);
        QCOMPARE(progress.count(), 0);
    }

    void sweepListsEveryDeviceOnce()
    {
        QVector<int> progressSeen;
        // The lambda captures a local by reference, so the connection is kept in c and cut before
        // the test returns.
        auto c = connect(ui->progressBar, &QProgressBar::valueChanged, this, [&](int v) { progressSeen << v; });
        QSignalSpy current(w->packetEngine(), &PcapCommon::scanCurrentIpSig);
        ui->lineEditIPStart->setText("192.0.2.1");
        ui->lineEditIPEnd->setText("192.0.2.254");
        ui->pushButtonStartScan->click();
        QVERIFY(w->isScanning());
        QCOMPARE(ui->pushButtonStartScan->text(), kStop);
        // scanCurrentIpSig fires once per address, so after 10 signals the label shows the tenth
        // address, 192.0.2.10.
        QVERIFY(QTest::qWaitFor([&] { return current.count() == 10; }, 5000));
        QCOMPARE(ui->labelStatus->text(), QString("192.0.2.10"));
        QVERIFY(QTest::qWaitFor([&] { return ui->labelStatus->text() == kDone; }, 40000));
        disconnect(c);
        QCOMPARE(ui->progressBar->value(), 100);
        QCOMPARE(ui->pushButtonStartScan->text(), kStart);
        QVERIFY(ui->pushButtonStartScan->isEnabled());
        QVERIFY(!w->isScanning());
        // 1 to 254 is 254 addresses, and the last reported is the end address.
        QCOMPARE(current.count(), 254);
        QCOMPARE(current.last().at(0).toString(), QString("192.0.2.254"));
        // the bar climbs through the sweep and ends at 100
        QVERIFY(progressSeen.size() > 50);
        QVERIFY(std::is_sorted(progressSeen.begin(), progressSeen.end()));
        QCOMPARE(progressSeen.last(), 100);
        QVERIFY(progressSeen.contains(50));

        // hosts are handed over at a measured pace: rows may follow the sweep's end
        QVERIFY(QTest::qWaitFor([&] { return ui->tableWidget->rowCount() == int(devices.size()); }, 10000));
        // The extra two seconds would show a device listed twice after its first row appeared.
        QTest::qWait(2000);
        QCOMPARE(ui->tableWidget->rowCount(), int(devices.size()));
        // adapterNum shows the number of rows.
        QCOMPARE(ui->adapterNum->text(), QString::number(devices.size()));
        for (const Device &d : devices) {
            const int r = rowOf(d.host.macText());
            QVERIFY2(r >= 0, qPrintable(d.name));
            QCOMPARE(rowTexts(r), (QStringList{d.ip, d.product, d.host.macText(), "固定IP启动"}));
            // The whole seven-field record rides on every cell as its tool tip. For a fixed-IP row
            // fields 4 and 5 are "" and "0"; a BOOTP row has "BOOTP" and "1".
            const QStringList record{d.ip, d.product, d.host.macText(), "固定IP启动", "", "0", d.vendorId};
            for (int c = 0; c < 4; ++c) {
                auto *cell = ui->tableWidget->item(r, c);
                QVERIFY(dynamic_cast<TableWidgetItem *>(cell));
                QCOMPARE(cell->data(Qt::ToolTipRole).toStringList(), record);
                QCOMPARE(cell->textAlignment(), int(Qt::AlignCenter));
                QVERIFY(!(cell->flags() & Qt::ItemIsEditable));
            }
            QVERIFY(shows(ui->tableWidget->item(r, 0), TableWidgetItem::onlineIcon()));
        }
        // Plain hosts answer echo but not ListIdentity, so they get no row.
        for (const seg::Host &h : plain)
            QCOMPARE(rowOf(h.macText()), -1);
        QVERIFY(catcher.boxes.isEmpty());
    }

    void onlineMarkFollowsTheEchoChecks()
    {
        // Relies on the rows left by sweepListsEveryDeviceOnce.
        QVERIFY(ui->tableWidget->rowCount() >= 3);
        Device &gone = devices.back();
        const int r = rowOf(gone.host.macText());
        QVERIFY(r >= 0);
        // The simulator stops before its host is deleted through the segment script named by
        // QV_SEGMENT_SCRIPT, which must exit with 0.
        gone.sim->stop();
        QProcess del;
        del.start("bash", {qEnvironmentVariable("QV_SEGMENT_SCRIPT"), "delhost", gone.ip});
        QVERIFY(del.waitForFinished(20000) && del.exitCode() == 0);
        // a check every 4 s, each up to about 3 s
        QVERIFY(QTest::qWaitFor([&] { return shows(ui->tableWidget->item(r, 0), TableWidgetItem::offlineIcon()); },
                                12000));
        // Only the removed device's mark may change; all others stay online.
        for (const Device &d : devices)
            if (&d != &gone)
                QVERIFY(shows(ui->tableWidget->item(rowOf(d.host.macText()), 0), TableWidgetItem::onlineIcon()));
        // the row stays; only its mark changed
        QCOMPARE(rowTexts(r).at(0), gone.ip);
    }

    void stopDuringASweepEndsItTheNormalWay()
    {
        QSignalSpy finished(w->packetEngine(), &PcapCommon::scanHostFinishedSig);
        QSignalSpy current(w->packetEngine(), &PcapCommon::scanCurrentIpSig);
        ui->lineEditIPStart->setText("192.0.2.1");
        ui->lineEditIPEnd->setText("192.0.2.254");
        ui->pushButtonStartScan->click();
        QVERIFY(QTest::qWaitFor([&] { return current.count() >= 20; }, 5000));
        // A second click stops at once: the caption and scanning state change before the engine
        // has finished.
        ui->pushButtonStartScan->click();
        QCOMPARE(ui->pushButtonStartScan->text(), kStart);
        QVERIFY(!w->isScanning());
        QVERIFY(ui->progressBar->value() < 100);
        // The engine's one finished signal then sets the status and fills the bar to 100. The 500
        // ms wait afterwards shows no second one follows.
        QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, 3000));
        QCOMPARE(ui->labelStatus->text(), kDone);
        QCOMPARE(ui->progressBar->value(), 100);
        // The stop took effect well before the end of the 254 addresses.
        QVERIFY2(current.count() < 200, qPrintable(QString::number(current.count())));
        QTest::qWait(500);
        QCOMPARE(finished.count(), 1);
    }

    void newStartIsNotEndedByTheStoppedSweep()
    {
        QSignalSpy finished(w->packetEngine(), &PcapCommon::scanHostFinishedSig);
        QSignalSpy current(w->packetEngine(), &PcapCommon::scanCurrentIpSig);
        ui->lineEditIPStart->setText("192.0.2.1");
        ui->lineEditIPEnd->setText("192.0.2.254");
        ui->pushButtonStartScan->click();
        QVERIFY(QTest::qWaitFor([&] { return current.count() >= 10; }, 5000));
        ui->pushButtonStartScan->click();  // stop
        ui->lineEditIPStart->setText("192.0.2.1");
        ui->lineEditIPEnd->setText("192.0.2.120");
        // The new sweep, 1 to 120, is started before the stopped one has sent its finished signal.
        ui->pushButtonStartScan->click();  // and start again before the stopped sweep has ended
        QVERIFY(w->isScanning());
        // The first finished signal belongs to the stopped sweep and must leave the new sweep's
        // state alone.
        QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, 3000));
        QTest::qWait(100);
        // the old sweep's end left the new one alone
        QVERIFY(w->isScanning());
        QCOMPARE(ui->pushButtonStartScan->text(), kStop);
        QVERIFY(ui->labelStatus->text() != kDone);
        QVERIFY(ui->progressBar->value() < 100);
        // The second finished signal is the new sweep's own end.
        QVERIFY(QTest::qWaitFor([&] { return finished.count() == 2; }, 20000));
        QCOMPARE(ui->labelStatus->text(), kDone);
        QCOMPARE(ui->progressBar->value(), 100);
        QVERIFY(!w->isScanning());
        QCOMPARE(ui->pushButtonStartScan->text(), kStart);
        // the new sweep ran to its last address
        QCOMPARE(current.last().at(0).toString(), QString("192.0.2.120"));
    }

    void bootpDeviceThenItsListIdentity()
    {
        const QString mac = "02-00-00-00-0B-01";
        // A host with a MAC but no address. The table shows the MAC upper case with dashes,
        // "02-00-00-00-0B-01".
        seg::Host bare = seg::addBare("02:00:00:00:0b:01");
        QVERIFY(bare.ok);
        const int rowsBefore = ui->tableWidget->rowCount();
        {
            DevSim sim;
            QVERIFY(sim.start(bare.ns, bare.ifname, {eipDevice("b1", QString(), QString(), 0x05A1, mac)}));
            QVERIFY(sim.waitForEvent("b1", "bootp_request", 3000));
            QVERIFY(QTest::qWaitFor([&] { return rowOf(mac) >= 0; }, 3000));
            const int r = rowOf(mac);
            // The BOOTP device's row is appended after the existing rows.
            QCOMPARE(r, rowsBefore);
            QCOMPARE(rowTexts(r), (QStringList{"未设定IP地址", "undefind", mac, "BOOTP启动"}));
            QCOMPARE(ui->tableWidget->item(r, 0)->data(Qt::ToolTipRole).toStringList(),
                     (QStringList{"未设定IP地址", "", mac, "BOOTP启动", "BOOTP", "1", ""}));
            QCOMPARE(ui->adapterNum->text(), QString::number(rowsBefore + 1));
            auto *cell = dynamic_cast<TableWidgetItem *>(ui->tableWidget->item(r, 0));
            QVERIFY(cell);
            // the next online check starts the blinking
            QVERIFY(QTest::qWaitFor([&] { return cell->isBlinking(); }, 5000));
            // further requests keep one row
            QVERIFY(QTest::qWaitFor([&] { return sim.events("b1", "bootp_request").size() >= 3; }, 4000));
            // After at least three requests there is still one row, so rows are keyed by MAC
            // rather than added per request.
            QCOMPARE(ui->tableWidget->rowCount(), rowsBefore + 1);
        }
        // the device comes back with an address and answers ListIdentity there
        DevSim sim;
        QVERIFY(sim.start(bare.ns, bare.ifname, {eipDevice("b1", "192.0.2.60", "Now-Fixed", 0x05A1, mac)}));
        QVERIFY(sweep("192.0.2.55", "192.0.2.65"));
        QVERIFY(QTest::qWaitFor([&] { return rowTexts(rowOf(mac)).at(0) == "192.0.2.60"; }, 5000));
        const int r = rowOf(mac);
        // ListIdentity updates the same row in place; no row is added.
        QCOMPARE(r, rowsBefore);
        QCOMPARE(ui->tableWidget->rowCount(), rowsBefore + 1);
        QCOMPARE(rowTexts(r), (QStringList{"192.0.2.60", "Now-Fixed", mac, "固定IP启动"}));
        QCOMPARE(ui->tableWidget->item(r, 3)->data(Qt::ToolTipRole).toStringList(),
                 (QStringList{"192.0.2.60", "Now-Fixed", mac, "固定IP启动", "", "0", "05A1"}));
        auto *cell = dynamic_cast<TableWidgetItem *>(ui->tableWidget->item(r, 0));
        // Leaving BOOTP ends the blinking and the status timeout.
        QVERIFY(!cell->isBlinking());
        QVERIFY(!cell->statusTimeoutRunning());
        // from now on the echo checks set its mark: online
        QVERIFY(QTest::qWaitFor([&] { return shows(cell, TableWidgetItem::onlineIcon()); }, 9000));
        // Blinking would change the icon within this time, so the online icon must still show
        // after it.
        QTest::qWait(1200);  // no blinking any more
        QVERIFY(shows(cell, TableWidgetItem::onlineIcon()));
    }

    void echoChecksOfRemovedRowsAreReleased()
    {
        // Baselines for the thread and descriptor counts.
        const int fds = openFds(), tasks = threads();
        // fixed-IP rows at addresses without a host: every check runs its full tries
        const int base = ui->tableWidget->rowCount();
        for (int i = 0; i < 40; ++i) {
            const QString mac = QString("02-00-00-00-0F-%1").arg(i, 2, 10, QChar('0'));
            w->onAddANewDHCP({"BOOTP", "", "x", mac});
            const QStringList record{QString("192.0.2.%1").arg(150 + i), "x", mac, "固定IP启动", "", "0", ""};
            for (int c = 0; c < 4; ++c)
                emit dynamic_cast<TableWidgetItem *>(ui->tableWidget->item(base + i, c))->sigSetItemData(record.at(c), record);
        }
        // One round of echo checks starts at least one worker per added row.
        w->onGetHostStatusTimer();
        QVERIFY(threads() >= tasks + 40);
        ui->tableWidget->setRowCount(base);  // removed while their checks run
        // each check's worker and socket go once its tries are over (the rows' own checks come and go meanwhile)
        QVERIFY2(QTest::qWaitFor([&] { return threads() <= tasks + 6 && openFds() <= fds + 6; }, 9000),
                 qPrintable(QString("threads %1 -> %2, fds %3 -> %4").arg(tasks).arg(threads()).arg(fds).arg(openFds())));
    }
};

// QTEST_MAIN builds the QApplication the widgets need before the test object runs.
QTEST_MAIN(TestNetEipTab)
#include "tst_net_eiptab.moc"
