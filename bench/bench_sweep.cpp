// ARP sweep figures, inside a simulated segment (bench/run-bench.sh).
//   bench_sweep            pace of a 254-address sweep against n x 15 ms + 600 ms
//   bench_sweep --flood    the same sweep while another node floods the segment
//                          with non-ARP frames: hosts found against arp-scan without
//                          load, receiver thread CPU time, capture drops; with the
//                          ARP-only kernel filter and, for comparison, without it
#include "benchutil.h"

#include "packet/arpframe.h"
#include "packet/capturehandle.h"
#include "packet/packetjob.h"
#include "packet/pcapcommon.h"
#include "packet/receivepacketthread.h"
#include "packet/sendpacketthread.h"
#include "platform/capturedevice.h"
#include "support/segment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <unistd.h>
#include <pcap.h>

namespace {

// Figures are written here. main points it at a copy of the real standard output, while descriptor
// 1 goes to /dev/null.
FILE *g_out = stdout;

const QString First = "192.0.2.1";
const QString Last = "192.0.2.254";
constexpr int Count = 254;

// Spreads n addresses over .2 to at most .252. n = 20 gives .2, .14, .27, … .240.
QStringList hostAddresses(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString("192.0.2.%1").arg(2 + (i * 251) / n);
    return out;
}

// The same as a timed event-loop wait with 5 ms checks, but nothing is returned.
void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || t.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start(5);
    loop.exec();
}

// Runs the given number of full sweeps, each on a fresh PcapCommon, and records the time of every
// request through scanCurrentIpSig. It prints the time to the end signal against the model, the
// mean and largest gap between requests, and when the last host was released.
void paceRuns(const QMap<QString, QString> &hosts, const QString &pcMac, int runs)
{
    const double model = Count * SendPacketThread::RequestIntervalMs + SendPacketThread::EndWaitMs;
    std::fprintf(g_out, "sweep %s - %s (%d addresses), %d live hosts; model n x %d ms + %d ms = %.0f ms\n",
                qPrintable(First), qPrintable(Last), Count, int(hosts.size()), SendPacketThread::RequestIntervalMs,
                SendPacketThread::EndWaitMs, model);
    std::fprintf(g_out, "%-4s %10s %7s %14s %12s %16s %7s\n", "run", "sweep ms", "ratio", "mean gap ms", "max gap ms",
                "last release ms", "found");
    double sum = 0;
    for (int run = 1; run <= runs; ++run) {
        PcapCommon pc;
        // The process exits if the pc interface cannot be opened.
        if (!pc.openAdapter(Segment::pcInterface().toUtf8())) {
            std::fprintf(g_out, "cannot open %s\n", qPrintable(Segment::pcInterface()));
            std::exit(1);
        }
        pc.setLocalAddress("192.0.2.1", "255.255.255.0");
        // Gives the engine its own MAC through the slot before the sweep starts.
        pc.getSelfMacFinishedSlot(pcMac);
        QElapsedTimer clock;
        QList<qint64> requestAt;
        qint64 endAt = -1, lastRelease = -1;
        QSet<QString> found;
        QObject::connect(&pc, &PcapCommon::scanCurrentIpSig, [&](QString, int) { requestAt << clock.elapsed(); });
        QObject::connect(&pc, &PcapCommon::scanHostFinishedSig, [&] { endAt = clock.elapsed(); });
        QObject::connect(&pc, &PcapCommon::scanGetHostInfoSig, [&](QPair<QString, QString> h) {
            found << h.first;
            lastRelease = clock.elapsed();
        });
        clock.start();
        pc.startArpScan(First, Last);
        // Waits for the end signal and for as many distinct reported addresses as there are live
        // hosts, up to 30 s.
        waitUntil([&] { return endAt >= 0 && found.size() >= hosts.size(); }, 30000);
        waitUntil([] { return false; }, 600);  // let the receiver end
        double gapSum = 0, gapMax = 0;
        for (int i = 1; i < requestAt.size(); ++i) {
            const double g = double(requestAt[i] - requestAt[i - 1]);
            gapSum += g;
            gapMax = qMax(gapMax, g);
        }
        // The mean gap is the sum of the gaps over requests − 1: 254 requests give 253 gaps.
        const double meanGap = requestAt.size() > 1 ? gapSum / (requestAt.size() - 1) : 0;
        sum += double(endAt);
        std::fprintf(g_out, "%-4d %10lld %7.3f %14.2f %12.0f %16lld %4d/%d\n", run, endAt, double(endAt) / model, meanGap,
                    gapMax, lastRelease, int(found.size()), int(hosts.size()));
        std::fflush(g_out);
    }
    std::fprintf(g_out, "mean sweep %.0f ms, ratio to model %.3f\n", sum / runs, sum / runs / model);
}

