#include "modalcatcher.h"

#include "app/aboutdialog.h"

#include <QApplication>
#include <QMessageBox>

ModalCatcher::ModalCatcher(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalCatcher::poll);
}

void ModalCatcher::start()
{
    boxes.clear();
    m_clock.start();
    m_timer.start();
}

void ModalCatcher::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *own = qobject_cast<AboutDialog *>(modal)) {
        // the window's own message box
        if (!own->isVisible() || own->property("qvCaught").toBool())
            return;
        own->setProperty("qvCaught", true);
        boxes << Box{own->windowTitle(), own->message(), m_clock.elapsed(), own->parent()};
        own->accept();
        return;
    }
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box || !box->isVisible() || box->property("qvCaught").toBool())
        return;
    box->setProperty("qvCaught", true);
    boxes << Box{box->windowTitle(), box->text(), m_clock.elapsed(), box->parent()};
    box->accept();
}
