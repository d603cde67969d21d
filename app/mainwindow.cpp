/*
 * Drives the main window of a network device tool. Choosing an adapter opens it through
 * PcapCommon, starts a DHCPSetting responder on the host address and enables an ARP sweep, and
 * each host the sweep finds gets an EIPScanDevice probe. Probe replies and DHCP requests become
 * rows of the first table, keyed by MAC, and each cell keeps the full record under its tooltip
 * role. A four-second timer pings or times out every row. A second table lists ModbusUdpScan
 * replies with editable addresses and per-row configure, light and restart buttons. The adapter
 * choice and the timeout persist through SysConfig.
 */
#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/about.h"
#include "app/aboutdialog.h"
#include "app/nofocusdelegate.h"
#include "app/tablewidgetitem.h"
#include "config/adapterconfig.h"
#include "config/cipsetting.h"
#include "config/timeout.h"
#include "packet/pcapcommon.h"
#include "packet/pingproc.h"
#include "platform/fileopener.h"
#include "protocols/dhcpsetting.h"
#include "protocols/eipscandevice.h"
#include "protocols/networkinfo.h"
#include "protocols/sysconfig.h"

#include <QDebug>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QStyle>
#include <QTimer>
#include <QVector>

#include <cstdlib>
#include <stdexcept>

// The resources live in a static library; referencing them here keeps the linker from dropping them.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// Runs a nested event loop for ms milliseconds, so signals, timers and user input are still
// handled during the wait; callers must allow for re-entry, such as another adapter open during
// getSelfMacFinishedSlot's pause.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Record layout: 0 ip, 1 name, 2 MAC, 3 start mode, 4 value[0] of a DHCP request, 5 "1" for rows
// from DHCP requests and "0" for probe replies, 6 vendor id.
QStringList recordOf(const QTableWidgetItem *item)
{
    return item->data(Qt::ToolTipRole).toStringList();
}

// Returns an empty string past the end, so short records, or the empty list of a cell without
// data, read as blank fields instead of indexing out of range.
QString entry(const QStringList &record, int i)
{
    return i < record.size() ? record.at(i) : QString();
}

} // namespace

// The context menu enables reset and IP initialisation only for these vendor ids, compared as text
// with record field 6.
QStringList MainWindow::makerVendorIds()
{
    return {QStringLiteral("05A1"), QStringLiteral("05A2")};
}

// A function-local static returned by reference, so each probe reads the current value when it
// starts and a write changes the lifetime for later probes only.
int &MainWindow::probeLifetimeMs()
{
    static int ms = 5000;
    return ms;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow)
{
    initResources();
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/quorvane.png")));

    // Registration lets these types travel through queued signal connections.
    qRegisterMetaType<QPair<QString, QString>>("QPair<QString,QString>");
    qRegisterMetaType<QVector<int>>("QVector<int>");

    setupEipTable();
    // Stays disabled until an adapter opens successfully.
    ui->pushButtonStartScan->setEnabled(false);

    // Every 4 s each row of the device table is pinged or timed out; see onGetHostStatusTimer.
    hostStatusTimer = new QTimer;
    connect(hostStatusTimer, &QTimer::timeout, this, &MainWindow::onGetHostStatusTimer);
    hostStatusTimer->start(4000);

    setupModbusTable();

    // pcap must exist before startupOpen below, which may open an adapter through it.
    pcap = new PcapCommon;
    pcap->initWinsock();

    // Created before startupOpen, whose open path may call showMessage.
    messageBox = new AboutDialog(this);

    // String-based connects are matched only at run time, so a signature typo fails silently apart
    // from a warning; sigStopScan is forwarded signal to signal into pcap.
    connect(pcap, SIGNAL(scanHostFinishedSig()), this, SLOT(scanHostFinishedSlot()));
    connect(pcap, SIGNAL(scanCurrentIpSig(QString,int)), this, SLOT(scanCurrentIpSlot(QString,int)));
    connect(this, SIGNAL(sigStopScan()), pcap, SIGNAL(sigStopScan()));
    connect(pcap, SIGNAL(scanGetHostInfoSig(QPair<QString,QString>)), this, SLOT(addANewHost(QPair<QString,QString>)));

    startupOpen();

    ui->comp->setOpenExternalLinks(true);
    ui->comp->setText(QStringLiteral("<a style=\"color:0x1E88E5 ;\" href=\"%1\">%1</a>").arg(About::webAddress()));

    // Built once and reused by on_action_2_triggered; its version string also fills the footer
    // label.
    about = new About(this);
    ui->label_version->setText(QStringLiteral("软件版本：%1").arg(about->version()));

    // Open on "EtherNet/IP", where the adapter is chosen, with its own control row.
    ui->tabWidget->setCurrentIndex(0);
    // Called directly because setCurrentIndex emits no currentChanged when the tab is already 0,
    // and the two control rows would keep their designer visibility.
    on_tabWidget_currentChanged(0);
}

MainWindow::~MainWindow()
{
    // Deleted now, not later: their handlers point back at this window.
    qDeleteAll(lightTimers);
    qDeleteAll(pendingProbes);
    delete ui;
}

