/*
 * Exercises PcapCommon's ARP sweep on a simulated segment with twenty live hosts. It checks the
 * progress signals, the end signal's timing, the paced release of found hosts, and the request
 * frames byte for byte as captured on the segment side. Other tests cover early stop through
 * sigStopScan, acceptance of injected gratuitous and directed replies, and how many packet sockets
 * stay open as adapters are reopened. A final check compares the sweep's result with arp-scan run
 * from the same namespace.
 */
#include <QtTest>

#include "packet/addressconv.h"
#include "packet/arpframe.h"
#include "packet/pcapcommon.h"
#include "support/segment.h"
#include "support/segmentcapture.h"
#include "support/testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <unistd.h>

namespace {

// The live hosts. Six of them lie below .30 (2, 3, 7, 10, 11, 20), which the early-stop test
// relies on; .128 is the one inside the .120 to .130 range.
const int HostNumbers[] = {2, 3, 7, 10, 11, 20, 33, 47, 64, 65, 99, 100, 128, 150, 171, 199, 200, 222, 240, 254};

// Packet sockets of this process, from the namespace's packet socket table.
int packetSockets()
{
    // Collects the inode of every packet socket in the namespace; the inode is the last field of
    // each line after the header.
    QSet<QString> inodes;
    QFile table("/proc/net/packet");
    if (table.open(QIODevice::ReadOnly)) {
        table.readLine();
        while (!table.atEnd()) {
            const QStringList f = QString::fromLatin1(table.readLine()).simplified().split(' ', Qt::SkipEmptyParts);
            if (!f.isEmpty())
                inodes << f.last().trimmed();
        }
    }
    int n = 0;
    // Counts this process's descriptors whose link reads "socket:[inode]" with an inode from that
    // table. mid(8).chopped(1) strips the prefix and the closing bracket.
    for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = QByteArray("/proc/self/fd/") + fd.toLatin1();
        if (::readlink(path.constData(), target, sizeof target - 1) <= 0)
            continue;
        const QString t = QString::fromLatin1(target);
        if (t.startsWith("socket:[") && inodes.contains(t.mid(8).chopped(1)))
            ++n;
    }
    return n;
}

struct Released
{
    qint64 at;
    QString ip;
    QString mac;
};

// Sends raw frames into the segment from the segment side.
void inject(const QStringList &hexFrames)
{
    // The script runs inside the segment namespace, binds a raw packet socket to up0 and sends
    // each hex argument as one frame.
    const QString script = QStringLiteral(
        "import socket,sys\n"
        "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
        "s.bind(('up0',0))\n"
        "for h in sys.argv[1:]: s.send(bytes.fromhex(h))\n");
    int rc = -1;
    Segment::runIn(Segment::segmentNamespace(), QStringList {"python3", "-c", script} + hexFrames, 10000, &rc);
    QCOMPARE(rc, 0);
}

// Builds an Ethernet ARP frame as hex: destination MAC, source MAC, ethertype 0806, hardware type
// 1, protocol 0800, sizes 6 and 4, then opcode, sender MAC/IP and target MAC/IP. The opcode is
// zero-padded decimal, which equals hex for the values 1 and 2 used here.
QString arpFrameHex(int op, const QString &srcMac, const QString &senderIp, const QString &dstMac,
                    const QString &targetIp)
{
    const auto mac = [](const QString &m) { return QString(m).remove('-').remove(':'); };
    const auto ip = [](const QString &a) { return QString::number(ipTextToHost(a.toLatin1()), 16).rightJustified(8, '0'); };
    return mac(dstMac) + mac(srcMac) + "0806" + "0001" + "0800" + "0604" + QString("%1").arg(op, 4, 10, QChar('0'))
           + mac(srcMac) + ip(senderIp) + mac(dstMac) + ip(targetIp);
}

} // namespace

class TestNetSweep : public QObject
{
    Q_OBJECT
    QMap<QString, QString> hosts;  // address -> MAC text
    QString pcMac;
    QTemporaryDir dir;
    QString oldCwd;

    void openOnSegment(PcapCommon &pc)
    {
        QVERIFY(pc.openAdapter(Segment::pcInterface().toUtf8()));
        pc.setLocalAddress("192.0.2.1", "255.255.255.0");
        pc.getSelfMacFinishedSlot(pcMac);
    }

