// The IP settings dialog's form: what it proposes, what it enables, and the
// checks OK makes before anything goes on the network.
#include <QtTest>

#include "config/adapterconfig.h"
#include "config/updatewaitview.h"
#include "ui_adapterconfig.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

// Each test builds its own AdapterConfig, fills it the way the main window does, then drives the
// widgets reached through form() and watches the wait dialog and the signals.
class TestAdapterConfig : public QObject
{
    Q_OBJECT

    static void fill(AdapterConfig &d, const QString &deviceIp, const QString &hostIp, unsigned mode)
    {
        // A nonzero mode passes "BOOTP" as the mode text; zero passes an empty one. The same MAC
        // and name go into every test, so proposal can compare them literally.
        d.setDeviceInfo(deviceIp, "Module X", "00-1A-2B-3C-4D-5E", hostIp, mode ? "BOOTP" : "", mode, 30);
    }

private slots:
    void initTestCase()
    {
        // waits() is shared by every AdapterConfig. Setting failureShown once, before any test
        // runs, makes every dialog built later use 20.
        AdapterConfig::waits().failureShown = 20;
    }

    void formLayout()
    {
        AdapterConfig d;
        QCOMPARE(d.objectName(), QString("AdapterConfig"));
        QCOMPARE(d.windowTitle(), QString("IP地址配置"));
        QCOMPARE(d.size(), QSize(333, 320));
        // Equal minimum and maximum sizes keep the dialog from being resized.
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.windowModality(), Qt::ApplicationModal);
        QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
        Ui::AdapterConfig *ui = d.form();
        // Index 0 is fixed IP and index 1 is BOOTP. This is the same 0/1 convention as the mode
        // passed to fill and setDeviceInfo.
        QCOMPARE(ui->comboBox->count(), 2);
        QCOMPARE(ui->comboBox->itemText(0), QString("固定IP启动"));
        QCOMPARE(ui->comboBox->itemText(1), QString("BOOTP启动"));
        QCOMPARE(ui->pushButton_2->text(), QString("确定"));
        QCOMPARE(ui->pushButton->text(), QString("取消"));
        // MAC and name are shown for reference only and cannot be edited.
        QVERIFY(!ui->mac->isEnabled());
        QVERIFY(!ui->name->isEnabled());
        QCOMPARE(ui->label_3->text(), QString("IP地址(必需)"));
        // The wait dialog already exists when the form is constructed. It is a child of the form
        // and starts busy.
        QVERIFY(d.waitDialog());
        QCOMPARE(d.waitDialog()->parent(), &d);
        QVERIFY(d.waitDialog()->isBusy());
    }

    void proposal_data()
    {
        QTest::addColumn<QString>("deviceIp");
        QTest::addColumn<QString>("hostIp");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<QString>("ipaddr");
        QTest::addColumn<QString>("gw");
        // For a device without an address, the proposal takes the host's first three octets with a
        // trailing dot, so the user types only the last octet. The gateway is the host prefix plus
        // .1.
        QTest::newRow("BOOTP device: host prefix, last octet left open")
            << "未设定IP地址" << "192.168.1.20" << 1u << "192.168.1." << "192.168.1.1";
        QTest::newRow("fixed-IP device keeps its address; gateway from the host")
            << "10.0.9.99" << "10.0.5.7" << 0u << "10.0.9.99" << "10.0.5.1";
    }

    void proposal()
    {
        QFETCH(QString, deviceIp);
        QFETCH(QString, hostIp);
        QFETCH(unsigned, mode);
        QFETCH(QString, ipaddr);
        QFETCH(QString, gw);
        AdapterConfig d;
        fill(d, deviceIp, hostIp, mode);
        Ui::AdapterConfig *ui = d.form();
        QCOMPARE(ui->ipaddr->text(), ipaddr);
        QCOMPARE(ui->gw->text(), gw);
        QCOMPARE(ui->mask->text(), QString("255.255.255.0"));
        QCOMPARE(ui->mac->text(), QString("00-1A-2B-3C-4D-5E"));
        QCOMPARE(ui->name->text(), QString("Module X"));
        // currentIndex must equal mode, so only 0 and 1 are meaningful modes here.
        QCOMPARE(ui->comboBox->currentIndex(), int(mode));
        const bool fixed = mode == 0;
        QCOMPARE(ui->ipaddr->isEnabled(), fixed);
        QCOMPARE(ui->mask->isEnabled(), fixed);
        QCOMPARE(ui->gw->isEnabled(), fixed);

        // the combo box alone decides whether the three fields can be edited
        ui->comboBox->setCurrentIndex(fixed ? 1 : 0);
        QCOMPARE(ui->ipaddr->isEnabled(), !fixed);
        QCOMPARE(ui->mask->isEnabled(), !fixed);
        QCOMPARE(ui->gw->isEnabled(), !fixed);
    }

    void addressCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.1.10" << true;
        // addressValid looks for an address anywhere inside the text. It rejects octets above 255,
        // fewer than four parts, a trailing dot, and an address followed directly by a letter.
        QTest::newRow("found inside a text") << "addr 192.168.1.10" << true;
        QTest::newRow("octet 256") << "192.168.1.256" << false;
        QTest::newRow("three parts") << "192.168.1" << false;
        QTest::newRow("prefix with dot") << "192.168.1." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("glued to a letter") << "192.168.1.10x" << false;
    }

    void addressCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(AdapterConfig::addressValid(text), valid);
    }

    // Each case ends in a failure shown in the wait dialog before anything is sent.
    void failuresBeforeTraffic_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gw");
        QTest::addColumn<QString>("message");
        // Asking for BOOTP on a device already in BOOTP mode is refused first, so the garbage in
        // the fields is never looked at.
        QTest::newRow("BOOTP for a BOOTP device; fields not checked")
            << 1u << 1 << "garbage" << "x" << "y" << "设备已处于BOOTP模式!";
        // Every field is bad here, yet only the address message is shown. The checks stop at the
        // first failure, in the order address, mask, gateway.
        QTest::newRow("address first") << 0u << 0 << "192.168.1.300" << "x" << "y" << "IP填写不规范!";
        QTest::newRow("mask after address") << 0u << 0 << "192.168.1.30" << "255.255.255" << "y"
                                            << "子网掩码填写不规范!";
        QTest::newRow("gateway last") << 0u << 0 << "192.168.1.30" << "255.255.255.0" << "192.168.1"
                                      << "网关填写不规范!";
        // A BOOTP device switched to fixed IP must get a complete address. The proposed prefix
        // "192.168.1." on its own fails the address check.
        QTest::newRow("BOOTP device, fixed IP, prefix only") << 1u << 0 << "192.168.1." << "255.255.255.0"
                                                             << "192.168.1.1" << "IP填写不规范!";
    }

    void failuresBeforeTraffic()
    {
        QFETCH(unsigned, mode);
        QFETCH(int, choice);
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, gw);
        QFETCH(QString, message);
        AdapterConfig d;
        fill(d, "192.168.1.20", "192.168.1.2", mode);
        Ui::AdapterConfig *ui = d.form();
        ui->comboBox->setCurrentIndex(choice);
        ui->ipaddr->setText(ip);
        ui->mask->setText(mask);
        ui->gw->setText(gw);
        // These spies show that a failure emits neither signal, so nothing reaches the network.
        QSignalSpy dhcp(&d, &AdapterConfig::sigDHCPRequest);
        QSignalSpy timeout(&d, &AdapterConfig::sigTimeout);
        QStringList shown;
        // Every text the wait dialog is asked to show is collected. Exactly one text is expected
        // per failure.
        connect(d.waitDialog(), &UpdateWaitView::sigSetText, this, [&](QString t) { shown << t; });
        ui->pushButton_2->click();
        QCOMPARE(shown, QStringList{message});
        UpdateWaitView *w = d.waitDialog();
        QVERIFY(w->isVisible());
        QCOMPARE(w->text(), message);
        QVERIFY(!w->isBusy());               // the user may close it
        QVERIFY(!w->countdownRunning());     // the message stopped the countdown
        // OK stays enabled so the user can correct the fields and try again.
        QVERIFY(ui->pushButton_2->isEnabled());
        QCOMPARE(dhcp.count(), 0);
        QCOMPARE(timeout.count(), 0);
    }

    // The user closes the wait dialog after a failure and corrects the entries:
    // the next OK brings up a new one with the countdown running.
    void interruptedWaitDialogIsReplaced()
    {
        AdapterConfig d;
        fill(d, "192.168.1.20", "192.168.1.2", 1);
        d.form()->pushButton_2->click();  // BOOTP for a BOOTP device
        QPointer<UpdateWaitView> first = d.waitDialog();
        // onInterrupt clears the form's pointer at once, while the dialog object itself is
        // destroyed later. That is why the QPointer is polled with QTRY_VERIFY.
        d.onInterrupt();
        QVERIFY(!d.waitDialog());
        QTRY_VERIFY(first.isNull());
        d.form()->ipaddr->setText("192.168.1.300");
        d.form()->comboBox->setCurrentIndex(0);
        // This OK has to build a new wait dialog, because the old one is gone. The address check
        // then fails on the 300 octet.
        d.form()->pushButton_2->click();
        QVERIFY(d.waitDialog());
        QCOMPARE(d.waitDialog()->text(), QString("IP填写不规范!"));
    }
};

// QTEST_MAIN creates a full application object, which the dialog widgets need.
QTEST_MAIN(TestAdapterConfig)
#include "tst_adapterconfig.moc"