// exec() blocks in a nested event loop until the shared box is closed; every call replaces the
// text.
void MainWindow::showMessage(const QString &text)
{
    messageBox->setMessage(text);
    messageBox->exec();
}

bool MainWindow::ipv4Found(const QString &text)
{
    QRegExp rx(QStringLiteral(
        "\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b"));
    return rx.indexIn(text) >= 0;
}

// Dash-separated hex, e.g. "00-1A-2B-3C-4D-5E" gives 00 1A 2B 3C 4D 5E; a missing or non-hex part
// stays 0.
QByteArray MainWindow::macBytes(const QString &text)
{
    QByteArray out(6, '\0');
    const QStringList parts = text.split('-');
    for (int i = 0; i < 6 && i < parts.size(); ++i)
        out[i] = char(parts.at(i).toUInt(nullptr, 16) & 0xFF);
    return out;
}

QByteArray MainWindow::dottedBytes(const QString &text)
{
    QByteArray out(4, '\0');
    const QStringList parts = text.split('.');
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        out[i] = char(parts.at(i).trimmed().toUInt(nullptr, 10) & 0xFF);
    return out;
}

// ---- tabs --------------------------------------------------------------------------

void MainWindow::on_tabWidget_currentChanged(int index)
{
    // Index 1 shows widget_5 and every other index shows widget_4, so each tab has its own control
    // row.
    if (index == 1) {
        ui->widget_5->show();
        ui->widget_4->hide();
    } else {
        ui->widget_5->hide();
        ui->widget_4->show();
    }
}

// ---- adapter panel -----------------------------------------------------------------

void MainWindow::fillAdapterSelector()
{
    // Items are removed one at a time; each removal can emit currentIndexChanged, which
    // on_pushButton_clicked blocks with refreshing.
    const HostAdapterList adapters = NetworkInfo::instance()->hostAdapters();
    while (ui->ComboBoxAdapter->count() > 0)
        ui->ComboBoxAdapter->removeItem(0);
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    for (const HostAdapterInfo &a : adapters)
        ui->ComboBoxAdapter->addItem(icon, a.description, QStringList{a.name, a.ip, a.mask, a.mac});
}

void MainWindow::startupOpen()
{
    fillAdapterSelector();
    QString name, ip, timeout;
    // Restores the last saved adapter name and ip and the status timeout; a missing or non-numeric
    // timeout becomes 0.
    SysConfig::readValue(QStringLiteral("name"), name);
    SysConfig::readValue(QStringLiteral("ip"), ip);
    SysConfig::readValue(QStringLiteral("timeout"), timeout);
    bool ok = false;
    const unsigned t = timeout.toUInt(&ok, 10);
    timeoutSeconds = ok ? t : 0;
    if (!name.isEmpty()) {
        for (int i = 0; i < ui->ComboBoxAdapter->count(); ++i) {
            const QStringList data = ui->ComboBoxAdapter->itemData(i).toStringList();
            // Only an entry matching both saved name and ip is restored, so an adapter whose
            // address changed is not selected.
            if (entry(data, 0) == name && entry(data, 1) == ip) {
                ui->ComboBoxAdapter->setCurrentIndex(i);
                qDebug() << "start ip:" << ip;
                ui->widget_2->hide();
                // Tracks the hidden adapter row for the toggle in on_action_3_triggered.
                adapterRowVisible = false;
                break;
            }
        }
    }
    // A restored entry further down was already opened by the index-changed handler when
    // setCurrentIndex ran; index 0 gets no later change, so it is opened here. An empty list
    // (index -1) opens nothing.
    if (ui->ComboBoxAdapter->currentIndex() == 0)
        on_pushButtonOpenAdapter_clicked();
}

void MainWindow::on_pushButton_clicked()
{
    // Keeps the index-changed handler from opening entries while the list is rebuilt; the selected
    // entry is opened once below.
    refreshing = true;
    fillAdapterSelector();
    refreshing = false;
    on_pushButtonOpenAdapter_clicked();
}

void MainWindow::on_ComboBoxAdapter_currentIndexChanged(int)
{
    // Ignored during a rebuild; a call with openArmed unset only sets it and opens nothing.
    if (refreshing)
        return;
    ui->progressBar->setValue(0);
    ui->adapterNum->setText(QStringLiteral("00"));
    if (openArmed)
        on_pushButtonOpenAdapter_clicked();
    openArmed = true;
}

void MainWindow::on_ComboBoxAdapter_activated(QString arg1)
{
    qDebug() << arg1;
}

