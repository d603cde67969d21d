// The window when its surroundings fail: the opened adapter disappears during a
// sweep or during the echo checks, another server holds port 67, the capture
// may not be opened, and the settings file cannot be written or read.
#include <QtTest>

#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/tablewidgetitem.h"
#include "packet/pcapcommon.h"
#include "protocols/dhcpsetting.h"
#include "protocols/sysconfig.h"
#include "support/segment.h"
#include "support/testutil.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QUdpSocket>

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Capabilities are per thread: dropping them from the effective set of the GUI
// thread makes the code under test meet what an unprivileged user meets, and
// they can be raised again from the permitted set.
class ThreadCaps
{
public:
    explicit ThreadCaps(std::initializer_list<int> caps)
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        ok = syscall(SYS_capget, &header, saved) == 0;
        __user_cap_data_struct data[2];
        memcpy(data, saved, sizeof data);
        for (int c : caps)
            data[c / 32].effective &= ~(1u << (c % 32));
        ok = ok && syscall(SYS_capset, &header, data) == 0;
    }
    ~ThreadCaps() { syscall(SYS_capset, &header, saved); }
    bool ok = false;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
};

// Closes the window's modal boxes (AboutDialog and QMessageBox) and keeps their texts.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible())
                return;
            if (auto *a = qobject_cast<AboutDialog *>(w)) {
                texts << a->message();
                a->reject();
            } else if (auto *m = qobject_cast<QMessageBox *>(w)) {
                texts << m->text();
                m->reject();
            }
        });
        timer.start(20);
    }
    QStringList texts;

private:
    QTimer timer;
};

int run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return -1;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitCode();
}

QStringList adapterNames(MainWindow &w)
{
    QStringList out;
    for (int i = 0; i < w.form()->ComboBoxAdapter->count(); ++i)
        out << w.form()->ComboBoxAdapter->itemData(i).toStringList().value(0);
    return out;
}

int threadCount()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

const char *ExtraIf = "qvf0";
const char *ExtraAddress = "203.0.113.1";

} // namespace

class TestNetFaults : public QObject
{
    Q_OBJECT
    QTemporaryDir workDir;
    QString oldCwd;

    // A second adapter of the pc: a veth whose peer sits in the segment namespace.
    bool addExtraAdapter()
    {
        const QString seg = qEnvironmentVariable("QV_NS_SEG");
        run("ip", {"link", "del", ExtraIf});
        QStringList peer{"link", "add", ExtraIf, "type", "veth", "peer", "name", "qvf1"};
        if (!seg.isEmpty())
            peer << "netns" << seg;
        return run("ip", peer) == 0 && run("ip", {"addr", "add", QString(ExtraAddress) + "/24", "dev", ExtraIf}) == 0
               && run("ip", {"link", "set", ExtraIf, "up"}) == 0;
    }

    void remember(const QString &name, const QString &ip)
    {
        QFile::remove("sysConfig.ini");
        SysConfig::writeValue("name", name);
        SysConfig::writeValue("ip", ip);
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        QVERIFY(workDir.isValid());
        oldCwd = QDir::currentPath();
    }

    void init()
    {
        QDir::setCurrent(workDir.path());
        QDir(workDir.path()).removeRecursively();
        QDir().mkpath(workDir.path());
        QDir::setCurrent(workDir.path());
    }

    void cleanup()
    {
        run("ip", {"link", "del", ExtraIf});
        QDir::setCurrent(oldCwd);
    }

