/*
 * Drives the dialog that changes one EtherNet/IP device's address settings. Pressing OK validates
 * the form, copies it into a Job and then takes one of three routes: an echo check of the new
 * address followed by a DHCP request, an echo check followed by a CIP static-address write, or a
 * direct switch to BOOTP through CIPSetting. Echo results arrive on the echo worker thread, so the
 * handlers are static and work only from the Job. They reach the dialog through post, which queues
 * the change to the GUI thread, or through whileAlive, which runs under Life's mutex. The
 * destructor clears Life::alive, and the handlers test it before touching the dialog; onDHCPACK
 * resumes the BOOTP route once an ACK arrives.
 */
#include "config/adapterconfig.h"
#include "ui_adapterconfig.h"

#include "config/cipsetting.h"
#include "config/updatewaitview.h"
#include "packet/pingproc.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QRegExp>
#include <QTimer>

#include <stdexcept>

// One static instance is shared by every dialog, so a test that shortens a wait here affects all
// pauses that start afterwards.
AdapterConfig::Waits &AdapterConfig::waits()
{
    static Waits w;
    return w;
}

// Each dialog gets its own Life. The shared_ptr copies held in Jobs keep it readable after the
// dialog is gone, which lets late handlers see alive == false.
AdapterConfig::AdapterConfig(QWidget *parent)
    : QDialog(parent), ui(new Ui::AdapterConfig), life(std::make_shared<Life>())
{
    ui->setupUi(this);
    // The second call keeps the flags set by the first and only strips the maximize hint;
    // setFixedSize then locks the size the .ui layout produced.
    setWindowFlags(Qt::Sheet | Qt::WindowCloseButtonHint);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    setWindowModality(Qt::ApplicationModal);
    createWaitView();
}

AdapterConfig::~AdapterConfig()
{
    {
        // alive is cleared under the mutex, so a handler inside whileAlive finishes its emit
        // before destruction continues, and any later handler sees false.
        QMutexLocker lock(&life->mutex);
        life->alive = false;
    }
    qDebug() << this << "-------------delete";
    delete ui;
}

void AdapterConfig::createWaitView()
{
    waitView = new UpdateWaitView(this);
    waitView->setBusy(true);
    // Time-out and reboot are forwarded as the dialog's own signals; an interrupt only drops the
    // view (see onInterrupt).
    connect(waitView, &UpdateWaitView::sigTimeout, this, &AdapterConfig::sigTimeout);
    connect(waitView, &UpdateWaitView::sigReboot, this, &AdapterConfig::sigReboot);
    connect(waitView, &UpdateWaitView::sigInterrupt, this, &AdapterConfig::onInterrupt);
}

bool AdapterConfig::addressValid(const QString &text)
{
    static const QRegExp pattern(QStringLiteral(
        "\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b"));
    QRegExp rx(pattern);
    return rx.indexIn(text) >= 0;
}

void AdapterConfig::setDeviceInfo(const QString &deviceIp_, const QString &name, const QString &mac,
                                  const QString &hostIp_, const QString &kind, unsigned mode, unsigned timeout)
{
    timeoutSeconds = int(timeout);
    deviceMode = int(mode);
    deviceIp = deviceIp_;
    hostIp = hostIp_;
    requestKind = kind;

    ui->mac->setText(mac);
    ui->name->setText(name);
    ui->mask->setText(QStringLiteral("255.255.255.0"));
    const QStringList host = hostIp.split('.');
    auto part = [&](int i) { return i < host.size() ? host.at(i) : QString(); };
    ui->gw->setText(QStringLiteral("%1.%2.%3.1").arg(part(0), part(1), part(2)));
    ui->ipaddr->setText(deviceIp);
    // In any non-zero mode the address field is prefilled with only the host's first three octets
    // and a trailing dot, for the user to complete.
    if (mode != 0)
        ui->ipaddr->setText(QStringLiteral("%1.%2.%3.").arg(part(0), part(1), part(2)));
    ui->comboBox->setCurrentIndex(int(mode));
}

void AdapterConfig::on_comboBox_currentIndexChanged(int index)
{
    // Only index 0, the fixed-address choice, lets the user edit address, mask and gateway.
    const bool fixed = index == 0;
    ui->ipaddr->setEnabled(fixed);
    ui->mask->setEnabled(fixed);
    ui->gw->setEnabled(fixed);
}

void AdapterConfig::on_pushButton_clicked()
{
    close();
}

// Runs a nested event loop on whichever thread calls it, so that thread keeps processing its own
// events during the pause.
void AdapterConfig::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

