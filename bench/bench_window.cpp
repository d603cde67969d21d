// The main window at work, inside a simulated segment (bench/run-bench.sh).
//   bench_window --sweep   "开始搜索" over 192.0.2.1-254 with 20 devsim EtherNet/IP devices among
//                          60 live hosts: time to the last row, beside the model
//                          "sweep time + 400 ms per handed-over host"
//   bench_window --echo    online checks of a 250-row table: the GUI loop's worst delay
//                          (lateness of a 10 ms timer), threads and descriptors at their peak
#include "benchutil.h"

#include "app/mainwindow.h"
#include "app/tablewidgetitem.h"
#include "packet/pcapcommon.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Waits ms milliseconds inside a nested event loop, so timers, queued signals and the window keep
// running while the bench waits.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Calls done every 5 ms or so until it returns true, which gives true, or until more than
// timeoutMs have passed, which gives false. Callers here ignore the result, so a time-out just
// lets the bench go on.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        wait(5);
    }
    return true;
}

QString devsimPath()
{
    // QV_BENCH_DIR is a string literal that the preprocessor joins to the relative path.
    return QStringLiteral(QV_BENCH_DIR "/../tools/devsim/devsim.py");
}

// One devsim process per EtherNet/IP device, each in a namespace of its own so that each
// answers ARP with its own MAC.
struct Sim
{
    // The unique_ptr lets Sim be moved into the vector while keeping sole ownership of the
    // process.
    std::unique_ptr<QProcess> proc;
    // The file devsim writes its events to; startDevices waits for a "ready" entry in it.
    QString events;
};

// Every host, config and process is created first, and only then is each events file polled for up
// to 15 s, so the start-up waits overlap. A device that never reports ready costs its 15 s and is
// left running.
std::vector<Sim> startDevices(const QStringList &addresses, QTemporaryDir &dir)
{
    std::vector<Sim> sims;
    for (int i = 0; i < addresses.size(); ++i) {
        const Segment::Host h = Segment::addHost(addresses.at(i) + "/24", {"--ns"});
        const QString config = dir.filePath(QString("d%1.json").arg(i));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        // %1 appears twice and both take i; %2 is i as two hex digits, so i = 14 gives MAC byte
        // "0e".
        f.write(QString("{\"devices\": [{\"name\": \"e%1\", \"kind\": \"eip\", \"mac\": \"02-00-00-00-0e-%2\", "
                        "\"ip\": \"%3\", \"product_name\": \"EIP-%1\", \"tcp\": false}]}")
                    .arg(i)
                    .arg(i, 2, 16, QChar('0'))
                    .arg(h.address)
                    .toUtf8());
        f.close();
        Sim s;
        s.events = dir.filePath(QString("d%1.events").arg(i));
        s.proc.reset(new QProcess);
        // devsim runs inside the host's namespace and is bound to that namespace's interface.
        s.proc->start("ip", {"netns", "exec", h.ns, "python3", devsimPath(), "--config", config, "--events", s.events,
                             "--iface", h.ifname});
        sims.push_back(std::move(s));
    }
    for (Sim &s : sims) {
        waitUntil([&] {
            QFile f(s.events);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"ready\"");
        }, 15000);
    }
    return sims;
}

// Each process gets up to 3 s to exit after terminate.
void stopDevices(std::vector<Sim> &sims)
{
    for (Sim &s : sims) {
        s.proc->terminate();
        s.proc->waitForFinished(3000);
    }
}

int sweepBench()
{
    QTemporaryDir dir;
    // 20 devices and 40 plain hosts spread over the range
    QStringList devices, plain;
    // Addresses run .3, .7, … .239 (step 4); i % 3 == 0 picks 20 of the 60 as devices, the rest
    // become plain hosts.
    for (int i = 0; i < 60; ++i) {
        const QString a = QString("192.0.2.%1").arg(3 + i * 4);
        (i % 3 == 0 ? devices : plain) << a;
    }
    std::printf("setting up 20 EtherNet/IP devices and 40 plain hosts...\n");
    std::fflush(stdout);
    bench::addHosts(plain);
    std::vector<Sim> sims = startDevices(devices, dir);

    // The window is built inside the temporary directory, so files it writes relative to the
    // working directory land there.
    QDir::setCurrent(dir.path());
    MainWindow w;
    Ui::MainWindow *ui = w.form();
    int handedOver = 0;
    // Connected once for both runs; the count is reset at the start of each run.
    QObject::connect(w.packetEngine(), &PcapCommon::scanGetHostInfoSig, [&] { ++handedOver; });

    for (int run = 1; run <= 2; ++run) {
        ui->tableWidget->setRowCount(0);
        handedOver = 0;
        QElapsedTimer t;
        qint64 sweepEnd = -1, lastRow = -1;
        int rows = 0;
        // These connections capture this iteration's t, rows and sweepEnd by reference, so they
        // are removed at the end of the run and run 2 gets fresh ones.
        auto fin = QObject::connect(w.packetEngine(), &PcapCommon::scanHostFinishedSig, [&] { sweepEnd = t.elapsed(); });
        // rows counts rowsInserted signals, each of which may report several rows.
        auto rowConn = QObject::connect(ui->tableWidget->model(), &QAbstractItemModel::rowsInserted, [&] {
            ++rows;
            lastRow = t.elapsed();
        });
        ui->lineEditIPStart->setText("192.0.2.1");
        ui->lineEditIPEnd->setText("192.0.2.254");
        t.start();
        ui->pushButtonStartScan->click();
        // Stops once 20 rows and the sweep's end have both been seen, or after 120 s.
        waitUntil([&] { return rows >= 20 && sweepEnd >= 0; }, 120000);
        // The connections are still live here, so a late row still moves lastRow.
        wait(2000);  // nothing more
        QObject::disconnect(fin);
        QObject::disconnect(rowConn);
        // A sweep ending at 3000 ms with 20 hosts handed over gives 3000 + 20 × 400 = 11000 ms; a
        // ratio near 1.00 means the model fits.
        const qint64 model = sweepEnd + 400LL * handedOver;
        std::printf("run %d: sweep end %lld ms, hosts handed over %d, rows %d, last row at %lld ms; "
                    "model sweep + 400 ms x hosts = %lld ms (last row / model = %.2f)\n",
                    run, (long long)sweepEnd, handedOver, ui->tableWidget->rowCount(), (long long)lastRow,
                    (long long)model, model > 0 ? double(lastRow) / double(model) : 0.0);
        std::fflush(stdout);
    }
    stopDevices(sims);
    return 0;
}

