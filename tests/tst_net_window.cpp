/*
 * Builds the main window and the about box inside the segment's "pc" namespace and checks what
 * other code and users rely on. These include widgets reachable by object name, fixed texts,
 * start-up values taken from the namespace's adapter, and resources. Further tests check that
 * switching tabs shows only that tab's control row, that the adapter action toggles the adapter
 * line, and that the manual action warns when no PDF reader is installed.
 */
#include <QtTest>

#include "app/about.h"
#include "app/mainwindow.h"
#include "testutil.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMessageBox>

// The window shell, built inside the segment's "pc" namespace so that nothing it opens
// touches the machine's real adapters.
class TestWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir workDir;

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        QDir::setCurrent(workDir.path());
    }

    void formHasWhatOthersAddressByName()
    {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QString("Quorvane"));
        QCOMPARE(w.size(), QSize(732, 600));
        // Every listed name must resolve through findChild, so renaming any widget in the form
        // breaks lookups that use these names.
        const QStringList names = {"widget_5", "pushButton_2", "widget_4", "widget_2", "label", "ComboBoxAdapter",
                                   "pushButton", "lineEditIPStart", "lineEditIPEnd", "pushButtonStartScan", "tabWidget",
                                   "tableWidget", "tableWidget_2", "labelStatus", "progressBar", "labelHostIP",
                                   "labelHostNetmask", "labelHostMac", "adapterNum", "label_version", "comp"};
        for (const QString &n : names)
            QVERIFY2(w.findChild<QWidget *>(n), qPrintable(n));
        Ui::MainWindow *ui = w.form();
        QCOMPARE(ui->pushButton_2->text(), QString("扫描设备"));
        QCOMPARE(ui->pushButtonStartScan->text(), QString("开始搜索"));
        // start-up opened the namespace's adapter
        QCOMPARE(ui->labelStatus->text(), QString("获取本机信息完毕"));
        QCOMPARE(ui->lineEditIPStart->text(), QString("192.0.2.1"));
        QCOMPARE(ui->lineEditIPEnd->text(), QString("192.0.2.255"));
        QCOMPARE(ui->labelHostIP->text(), QString("192.0.2.1"));
        QCOMPARE(ui->adapterNum->text(), QString("00"));
        QCOMPARE(ui->tabWidget->tabText(0), QString("EtherNet/IP"));
        QCOMPARE(ui->tabWidget->tabText(1), QString("Modbus/TCP"));
        QCOMPARE(ui->label_version->text(), QString("软件版本：1.1.04"));
        QCOMPARE(ui->label_8->text(), QString(" 公司：Tarvelon"));
        QCOMPARE(ui->label_10->text(), QString(" | 官网："));
        QVERIFY(ui->comp->text().contains(About::webAddress()));
        QCOMPARE(ui->action_4->text(), QString("退出"));
        QCOMPARE(ui->action_6->text(), QString("超时设置"));
        QCOMPARE(ui->action_3->text(), QString("配置网卡"));
        QCOMPARE(ui->action_5->toolTip(), QString("使用手册"));
        QCOMPARE(ui->action_2->text(), QString("关于"));
        QVERIFY(!QPixmap(":/images/online.png").isNull());
        QVERIFY(!QIcon(":/images/del.svg").pixmap(16, 16).isNull());
    }

    void tabsShowTheirOwnRow()
    {
        MainWindow w;
        w.show();
        Ui::MainWindow *ui = w.form();
        // Exactly one of the two control rows is visible: widget_5 on the Modbus/TCP tab, widget_4
        // on the EtherNet/IP tab.
        auto rowsMatchTab = [&] {
            const bool modbus = ui->tabWidget->currentIndex() == 1;
            return ui->widget_5->isVisible() == modbus && ui->widget_4->isVisible() == !modbus;
        };
        QVERIFY(rowsMatchTab());
        ui->tableWidget->setRowCount(2);
        ui->tabWidget->setCurrentIndex(0);
        QVERIFY(ui->widget_4->isVisible());
        QVERIFY(!ui->widget_5->isVisible());
        ui->tabWidget->setCurrentIndex(1);
        QVERIFY(ui->widget_5->isVisible());
        QVERIFY(!ui->widget_4->isVisible());
        ui->tabWidget->setCurrentIndex(0);
        QVERIFY(rowsMatchTab());
        // Switching tabs hides rows of controls but must not touch the EtherNet/IP table's
        // contents.
        QCOMPARE(ui->tableWidget->rowCount(), 2);
    }

    void adapterLineToggles()
    {
        MainWindow w;
        w.show();
        Ui::MainWindow *ui = w.form();
        ui->tabWidget->setCurrentIndex(0);
        const bool before = ui->widget_2->isVisible();
        // Each trigger inverts the adapter line's visibility, so two triggers restore the starting
        // state.
        ui->action_3->trigger();
        QCOMPARE(ui->widget_2->isVisible(), !before);
        ui->action_3->trigger();
        QCOMPARE(ui->widget_2->isVisible(), before);
    }

    void manualMissingShowsTheWarning()
    {
        MainWindow w;
        QString text;
        // The warning is modal, so this timer closes it from inside its event loop and records the
        // title and text.
        QTimer::singleShot(200, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                text = box->windowTitle() + "|" + box->text();
                box->close();
            }
        });
        w.form()->action_5->trigger();
        QCOMPARE(text, QString("提示|系统未安装PDF阅读软件，请安装\n一款后再执行此操作!"));
    }

    void aboutBoxTexts()
    {
        About about;
        QCOMPARE(about.findChild<QLabel *>("label_version")->text(), QString("Quorvane Version 1.1.04"));
        QCOMPARE(about.findChild<QLabel *>("label_4")->text(), QString("Tarvelon"));
        QVERIFY(about.findChild<QLabel *>("label_2")->text().contains(About::webAddress()));
        QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Equal minimum and maximum sizes fix the about box's size, matching the missing maximize
        // button.
        QCOMPARE(about.minimumSize(), about.maximumSize());
    }
};

QTEST_MAIN(TestWindow)
#include "tst_net_window.moc"
