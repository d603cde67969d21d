/*
 * Declares the main window, which sweeps an address range for hosts through a PcapCommon engine,
 * lists EtherNet/IP hosts and DHCP requests in tableWidget, lists devices found by ModbusUdpScan
 * in tableWidget_2, and may hold a DHCPSetting responder. addANewHost, scanCurrentIpSlot and
 * scanHostFinishedSlot have the same signatures as PcapCommon's scanGetHostInfoSig,
 * scanCurrentIpSig and scanHostFinishedSig, and the on_… slots use Qt's name-based wiring to the
 * form's widgets. EIPScanDevice probes wait in pendingProbes for their host's answer, and a Modbus
 * row may own a light timer in lightTimers. The const accessors expose the form, the engines and
 * these counts, so the load benchmarks can drive the window and check its state.
 */
#pragma once
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "protocols/eipinfo.h"
#include "protocols/modbusudpscan.h"

namespace Ui { class MainWindow; }
class About;
class AboutDialog;
class DHCPSetting;
class EIPScanDevice;
class PcapCommon;
class QTableWidgetItem;
class QTimer;
class TableWidgetItem;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Vendor IDs of the maker's own EtherNet/IP devices; only these get the CIP actions.
    static QStringList makerVendorIds();
    // A probe whose host has not answered within this time is released.
    static int &probeLifetimeMs();

    // Returns the form built from the Designer file, so callers can reach the widgets directly.
    // The load benchmark reads table row counts and clicks buttons through it.
    Ui::MainWindow *form() const { return ui; }
    unsigned timeoutSecondsValue() const { return timeoutSeconds; }
    bool adapterRowShown() const { return adapterRowVisible; }
    // The flood benchmark polls this after clicking the start button to learn when the sweep has
    // ended.
    bool isScanning() const { return scanning; }
    // Null when no responder exists. The DHCP benchmark treats that as a failed run.
    DHCPSetting *responder() const { return dhcp; }
    PcapCommon *packetEngine() const { return pcap; }
    ModbusUdpScan *makerProtocol() const { return modbusScan; }
    int pendingProbeCount() const { return pendingProbes.size(); }
    int lightTimerCount() const { return lightTimers.size(); }

signals:
    void sigStopScan();

public slots:
    void on_tabWidget_currentChanged(int index);

    void addANewHost(QPair<QString, QString> info);
    void on_pushButtonStartScan_clicked();
    void scanHostFinishedSlot();
    void scanCurrentIpSlot(QString ip, int total);
    void on_lineEditIPStart_textEdited(QString arg1);
    void on_lineEditIPEnd_textEdited(QString arg1);
    void on_lineEditIPStart_inputRejected();
    void on_lineEditIPStart_cursorPositionChanged(int arg1, int arg2);
    void on_lineEditIPStart_selectionChanged();

    void on_pushButtonOpenAdapter_clicked();
    void on_ComboBoxAdapter_currentIndexChanged(int index);
    void on_ComboBoxAdapter_activated(QString arg1);
    void on_pushButton_clicked();
    void getSelfMacFinishedSlot(QString mac);

    // Public, so a round of online checks can be started by hand. The day benchmark expects each
    // round to make the first cell of every row emit sigSetStatus once.
    void onGetHostStatusTimer();
    void onAddANewDHCP(QStringList value);
    void tablItemDoubleClickedSlot(QTableWidgetItem *item);

    void onAddNewAdapter(ModbusUdpScan::AdapterInfo ss);
    void onSetConfig(int row);
    void onLight(int row);
    void onReset(int row);
    void on_pushButton_2_clicked();

    void on_tableWidget_customContextMenuRequested(QPoint pos);

    void on_action_2_triggered();
    void on_action_3_triggered();
    void on_action_4_triggered();
    void on_action_5_triggered();
    void on_action_6_triggered();

private:
    void setupEipTable();
    void setupModbusTable();
    void fillAdapterSelector();
    void startupOpen();
    void onEipInfo(const EIPInfo &info, const QString &ip, const QString &mac, EIPScanDevice *probe);
    int findRowByMac(const QString &mac) const;
    void appendEipRow(const QStringList &record, bool fromRequest);
    void updateHostCount();
    void releasePendingProbes();
    void runCipAction(const QStringList &record, bool reset);
    void showMessage(const QString &text);
    static QByteArray macBytes(const QString &text);
    static QByteArray dottedBytes(const QString &text);
    static bool ipv4Found(const QString &text);

    Ui::MainWindow *ui;
    ModbusUdpScan *modbusScan = nullptr;
    PcapCommon *pcap = nullptr;
    DHCPSetting *dhcp = nullptr;
    AboutDialog *messageBox = nullptr;
    QTimer *hostStatusTimer = nullptr;
    QString hostIp;
    bool openArmed = false;
    int sweepStep = 0;
    bool scanning = false;
    bool adapterRowVisible = true;
    unsigned timeoutSeconds = 0;
    bool refreshing = false;
    // One light timer per Modbus row, keyed by row and MAC text.
    QMap<QString, QTimer *> lightTimers;
    About *about = nullptr;
    // Sweeps started whose end has not been reported yet.
    int sweepsUnfinished = 0;
    QSet<EIPScanDevice *> pendingProbes;
    QTimer *modbusResize = nullptr;
};