    // The swept adapter goes away: the sweep still ends, the window still
    // works, and a refresh lists what is left.
    void adapterRemovedDuringSweep()
    {
        QVERIFY(addExtraAdapter());
        remember(ExtraIf, ExtraAddress);
        BoxCloser boxes;
        MainWindow w;
        QCOMPARE(w.form()->labelHostIP->text(), QString(ExtraAddress));
        QVERIFY(adapterNames(w).contains(ExtraIf));

        w.form()->pushButtonStartScan->click();
        QVERIFY(w.isScanning());
        QTest::qWait(800);
        QCOMPARE(run("ip", {"link", "del", ExtraIf}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isScanning(), 15000);
        QVERIFY(w.form()->pushButtonStartScan->isEnabled());

        w.form()->pushButton->click();  // refresh
        QTRY_COMPARE_WITH_TIMEOUT(w.form()->labelStatus->text(), QString("获取本机信息完毕"), 5000);
        QVERIFY(!adapterNames(w).contains(ExtraIf));
        QVERIFY(adapterNames(w).contains(Segment::pcInterface()));
        QCOMPARE(w.form()->labelHostIP->text(), QString("192.0.2.1"));

        // and the next sweep runs to its end on what is left
        w.form()->lineEditIPEnd->setText("192.0.2.20");
        w.form()->pushButtonStartScan->click();
        QVERIFY(w.isScanning());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isScanning(), 15000);
    }

    // The adapter goes away while the table's rows are being checked: every
    // check reports, the rows go offline, no check thread is left behind.
    void adapterRemovedDuringEchoChecks()
    {
        QVERIFY(addExtraAdapter());
        remember(ExtraIf, ExtraAddress);
        BoxCloser boxes;
        MainWindow w;
        QCOMPARE(w.form()->labelHostIP->text(), QString(ExtraAddress));
        const int threadsBefore = threadCount();

        QTableWidget *t = w.form()->tableWidget;
        const int rows = 20;
        t->setRowCount(rows);
        QList<TableWidgetItem *> first;
        for (int r = 0; r < rows; ++r) {
            const QStringList record{QString("203.0.113.%1").arg(10 + r), "dev", QString("02-00-00-00-01-%1").arg(r, 2, 10, QChar('0')),
                                     "固定IP启动", QString(), "0", "012C"};
            for (int c = 0; c < 4; ++c) {
                auto *cell = new TableWidgetItem;
                cell->setData(Qt::ToolTipRole, record);
                cell->setText(record.value(c));
                t->setItem(r, c, cell);
                if (c == 0)
                    first << cell;
            }
        }
        QList<int> reports;
        for (TableWidgetItem *cell : first)
            connect(cell, &TableWidgetItem::sigSetStatus, this, [&reports](int s) { reports << s; });

        w.onGetHostStatusTimer();
        QTest::qWait(500);
        QCOMPARE(run("ip", {"link", "del", ExtraIf}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), rows, 15000);
        QCOMPARE(reports.count(0), rows);
        // a round after the removal reports as well
        w.onGetHostStatusTimer();
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 2 * rows, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, 5000);

