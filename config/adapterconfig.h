#pragma once
#include <QDialog>
#include <QMutex>

#include <functional>
#include <memory>

namespace Ui { class AdapterConfig; }
class UpdateWaitView;

// The dialog in which the user changes one EtherNet/IP device's address settings.
class AdapterConfig : public QDialog
{
    Q_OBJECT
public:
    // Pauses of the job, in milliseconds; tests may shorten them.
    struct Waits
    {
        int failureShown = 1500;
        int afterAck = 3000;
        int bootpDone = 2000;
        int bootpDoneAfterText = 1500;
        int staticDone = 1500;
        int staticDoneAfterText = 1500;
        int bootpToStaticDone = 2000;
    };
    static Waits &waits();

    // The job's time-out while no BOOTP/DHCP time-out is stored (the time-out dialog's
    // first choice): with none, every job would time out as soon as it started.
    static constexpr unsigned DefaultTimeoutSeconds = 15;
    static unsigned jobTimeout(unsigned stored) { return stored ? stored : DefaultTimeoutSeconds; }

    explicit AdapterConfig(QWidget *parent = nullptr);
    ~AdapterConfig() override;

    void setDeviceInfo(const QString &deviceIp, const QString &name, const QString &mac, const QString &hostIp,
                       const QString &kind, unsigned mode, unsigned timeoutSeconds);

    UpdateWaitView *waitDialog() const { return waitView; }
    Ui::AdapterConfig *form() const { return ui; }

    // The address check: the dotted-quad pattern found somewhere in the text as a whole word.
    static bool addressValid(const QString &text);

signals:
    void sigDHCPRequest(QString mac, QString ip, QString mask, QString gw, QString hip, QString type);
    void sigBootpFinsh();
    void sigSettingFinsh(QString ip);
    void sigBootpToStatic(QString ip, QString name, QString vid);
    void sigReboot();
    void sigTimeout();

public slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_comboBox_currentIndexChanged(int index);
    void onDHCPACK(QString ip, QString mac);
    void onDHCPSendTimeout();
    void onInterrupt();

private:
    // Whether the dialog still exists, shared with handlers that run on echo worker threads.
    struct Life
    {
        QMutex mutex;
        bool alive = true;
    };
    // Everything a handler on an echo worker thread needs, taken when OK was pressed,
    // so that it never reads the dialog itself.
    struct Job
    {
        std::shared_ptr<Life> life;
        AdapterConfig *dialog;
        QString mac, ip, mask, gw, hostIp, kind, deviceIp;
    };

    Job job() const;
    void createWaitView();
    // Safe from any thread: the change runs on the GUI thread, only while the dialog exists.
    static void post(const Job &job, std::function<void(AdapterConfig *)> change);
    static bool alive(const Job &job);
    // Runs an emit on the dialog only while it exists.
    static bool whileAlive(const Job &job, const std::function<void(AdapterConfig *)> &emitter);
    static void showFailure(const Job &job, const QString &text);
    static void startEcho(const QString &address, std::function<void(const QString &)> handler);
    static void pause(int ms);

    static void onEchoBootpDevice(const QString &report, const Job &job);
    static void onEchoStaticDevice(const QString &report, const Job &job);
    static void onEchoAfterAck(const QString &report, const Job &job, const QString &ackIp);
    void switchToBootp();

    Ui::AdapterConfig *ui;
    UpdateWaitView *waitView = nullptr;
    std::shared_ptr<Life> life;
    int timeoutSeconds = 0;
    int deviceMode = 1;
    QString deviceIp;
    QString hostIp;
    QString requestKind;
};
