/*
 * Checks PcapCommon's address and sweep defaults, its MAC text parsing, its paced release of found
 * hosts, its adapter-open failure path and its range check, and checks SendPacketThread's request
 * count, pacing and stop path. initTestCase moves the working directory into a temporary folder,
 * so sysConfig.ini written by the code under test lands there. cleanupTestCase moves it back. The
 * collect handler gathers log lines into g_log so a test can count them. main turns on debug
 * logging before the tests run, because the counted lines are debug output.
 */
#include <QtTest>

#include "packet/arpframe.h"
#include "packet/packetjob.h"
#include "packet/pcapcommon.h"
#include "packet/sendpacketthread.h"
#include "protocols/sysconfig.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

// Filled by collect only while it is installed as the message handler. The test that reads it
// clears it first.
QStringList g_log;

// Ignores the type and context, so debug and warning lines alike are kept as plain text.
void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_log << msg;
}

} // namespace

class TestPcapCommon : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Restored in cleanupTestCase so later code sees the starting directory again.
    QString oldCwd;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        oldCwd = QDir::currentPath();
        // SysConfig resolves sysConfig.ini against the working directory, as the check at the end
        // of unknownAdapterFailsAfterTwoAttempts shows.
        QDir::setCurrent(dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(oldCwd); }

    void addressDefaults()
    {
        PcapCommon pc;
        QCOMPARE(pc.localIp(), QString("0.0.0.0"));
        QCOMPARE(pc.localMask(), QString("255.255.255.255"));
        QCOMPARE(pc.localMac(), QByteArray(6, '\0'));
        QVERIFY(!pc.isOpen());
        pc.setLocalAddress("192.0.2.1", "255.255.255.0");
        QCOMPARE(pc.localIp(), QString("192.0.2.1"));
        QCOMPARE(pc.localMask(), QString("255.255.255.0"));
        pc.setLocalAddress(QString("192.0.2.9"), QString("255.255.0.0"));
        QCOMPARE(pc.localIp(), QString("192.0.2.9"));
        QCOMPARE(pc.localMask(), QString("255.255.0.0"));
        // Empty strings are not stored as empty; both fields fall back to their defaults.
        pc.setLocalAddress("", "");
        QCOMPARE(pc.localIp(), QString("0.0.0.0"));
        QCOMPARE(pc.localMask(), QString("255.255.255.255"));
        // The field holds 15 characters.
        pc.setLocalAddress("1234567890123456789", "255.255.255.255");
        // Fifteen is enough for four three-digit parts and three dots, e.g. 255.255.255.255.
        QCOMPARE(pc.localIp(), QString("123456789012345"));
    }

    void sweepDefaults_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<QByteArray>("mask");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("class C") << QByteArray("192.168.1.23") << QByteArray("255.255.255.0")
                                 << "192.168.1.1" << "192.168.1.255";
        QTest::newRow("mask ignored") << QByteArray("172.16.5.20") << QByteArray("255.255.0.0")
                                      << "172.16.5.1" << "172.16.5.255";
        // With only two parts the third is empty, so the prefix becomes "10.0." and a dot and the
        // last number follow it.
        QTest::newRow("two parts") << QByteArray("10.0") << QByteArray("255.0.0.0") << "10.0..1" << "10.0..255";
        // With null byte arrays all three leading parts are empty, leaving only the dots and the
        // last number.
        QTest::newRow("no address") << QByteArray() << QByteArray() << "...1" << "...255";
    }
    void sweepDefaults()
    {
        QFETCH(QByteArray, ip);
        QFETCH(QByteArray, mask);
        PcapCommon pc;
        // This is the QByteArray overload; addressDefaults covers the const char* and QString
        // forms.
        pc.setLocalAddress(ip, mask);
        QTEST(pc.sweepStartDefault(), "first");
        QTEST(pc.sweepEndDefault(), "last");
    }

    // The text is split on '-' and each of the first six parts is read as hex into the matching
    // byte. Unreadable parts store 0, and bytes with no part keep their old value.
    void storesMac_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray zero(6, '\0');
        const QByteArray ones(6, '\x11');
        QTest::newRow("full") << "00-1A-2B-3C-4D-5E" << zero << QByteArray::fromHex("001A2B3C4D5E");
        QTest::newRow("lower case") << "aa-bb-cc-dd-ee-ff" << zero << QByteArray::fromHex("AABBCCDDEEFF");
        QTest::newRow("two parts keep the rest") << "AB-CD" << ones << QByteArray::fromHex("ABCD11111111");
        // The parts read as zz → 0, 0x10 → 0x10, 1ff → 0x1FF kept as its low byte 0xFF, x → 0, 7 →
        // 0x07 and 8 → 0x08.
        QTest::newRow("not hex stores 0") << "zz-0x10-1ff-x-7-8" << ones << QByteArray::fromHex("0010FF000708");
        QTest::newRow("parts after the sixth ignored") << "1-2-3-4-5-6-7-8" << zero << QByteArray::fromHex("010203040506");
        // The empty middle part stores 0. Only three parts are given, so bytes four to six keep
        // 0x11.
        QTest::newRow("empty part") << "01--03" << ones << QByteArray::fromHex("010003111111");
    }
    void storesMac()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        PcapCommon pc;
        // Seeds the MAC through the slot itself, so each row starts from a known value. The spy is
        // made afterwards, so this call is not counted.
        pc.getSelfMacFinishedSlot(before.toHex('-'));
        QCOMPARE(pc.localMac(), before);
        QSignalSpy spy(&pc, &PcapCommon::getSelfMacFinishedSig);
        pc.getSelfMacFinishedSlot(text);
        // Compared as spaced hex, so a mismatch prints readable bytes.
        QCOMPARE(pc.localMac().toHex(' '), after.toHex(' '));
        QCOMPARE(spy.count(), 1);
        // The signal passes on the text exactly as given, not the parsed bytes.
        QCOMPARE(spy.at(0).at(0).toString(), text);
    }

    // Hosts handed to scanGetHostInfoSlot are queued and emitted one per tick of about 400 ms, in
    // arrival order, however fast they arrive.
    void releasesOneHostPer400ms()
    {
        PcapCommon pc;
        QVector<qint64> at;
        QStringList order;
        QElapsedTimer clock;
        connect(&pc, &PcapCommon::scanGetHostInfoSig, this, [&](QPair<QString, QString> host) {
            at << clock.elapsed();
            order << host.first + ' ' + host.second;
        });
        QStringList expected;
        clock.start();
        // Ten hosts, .10 to .19, are scheduled 90 ms apart. All have arrived by 810 ms, well
        // before the queue drains.
        for (int i = 0; i < 10; ++i) {
            const QPair<QString, QString> host(QString("192.0.2.%1").arg(10 + i),
                                               QString("02-00-00-00-00-%1").arg(10 + i));
            expected << host.first + ' ' + host.second;
            // Arrive as queued signals would, spread over under a second.
            QTimer::singleShot(i * 90, &pc, [&pc, host] { pc.scanGetHostInfoSlot(host); });
        }
        // Eight seconds leaves room over the roughly four seconds that ten ticks need.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 10, 8000);
        QCOMPARE(order, expected);
        for (int i = 1; i < at.size(); ++i) {
            const qint64 gap = at[i] - at[i - 1];
            // 250 to 700 ms allows for timer jitter around the 400 ms tick.
            QVERIFY2(gap >= 250 && gap <= 700, qPrintable(QString("gap %1 ms").arg(gap)));
        }
        // At one host per 400 ms tick, the tenth is released near 10 × 400 = 4000 ms.
        QVERIFY2(at.last() >= 3500 && at.last() <= 5000, qPrintable(QString("last at %1 ms").arg(at.last())));
        // Never more than one per tick: nothing is left, nothing repeats.
        QTest::qWait(900);
        // A further 900 ms, over two ticks, adds no emission, so no host was sent twice.
        QCOMPARE(order.size(), 10);
    }

    void unknownAdapterFailsAfterTwoAttempts()
    {
        // Removing the file first means the err: and dev: values read below can only come from
        // this call.
        QFile::remove("sysConfig.ini");
        PcapCommon pc;
        g_log.clear();
        // The handler is swapped in only around openAdapter. The previous one is restored before
        // the checks, so their output is not collected.
        const QtMessageHandler old = qInstallMessageHandler(collect);
        const bool ok = pc.openAdapter("qvNoSuchIf0");
        qInstallMessageHandler(old);
        QVERIFY(!ok);
        QVERIFY(!pc.isOpen());
        // Two failure lines mean openAdapter tried twice before giving up.
        QCOMPARE(g_log.filter("Open live dev is error").size(), 2);
        // The chained filters keep lines holding both "devs:" and the NPF_-prefixed name. The
        // device list is logged once, not once per attempt.
        QCOMPARE(g_log.filter("devs:").filter("NPF_qvNoSuchIf0").size(), 1);
        QString err, dev;
        SysConfig::readValue("err:", err);
        SysConfig::readValue("dev:", dev);
        QCOMPARE(dev, QString("qvNoSuchIf0"));
        QVERIFY2(err.contains("qvNoSuchIf0"), qPrintable(err));
        // The file exists in the temporary folder because initTestCase made it the working
        // directory.
        QVERIFY(QFile::exists(QDir(dir.path()).filePath("sysConfig.ini")));
    }

    void sweepWithoutCaptureEndsAtOnce()
    {
        PcapCommon pc;
        QSignalSpy finished(&pc, &PcapCommon::scanHostFinishedSig);
        QSignalSpy progress(&pc, &PcapCommon::scanCurrentIpSig);
        // No adapter is open here, so there is no capture to sweep on.
        pc.startArpScan("192.0.2.1", "192.0.2.254");
        // Not inside the call: the caller sets its busy state first.
        QCOMPARE(finished.count(), 0);
        // The single finish arrives within 200 ms, with no address reported on the way.
        QVERIFY(finished.wait(200));
        QCOMPARE(finished.count(), 1);
        // The extra 100 ms shows that no second finish follows.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(progress.count(), 0);
    }

    // A range passes only when the end is strictly above the start as an unsigned 32-bit value, so
    // equal addresses fail. Parts above 255 are taken as 255.
    void checkIpRange_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("ok");
        QTest::newRow("equal") << "192.168.1.5" << "192.168.1.5" << false;
        QTest::newRow("across octet") << "10.0.0.255" << "10.0.1.0" << true;
        QTest::newRow("reversed") << "192.168.2.1" << "192.168.1.254" << false;
        QTest::newRow("normal") << "192.0.2.1" << "192.0.2.254" << true;
        QTest::newRow("unsigned compare") << "127.255.255.255" << "128.0.0.0" << true;
        QTest::newRow("end clamps to 255") << "10.0.0.250" << "10.0.0.300" << true;
    }
    void checkIpRange()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QTEST(PcapCommon::checkIpRange(start, end), "ok");
    }

    void senderCountMatchesRangeCheck_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // The count is end − start + 1 and 0 when the end is below the start. quint64 holds the
        // full-range count, which does not fit in 32 bits.
        QTest::addColumn<quint64>("count");
        QTest::newRow("three") << "192.168.1.1" << "192.168.1.3" << quint64(3);
        QTest::newRow("sweep /24") << "192.0.2.1" << "192.0.2.254" << quint64(254);
        // Qt's parser rejects "300"; the sender reads it as the range check does.
        QTest::newRow("end out of range") << "10.0.0.250" << "10.0.0.300" << quint64(6);
        QTest::newRow("end below start") << "10.0.0.5" << "10.0.0.1" << quint64(0);
        QTest::newRow("single") << "10.0.0.5" << "10.0.0.5" << quint64(1);
        QTest::newRow("everything") << "0.0.0.0" << "255.255.255.255" << (quint64(1) << 32);
    }
    void senderCountMatchesRangeCheck()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(quint64, count);
        QCOMPARE(SendPacketThread::requestCount(start, end), count);
    }

    // The sender's pacing and end path, with no capture to send on.
    void senderPacesAndEnds_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("three") << "192.168.1.1" << "192.168.1.3"
                               << QStringList {"192.168.1.1", "192.168.1.2", "192.168.1.3"};
        // 999 is read as 255, so only .253, .254 and .255 are requested.
        QTest::newRow("stops at the end it was given") << "10.0.0.253" << "10.0.0.999"
                               << QStringList {"10.0.0.253", "10.0.0.254", "10.0.0.255"};
    }
    void senderPacesAndEnds()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, addresses);
        auto *sender = new SendPacketThread(nullptr, ARP_PACKET_SCAN, start, end);
        // The frame is assembled before start(). No capture is open, so only the signals are
        // observed.
        sender->requestFrame()->assemble();
        QPointer<SendPacketThread> alive(sender);
        QStringList seen;
        QList<int> counts;
        QElapsedTimer clock;
        qint64 lastRequest = 0, endAt = 0;
        // Each request reports its address, in order, with the total number of requests for the
        // range.
        connect(sender, &SendPacketThread::scanCurrentIpSig, this, [&](QString ip, int num) {
            seen << ip;
            counts << num;
            lastRequest = clock.elapsed();
        });
        connect(sender, &SendPacketThread::scanHostFinishedSig, this, [&] { endAt = clock.elapsed(); });
        clock.start();
        sender->start();
        QTRY_VERIFY_WITH_TIMEOUT(endAt > 0, 5000);
        QCOMPARE(seen, addresses);
        // The number passed with each address is the range total, not a running index.
        QCOMPARE(counts, QList<int>() << addresses.size() << addresses.size() << addresses.size());
        const qint64 wait = endAt - lastRequest;
        // The finish comes after a wait of roughly 550 to 1100 ms following the last request.
        QVERIFY2(wait >= 550 && wait <= 1100, qPrintable(QString("end %1 ms after last request").arg(wait)));
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 2000);  // deletes itself once finished
    }

    void stopRequestSkipsTheRest()
    {
        auto *sender = new SendPacketThread(nullptr, ARP_PACKET_SCAN, "192.0.2.1", "192.0.2.254");
        sender->requestFrame()->assemble();
        PcapCommon pc;
        // Connected with the string-based macros: emitting sigStopScan from PcapCommon invokes the
        // sender's onForceQuit.
        connect(&pc, SIGNAL(sigStopScan()), sender, SLOT(onForceQuit()));
        int requests = 0;
        QElapsedTimer clock;
        qint64 stopAt = 0, endAt = 0;
        connect(sender, &SendPacketThread::scanCurrentIpSig, this, [&](QString, int) {
            // The stop is sent from the handler of the tenth request.
            if (++requests == 10) {
                stopAt = clock.elapsed();
                emit pc.sigStopScan();
            }
        });
        connect(sender, &SendPacketThread::scanHostFinishedSig, this, [&] { endAt = clock.elapsed(); });
        clock.start();
        sender->start();
        QTRY_VERIFY_WITH_TIMEOUT(endAt > 0, 5000);
        // A few requests may already be under way when the stop arrives, so up to 14 of the 254
        // are allowed.
        QVERIFY2(requests >= 10 && requests <= 14, qPrintable(QString::number(requests)));
        // After a stop, the sender still finishes after the same kind of wait as a full run.
        QVERIFY2(endAt - stopAt >= 550 && endAt - stopAt <= 1200, qPrintable(QString::number(endAt - stopAt)));
    }
};

int main(int argc, char **argv)
{
    // The attempts are counted from the debug log.
    qputenv("QT_LOGGING_RULES", "default.debug=true");
    // Timers and queued signals in the tests need this event-dispatching application object before
    // qExec.
    QCoreApplication app(argc, argv);
    TestPcapCommon t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_pcapcommon.moc"
