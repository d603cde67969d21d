// The ListIdentity probe against devsim's EtherNet/IP devices in the simulated segment.
#include <QtTest>

#include "protocols/eipscandevice.h"
#include "support/devsim.h"
#include "support/testutil.h"

namespace {

const QString kPc = "192.0.2.1";

// Fixed identity values for the device; `knobs` changes devsim's behaviour per test, such as
// `reply_port`, `replies` or `silent`.
QJsonObject eipDevice(const QString &name, const QString &ip, const QJsonObject &knobs = {})
{
    return {{"name", name},          {"kind", "eip"},        {"mac", "02-00-00-00-01-20"},
            {"ip", ip},              {"vendor", 1},          {"device_type", 12},
            {"product_code", 0x012A}, {"revision", "1.5"},    {"status", 0x30},
            {"serial", 0x12345678},  {"product_name", "Adapter"}, {"state", 3},
            {"tcp", false},          {"knobs", knobs}};
}

// Orders `EIPInfo`'s fields to match the expected list in the probe test.
QStringList fields(const EIPInfo &i)
{
    return {i.vendorId, i.deviceType, i.productCode, i.revision, i.status, i.serialNumber, i.productName, i.state};
}

} // namespace

class TestNetEip : public QObject
{
    Q_OBJECT
    seg::Host dev;
    // One devsim instance serves all tests, and `cleanup` stops it after each, so every test
    // starts its own devices.
    DevSim sim;
    QTemporaryDir tmp;

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        QVERIFY(tmp.isValid());
        dev = seg::addHost("192.0.2.20/24");
        QVERIFY(dev.ok);
    }
    void cleanup() { sim.stop(); }

    void probeOnTheWireAndIdentityRead()
    {
        QVERIFY(sim.start(dev.ns, dev.ifname, {eipDevice("e1", "192.0.2.20")}));

        const QString pcap = tmp.filePath("listidentity.pcap");
        QProcess dump;
        dump.setProcessChannelMode(QProcess::SeparateChannels);
        // Captures port 44818 traffic in the device's namespace. `--immediate-mode` and `-U` write
        // each packet at once, so the file is complete after `terminate`.
        dump.start("ip", {"netns", "exec", dev.ns, "tcpdump", "-i", dev.ifname, "--immediate-mode", "-U", "-n", "-w", pcap,
                          "udp", "port", "44818"});
        QByteArray dumpErr;
        connect(&dump, &QProcess::readyReadStandardError, this, [&] { dumpErr += dump.readAllStandardError(); });
        // The probe starts only after tcpdump says it is listening, otherwise the request could be
        // missed. A tcpdump that dies ends the wait early, and its stderr shows in the failure.
        QTRY_VERIFY_WITH_TIMEOUT(dumpErr.contains("listening on") || dump.state() == QProcess::NotRunning, 5000);
        QVERIFY2(dump.state() == QProcess::Running, dumpErr.constData());

        EIPScanDevice probe;
        QSignalSpy spy(&probe, &EIPScanDevice::sigEIPInfo);
        probe.start(kPc, "192.0.2.20");
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
        // The fields come back as text: vendor 1 as "0001", revision 1.5 as "1.05", status 0x30 as
        // "48", and serial and state in hex.
        QCOMPARE(fields(spy.at(0).at(0).value<EIPInfo>()),
                 (QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "Adapter", "0x03"}));

        QJsonObject e;
        QVERIFY(sim.waitForEvent("e1", "listidentity", 1000, &e));
        // devsim logs the raw 24-byte request it received, encapsulation header only.
        QCOMPARE(e.value("raw").toString(), QString("630000000000000000000000" "6a0000000000000000000000"));
        // The probe's source port is not fixed, so only the address is checked.
        QVERIFY(e.value("src").toString().startsWith(kPc + ":"));
        QCOMPARE(e.value("dst").toString(), QString("192.0.2.20:44818"));

        // Gives tcpdump time to write devsim's reply before it is stopped.
        QTest::qWait(200);
        dump.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(dump.state() == QProcess::NotRunning, 5000);

        // an independent dissector reads our request (and devsim's reply) as ListIdentity
        auto tshark = [&](const QStringList &args) {
            QProcess p;
            p.start("tshark", QStringList{"-r", pcap} + args);
            p.waitForFinished(60000);
            return QString::fromLocal8Bit(p.readAllStandardOutput());
        };
        const QString verbose = tshark({"-V"});
        QVERIFY2(!verbose.contains("Malformed", Qt::CaseInsensitive), qPrintable(verbose));
        QVERIFY2(!verbose.contains("Expert Info", Qt::CaseInsensitive), qPrintable(verbose));
        const QStringList rows =
            tshark({"-T", "fields", "-E", "separator=|", "-e", "ip.src", "-e", "ip.dst", "-e", "udp.dstport",
                    "-e", "frame.protocols", "-e", "enip.command", "-e", "enip.length", "-e", "enip.listid_delay",
                    "-e", "enip.lir.name"})
                .split('\n', Qt::SkipEmptyParts);
        // Exactly one request and one reply were captured.
        QCOMPARE(rows.size(), 2);
        // the dissector reads the first two context bytes of a ListIdentity request as its
        // maximum response delay: 6A 00 is 106 ms
        QVERIFY2(rows.at(0) == "192.0.2.1|192.0.2.20|44818|eth:ethertype:ip:udp:enip|0x0063|0|106|",
                 qPrintable(rows.at(0)));
        // The reply's destination port is the probe's own port, so only the surrounding fields are
        // matched; its encapsulation length of 47 includes the product name.
        QVERIFY2(rows.at(1).startsWith("192.0.2.20|192.0.2.1|") && rows.at(1).endsWith("|eth:ethertype:ip:udp:enip|0x0063|47||Adapter"),
                 qPrintable(rows.at(1)));
    }

    void repliesFromAnotherPortAreNotDelivered()
    {
        // devsim answers from port 44819 instead. `answered` shows a reply left the device, and
        // the zero count below shows the probe drops it.
        QVERIFY(sim.start(dev.ns, dev.ifname, {eipDevice("e1", "192.0.2.20", {{"reply_port", 44819}})}));
        EIPScanDevice probe;
        QSignalSpy spy(&probe, &EIPScanDevice::sigEIPInfo);
        probe.start(kPc, "192.0.2.20");
        QJsonObject e;
        QVERIFY(sim.waitForEvent("e1", "listidentity", 2000, &e));
        QVERIFY(e.value("answered").toBool());
        QTest::qWait(500);
        QCOMPARE(spy.count(), 0);
    }

    void everyDatagramGivesASignal()
    {
        // Two replies to one request give two signals, because the probe does not merge
        // duplicates.
        QVERIFY(sim.start(dev.ns, dev.ifname, {eipDevice("e1", "192.0.2.20", {{"replies", 2}})}));
        EIPScanDevice probe;
        QSignalSpy spy(&probe, &EIPScanDevice::sigEIPInfo);
        probe.start(kPc, "192.0.2.20");
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 3000);
    }

    void silentHostKeepsItsProbeQuiet()
    {
        QVERIFY(sim.start(dev.ns, dev.ifname, {eipDevice("e1", "192.0.2.20", {{"silent", true}})}));
        auto *probe = new EIPScanDevice;
        QSignalSpy spy(probe, &EIPScanDevice::sigEIPInfo);
        probe->start(kPc, "192.0.2.20");
        // The request reaches the silent device, which sends nothing back.
        QVERIFY(sim.waitForEvent("e1", "listidentity", 2000));
        QTest::qWait(300);
        QCOMPARE(spy.count(), 0);
        delete probe;  // releases its socket
        QTest::qWait(50);
    }
};

QTEST_MAIN(TestNetEip)
#include "tst_net_eip.moc"