AdapterConfig::Job AdapterConfig::job() const
{
    // The const_cast is there because Job keeps a non-const pointer for later emits; all form
    // fields are copied as text at this moment.
    return Job{life, const_cast<AdapterConfig *>(this), ui->mac->text(), ui->ipaddr->text(), ui->mask->text(),
               ui->gw->text(), hostIp, requestKind, deviceIp};
}

void AdapterConfig::post(const Job &job, std::function<void(AdapterConfig *)> change)
{
    std::shared_ptr<Life> l = job.life;
    AdapterConfig *dialog = job.dialog;
    // Queued to qApp, so the change runs on the GUI thread, where alive can only change between
    // events.
    QMetaObject::invokeMethod(qApp, [l, dialog, change] {
        if (l->alive)  // read on the GUI thread, where the dialog is destroyed
            change(dialog);
    }, Qt::QueuedConnection);
}

bool AdapterConfig::alive(const Job &job)
{
    QMutexLocker lock(&job.life->mutex);
    return job.life->alive;
}

bool AdapterConfig::whileAlive(const Job &job, const std::function<void(AdapterConfig *)> &emitter)
{
    // The mutex stays held while emitter runs, so the destructor blocks until the emit returns;
    // any slot the emit calls directly also runs under the lock.
    QMutexLocker lock(&job.life->mutex);
    if (!job.life->alive)
        return false;
    emitter(job.dialog);
    return true;
}

void AdapterConfig::showFailure(const Job &job, const QString &text)
{
    // The view is updated via the GUI thread, while the caller's own thread is held for
    // failureShown (1500 ms by default).
    post(job, [text](AdapterConfig *d) {
        if (d->waitView) {
            d->waitView->setBusy(false);
            emit d->waitView->sigSetText(text);
        }
    });
    pause(waits().failureShown);
}

void AdapterConfig::startEcho(const QString &address, std::function<void(const QString &)> handler)
{
    PingProc *ping = nullptr;
    try {
        // If the constructor throws, the handler is called at once on the current thread with
        // "ERR".
        ping = new PingProc(address, 3);
    } catch (const std::exception &e) {
        qDebug() << e.what();
        handler(QStringLiteral("ERR"));  // no check possible: the address counts as not answering
        return;
    }
    // The report arrives on the echo worker thread and is handled there.
    connect(ping, &PingProc::EchoReport, ping, [ping, handler](QString report) {
        handler(report);
        ping->deleteLater();
    }, Qt::DirectConnection);
    ping->start();
}

void AdapterConfig::on_pushButton_2_clicked()
{
    // An interrupt deletes the wait view, so it is rebuilt here before each new attempt.
    if (!waitView)
        createWaitView();
    waitView->setBusy(true);
    emit waitView->sigSetTimeout(timeoutSeconds);
    waitView->show();

    const Job j = job();
    const int index = ui->comboBox->currentIndex();
    // The order is BOOTP-already check, then field validation for a fixed target, then routing by
    // the device's current mode. Example: deviceMode 1 with index 0 passes validation and takes
    // the echo plus DHCP-request route.
    if (index != 0 && deviceMode == index) {
        showFailure(j, tr("设备已处于BOOTP模式!"));
        return;
    }
    if (index == 0) {
        if (!addressValid(j.ip)) {
            showFailure(j, tr("IP填写不规范!"));
            return;
        }
        if (!addressValid(j.mask)) {
            showFailure(j, tr("子网掩码填写不规范!"));
            return;
        }
        if (!addressValid(j.gw)) {
            showFailure(j, tr("网关填写不规范!"));
            return;
        }
    }
    if (deviceMode != 0) {
        // j is copied into the lambda, so the handler still has the Job after this method returns.
        startEcho(j.ip, [j](const QString &r) { onEchoBootpDevice(r, j); });
        return;
    }
    if (index != 0) {
        switchToBootp();
        return;
    }
    startEcho(j.ip, [j](const QString &r) { onEchoStaticDevice(r, j); });
}

void AdapterConfig::switchToBootp()
{
    // Runs on the GUI thread; the dialog may be released during the pauses.
    const Job j = job();
    auto *cip = new CIPSetting(j.hostIp, j.deviceIp);
    // answered reports, after the request emit returns, whether the reply lambda ran during that
    // emit; if it did not, the worker is stopped right away.
    bool answered = false;
    connect(cip, &CIPSetting::sigRespSetAdapterBootp, cip, [j, cip, &answered] {
        answered = true;
        // Both pauses run inside the reply handler, on the thread that emits the reply, and alive
        // is re-checked after each of them.
        pause(waits().bootpDone);
        if (j.life->alive && j.dialog->waitView)
            emit j.dialog->waitView->sigSetText(tr("配置Bootp模式完成!"));
        pause(waits().bootpDoneAfterText);
        if (j.life->alive)
            emit j.dialog->sigBootpFinsh();
        emit cip->sigStopThread();
    }, Qt::DirectConnection);
    emit cip->sigReqSetAdapterBootp();
    if (!answered)
        emit cip->sigStopThread();  // ended silently or by time-out: release the worker now
}

