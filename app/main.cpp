#include <QApplication>

#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "platform/singleinstance.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SingleInstance guard(QStringLiteral("TARVELON"));
    if (guard.alreadyExists()) {
        AboutDialog box;
        box.setMessage(QStringLiteral("当前程序已开启,请勿重复启动!"));
        box.exec();
        return 0;
    }
    MainWindow w;
    w.show();
    return app.exec();
}
