// The maker UDP protocol against devsim devices in the simulated segment.
#include <QtTest>

#include "protocols/checkcrc.h"
#include "protocols/modbusudpscan.h"
#include "support/devsim.h"
#include "support/modalcatcher.h"
#include "support/testutil.h"

#include <QPointer>
#include <QSet>
#include <QUdpSocket>
#include <QWidget>

using Info = ModbusUdpScan::AdapterInfo;

namespace {

// Local address the scanner binds to; the frame test expects datagrams from it on port 399, and
// injected replies are sent to it on that port.
const QString kPc = "192.0.2.1";

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Appends the CRC high byte first, then the low byte: a CRC of 0x1234 adds 0x12 then 0x34. The
// swapped-CRC row below relies on this order being checked.
QByteArray withCrc(QByteArray body)
{
    const quint16 crc = CheckCrc::crc16(body);
    body.append(char(crc >> 8)).append(char(crc & 0xFF));
    return body;
}

// DevSim description of the main device; its MAC matches kMac, so commands aimed at kMac reach it.
// Knobs seen in these tests are silent, reply, delay_ms and bad_crc.
QJsonObject firstDevice(const QJsonObject &knobs = {})
{
    return {{"name", "m1"}, {"kind", "maker"}, {"mac", "00-1A-2B-3C-4D-5E"}, {"ip", "192.0.2.30"},
            {"mask", "255.255.255.0"}, {"gateway", "192.0.2.254"}, {"model", "IO-8DI"},
            {"device_name", "coupler-1"}, {"hex_code", "0001ABCD"}, {"hardware_version", "V2.1.10"},
            {"software_version", "V1.0.3"}, {"software_date", "2024-03-15"}, {"knobs", knobs}};
}

// A second device whose every field differs from the first, so a mixed-up field in the parsed
// reply would show in the comparison.
QJsonObject secondDevice(const QJsonObject &knobs = {})
{
    return {{"name", "m2"}, {"kind", "maker"}, {"mac", "02-00-00-00-00-02"}, {"ip", "10.1.2.3"},
            {"mask", "255.0.0.0"}, {"gateway", "10.0.0.1"}, {"model", "AO-4"}, {"device_name", "second"},
            {"hex_code", "DEADBEEF"}, {"hardware_version", "H1.2.3"}, {"software_version", "S4.5.6"},
            {"software_date", "2023-12-01"}, {"knobs", knobs}};
}

// Flattens the parsed adapter into a fixed-order list, so one QCOMPARE checks every field and a
// mismatch prints both lists.
QStringList fields(const Info &i)
{
    return {i.deviceType, i.deviceName, i.hexCode, i.hardwareVersion, i.softwareVersion,
            i.softwareDate, i.ip, i.mask, i.gateway, i.mac};
}

// Raw six-byte MAC of the first device, passed as the target of light, reset and config commands.
const QByteArray kMac = hex("001A2B3C4D5E");

} // namespace

// Every test needs root and the simulated segment. The device host is created once, and the
// simulated devices are restarted for each test.
class TestNetModbus : public QObject
{
    Q_OBJECT
    seg::Host dev;
    // Simulated devices; each test starts its own set, and cleanup stops them.
    DevSim sim;
    // Parent handed to the scanner; the reply and timeout boxes must report it as their parent.
    QWidget window;

