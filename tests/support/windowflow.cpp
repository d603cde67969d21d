/*
 * Helpers that run the main window against simulated devices. startDevice creates a segment host
 * and runs a devsim playing one device of kind "eip" on it. openWindow prepares the settings file
 * and shows a MainWindow. The row helpers find a device's table row by the MAC stored in the first
 * cell's tooltip record. withDialog runs a script against the AdapterConfig dialog while its modal
 * loop runs, and FormRecorder logs changes to that dialog's button and wait view.
 */
#include "windowflow.h"

#include "app/mainwindow.h"
#include "config/adapterconfig.h"
#include "config/updatewaitview.h"
#include "protocols/sysconfig.h"
#include "ui_adapterconfig.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace flow {

QJsonObject eipDevice(const QString &name, const QString &mac, const QString &ip, const QJsonValue &vendor,
                      const QString &product, const QJsonObject &knobs)
{
    QJsonObject o{{"name", name}, {"kind", "eip"}, {"mac", mac}, {"vendor", vendor}, {"product_name", product},
                  {"knobs", knobs}};
    // An empty ip leaves the key out, so the device has no fixed address.
    if (!ip.isEmpty())
        o.insert("ip", ip);
    return o;
}

int Device::count(const QString &event) const
{
    return sim ? sim->events(name, event).size() : 0;
}

Device startDevice(const QString &name, const QString &ip, const QJsonValue &vendor, const QString &product,
                   const QJsonObject &knobs)
{
    Device d;
    d.name = name;
    d.ip = ip;
    // With no ip the host gets an interface without an address; if the host fails, a Device
    // without a simulation is returned.
    d.host = ip.isEmpty() ? seg::addBare() : seg::addHost(ip + "/24");
    if (!d.host.ok)
        return d;
    d.mac = d.host.macText();
    QJsonObject k = knobs;
    // A 300 ms interval applies unless the caller's knobs set bootp_interval_ms.
    if (!k.contains("bootp_interval_ms"))
        k.insert("bootp_interval_ms", 300);
    auto sim = std::make_unique<DevSim>();
    // sim is kept only when devsim got ready, so count returns 0 for a device whose simulation
    // failed to start.
    if (sim->start(d.host.ns, d.host.ifname, {eipDevice(name, d.mac, ip, vendor, product, k)}))
        d.sim = std::move(sim);
    return d;
}

std::unique_ptr<MainWindow> openWindow(int timeoutSeconds)
{
    // A positive timeout is stored under "timeout" before the window is created; otherwise the
    // settings file is deleted.
    if (timeoutSeconds > 0)
        SysConfig::writeValue(QStringLiteral("timeout"), QString::number(timeoutSeconds));
    else
        QFile::remove(SysConfig::fileName());  // as on a fresh installation
    auto w = std::make_unique<MainWindow>();
    w->show();
    (void)QTest::qWaitFor([&] { return w->responder() != nullptr; }, 3000);
    return w;
}

QStringList recordOf(const QTableWidgetItem *item)
{
    // The first cell's tooltip data holds the row's record as a string list. rowOfMac compares
    // field 2 with the MAC, and waitBootpRow waits for field 5 to be "1".
    return item ? item->data(Qt::ToolTipRole).toStringList() : QStringList();
}

int rowOfMac(MainWindow &w, const QString &mac)
{
    QTableWidget *t = w.form()->tableWidget;
    for (int r = 0; r < t->rowCount(); ++r)
        if (recordOf(t->item(r, 0)).value(2) == mac)
            return r;
    return -1;
}

int addFixedRow(MainWindow &w, const Device &d)
{
    w.addANewHost(qMakePair(d.ip, d.mac));
    int row = -1;
    (void)QTest::qWaitFor([&] { return (row = rowOfMac(w, d.mac)) >= 0; }, 5000);
    return row;
}

int waitBootpRow(MainWindow &w, const Device &d, int timeoutMs)
{
    int row = -1;
    (void)QTest::qWaitFor([&] {
        row = rowOfMac(w, d.mac);
        return row >= 0 && recordOf(w.form()->tableWidget->item(row, 0)).value(5) == "1";
    }, timeoutMs);
    return row;
}

bool withDialog(MainWindow &w, const std::function<void()> &open, const std::function<void(AdapterConfig *)> &script)
{
    // A poll rather than a single wait: the dialog's modal loop may start deeper in
    // the stack (from a menu entry) than this timer's first shot.
    bool found = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &w, [&] {
        QPointer<AdapterConfig> dialog;
        for (AdapterConfig *d : w.findChildren<AdapterConfig *>())
            if (d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        poll.stop();
        found = true;
        // The script may close or delete the dialog. QPointer becomes null on deletion, so the
        // following close runs only on a dialog that still exists and is shown.
        script(dialog);
        if (dialog && dialog->isVisible())
            dialog->close();
    });
    poll.start();
    open();
    // open returns only after the dialog's modal loop ends; stopping here also covers the case
    // where no dialog ever appeared.
    poll.stop();
    return found;
}

int threadCount()
{
    // Counts this process's threads as the entries of /proc/self/task.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

FormRecorder::FormRecorder(AdapterConfig *dialog) : m_dialog(dialog)
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &FormRecorder::poll);
    m_timer.start();
}

QStringList FormRecorder::texts() const
{
    // Returns the logged wait-view texts in order, with the "text:" prefix removed.
    QStringList out;
    for (const QString &l : log)
        if (l.startsWith("text:"))
            out << l.mid(5);
    return out;
}

void FormRecorder::poll()
{
    if (!m_dialog)
        return;
    // Only changes are logged: "enabled" or "disabled" when pushButton_2 flips, and a text entry
    // when the wait view's text differs from the last one, skipping empty texts.
    const bool enabled = m_dialog->form()->pushButton_2->isEnabled();
    if (enabled != m_enabled) {
        m_enabled = enabled;
        log << (enabled ? "enabled" : "disabled");
    }
    UpdateWaitView *view = m_dialog->waitDialog();
    if (!view)
        return;
    QString text = view->text();
    // the countdown line changes every tick; one entry stands for all of it
    if (text.startsWith(QStringLiteral("已耗时")))
        text = QStringLiteral("(counting)");
    if (text != m_text) {
        m_text = text;
        if (!text.isEmpty())
            log << "text:" + text;
    }
}

} // namespace flow