void MainWindow::on_pushButtonOpenAdapter_clicked()
{
    if (ui->ComboBoxAdapter->currentIndex() < 0) {
        // Nothing listed: there is no entry to read; say so and leave the window as it is.
        showMessage(QStringLiteral("无效的网卡,请重新选择可用的网卡!"));
        return;
    }
    ui->labelStatus->setText(QStringLiteral("获取本机网络信息中"));
    const QStringList data = ui->ComboBoxAdapter->currentData().toStringList();
    const QString name = entry(data, 0), ip = entry(data, 1), mask = entry(data, 2), mac = entry(data, 3);
    // An adapter without an address cannot scan: buttons are disabled, the labels show zeros and
    // nothing is opened.
    if (ip == QLatin1String("0.0.0.0")) {
        ui->pushButtonStartScan->setEnabled(false);
        ui->labelHostIP->setText(QStringLiteral("0.0.0.0"));
        ui->labelHostNetmask->setText(QStringLiteral("0.0.0.0"));
        ui->labelHostMac->setText(mac);
        ui->adapterNum->setText(QStringLiteral("00"));
        showMessage(QStringLiteral("无效的网卡,请重新选择可用的网卡!"));
        ui->pushButton_2->setEnabled(false);
        ui->pushButtonStartScan->setEnabled(false);
        return;
    }
    ui->pushButton_2->setEnabled(true);
    ui->pushButtonStartScan->setEnabled(true);
    // The Modbus scanner binds to the adapter address first; a nonzero result stops the open here.
    if (modbusScan && modbusScan->bindHost(ip) != 0) {
        QMessageBox::about(nullptr, QStringLiteral("提示"), QStringLiteral("    绑定地址:%1 失败！   ").arg(ip));
        return;
    }
    ui->pushButtonStartScan->setEnabled(true);
    // name is the adapter's system name from the item data, passed as UTF-8 bytes.
    if (!pcap->openAdapter(name.toUtf8())) {
        showMessage(QStringLiteral("网卡打开失败,请重新选择可用的网卡!"));
        return;
    }
    pcap->setLocalAddress(ip.toUtf8(), mask.toUtf8());
    pcap->getSelfMacFinishedSlot(mac);
    // Rows found on the previous adapter are dropped before the new responder starts.
    ui->tableWidget->setRowCount(0);
    ui->tableWidget->viewport()->update();
    getSelfMacFinishedSlot(mac);
}

void MainWindow::getSelfMacFinishedSlot(QString mac)
{
    // One responder at a time; the old one is disconnected first, so nothing it emits before its
    // deferred deletion reaches the table.
    if (dhcp) {
        disconnect(dhcp, &DHCPSetting::sigDHCPInfo, this, &MainWindow::onAddANewDHCP);
        dhcp->deleteLater();
    }
    dhcp = new DHCPSetting(this);
    connect(dhcp, &DHCPSetting::sigDHCPInfo, this, &MainWindow::onAddANewDHCP);
    // The bind-failure handler captures this instance and clears dhcp only while dhcp still points
    // to it, since a later open may already have replaced it.
    DHCPSetting *responder = dhcp;
    connect(dhcp, &DHCPSetting::sigBindFaile, responder, [this, responder](QString text) {
        ui->pushButtonStartScan->setEnabled(false);
        AboutDialog box;
        box.setMessage(text);
        box.exec();
        if (dhcp == responder) {
            dhcp->deleteLater();
            dhcp = nullptr;
        }
    }, Qt::DirectConnection);

    ui->pushButtonStartScan->setEnabled(true);
    ui->labelStatus->setText(QStringLiteral("获取本机信息完毕"));
    ui->lineEditIPStart->setText(pcap->sweepStartDefault());
    ui->lineEditIPEnd->setText(pcap->sweepEndDefault());
    ui->labelHostIP->setText(pcap->localIp());
    ui->labelHostNetmask->setText(pcap->localMask());
    ui->labelHostMac->setText(mac);

    // Waits one second with events running; this method may be re-entered meanwhile, hence the
    // check below.
    pause(1000);

    hostIp = pcap->localIp();
    if (dhcp == responder)  // a nested open during the pause may have replaced it
        dhcp->start(hostIp);
    ui->adapterNum->setText(QStringLiteral("00"));
    const QStringList data = ui->ComboBoxAdapter->currentData().toStringList();
    // Saved only on this successful path, so startupOpen restores the last adapter that opened.
    SysConfig::writeValue(QStringLiteral("name"), entry(data, 0));
    SysConfig::writeValue(QStringLiteral("ip"), entry(data, 1));
}

// ---- range sweep -------------------------------------------------------------------

void MainWindow::on_pushButtonStartScan_clicked()
{
    // The button toggles; stopping does not decrement sweepsUnfinished, scanHostFinishedSlot does
    // that when pcap reports the end.
    if (scanning) {
        scanning = false;
        ui->pushButtonStartScan->setText(QStringLiteral("开始扫描"));
        emit sigStopScan();
        return;
    }
    const QString start = ui->lineEditIPStart->text();
    const QString end = ui->lineEditIPEnd->text();
    QString problem;
    // Both ends must contain an IPv4 address and checkIpRange must accept the pair; the first
    // failing check chooses the message.
    if (!ipv4Found(start))
        problem = tr("起始IP填写不规范");
    else if (!ipv4Found(end))
        problem = tr("结束IP填写不规范");
    else if (!PcapCommon::checkIpRange(start, end))
        problem = tr("起始结束IP填写大小错误");
    if (!problem.isEmpty()) {
        AboutDialog box(this);
        box.setMessage(problem);
        box.exec();
        return;
    }
    // Probes left from an earlier sweep are released before new hosts arrive.
    releasePendingProbes();
    scanning = true;
    sweepStep = 0;
    ui->pushButtonStartScan->setText(QStringLiteral("结束扫描"));
    ui->labelStatus->setText(QStringLiteral("开始扫描..."));
    ui->progressBar->setValue(0);
    // Counts sweeps not yet reported finished: start A, stop, start B gives 2, A's finish drops it
    // to 1 and returns early, B's finish drops it to 0 and resets the UI.
    ++sweepsUnfinished;
    pcap->startArpScan(start, end);
}