    static void collect(PcapCommon &pc, QList<Released> &out, QElapsedTimer &clock)
    {
        // Each released host is recorded with the elapsed time so the tests can check order and
        // pacing.
        QObject::connect(&pc, &PcapCommon::scanGetHostInfoSig, &pc, [&out, &clock](QPair<QString, QString> h) {
            out << Released {clock.elapsed(), h.first, h.second};
        });
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        Segment::require();
        QVERIFY(dir.isValid());
        oldCwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        pcMac = Segment::pcMacText();
        QVERIFY(!pcMac.isEmpty());
        for (int n : HostNumbers) {
            const Segment::Host h = Segment::addHost(QString("192.0.2.%1/24").arg(n));
            hosts.insert(h.address, h.macText);
        }
    }
    void cleanupTestCase() { QDir::setCurrent(oldCwd); }

    void sweepFindsExactlyTheLiveHosts()
    {
        SegmentCapture wire;
        QVERIFY(wire.start(Segment::segmentNamespace(), "up0", "arp"));

        PcapCommon pc;
        openOnSegment(pc);
        QElapsedTimer clock;
        QStringList probed;
        QList<int> counts;
        qint64 lastRequestAt = 0, endAt = 0;
        int ends = 0;
        QList<Released> released;
        connect(&pc, &PcapCommon::scanCurrentIpSig, this, [&](QString ip, int num) {
            probed << ip;
            counts << num;
            lastRequestAt = clock.elapsed();
        });
        connect(&pc, &PcapCommon::scanHostFinishedSig, this, [&] {
            endAt = clock.elapsed();
            ++ends;
        });
        collect(pc, released, clock);

        clock.start();
        pc.startArpScan("192.0.2.1", "192.0.2.254");
        QTRY_VERIFY_WITH_TIMEOUT(ends == 1, 15000);

        // Progress: every address once, ascending, with the sweep's size.
        QCOMPARE(probed.size(), 254);
        for (int i = 0; i < 254; ++i)
            QCOMPARE(probed.at(i), QString("192.0.2.%1").arg(i + 1));
        // Every progress signal must carry the total of 254 addresses.
        QCOMPARE(counts, QList<int>() << QVector<int>(254, 254).toList());
        const qint64 tail = endAt - lastRequestAt;
        // The end signal must come 550 to 1200 ms after the last request, which leaves a window
        // for late replies.
        QVERIFY2(tail >= 550 && tail <= 1200, qPrintable(QString("end %1 ms after last request").arg(tail)));

        // Found hosts: exactly the live ones, with their MACs, one per 400 ms, in arrival order.
        QTRY_VERIFY_WITH_TIMEOUT(released.size() >= hosts.size(), 15000);
        QTest::qWait(1000);
        QCOMPARE(ends, 1);
        QMap<QString, QString> found;
        for (const Released &r : released)
            found.insert(r.ip, r.mac);
        QCOMPARE(found, hosts);
        QCOMPARE(released.size(), hosts.size());
        // Hosts must come out in ascending address order, about 400 ms apart, within 250 to 700
        // ms.
        for (int i = 1; i < released.size(); ++i) {
            QVERIFY2(ipTextToHost(released[i - 1].ip.toLatin1()) < ipTextToHost(released[i].ip.toLatin1()),
                     "hosts leave in the order their replies came");
            const qint64 gap = released[i].at - released[i - 1].at;
            QVERIFY2(gap >= 250 && gap <= 700, qPrintable(QString("gap %1 ms").arg(gap)));
        }

        // The requests on the segment side, byte for byte.
        const QList<QByteArray> frames = wire.stop();
        QList<QByteArray> requests;
        const QByteArray pcMacBytes = QByteArray::fromHex(pcMac.toLatin1().replace('-', ""));
        // Keeps only frames sent from the pc's MAC with ARP opcode 1 at offset 20, so the hosts'
        // replies are ignored.
        for (const QByteArray &f : frames)
            if (f.mid(6, 6) == pcMacBytes && f.mid(20, 2) == QByteArray::fromHex("0001"))
                requests << f;
        QCOMPARE(requests.size(), 254);
        for (int i = 0; i < 254; ++i) {
            // Expected request i: a broadcast destination, the pc as sender with its own address,
            // a zero target MAC, and a target address whose last byte is i + 1 in two hex digits.
            const QByteArray expected = QByteArray::fromHex(
                QString("FFFFFFFFFFFF%1 0806 0001 0800 06 04 0001 %1 C0000201 000000000000 C00002%2")
                    .arg(QString(pcMacBytes.toHex()))
                    .arg(i + 1, 2, 16, QChar('0'))
                    .remove(' ')
                    .toLatin1());
            QCOMPARE(requests.at(i).toHex(' '), expected.toHex(' '));
        }

        // arp-scan from the same namespace sees the same set.
        int rc = -1;
        // A second, independent tool must see exactly the same hosts and MACs.
        const QString out = Segment::run("arp-scan", {"-I", Segment::pcInterface(), "-q", "-x", "-r", "2",
                                                      "192.0.2.0/24"}, 60000, &rc);
        QCOMPARE(rc, 0);
        QMap<QString, QString> scanned;
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QRegExp("\\s+"), Qt::SkipEmptyParts);
            if (f.size() >= 2)
                scanned.insert(f.at(0), Segment::macText(f.at(1)));
        }
        QCOMPARE(scanned, hosts);
    }

    // The frame of the wire layout's worked example, taken from the segment side.
    void requestFrameAsOnTheWire()
    {
        SegmentCapture wire;
        QVERIFY(wire.start(Segment::segmentNamespace(), "up0", "arp"));
        PcapCommon pc;
        QVERIFY(pc.openAdapter(Segment::pcInterface().toUtf8()));
        pc.setLocalAddress("192.168.1.23", "255.255.255.0");
        pc.getSelfMacFinishedSlot("00-1A-2B-3C-4D-5E");
        QSignalSpy end(&pc, &PcapCommon::scanHostFinishedSig);
        // A two-address range gives exactly two requests. The second differs from the first only
        // in its target address, the last four bytes.
        pc.startArpScan("192.168.1.200", "192.168.1.201");
        QVERIFY(end.wait(5000));
        const QList<QByteArray> frames = wire.stop();
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames.at(0).toHex(' ').toUpper(),
                 QByteArray("FF FF FF FF FF FF 00 1A 2B 3C 4D 5E 08 06 00 01 08 00 06 04 00 01"
                            " 00 1A 2B 3C 4D 5E C0 A8 01 17 00 00 00 00 00 00 C0 A8 01 C8"));
        QCOMPARE(frames.at(1).right(4), QByteArray::fromHex("C0A801C9"));
    }

    void stopEndsEarlyThroughTheSamePath()
    {
        PcapCommon pc;
        openOnSegment(pc);
        QElapsedTimer clock;
        int requests = 0, ends = 0;
        qint64 stopAt = 0, endAt = 0;
        QList<Released> released;
        connect(&pc, &PcapCommon::scanCurrentIpSig, this, [&](QString, int) {
            // Emitting the stop signal from inside the 30th progress callback stops the sweep. Up
            // to three more requests may already be under way.
            if (++requests == 30) {
                stopAt = clock.elapsed();
                emit pc.sigStopScan();
            }
        });
        connect(&pc, &PcapCommon::scanHostFinishedSig, this, [&] {
            endAt = clock.elapsed();
            ++ends;
        });
        collect(pc, released, clock);
        clock.start();
        pc.startArpScan("192.0.2.1", "192.0.2.254");
        QTRY_VERIFY_WITH_TIMEOUT(ends == 1, 10000);
        QVERIFY2(requests >= 30 && requests <= 33, qPrintable(QString::number(requests)));
        // A stopped sweep ends through the same delay as a complete one, 550 to 1200 ms after the
        // stop.
        QVERIFY2(endAt - stopAt >= 550 && endAt - stopAt <= 1200, qPrintable(QString::number(endAt - stopAt)));
        QTest::qWait(3000);
        QCOMPARE(ends, 1);
        QCOMPARE(requests <= 33, true);
        QStringList ips;
        for (const Released &r : released)
            ips << r.ip;
        // Only hosts probed before the stop are released: the six live ones below .30.
        QCOMPARE(ips, QStringList({"192.0.2.2", "192.0.2.3", "192.0.2.7", "192.0.2.10", "192.0.2.11", "192.0.2.20"}));
    }

    void repliesToThePcAndGratuitousRepliesAreReported()
    {
        PcapCommon pc;
        openOnSegment(pc);
        QElapsedTimer clock;
        QList<Released> released;
        collect(pc, released, clock);
        QSignalSpy end(&pc, &PcapCommon::scanHostFinishedSig);
        clock.start();
        // Sent before the sweep starts: what the capture holds is read too.
        // Replies addressed to the pc and gratuitous replies count, whatever
        // their sender: the gratuitous reply from .77 (twice) and the one from
        // .76 to us, although both lie outside the range; not the request from
        // .78 nor the reply to someone else from .79.
        const QString g77 = arpFrameHex(2, "02-AA-00-00-00-77", "192.0.2.77", "FF-FF-FF-FF-FF-FF", "192.0.2.77");
        const QString r78 = arpFrameHex(1, "02-AA-00-00-00-78", "192.0.2.78", "00-00-00-00-00-00", "192.0.2.1");
        const QString u79 = arpFrameHex(2, "02-AA-00-00-00-79", "192.0.2.79", "02-BB-00-00-00-01", "192.0.2.5");
        const QString p76 = arpFrameHex(2, "02-AA-00-00-00-76", "192.0.2.76", "02-BB-00-00-00-01", "192.0.2.1");
        inject({g77, r78, g77, u79, p76});
        pc.startArpScan("192.0.2.120", "192.0.2.130");
        QVERIFY(end.wait(5000));
        // Four releases are expected: .77 twice, .76 once, and the one live host .128 inside the
        // swept range.
        QTRY_VERIFY_WITH_TIMEOUT(released.size() >= 4, 5000);
        QTest::qWait(1000);
        QStringList got;
        for (const Released &r : released)
            got << r.ip + ' ' + r.mac;
        QCOMPARE(got, QStringList({"192.0.2.77 02-AA-00-00-00-77", "192.0.2.77 02-AA-00-00-00-77",
                                   "192.0.2.76 02-AA-00-00-00-76", "192.0.2.128 " + hosts.value("192.0.2.128")}));
    }

    void captureHandleClosesWithItsLastUser()
    {
        PcapCommon pc;
        openOnSegment(pc);
        // Reopening the adapter must close the previous capture handle at once, leaving one packet
        // socket.
        QCOMPARE(packetSockets(), 1);
        openOnSegment(pc);
        QCOMPARE(packetSockets(), 1);  // the replaced handle closed at once

        QElapsedTimer clock;
        QList<Released> released;
        collect(pc, released, clock);
        QSignalSpy end(&pc, &PcapCommon::scanHostFinishedSig);
        clock.start();
        pc.startArpScan("192.0.2.1", "192.0.2.40");
        QTest::qWait(100);
        openOnSegment(pc);  // replaced while the sweep still uses the old one
        // A handle still used by a running sweep stays open until that sweep ends, so two sockets
        // exist for a while.
        QCOMPARE(packetSockets(), 2);
        QVERIFY(end.wait(5000));
        // The receiver lets go within about a second of the end.
        QTRY_COMPARE_WITH_TIMEOUT(packetSockets(), 1, 2500);
        QTRY_VERIFY_WITH_TIMEOUT(released.size() >= 7, 5000);
        // The sweep over .1 to .40 still reports .2 through .33, the seven live hosts in that
        // range, despite the reopen.
        QCOMPARE(released.first().ip, QString("192.0.2.2"));
        QCOMPARE(released.last().ip, QString("192.0.2.33"));

        // A failed open leaves no handle: the next sweep ends at once.
        QVERIFY(!pc.openAdapter("qvNoSuchIf0"));
        QCOMPARE(packetSockets(), 0);
        QSignalSpy progress(&pc, &PcapCommon::scanCurrentIpSig);
        pc.startArpScan("192.0.2.1", "192.0.2.40");
        QVERIFY(end.wait(1000));
        QCOMPARE(progress.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNetSweep)
#include "tst_net_sweep.moc"
