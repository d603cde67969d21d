// Screenshots of one BOOTP device getting a fixed address: the BOOTP row, the IP
// settings dialog, the wait dialog, the success text and the fixed-IP row.
// Runs offscreen inside the "pc" namespace of a simulated segment in which a
// devsim BOOTP device is asking for an address (tools/screenshots-flow3.sh).
//   flowshots OUTDIR NEWIP
#include "app/mainwindow.h"
#include "config/adapterconfig.h"
#include "config/updatewaitview.h"
#include "protocols/sysconfig.h"
#include "ui_adapterconfig.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

QString outDir;
bool failed = false;

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void save(QWidget *w, const QString &name)
{
    const QString path = QDir(outDir).filePath(name);
    if (!w || !w->grab().save(path)) {
        qWarning() << "could not save" << path;
        failed = true;
        return;
    }
    qInfo().noquote() << "saved" << path;
}

// Runs `script` once a visible settings dialog of the window shows up.
void onDialog(MainWindow &w, QTimer &poll, const std::function<void(AdapterConfig *)> &script)
{
    QObject::disconnect(&poll, nullptr, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, &w, [&w, &poll, script] {
        for (AdapterConfig *d : w.findChildren<AdapterConfig *>()) {
            if (d->isVisible()) {
                poll.stop();
                script(d);
                return;
            }
        }
    });
    poll.start(20);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        qWarning("usage: flowshots OUTDIR NEWIP");
        return 2;
    }
    outDir = QDir(args.at(1)).absolutePath();
    const QString newIp = args.at(2);
    QDir().mkpath(outDir);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    SysConfig::writeValue(QStringLiteral("timeout"), QStringLiteral("30"));

    MainWindow w;
    w.show();
    QTableWidget *table = w.form()->tableWidget;
    if (!waitUntil([&] { return table->rowCount() > 0; }, 15000)) {
        qWarning("no BOOTP row came up");
        return 1;
    }
    waitUntil([] { return false; }, 1200);  // let the row blink once
    save(&w, QStringLiteral("flow3-1-bootp-row.png"));

    QTimer poll;
    QPointer<AdapterConfig> dialog;
    onDialog(w, poll, [&](AdapterConfig *d) {
        dialog = d;
        save(d, QStringLiteral("flow3-2-dialog-bootp.png"));
        d->form()->comboBox->setCurrentIndex(0);
        d->form()->ipaddr->setText(newIp);
        save(d, QStringLiteral("flow3-3-dialog-fixed.png"));
        d->form()->pushButton_2->click();
        waitUntil([&] { return dialog && dialog->waitDialog() && dialog->waitDialog()->progress() >= 3; }, 10000);
        if (dialog && dialog->waitDialog())
            save(dialog->waitDialog(), QStringLiteral("flow3-4-wait.png"));
        const bool ok = waitUntil([&] {
            return dialog && dialog->waitDialog() && dialog->waitDialog()->text() == QStringLiteral("IP设置成功!");
        }, 40000);
        if (!ok) {
            qWarning("the device did not take the address");
            failed = true;
            return;
        }
        save(dialog->waitDialog(), QStringLiteral("flow3-5-success.png"));
        waitUntil([&] { return dialog.isNull(); }, 10000);
    });
    w.tablItemDoubleClickedSlot(table->item(0, 0));
    if (failed)
        return 1;
    waitUntil([&] { return table->item(0, 0) && table->item(0, 0)->text() == newIp; }, 5000);
    waitUntil([] { return false; }, 4500);  // the next status tick marks it online
    save(&w, QStringLiteral("flow3-6-fixed-row.png"));

    // the dialog as it opens for the fixed-IP device now
    onDialog(w, poll, [&](AdapterConfig *d) {
        save(d, QStringLiteral("ipsettings.png"));
        d->form()->pushButton->click();
    });
    w.tablItemDoubleClickedSlot(table->item(0, 0));
    return failed ? 1 : 0;
}
