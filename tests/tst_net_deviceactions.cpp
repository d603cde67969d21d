// The EtherNet/IP table's context menu against devsim devices: which entries are
// offered, the CIP reset and IP initialisation with their messages, delete, and
// the settings entry.
#include <QtTest>

#include "app/mainwindow.h"
#include "app/tablewidgetitem.h"
#include "config/adapterconfig.h"
#include "config/cipsetting.h"
#include "support/modalcatcher.h"
#include "support/testutil.h"
#include "support/windowflow.h"
#include "ui_adapterconfig.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

using flow::Device;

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

// What one right-click showed: each entry's icon text ("-" for the separator) and state.
struct MenuSeen
{
    bool shown = false;
    QStringList entries;
    QList<bool> enabled;
};

} // namespace

class TestNetDeviceActions : public QObject
{
    Q_OBJECT
    QTemporaryDir workDir;
    // maker devices (05A1, 05A2), another vendor's device, a maker device whose CIP
    // side never answers; a device in BOOTP mode is started only where wanted, as
    // every window lists it
    Device makerA, otherB, silentD;
    int bootpDevices = 0;

    Device startBootpDevice()
    {
        return flow::startDevice(QString("C%1").arg(++bootpDevices), QString(), "maker2", "IO-Adapter C");
    }

    QTableWidget *table(MainWindow &w) { return w.form()->tableWidget; }

    // Right-clicks with the current cell at (row, column) (row -1: no current item),
    // then picks the entry whose icon text is `pick` (or closes the menu).
    MenuSeen rightClick(MainWindow &w, int row, int column, const QString &pick = QString())
    {
        MenuSeen seen;
        if (row < 0)
            table(w)->setCurrentItem(nullptr);
        else
            table(w)->setCurrentCell(row, column);
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || seen.shown)
                return;
            seen.shown = true;
            poll.stop();
            QAction *target = nullptr;
            for (QAction *a : menu->actions()) {
                seen.entries << (a->isSeparator() ? QString("-") : a->iconText());
                seen.enabled << a->isEnabled();
                if (!pick.isEmpty() && a->iconText() == pick)
                    target = a;
            }
            if (target && target->isEnabled()) {
                menu->setActiveAction(target);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        poll.start();
        w.on_tableWidget_customContextMenuRequested(QPoint(5, 5));
        QTest::qWait(50);  // a menu that were shown would have been seen by now
        return seen;
    }

    // A window listing fixed-IP devices by ListIdentity and BOOTP devices from their requests.
    std::unique_ptr<MainWindow> windowWithRows(const QList<Device *> &devices)
    {
        auto w = flow::openWindow(15);
        for (Device *d : devices) {
            const int row = d->ip.isEmpty() ? flow::waitBootpRow(*w, *d) : flow::addFixedRow(*w, *d);
            if (row < 0)
                return nullptr;
        }
        return w;
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        QVERIFY(workDir.isValid());
        QDir::setCurrent(workDir.path());
        CIPSetting::setTimings(fastTimings());
        QCOMPARE(MainWindow::makerVendorIds(), (QStringList{"05A1", "05A2"}));
        makerA = flow::startDevice("A", "192.0.2.10", "maker", "IO-Adapter A");
        otherB = flow::startDevice("B", "192.0.2.11", 1, "Other B");
        silentD = flow::startDevice("D", "192.0.2.12", "maker2", "IO-Adapter D",
                                    QJsonObject{{"silent", QJsonArray{"register"}}});
        QVERIFY(makerA.ok() && otherB.ok() && silentD.ok());
    }

    void noMenuWithoutCurrentItem()
    {
        auto w = flow::openWindow(15);
        QVERIFY(!rightClick(*w, -1, 0).shown);  // empty table
        QVERIFY(flow::addFixedRow(*w, makerA) >= 0);
        QVERIFY(!rightClick(*w, -1, 0).shown);
        QVERIFY(rightClick(*w, 0, 0).shown);
    }

    void cipEntriesOnlyForMakerDevicesWithAddress()
    {
        Device bootpC = startBootpDevice();
        QVERIFY(bootpC.ok());
        auto w = windowWithRows({&makerA, &otherB, &silentD, &bootpC});
        QVERIFY(w);
        struct Case { Device *dev; bool cip; };
        const QList<Case> cases{{&makerA, true}, {&otherB, false}, {&silentD, true}, {&bootpC, false}};
        for (const Case &c : cases) {
            const int row = flow::rowOfMac(*w, c.dev->mac);
            QVERIFY(row >= 0);
            // whichever column was clicked
            const MenuSeen seen = rightClick(*w, row, row % table(*w)->columnCount());
            QVERIFY(seen.shown);
            QCOMPARE(seen.entries, (QStringList{"删除", "IP地址设置", "发送Reset报文", "-", "IP地址初始化"}));
            QCOMPARE(seen.enabled, (QList<bool>{true, true, c.cip, true, c.cip}));
        }
        QCOMPARE(flow::recordOf(table(*w)->item(flow::rowOfMac(*w, otherB.mac), 0)).value(6), QString("0001"));
        QCOMPARE(flow::recordOf(table(*w)->item(flow::rowOfMac(*w, silentD.mac), 0)).value(6), QString("05A2"));
    }

