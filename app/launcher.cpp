#include "app/launcher.h"

#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "platform/singleinstance.h"

#include <QApplication>

int Launcher::run(QApplication &app)
{
    // The guard lives as long as this call, so the name is held while the window runs.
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