void MainWindow::scanCurrentIpSlot(QString ip, int total)
{
    // Progress counts the addresses before this one: with total 254, the call where sweepStep is
    // 127 shows 50%; total 0 leaves the bar unchanged.
    if (total > 0)
        ui->progressBar->setValue(int(double(sweepStep) / double(total) * 100.0));
    ++sweepStep;
    ui->labelStatus->setText(ip);
}

void MainWindow::scanHostFinishedSlot()
{
    if (sweepsUnfinished > 0)
        --sweepsUnfinished;
    if (sweepsUnfinished > 0)
        return;  // the end of a stopped sweep while a newer one runs
    ui->labelStatus->setText(QStringLiteral("扫描主机结束"));
    ui->pushButtonStartScan->setText(QStringLiteral("开始扫描"));
    ui->pushButtonStartScan->setEnabled(true);
    ui->progressBar->setValue(100);
    scanning = false;
    sweepStep = 0;
}

void MainWindow::releasePendingProbes()
{
    // Deferred deletion; the set is emptied so a probe's lifetime timer, finding nothing to
    // remove, does not schedule it again.
    for (EIPScanDevice *p : qAsConst(pendingProbes))
        p->deleteLater();
    pendingProbes.clear();
}

void MainWindow::addANewHost(QPair<QString, QString> info)
{
    qDebug() << info.first << info.second;
    // Whichever runs first, a reply handler or the lifetime timer, removes the probe from
    // pendingProbes and schedules its deletion.
    auto *probe = new EIPScanDevice;
    pendingProbes.insert(probe);
    const QString ip = info.first, mac = info.second;
    // Connected before the handler below, so it runs first; both use the probe as context and a
    // direct connection.
    connect(probe, &EIPScanDevice::sigEIPInfo, probe, [this, probe](EIPInfo) {
        pendingProbes.remove(probe);
        probe->deleteLater();
    }, Qt::DirectConnection);
    connect(probe, &EIPScanDevice::sigEIPInfo, probe, [this, ip, mac, probe](EIPInfo eip) {
        onEipInfo(eip, ip, mac, probe);
    }, Qt::DirectConnection);
    // A host that is no EtherNet/IP device never answers: release its probe and socket.
    QTimer::singleShot(probeLifetimeMs(), probe, [this, probe] {
        if (pendingProbes.remove(probe))
            probe->deleteLater();
    });
    // hostIp is the local address stored when the adapter was last opened.
    probe->start(hostIp, ip);
}

void MainWindow::on_lineEditIPStart_textEdited(QString arg1)
{
    // These line-edit handlers only log; the addresses are read when a sweep starts.
    qDebug() << "start ip" << arg1;
}

void MainWindow::on_lineEditIPEnd_textEdited(QString arg1)
{
    qDebug() << "end ip" << arg1;
}

void MainWindow::on_lineEditIPStart_inputRejected()
{
    qDebug() << "start ip";
}

void MainWindow::on_lineEditIPStart_cursorPositionChanged(int, int)
{
    qDebug() << "start ip";
}

void MainWindow::on_lineEditIPStart_selectionChanged()
{
    qDebug() << "start ip";
}

// ---- EtherNet/IP table -------------------------------------------------------------

void MainWindow::setupEipTable()
{
    QTableWidget *t = ui->tableWidget;
    t->setColumnCount(4);
    t->setHorizontalHeaderLabels({tr("IP地址"), tr("主机名"), tr("MAC地址"), tr("启动模式")});
    QHeaderView *h = t->horizontalHeader();
    h->setFixedHeight(30);
    h->setSectionResizeMode(QHeaderView::Stretch);
    const int sizes[] = {80, 80, 160, 160};
    for (int i = 0; i < 4; ++i)
        h->resizeSection(i, sizes[i]);
    h->setStretchLastSection(true);
    h->setHighlightSections(false);
    // Rows are selected whole and cannot be edited in place; a double-click opens the address
    // dialog instead.
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setMouseTracking(true);
    // Parented to the table, so the delegate is freed with it.
    t->setItemDelegate(new NoFocusDelegate(t));
    connect(t, SIGNAL(itemDoubleClicked(QTableWidgetItem*)), this, SLOT(tablItemDoubleClickedSlot(QTableWidgetItem*)));
}

// Devices are keyed by the MAC in column 2; the first match wins, and -1 means no row or no cell.
int MainWindow::findRowByMac(const QString &mac) const
{
    for (int r = 0; r < ui->tableWidget->rowCount(); ++r) {
        const QTableWidgetItem *cell = ui->tableWidget->item(r, 2);
        if (cell && cell->text() == mac)
            return r;
    }
    return -1;
}

void MainWindow::updateHostCount()
{
    ui->adapterNum->setText(QString::number(ui->tableWidget->rowCount()));
}

