// Load on the main window, inside a simulated segment (bench/run-load.sh).
//   bench_load dhcp [SECONDS]   BOOTP/DHCP requests at 1,000/s from 200 MACs into the
//                               responder: rows, event-loop lateness, memory
//   bench_load maker [N]        N maker devices (500) answer one search: rows against
//                               the replies devsim sent
//   bench_load flood            a sweep while the segment carries ARP replies between
//                               other nodes and random datagrams to port 44818
//   bench_load day [SECONDS]    the 4-second online checks of 250 rows run back to
//                               back: threads, descriptors and memory per round
#include "benchutil.h"

#include "app/mainwindow.h"
#include "app/tablewidgetitem.h"
#include "packet/pcapcommon.h"
#include "packet/sendpacketthread.h"
#include "protocols/dhcpsetting.h"
#include "protocols/sysconfig.h"
#include "support/segment.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>
#include <cstdio>

namespace {

// Returns the resident set size in kB from the VmRSS line of /proc/self/status. "VmRSS:   123456
// kB" yields 123456. It returns -1 when the file cannot be opened or the line is absent.
long rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs a real event loop (deferred deletions included, as in the application)
// until done() holds or the time is up.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer check;
    // Checked every 5 ms, so the wait can overrun ms by up to one tick. The result is done()
    // evaluated again after the loop, which is false on timeout.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || t.elapsed() >= ms)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return done();
}

// Runs the event loop for ms milliseconds with a condition that never holds.
void spin(int ms)
{
    spinUntil([] { return false; }, ms);
}

// Lateness of a 10 ms timer on the GUI thread.
struct StallMeter
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    int over50 = 0;
    int over100 = 0;
    StallMeter()
    {
        // A precise timer keeps the 10 ms period itself tight, so the lateness measured comes from
        // the event loop.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            // Lateness is the time since the previous tick minus the period. Ticks at 0 and 73 ms
            // give 63 ms, which counts in over50 but not in over100. The first tick is measured
            // from start().
            const qint64 late = now - last - 10;
            last = now;
            worst = qMax(worst, late);
            over50 += late > 50;
            over100 += late > 100;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        worst = 0;
        over50 = over100 = 0;
        timer.start(10);
    }
};

QString source(const QString &rel)
{
    // Helper scripts are found relative to the parent of the benchmark source directory
    // QV_BENCH_DIR.
    return QString(QV_BENCH_DIR) + "/../" + rel;
}

// The window on the segment's pc adapter, settings in a scratch directory.
struct Window
{
    // Declared before w, so the window is destroyed before the scratch directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
    Window()
    {
        // The settings are written into the scratch directory, and the adapter name and address
        // are in place before the window is constructed.
        QDir::setCurrent(dir.path());
        SysConfig::writeValue("name", Segment::pcInterface());
        SysConfig::writeValue("ip", "192.0.2.1");
        w = std::make_unique<MainWindow>();
        w->show();
        // Lets the newly shown window run its start-up with the event loop turning.
        spin(300);
    }
};

// Floods the responder from a host in its own namespace for the given seconds and prints rows, RSS
// and the worst timer lateness every 10 s. The run passes only when the table ends with exactly
// one row per MAC, that is 200 rows with 200 distinct MACs.
int dhcpLoad(int seconds)
{
    Window win;
    MainWindow &w = *win.w;
    if (!w.responder()) {
        std::printf("no responder\n");
        return 1;
    }
    const Segment::Host client = Segment::addHost("192.0.2.60/24", {"--ns"});
    const int rate = 1000, macs = 200;
    StallMeter meter;
    meter.start();
    const long rss0 = rssKb();
    QProcess flood;
    // bootpflood.py runs inside the client's network namespace through ip netns exec. It takes the
    // interface, duration, rate and MAC count as arguments.
    flood.start("ip", {"netns", "exec", client.ns, "python3", source("bench/bootpflood.py"), client.ifname,
                       QString::number(seconds), QString::number(rate), QString::number(macs)});
    flood.waitForStarted();
    std::printf("requests: %d/s from %d MACs for %d s (half BOOTP, half DHCPDISCOVER)\n", rate, macs, seconds);
    std::printf("%6s %8s %9s %13s\n", "t s", "rows", "RSS kB", "worst late ms");
    QElapsedTimer t;
    t.start();
    long rssAt10 = -1;
    while (flood.state() != QProcess::NotRunning) {
        spin(10000);
        // The first reading after 10 s of flooding serves as the warmed-up reference in the final
        // RSS line.
        if (rssAt10 < 0)
            rssAt10 = rssKb();
        std::printf("%6lld %8d %9ld %13lld\n", t.elapsed() / 1000, w.form()->tableWidget->rowCount(), rssKb(),
                    meter.worst);
        std::fflush(stdout);
    }
    spin(1000);
    std::printf("flooder: %s", flood.readAllStandardOutput().constData());
    QTableWidget *tab = w.form()->tableWidget;
    QSet<QString> distinct;
    for (int r = 0; r < tab->rowCount(); ++r)
        distinct.insert(tab->item(r, 2) ? tab->item(r, 2)->text() : QString());
    std::printf("rows %d, distinct MACs %d (expected %d)\n", tab->rowCount(), int(distinct.size()), macs);
    std::printf("event loop: worst lateness of a 10 ms timer %lld ms; %d ticks later than 50 ms, %d later than 100 ms\n",
                meter.worst, meter.over50, meter.over100);
    std::printf("RSS: before %ld kB, after 10 s %ld kB, end %ld kB\n", rss0, rssAt10, rssKb());
    return tab->rowCount() == macs && int(distinct.size()) == macs ? 0 : 1;
}

