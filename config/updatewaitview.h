/*
 * Declares a dialog that shows a running configuration job's text and progress while a countdown
 * QTimer runs toward a time-out. Slots set the time-out length and the text, and signals announce
 * reboot, time-out, interruption and new settings. The busy flag is only stored and read through
 * its accessors.
 */
#pragma once
#include <QDialog>
#include <QTimer>

namespace Ui { class UpdateWaitView; }

// Progress of a running configuration job against the BOOTP/DHCP time-out.
class UpdateWaitView : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateWaitView(QWidget *parent = nullptr);
    ~UpdateWaitView() override;

    void setBusy(bool busy) { m_busy = busy; }
    bool isBusy() const { return m_busy; }
    bool isStopped() const { return m_stopped; }
    QString text() const;
    int progress() const;
    bool countdownRunning() const { return countdownTimer.isActive(); }

signals:
    void sigReboot();
    void sigTimeout();
    void sigSetTimeout(int);
    void sigInterrupt();
    void sigSetText(QString);

public slots:
    void onSetTimeout(int seconds);
    void onSetText(QString text);
    void onSetProcess();
    void on_pushButton_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Ui::UpdateWaitView *ui;
    QTimer countdownTimer;
    // Length of the countdown set through onSetTimeout, in seconds.
    int timeoutSeconds = 0;
    int tickCount = 0;
    bool m_stopped = false;
    bool m_busy = false;
};
