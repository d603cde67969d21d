// The "Modbus/TCP" tab of the main window against devsim maker devices: search, light,
// restart and re-addressing, driven through the table's own widgets.
#include <QtTest>

#include "app/mainwindow.h"
#include "support/devsim.h"
#include "support/modalcatcher.h"
#include "support/testutil.h"
#include "ui_mainwindow.h"

#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

QJsonObject firstDevice()
{
    return {{"name", "m1"}, {"kind", "maker"}, {"mac", "00-1A-2B-3C-4D-5E"}, {"ip", "192.0.2.30"},
            {"mask", "255.255.255.0"}, {"gateway", "192.0.2.254"}, {"model", "IO-8DI"},
            {"device_name", "coupler-1"}, {"hex_code", "0001ABCD"}, {"hardware_version", "V2.1.10"},
            {"software_version", "V1.0.3"}, {"software_date", "2024-03-15"}};
}

// answers after the first, so the rows come in a known order
QJsonObject secondDevice()
{
    return {{"name", "m2"}, {"kind", "maker"}, {"mac", "02-00-00-00-00-02"}, {"ip", "10.1.2.3"},
            {"mask", "255.0.0.0"}, {"gateway", "10.0.0.1"}, {"model", "AO-4"}, {"device_name", "second"},
            {"hex_code", "DEADBEEF"}, {"hardware_version", "H1.2.3"}, {"software_version", "S4.5.6"},
            {"software_date", "2023-12-01"}, {"knobs", QJsonObject{{"delay_ms", 300}}}};
}

} // namespace

// Fixture shared by every test: one simulated segment host, a DevSim answering as two maker
// devices, and one MainWindow on the Modbus/TCP tab. Because the simulator and window live for the
// whole run, event counts accumulate across tests, so each test reads a count before acting and
// compares against it.
class TestNetModbusTab : public QObject
{
    Q_OBJECT
    seg::Host dev;
    DevSim sim;
    QTemporaryDir cwd;
    std::unique_ptr<MainWindow> w;
    Ui::MainWindow *ui = nullptr;
    ModalCatcher catcher;

    // Returns the button placed in a table cell, or null when that cell holds no widget or a
    // different widget type; callers dereference it directly.
    QPushButton *button(int row, int column) const
    {
        return qobject_cast<QPushButton *>(ui->tableWidget_2->cellWidget(row, column));
    }
    // Same lookup for the line edits in the IP, mask and gateway columns; null when the cell holds
    // something else.
    QLineEdit *edit(int row, int column) const
    {
        return qobject_cast<QLineEdit *>(ui->tableWidget_2->cellWidget(row, column));
    }
    // Number of events of one kind that DevSim has logged for a named device since the simulator
    // started, not since the current test began.
    int count(const QString &device, const QString &event) const { return sim.events(device, event).size(); }

    // Clicks the scan button, waits up to 3 s for at least the expected number of rows, then waits
    // 400 ms more. It returns true only if exactly that many rows remain, so a duplicate or late
    // answer fails the search. Later tests call search(2) after a third row was added, which
    // relies on a search rebuilding the table rather than appending to it.
    bool search(int rows)
    {
        ui->pushButton_2->click();
        if (!QTest::qWaitFor([&] { return ui->tableWidget_2->rowCount() >= rows; }, 3000))
            return false;
        QTest::qWait(400);  // nothing more arrives
        return ui->tableWidget_2->rowCount() == rows;
    }

private slots:
    // The order matters: the working directory and simulator are set up before the window exists.
    // The catcher is started before the window so dialogs raised during construction are recorded
    // too. Index 1 selects the Modbus/TCP tab, whose scan button must be usable.
    void initTestCase()
    {
        testutil::requireRoot();
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        QVERIFY(QDir::setCurrent(cwd.path()));
        dev = seg::addHost("192.0.2.10/24");
        QVERIFY(dev.ok);
        QVERIFY(sim.start(dev.ns, dev.ifname, {firstDevice(), secondDevice()}));
        catcher.start();
        w.reset(new MainWindow);
        ui = w->form();
        ui->tabWidget->setCurrentIndex(1);
        QVERIFY(ui->pushButton_2->isEnabled());
    }
    // The window is destroyed before the simulator stops, so no timer of the window still sends to
    // a stopped device.
    void cleanupTestCase()
    {
        w.reset();
        sim.stop();
        QDir::setCurrent("/");
    }
    // Each test expects to see only its own message boxes.
    void init() { catcher.boxes.clear(); }