// Writes a devsim config for count maker devices and waits for devsim's "ready" event. It then
// clicks the search button on the second tab and waits until the maker table stops growing. The
// run passes only when the row count and devsim's answered searches both equal count.
int makerLoad(int count)
{
    const Segment::Host host = Segment::addHost("192.0.2.70/24", {"--ns"});
    QTemporaryDir dir;
    QJsonArray devices;
    for (int i = 0; i < count; ++i) {
        QJsonObject d;
        d["name"] = QString("m%1").arg(i);
        d["kind"] = "maker";
        // The last two MAC bytes are the index in hex, so i = 300 gives 02-4D-00-00-01-2c.
        d["mac"] = QString("02-4D-00-00-%1-%2").arg(i >> 8, 2, 16, QChar('0')).arg(i & 0xFF, 2, 16, QChar('0'));
        d["ip"] = QString("10.%1.%2.1").arg(i >> 8).arg(i & 0xFF);
        devices.append(d);
    }
    const QString config = dir.filePath("makers.json"), events = dir.filePath("events.jsonl");
    QFile f(config);
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(QJsonObject{{"devices", devices}}).toJson());
    f.close();
    QProcess sim;
    sim.start("ip", {"netns", "exec", host.ns, "python3", source("tools/devsim/devsim.py"), "--config", config,
                     "--events", events, "--iface", host.ifname});
    auto eventLines = [&] {
        QFile e(events);
        if (!e.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        return e.readAll().split('\n');
    };
    // devsim's first event line must contain "ready" within 20 s. The window is built only after
    // that.
    if (!spinUntil([&] { return eventLines().value(0).contains("\"ready\""); }, 20000)) {
        std::printf("devsim did not start\n");
        return 1;
    }
    Window win;
    MainWindow &w = *win.w;
    w.form()->tabWidget->setCurrentIndex(1);
    int signalled = 0;
    // Counts each sigNewAdapter as one search reply received by the window.
    QObject::connect(w.makerProtocol(), &ModbusUdpScan::sigNewAdapter, &w, [&signalled] { ++signalled; });
    QElapsedTimer t;
    t.start();
    w.form()->pushButton_2->click();
    int lastRows = -1;
    qint64 settledAt = 0;
    // Samples every 250 ms and stops once the row count is non-zero and unchanged for more than 2
    // s, or after 15 s. settledAt is the time of the last change.
    while (t.elapsed() < 15000) {
        spin(250);
        const int rows = w.form()->tableWidget_2->rowCount();
        if (rows != lastRows) {
            lastRows = rows;
            settledAt = t.elapsed();
        } else if (rows > 0 && t.elapsed() - settledAt > 2000) {
            break;
        }
    }
    int answered = 0;
    double first = 0, last = 0;
    for (const QByteArray &line : eventLines()) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        // Only search events marked as answered count. first and last bound devsim's send times,
        // which are in seconds and printed as a spread in ms.
        if (e.value("event").toString() == "search" && e.value("answered").toBool()) {
            const double at = e.value("t").toDouble();
            first = answered ? qMin(first, at) : at;
            last = qMax(last, at);
            ++answered;
        }
    }
    std::printf("devsim sent its replies within %.0f ms; the window got %d search replies\n", (last - first) * 1000,
                signalled);
    QSet<QString> macs;
    QTableWidget *tab = w.form()->tableWidget_2;
    for (int r = 0; r < tab->rowCount(); ++r)
        macs.insert(tab->item(r, 8) ? tab->item(r, 8)->text() : QString());
    std::printf("maker devices %d: devsim answered %d searches; rows %d, distinct MACs %d; last row after %lld ms\n",
                count, answered, tab->rowCount(), int(macs.size()), settledAt);
    sim.terminate();
    sim.waitForFinished(5000);
    return tab->rowCount() == count && answered == count ? 0 : 1;
}