// Column c shows record field c, so only fields 0–3 are visible. fromRequest marks DHCP-request
// rows: their first cell arms its status timeout and blank fields show a placeholder.
void MainWindow::appendEipRow(const QStringList &record, bool fromRequest)
{
    QTableWidget *t = ui->tableWidget;
    const int row = t->rowCount();
    t->setRowCount(row + 1);
    for (int c = 0; c < t->columnCount(); ++c) {
        auto *cell = new TableWidgetItem;
        if (c == 0) {
            if (fromRequest)
                cell->armStatusTimeout(int(timeoutSeconds) * 1000);
            cell->setData(Qt::DecorationRole, TableWidgetItem::onlineIcon());
        }
        cell->setData(Qt::ToolTipRole, record);
        const QString text = entry(record, c);
        cell->setText(fromRequest && text.isEmpty() ? QStringLiteral("undefind") : text);
        cell->setTextAlignment(Qt::AlignCenter);
        cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
        t->setItem(row, c, cell);
    }
}

// A reply updates the row with the same MAC in place, switching its first cell to TCP mode, or
// appends a row; either way the probe is released and the count refreshed.
void MainWindow::onEipInfo(const EIPInfo &info, const QString &ip, const QString &mac, EIPScanDevice *probe)
{
    qDebug() << this << info.productName;
    // Field 5 "0" makes the status timer ping this device instead of timing it out.
    const QStringList record{ip, info.productName, mac, QStringLiteral("固定IP启动"), QString(), QStringLiteral("0"),
                             info.vendorId};
    QTableWidget *t = ui->tableWidget;
    const int row = findRowByMac(mac);
    if (row >= 0) {
        for (int c = 0; c < t->columnCount(); ++c) {
            // Cells that are not TableWidgetItem are skipped.
            auto *cell = dynamic_cast<TableWidgetItem *>(t->item(row, c));
            if (!cell)
                continue;
            if (c == 0)
                cell->markTcpMode();
            cell->setData(Qt::ToolTipRole, record);
            cell->setText(entry(record, c));
            cell->setTextAlignment(Qt::AlignCenter);
        }
    } else {
        appendEipRow(record, false);
    }
    t->viewport()->update();
    pendingProbes.remove(probe);
    probe->deleteLater();
    updateHostCount();
}

// value is a DHCP request: index 0 goes to record field 4, 2 to the name and 3 to the MAC that
// keys the row.
void MainWindow::onAddANewDHCP(QStringList value)
{
    const QStringList record{QStringLiteral("未设定IP地址"), entry(value, 2), entry(value, 3), QStringLiteral("BOOTP启动"),
                             entry(value, 0), QStringLiteral("1"), QString()};
    QTableWidget *t = ui->tableWidget;
    const int row = findRowByMac(entry(value, 3));
    if (row >= 0) {
        for (int c = 0; c < t->columnCount(); ++c) {
            auto *cell = dynamic_cast<TableWidgetItem *>(t->item(row, c));
            if (!cell)
                continue;
            // Each repeated request calls armStatusTimeout again with the current timeout.
            if (c == 0)
                cell->armStatusTimeout(int(timeoutSeconds) * 1000);
            cell->setData(Qt::ToolTipRole, record);
            const QString text = entry(record, c);
            cell->setText(text.isEmpty() ? QStringLiteral("undefind") : text);
            cell->setTextAlignment(Qt::AlignCenter);
        }
    } else {
        appendEipRow(record, true);
    }
    t->viewport()->update();
    updateHostCount();
}

// Rows whose field 5 is nonzero only get sigStartTimeout; the rest are pinged at the address shown
// in their first cell.
void MainWindow::onGetHostStatusTimer()
{
    QTableWidget *t = ui->tableWidget;
    for (int r = 0; r < t->rowCount(); ++r) {
        auto *cell = dynamic_cast<TableWidgetItem *>(t->item(r, 0));
        if (!cell)
            continue;
        const QStringList record = recordOf(cell);
        if (entry(record, 5).toUInt() != 0) {
            emit cell->sigStartTimeout();
            continue;
        }
        PingProc *ping = nullptr;
        // A constructor that throws skips the row until the next tick.
        try {
            ping = new PingProc(cell->text(), 3);
        } catch (const std::exception &e) {
            qDebug() << e.what();
            continue;
        }
        // The check is released whether or not its row still exists when it reports.
        connect(ping, &PingProc::EchoReport, ping, &QObject::deleteLater);
        // The cell is the context, so a report for a removed row is dropped; "OK" maps to 1,
        // anything else to 0.
        connect(ping, &PingProc::EchoReport, cell, [cell](QString rep) {
            qDebug() << rep;
            emit cell->sigSetStatus(rep == QLatin1String("OK") ? 1 : 0);
        });
        ping->start();
    }
    t->viewport()->update();
}

// ---- Modbus table ------------------------------------------------------------------

