// The adapter panel of the main window, in the segment's "pc" namespace: what start-up,
// the selector and the refresh button open, and what an open leaves behind.
#include <QtTest>

#include "app/mainwindow.h"
#include "protocols/dhcpsetting.h"
#include "protocols/networkinfo.h"
#include "support/modalcatcher.h"
#include "support/testutil.h"
#include "ui_mainwindow.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QUdpSocket>

#include <memory>

namespace {

// The text of the message box for an adapter that cannot be opened, compared verbatim with what
// the catcher records.
const QString kInvalid = QString::fromUtf8("无效的网卡,请重新选择可用的网卡!");

void ip(const QStringList &args)
{
    // Runs the ip tool synchronously. Any failure aborts the whole run through qFatal, because
    // later checks depend on the links existing.
    QProcess p;
    p.start("ip", args);
    p.waitForFinished();
    if (p.exitCode() != 0)
        qFatal("ip %s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
}

QString macOf(const QString &ifname)
{
    // Reads the kernel's colon-separated MAC and converts it to the upper-case, hyphenated form
    // the window shows.
    QFile f("/sys/class/net/" + ifname + "/address");
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(f.readAll().trimmed()).toUpper().replace(':', '-');
}

// The selector's item data is {name, ip, mask, mac}. An empty address matches by name alone, and
// -1 means no entry matched.
int indexOfAdapter(QComboBox *box, const QString &name, const QString &address = QString())
{
    for (int i = 0; i < box->count(); ++i) {
        const QStringList d = box->itemData(i).toStringList();
        if (d.value(0) == name && (address.isEmpty() || d.value(1) == address))
            return i;
    }
    return -1;
}

QStringList stored()
{
    // A relative path, so the file lives in the current directory, which init() points at a fresh
    // temporary directory; each test therefore starts with no stored adapter.
    QSettings s("sysConfig.ini", QSettings::IniFormat);
    return {s.value("name").toString(), s.value("ip").toString()};
}

QStringList texts(const QList<ModalCatcher::Box> &boxes)
{
    QStringList out;
    for (const auto &b : boxes)
        out << b.text;
    return out;
}

} // namespace

class TestNetAdapterPanel : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> cwd;
    // Collects the message boxes the window opens, and their texts are compared after each action.
    ModalCatcher catcher;

    // Builds the window the way start-up does; the time the constructor took.
    std::unique_ptr<MainWindow> makeWindow(qint64 *ms = nullptr)
    {
        // The constructor runs the start-up open, so its duration shows how many opens took place.
        QElapsedTimer t;
        t.start();
        std::unique_ptr<MainWindow> w(new MainWindow);
        if (ms)
            *ms = t.elapsed();
        return w;
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        // a second adapter with an address, and one without
        ip({"link", "add", "qa", "type", "veth", "peer", "name", "qb"});
        ip({"addr", "add", "198.51.100.1/24", "dev", "qa"});
        ip({"link", "set", "qa", "up"});
        ip({"link", "set", "qb", "up"});
    }

    void init()
    {
        // A new temporary directory per test keeps sysConfig.ini from carrying over between rows.
        cwd.reset(new QTemporaryDir);
        QVERIFY(QDir::setCurrent(cwd->path()));
        catcher.start();
    }

    // Moves out of the temporary directory before the next init() destroys it through reset().
    void cleanup() { QDir::setCurrent("/"); }