int floodLoad()
{
    QStringList live;
    // Twelve live hosts in steps of 17: .20, .37, … .207.
    for (int i = 0; i < 12; ++i)
        live << QString("192.0.2.%1").arg(20 + i * 17);
    QMap<QString, QString> hosts = bench::addHosts(live);
    const Segment::Host noisy = Segment::addHost("192.0.2.250/24", {"--ns"});  // live too: it answers ARP
    hosts.insert("192.0.2.250", noisy.macText);
    Window win;
    MainWindow &w = *win.w;
    w.form()->lineEditIPStart->setText("192.0.2.1");
    w.form()->lineEditIPEnd->setText("192.0.2.254");
    // The expected sweep time is 254 request intervals plus the end wait, both taken from the
    // sender's own constants.
    const double model = 254 * SendPacketThread::RequestIntervalMs + SendPacketThread::EndWaitMs;

    auto sweep = [&](const char *label) {
        QSet<QString> found;
        int reports = 0;
        QMetaObject::Connection c = QObject::connect(w.packetEngine(), &PcapCommon::scanGetHostInfoSig, &w,
                                                     [&](QPair<QString, QString> h) {
                                                         ++reports;
                                                         found.insert(h.first + " " + h.second);
                                                     });
        StallMeter meter;
        meter.start();
        QElapsedTimer t;
        t.start();
        w.form()->pushButtonStartScan->click();
        spinUntil([&] { return !w.isScanning(); }, 60000);
        const qint64 took = t.elapsed();
        // the host queue hands one host per 400 ms to the window
        spin(int(hosts.size()) * 2 * PcapCommon::HostReleaseIntervalMs + 1500);
        // Disconnecting after each sweep means the second sweep counts only its own reports.
        QObject::disconnect(c);
        QSet<QString> expected;
        for (auto it = hosts.begin(); it != hosts.end(); ++it)
            expected.insert(it.key() + " " + it.value());
        // found & expected counts the right address and MAC pairs. found - expected counts every
        // other pair, including a right address with a wrong MAC.
        const int right = int((found & expected).size());
        const int wrong = int((found - expected).size());
        std::printf("%-28s sweep %5lld ms (model %.0f ms)  live %d/%d found, %d others, %d reports, worst late %lld ms\n",
                    label, took, model, right, int(expected.size()), wrong, reports, meter.worst);
        std::fflush(stdout);
        return right == int(expected.size()) && wrong == 0;
    };
    bool ok = sweep("quiet segment");
    QProcess flood;
    const int seconds = 12;
    flood.start("ip", {"netns", "exec", noisy.ns, "python3", source("bench/noiseflood.py"), noisy.ifname,
                       QString::number(seconds), "5000", "2000", "192.0.2.1"});
    flood.waitForStarted();
    spin(500);
    // sweep() comes before && ok, so the second sweep runs even when the first one failed.
    ok = sweep("5000 ARP/s + 2000 UDP/s") && ok;
    flood.waitForFinished(seconds * 1000 + 10000);
    std::printf("flooder: %s", flood.readAllStandardOutput().constData());
    return ok ? 0 : 1;
}