QMap<QString, QString> arpScan()
{
    int rc = -1;
    const QString out = Segment::run("arp-scan", {"-I", Segment::pcInterface(), "-q", "-x", "-r", "2", "192.0.2.0/24"},
                                     60000, &rc);
    QMap<QString, QString> m;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QRegExp("\\s+"), Qt::SkipEmptyParts);
        if (f.size() >= 2)
            m.insert(f.at(0), Segment::macText(f.at(1)));
    }
    return m;
}

struct LoadRun
{
    QMap<QString, QString> found;
    qint64 sweepMs = 0;
    qint64 receiverCpuMs = 0;
    unsigned captured = 0;
    unsigned dropped = 0;
};

// The sweep's two threads on a handle of our own, with or without the ARP filter;
// hosts counted as the receiver reports them.
LoadRun sweepOnOwnHandle(bool arpFilter, const QString &pcMac)
{
    LoadRun r;
    char errbuf[CaptureDevice::ErrorBufferSize] = {};
    pcap *p = CaptureDevice::openLive(CaptureDevice::devicePrefix() + Segment::pcInterface().toUtf8(),
                                      PcapCommon::SnapLength, true, PcapCommon::ReadTimeoutMs, errbuf);
    if (!p) {
        std::fprintf(g_out, "open failed: %s\n", errbuf);
        std::exit(1);
    }
    auto handle = std::make_shared<CaptureHandle>(p, PcapCommon::ReadTimeoutMs);
    if (arpFilter && !handle->setArpOnlyFilter())
        std::fprintf(g_out, "filter refused\n");

    auto *sender = new SendPacketThread(handle, ARP_PACKET_SCAN, First, Last);
    // A dashed MAC text becomes 6 raw bytes: the dashes are dropped and the rest is hex-decoded.
    const QByteArray mac = QByteArray::fromHex(pcMac.toLatin1().replace('-', ""));
    ArpFrame *f = sender->requestFrame();
    f->setEthernetHeader(mac, QByteArray(6, '\xFF'), ArpFrame::EtherTypeArp);
    f->setArpHeader(1, ArpFrame::EtherTypeIpv4, ArpFrame::OpRequest, mac, "192.0.2.1", QByteArray(6, '\0'), QByteArray());
    f->assemble();
    auto *receiver = new ReceivePacketThread(handle, ARP_PACKET_SCAN);
    // The wait below needs this pointer to be null, which happens only once the receiver object
    // has been deleted.
    QPointer<ReceivePacketThread> receiverAlive(receiver);
    QElapsedTimer clock;
    bool ended = false;
    // The sender's end signal goes on to the receiver's scanHostFinishedSlot.
    QObject::connect(sender, &SendPacketThread::scanHostFinishedSig, receiver, &ReceivePacketThread::scanHostFinishedSlot);
    QObject::connect(sender, &SendPacketThread::scanHostFinishedSig, [&] {
        ended = true;
        r.sweepMs = clock.elapsed();
    });
    QObject::connect(receiver, &ReceivePacketThread::scanGetHostInfoSig,
                     [&](QPair<QString, QString> h) { r.found.insert(h.first, h.second); });
    QMap<QString, qint64> cpu;
    QTimer sampler;
    // Samples the CPU time of threads whose name begins with ReceivePacketTh every 20 ms. That is
    // the 15-character name Linux keeps. Each thread's largest sample is kept, so the figure seen
    // last before the thread exits still counts.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const auto now = bench::threadCpuMs("ReceivePacketTh");
        for (auto it = now.begin(); it != now.end(); ++it)
            cpu[it.key()] = qMax(cpu.value(it.key()), it.value());
    });
    sampler.start(20);
    clock.start();
    sender->start();
    receiver->start();
    waitUntil([&] { return ended && receiverAlive.isNull(); }, 30000);
    sampler.stop();
    for (qint64 v : cpu)
        r.receiverCpuMs += v;
    pcap_stat st {};
    // ps_recv and ps_drop are the packets received and dropped by the capture. Both stay 0 when
    // pcap_stats fails.
    if (pcap_stats(handle->raw(), &st) == 0) {
        r.captured = st.ps_recv;
        r.dropped = st.ps_drop;
    }
    return r;
}