    void startUp_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedIp");
        QTest::addColumn<QString>("storedTimeout");
        QTest::addColumn<QString>("opened");    // adapter name
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("rowHidden");
        QTest::addColumn<unsigned>("timeout");
        // Columns: what sysConfig.ini holds, the adapter and address expected to be opened,
        // whether the adapter row ends up hidden, and the resulting timeout.
        QTest::newRow("nothing stored") << "" << "" << "" << "pc0" << "192.0.2.1" << false << 0u;
        QTest::newRow("second entry stored") << "qa" << "198.51.100.1" << "120" << "qa" << "198.51.100.1" << true
                                             << 120u;
        // Timeout "abc" is not a number and reads as 0, while the found stored entry still hides
        // the row.
        QTest::newRow("first entry stored") << "pc0" << "192.0.2.1" << "abc" << "pc0" << "192.0.2.1" << true << 0u;
        // A stored adapter that is gone, or a stored name with another address, falls back to the
        // first entry with the row shown, so a match needs both name and address.
        QTest::newRow("stored adapter gone") << "eth9" << "203.0.113.9" << "" << "pc0" << "192.0.2.1" << false << 0u;
        QTest::newRow("stored name, other address") << "qa" << "198.51.100.7" << "" << "pc0" << "192.0.2.1" << false
                                                    << 0u;
    }
    void startUp()
    {
        QFETCH(QString, storedName);
        QFETCH(QString, storedIp);
        QFETCH(QString, storedTimeout);
        QFETCH(QString, opened);
        QFETCH(QString, address);
        QFETCH(bool, rowHidden);
        QFETCH(unsigned, timeout);
        // Settings are written only for rows with a stored adapter; otherwise no file exists when
        // the window starts.
        if (!storedName.isEmpty()) {
            QSettings s("sysConfig.ini", QSettings::IniFormat);
            s.setValue("name", storedName);
            s.setValue("ip", storedIp);
            if (!storedTimeout.isEmpty())
                s.setValue("timeout", storedTimeout);
        }
        qint64 ms = 0;
        auto w = makeWindow(&ms);
        Ui::MainWindow *ui = w->form();

        // the selector lists the namespace's adapters in the list's order
        const HostAdapterList adapters = NetworkInfo::instance()->hostAdapters();
        // The selector must mirror NetworkInfo's list entry by entry, including qb, which has no
        // address.
        QCOMPARE(ui->ComboBoxAdapter->count(), adapters.size());
        for (int i = 0; i < adapters.size(); ++i) {
            const HostAdapterInfo &a = adapters.at(i);
            QCOMPARE(ui->ComboBoxAdapter->itemText(i), a.description);
            QCOMPARE(ui->ComboBoxAdapter->itemData(i).toStringList(), (QStringList{a.name, a.ip, a.mask, a.mac}));
            QVERIFY(!ui->ComboBoxAdapter->itemIcon(i).isNull());
        }
        QVERIFY(indexOfAdapter(ui->ComboBoxAdapter, "qb") >= 0);

        QCOMPARE(ui->ComboBoxAdapter->currentIndex(), indexOfAdapter(ui->ComboBoxAdapter, opened, address));
        // The row is hidden exactly when the stored adapter was found and opened.
        QCOMPARE(w->adapterRowShown(), !rowHidden);
        QCOMPARE(ui->widget_2->isHidden(), rowHidden);
        QCOMPARE(w->timeoutSecondsValue(), timeout);
        QVERIFY(texts(catcher.boxes).isEmpty());

        // one open: the completion waits a second, two opens would take two
        QVERIFY2(ms >= 950 && ms < 1990, qPrintable(QString::number(ms)));

        const QString prefix = address.section('.', 0, 2);
        QCOMPARE(ui->labelStatus->text(), QString::fromUtf8("获取本机信息完毕"));
        QCOMPARE(ui->labelHostIP->text(), address);
        QCOMPARE(ui->labelHostNetmask->text(), QString("255.255.255.0"));
        QCOMPARE(ui->labelHostMac->text(), macOf(opened));
        QCOMPARE(ui->lineEditIPStart->text(), prefix + ".1");
        QCOMPARE(ui->lineEditIPEnd->text(), prefix + ".255");
        QCOMPARE(ui->adapterNum->text(), QString("00"));
        QCOMPARE(ui->tableWidget->rowCount(), 0);
        QVERIFY(ui->pushButtonStartScan->isEnabled());
        QVERIFY(ui->pushButton_2->isEnabled());
        QVERIFY(w->responder());
        // A successful open writes the opened adapter to sysConfig.ini, even when nothing was
        // stored before.
        QCOMPARE(stored(), (QStringList{opened, address}));
    }

    void invalidAdapterThenAGoodOne()
    {
        auto w = makeWindow();
        Ui::MainWindow *ui = w->form();
        // The QPointer goes null when the responder is deleted, which lets the test tell
        // replacement from reuse.
        QPointer<DHCPSetting> first = w->responder();
        QVERIFY(first);

        // Changing the selection runs the open sequence at once. qb has no address, so the open
        // fails with kInvalid and disables both buttons.
        ui->ComboBoxAdapter->setCurrentIndex(indexOfAdapter(ui->ComboBoxAdapter, "qb"));
        QCOMPARE(texts(catcher.boxes), QStringList{kInvalid});
        QCOMPARE(ui->labelHostIP->text(), QString("0.0.0.0"));
        QCOMPARE(ui->labelHostNetmask->text(), QString("0.0.0.0"));
        QCOMPARE(ui->labelHostMac->text(), macOf("qb"));
        QCOMPARE(ui->adapterNum->text(), QString("00"));
        QVERIFY(!ui->pushButtonStartScan->isEnabled());
        QVERIFY(!ui->pushButton_2->isEnabled());
        // the previous responder and the remembered adapter are untouched
        QTest::qWait(100);
        // After a short wait the same responder is still in place, so a failed open keeps the last
        // working one and leaves the stored adapter alone.
        QCOMPARE(w->responder(), first.data());
        QCOMPARE(stored(), (QStringList{"pc0", "192.0.2.1"}));

        // The second selection opens qa without another box, and the stored adapter and the scan
        // range follow the new address.
        ui->ComboBoxAdapter->setCurrentIndex(indexOfAdapter(ui->ComboBoxAdapter, "qa"));
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY(ui->pushButtonStartScan->isEnabled());
        QVERIFY(ui->pushButton_2->isEnabled());
        QCOMPARE(ui->labelHostIP->text(), QString("198.51.100.1"));
        QCOMPARE(ui->lineEditIPStart->text(), QString("198.51.100.1"));
        QCOMPARE(ui->lineEditIPEnd->text(), QString("198.51.100.255"));
        QCOMPARE(stored(), (QStringList{"qa", "198.51.100.1"}));
        // the responder of the previous adapter is gone, a new one serves this one
        QVERIFY(w->responder());
        // The old responder disappears asynchronously, so the check polls for up to two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 2000);
    }

    void refreshListsAgainAndOpensTheFirst()
    {
        auto w = makeWindow();
        Ui::MainWindow *ui = w->form();
        ui->ComboBoxAdapter->setCurrentIndex(indexOfAdapter(ui->ComboBoxAdapter, "qa"));
        QCOMPARE(ui->labelHostIP->text(), QString("198.51.100.1"));
        QPointer<DHCPSetting> before = w->responder();
        const int count = ui->ComboBoxAdapter->count();

        // qd and qe exist only for this test, and qd is deleted right after the refresh; deleting
        // one veth end also removes its peer, so later tests see the original list.
        ip({"link", "add", "qd", "type", "veth", "peer", "name", "qe"});
        ip({"addr", "add", "203.0.113.1/24", "dev", "qd"});
        ip({"link", "set", "qd", "up"});
        QElapsedTimer t;
        t.start();
        // The refresh reads the adapters again and opens the first entry, whichever entry was open
        // before.
        ui->pushButton->click();
        const qint64 ms = t.elapsed();
        ip({"link", "del", "qd"});

        QCOMPARE(ui->ComboBoxAdapter->count(), count + 2);  // both ends of the pair
        QVERIFY(indexOfAdapter(ui->ComboBoxAdapter, "qd", "203.0.113.1") >= 0);
        QCOMPARE(ui->ComboBoxAdapter->currentIndex(), 0);
        QVERIFY2(ms >= 950 && ms < 1990, qPrintable(QString::number(ms)));  // opened once
        QCOMPARE(ui->labelHostIP->text(), QString("192.0.2.1"));
        QCOMPARE(ui->lineEditIPStart->text(), QString("192.0.2.1"));
        // The refresh replaces the stored qa with pc0.
        QCOMPARE(stored(), (QStringList{"pc0", "192.0.2.1"}));
        QVERIFY(texts(catcher.boxes).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(before.isNull(), 2000);
        QVERIFY(w->responder());
    }

    void openWithAnEmptySelectorOnlyComplains()
    {
        auto w = makeWindow();
        Ui::MainWindow *ui = w->form();
        QPointer<DHCPSetting> responder = w->responder();
        ui->lineEditIPStart->setText("192.0.2.9");

        // emptying the selector changes its index to -1, which runs the open sequence
        ui->ComboBoxAdapter->clear();
        QCOMPARE(texts(catcher.boxes), QStringList{kInvalid});
        // Clicking open with no entry fails the same way and adds a second kInvalid box.
        w->on_pushButtonOpenAdapter_clicked();
        QCOMPARE(texts(catcher.boxes), (QStringList{kInvalid, kInvalid}));

        // The labels, the typed scan start and the buttons keep the values from the start-up open,
        // because neither failed open changes them.
        QCOMPARE(ui->labelStatus->text(), QString::fromUtf8("获取本机信息完毕"));
        QCOMPARE(ui->labelHostIP->text(), QString("192.0.2.1"));
        QCOMPARE(ui->labelHostMac->text(), macOf("pc0"));
        QCOMPARE(ui->lineEditIPStart->text(), QString("192.0.2.9"));
        QVERIFY(ui->pushButtonStartScan->isEnabled());
        QVERIFY(ui->pushButton_2->isEnabled());
        QTest::qWait(100);
        QCOMPARE(w->responder(), responder.data());
        QCOMPARE(stored(), (QStringList{"pc0", "192.0.2.1"}));
    }

    void responderWhosePortIsTaken()
    {
        QUdpSocket holder;
        // Holding UDP port 67 exclusively makes the responder's bind fail during start-up.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 67, QAbstractSocket::DontShareAddress));
        auto w = makeWindow();
        Ui::MainWindow *ui = w->form();
        // The window shows the socket's error text, and the start-scan button stays disabled while
        // pushButton_2 stays enabled.
        QCOMPARE(texts(catcher.boxes), QStringList{"The bound address is already in use"});
        QVERIFY(!ui->pushButtonStartScan->isEnabled());
        QVERIFY(ui->pushButton_2->isEnabled());
        QVERIFY(!w->responder());

        // the next open after the port is free brings a responder and the button back
        holder.close();
        // With the port free, the next open binds a responder without raising a new box.
        ui->pushButton->click();
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY(w->responder());
        QVERIFY(ui->pushButtonStartScan->isEnabled());
    }
};

QTEST_MAIN(TestNetAdapterPanel)
#include "tst_net_adapterpanel.moc"