// Fills 250 rows of the host table with cells directly, then runs onGetHostStatusTimer rounds back
// to back for the given seconds. It prints threads, descriptors and RSS per round, plus a
// least-squares RSS trend over the second half.
int dayLoad(int seconds)
{
    const int rows = 250, live = 25;
    QStringList liveAddresses;
    for (int i = 0; i < live; ++i)
        liveAddresses << QString("192.0.2.%1").arg(2 + i * 10);
    bench::addHosts(liveAddresses);
    Window win;
    MainWindow &w = *win.w;
    QTableWidget *t = w.form()->tableWidget;
    t->setRowCount(rows);
    int reports = 0;
    QVector<int> state(rows, -1);
    for (int r = 0; r < rows; ++r) {
        // every tenth row answers; the rest are silent addresses
        const QString ip = QString("192.0.2.%1").arg(2 + r);
        const QStringList record{ip, "dev", QString("02-00-00-00-%1-%2").arg(r >> 8, 2, 10, QChar('0')).arg(r & 0xFF, 2, 16, QChar('0')),
                                 "固定IP启动", QString(), "0", "012C"};
        // Each row gets four cells, and every cell carries the whole record as its tool tip.
        for (int c = 0; c < 4; ++c) {
            auto *cell = new TableWidgetItem;
            cell->setData(Qt::ToolTipRole, record);
            cell->setText(record.value(c));
            t->setItem(r, c, cell);
            if (c == 0)
                QObject::connect(cell, &TableWidgetItem::sigSetStatus, cell, [&reports, &state, r](int s) {
                    ++reports;
                    state[r] = s;
                });
        }
    }
    spin(500);
    std::printf("before the first round: threads %d, fds %d, RSS %ld kB\n", bench::threadCount(), bench::openFds(),
                rssKb());
    std::printf("%d rows (%d answer echo, the rest never do), rounds of onGetHostStatusTimer back to back "
                "(each waits for all its checks) for %d s\n", rows, live, seconds);
    std::printf("%6s %8s %8s %6s %9s %8s\n", "round", "t s", "threads", "fds", "RSS kB", "online");
    QElapsedTimer clock;
    clock.start();
    int round = 0;
    long rssFirst = -1, rssLast = -1;
    int fdsFirst = -1, fdsLast = -1, thrFirst = -1, thrLast = -1;
    int roundsAfterWarmup = 0;
    QVector<double> rssSeries;
    while (clock.elapsed() < seconds * 1000LL) {
        // every check of the round has reported before the next round starts
        const int want = (round + 1) * rows;
        w.onGetHostStatusTimer();
        spinUntil([&] { return reports >= want; }, 20000);
        spin(50);  // let finished checks be released
        ++round;
        const int online = int(state.count(1));
        const long rss = rssKb();
        const int fds = bench::openFds(), thr = bench::threadCount();
        // Round 3 is taken as the end of warm-up, and the "first" figures come from it.
        if (round == 3) {
            rssFirst = rss;
            fdsFirst = fds;
            thrFirst = thr;
            roundsAfterWarmup = 0;
        }
        ++roundsAfterWarmup;
        rssLast = rss;
        rssSeries << double(rss);
        fdsLast = fds;
        thrLast = thr;
        if (round <= 3 || round % 5 == 0)
            std::printf("%6d %8.1f %8d %6d %9ld %8d\n", round, clock.elapsed() / 1000.0, thr, fds, rss, online);
        std::fflush(stdout);
    }
    // The mean time per round, including its waits.
    const double perRound = double(clock.elapsed()) / round;
    spin(10000);
    std::printf("10 s after the last round: threads %d, fds %d, RSS %ld kB\n", bench::threadCount(), bench::openFds(),
                rssKb());
    std::printf("rounds %d (%.0f ms each, %d echo checks); threads %d -> %d, fds %d -> %d, RSS %ld -> %ld kB "
                "from round 3 to the end\n", round, perRound, round * rows, thrFirst, thrLast, fdsFirst, fdsLast,
                rssFirst, rssLast);
    // Trend over the second half of the run (the first half fills the plateau
    // of checks in flight), by least squares.
    const int from = rssSeries.size() / 2;
    // slope = (n·Σxy − Σx·Σy) / (n·Σx² − (Σx)²) in kB per round, with the round index as x. RSS
    // values of 100, 102 and 104 at i = 4, 5, 6 give 12/6 = 2 kB per round.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = from; i < rssSeries.size(); ++i) {
        n += 1;
        sx += i;
        sy += rssSeries.at(i);
        sxx += double(i) * i;
        sxy += i * rssSeries.at(i);
    }
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    // Eight hours at one round every 4 s gives 7200 rounds.
    const int dayRounds = 8 * 3600 / 4;
    std::printf("RSS trend over the second half: %.2f kB/round -> %.1f MB over a day's %d rounds (linear)\n", slope,
                slope * dayRounds / 1024.0, dayRounds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Segment::require();
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The defaults are 60 s, 500 devices and 120 s. Any other mode prints the usage and returns 2.
    if (mode == "dhcp")
        return dhcpLoad(args.value(1, "60").toInt());
    if (mode == "maker")
        return makerLoad(args.value(1, "500").toInt());
    if (mode == "flood")
        return floodLoad();
    if (mode == "day")
        return dayLoad(args.value(1, "120").toInt());
    std::printf("usage: bench_load dhcp|maker|flood|day [N]\n");
    return 2;
}