// Takes an arp-scan baseline without load, then runs two sweeps without load and three while
// flood.py floods the segment. Each row counts the baseline hosts that the sweep found with the
// same MAC.
void floodRuns(const QMap<QString, QString> &hosts, const QString &pcMac, int rate)
{
    const QMap<QString, QString> baseline = arpScan();
    std::fprintf(g_out, "arp-scan without load: %d hosts (%s)\n", int(baseline.size()),
                baseline == hosts ? "exactly the live hosts" : "differs from the live hosts");
    const auto row = [&](const char *label, const LoadRun &r) {
        int same = 0;
        for (auto it = baseline.begin(); it != baseline.end(); ++it)
            same += r.found.value(it.key()) == it.value();
        std::fprintf(g_out, "%-34s found %2d/%d  sweep %5lld ms  receiver CPU %5lld ms  captured %8u  dropped %u\n", label,
                    same, int(baseline.size()), r.sweepMs, r.receiverCpuMs, r.captured, r.dropped);
        std::fflush(g_out);
    };
    row("no load, ARP filter", sweepOnOwnHandle(true, pcMac));
    row("no load, no filter", sweepOnOwnHandle(false, pcMac));

    // The flooder: a node of its own on the segment.
    int rc = -1;
    // The segment script's "bare" call prints a namespace and an interface. A non-zero status or
    // fewer than two words ends the process.
    const QStringList bare = Segment::run("bash", {qEnvironmentVariable("QV_SEGMENT_SCRIPT"), "bare"}, 30000, &rc)
                                 .split(QRegExp("\\s+"), Qt::SkipEmptyParts);
    if (rc != 0 || bare.size() < 2) {
        std::fprintf(g_out, "no flooder node\n");
        std::exit(1);
    }
    const int seconds = 20;
    QProcess flooder;
    flooder.start("ip", {"netns", "exec", bare.at(0), "python3", QString(QV_BENCH_DIR) + "/flood.py", bare.at(1),
                         QString::number(seconds), QString::number(rate)});
    flooder.waitForStarted();
    // Gives the flooder one second to get going before the first loaded sweep.
    waitUntil([] { return false; }, 1000);
    std::fprintf(g_out, "flood: %d non-ARP frames/s requested for %d s\n", rate, seconds);
    row("flood, ARP filter (as built)", sweepOnOwnHandle(true, pcMac));
    row("flood, no filter (for comparison)", sweepOnOwnHandle(false, pcMac));
    row("flood, ARP filter (again)", sweepOnOwnHandle(true, pcMac));
    flooder.waitForFinished(seconds * 1000 + 10000);
    std::fprintf(g_out, "flooder: %s", flooder.readAllStandardOutput().constData());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    Segment::require();
    const QStringList args = app.arguments();
    const bool flood = args.contains("--flood");
    // --rate N sets the flood's frames per second, 30000 by default. The check is > 0 because
    // index 0 is the program name.
    const int rate = args.indexOf("--rate") > 0 ? args.at(args.indexOf("--rate") + 1).toInt() : 30000;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());  // sysConfig.ini goes there
    // The sender writes a line per request to standard output; figures go to
    // the original standard output, the rest to /dev/null.
    const int keep = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    // g_out writes through the kept descriptor, line buffered so each figure line appears at once.
    g_out = fdopen(keep, "w");
    std::setvbuf(g_out, nullptr, _IOLBF, 0);

    // Twenty live hosts spread by hostAddresses, from .2 to .240.
    const QMap<QString, QString> hosts = bench::addHosts(hostAddresses(20));
    const QString pcMac = Segment::pcMacText();
    if (flood)
        floodRuns(hosts, pcMac, rate);
    else
        paceRuns(hosts, pcMac, 3);
    return 0;
}
