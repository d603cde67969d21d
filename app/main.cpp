/*
 * Creates the application object and returns Launcher::run's exit status.
 */
#include <QApplication>

#include "app/launcher.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return Launcher::run(app);
}