int echoBench()
{
    QTemporaryDir dir;
    // 250 rows: 60 at live hosts, 190 at addresses nobody holds (each such check runs its 3 tries)
    QStringList live;
    // Live hosts take .2 to .61, which matches the first 60 table rows below.
    for (int i = 0; i < 60; ++i)
        live << QString("192.0.2.%1").arg(2 + i);
    std::printf("setting up 60 live hosts...\n");
    std::fflush(stdout);
    bench::addHosts(live);

    QDir::setCurrent(dir.path());
    MainWindow w;
    w.show();
    Ui::MainWindow *ui = w.form();
    // The baseline is read after the window exists but before any row is added.
    const int idleThreads = bench::threadCount(), idleFds = bench::openFds();
    for (int i = 0; i < 250; ++i) {
        // i is written as two uppercase hex bytes: i = 250 gives "02-00-00-00-00-FA".
        const QString mac = QString("02-00-00-00-%1-%2").arg(i / 256, 2, 16, QChar('0')).arg(i % 256, 2, 16, QChar('0')).toUpper();
        w.onAddANewDHCP({"BOOTP", "", "dev", mac});
        // Row addresses run .2 to .251, so the last 190 rows point at addresses no host holds.
        const QStringList record{QString("192.0.2.%1").arg(2 + i), "dev", mac, "固定IP启动", "", "0", ""};
        // Each of the first four items of row i gets its own column's text plus the whole record.
        for (int c = 0; c < 4; ++c)
            emit dynamic_cast<TableWidgetItem *>(ui->tableWidget->item(i, c))->sigSetItemData(record.at(c), record);
    }

    // a 10 ms timer; its lateness is the loop's delay
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed(), worst = 0, sum = 0, ticks = 0;
    int peakThreads = 0, peakFds = 0;
    QVector<qint64> late;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // Lateness is the gap beyond 10 ms, clamped at 0: ticks 23 ms apart give 13 ms.
        const qint64 l = std::max<qint64>(0, now - last - 10);
        last = now;
        late << l;
        worst = std::max(worst, l);
        sum += l;
        ++ticks;
        // Thread and descriptor peaks are sampled only on ticks, so a peak between two ticks is
        // not seen.
        peakThreads = std::max(peakThreads, bench::threadCount());
        peakFds = std::max(peakFds, bench::openFds());
    });
    probe.start(10);
    wait(16500);  // four online-check ticks
    probe.stop();
    std::sort(late.begin(), late.end());
    // The index stays below size because 0.99 × size < size; 1600 samples give element 1584 of the
    // sorted list.
    const qint64 p99 = late.isEmpty() ? 0 : late.at(int(late.size() * 0.99));
    int online = 0;
    for (int r = 0; r < ui->tableWidget->rowCount(); ++r)
        if (ui->tableWidget->item(r, 0)->data(Qt::DecorationRole).value<QIcon>().cacheKey() ==
            TableWidgetItem::onlineIcon().cacheKey())
            ++online;
    std::printf("250 rows (60 live): 10 ms timer over %lld ticks: worst lateness %lld ms, 99th percentile %lld ms, "
                "mean %.1f ms\n",
                (long long)ticks, (long long)worst, (long long)p99, ticks ? double(sum) / ticks : 0.0);
    std::printf("threads: %d idle, %d at peak; descriptors: %d idle, %d at peak; rows marked online: %d\n",
                idleThreads, peakThreads, idleFds, peakFds, online);
    // Removing all rows and waiting 4 s shows whether threads and descriptors fall back toward the
    // idle figures.
    ui->tableWidget->setRowCount(0);
    wait(4000);
    std::printf("after the rows are gone: threads %d, descriptors %d\n", bench::threadCount(), bench::openFds());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // "--echo" selects the echo bench; any other first argument, or none, runs the sweep.
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("--sweep");
    return mode == "--echo" ? echoBench() : sweepBench();
}
