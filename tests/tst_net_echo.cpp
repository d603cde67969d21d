/*
 * Checks the ICMP echo check, `PingProc` driving a `Ping_Inst`, against live hosts, a missing host
 * and a router-fronted network in the simulated segment. `check` runs one `PingProc` on the event
 * loop, collecting every report text and the time to the first; `echoRequestsTo` counts echo
 * requests in frames captured on the segment. Tests with `_data` rows run twice, once per socket
 * kind: `useKind` selects the kind and `cleanup` restores the default. The reports are "OK" for an
 * answer, "ON" when a router answers unreachable and "OUT" after all tries go unanswered, and
 * fping serves as an outside reference.
 */
#include <QtTest>

#include "packet/ping_inst.h"
#include "packet/pingproc.h"
#include "platform/echoservice.h"
#include "support/segment.h"
#include "support/segmentcapture.h"
#include "support/testutil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <stdexcept>

namespace {

const char *const LiveHosts[] = {"192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13"};
const char *const Absent = "192.0.2.99";
const char *const BehindRouter = "198.51.100.7";

// `texts` collects every `EchoReport` and `ms` the time to the first one; it stays -1 if none
// came.
struct Outcome
{
    QStringList texts;
    qint64 ms = -1;
};

// Runs one check to its report (or until waitMs) on the GUI thread's event loop.
Outcome check(const QString &address, int tries, int waitMs = 6000)
{
    Outcome out;
    QElapsedTimer clock;
    auto *proc = new PingProc(address, tries);
    // Runs in `proc`'s context: it records the text and the first-report time, then schedules
    // `proc`'s deletion.
    QObject::connect(proc, &PingProc::EchoReport, proc, [&out, &clock, proc](QString text) {
        out.texts << text;
        if (out.ms < 0)
            out.ms = clock.elapsed();
        proc->deleteLater();
    });
    // The `QPointer` becomes null if the deferred deletion already ran during the waits. The
    // `delete` below therefore never frees `proc` twice, yet still removes a `proc` that never
    // reported.
    QPointer<PingProc> alive(proc);
    clock.start();
    proc->start();
    (void)QTest::qWaitFor([&] { return !out.texts.isEmpty(); }, waitMs);
    // Waiting 200 ms more lets a duplicate report show up in `texts`.
    QTest::qWait(200);  // a second report would show here
    delete alive.data();
    return out;
}

int echoRequestsTo(const QList<QByteArray> &frames, const QByteArray &dest)
{
    int n = 0;
    // A frame counts when it is at least 42 bytes (14 Ethernet, 20 IPv4, 8 ICMP) with ethertype
    // 0800 and protocol 1 at byte 23. It must also have the destination at bytes 30 to 33 and type
    // 8 at byte 34, which assumes a 20-byte IPv4 header.
    for (const QByteArray &f : frames)  // Ethernet, IPv4 ICMP, type 8
        if (f.size() >= 42 && f.mid(12, 2) == QByteArray::fromHex("0800") && f.at(23) == 1
                && f.mid(30, 4) == dest && f.at(34) == 8)
            ++n;
    return n;
}

} // namespace

class TestNetEcho : public QObject
{
    Q_OBJECT

