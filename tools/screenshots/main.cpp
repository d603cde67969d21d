// Drives the main window through both tabs against whatever the segment holds and
// saves what it shows:  qv_screenshots OUTPUT_DIR
// Run inside the "pc" namespace of a segment (tools/screenshots.sh sets one up).
#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        wait(50);
    }
    return true;
}

bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qv_screenshots OUTPUT_DIR [EIP_ROWS]\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int eipRows = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1;
    QDir().mkpath(out);
    QTemporaryDir cwd;  // the window keeps its settings file in the working directory
    QDir::setCurrent(cwd.path());

    MainWindow w;
    Ui::MainWindow *ui = w.form();
    w.show();
    wait(300);

    // "EtherNet/IP": sweep the segment, let the rows come and the echo checks mark them
    ui->tabWidget->setCurrentIndex(0);
    ui->pushButtonStartScan->click();
    waitFor([&] { return !w.isScanning(); }, 60000);
    waitFor([&] { return ui->tableWidget->rowCount() >= eipRows; }, 30000);
    wait(5000);
    ui->tableWidget->selectRow(1);
    bool ok = save(&w, out + "/window-ethernetip.png");

    // "Modbus/TCP": search, and let the first device flash
    ui->tabWidget->setCurrentIndex(1);
    w.resize(1260, w.height());  // room for the row buttons
    ui->pushButton_2->click();
    waitFor([&] { return ui->tableWidget_2->rowCount() > 0; }, 5000);
    wait(800);
    if (auto *light = qobject_cast<QPushButton *>(ui->tableWidget_2->cellWidget(0, 10)))
        light->click();
    wait(300);
    ok = save(&w, out + "/window-modbus.png") && ok;
    if (auto *light = qobject_cast<QPushButton *>(ui->tableWidget_2->cellWidget(0, 10)))
        light->click();
    return ok ? 0 : 1;
}