void MainWindow::setupModbusTable()
{
    QTableWidget *t = ui->tableWidget_2;
    t->setColumnCount(12);
    t->setHorizontalHeaderLabels({tr("设备类型"), tr("设备名称"), tr("硬件版本号"), tr("软件版本号"), tr("软件日期"),
                                  tr("IP"), tr("子网掩码"), tr("网关"), tr("MAC"), tr("修改"), tr("点灯"), tr("重启")});
    // Sized to the contents once a burst of replies has been listed: resizing after every
    // row measures the whole table each time, which stalls the window with hundreds of devices.
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    t->resizeColumnsToContents();
    // setupModbusTable runs again after each rescan; these guards keep one resize timer and one
    // scanner.
    if (!modbusResize) {
        modbusResize = new QTimer(this);
        modbusResize->setSingleShot(true);
        // Each new row restarts the single shot, so a burst of replies resizes the columns once,
        // 50 ms after the last one.
        modbusResize->setInterval(50);
        connect(modbusResize, &QTimer::timeout, t, &QTableWidget::resizeColumnsToContents);
    }
    if (!modbusScan) {
        modbusScan = new ModbusUdpScan(nullptr);
        modbusScan->parentWidget = this;
        connect(modbusScan, &ModbusUdpScan::sigNewAdapter, this, &MainWindow::onAddNewAdapter);
    }
}

