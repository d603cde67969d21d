/*
 * Modal progress dialog for a running change. onSetTimeout starts a 50 ms timer, onSetProcess
 * counts ticks (20 per second) and fills the bar until the time-out passes, and onSetText stops
 * the count to show a final message. The button alternates between interrupting the count
 * (sigInterrupt) and restarting it (sigReboot), and closing is refused while m_busy is set.
 */
#include "config/updatewaitview.h"
#include "ui_updatewaitview.h"

#include <QCloseEvent>
#include <QDebug>

UpdateWaitView::UpdateWaitView(QWidget *parent)
    : QDialog(parent), ui(new Ui::UpdateWaitView)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Sheet | Qt::WindowCloseButtonHint);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    setWindowModality(Qt::ApplicationModal);
    countdownTimer.setInterval(50);
    connect(this, &UpdateWaitView::sigSetText, this, &UpdateWaitView::onSetText);
    connect(this, &UpdateWaitView::sigSetTimeout, this, &UpdateWaitView::onSetTimeout);
    connect(&countdownTimer, &QTimer::timeout, this, &UpdateWaitView::onSetProcess);
}

UpdateWaitView::~UpdateWaitView()
{
    qDebug() << this << "-------------delete";
    countdownTimer.stop();
    delete ui;
}

QString UpdateWaitView::text() const
{
    return ui->label->text();
}

int UpdateWaitView::progress() const
{
    return ui->progressBar->value();
}

void UpdateWaitView::onSetTimeout(int seconds)
{
    timeoutSeconds = seconds;
    tickCount = 0;
    ui->progressBar->setValue(0);
    countdownTimer.start(50);
}

void UpdateWaitView::onSetProcess()
{
    // With 30 s, total is 600 ticks. The time-out fires on the tick after tickCount reaches 601,
    // about 30.1 s after the start, and tickCount 300 shows 50%.
    const int total = timeoutSeconds * 20;
    if (total < tickCount) {
        countdownTimer.stop();
        ui->label->setText(tr("请求超时,修改失败!"));
        m_stopped = true;
        tickCount = 0;
        // The only place in this file that clears m_busy, so the dialog can be closed after a
        // time-out.
        m_busy = false;
        emit sigTimeout();
        return;
    }
    ++tickCount;
    ui->label->setText(tr("已耗时%1,超时时间（%2）s, 正在修改中,请稍后...").arg(tickCount / 20).arg(timeoutSeconds));
    // A zero time-out has no span to show progress against; it shows 0.
    const int value = total > 0 ? int(double(tickCount) / double(total) * 100.0) : 0;
    ui->progressBar->setValue(value);
}

void UpdateWaitView::onSetText(QString text)
{
    // Stopping the count keeps onSetProcess from overwriting the final message.
    countdownTimer.stop();
    ui->label->setText(text);
    ui->label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
}

void UpdateWaitView::on_pushButton_clicked()
{
    // After a time-out or an interrupt, the button restarts the countdown from zero with the same
    // time-out and asks for a retry through sigReboot; otherwise it stops the count.
    if (m_stopped) {
        countdownTimer.start(50);
        m_stopped = false;
        tickCount = 0;
        ui->progressBar->setValue(0);
        emit sigReboot();
    } else {
        countdownTimer.stop();
        m_stopped = true;
        ui->label->setText(tr("已中断操作,修改失败!"));
        emit sigInterrupt();
    }
}

void UpdateWaitView::closeEvent(QCloseEvent *event)
{
    if (m_busy)
        event->ignore();
    else
        event->accept();
}