    // Reset and IP initialisation: message from the window's message box, worker ended.
    // The initialisation of A sends it into BOOTP mode, so it comes last.
    void cipActions_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("message");
        QTest::newRow("reset") << "A" << "发送Reset报文" << "发送Reset报文，成功! \n\n  重启设备生效!!";
        QTest::newRow("reset, no answer") << "D" << "发送Reset报文" << "发送Reset报文，超时失败!";
        QTest::newRow("initialisation, no answer") << "D" << "IP地址初始化" << "IP地址初始化，超时失败!";
        QTest::newRow("initialisation") << "A" << "IP地址初始化" << "IP地址初始化，成功! \n\n  重启设备生效!!";
    }

    void cipActions()
    {
        QFETCH(QString, device);
        QFETCH(QString, entry);
        QFETCH(QString, message);
        Device &dev = device == "A" ? makerA : silentD;
        auto w = flow::openWindow(15);
        const int row = flow::addFixedRow(*w, dev);
        QVERIFY(row >= 0);
        const int resetsBefore = dev.count("enip_request");
        ModalCatcher catcher;
        catcher.start();
        const MenuSeen seen = rightClick(*w, row, 1, entry);
        QVERIFY(seen.shown);
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.at(0).text, message);
        QCOMPARE(catcher.boxes.at(0).parent, static_cast<QObject *>(w.get()));
        if (message.contains("\n\n"))
            QCOMPARE(message.split('\n').size(), 3);
        // the worker ends after its message
        QTRY_VERIFY_WITH_TIMEOUT(w->findChildren<CIPSetting *>().isEmpty(), 5000);
        if (device == "A") {
            QVERIFY(dev.count("enip_request") > resetsBefore);
            if (entry == "IP地址初始化") {
                // the device returns to BOOTP mode after its reset
                QVERIFY(dev.sim->waitFor([](const QJsonObject &e) {
                    return e.value("event") == "address" && e.value("ip").isNull();
                }, 5000));
                QCOMPARE(flow::waitBootpRow(*w, dev), row);
                dev.sim->stop();  // its requests would add rows to later windows
            } else {
                QVERIFY(dev.sim->waitFor([](const QJsonObject &e) {
                    return e.value("event") == "reset_applied";
                }, 5000));
            }
        }
        QCOMPARE(table(*w)->rowCount(), 1);
    }

    void deleteSecondOfThree()
    {
        auto w = windowWithRows({&otherB, &silentD});
        QVERIFY(w);
        Device bootpC = startBootpDevice();  // listed after the other two
        QVERIFY(bootpC.ok());
        QCOMPARE(flow::waitBootpRow(*w, bootpC), 2);
        QCOMPARE(table(*w)->rowCount(), 3);
        const int sentBefore = silentD.count("enip_request") + silentD.count("listidentity");
        const MenuSeen seen = rightClick(*w, 1, 3, "删除");
        QVERIFY(seen.shown);
        QCOMPARE(table(*w)->rowCount(), 2);
        QCOMPARE(w->form()->adapterNum->text(), QString("2"));
        QCOMPARE(flow::rowOfMac(*w, otherB.mac), 0);
        QCOMPARE(flow::rowOfMac(*w, bootpC.mac), 1);
        QCOMPARE(flow::rowOfMac(*w, silentD.mac), -1);
        QTest::qWait(200);
        QCOMPARE(silentD.count("enip_request") + silentD.count("listidentity"), sentBefore);  // nothing sent
    }

    // "IP地址设置" opens the dialog for the item; closed by the user, it is released.
    void settingsEntryOpensDialog()
    {
        auto w = windowWithRows({&otherB});
        QVERIFY(w);
        QPointer<AdapterConfig> opened;
        QString shownIp, shownMac;
        const bool came = flow::withDialog(*w, [&] { rightClick(*w, 0, 2, "IP地址设置"); },
                                           [&](AdapterConfig *d) {
            opened = d;
            shownIp = d->form()->ipaddr->text();
            shownMac = d->form()->mac->text();
            d->form()->pushButton->click();
        });
        QVERIFY(came);
        QCOMPARE(shownIp, otherB.ip);
        QCOMPARE(shownMac, otherB.mac);
        QTRY_VERIFY(opened.isNull());
        QVERIFY(w->findChildren<AdapterConfig *>().isEmpty());
    }
};

QTEST_MAIN(TestNetDeviceActions)
#include "tst_net_deviceactions.moc"
