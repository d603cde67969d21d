#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Helpers for tests that run in the simulated segment (tst_net_*).
namespace seg {

struct Host
{
    QString ns;
    QString ifname;
    QString mac;  // as the segment script prints it (aa:bb:...)
    bool ok = false;
    QString macText() const { return mac.toUpper().replace(':', '-'); }
};

// segment.sh host ADDR/P [--mac M] --ns  (a host with a namespace of its own)
Host addHost(const QString &cidr, const QString &mac = QString());
// segment.sh bare [--mac M]  (own namespace, interface without address)
Host addBare(const QString &mac = QString());
// Runs a command in namespace ns; returns its exit code (-1 when it did not end in time).
int nsRun(const QString &ns, const QStringList &command, QString *output = nullptr, int timeoutMs = 10000);
// Sends one UDP datagram from namespace ns: from fromIp:fromPort (0.0.0.0 binds to
// the interface ifname for broadcasts) to toIp:toPort.
bool sendUdp(const QString &ns, const QString &ifname, const QString &fromIp, quint16 fromPort,
             const QString &toIp, quint16 toPort, const QByteArray &data);

} // namespace seg

// One devsim process playing the given devices inside a namespace.
class DevSim
{
public:
    DevSim() = default;
    ~DevSim();
    DevSim(const DevSim &) = delete;
    DevSim &operator=(const DevSim &) = delete;

    // Starts devsim with --iface (so it manages the interface's addresses) and
    // waits for its "ready" event.
    bool start(const QString &ns, const QString &iface, const QJsonArray &devices, int timeoutMs = 10000);
    void stop();

    QList<QJsonObject> events() const;
    QList<QJsonObject> events(const QString &dev, const QString &event) const;
    // Spins the event loop until an event matches (or the time runs out).
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs,
                 QJsonObject *found = nullptr) const;
    bool waitForEvent(const QString &dev, const QString &event, int timeoutMs,
                      QJsonObject *found = nullptr) const;
    QString stderrText() const;

private:
    QTemporaryDir m_dir;
    QProcess *m_proc = nullptr;
    QString m_eventsPath;
};
