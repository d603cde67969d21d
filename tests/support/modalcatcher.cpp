#include "modalcatcher.h"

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
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("qvCaught").toBool())
        return;
    box->setProperty("qvCaught", true);
    boxes << Box{box->windowTitle(), box->text(), m_clock.elapsed(), box->parent()};
    box->accept();
}