        w.form()->pushButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.form()->labelStatus->text(), QString("获取本机信息完毕"), 5000);
        QVERIFY(!adapterNames(w).contains(ExtraIf));
    }

    // Another server holds port 67: the responder's bind error is shown, the
    // sweep button is off and no responder is left; the rest works.
    void port67HeldByAnotherServer()
    {
        QUdpSocket other;
        QVERIFY(other.bind(QHostAddress::AnyIPv4, DHCPSetting::ServerPort));  // without address sharing
        remember(Segment::pcInterface(), "192.0.2.1");
        BoxCloser boxes;
        MainWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 5000);
        QVERIFY2(boxes.texts.first().contains("in use", Qt::CaseInsensitive), qPrintable(boxes.texts.join('|')));
        QVERIFY(!w.form()->pushButtonStartScan->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.responder(), 3000);
        QVERIFY(w.form()->pushButton_2->isEnabled());

        // the server goes away: the next open binds again
        other.close();
        boxes.texts.clear();
        w.form()->pushButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.form()->labelStatus->text(), QString("获取本机信息完毕"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(w.responder() && w.form()->pushButtonStartScan->isEnabled(), 3000);
        QTest::qWait(300);
        QCOMPARE(boxes.texts, QStringList());
    }

    // Without the right to capture the open fails with its message; the
    // library's error lands in the settings; the next open with rights works.
    void captureOpenRefused()
    {
        remember(Segment::pcInterface(), "192.0.2.1");
        BoxCloser boxes;
        MainWindow w;
        QCOMPARE(w.form()->labelStatus->text(), QString("获取本机信息完毕"));
        {
            ThreadCaps unprivileged({CAP_NET_RAW, CAP_NET_ADMIN});
            QVERIFY(unprivileged.ok);
            const int probe = socket(AF_PACKET, SOCK_RAW, 0);
            if (probe >= 0)
                ::close(probe);
            QVERIFY(probe < 0);  // the drop took effect
            w.form()->pushButton->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(boxes.texts.contains("网卡打开失败,请重新选择可用的网卡!"), 5000);
        QString err, dev;
        SysConfig::readValue("err:", err);
        SysConfig::readValue("dev:", dev);
        QVERIFY(!err.isEmpty());
        QCOMPARE(dev, Segment::pcInterface());
        QVERIFY(w.form()->pushButtonStartScan->isEnabled());

        // a sweep on the failed capture ends instead of hanging
        w.form()->lineEditIPEnd->setText("192.0.2.20");
        w.form()->pushButtonStartScan->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isScanning(), 15000);

        boxes.texts.clear();
        w.form()->pushButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.form()->labelStatus->text(), QString("获取本机信息完毕"), 5000);
        QVERIFY(!boxes.texts.contains("网卡打开失败,请重新选择可用的网卡!"));
    }

    // The settings file cannot be written, is a directory, or holds garbage:
    // start-up and the open never fail on it, and what could be read stays.
    void settingsFileFaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<unsigned>("timeout");
        QTest::newRow("read-only file") << "readonly-file" << 120u;
        QTest::newRow("read-only folder") << "readonly-dir" << 120u;
        QTest::newRow("a directory") << "directory" << 0u;
        QTest::newRow("garbage around the keys") << "garbage" << 120u;
        QTest::newRow("only garbage") << "binary" << 0u;
    }
    void settingsFileFaults()
    {
        QFETCH(QString, kind);
        QFETCH(unsigned, timeout);

        const QString sub = QDir(workDir.path()).filePath("cwd-" + kind);
        QVERIFY(QDir().mkpath(sub));
        QDir::setCurrent(sub);
        const QString path = QDir(sub).filePath("sysConfig.ini");
        QByteArray before;
        if (kind == "directory") {
            QVERIFY(QDir().mkpath(QDir(path).filePath("x")));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray text;
            if (kind == "binary") {
                for (int i = 0; i < 4096; ++i)
                    text.append(char((i * 7919 + 13) % 256));
            } else {
                if (kind == "garbage")
                    text += QByteArray("\x01\x02 not a line = = =\n[[[\n\xff\xfe\n");
                text += "[General]\nname=" + Segment::pcInterface().toUtf8() + "\nip=192.0.2.1\ntimeout=120\n";
                if (kind == "garbage")
                    text += QByteArray("=novalue\n\x00\x00junk\n", 16) + "[General\n";
            }
            f.write(text);
            f.close();
            before = text;
        }
        if (kind == "readonly-file")
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (kind == "readonly-dir")
            QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                           | QFileDevice::ExeOther);
        {
            // root passes every permission check; without these it meets them as a user does
            ThreadCaps user({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER});
            QVERIFY(user.ok);
            BoxCloser boxes;
            MainWindow w;
            QCOMPARE(w.timeoutSecondsValue(), timeout);
            QCOMPARE(w.form()->labelStatus->text(), QString("获取本机信息完毕"));
            QCOMPARE(w.form()->labelHostIP->text(), QString("192.0.2.1"));
            QCOMPARE(w.adapterRowShown(), timeout == 0);  // a remembered adapter hides the selector line
            w.form()->pushButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(w.form()->labelStatus->text(), QString("获取本机信息完毕"), 5000);
            QCOMPARE(boxes.texts, QStringList());

            // what was readable before is readable still
            QString v;
            SysConfig::readValue("timeout", v);
            QCOMPARE(v, timeout ? QString::number(timeout) : QString());
            SysConfig::readValue("name", v);
            if (timeout)
                QCOMPARE(v, Segment::pcInterface());
        }
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (kind == "readonly-file" || kind == "readonly-dir") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
        QDir::setCurrent(workDir.path());
    }
};

QTEST_MAIN(TestNetFaults)
#include "tst_net_faults.moc"
