#pragma once
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "devsim.h"

class AdapterConfig;
class MainWindow;
class QTableWidgetItem;

// Helpers for tests that drive the main window's device actions against devsim
// devices in the simulated segment.
namespace flow {

const char *const PcAddress = "192.0.2.1";

// An EtherNet/IP device for devsim; no ip means BOOTP mode.
QJsonObject eipDevice(const QString &name, const QString &mac, const QString &ip, const QJsonValue &vendor,
                      const QString &product, const QJsonObject &knobs = {});

// A devsim device in a namespace of its own.
struct Device
{
    seg::Host host;
    std::unique_ptr<DevSim> sim;
    QString name;
    QString ip;   // empty for a device that starts in BOOTP mode
    QString mac;  // AA-BB-... as the window writes it
    bool ok() const { return sim != nullptr; }
    // Events of this device named `event` (enip_request, bootp_reply, address, ...).
    int count(const QString &event) const;
};
Device startDevice(const QString &name, const QString &ip, const QJsonValue &vendor, const QString &product,
                   const QJsonObject &knobs = {});

// A window built with the given BOOTP/DHCP time-out setting (seconds; 0: none stored).
std::unique_ptr<MainWindow> openWindow(int timeoutSeconds);

QStringList recordOf(const QTableWidgetItem *item);
int rowOfMac(MainWindow &w, const QString &mac);
// Lists a fixed-IP device as the sweep would (ListIdentity probe); its row.
int addFixedRow(MainWindow &w, const Device &d);
// Waits until the responder has listed the BOOTP device; its row.
int waitBootpRow(MainWindow &w, const Device &d, int timeoutMs = 8000);

// Opens the IP settings dialog through `open` (double-click, menu) and runs `script`
// inside its modal loop, as the user would. Returns false when no dialog came up.
// A dialog the script left open is closed afterwards.
bool withDialog(MainWindow &w, const std::function<void()> &open,
                const std::function<void(AdapterConfig *)> &script);

// Threads of this process (echo and CIP workers come and go).
int threadCount();

// Records, in order, what the user sees of a running job: the wait dialog's texts
// ("text:..."), and the OK button turning "disabled" and "enabled".
class FormRecorder : public QObject
{
    Q_OBJECT
public:
    explicit FormRecorder(AdapterConfig *dialog);
    QStringList log;
    QStringList texts() const;

private:
    void poll();
    QPointer<AdapterConfig> m_dialog;
    QTimer m_timer;
    QString m_text;
    bool m_enabled = true;
};

} // namespace flow
