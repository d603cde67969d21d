// The CIP configuration operations against simulated devices (tools/devsim/eiptcp.py)
// in the simulated segment: each device has a namespace of its own.
#include <QtTest>

#include "config/cipsetting.h"
#include "support/testutil.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace {

const char *PcAddress = "192.0.2.1";
const char *Product = "Module X";
// Passed to each device as decimal text (300); the worker reports it back as four hex digits,
// which is why the expected signal argument is "012C".
const int Vendor = 0x012C;

// The environment variable QV_SEGMENT_SCRIPT, when set and non-empty, overrides the path compiled
// in under the same macro name.
QString segmentScript()
{
    const QByteArray env = qgetenv("QV_SEGMENT_SCRIPT");
    return env.isEmpty() ? QString(QV_SEGMENT_SCRIPT) : QString::fromLocal8Bit(env);
}

// Runs the segment script through bash and returns its trimmed standard output. A script that
// fails or takes longer than 20 s still yields whatever it printed, often nothing, so callers must
// treat a short answer as failure.
QString runSegment(const QStringList &args)
{
    QProcess p;
    p.start("bash", QStringList{segmentScript()} + args);
    p.waitForFinished(20000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Shortened wait times in milliseconds for most tests; init installs them before each test and
// cleanup restores the defaults. Tests that need a longer wait copy this and change one field, as
// splitRepliesReadWhole does with shortReply.
CipTimings fastTimings()
{
    CipTimings t;
    t.connect = 2000;
    t.registerWritten = 200;
    t.registerReply = 300;
    t.shortWritten = 200;
    t.shortReply = 300;
    t.longWritten = 600;
    t.longReply = 600;
    return t;
}

// Debug lines of the code under test (the test environment switches debug output off).
QMutex g_logMutex;
// Filled by the message handler, possibly from a worker thread, so every access holds g_logMutex;
// init clears it so each test sees only its own lines.
QStringList g_debugLines;
QtMessageHandler g_previousHandler = nullptr;

// Debug messages are always stored and are forwarded to the previous handler only when
// QV_TEST_DEBUG is set; every other message type is forwarded unchanged.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&g_logMutex);
        g_debugLines << message;
        // Read once, the first time a debug message arrives.
        static const bool show = qEnvironmentVariableIsSet("QV_TEST_DEBUG");
        if (!show)
            return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// Runs the previously installed filter first and then forces debug output on for the default
// category, where plain qDebug() calls land; without this the handler would never receive the
// lines tests look for.
void enableDefaultDebug(QLoggingCategory *category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0)
        category->setEnabled(QtDebugMsg, true);
}

} // namespace

// One simulated EtherNet/IP device: eiptcp.py in its own host namespace.
struct SimDevice
{
    QString ip;
    QString ns;
    QString ifname;
    QString eventsPath;
    std::unique_ptr<QProcess> process;

    // Reads the event file afresh on each call and parses one JSON object per non-blank line. A
    // missing file gives an empty list, so callers polling with QTRY see the count grow as the
    // device writes.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        QFile f(eventsPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QList<QJsonObject> events(const QString &name) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events())
            if (e.value("event").toString() == name)
                out << e;
        return out;
    }
    // Requests in arrival order: "Reg", "Unreg", or service/class/attribute of a
    // SendRRData request in hex ("0E/F5/3", "05/01").
    QStringList requests() const
    {
        QStringList out;
        for (const QJsonObject &e : events("enip_request")) {
            const QString command = e.value("command").toString();
            if (command == "RegisterSession") {
                out << "Reg";
            } else if (command == "UnRegisterSession") {
                out << "Unreg";
            } else if (command == "SendRRData") {
                // The service text loses its first two characters and the class is padded to two
                // upper-case hex digits: service "0x0E", class 245, attribute 3 give "0E/F5/3".
                QString r = e.value("service").toString().mid(2) + "/"
                            + QString("%1").arg(e.value("cls").toInt(), 2, 16, QChar('0')).toUpper();
                // The attribute is appended only when the event carries one, so class-level
                // requests such as the reset stay two-part, e.g. "05/01".
                if (!e.value("attribute").isNull())
                    r += "/" + QString::number(e.value("attribute").toInt(), 16).toUpper();
                out << r;
            } else {
                out << command;
            }
        }
        return out;
    }
};