    void kinds()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("datagram socket") << int(EchoService::Datagram);
        QTest::newRow("raw socket") << int(EchoService::Raw);
    }
    void useKind()
    {
        // `QFETCH` works only because each test that calls `useKind` has a `_data` that calls
        // `kinds`. The comparison confirms a fresh `EchoService` really takes the preferred kind.
        QFETCH(int, kind);
        EchoService::setPreferredKind(EchoService::Kind(kind));
        QCOMPARE(int(EchoService().kind()), kind);
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        Segment::require();
        for (const char *a : LiveHosts)
            Segment::addHost(QString(a) + "/24");
        Segment::router("192.0.2.254/24", "198.51.100.0/24");
    }
    void cleanup() { EchoService::setPreferredKind(EchoService::Any); }

    void liveHostAnswersFirstTry_data() { kinds(); }
    void liveHostAnswersFirstTry()
    {
        useKind();
        SegmentCapture wire;
        QVERIFY(wire.start(Segment::segmentNamespace(), "up0", "icmp"));
        const Outcome o = check(LiveHosts[0], 3);
        QCOMPARE(o.texts, QStringList {"OK"});
        QVERIFY2(o.ms < 1000, qPrintable(QString::number(o.ms)));
        QTest::qWait(300);
        // C000020A is 192.0.2.10. Exactly one request shows the first answer ended the check
        // without further tries.
        QCOMPARE(echoRequestsTo(wire.stop(), QByteArray::fromHex("C000020A")), 1);
    }

    void absentAddressTimesOutAfterThreeTries_data() { kinds(); }
    void absentAddressTimesOutAfterThreeTries()
    {
        useKind();
        // The local stack's own "host unreachable" (ARP failure) is no answer.
        const Outcome o = check(Absent, 3);
        QCOMPARE(o.texts, QStringList {"OUT"});
        // The window accepts three tries of about a second each.
        QVERIFY2(o.ms >= 2800 && o.ms <= 4500, qPrintable(QString::number(o.ms)));
    }

    void unreachableFromRouterIsOn_data() { kinds(); }
    void unreachableFromRouterIsOn()
    {
        useKind();
        SegmentCapture wire;
        QVERIFY(wire.start(Segment::segmentNamespace(), "up0", "icmp"));
        const Outcome o = check(BehindRouter, 3);
        QCOMPARE(o.texts, QStringList {"ON"});
        QVERIFY2(o.ms < 1000, qPrintable(QString::number(o.ms)));
        QTest::qWait(300);
        // C6336407 is 198.51.100.7. The router's unreachable reply ends the check after one
        // request.
        QCOMPARE(echoRequestsTo(wire.stop(), QByteArray::fromHex("C6336407")), 1);
    }

    void zeroTriesGiveNoReport()
    {
        // Zero tries emits nothing, so `check` waits the full 1.5 s and returns empty.
        const Outcome o = check(LiveHosts[0], 0, 1500);
        QVERIFY(o.texts.isEmpty());
    }

    void notADottedQuadStillReportsOnce_data() { kinds(); }
    void notADottedQuadStillReportsOnce()
    {
        useKind();
        // Goes to the all-ones address; whatever comes back, there is one report.
        const Outcome o = check("not an address", 3);
        QCOMPARE(o.texts.size(), 1);
        QVERIFY(o.texts.first() != "OK");
    }

    void reportFields_data() { kinds(); }
    void reportFields()
    {
        useKind();
        QList<PingReport> reports;
        // `doEcho` runs one try directly, and `ReportPending` has been emitted by the time it
        // returns, since all three reports are counted right after the loop.
        for (const char *address : {LiveHosts[1], BehindRouter, Absent}) {
            Ping_Inst inst(address, 1, std::make_unique<EchoService>());
            connect(&inst, &Ping_Inst::ReportPending, this, [&reports](PingReport r) { reports << r; });
            inst.doEcho();
        }
        QCOMPARE(reports.size(), 3);
        const PingReport &ok = reports.at(0);
        QCOMPARE(ok.errorCode, 0);
        QCOMPARE(ok.status, 0u);
        QCOMPARE(ok.address, QString(LiveHosts[1]));
        QCOMPARE(ok.replyAddress, QString(LiveHosts[1]));
        QCOMPARE(ok.dataSize, 32u);
        QCOMPARE(ok.ttl, uint8_t(64));
        QVERIFY(ok.roundTripTime < 1000);

        const PingReport &on = reports.at(1);
        QCOMPARE(on.errorCode, 0);
        // Status 11003 comes with the router's address as `replyAddress`, while `errorCode` stays
        // 0.
        QCOMPARE(on.status, 11003u);
        QCOMPARE(on.address, QString(BehindRouter));
        QCOMPARE(on.replyAddress, QString("192.0.2.254"));

        const PingReport &out = reports.at(2);
        // For the absent host, only `errorCode` is set, to 11010, and every other field is empty
        // or zero.
        QCOMPARE(out.errorCode, 11010);
        QCOMPARE(out.status, 0u);
        QVERIFY(out.address.isEmpty() && out.replyAddress.isEmpty());
        QCOMPARE(out.dataSize + out.roundTripTime + out.ttl, 0u);
    }

    void parallelChecksKeepTheirOwnAnswers_data() { kinds(); }
    void parallelChecksKeepTheirOwnAnswers()
    {
        useKind();
        QMap<QString, QString> results;
        QList<PingProc *> procs;
        QStringList addresses;
        for (const char *a : LiveHosts)
            addresses << a;
        for (int i = 1; i <= 4; ++i)
            addresses << QString("198.51.100.%1").arg(i);
        for (const QString &a : addresses) {
            auto *p = new PingProc(a, 3);
            connect(p, &PingProc::EchoReport, this, [&results, a](QString t) { results.insert(a, t); });
            procs << p;
        }
        for (PingProc *p : procs)
            p->start();
        // Eight checks run at once, and each result must match its own address, so answers are not
        // mixed between checks.
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), addresses.size(), 3000);
        for (const QString &a : addresses)
            QCOMPARE(results.value(a), QString(a.startsWith("192.") ? "OK" : "ON"));
        qDeleteAll(procs);
    }

    void deletingARunningCheckIsQuickAndSilent()
    {
        auto *proc = new PingProc(Absent, 3);
        QSignalSpy spy(proc, &PingProc::EchoReport);
        QStringList late;
        connect(proc, &PingProc::EchoReport, this, [&late](QString t) { late << t; });
        proc->start();
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        // Deleting a check with tries still pending must return within 500 ms, and no report may
        // follow during the next 3.5 s.
        delete proc;
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(3500);
        QVERIFY(late.isEmpty());
    }

    void misuseIsRefused()
    {
        PingProc proc(LiveHosts[0], 1);
        // Without a worker, `start` throws `std::runtime_error`.
        proc.bindInstance(nullptr);
        try {
            proc.start();
            QFAIL("start without a worker");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("You should Bind Ping Instance first"));
        }

        PingProc running(LiveHosts[0], 1);
        QSignalSpy spy(&running, &PingProc::EchoReport);
        running.start();
        QVERIFY(spy.wait(8000));
        auto *extra = new Ping_Inst(LiveHosts[0], 1, std::make_unique<EchoService>());
        // `bindInstance` throws before taking ownership, so the scoped pointer still frees
        // `extra`.
        QScopedPointer<Ping_Inst> owned(extra);  // refused, so still ours
        try {
            running.bindInstance(extra);
            QFAIL("bind to a running thread");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("You Can't bing Ping Instance to a running thread!"));
        }
    }

    void fpingAgrees()
    {
        const QStringList addresses {LiveHosts[0], LiveHosts[3], Absent, BehindRouter};
        int rc = -1;
        // fping with two retries and a 1000 ms timeout gives an independent list of which
        // addresses are alive.
        const QString out = Segment::run("fping", QStringList {"-r", "2", "-t", "1000"} + addresses, 30000, &rc);
        QSet<QString> alive;
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
            if (line.endsWith(" is alive"))
                alive << line.section(' ', 0, 0);
        QCOMPARE(alive, QSet<QString>({LiveHosts[0], LiveHosts[3]}));
        for (const QString &a : addresses) {
            const Outcome o = check(a, 3);
            QCOMPARE(o.texts.size(), 1);
            // A check reports "OK" exactly for the addresses fping saw alive, so "ON" for the
            // routed address counts as not alive.
            QCOMPARE(o.texts.first() == "OK", alive.contains(a));
        }
    }
};

QTEST_GUILESS_MAIN(TestNetEcho)
#include "tst_net_echo.moc"
