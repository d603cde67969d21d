/*
 * Drives the simulated segment through external processes. segment.sh creates hosts and
 * namespaces, ip netns exec runs commands inside them, and python3 sends UDP datagrams and runs
 * the devsim script. DevSim writes its device list to a JSON config file in its temporary
 * directory and starts devsim with it. After that it learns what happened only by rereading the
 * events file, where devsim appends one JSON object per line. stop, or destruction, ends the
 * process.
 */
#include "devsim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <cstdlib>

namespace {

QString segmentScript()
{
    const QByteArray env = qgetenv("QV_SEGMENT_SCRIPT");
    // QV_SEGMENT_SCRIPT in the environment takes precedence over the path compiled in.
    return env.isEmpty() ? QStringLiteral(QV_SEGMENT_SCRIPT) : QString::fromLocal8Bit(env);
}

seg::Host hostFrom(const QStringList &args)
{
    QProcess p;
    p.start("bash", QStringList{segmentScript()} + args);
    seg::Host h;
    // If the script fails or runs past 20 seconds, its stderr is logged and the returned Host
    // keeps ok false.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        qWarning() << "segment.sh" << args << p.readAllStandardError();
        return h;
    }
    // The output is read as space-separated namespace, interface name and MAC; fewer than three
    // fields leaves ok false.
    const QStringList parts = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().split(' ');
    if (parts.size() < 3)
        return h;
    h.ns = parts.at(0);
    h.ifname = parts.at(1);
    h.mac = parts.at(2);
    h.ok = true;
    return h;
}

// The system's interpreter when there is one: it starts in a fraction of the
// time a version-manager shim takes.
QString python()
{
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

} // namespace

seg::Host seg::addHost(const QString &cidr, const QString &mac)
{
    QStringList args{"host", cidr, "--ns"};
    if (!mac.isEmpty())
        args << "--mac" << mac;
    return hostFrom(args);
}

seg::Host seg::addBare(const QString &mac)
{
    QStringList args{"bare"};
    if (!mac.isEmpty())
        args << "--mac" << mac;
    return hostFrom(args);
}

int seg::nsRun(const QString &ns, const QStringList &command, QString *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ip", QStringList{"netns", "exec", ns} + command);
    // On timeout the process is killed, whatever it printed so far is still passed back, and the
    // result is -1; a crash also gives -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        if (output)
            *output = QString::fromLocal8Bit(p.readAll());
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool seg::sendUdp(const QString &ns, const QString &ifname, const QString &fromIp, quint16 fromPort,
                  const QString &toIp, quint16 toPort, const QByteArray &data)
{
    // The script takes from-address, from-port, to-address, to-port, hex payload and interface as
    // argv 1 to 6, and sets the interface option only when the from-address is 0.0.0.0.
    static const char *script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
        "if sys.argv[1]=='0.0.0.0': s.setsockopt(socket.SOL_SOCKET,25,sys.argv[6].encode())\n"
        "s.bind((sys.argv[1],int(sys.argv[2])))\n"
        "s.sendto(bytes.fromhex(sys.argv[5]),(sys.argv[3],int(sys.argv[4])))\n";
    // The payload travels as hex text so any byte values survive the command line; success means
    // exit code 0.
    return nsRun(ns, {python(), "-c", script, fromIp, QString::number(fromPort), toIp, QString::number(toPort),
                      QString::fromLatin1(data.toHex()), ifname})
        == 0;
}

DevSim::~DevSim()
{
    stop();
}

bool DevSim::start(const QString &ns, const QString &iface, const QJsonArray &devices, int timeoutMs)
{
    // Any running devsim is stopped first, so start can be called again on the same object.
    stop();
    const QString config = m_dir.filePath(QStringLiteral("config-%1.json").arg(quintptr(this)));
    m_eventsPath = m_dir.filePath(QStringLiteral("events-%1.jsonl").arg(quintptr(this)));
    // Removing the old events file keeps events from an earlier run from satisfying the wait for
    // "ready".
    QFile::remove(m_eventsPath);
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(QJsonObject{{"devices", devices}}).toJson());
    f.close();

    m_proc = new QProcess;
    m_proc->setProcessChannelMode(QProcess::SeparateChannels);
    m_proc->start("ip", {"netns", "exec", ns, python(), "-u", QStringLiteral(QV_DEVSIM), "--config", config,
                         "--events", m_eventsPath, "--iface", iface});
    if (!m_proc->waitForStarted(5000))
        return false;
    // A null dev matches events whose "dev" value is JSON null, so this waits for devsim's own
    // ready event rather than a device's.
    const bool ready = waitForEvent(QString(), "ready", timeoutMs);
    if (!ready)
        qWarning() << "devsim did not get ready:" << stderrText();
    return ready;
}

void DevSim::stop()
{
    // After the first stop m_proc is null, so a second call returns at once.
    if (!m_proc)
        return;
    if (m_proc->state() != QProcess::NotRunning) {
        // terminate lets devsim exit by itself; kill follows only if it has not ended within 5
        // seconds.
        m_proc->terminate();
        if (!m_proc->waitForFinished(5000)) {
            m_proc->kill();
            m_proc->waitForFinished(2000);
        }
    }
    // Stderr still in the pipe is logged before the QProcess is deleted, because it would be lost
    // with it.
    const QByteArray err = m_proc->readAllStandardError();
    if (!err.isEmpty())
        qWarning() << "devsim stderr:" << err;
    delete m_proc;
    m_proc = nullptr;
}

QString DevSim::stderrText() const
{
    return m_proc ? QString::fromLocal8Bit(m_proc->readAllStandardError()) : QString();
}

QList<QJsonObject> DevSim::events() const
{
    QList<QJsonObject> out;
    QFile f(m_eventsPath);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Each line is parsed on its own, so an empty or half-written last line is skipped and a read
    // during writing gives the events complete so far.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out << doc.object();
    }
    return out;
}

QList<QJsonObject> DevSim::events(const QString &dev, const QString &event) const
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = events();
    for (const QJsonObject &e : all) {
        const bool devOk = dev.isNull() ? e.value("dev").isNull() : e.value("dev").toString() == dev;
        if (devOk && e.value("event").toString() == event)
            out << e;
    }
    return out;
}

bool DevSim::waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs,
                     QJsonObject *found) const
{
    // Rereads the whole events file every 20 ms while spinning the event loop, and returns the
    // first match in file order. The deadline is checked only after a full pass, so at least one
    // pass always runs.
    QElapsedTimer t;
    t.start();
    for (;;) {
        const QList<QJsonObject> all = events();
        for (const QJsonObject &e : all) {
            if (match(e)) {
                if (found)
                    *found = e;
                return true;
            }
        }
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
}

bool DevSim::waitForEvent(const QString &dev, const QString &event, int timeoutMs, QJsonObject *found) const
{
    return waitFor(
        [&](const QJsonObject &e) {
            const bool devOk = dev.isNull() ? e.value("dev").isNull() : e.value("dev").toString() == dev;
            return devOk && e.value("event").toString() == event;
        },
        timeoutMs, found);
}