class TestNetCip : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Last octet of the next device address. Each newAddress call uses it once, so no address is
    // handed out twice in a run.
    int nextHost = 10;
    int deviceCount = 0;
    // Devices started by the current test; cleanup stops each process and returns its host to
    // freeHosts.
    std::vector<std::unique_ptr<SimDevice>> devices;

    QString newAddress() { return QString("192.0.2.%1").arg(nextHost++); }

    // Host namespaces are kept between tests and reused with their address
    // (so the pc's neighbour cache stays right); only the device process is new.
    struct Host
    {
        QString ip;
        QString ns;
        QString ifname;
    };
    // freeHosts holds namespaces whose device has stopped and which can be reused. allHosts holds
    // every one ever made so cleanupTestCase can delete them. hostOf links a running device back
    // to the host it occupies.
    QList<Host> freeHosts;
    QList<Host> allHosts;
    QHash<SimDevice *, Host> hostOf;

    // Runs a command inside a network namespace and waits up to 10 s; the exit status is not
    // looked at.
    static void inNamespace(const QString &ns, const QStringList &command)
    {
        QProcess p;
        p.start("ip", QStringList{"netns", "exec", ns} + command);
        p.waitForFinished(10000);
    }

    static QString python()
    {
        // the system interpreter starts faster than version-manager shims
        return QFile::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
    }

    // Takes a free host or makes a new one, then starts the simulator there and waits for it to
    // print "ready". The device joins devices before that wait, so even on a nullptr return
    // cleanup still stops its process. knobs is JSON handed to the simulator as is.
    SimDevice *startDevice(int configControl, const QString &knobs = "{}")
    {
        Host host;
        if (!freeHosts.isEmpty()) {
            host = freeHosts.takeFirst();
            // Flushing and re-adding the host's own address leaves the reused interface with just
            // that address, whatever an earlier device did to it.
            inNamespace(host.ns, {"ip", "addr", "flush", "dev", host.ifname});
            inNamespace(host.ns, {"ip", "addr", "add", host.ip + "/24", "dev", host.ifname});
        } else {
            host.ip = newAddress();
            // The script answers with namespace and interface name separated by a space. Fewer
            // than two parts means it failed, and no host is recorded.
            const QStringList made = runSegment({"host", host.ip + "/24", "--ns"}).split(' ');
            if (made.size() < 2)
                return nullptr;
            host.ns = made.at(0);
            host.ifname = made.at(1);
            allHosts << host;
        }
        auto dev = std::make_unique<SimDevice>();
        dev->ip = host.ip;
        dev->ns = host.ns;
        dev->ifname = host.ifname;
        dev->eventsPath = dir.filePath(QString("events-%1.jsonl").arg(++deviceCount));
        // Every event file is remembered, even after its device stops, so tsharkDecodesFullRun can
        // compare all logged traffic with the capture.
        eventFiles << dev->eventsPath;
        dev->process = std::make_unique<QProcess>();
        // Stderr goes straight through to the test's own stderr, while stdout stays readable for
        // the ready line.
        dev->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dev->process->start("ip", {"netns", "exec", dev->ns, python(),
                                   QString(QV_SOURCE_DIR) + "/tools/devsim/eiptcp.py",
                                   "--ip", dev->ip, "--ifname", dev->ifname,
                                   "--name", "dev-" + dev->ip, "--vendor", QString::number(Vendor),
                                   "--product", Product, "--config-control", QString::number(configControl),
                                   "--knobs", knobs, "--events", dev->eventsPath});
        hostOf.insert(dev.get(), host);
        SimDevice *raw = dev.get();
        devices.push_back(std::move(dev));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // The wait ends on the ready line, after 10 s, or when the process exits early.
        while (!out.contains("ready") && t.elapsed() < 10000 && raw->process->state() != QProcess::NotRunning) {
            raw->process->waitForReadyRead(100);
            out += raw->process->readAllStandardOutput();
        }
        return out.contains("ready") ? raw : nullptr;
    }

    // Outcome of one operation: the names of the signals it emitted, with their
    // arguments, and how long the request took.
    struct Outcome
    {
        QStringList signalNames;
        QStringList args;
        qint64 constructMs = 0;
        qint64 operationMs = 0;
    };

    // The lambdas write into o by reference, so o must outlive w. With no context object each runs
    // in the emitting thread. Names are appended in emission order, so comparing with a single
    // expected name also catches extra or repeated signals.
    static void record(CIPSetting *w, Outcome &o)
    {
        QObject::connect(w, &CIPSetting::sigRespReset, [&o] { o.signalNames << "sigRespReset"; });
        QObject::connect(w, &CIPSetting::sigRespSetAdapterBootp, [&o] { o.signalNames << "sigRespSetAdapterBootp"; });
        QObject::connect(w, &CIPSetting::sigRespStaticToStatic, [&o] { o.signalNames << "sigRespStaticToStatic"; });
        QObject::connect(w, &CIPSetting::sigRespBootpToStatic, [&o](QString name, QString vid) {
            o.signalNames << "sigRespBootpToStatic";
            o.args << name << vid;
        });
        QObject::connect(w, &CIPSetting::sigRepAdapterVendorID, [&o](QString vid) {
            o.signalNames << "sigRepAdapterVendorID";
            o.args << vid;
        });
        QObject::connect(w, &CIPSetting::sigTimeout, [&o] { o.signalNames << "sigTimeout"; });
    }

    // Runs one operation on a fresh worker, then stops the worker and waits until it is gone.
    Outcome run(const QString &deviceIp, const std::function<void(CIPSetting *)> &request)
    {
        Outcome o;
        QElapsedTimer t;
        t.start();
        auto *w = new CIPSetting(PcAddress, deviceIp);
        o.constructMs = t.elapsed();
        record(w, o);
        t.restart();
        // The operation is timed as the duration of the emit, so the timing checks in other tests
        // rely on the request finishing inside it.
        request(w);
        o.operationMs = t.elapsed();
        // Deletion is observed through a QPointer. If the worker still exists after 5 s, an extra
        // name is appended so the caller's signal comparison fails.
        QPointer<CIPSetting> alive(w);
        emit w->sigStopThread();
        if (!QTest::qWaitFor([&] { return alive.isNull(); }, 5000))
            o.signalNames << "worker not deleted";
        return o;
    }

    // the 30-second job of realWaitBootpResetWithoutAnswer
    struct LongJob
    {
        // owner keeps the device beyond cleanup, which only stops entries in devices; device is
        // the pointer the test slot reads.
        std::unique_ptr<SimDevice> owner;
        SimDevice *device = nullptr;
        // context is moved to thread so that invokeMethod calls on it run there; outcome is
        // written by that thread and read only after done is set.
        QThread thread;
        QObject context;
        Outcome outcome;
        qint64 operationMs = 0;
        QAtomicInt done;
    } longJob;

    std::unique_ptr<QProcess> capture;
    QString capturePath;
    QStringList eventFiles;

    // True when a TCP connection to port 44818 opens within 2 s.
    static bool connects(const QString &ip)
    {
        QTcpSocket s;
        s.connectToHost(ip, 44818);
        return s.waitForConnected(2000);
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        QVERIFY(dir.isValid());
        QVERIFY(QFile::exists(QString(QV_SOURCE_DIR) + "/tools/devsim/eiptcp.py"));
        // Installed before any device or worker exists, so every debug line of the run passes
        // through recordMessage.
        g_previousHandler = qInstallMessageHandler(recordMessage);
        g_previousFilter = QLoggingCategory::installFilter(enableDefaultDebug);

        // The capture is optional: without tshark, capture stays null and tsharkDecodesFullRun
        // skips.
        if (!QStandardPaths::findExecutable("tshark").isEmpty()) {
            capturePath = dir.filePath("cip.pcapng");
            capture = std::make_unique<QProcess>();
            // Listens on the pc side interface, named by QV_PC_IF or else pc0, and keeps only
            // traffic to or from port 44818.
            capture->start("tshark", {"-i", qEnvironmentVariable("QV_PC_IF", "pc0"), "-f", "tcp port 44818", "-w",
                                      capturePath, "-q"});
            QByteArray err;
            // Waiting for the start line makes sure the first test's traffic is already captured.
            QVERIFY(QTest::qWaitFor([&] {
                err += capture->readAllStandardError();
                return err.contains("Capturing on");
            }, 15000));
        }

        // The 30-second job runs on a thread of its own beside the other tests;
        // only when the whole program runs (no test functions named).
        if (QCoreApplication::arguments().size() == 1) {
            // One argument means only the program name was given; naming a test function or
            // passing any option leaves the job unstarted. Default timings go in first so the
            // worker built next uses the real waits.
            CIPSetting::setTimings(CipTimings());
            longJob.device = startDevice(0, R"({"reset_silent": true})");
            QVERIFY(longJob.device);
            // Taken out of devices so the first cleanup neither stops this simulator nor hands its
            // host to freeHosts while the job still uses it.
            longJob.owner = std::move(devices.back());  // kept past the per-test clean-up
            devices.pop_back();
            longJob.thread.start();
            longJob.context.moveToThread(&longJob.thread);
            const QString ip = longJob.device->ip;
            // Set by the blocking call below, which creates the worker in the job thread and
            // returns only afterwards.
            CIPSetting *w = nullptr;
            // constructed before the next test changes the wait times
            QMetaObject::invokeMethod(&longJob.context, [&w, ip] { w = new CIPSetting(PcAddress, ip); },
                                      Qt::BlockingQueuedConnection);
            // Connected from this thread, but the lambdas run where the signals are emitted, which
            // is the job thread.
            record(w, longJob.outcome);
            // Queued to the job thread, this runs once that thread's event loop reaches it, while
            // later tests run. done is set only after the stop request, so waiters find a finished
            // worker.
            QMetaObject::invokeMethod(&longJob.context, [this, w] {
                QElapsedTimer clock;
                clock.start();
                emit w->sigReqSetAdapterBootp();
                longJob.operationMs = clock.elapsed();
                emit w->sigStopThread();
                longJob.done = 1;
            });
        }
    }

    void init()
    {
        // Every test starts with short wait times and without debug lines from earlier tests;
        // tests needing other times set them after this.
        CIPSetting::setTimings(fastTimings());
        QMutexLocker lock(&g_logMutex);
        g_debugLines.clear();
    }

    void cleanup()
    {
        // Each device gets 3 s to end after terminate and is killed otherwise. Its namespace stays
        // and goes back to freeHosts for the next startDevice.
        for (auto &dev : devices) {
            dev->process->terminate();
            if (!dev->process->waitForFinished(3000))
                dev->process->kill();
            dev->process->waitForFinished(1000);
            freeHosts << hostOf.take(dev.get());
        }
        devices.clear();
        // Default timings are restored so nothing after a test inherits its shortened waits.
        CIPSetting::setTimings(CipTimings());
    }

    void cleanupTestCase()
    {
        // The job can still be running if realWaitBootpResetWithoutAnswer was not reached or
        // stopped early; the wait result is ignored and the thread is stopped either way.
        if (longJob.thread.isRunning()) {
            (void)QTest::qWaitFor([&] { return longJob.done.loadAcquire() == 1; }, 40000);
            longJob.thread.quit();
            longJob.thread.wait();
        }
        if (longJob.owner) {
            longJob.owner->process->terminate();
            longJob.owner->process->waitForFinished(3000);
        }
        // tsharkDecodesFullRun may already have stopped the capture.
        if (capture && capture->state() != QProcess::NotRunning) {
            capture->terminate();
            capture->waitForFinished(10000);
        }
        // Namespaces are removed only here, since they are reused across tests.
        for (const Host &h : allHosts)
            runSegment({"delhost", h.ip});
    }

    // Every script through its outcomes. "requests" is what the device received,
    // "state" what its reset applied afterwards: none, bootp, static (same
    // address) or moved (took the written address).
    void operation_data()
    {
        // signal is the single expected signal or empty for none, args its arguments, and requests
        // the device's view in the form built by SimDevice::requests.
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("configControl");
        QTest::addColumn<QString>("knobs");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("state");

        const QStringList none;
        // reset
        QTest::newRow("reset accepted") << "reset" << 0 << "{}" << "sigRespReset" << none
                                        << QStringList{"Reg", "05/01", "Unreg"} << "static";
        QTest::newRow("reset refused") << "reset" << 0 << R"({"refuse": {"0x05": 12}})" << "sigTimeout" << none
                                       << QStringList{"Reg", "05/01"} << "none";
        QTest::newRow("reset silent") << "reset" << 0 << R"({"silent": ["0x05"]})" << "sigTimeout" << none
                                      << QStringList{"Reg", "05/01"} << "none";
        QTest::newRow("reset: no session") << "reset" << 0 << R"({"silent": ["register"]})" << "sigTimeout" << none
                                           << QStringList{"Reg"} << "none";
        QTest::newRow("reset: closed after register") << "reset" << 0 << R"({"close_after": 1})" << "sigTimeout"
                                                      << none << QStringList{"Reg"} << "none";
        QTest::newRow("reset: split reply") << "reset" << 0 << R"({"split": 4})" << "sigRespReset" << none
                                            << QStringList{"Reg", "05/01", "Unreg"} << "static";

        // switch to BOOTP
        const QStringList fromStatic{"Reg", "0E/F5/3", "10/F5/3", "05/01"};
        // From static the script reads the configuration control, writes it, then resets. When the
        // control already reads bootp or dhcp (configControl 1 or 2) the write is left out.
        const QStringList fromBootp{"Reg", "0E/F5/3", "05/01"};
        QTest::newRow("bootp from static") << "bootp" << 0 << "{}" << "sigRespSetAdapterBootp" << none << fromStatic
                                           << "bootp";
        QTest::newRow("bootp from bootp: only a reset") << "bootp" << 1 << "{}" << "sigRespSetAdapterBootp" << none
                                                        << fromBootp << "bootp";
        QTest::newRow("bootp from dhcp: like bootp") << "bootp" << 2 << "{}" << "sigRespSetAdapterBootp" << none
                                                     << fromBootp << "bootp";
        QTest::newRow("bootp: resets without answering") << "bootp" << 0 << R"({"reset_silent": true})"
                                                         << "sigRespSetAdapterBootp" << none << fromStatic << "bootp";
        QTest::newRow("bootp from bootp: resets without answering")
            << "bootp" << 1 << R"({"reset_silent": true})" << "sigTimeout" << none << fromBootp << "bootp";
        // An empty signal column means the operation ends without any signal, which is how a
        // refusal at this step shows.
        QTest::newRow("bootp: config read refused") << "bootp" << 0 << R"({"refuse": {"0x0E/0xF5/3": 8}})" << ""
                                                    << none << QStringList{"Reg", "0E/F5/3"} << "none";
        QTest::newRow("bootp: config read silent") << "bootp" << 0 << R"({"silent": ["0x0E/0xF5/3"]})"
                                                   << "sigTimeout" << none << QStringList{"Reg", "0E/F5/3"} << "none";
        QTest::newRow("bootp: write refused") << "bootp" << 0 << R"({"refuse": {"0x10/0xF5/3": 15}})" << "" << none
                                              << QStringList{"Reg", "0E/F5/3", "10/F5/3"} << "none";
        QTest::newRow("bootp: write silent") << "bootp" << 0 << R"({"silent": ["0x10"]})" << "sigTimeout" << none
                                             << QStringList{"Reg", "0E/F5/3", "10/F5/3"} << "none";
        QTest::newRow("bootp: reset refused") << "bootp" << 0 << R"({"refuse": {"0x05": 16}})" << "" << none
                                              << fromStatic << "none";
        QTest::newRow("bootp from bootp: reset refused") << "bootp" << 1 << R"({"refuse": {"0x05": 16}})" << ""
                                                         << none << fromBootp << "none";
        QTest::newRow("bootp: split replies") << "bootp" << 0 << R"({"split": 3})" << "sigRespSetAdapterBootp"
                                              << none << fromStatic << "bootp";

        // hold the current address as static
        const QStringList holdFull{"Reg", "0E/F5/3", "10/F5/3", "Reg", "0E/01/7", "0E/01/1", "05/01", "Unreg"};
        // holdFull opens a second session after the control write and reads the name (attribute 7)
        // and vendor (attribute 1) of class 01 before the reset. holdStatic is the path when the
        // control already reads static: no write and no second session.
        const QStringList holdStatic{"Reg", "0E/F5/3", "0E/01/7", "05/01", "Unreg"};
        // Product text and vendor ID expected as the two arguments of sigRespBootpToStatic; rows
        // where the name or vendor read fails expect an empty text in that place.
        const QStringList both{Product, "012C"};
        QTest::newRow("hold from bootp") << "hold" << 1 << "{}" << "sigRespBootpToStatic" << both << holdFull
                                         << "static";
        QTest::newRow("hold from dhcp") << "hold" << 2 << "{}" << "sigRespBootpToStatic" << both << holdFull
                                        << "static";
        // From static the vendor argument is empty, since holdStatic has no vendor read.
        QTest::newRow("hold from static") << "hold" << 0 << "{}" << "sigRespBootpToStatic"
                                          << QStringList{Product, ""} << holdStatic << "static";
        QTest::newRow("hold: config read silent") << "hold" << 1 << R"({"silent": ["0x0E/0xF5/3"]})"
                                                  << "sigTimeout" << none << QStringList{"Reg", "0E/F5/3"} << "none";
        // With the control read refused, the full path is taken even though the device is static.
        QTest::newRow("hold: config read refused, mode unknown")
            << "hold" << 0 << R"({"refuse": {"0x0E/0xF5/3": 8}})" << "sigRespBootpToStatic" << both << holdFull
            << "static";
        QTest::newRow("hold: write refused") << "hold" << 1 << R"({"refuse": {"0x10": 9}})" << "" << none
                                             << QStringList{"Reg", "0E/F5/3", "10/F5/3"} << "none";
        QTest::newRow("hold: write silent") << "hold" << 1 << R"({"silent": ["0x10"]})" << "sigTimeout" << none
                                            << QStringList{"Reg", "0E/F5/3", "10/F5/3"} << "none";
        QTest::newRow("hold: name silent") << "hold" << 1 << R"({"silent": ["0x0E/0x01/7"]})" << "sigTimeout"
                                           << none << QStringList{"Reg", "0E/F5/3", "10/F5/3", "Reg", "0E/01/7"}
                                           << "none";
        QTest::newRow("hold: name refused") << "hold" << 1 << R"({"refuse": {"0x0E/0x01/7": 20}})"
                                            << "sigRespBootpToStatic" << QStringList{"", "012C"} << holdFull
                                            << "static";
        QTest::newRow("hold: vendor silent") << "hold" << 1 << R"({"silent": ["0x0E/0x01/1"]})"
                                             << "sigRespBootpToStatic" << QStringList{Product, ""} << holdFull
                                             << "static";
        // the vendor reply comes during the reset's wait and must not pass for the reset's reply
        QTest::newRow("hold: late vendor reply, reset refused")
            << "hold" << 1 << R"({"delay": {"0x0E/0x01/1": 450}, "refuse": {"0x05": 12}})" << "" << none
            << QStringList(holdFull.mid(0, 7)) << "none";
        // holdFull.mid(0, 7) is everything up to and including the reset, without the closing
        // Unreg.
        QTest::newRow("hold: reset refused") << "hold" << 1 << R"({"refuse": {"0x05": 12}})" << "" << none
                                             << QStringList(holdFull.mid(0, 7)) << "none";
        QTest::newRow("hold: reset silent") << "hold" << 1 << R"({"silent": ["0x05"]})" << "sigTimeout" << none
                                            << QStringList(holdFull.mid(0, 7)) << "none";
        // holdStatic.mid(0, 4) ends with the reset: Reg, control read, name read, reset.
        QTest::newRow("hold from static: reset refused") << "hold" << 0 << R"({"refuse": {"0x05": 12}})" << ""
                                                         << none << QStringList(holdStatic.mid(0, 4)) << "none";
        QTest::newRow("hold: split replies") << "hold" << 1 << R"({"split": 5})" << "sigRespBootpToStatic" << both
                                             << holdFull << "static";

        // write a static configuration
        const QStringList staticFull{"Reg", "10/F5/3", "10/F5/5", "05/01", "Unreg"};
        // The static script writes the control and then the interface configuration (attribute 5)
        // before the reset; "moved" means the device came back on the written target address.
        QTest::newRow("static written") << "static" << 0 << "{}" << "sigRespStaticToStatic" << none << staticFull
                                        << "moved";
        QTest::newRow("static from bootp") << "static" << 1 << "{}" << "sigRespStaticToStatic" << none << staticFull
                                           << "moved";
        QTest::newRow("static: control refused") << "static" << 0 << R"({"refuse": {"0x10/0xF5/3": 9}})" << ""
                                                 << none << QStringList{"Reg", "10/F5/3"} << "none";
        QTest::newRow("static: control silent") << "static" << 0 << R"({"silent": ["0x10/0xF5/3"]})"
                                                << "sigTimeout" << none << QStringList{"Reg", "10/F5/3"} << "none";
        QTest::newRow("static: configuration refused") << "static" << 0 << R"({"refuse": {"0x10/0xF5/5": 9}})"
                                                       << "" << none << QStringList(staticFull.mid(0, 3)) << "none";
        QTest::newRow("static: configuration silent") << "static" << 0 << R"({"silent": ["0x10/0xF5/5"]})"
                                                      << "sigTimeout" << none << QStringList(staticFull.mid(0, 3)) << "none";
        QTest::newRow("static: reset refused") << "static" << 0 << R"({"refuse": {"0x05": 12}})" << "" << none
                                               << QStringList(staticFull.mid(0, 4)) << "none";
        // the device restarts at once; the session's end never reaches it
        QTest::newRow("static: resets without answering") << "static" << 0 << R"({"reset_silent": true})"
                                                          << "sigRespStaticToStatic" << none
                                                          << QStringList(staticFull.mid(0, 4)) << "moved";
        // counted as success although the device never took the configuration
        QTest::newRow("static: reset never answered") << "static" << 0 << R"({"silent": ["0x05"]})"
                                                      << "sigRespStaticToStatic" << none << staticFull << "none";
        QTest::newRow("static: split replies") << "static" << 0 << R"({"split": 3})" << "sigRespStaticToStatic"
                                               << none << staticFull << "moved";
        // The mask "255.255.0" has only three parts, so nothing reaches the device: the operation
        // ends in sigTimeout with an empty request list.
        QTest::newRow("static: address text invalid") << "static-bad" << 0 << "{}" << "sigTimeout" << none
                                                      << QStringList() << "none";

        // vendor ID on the constructor's connection
        QTest::newRow("vendor") << "vendor" << 0 << "{}" << "sigRepAdapterVendorID" << QStringList{"012C"}
                                << QStringList{"Reg", "0E/01/1", "Unreg"} << "none";
        QTest::newRow("vendor refused") << "vendor" << 0 << R"({"refuse": {"0x0E/0x01/1": 20}})" << "" << none
                                        << QStringList{"Reg", "0E/01/1"} << "none";
        QTest::newRow("vendor silent") << "vendor" << 0 << R"({"silent": ["0x0E"]})" << "sigTimeout" << none
                                       << QStringList{"Reg", "0E/01/1"} << "none";
        QTest::newRow("vendor: no session") << "vendor" << 0 << R"({"silent": ["register"]})" << "sigTimeout"
                                            << none << QStringList{"Reg"} << "none";
        QTest::newRow("vendor: split replies") << "vendor" << 0 << R"({"split": 6})" << "sigRepAdapterVendorID"
                                               << QStringList{"012C"} << QStringList{"Reg", "0E/01/1", "Unreg"}
                                               << "none";
    }
    void operation()
    {
        QFETCH(QString, op);
        QFETCH(int, configControl);
        QFETCH(QString, knobs);
        QFETCH(QString, signal);
        QFETCH(QStringList, args);
        QFETCH(QStringList, requests);
        QFETCH(QString, state);

        // Each row gets a fresh simulator process, set up by configControl and knobs, on a reused
        // or new host.
        SimDevice *dev = startDevice(configControl, knobs);
        QVERIFY(dev);
        // Only static rows need a target: an address no host holds yet, so the moved device and
        // the connect check cannot meet another device.
        const QString target = op.startsWith("static") ? newAddress() : QString();

        const Outcome o = run(dev->ip, [&](CIPSetting *w) {
            if (op == "reset")
                emit w->sigReqReset();
            else if (op == "bootp")
                emit w->sigReqSetAdapterBootp();
            else if (op == "hold")
                emit w->sigReqBootpToStatic();
            else if (op == "vendor")
                emit w->sigReqAdapterVendorID();
            else if (op == "static" || op == "static-bad") {
                // static-bad differs from static only in the mask text.
                w->setInterfaceConfiguration(target, op == "static" ? "255.255.255.0" : "255.255.0", "192.0.2.254",
                                             "0.0.0.0", "0.0.0.0");
                emit w->sigReqStaticToStatic();
            }
        });

        // An empty signal column must give no signal at all, not just no matching one.
        QCOMPARE(o.signalNames, signal.isEmpty() ? QStringList() : QStringList{signal});
        QCOMPARE(o.args, args);

        // what the device took
        QTRY_COMPARE_WITH_TIMEOUT(dev->requests(), requests, 3000);
        if (state == "none") {
            // a reset takes effect a moment after its reply
            if (requests.contains("05/01"))
                QTest::qWait(250);
            QCOMPARE(dev->events("reset_applied").size(), 0);
        } else {
            // Polled because the device applies the reset only after replying; exactly one must be
            // applied.
            QTRY_COMPARE_WITH_TIMEOUT(dev->events("reset_applied").size(), 1, 5000);
            const QJsonObject applied = dev->events("reset_applied").first();
            // Both "static" and "moved" expect static mode; they differ only in which address the
            // device took.
            QCOMPARE(applied.value("mode").toString(), state == "bootp" ? QString("bootp") : QString("static"));
            if (state == "static")
                QCOMPARE(applied.value("ip").toString(), dev->ip);
            if (state == "moved") {
                QCOMPARE(applied.value("ip").toString(), target);
                QCOMPARE(applied.value("mask").toString(), QString("255.255.255.0"));
                QCOMPARE(applied.value("gateway").toString(), QString("192.0.2.254"));
                // Shows the device really listens on the new address.
                QVERIFY(connects(target));
            }
        }

        if (op == "static" && requests.contains("10/F5/5")) {
            const QList<QJsonObject> set = dev->events("interface_config_set");
            if (!knobs.contains("0x10/0xF5/5")) {
                QCOMPARE(set.size(), 1);
                QCOMPARE(set.first().value("ip").toString(), target);
                QCOMPARE(set.first().value("name_server").toString(), QString("0.0.0.0"));
                QCOMPARE(set.first().value("name_server2").toString(), QString("0.0.0.0"));
            }
        }
        // Switching from static with no knob on the write must give exactly one control write, of
        // 1; hold rows below expect a write of 0.
        if (op == "bootp" && configControl == 0 && requests.contains("10/F5/3") && !knobs.contains("0x10")) {
            const QList<QJsonObject> set = dev->events("config_control_set");
            QCOMPARE(set.size(), 1);
            QCOMPARE(set.first().value("value").toInt(), 1);
        }
        if (op == "hold" && requests.contains("10/F5/3") && !knobs.contains("0x10")) {
            const QList<QJsonObject> set = dev->events("config_control_set");
            QCOMPARE(set.size(), 1);
            QCOMPARE(set.first().value("value").toInt(), 0);
        }
        if (op == "hold") {
            // the already-static path reads the name right after the mode
            QMutexLocker lock(&g_logMutex);
            // requests.value(2) is empty when fewer than three requests were made. The debug line
            // must appear exactly when the third request is the name read, which is the holdStatic
            // path.
            QCOMPARE(g_debugLines.contains("设备已是static模式"), requests.value(2) == "0E/01/7");
        }
    }

    // A refusal is a refusal whatever its status byte, with or without additional status.
    void refusedWithAnyStatus_data()
    {
        // The status text goes into the knob JSON as is. It is either a bare number or an array
        // whose first element is the status and the rest additional status words.
        QTest::addColumn<QString>("status");
        QTest::newRow("0x01") << "1";
        QTest::newRow("0x08") << "8";
        QTest::newRow("0x0C") << "12";
        QTest::newRow("0x1F with additional status") << "[31, 515, 4660]";
        QTest::newRow("0xFF") << "255";
    }
    void refusedWithAnyStatus()
    {
        QFETCH(QString, status);
        SimDevice *dev =
            startDevice(0, QString(R"({"refuse": {"0x05": %1, "0x0E/0x01/1": %1}})").arg(status));
        QVERIFY(dev);
        // A refused reset ends in sigTimeout, while a refused vendor read ends without any signal.
        // The device must log both refusals and apply no reset.
        Outcome reset = run(dev->ip, [](CIPSetting *w) { emit w->sigReqReset(); });
        QCOMPARE(reset.signalNames, QStringList{"sigTimeout"});
        Outcome vendor = run(dev->ip, [](CIPSetting *w) { emit w->sigReqAdapterVendorID(); });
        QCOMPARE(vendor.signalNames, QStringList());
        QCOMPARE(dev->events("enip_refused").size(), 2);
        QCOMPARE(dev->events("reset_applied").size(), 0);
    }

    // The device breaks the connection at one step of a script: it closes it,
    // resets it, or sends half the reply and closes. The step counts as
    // unanswered, the worker goes away cleanly, and the next operation works.
    void brokenConnectionAtEveryStep_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("configControl");
        QTest::addColumn<int>("at");  // index into the script's requests
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("signal");

        // What each step ends in when the connection closes there (the step and
        // all after it go unanswered), and when half its reply comes first (the
        // step is refused, later steps go unanswered). "" = ends without a signal.
        struct Script { const char *op; int cc; QStringList steps; QStringList closed; QStringList half; };
        // Five scripts of 2, 4, 7, 4 and 2 steps, each broken in three ways, give 57 rows. "close"
        // and "reset" both take the closed column.
        const QString T = "sigTimeout";
        const QList<Script> scripts{
            {"reset", 0, {"Reg", "05/01"}, {T, T}, {T, T}},
            // a reset that does not answer counts as done
            {"bootp", 0, {"Reg", "0E/F5/3", "10/F5/3", "05/01"}, {T, T, T, "sigRespSetAdapterBootp"}, {T, "", "", ""}},
            // after the vendor read the connection is gone, so the reset finds no one
            {"hold", 1, {"Reg", "0E/F5/3", "10/F5/3", "Reg", "0E/01/7", "0E/01/1", "05/01"}, {T, T, T, T, T, T, T},
             {T, T, "", T, T, T, ""}},
            {"static", 0, {"Reg", "10/F5/3", "10/F5/5", "05/01"}, {T, T, T, "sigRespStaticToStatic"}, {T, "", "", ""}},
            {"vendor", 0, {"Reg", "0E/01/1"}, {T, T}, {T, ""}},
        };
        // Row names count steps from 1. For example, "bootp: half at 2 0E/F5/3" expects the second
        // entry of the half list, an empty text.
        for (const Script &s : scripts)
            for (int i = 0; i < s.steps.size(); ++i)
                for (const char *how : {"close", "reset", "half"})
                    QTest::addRow("%s: %s at %d %s", s.op, how, i + 1, qPrintable(s.steps.at(i)))
                        << QString(s.op) << s.cc << i << QString(how)
                        << (QString(how) == "half" ? s.half : s.closed).at(i);
    }
    void brokenConnectionAtEveryStep()
    {
        QFETCH(QString, op);
        QFETCH(int, configControl);
        QFETCH(int, at);
        QFETCH(QString, how);
        QFETCH(QString, signal);

        // The knob's at is one-based, hence at + 1: row index 0 breaks at the simulator's first
        // request.
        SimDevice *dev = startDevice(configControl, QString(R"({"break": {"at": %1, "how": "%2"}})").arg(at + 1).arg(how));
        QVERIFY(dev);
        const Outcome o = run(dev->ip, [&](CIPSetting *w) {
            if (op == "reset")
                emit w->sigReqReset();
            else if (op == "bootp")
                emit w->sigReqSetAdapterBootp();
            else if (op == "hold")
                emit w->sigReqBootpToStatic();
            else if (op == "vendor")
                emit w->sigReqAdapterVendorID();
            else {
                w->setInterfaceConfiguration("192.0.2.250", "255.255.255.0", "192.0.2.254", "0.0.0.0", "0.0.0.0");
                emit w->sigReqStaticToStatic();
            }
        });
        QCOMPARE(o.signalNames, signal.isEmpty() ? QStringList() : QStringList{signal});
        // The simulator must log its break exactly once, and with the script cut short no reset
        // may be applied.
        QTRY_COMPARE_WITH_TIMEOUT(dev->events("enip_break").size(), 1, 3000);
        QCOMPARE(dev->events("reset_applied").size(), 0);

        // the device is still there and the next operation gets through
        const Outcome next = run(dev->ip, [](CIPSetting *w) { emit w->sigReqAdapterVendorID(); });
        QCOMPARE(next.signalNames, QStringList{"sigRepAdapterVendorID"});
        QCOMPARE(next.args, QStringList{"012C"});
    }

    // Replies cut into many small TCP segments are read whole, values intact.
    void splitRepliesReadWhole()
    {
        // A longer reply wait leaves room for the 30 ms pauses between the many reply pieces.
        CipTimings t = fastTimings();
        t.shortReply = 1000;
        CIPSetting::setTimings(t);
        SimDevice *dev = startDevice(1, R"({"split": 8, "split_delay_ms": 30})");
        QVERIFY(dev);
        const Outcome o = run(dev->ip, [](CIPSetting *w) { emit w->sigReqBootpToStatic(); });
        QCOMPARE(o.signalNames, QStringList{"sigRespBootpToStatic"});
        QCOMPARE(o.args, (QStringList{Product, "012C"}));
        // Every reply the device sent must carry status 0, so no step was refused along the way.
        for (const QJsonObject &e : dev->events("enip_reply"))
            QCOMPARE(e.value("status").toInt(), 0);
    }

    // The unconnected slot runs the same script and says why it stopped.
    void staticSlotLogsRefusedControl()
    {
        SimDevice *dev = startDevice(0, R"({"refuse": {"0x10/0xF5/3": 9}})");
        QVERIFY(dev);
        const Outcome o = run(dev->ip, [](CIPSetting *w) {
            w->setInterfaceConfiguration("192.0.2.200", "255.255.255.0", "192.0.2.254", "0.0.0.0", "0.0.0.0");
            // Called directly rather than through sigReqStaticToStatic. With the control write
            // refused no signal is emitted, and only the debug line tells why it stopped.
            w->onSetStaticToStatic();
        });
        QCOMPARE(o.signalNames, QStringList());
        QMutexLocker lock(&g_logMutex);
        QVERIFY(g_debugLines.contains("静态设置失败！"));
    }

    // No listener at the address: the constructor's connection fails, and so
    // does the operation's own; the vendor query uses the failed one.
    void deviceNotListening()
    {
        SimDevice *dev = startDevice(0);
        QVERIFY(dev);
        // Only the process stops; the namespace and its address remain.
        dev->process->terminate();
        QVERIFY(dev->process->waitForFinished(3000));
        // Both operations must end in sigTimeout, the vendor query included.
        Outcome reset = run(dev->ip, [](CIPSetting *w) { emit w->sigReqReset(); });
        QCOMPARE(reset.signalNames, QStringList{"sigTimeout"});
        Outcome vendor = run(dev->ip, [](CIPSetting *w) { emit w->sigReqAdapterVendorID(); });
        QCOMPARE(vendor.signalNames, QStringList{"sigTimeout"});
    }

    // Nobody at the address: both the constructor and the operation wait the
    // whole connection time.
    void unreachableDeviceWaitsTheConnectionTime()
    {
        CipTimings t = fastTimings();
        t.connect = 1500;
        CIPSetting::setTimings(t);
        // newAddress gives an address no host holds, so neither the constructor nor the operation
        // gets an answer.
        const Outcome o = run(newAddress(), [](CIPSetting *w) { emit w->sigReqSetAdapterBootp(); });
        QCOMPARE(o.signalNames, QStringList{"sigTimeout"});
        // 1400 rather than 1500 leaves slack for timer granularity. The 4000 upper bound on the
        // operation shows it waits about one connection time, not several.
        QVERIFY2(o.constructMs >= 1400, qPrintable(QString::number(o.constructMs)));
        QVERIFY2(o.operationMs >= 1400 && o.operationMs < 4000, qPrintable(QString::number(o.operationMs)));
    }

    // Real wait times: a silent reset is given up after the 1000 ms reply wait.
    void realWaitSilentReset()
    {
        CIPSetting::setTimings(CipTimings());
        SimDevice *dev = startDevice(0, R"({"silent": ["0x05"]})");
        QVERIFY(dev);
        const Outcome o = run(dev->ip, [](CIPSetting *w) { emit w->sigReqReset(); });
        QCOMPARE(o.signalNames, QStringList{"sigTimeout"});
        // At least the 1000 ms reply wait, and well under 2500, so connecting and anything else
        // add little.
        QVERIFY2(o.operationMs >= 1000 && o.operationMs < 2500, qPrintable(QString::number(o.operationMs)));
    }

    // An operation requested from a worker thread runs and reports there; the GUI
    // thread's event loop keeps running meanwhile.
    void workerThreadRequestLeavesGuiFree()
    {
        CipTimings t = fastTimings();
        // A 1000 ms reply wait makes the silent reset last long enough for the tick count below to
        // mean something.
        t.shortReply = 1000;
        CIPSetting::setTimings(t);
        SimDevice *dev = startDevice(0, R"({"silent": ["0x05"]})");
        QVERIFY(dev);

        QThread worker;
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        // The guard quits and joins the worker on every exit, including an early return from a
        // failed check, before context and the captured locals go away.
        auto stopWorker = qScopeGuard([&] {
            worker.quit();
            worker.wait();
        });

        QAtomicInt done(0);
        QThread *signalThread = nullptr;
        QPointer<CIPSetting> job;
        qint64 operationMs = 0;
        const QString ip = dev->ip;
        // The whole job runs in the worker thread, construction included. The direct connection
        // records which thread sigTimeout is emitted in.
        QMetaObject::invokeMethod(&context, [&] {
            auto *w = new CIPSetting(PcAddress, ip);
            job = w;
            QObject::connect(w, &CIPSetting::sigTimeout, w, [&] { signalThread = QThread::currentThread(); },
                             Qt::DirectConnection);
            QElapsedTimer clock;
            clock.start();
            emit w->sigReqReset();
            operationMs = clock.elapsed();
            emit w->sigStopThread();
            done = 1;
        });

        QElapsedTimer gap;
        gap.start();
        qint64 worstGap = 0;
        int ticks = 0;
        QTimer tick;
        tick.setInterval(10);
        // The 10 ms timer ticks only while this thread's event loop runs, which qWaitFor below
        // keeps turning.
        connect(&tick, &QTimer::timeout, [&] {
            worstGap = qMax(worstGap, gap.restart());
            ++ticks;
        });
        tick.start();
        QVERIFY(QTest::qWaitFor([&] { return done.loadAcquire() == 1; }, 10000));
        tick.stop();

        QCOMPARE(signalThread, &worker);
        QVERIFY2(operationMs >= 1000, qPrintable(QString::number(operationMs)));
        // At one tick per 10 ms, an operation of at least 1000 ms allows about 100 ticks. 40 or
        // more, with no gap of 300 ms, show the loop was not held up.
        QVERIFY2(ticks >= 40, qPrintable(QString::number(ticks)));
        QVERIFY2(worstGap < 300, qPrintable(QString::number(worstGap)));
        // stopped in the worker, the object goes there too
        QVERIFY(QTest::qWaitFor([&] { return job.isNull(); }, 5000));
    }

    // A worker deleted with its parent, never stopped, ends its thread first.
    void deletedWithParentWhileRunning()
    {
        SimDevice *dev = startDevice(0);
        QVERIFY(dev);
        auto *parent = new QObject;
        QPointer<CIPSetting> w = new CIPSetting(PcAddress, dev->ip, parent);
        // Still running when the parent is deleted, and sigStopThread is never emitted; the
        // QPointer shows the delete through the parent went through.
        QVERIFY(w->isRunning());
        delete parent;
        QVERIFY(w.isNull());
    }

    // tshark, capturing on the pc side since the start of the program, decodes
    // every request and reply the devices logged as EtherNet/IP (and CIP)
    // without a malformed-packet warning.
    void tsharkDecodesFullRun()
    {
        if (!capture)
            QSKIP("tshark not installed");
        // a full run of every operation, on top of what earlier tests sent
        struct Step { int cc; QString knobs; std::function<void(CIPSetting *)> request; };
        // A fresh address for the static step, so the device moves to an unused one.
        const QString newIp = newAddress();
        const QList<Step> steps{
            {0, "{}", [](CIPSetting *w) { emit w->sigReqReset(); }},
            {0, "{}", [](CIPSetting *w) { emit w->sigReqSetAdapterBootp(); }},
            {1, R"({"split": 5})", [](CIPSetting *w) { emit w->sigReqBootpToStatic(); }},
            {0, "{}", [newIp](CIPSetting *w) {
                 w->setInterfaceConfiguration(newIp, "255.255.255.0", "192.0.2.254", "0.0.0.0", "0.0.0.0");
                 emit w->sigReqStaticToStatic();
             }},
            {0, "{}", [](CIPSetting *w) { emit w->sigReqAdapterVendorID(); }},
        };
        for (const Step &step : steps) {
            SimDevice *dev = startDevice(step.cc, step.knobs);
            QVERIFY(dev);
            // Each step must emit exactly one signal; all of them are cases that succeed in
            // operation.
            QCOMPARE(run(dev->ip, step.request).signalNames.size(), 1);
        }
        // A short pause lets the last packets reach the capture before it stops.
        QTest::qWait(300);
        capture->terminate();
        QVERIFY(capture->waitForFinished(10000));

        // every message the devices logged, as "command session context req|rep"
        QSet<QString> logged;
        // A throwaway SimDevice reads each stored event file, including those of devices already
        // stopped.
        for (const QString &path : eventFiles) {
            SimDevice d;
            d.eventsPath = path;
            for (const QJsonObject &e : d.events()) {
                const QString name = e.value("event").toString();
                if (name == "enip_request") {
                    // Command names are mapped to EtherNet/IP encapsulation command codes so keys
                    // match tshark's numeric command field; an unlisted name maps to 0.
                    static const QHash<QString, int> codes{
                        {"RegisterSession", 0x65}, {"UnRegisterSession", 0x66}, {"SendRRData", 0x6F}};
                    // The session arrives as a JSON double and goes through qint64 so it prints
                    // without a decimal point, as tshark's value does.
                    logged << QString("%1 %2 %3 req")
                                  .arg(codes.value(e.value("command").toString()))
                                  .arg(qint64(e.value("session").toDouble()))
                                  .arg(e.value("context").toString());
                } else if (name == "enip_reply") {
                    // The reply starts with the little-endian encapsulation header: command (2
                    // bytes), length (2), session (4), status (4), then the 8-byte sender context
                    // at offset 12. Length is read only to get past it.
                    const QByteArray r = QByteArray::fromHex(e.value("reply").toString().toLatin1());
                    QDataStream in(r);
                    in.setByteOrder(QDataStream::LittleEndian);
                    quint16 command;
                    quint16 length;
                    quint32 session;
                    in >> command >> length >> session;
                    logged << QString("%1 %2 %3 rep").arg(command).arg(session).arg(QString(r.mid(12, 8).toHex()));
                }
            }
        }
        // More than 100 distinct messages shows the traffic of earlier tests is included as well.
        QVERIFY2(logged.size() > 100, qPrintable(QString::number(logged.size())));

        QProcess fields;
        // With occurrence=a each field lists all its values in a packet, comma-separated, and ';'
        // separates the fields. cip.sc is the CIP service field.
        fields.start("tshark", {"-r", capturePath, "-Y", "enip", "-T", "fields", "-E", "occurrence=a", "-E",
                                "separator=;", "-e", "tcp.srcport", "-e", "enip.command", "-e", "enip.session",
                                "-e", "enip.context", "-e", "cip.sc"});
        QVERIFY(fields.waitForFinished(120000));
        QSet<QString> decoded;
        int cipServices = 0;
        for (const QByteArray &line : fields.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> col = line.split(';');
            if (col.size() < 5)
                continue;
            const QList<QByteArray> commands = col.at(1).split(',');
            const QList<QByteArray> sessions = col.at(2).split(',');
            const QList<QByteArray> contexts = col.at(3).split(',');
            // Packets sent from port 44818 come from a device and count as replies.
            const char *direction = col.at(0) == "44818" ? "rep" : "req";
            // Base 0 accepts tshark's hex-prefixed values as well as decimal, so keys compare by
            // number, not by text form.
            for (int i = 0; i < commands.size(); ++i)
                decoded << QString("%1 %2 %3 %4")
                               .arg(commands.at(i).toInt(nullptr, 0))
                               .arg(sessions.value(i).toUInt(nullptr, 0))
                               .arg(QString(contexts.value(i)))
                               .arg(direction);
            if (!col.at(4).isEmpty())
                cipServices += col.at(4).split(',').size();
        }
        // Every logged message needs a decoded counterpart; extra decoded packets do not matter.
        QStringList missing;
        for (const QString &key : logged)
            if (!decoded.contains(key))
                missing << key;
        QVERIFY2(missing.isEmpty(), qPrintable("not decoded: " + missing.join(", ")));
        QVERIFY(cipServices > 100);

        // The verbose dissection is searched for both protocol names, for reassembly of the split
        // replies, and for any malformed or error report.
        QProcess verbose;
        verbose.start("tshark", {"-r", capturePath, "-V"});
        QVERIFY(verbose.waitForFinished(120000));
        const QByteArray text = verbose.readAllStandardOutput();
        QVERIFY(text.contains("EtherNet/IP (Industrial Protocol)"));
        QVERIFY(text.contains("Common Industrial Protocol"));
        QVERIFY(text.contains("Reassembled TCP Segments"));  // the split replies were split on the wire
        QVERIFY2(!text.contains("Malformed"), "tshark reports a malformed packet");
        QVERIFY(!text.contains("[Expert Info (Error"));
    }

    // Real wait times: a device that resets into BOOTP without answering counts
    // as switched once the 30000 ms reply wait has run out. The job was started
    // on a worker thread by initTestCase and has run beside the other tests.
    void realWaitBootpResetWithoutAnswer()
    {
        // Set only when initTestCase started the job, which happens only when the program runs
        // with no arguments.
        if (!longJob.device)
            QSKIP("run with the whole program");
        // Up to 40 s from here, on top of the time earlier tests already took, for the job to
        // finish.
        QVERIFY(QTest::qWaitFor([&] { return longJob.done.loadAcquire() == 1; }, 40000));
        QCOMPARE(longJob.outcome.signalNames, QStringList{"sigRespSetAdapterBootp"});
        // 3000 ms of slack above the reply wait covers connecting and scheduling.
        QVERIFY2(longJob.operationMs >= 30000 && longJob.operationMs < 33000,
                 qPrintable(QString::number(longJob.operationMs)));
        // value(0) yields an empty object when no reset was logged, so the mode check fails
        // instead of reading past the list.
        QCOMPARE(longJob.device->events("reset_applied").value(0).value("mode").toString(), QString("bootp"));
        // Stopping the thread here leaves cleanupTestCase nothing to wait for.
        longJob.thread.quit();
        longJob.thread.wait();
    }
};

QTEST_GUILESS_MAIN(TestNetCip)
#include "tst_net_cip.moc"