    // Checks the twelve headers, then the first nine cells of each row against the values the two
    // simulated devices report. Columns 9 to 11 must hold the three action buttons.
    void searchListsEveryDeviceInArrivalOrder()
    {
        QVERIFY(search(2));
        QTableWidget *t = ui->tableWidget_2;
        QCOMPARE(t->columnCount(), 12);
        QStringList headers;
        for (int c = 0; c < 12; ++c)
            headers << t->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"设备类型", "设备名称", "硬件版本号", "软件版本号", "软件日期", "IP", "子网掩码",
                                       "网关", "MAC", "修改", "点灯", "重启"}));
        const QStringList expected[] = {
            {"IO-8DI", "coupler-1", "V2.1.10", "V1.0.3", "2024-03-15", "192.0.2.30", "255.255.255.0", "192.0.2.254",
             "00-1A-2B-3C-4D-5E"},
            {"AO-4", "second", "H1.2.3", "S4.5.6", "2023-12-01", "10.1.2.3", "255.0.0.0", "10.0.0.1",
             "02-00-00-00-00-02"}};
        for (int r = 0; r < 2; ++r) {
            QStringList row;
            for (int c = 0; c < 9; ++c) {
                // Columns 5 to 7 (IP, mask, gateway) are editable QLineEdits whose input mask
                // starts with a dotted-quad pattern; the other columns are plain table items.
                if (c >= 5 && c <= 7) {
                    QVERIFY(edit(r, c));
                    QVERIFY(edit(r, c)->inputMask().startsWith("000.000.000.000"));
                    QVERIFY(!edit(r, c)->isReadOnly());
                    row << edit(r, c)->text();
                } else {
                    row << t->item(r, c)->text();
                }
            }
            QCOMPARE(row, expected[r]);
            QCOMPARE(button(r, 9)->text(), QString("下载配置"));
            QCOMPARE(button(r, 10)->text(), QString("点灯"));
            QCOMPARE(button(r, 11)->text(), QString("重启"));
        }
        // Both devices must have received the same number of search requests, so the search
        // reaches every device rather than stopping at the first answer.
        QCOMPARE(count("m1", "search"), count("m2", "search"));
        QVERIFY(catcher.boxes.isEmpty());
    }

    // One click on the light button starts a repeating flash and changes the label; a second click
    // stops it. Over 1800 ms at one flash per 500 ms, 2 to 4 light events are accepted.
    void lightFlashesUntilPressedAgain()
    {
        QVERIFY(search(2));
        QPushButton *light = button(1, 10);
        const int before = count("m2", "light");
        light->click();
        QCOMPARE(light->text(), QString("取消点灯"));
        QTest::qWait(1800);
        const QList<QJsonObject> events = sim.events("m2", "light");
        const int sent = events.size() - before;
        QVERIFY2(sent >= 2 && sent <= 4, qPrintable(QString::number(sent)));  // one every 500 ms
        const double gap = events.last().value("t").toDouble() - events.at(before).value("t").toDouble();
        // The mean interval is the spread of the "t" stamps over sent - 1 gaps. For example, 3
        // events spanning 1.0 s give 0.5 s, which lies inside the 0.35 to 0.75 band.
        QVERIFY2(gap / (sent - 1) > 0.35 && gap / (sent - 1) < 0.75, qPrintable(QString::number(gap)));
        QCOMPARE(count("m1", "light"), 0);  // only the row's device flashes

        light->click();
        QCOMPARE(light->text(), QString("点灯"));
        // After the stop click, the count must stay frozen through 1200 ms, which covers more than
        // two flash periods.
        const int stopped = count("m2", "light");
        QTest::qWait(1200);
        QCOMPARE(count("m2", "light"), stopped);
    }

    // Two rows flashing means two light timers. A new search must drop both timers, reset the
    // button labels, and leave both devices' light counts unchanged.
    void newSearchStopsEveryFlashing()
    {
        QVERIFY(search(2));
        button(0, 10)->click();
        button(1, 10)->click();
        QCOMPARE(w->lightTimerCount(), 2);
        QTest::qWait(700);
        QVERIFY(search(2));
        QCOMPARE(w->lightTimerCount(), 0);
        QCOMPARE(button(0, 10)->text(), QString("点灯"));
        const int m1 = count("m1", "light"), m2 = count("m2", "light");
        QTest::qWait(1200);
        QCOMPARE(count("m1", "light"), m1);
        QCOMPARE(count("m2", "light"), m2);
    }

    void sameDeviceTwiceKeepsOneTimerPerRow()
    {
        QVERIFY(search(2));
        // the first device answers once more: a third row with its MAC
        ModbusUdpScan::AdapterInfo again;
        again.deviceType = "IO-8DI";
        again.mac = "00-1A-2B-3C-4D-5E";
        again.ip = "192.0.2.30";
        again.mask = "255.255.255.0";
        again.gateway = "192.0.2.254";
        // Adds a row directly, bypassing the network, so the table holds two rows for the same
        // MAC; rows 0 and 2 both address device m1.
        w->onAddNewAdapter(again);
        QCOMPARE(ui->tableWidget_2->rowCount(), 3);

        button(0, 10)->click();
        button(2, 10)->click();
        // Each row keeps its own timer even when both rows address the same device.
        QCOMPARE(w->lightTimerCount(), 2);
        QTest::qWait(700);
        button(0, 10)->click();
        button(2, 10)->click();
        // Both rows were toggled off. If either timer still ran, m1's light count would rise
        // during the wait.
        const int stopped = count("m1", "light");
        QTest::qWait(1200);
        QCOMPARE(count("m1", "light"), stopped);  // neither timer was orphaned

        // turned on again in both rows, a search stops both
        button(0, 10)->click();
        button(2, 10)->click();
        // Both duplicate rows are flashing again. The search must stop both timers, and m1's count
        // must then stay flat.
        QVERIFY(search(2));
        const int after = count("m1", "light");
        QTest::qWait(1200);
        QCOMPARE(count("m1", "light"), after);
    }

    // Restart on row 0 must produce exactly one reset event at m1 and none at m2. It must also
    // raise one box parented to the main window.
    void restartReachesTheDevice()
    {
        QVERIFY(search(2));
        const int before = count("m1", "reset");
        button(0, 11)->click();
        QTRY_COMPARE_WITH_TIMEOUT(count("m1", "reset"), before + 1, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 2000);
        QCOMPARE(catcher.boxes.at(0).text, QString::fromUtf8("      重启设备生效!     "));
        QCOMPARE(catcher.boxes.at(0).parent, w.get());
        QCOMPARE(count("m2", "reset"), 0);
    }

    void downloadConfigurationTakesTheEditedFields()
    {
        QVERIFY(search(2));
        // the address fields are edited like a user types into them
        QLineEdit *ipEdit = edit(1, 5);
        ipEdit->selectAll();
        QTest::keyClicks(ipEdit, "192.0.2.77");
        edit(1, 6)->setText("255.255.0.0");
        edit(1, 7)->setText("192.0.2.254");
        QCOMPARE(ipEdit->text(), QString("192.0.2.77"));
        button(1, 9)->click();
        QJsonObject e;
        QVERIFY(sim.waitForEvent("m2", "config", 2000, &e));
        QCOMPARE(e.value("ip").toString(), QString("192.0.2.77"));
        QCOMPARE(e.value("mask").toString(), QString("255.255.0.0"));
        QCOMPARE(e.value("gateway").toString(), QString("192.0.2.254"));
        QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 2000);
        QCOMPARE(catcher.boxes.at(0).text, QString::fromUtf8("       IP配置生效!     "));
        QCOMPARE(count("m1", "config"), 0);

        // a new search shows what the device took
        QVERIFY(search(2));
        QCOMPARE(edit(1, 5)->text() + " " + edit(1, 6)->text() + " " + edit(1, 7)->text(),
                 QString("192.0.2.77 255.255.0.0 192.0.2.254"));
    }

    // One row per invalid field: an octet above 255, an address cut short, a mask octet of 256,
    // and an empty gateway. Each row gives the warning text expected for that field.
    void invalidFieldsSendNothing_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("address") << 5 << "192.168.1.300" << "      无效的IP地址！   ";
        QTest::newRow("address cut short") << 5 << "192.168" << "      无效的IP地址！   ";
        QTest::newRow("mask") << 6 << "255.255.256.0" << "      无效的子网掩码！   ";
        QTest::newRow("gateway") << 7 << "" << "      无效的网关！   ";
    }
    // The box is compared without waiting, so validation must raise it synchronously on click. The
    // 500 ms wait then confirms no config request reached either device.
    void invalidFieldsSendNothing()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QVERIFY(search(2));
        edit(0, column)->setText(text);
        const int before = count("m1", "config") + count("m2", "config");
        button(0, 9)->click();
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.at(0).title, QString::fromUtf8("提示"));
        QCOMPARE(catcher.boxes.at(0).text, message);
        QTest::qWait(500);
        QCOMPARE(count("m1", "config") + count("m2", "config"), before);
    }
};

QTEST_MAIN(TestNetModbusTab)
#include "tst_net_modbustab.moc"
