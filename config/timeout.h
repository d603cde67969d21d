#pragma once
#include <QDialog>

namespace Ui { class Timeout; }

// Choice of the BOOTP/DHCP time-out in seconds, stored under "timeout".
class Timeout : public QDialog
{
    Q_OBJECT
public:
    explicit Timeout(QWidget *parent = nullptr);
    ~Timeout() override;

    void selectStoredTimeout();
    QString currentText() const;

signals:
    void sigTimeoutChange(int);

public slots:
    void on_pushButton_2_clicked();
    void on_pushButton_clicked();

private:
    Ui::Timeout *ui;
};
