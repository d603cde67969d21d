#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/about.h"
#include "app/aboutdialog.h"
#include "config/timeout.h"
#include "platform/fileopener.h"
#include "protocols/networkinfo.h"
#include "protocols/sysconfig.h"

#include <QDebug>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <QVector>

#include <cstdlib>

static void initResources()
{
    // The resources live in a static library; referencing them here keeps the linker from dropping them.
    Q_INIT_RESOURCE(resources);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow)
{
    initResources();
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/quorvane.png")));

    qRegisterMetaType<QPair<QString, QString>>("QPair<QString,QString>");
    qRegisterMetaType<QVector<int>>("QVector<int>");

    ui->pushButtonStartScan->setEnabled(false);

    hostStatusTimer = new QTimer;
    hostStatusTimer->start(4000);

    messageBox = new AboutDialog(this);

    fillAdapterSelector();
    openArmed = true;
    readStartupSettings();

    ui->comp->setOpenExternalLinks(true);
    ui->comp->setText(QStringLiteral("<a style=\"color:0x1E88E5 ;\" href=\"%1\">%1</a>").arg(About::webAddress()));

    about = new About(this);
    ui->label_version->setText(QStringLiteral("软件版本：%1").arg(about->version()));

    // Open on "EtherNet/IP", where the adapter is chosen, with its own control row.
    ui->tabWidget->setCurrentIndex(0);
    on_tabWidget_currentChanged(0);
}

MainWindow::~MainWindow()
{
    for (QTimer *t : qAsConst(lightTimers)) {
        t->stop();
        t->deleteLater();
    }
    delete ui;
}

void MainWindow::fillAdapterSelector()
{
    const HostAdapterList adapters = NetworkInfo::instance()->hostAdapters();
    while (ui->ComboBoxAdapter->count() > 0)
        ui->ComboBoxAdapter->removeItem(0);
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    for (const HostAdapterInfo &a : adapters)
        ui->ComboBoxAdapter->addItem(icon, a.description, QStringList{a.name, a.ip, a.mask, a.mac});
}

void MainWindow::readStartupSettings()
{
    QString timeout;
    SysConfig::readValue(QStringLiteral("timeout"), timeout);
    bool ok = false;
    const unsigned v = timeout.toUInt(&ok, 10);
    timeoutSeconds = ok ? v : 0;
}

void MainWindow::on_tabWidget_currentChanged(int index)
{
    if (index == 1) {
        ui->widget_5->show();
        ui->widget_4->hide();
    } else {
        ui->widget_5->hide();
        ui->widget_4->show();
    }
}

void MainWindow::on_action_2_triggered()
{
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
    std::_Exit(0);
}

void MainWindow::on_action_5_triggered()
{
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
    connect(&dialog, &Timeout::sigTimeoutChange, &dialog, [this](int seconds) {
        timeoutSeconds = static_cast<unsigned>(seconds);
    }, Qt::DirectConnection);
    dialog.exec();
}