void AdapterConfig::onEchoBootpDevice(const QString &report, const Job &j)
{
    qDebug() << "ping-----------" << report;
    if (!alive(j))
        return;  // the dialog timed out meanwhile: the job is over, start nothing
    // "OK" means something answered at the target address, so it is taken. Any other report, "ERR"
    // included, counts as free.
    if (report == QLatin1String("OK")) {
        showFailure(j, tr("IP地址已被占用!"));
        return;
    }
    // The DHCP request is emitted under the Life lock, so it never reaches a dialog that is being
    // destroyed.
    whileAlive(j, [&](AdapterConfig *d) { emit d->sigDHCPRequest(j.mac, j.ip, j.mask, j.gw, j.hostIp, j.kind); });
}

void AdapterConfig::onEchoStaticDevice(const QString &report, const Job &j)
{
    if (!alive(j))
        return;  // the user was told the change failed: leave the device alone
    if (report == QLatin1String("OK")) {
        showFailure(j, tr("IP地址已被占用!"));
        return;
    }
    // OK is disabled on the GUI thread while the write is pending; only the success path enables
    // it again.
    post(j, [](AdapterConfig *d) { d->ui->pushButton_2->setEnabled(false); });
    auto *cip = new CIPSetting(j.hostIp, j.deviceIp);
    bool answered = false;
    connect(cip, &CIPSetting::sigRespStaticToStatic, cip, [j, cip, &answered] {
        answered = true;
        pause(waits().staticDone);
        post(j, [](AdapterConfig *d) {
            d->ui->pushButton_2->setEnabled(true);
            if (d->waitView)
                emit d->waitView->sigSetText(tr("配置成功!"));
        });
        pause(waits().staticDoneAfterText);
        whileAlive(j, [&](AdapterConfig *d) { emit d->sigSettingFinsh(j.ip); });
        emit cip->sigStopThread();
    }, Qt::DirectConnection);
    // Both name servers are set to zero; the request cannot be sent until the interface
    // configuration has been stored.
    cip->setInterfaceConfiguration(j.ip, j.mask, j.gw, QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"));
    emit cip->sigReqStaticToStatic();
    if (!answered)
        emit cip->sigStopThread();
}

// The Job is taken from the form as it is now. The afterAck pause (3000 ms by default) runs on the
// GUI thread before the echo to the address in the form.
void AdapterConfig::onDHCPACK(QString ip, QString mac)
{
    qDebug() << "--------" << ip << mac << ui->ipaddr->text();
    const Job j = job();
    pause(waits().afterAck);
    startEcho(j.ip, [j, ip](const QString &r) { onEchoAfterAck(r, j, ip); });
}

void AdapterConfig::onEchoAfterAck(const QString &report, const Job &j, const QString &ackIp)
{
    qDebug() << "--------" << report;
    if (!alive(j))
        return;
    // Silence here leaves the job open; the CIP write below goes to ackIp, the address the ACK
    // carried.
    if (report != QLatin1String("OK"))
        return;  // the wait dialog's time-out ends the job
    auto *cip = new CIPSetting(j.hostIp, ackIp);
    bool answered = false;
    connect(cip, &CIPSetting::sigRespBootpToStatic, cip, [j, cip, ackIp, &answered](QString name, QString vid) {
        answered = true;
        post(j, [](AdapterConfig *d) {
            if (d->waitView)
                emit d->waitView->sigSetText(QStringLiteral("IP设置成功!"));
        });
        pause(waits().bootpToStaticDone);
        whileAlive(j, [&](AdapterConfig *d) { emit d->sigBootpToStatic(ackIp, name, vid); });
        emit cip->sigStopThread();
        // On success the dialog deletes itself through the GUI thread, and only if it still
        // exists.
        post(j, [](AdapterConfig *d) { d->deleteLater(); });
    }, Qt::DirectConnection);
    emit cip->sigReqBootpToStatic();
    if (!answered)
        emit cip->sigStopThread();
}

void AdapterConfig::onDHCPSendTimeout()
{
    if (waitView)
        waitView->setBusy(false);
}

void AdapterConfig::onInterrupt()
{
    // waitView is nulled so that its users skip it and on_pushButton_2_clicked rebuilds it.
    if (waitView)
        waitView->deleteLater();
    waitView = nullptr;
}