void MainWindow::on_pushButton_2_clicked()
{
    // Light timers name rows by index, so they are stopped and released before the rows go.
    for (QTimer *timer : qAsConst(lightTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    lightTimers.clear();
    // clear() also removes the header labels; setupModbusTable below restores them.
    ui->tableWidget_2->clear();
    ui->tableWidget_2->setRowCount(0);
    if (modbusScan)
        modbusScan->scan();
    setupModbusTable();
}

// Columns: 0–4 text, 5–7 masked address editors, 8 MAC read back by onLight, onReset and
// onSetConfig, 9 configure, 10 light toggle, 11 restart. The handlers capture the row index, so
// buttons address rows by position.
void MainWindow::onAddNewAdapter(ModbusUdpScan::AdapterInfo ss)
{
    QTableWidget *t = ui->tableWidget_2;
    const int row = t->rowCount();
    t->setRowCount(row + 1);
    const QString texts[] = {ss.deviceType, ss.deviceName, ss.hardwareVersion, ss.softwareVersion, ss.softwareDate};
    for (int c = 0; c < 5; ++c)
        t->setItem(row, c, new QTableWidgetItem(texts[c]));
    const QString fields[] = {ss.ip, ss.mask, ss.gateway};
    for (int i = 0; i < 3; ++i) {
        auto *edit = new QLineEdit;
        edit->setInputMask(QStringLiteral("000.000.000.000"));
        edit->setText(fields[i]);
        t->setCellWidget(row, 5 + i, edit);
    }
    t->setItem(row, 8, new QTableWidgetItem(ss.mac));
    t->setItem(row, 9, new QTableWidgetItem(ss.hexCode));

    auto *config = new QPushButton(tr("下载配置"));
    connect(config, &QPushButton::clicked, config, [this, row] { onSetConfig(row); }, Qt::DirectConnection);
    t->setCellWidget(row, 9, config);

    auto *light = new QPushButton(tr("点灯"));
    // Row and MAC, e.g. "3|00-1A-2B-3C-4D-5E", so lightTimers holds at most one timer per key.
    const QString key = QString::number(row) + QLatin1Char('|') + ss.mac;
    connect(light, &QPushButton::clicked, light, [this, light, row, key] {
        // Checkable serves as the on/off state and flips on each click. On replaces any earlier
        // timer for the key and calls onLight every 500 ms; off stops the timer, which stays in
        // lightTimers until replaced or a rescan.
        light->setCheckable(!light->isCheckable());
        light->setText(light->isCheckable() ? tr("取消点灯") : tr("点灯"));
        if (light->isCheckable()) {
            auto *timer = new QTimer;
            connect(timer, &QTimer::timeout, timer, [this, row] { onLight(row); }, Qt::DirectConnection);
            if (QTimer *old = lightTimers.value(key)) {
                old->stop();
                old->deleteLater();
            }
            lightTimers.insert(key, timer);
            timer->start(500);
        } else if (QTimer *timer = lightTimers.value(key)) {
            timer->stop();
        }
    }, Qt::DirectConnection);
    t->setCellWidget(row, 10, light);

    auto *reset = new QPushButton(tr("重启"));
    connect(reset, &QPushButton::clicked, reset, [this, row] { onReset(row); }, Qt::DirectConnection);
    t->setCellWidget(row, 11, reset);
    // Restarts the single shot that resizes the columns; see setupModbusTable.
    modbusResize->start();
}

// Reads the MAC from column 8; a missing cell or scanner does nothing.
void MainWindow::onLight(int row)
{
    const QTableWidgetItem *mac = ui->tableWidget_2->item(row, 8);
    if (!mac || !modbusScan)
        return;
    modbusScan->light(macBytes(mac->text()));
}

void MainWindow::onReset(int row)
{
    const QTableWidgetItem *mac = ui->tableWidget_2->item(row, 8);
    if (!mac || !modbusScan)
        return;
    qDebug() << mac->text();
    modbusScan->reset(macBytes(mac->text()));
}

// Columns 5–7 supply IP, mask and gateway, and the first without an IPv4 address stops with a
// message. The payload is the 6 MAC bytes followed by 4 bytes each of IP, mask and gateway, 18
// bytes in all.
void MainWindow::onSetConfig(int row)
{
    QTableWidget *t = ui->tableWidget_2;
    auto text = [t, row](int c) {
        auto *edit = qobject_cast<QLineEdit *>(t->cellWidget(row, c));
        return edit ? edit->text() : QString();
    };
    const QString ip = text(5), mask = text(6), gw = text(7);
    const QTableWidgetItem *macItem = t->item(row, 8);
    const QString mac = macItem ? macItem->text() : QString();
    const struct { QString value; const char *message; } checks[] = {
        {ip, "      无效的IP地址！   "}, {mask, "      无效的子网掩码！   "}, {gw, "      无效的网关！   "}};
    for (const auto &c : checks) {
        if (!ipv4Found(c.value)) {
            QMessageBox::about(nullptr, QStringLiteral("提示"), QString::fromUtf8(c.message));
            return;
        }
    }
    qDebug() << ip << mask << gw << mac;
    if (modbusScan)
        modbusScan->setConfig(macBytes(mac) + dottedBytes(ip) + dottedBytes(mask) + dottedBytes(gw));
}

// ---- device actions ----------------------------------------------------------------

void MainWindow::on_tableWidget_customContextMenuRequested(QPoint)
{
    // Acts on the current item, whose tooltip record drives the checks below.
    QTableWidgetItem *item = ui->tableWidget->currentItem();
    if (!item)
        return;
    const QStringList record = recordOf(item);
    // QPointer lets the handlers tell whether the cell was deleted before they run.
    QPointer<TableWidgetItem> cell = dynamic_cast<TableWidgetItem *>(item);
    // Offered only for probe-reply rows (field 5 "0") whose vendor id is listed in makerVendorIds.
    const bool cipAllowed = entry(record, 5).toUInt() == 0 && makerVendorIds().contains(entry(record, 6));

    QMenu menu(ui->tableWidget);
    QAction *del = menu.addAction(QIcon(QStringLiteral(":/images/del.svg")), QString());
    del->setIconText(tr("删除"));
    del->setText(tr("删除"));
    QAction *settings = menu.addAction(QIcon(QStringLiteral(":/images/ip.png")), tr("IP地址设置"));
    QAction *reset = menu.addAction(QIcon(QStringLiteral(":/images/reset.png")), tr("发送Reset报文"));
    menu.addSeparator();
    QAction *init = menu.addAction(QIcon(QStringLiteral(":/images/bootp.png")), tr("IP地址初始化"));
    reset->setEnabled(cipAllowed);
    init->setEnabled(cipAllowed);

    connect(del, &QAction::triggered, this, [this, cell] {
        if (!cell)
            return;
        // The shown count is the row count taken before removal, minus one.
        const int rows = ui->tableWidget->rowCount();
        ui->tableWidget->removeRow(cell->row());
        ui->adapterNum->setText(QString::number(rows - 1));
    });
    connect(settings, &QAction::triggered, this, [this, cell] {
        if (cell)
            tablItemDoubleClickedSlot(cell);
    });
    connect(reset, &QAction::triggered, this, [this, record] { runCipAction(record, true); });
    connect(init, &QAction::triggered, this, [this, record] { runCipAction(record, false); });
    menu.exec(QCursor::pos());
}

void MainWindow::runCipAction(const QStringList &record, bool reset)
{
    // Host address from the label, device address from record field 0; parented to this window.
    auto *cip = new CIPSetting(ui->labelHostIP->text(), entry(record, 0), this);
    bool answered = false;
    auto show = [this, cip, &answered](const QString &text) {
        answered = true;
        AboutDialog box(this);
        box.setMessage(text);
        box.exec();
        emit cip->sigStopThread();
    };
    const QString success = reset ? tr("发送Reset报文，成功! \n\n  重启设备生效!!") : tr("IP地址初始化，成功! \n\n  重启设备生效!!");
    const QString failure = reset ? tr("发送Reset报文，超时失败!") : tr("IP地址初始化，超时失败!");
    // reset chooses which response signal counts as success. Success and timeout both go through
    // show, which marks the action answered, shows the text and, after the box closes, asks the
    // worker to stop.
    connect(cip, reset ? &CIPSetting::sigRespReset : &CIPSetting::sigRespSetAdapterBootp, cip,
            [show, success] { show(success); }, Qt::DirectConnection);
    connect(cip, &CIPSetting::sigTimeout, cip, [show, failure] { show(failure); }, Qt::DirectConnection);
    if (reset)
        emit cip->sigReqReset();
    else
        emit cip->sigReqSetAdapterBootp();
    if (!answered)
        emit cip->sigStopThread();  // the operation ended without a result: release the worker
}

void MainWindow::tablItemDoubleClickedSlot(QTableWidgetItem *item)
{
    // Both pointers are guarded: the handlers check dialog before closing it, and check cell and
    // its table before touching the row.
    QPointer<TableWidgetItem> cell = dynamic_cast<TableWidgetItem *>(item);
    if (!cell)
        return;
    QPointer<AdapterConfig> dialog = new AdapterConfig(this);
    AdapterConfig *d = dialog;

    // On a dialog timeout the responder stops waiting; after a one-second pause with events
    // running, the dialog is closed if it still exists.
    connect(d, &AdapterConfig::sigTimeout, this, [this, dialog] {
        if (dhcp)
            dhcp->waiting = false;
        pause(1000);
        if (dialog) {
            dialog->close();
            dialog->deleteLater();
        }
    });
    if (dhcp) {
        // Ties the current responder's send-timeout and ACK to this dialog; the connections end
        // when the dialog is deleted.
        connect(dhcp, &DHCPSetting::sigSendTimeout, d, &AdapterConfig::onDHCPSendTimeout, Qt::UniqueConnection);
        connect(dhcp, &DHCPSetting::sigDHCPACK, d, &AdapterConfig::onDHCPACK, Qt::UniqueConnection);
    }
    // Record padded to 7 fields, then fields 0, 1, 3, 5 and 6 set; field 5 "0" makes the status
    // timer ping the row. Each cell receives its own field and the record through sigSetItemData.
    connect(d, &AdapterConfig::sigBootpToStatic, this, [this, cell](QString ip, QString name, QString vid) {
        if (!cell || cell->tableWidget() != ui->tableWidget)
            return;  // the row is gone
        QStringList record = recordOf(cell);
        while (record.size() < 7)
            record << QString();
        record[0] = ip;
        record[1] = name;
        record[3] = QStringLiteral("固定IP启动");
        record[5] = QStringLiteral("0");
        record[6] = vid;
        const int row = cell->row();
        for (int c = 0; c < ui->tableWidget->columnCount(); ++c) {
            auto *rc = dynamic_cast<TableWidgetItem *>(ui->tableWidget->item(row, c));
            if (!rc)
                continue;
            if (c == 0) {
                rc->markTcpMode();
                rc->setData(Qt::DecorationRole, TableWidgetItem::onlineIcon());
            }
            emit rc->sigSetItemData(record.at(c), record);
        }
    });
    // Forwards the request to whichever responder is current, with the timeout converted by
    // AdapterConfig::jobTimeout.
    connect(d, &AdapterConfig::sigDHCPRequest, this,
            [this](QString mac, QString ip, QString, QString, QString hip, QString type) {
                if (dhcp)
                    dhcp->onSettingIP(mac, ip, hip, type, int(AdapterConfig::jobTimeout(timeoutSeconds)));
            });
    connect(d, &AdapterConfig::sigBootpFinsh, this, [dialog] {
        if (dialog) {
            dialog->close();
            dialog->deleteLater();
        }
    });
    // Only field 0 and the first cell's text change; the other fields keep their values.
    connect(d, &AdapterConfig::sigSettingFinsh, this, [this, cell, dialog](QString ip) {
        if (cell && cell->tableWidget() == ui->tableWidget) {
            QStringList record = recordOf(cell);
            if (record.isEmpty())
                record << QString();
            record[0] = ip;
            const int row = cell->row();
            for (int c = 0; c < ui->tableWidget->columnCount(); ++c) {
                if (QTableWidgetItem *rc = ui->tableWidget->item(row, c)) {
                    rc->setData(Qt::ToolTipRole, record);
                    if (c == 0)
                        rc->setText(ip);
                }
            }
            ui->tableWidget->viewport()->update();
        }
        if (dialog) {
            dialog->close();
            dialog->deleteLater();
        }
    });

    // Passes ip, name, MAC, the host address, field 4, the field 5 flag as a number, and the
    // converted timeout.
    const QStringList record = recordOf(cell);
    d->setDeviceInfo(entry(record, 0), entry(record, 1), entry(record, 2), ui->labelHostIP->text(), entry(record, 4),
                     entry(record, 5).toUInt(), AdapterConfig::jobTimeout(timeoutSeconds));
    d->exec();
    // Closed by the user without a result: release it (a running job's handlers check that it is gone).
    if (dialog)
        dialog->deleteLater();
}

// ---- menus -------------------------------------------------------------------------

void MainWindow::on_action_2_triggered()
{
    // The same About instance is shown each time.
    about->exec();
}

void MainWindow::on_action_3_triggered()
{
    if (adapterRowVisible)
        ui->widget_2->hide();
    else
        ui->widget_2->show();
    adapterRowVisible = !adapterRowVisible;
}

void MainWindow::on_action_4_triggered()
{
    // std::_Exit ends the process at once, without returning to the event loop or running
    // destructors.
    std::_Exit(0);
}

void MainWindow::on_action_5_triggered()
{
    // A false return is taken to mean that no PDF viewer is installed.
    if (!FileOpener::open(QStringLiteral("Quorvane_ZH.pdf"))) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("系统未安装PDF阅读软件，请安装\n一款后再执行此操作!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
    }
}

void MainWindow::on_action_6_triggered()
{
    Timeout dialog(this);
    dialog.selectStoredTimeout();
    // Each change applies at once, before the dialog closes, and affects timeouts armed and
    // dialogs opened afterwards.
    connect(&dialog, &Timeout::sigTimeoutChange, &dialog, [this](int seconds) {
        timeoutSeconds = static_cast<unsigned>(seconds);
    }, Qt::DirectConnection);
    dialog.exec();
}
