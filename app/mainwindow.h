#pragma once
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QString>

namespace Ui { class MainWindow; }
class AboutDialog;
class About;
class QTimer;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow *form() const { return ui; }
    unsigned timeoutSecondsValue() const { return timeoutSeconds; }
    bool adapterRowShown() const { return adapterRowVisible; }

signals:
    void sigStopScan();

public slots:
    void on_tabWidget_currentChanged(int index);

    void on_action_2_triggered();
    void on_action_3_triggered();
    void on_action_4_triggered();
    void on_action_5_triggered();
    void on_action_6_triggered();

private:
    void fillAdapterSelector();
    void readStartupSettings();

    Ui::MainWindow *ui;
    AboutDialog *messageBox = nullptr;
    QTimer *hostStatusTimer = nullptr;
    QString hostIp;
    bool openArmed = false;
    int sweepStep = 0;
    bool scanning = false;
    bool adapterRowVisible = true;
    unsigned timeoutSeconds = 0;
    bool refreshing = false;
    QMap<QString, QTimer *> lightTimers;
    About *about = nullptr;
};