    // Starts the devices inside the device host's namespace and interface, so their traffic really
    // crosses the segment.
    bool startDevices(const QJsonArray &devices) { return sim.start(dev.ns, dev.ifname, devices); }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        if (!qEnvironmentVariableIsSet("QV_SEG_ID"))
            QSKIP("runs in the simulated segment (run-in-segment.sh)");
        dev = seg::addHost("192.0.2.10/24");
        QVERIFY(dev.ok);
    }
    // Stops the devices after every test, so one test's devices never answer another test's scan.
    void cleanup() { sim.stop(); }

    void requestFramesOnTheWire_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("search") << "search" << hex("A5A5000101858A");
        QTest::newRow("light") << "light" << hex("A5A5000702001A2B3C4D5E1C45");
        QTest::newRow("reset") << "reset" << hex("A5A5000703001A2B3C4D5EDC55");
        QTest::newRow("config") << "config" << hex("A5A5001204001A2B3C4D5EC0A80132FFFFFF00C0A80101DEFE");
    }
    void requestFramesOnTheWire()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, frame);
        // A silent device still records each request it receives, while sending no reply that
        // could interfere.
        QVERIFY(startDevices({firstDevice({{"silent", true}})}));
        ModbusUdpScan scan;
        scan.parentWidget = &window;
        QCOMPARE(scan.bindHost(kPc), 0);
        if (op == "search")
            scan.scan();
        else if (op == "light")
            scan.light(kMac);
        else if (op == "reset")
            scan.reset(kMac + "trailing bytes are not sent");
        else
            scan.setConfig(kMac + hex("C0A80132FFFFFF00C0A80101"));
        QJsonObject e;
        QVERIFY(sim.waitForEvent("m1", op, 3000, &e));
        QCOMPARE(e.value("raw").toString(), QString::fromLatin1(frame.toHex()));
        // Requests go from local port 399 to the limited broadcast address on port 398.
        QCOMPARE(e.value("src").toString(), kPc + ":399");
        QCOMPARE(e.value("dst").toString(), QString("255.255.255.255:398"));
        // No device, named or not, may have logged a malformed frame.
        QVERIFY(sim.events(QString(), "bad_frame").isEmpty());
        // Only commands that expect an answer arm the timeout; a search leaves it idle.
        QCOMPARE(scan.timeoutTimer()->isActive(), op != "search");
    }

    // Order follows arrival, not list order: m1 answers at once by broadcast, m2 after 300 ms by
    // unicast, and m3's corrupt reply must be dropped.
    void repliesInArrivalOrderWithEveryField()
    {
        // the first device in the list answers last, by unicast; the third spoils its CRC
        QVERIFY(startDevices({secondDevice({{"reply", "unicast"}, {"delay_ms", 300}}),
                              firstDevice({{"reply", "broadcast"}}),
                              QJsonObject{{"name", "m3"}, {"kind", "maker"}, {"mac", "02-00-00-00-00-03"},
                                          {"ip", "192.0.2.33"}, {"knobs", QJsonObject{{"bad_crc", true}}}}}));
        ModbusUdpScan scan;
        QSignalSpy spy(&scan, &ModbusUdpScan::sigNewAdapter);
        QCOMPARE(scan.bindHost(kPc), 0);
        scan.scan();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 3000);
        // Extra wait so a late third adapter, such as m3's reply accepted by mistake, would be
        // counted.
        QTest::qWait(500);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(sim.events("m3", "search").size(), 1);  // it did answer

        // The hex code is reported with a "#x" prefix ahead of the device's digits.
        QCOMPARE(fields(spy.at(0).at(0).value<Info>()),
                 (QStringList{"IO-8DI", "coupler-1", "#x0001ABCD", "V2.1.10", "V1.0.3", "2024-03-15",
                              "192.0.2.30", "255.255.255.0", "192.0.2.254", "00-1A-2B-3C-4D-5E"}));
        QCOMPARE(fields(spy.at(1).at(0).value<Info>()),
                 (QStringList{"AO-4", "second", "#xDEADBEEF", "H1.2.3", "S4.5.6", "2023-12-01", "10.1.2.3",
                              "255.0.0.0", "10.0.0.1", "02-00-00-00-00-02"}));
    }

    // Hundreds of devices answer one search within milliseconds while the
    // receiver is busy (here: 2 ms per reply handled): none is lost.
    void burstOfSearchRepliesAllArrive()
    {
        QJsonArray devices;
        // MAC and IP come from the high and low bytes of i; for example, i = 300 gives MAC
        // 02-4D-00-00-01-2c and IP 10.0.1.44.
        const int count = 500;
        for (int i = 0; i < count; ++i)
            devices.append(QJsonObject{{"name", QString("b%1").arg(i)}, {"kind", "maker"},
                                       {"mac", QString("02-4D-00-00-%1-%2").arg(i >> 8, 2, 16, QChar('0')).arg(i & 0xFF, 2, 16, QChar('0'))},
                                       {"ip", QString("10.0.%1.%2").arg(i >> 8).arg(i & 0xFF)}});
        QVERIFY(startDevices(devices));
        ModbusUdpScan scan;
        QSet<QString> macs;
        connect(&scan, &ModbusUdpScan::sigNewAdapter, this, [&macs](const Info &i) {
            macs.insert(i.mac);
            // Blocks the receiver for 2 ms per adapter, about 1 s over all 500 replies, so
            // datagrams pile up while it is busy.
            QThread::msleep(2);
        });
        QCOMPARE(scan.bindHost(kPc), 0);
        scan.scan();
        QTRY_COMPARE_WITH_TIMEOUT(macs.size(), count, 10000);
        int answered = 0;
        // Confirms that each device really sent its reply, so a missing MAC means the receiver
        // lost it rather than the device staying quiet.
        for (const QJsonObject &e : sim.events())
            answered += e.value("event").toString() == "search" && e.value("answered").toBool();
        QCOMPARE(answered, count);
    }

    void replyBoxes_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("text");
        // Expected box text, spaces included, is compared exactly.
        QTest::newRow("reset") << "reset" << QString::fromUtf8("      重启设备生效!     ");
        QTest::newRow("set configuration") << "config" << QString::fromUtf8("       IP配置生效!     ");
    }
    void replyBoxes()
    {
        QFETCH(QString, op);
        QFETCH(QString, text);
        QVERIFY(startDevices({firstDevice()}));
        ModbusUdpScan scan;
        scan.parentWidget = &window;
        QCOMPARE(scan.bindHost(kPc), 0);
        ModalCatcher boxes;
        boxes.start();
        if (op == "reset")
            scan.reset(kMac);
        else
            scan.setConfig(kMac + hex("C0000263FFFFFF80C0000201"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 2500);
        QCOMPARE(boxes.boxes.at(0).title, QString::fromUtf8("提示"));
        QCOMPARE(boxes.boxes.at(0).text, text);
        QCOMPARE(boxes.boxes.at(0).parent, &window);
        // The device's reply must stop the timeout before it fires.
        QVERIFY(!scan.timeoutTimer()->isActive());

        if (op == "config") {
            QJsonObject e;
            QVERIFY(sim.waitForEvent("m1", "config", 1000, &e));
            QCOMPARE(e.value("ip").toString(), QString("192.0.2.99"));
            QCOMPARE(e.value("mask").toString(), QString("255.255.255.128"));
            QCOMPARE(e.value("gateway").toString(), QString("192.0.2.1"));
            // the device now reports what it took
            QSignalSpy spy(&scan, &ModbusUdpScan::sigNewAdapter);
            // A fresh search shows that the device now reports the address it accepted.
            scan.scan();
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
            const Info i = spy.at(0).at(0).value<Info>();
            QCOMPARE(i.ip + " " + i.mask + " " + i.gateway, QString("192.0.2.99 255.255.255.128 192.0.2.1"));
        }
        // Waits past the reply to make sure no second box, such as a late timeout, appears.
        QTest::qWait(300);
        QCOMPARE(boxes.boxes.size(), 1);
    }

    void silenceShowsTimeoutOnceAfter3000ms()
    {
        QVERIFY(startDevices({firstDevice({{"silent", QJsonArray{"light"}}})}));
        ModbusUdpScan scan;
        // The default timeout is 3000 ms; the timing check below depends on it.
        QCOMPARE(scan.replyTimeoutMs, 3000);
        scan.parentWidget = &window;
        QCOMPARE(scan.bindHost(kPc), 0);
        ModalCatcher boxes;
        boxes.start();
        scan.light(kMac);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 5000);
        // The box must come near 3000 ms, with 100 ms of slack before and 1000 ms after.
        QVERIFY2(boxes.boxes.at(0).atMs >= 2900 && boxes.boxes.at(0).atMs <= 4000,
                 qPrintable(QString::number(boxes.boxes.at(0).atMs)));
        QCOMPARE(boxes.boxes.at(0).text, QString::fromUtf8("    发送命令超时!   "));
        QCOMPARE(boxes.boxes.at(0).title, QString::fromUtf8("提示"));
        QCOMPARE(boxes.boxes.at(0).parent, &window);
        // The device did receive the light request; it simply stayed silent.
        QVERIFY(sim.waitForEvent("m1", "light", 100));
        // the timer repeats unless stopped: a second box would come at 6000 ms
        QTest::qWait(3500);
        QCOMPARE(boxes.boxes.size(), 1);
    }

    void anyValidReplyStopsTheTimeout_data()
    {
        QTest::addColumn<QJsonArray>("silent");
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("boxes");
        QTest::newRow("light answered") << QJsonArray() << "light" << 0;
        // The device ignores the reset, yet a search reply arriving meanwhile still counts as a
        // valid reply and stops the timeout.
        QTest::newRow("search reply while a reset waits") << QJsonArray{"reset"} << "reset+search" << 0;
        // A reply with a bad CRC must be ignored, so the timeout still fires.
        QTest::newRow("bad CRC reply does not") << QJsonArray() << "light, bad crc" << 1;
        QTest::newRow("silent light") << QJsonArray{"light"} << "light" << 1;
    }
    void anyValidReplyStopsTheTimeout()
    {
        QFETCH(QJsonArray, silent);
        QFETCH(QString, op);
        QFETCH(int, boxes);
        QJsonObject knobs{{"silent", silent}};
        if (op.contains("bad crc"))
            knobs.insert("bad_crc", true);
        QVERIFY(startDevices({firstDevice(knobs)}));
        ModbusUdpScan scan;
        // A 500 ms timeout with an 1100 ms wait: a timer left repeating would show two boxes, so
        // expecting one also checks that it fires once.
        scan.replyTimeoutMs = 500;
        scan.parentWidget = &window;
        QCOMPARE(scan.bindHost(kPc), 0);
        QSignalSpy found(&scan, &ModbusUdpScan::sigNewAdapter);
        ModalCatcher catcher;
        catcher.start();
        if (op.startsWith("light")) {
            scan.light(kMac);
        } else {
            scan.reset(kMac);
            scan.scan();
            // The search reply must arrive before the timeout would fire.
            QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 1000);
        }
        QTest::qWait(1100);
        QCOMPARE(catcher.boxes.size(), boxes);
        if (boxes)
            QCOMPARE(catcher.boxes.at(0).text, QString::fromUtf8("    发送命令超时!   "));
    }

    // Rebinding must replace the socket and timer, close the old socket, stop the old timer and
    // eventually delete both.
    void bindHostTwiceReleasesTheFirstPair()
    {
        QVERIFY(startDevices({firstDevice({{"silent", QJsonArray{"light"}}})}));
        ModbusUdpScan scan;
        scan.replyTimeoutMs = 500;
        scan.parentWidget = &window;
        QCOMPARE(scan.bindHost(kPc), 0);
        // QPointer turns null once the old object is deleted, so its lifetime can be watched.
        QPointer<QUdpSocket> firstSocket = scan.udpSocket();
        QPointer<QTimer> firstTimer = scan.timeoutTimer();
        scan.light(kMac);  // leaves the first timer running
        QVERIFY(firstTimer->isActive());

        QCOMPARE(scan.bindHost(kPc), 0);
        QVERIFY(scan.udpSocket() != firstSocket.data());
        QVERIFY(scan.timeoutTimer() != firstTimer.data());
        // The old objects may already be gone; if they still exist, they must be inert.
        if (firstSocket)
            QCOMPARE(firstSocket->socketDescriptor(), qintptr(-1));
        if (firstTimer)
            QVERIFY(!firstTimer->isActive());
        // Deletion may be deferred to the event loop, so the check is retried.
        QTRY_VERIFY(firstSocket.isNull() && firstTimer.isNull());

        ModalCatcher boxes;
        boxes.start();
        QSignalSpy spy(&scan, &ModbusUdpScan::sigNewAdapter);
        scan.scan();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
        QTest::qWait(800);
        QCOMPARE(spy.count(), 1);
        // Only the new socket sends; a leftover socket would add a second search.
        QCOMPARE(sim.events("m1", "search").size(), 1);
        QCOMPARE(boxes.boxes.size(), 0);  // the first light's timer went with its pair
    }

    // Before bindHost there is no socket, so each send call must do nothing.
    void sendBroadcastBeforeBindSendsNothing()
    {
        QVERIFY(startDevices({firstDevice()}));
        ModbusUdpScan scan;
        scan.sendBroadcast(hex("A5A5000101858A"));
        scan.scan();
        scan.light(kMac);
        QTest::qWait(600);
        QCOMPARE(sim.events("m1", "search").size(), 0);
        QCOMPARE(sim.events("m1", "light").size(), 0);
        QVERIFY(sim.events(QString(), "bad_frame").isEmpty());
        // Sending must not create a socket on its own.
        QVERIFY(!scan.udpSocket());
    }

    // A failed bind returns 1, but keeps the socket and timer with an error message, and a later
    // bind to a valid address still succeeds.
    void bindFailureKeepsThePair()
    {
        ModbusUdpScan scan;
        QCOMPARE(scan.bindHost("203.0.113.9"), 1);  // no adapter holds it
        QVERIFY(scan.udpSocket());
        QVERIFY(scan.timeoutTimer());
        QVERIFY(!scan.udpSocket()->errorString().isEmpty());
        QCOMPARE(scan.bindHost(kPc), 0);
    }

    void shortAndOddDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("stopsTimer");
        QTest::addColumn<int>("adapters");

        // A 93-byte search reply body: header at 0, text at 5, MAC at 75, four address bytes at
        // 81. withCrc grows it to 95 bytes.
        QByteArray body(93, '\0');
        body.replace(0, 5, hex("A5A5005981"));
        body.replace(5, 6, "abcdef");
        body.replace(75, 6, kMac);
        body.replace(81, 4, hex("C000021E"));
        // five bytes whose CRC's low byte, the last byte, is the search reply code
        QByteArray five;
        // Tries up to 65536 values of the first two bytes, third byte zero, until the CRC's low
        // byte is 0x81.
        for (int i = 0; i < 65536 && five.isEmpty(); ++i) {
            QByteArray three(3, '\0');
            three[0] = char(i >> 8);
            three[1] = char(i & 0xFF);
            const QByteArray b = withCrc(three);
            if (quint8(b.at(4)) == 0x81)
                five = b;
        }
        // The search must have found such a frame, or the five-byte row would be empty.
        QVERIFY(!five.isEmpty());
        const QByteArray full = withCrc(body);
        QByteArray swapped = full;
        // Swaps the two CRC bytes, so a reader that ignores byte order would wrongly accept the
        // row.
        swapped[93] = full.at(94);
        swapped[94] = full.at(93);

        QTest::newRow("0 bytes") << QByteArray() << false << 0;
        QTest::newRow("1 byte") << hex("FF") << false << 0;
        QTest::newRow("2 bytes, CRC of nothing") << hex("FFFF") << true << 0;
        QTest::newRow("2 bytes, wrong") << hex("0000") << false << 0;
        QTest::newRow("4 bytes") << withCrc(hex("A5A5")) << true << 0;
        QTest::newRow("5 bytes, 0x81") << five << true << 1;
        // A reply truncated to 94 bytes is still accepted as one adapter.
        QTest::newRow("94 bytes") << withCrc(body.left(92)) << true << 1;
        QTest::newRow("95 bytes") << full << true << 1;
        QTest::newRow("95 bytes, CRC swapped") << swapped << false << 0;
        QTest::newRow("light reply") << withCrc(hex("A5A5000782") + kMac) << true << 0;
        QTest::newRow("unknown code") << withCrc(hex("A5A5000799") + kMac) << true << 0;
        // 4000 extra bytes before the CRC must still parse as one adapter.
        QTest::newRow("oversized") << withCrc(body + QByteArray(4000, 'x')) << true << 1;
    }
    void shortAndOddDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, stopsTimer);
        QFETCH(int, adapters);
        ModbusUdpScan scan;
        // A 60 s timeout cannot fire during the test, so only an accepted reply can stop the
        // timer.
        scan.replyTimeoutMs = 60000;
        QCOMPARE(scan.bindHost(kPc), 0);
        QSignalSpy spy(&scan, &ModbusUdpScan::sigNewAdapter);
        scan.light(kMac);
        // Injects the datagram from the device host's port 398 straight to the scanner's port 399.
        QVERIFY(seg::sendUdp(dev.ns, dev.ifname, "192.0.2.10", 398, kPc, 399, datagram));
        QTest::qWait(250);
        // The timer is stopped exactly when the row says the datagram counts as a reply.
        QCOMPARE(!scan.timeoutTimer()->isActive(), stopsTimer);
        QCOMPARE(spy.count(), adapters);
        if (adapters)
            QCOMPARE(fields(spy.at(0).at(0).value<Info>()), fields(ModbusUdpScan::parseSearchReply(datagram)));
        // the socket still takes the next datagram
        QVERIFY(seg::sendUdp(dev.ns, dev.ifname, "192.0.2.10", 398, kPc, 399, withCrc(body95())));
        // One more adapter proves the odd datagram did not stall the socket.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), adapters + 1, 2000);
    }

private:
    // A minimal 93-byte search-reply body with only the header set; withCrc makes it a valid
    // 95-byte reply.
    static QByteArray body95()
    {
        QByteArray b(93, '\0');
        b.replace(0, 5, hex("A5A5005981"));
        return b;
    }
};

// Generates main() with the application object that the QWidget member requires.
QTEST_MAIN(TestNetModbus)
#include "tst_net_modbus.moc"
