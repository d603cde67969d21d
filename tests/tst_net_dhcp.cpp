// The BOOTP/DHCP responder with a real DHCP client (busybox udhcpc) and with
// devsim's BOOTP devices, in the simulated segment.
#include <QtTest>

#include "protocols/dhcpsetting.h"
#include "protocols/eipscandevice.h"
#include "support/devsim.h"
#include "support/testutil.h"

#include <QUdpSocket>

namespace {

const QString kPc = "192.0.2.1";

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

QByteArray macBytes(const QString &macText)
{
    return QByteArray::fromHex(QString(macText).remove('-').toLatin1());
}

// A client request from `mac` with the given options from offset 240.
QByteArray request(const QString &mac, const QByteArray &options, int size = 300)
{
    // Builds the fixed 236-byte BOOTP header: op, htype, hlen and hops at offset 0, the
    // transaction id at 4 and the client hardware address at 28. The DHCP magic cookie therefore
    // lands at 236 and the options start at 240.
    QByteArray r(236, '\0');
    r.replace(0, 4, hex("01010600"));
    r.replace(4, 4, hex("0BADCAFE"));
    r.replace(28, 6, macBytes(mac));
    r.append(hex("63825363"));
    r.append(options);
    // Pads short datagrams with zeros up to `size`, and `left(size)` cuts longer ones. With `size`
    // 240 every option is dropped, and with 243 only the first three option bytes remain; the
    // truncated requests below are built this way.
    if (r.size() < size)
        r.append(QByteArray(size - r.size(), '\0'));
    return r.left(size);
}

// The `bootp_interval_ms` knob sets how often devsim's device repeats its BOOTP request. The
// armed-timeout test counts on 250 ms giving at least four requests within 3 s.
QJsonObject bootpDevice(const QString &name, const QString &mac, int intervalMs)
{
    return {{"name", name},
            {"kind", "eip"},
            {"mac", mac},
            {"product_name", "Adapter"},
            {"vendor", 1},
            {"knobs", QJsonObject{{"bootp_interval_ms", intervalMs}}}};
}

} // namespace

