// Echo checks at scale, inside a simulated segment (bench/run-bench.sh): one round
// of checks of 200 addresses (100 live hosts, 100 silent addresses) started at
// once, 3 tries each as the window uses them; time until every report is in, and
// the process's peak threads and open descriptors; fping on the same addresses.
#include "benchutil.h"

#include "packet/pingproc.h"
#include "platform/echoservice.h"
#include "support/segment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

// Starts one check per address with the chosen echo kind and waits until every address has
// reported or 20 s have passed. It then prints the timing, the result counts and the peak thread
// and descriptor counts above the starting figures.
void round(const QStringList &live, const QStringList &silent, EchoService::Kind kind, const char *label)
{
    EchoService::setPreferredKind(kind);
    const QStringList all = live + silent;
    QMap<QString, QString> result;
    QMap<QString, qint64> at;
    QList<PingProc *> procs;
    int peakThreads = bench::threadCount(), peakFds = bench::openFds();
    const int baseThreads = peakThreads, baseFds = peakFds;
    QElapsedTimer clock;
    clock.start();
    for (const QString &a : all) {
        // Each check makes 3 tries. The figure "started" covers both creating and starting all 200
        // checks.
        auto *p = new PingProc(a, 3);
        // Each report stores its text and arrival time, then schedules the check's deletion. The
        // check itself is the lambda's context, so the connection ends with it.
        QObject::connect(p, &PingProc::EchoReport, p, [&result, &at, &clock, a, p](QString t) {
            result.insert(a, t);
            at.insert(a, clock.elapsed());
            p->deleteLater();
        });
        procs << p;
    }
    for (PingProc *p : procs)
        p->start();
    const qint64 started = clock.elapsed();
    QEventLoop loop;
    QTimer sample;
    // Sampled every 10 ms, so a peak shorter than a tick can be missed. An address that never
    // reports reads as an empty string and counts as "other".
    QObject::connect(&sample, &QTimer::timeout, [&] {
        peakThreads = qMax(peakThreads, bench::threadCount());
        peakFds = qMax(peakFds, bench::openFds());
        if (result.size() == all.size() || clock.elapsed() > 20000)
            loop.quit();
    });
    sample.start(10);
    loop.exec();
    const qint64 allIn = clock.elapsed();
    QTimer::singleShot(300, &loop, &QEventLoop::quit);  // deferred deletions
    loop.exec();

    int ok = 0, out = 0, other = 0, liveOk = 0;
    qint64 lastLive = 0;
    for (const QString &a : all) {
        const QString t = result.value(a);
        ok += t == "OK";
        out += t == "OUT";
        other += t != "OK" && t != "OUT";
    }
    for (const QString &a : live) {
        liveOk += result.value(a) == "OK";
        // lastLive is the arrival time of the slowest live host. Silent addresses are left out of
        // it.
        lastLive = qMax(lastLive, at.value(a));
    }
    std::printf("%-16s start of 200 checks %4lld ms, all reports in %5lld ms (last live %4lld ms); "
                "OK %d (live %d/100), OUT %d, other %d; peak threads %d (+%d), peak fds %d (+%d); after: threads %d, fds %d\n",
                label, started, allIn, lastLive, ok, liveOk, out, other, peakThreads, peakThreads - baseThreads, peakFds,
                peakFds - baseFds, bench::threadCount(), bench::openFds());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Turns off every Qt debug category for the run.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    Segment::require();
    // Line buffering makes each round's line appear as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QStringList live, silent;
    // Addresses .10 to .109 get simulated hosts; .110 to .209 get no host at all.
    for (int i = 10; i < 110; ++i)
        live << QString("192.0.2.%1").arg(i);
    for (int i = 110; i < 210; ++i)
        silent << QString("192.0.2.%1").arg(i);
    QElapsedTimer setup;
    setup.start();
    bench::addHosts(live);
    std::printf("segment: 100 live hosts added in %lld ms; 100 silent addresses\n", setup.elapsed());

    round(live, silent, EchoService::Datagram, "datagram sockets");
    QThread::sleep(5);  // let the neighbour entries of the silent addresses fail
    round(live, silent, EchoService::Raw, "raw sockets");
    QThread::sleep(5);

    QElapsedTimer clock;
    clock.start();
    int rc = -1;
    // Runs fping with 2 retries and a 1000 ms timeout. Only its standard output is parsed: a line
    // counts when it ends in " is alive", and it counts as live when its first field is one of the
    // live addresses.
    const QString out = Segment::run("fping", QStringList {"-r", "2", "-t", "1000"} + live + silent, 60000, &rc);
    const qint64 took = clock.elapsed();
    int alive = 0, liveAlive = 0;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(" is alive")) {
            ++alive;
            liveAlive += live.contains(line.section(' ', 0, 0));
        }
    }
    std::printf("%-16s 200 addresses (-r 2 -t 1000, default 10 ms between targets): %5lld ms; alive %d (live %d/100)\n",
                "fping", took, alive, liveAlive);
    return 0;
}