class TestNetDhcp : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // Needs root and the segment environment. Outside the segment the whole case is skipped rather
    // than failed.
    void initTestCase()
    {
        testutil::requireRoot();
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        QVERIFY(tmp.isValid());
    }

    void realDhcpClient()
    {
        // A bare host has an interface but no address, so the DHCP client must obtain one.
        const seg::Host client = seg::addBare();
        QVERIFY(client.ok);
        const QString mac = client.macText();

        const QString log = tmp.filePath("udhcpc.log");
        const QString script = tmp.filePath("udhcpc.sh");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script logs every event with the values udhcpc exports. On bound or renew it assigns
        // the address itself, so the interface check at the end can see it.
        f.write(QString("#!/bin/sh\n"
                        "echo \"$1 ip=$ip subnet=$subnet serverid=$serverid lease=$lease router=$router\" >> %1\n"
                        "case \"$1\" in bound|renew) ip addr add \"$ip/$subnet\" dev \"$interface\";; esac\n"
                        "exit 0\n")
                    .arg(log)
                    .toLocal8Bit());
        f.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // `-f` stays in the foreground, `-q` quits once a lease is obtained and `-n` exits with
        // failure when none is. `-t 2` sends two discovers, `-T 1` waits a second for each and `-A
        // 1` pauses a second after failure, which keeps the unanswered first run short.
        const QStringList udhcpc{"busybox", "udhcpc", "-f", "-q", "-n", "-t", "2", "-T", "1", "-A", "1",
                                 "-i", client.ifname, "-s", script};

        DHCPSetting d;
        QSignalSpy ok(&d, &DHCPSetting::sigBindSuccess);
        QSignalSpy info(&d, &DHCPSetting::sigDHCPInfo);
        QSignalSpy ack(&d, &DHCPSetting::sigDHCPACK);
        // `start` binds and emits `sigBindSuccess` before it returns, so the count is already 1 on
        // the next line.
        d.start(kPc);
        QCOMPARE(ok.count(), 1);
        QCOMPARE(d.hostIP, kPc);

        // idle: the client's DISCOVER is reported, nobody answers it
        QProcess first;
        first.start("ip", QStringList{"netns", "exec", client.ns} + udhcpc);
        QTRY_VERIFY_WITH_TIMEOUT(info.count() >= 1, 5000);
        // Each `sigDHCPInfo` carries a string list whose first entry is the protocol and whose
        // fourth entry is the sender's MAC.
        const QStringList seen = info.at(0).at(0).toStringList();
        QCOMPARE(seen.value(0), QString("DHCP"));
        QCOMPARE(seen.value(3), mac);
        QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning, 10000);
        // With `-n`, udhcpc exits non-zero when no offer arrived, which shows the idle responder
        // stayed silent.
        QVERIFY(first.exitCode() != 0);  // no lease
        QCOMPARE(ack.count(), 0);

        // armed for this client: offer, request, acknowledgement
        info.clear();
        d.onSettingIP(mac, "192.0.2.50", kPc, "DHCP", 30);
        // the event loop must keep running while the client talks to the responder
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start("ip", QStringList{"netns", "exec", client.ns} + udhcpc);
        // `QTRY` polling spins the event loop, and that is what lets the responder's socket read
        // the DISCOVER and REQUEST while udhcpc runs.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
        // Merged channels put udhcpc's output into `readAll`, which is printed if the exit code is
        // wrong.
        QVERIFY2(second.exitCode() == 0, second.readAll().constData());
        QString out;
        QCOMPARE(ack.count(), 1);
        QCOMPARE(ack.at(0).at(0).toString(), QString("192.0.2.50"));
        QCOMPARE(ack.at(0).at(1).toString(), mac);
        // Messages from the armed client are answered, not reported, so no info signal arrives.
        QCOMPARE(info.count(), 0);
        QVERIFY(!d.waiting);

        QFile l(log);
        QVERIFY(l.open(QIODevice::ReadOnly));
        const QString lines = QString::fromLocal8Bit(l.readAll());
        // The lease is the all-ones 32-bit value, 4294967295. `router` is empty because the reply
        // carries no router option.
        QVERIFY2(lines.contains("bound ip=192.0.2.50 subnet=255.255.255.0 serverid=192.0.2.1 lease=4294967295 router=\n"),
                 qPrintable(lines));
        QCOMPARE(seg::nsRun(client.ns, {"ip", "-4", "-o", "addr", "show", "dev", client.ifname}, &out), 0);
        QVERIFY2(out.contains("inet 192.0.2.50/24"), qPrintable(out));
    }

    void bootpDeviceTakesTheExampleReply()
    {
        const seg::Host host = seg::addBare();
        QVERIFY(host.ok);
        const QString mac = host.macText();
        DevSim sim;
        // devsim runs a BOOTP device with the host's MAC in the host's namespace, repeating its
        // request every 400 ms.
        QVERIFY(sim.start(host.ns, host.ifname, {bootpDevice("b1", mac, 400)}));

        DHCPSetting d;
        QSignalSpy info(&d, &DHCPSetting::sigDHCPInfo);
        QSignalSpy ack(&d, &DHCPSetting::sigDHCPACK);
        d.start(kPc);
        QTRY_VERIFY_WITH_TIMEOUT(info.count() >= 1, 3000);
        // The idle responder reports the device as BOOTP, with its product name in the third
        // field.
        QCOMPARE(info.at(0).at(0).toStringList(), (QStringList{"BOOTP", "TVL-EIP", "Adapter", mac}));

        d.onSettingIP(mac, "192.0.2.55", kPc, "BOOTP", 30);
        QJsonObject reply;
        // `waitFor` returns the first devsim event the predicate accepts. `taken` in that event
        // means the device accepted the reply.
        QVERIFY(sim.waitFor([](const QJsonObject &e) { return e.value("event") == "bootp_reply"; }, 3000, &reply));
        QCOMPARE(reply.value("dev").toString(), QString("b1"));
        QVERIFY(reply.value("taken").toBool());
        // The reply goes from port 67 on the PC to broadcast port 68, because the device has no
        // address yet.
        QCOMPARE(reply.value("src").toString(), kPc + ":67");
        QCOMPARE(reply.value("dst").toString(), QString("255.255.255.255:68"));

        QByteArray expected(300, '\0');
        expected.replace(0, 4, hex("02010600"));
        expected.replace(4, 4, QByteArray::fromHex(reply.value("xid").toString().toLatin1()));
        expected.replace(16, 4, hex("C0000237"));
        expected.replace(20, 4, hex("C0000201"));
        expected.replace(28, 6, macBytes(mac));
        expected.replace(236, 4, hex("63825363"));
        expected.replace(240, 25, hex("0104FFFFFF00" "3304FFFFFFFF" "3A04FFFFFFFF" "3B04FFFFFFFF" "FF"));
        QCOMPARE(reply.value("raw").toString(), QString::fromLatin1(expected.toHex()));

        QTRY_COMPARE(ack.count(), 1);
        QCOMPARE(ack.at(0).at(0).toString(), QString("192.0.2.55"));
        QCOMPARE(ack.at(0).at(1).toString(), mac);
        QVERIFY(!d.waiting);

        // the device now holds the address and answers from it
        QJsonObject addr;
        // After taking the reply, devsim gives the device the address and logs an "address" event
        // with it.
        QVERIFY(sim.waitForEvent("b1", "address", 3000, &addr));
        QCOMPARE(addr.value("ip").toString(), QString("192.0.2.55"));
        EIPScanDevice probe;
        QSignalSpy identity(&probe, &EIPScanDevice::sigEIPInfo);
        // A ListIdentity probe to the new address shows the device now answers from it.
        probe.start(kPc, "192.0.2.55");
        QTRY_COMPARE_WITH_TIMEOUT(identity.count(), 1, 3000);
        QCOMPARE(identity.at(0).at(0).value<EIPInfo>().productName, QString("Adapter"));
        QString out;
        QCOMPARE(seg::nsRun(host.ns, {"ip", "-4", "-o", "addr", "show", "dev", host.ifname}, &out), 0);
        QVERIFY2(out.contains("inet 192.0.2.55/24"), qPrintable(out));
    }

    void bootpDeviceEndingItsOptionsAtOnce()
    {
        const seg::Host host = seg::addBare();
        QVERIFY(host.ok);
        QJsonObject device = bootpDevice("b3", host.macText(), 300);
        // `bootp_first_option` 255 makes the device's option list begin with the end option, so
        // the responder has no fields to read.
        device.insert("knobs", QJsonObject{{"bootp_interval_ms", 300}, {"bootp_first_option", 255}});
        DevSim sim;
        QVERIFY(sim.start(host.ns, host.ifname, {device}));
        DHCPSetting d;
        QSignalSpy info(&d, &DHCPSetting::sigDHCPInfo);
        d.start(kPc);
        QTRY_VERIFY_WITH_TIMEOUT(info.count() >= 1, 3000);
        // Fields one and two stay empty, but the report still arrives with the MAC.
        QCOMPARE(info.at(0).at(0).toStringList(), (QStringList{"BOOTP", "", "", host.macText()}));
    }

    void armedIgnoresOtherDevicesUntilTheTimeout()
    {
        const seg::Host host = seg::addBare();
        QVERIFY(host.ok);
        const QString other = host.macText();
        DevSim sim;
        QVERIFY(sim.start(host.ns, host.ifname, {bootpDevice("b2", other, 250)}));

        DHCPSetting d;
        QSignalSpy info(&d, &DHCPSetting::sigDHCPInfo);
        QSignalSpy timeout(&d, &DHCPSetting::sigSendTimeout);
        QSignalSpy ack(&d, &DHCPSetting::sigDHCPACK);
        d.start(kPc);
        QTRY_VERIFY_WITH_TIMEOUT(info.count() >= 1, 3000);

        // Arms for a MAC no device has, with a timeout of 2, while b2 keeps sending requests every
        // 250 ms.
        d.onSettingIP("02-00-00-00-00-99", "192.0.2.51", kPc, "BOOTP", 2);
        QElapsedTimer armed;
        armed.start();
        info.clear();
        const int before = sim.events("b2", "bootp_request").size();
        // Four more requests from b2, with neither info nor timeout in between, show that other
        // devices are ignored while armed.
        QTRY_VERIFY_WITH_TIMEOUT(sim.events("b2", "bootp_request").size() >= before + 4, 3000);
        QCOMPARE(info.count(), 0);
        QCOMPARE(timeout.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(timeout.count(), 1, 3000);
        // Between 1900 and 3000 ms after arming, which matches the timeout of 2 seconds.
        QVERIFY2(armed.elapsed() >= 1900 && armed.elapsed() < 3000, qPrintable(QString::number(armed.elapsed())));
        QVERIFY(!d.waiting);
        QCOMPARE(ack.count(), 0);
        QVERIFY(sim.events(QString("b2"), "bootp_reply").isEmpty());
        QVERIFY(sim.events(QString(), "bootp_reply").isEmpty());

        // idle again: reported
        QTRY_VERIFY_WITH_TIMEOUT(info.count() >= 1, 2000);
        QCOMPARE(info.at(0).at(0).toStringList().value(3), other);
        // Waiting past another full timeout shows the timer fired once and was stopped.
        QTest::qWait(2100);
        QCOMPARE(timeout.count(), 1);  // stopped, not repeating
    }

    void timeoutZeroAtTheNextPass()
    {
        DHCPSetting d;
        QSignalSpy timeout(&d, &DHCPSetting::sigSendTimeout);
        QSignalSpy ok(&d, &DHCPSetting::sigBindSuccess);
        d.start(kPc);
        QCOMPARE(ok.count(), 1);
        // A timeout of 0 does not fire inside `onSettingIP`: `waiting` is set and no signal has
        // come yet. The timeout arrives from the event loop within 200 ms.
        d.onSettingIP("00-1A-2B-3C-4D-5E", "192.0.2.52", kPc, "BOOTP", 0);
        QVERIFY(d.waiting);
        QCOMPARE(timeout.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(timeout.count(), 1, 200);
        QVERIFY(!d.waiting);
        // A further wait shows that a zero timeout fires once, not on every pass.
        QTest::qWait(50);
        QCOMPARE(timeout.count(), 1);
    }

    void requestsOverTheWire()
    {
        const seg::Host sender = seg::addHost("192.0.2.12/24");
        QVERIFY(sender.ok);
        const QString a = "02-AA-00-00-00-01";
        const QString b = "02-BB-00-00-00-02";
        auto send = [&](const QByteArray &datagram) {
            return seg::sendUdp(sender.ns, sender.ifname, "0.0.0.0", 68, "255.255.255.255", 67, datagram);
        };

        DHCPSetting d;
        QSignalSpy info(&d, &DHCPSetting::sigDHCPInfo);
        QSignalSpy ack(&d, &DHCPSetting::sigDHCPACK);
        d.start(kPc);

        // armed for A with type DHCP; let it time out, so A is the last armed device
        d.onSettingIP(a, "192.0.2.60", kPc, "DHCP", 0);
        // A timeout of 0 clears `waiting` on the next event-loop pass.
        QTRY_VERIFY(!d.waiting);

        // odd datagrams change nothing
        for (const QByteArray &odd : {QByteArray(), request(b, hex("2B"), 240), request(b, hex("01"), 300),
                                      request(b, hex("350103"), 243)})
            QVERIFY(send(odd));
        // a DHCPREQUEST while idle from another device: nothing
        QVERIFY(send(request(b, hex("350103" "0C0748656C6C6F2121" "FF"))));
        // a DHCPDISCOVER while idle from anyone: reported
        QVERIFY(send(request(b, hex("350101" "0C1548656C6C6F2D776F726C642D6E616D652D3132FF"))));
        // The first report must be b's DISCOVER. A report from any datagram sent before it would
        // come first and fail the next comparison.
        QTRY_COMPARE_WITH_TIMEOUT(info.count(), 1, 2000);
        QCOMPARE(info.at(0).at(0).toStringList(), (QStringList{"DHCP", "Hello-w", "rld-nam", b}));
        // a BOOTP request whose option runs past the datagram: reported with what is there
        QVERIFY(send(request(b, QByteArray(hex("2BFF")) + "x", 243)));
        QTRY_COMPARE_WITH_TIMEOUT(info.count(), 2, 2000);
        QCOMPARE(info.at(1).at(0).toStringList(), (QStringList{"BOOTP", "x", "", b}));
        QCOMPARE(ack.count(), 0);
        // the last armed device's DHCPREQUEST is still acknowledged
        QVERIFY(send(request(a, hex("350103FF"))));
        QTRY_COMPARE_WITH_TIMEOUT(ack.count(), 1, 2000);
        QCOMPARE(ack.at(0).at(0).toString(), QString("192.0.2.60"));
        QCOMPARE(ack.at(0).at(1).toString(), a);
        // The acknowledged REQUEST adds no report.
        QCOMPARE(info.count(), 2);
    }

    void port67Taken_data()
    {
        // `holderAddress` and `holderShares` set how another socket holds port 67 first. `binds`
        // is whether `start` is then expected to succeed.
        QTest::addColumn<QString>("holderAddress");
        QTest::addColumn<bool>("holderShares");
        QTest::addColumn<bool>("binds");
        QTest::newRow("wildcard, exclusive") << "0.0.0.0" << false << false;
        QTest::newRow("adapter address, exclusive") << kPc << false << false;
        // a server that asks for address reuse itself shares the port, as on Windows
        QTest::newRow("wildcard, shared") << "0.0.0.0" << true << true;
    }
    void port67Taken()
    {
        QFETCH(QString, holderAddress);
        QFETCH(bool, holderShares);
        QFETCH(bool, binds);
        QUdpSocket holder;
        // `ShareAddress` lets a later binder share the port, while `DontShareAddress` asks for
        // exclusive use.
        QVERIFY(holder.bind(QHostAddress(holderAddress), 67,
                            holderShares ? QAbstractSocket::ShareAddress : QAbstractSocket::DontShareAddress));

        DHCPSetting d;
        QSignalSpy ok(&d, &DHCPSetting::sigBindSuccess);
        QSignalSpy failed(&d, &DHCPSetting::sigBindFaile);
        d.start(kPc);
        // `start` reports the outcome before returning, through exactly one of the two signals.
        QCOMPARE(ok.count(), binds ? 1 : 0);
        QCOMPARE(failed.count(), binds ? 0 : 1);
        if (!binds) {
            // the text a socket gives for this conflict
            QUdpSocket probe;
            QVERIFY(!probe.bind(QHostAddress(holderAddress), 67, QAbstractSocket::DontShareAddress));
            // `sigBindFaile` carries the socket's own `errorString`. The expected text is taken
            // from a probe bind that hits the same conflict.
            QCOMPARE(failed.at(0).at(0).toString(), probe.errorString());
            QCOMPARE(failed.at(0).at(0).toString(), QString("The bound address is already in use"));
        }
    }
};

QTEST_MAIN(TestNetDhcp)
#include "tst_net_dhcp.moc"
