/*
 * Every 10 ms after start, looks at the application's active modal widget. A visible QMessageBox
 * is marked with qvCaught so it is recorded only once, then recorded and accepted. An AboutDialog
 * is recorded and accepted without a mark. Times are in milliseconds since start, which also
 * clears earlier records.
 */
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
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w->property("qvCaught").toBool())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        box->setProperty("qvCaught", true);
        boxes << Box{box->windowTitle(), box->text(), m_clock.elapsed(), box->parent()};
        box->accept();
    } else if (auto *dialog = qobject_cast<AboutDialog *>(w)) {
        // the window's own message box (reused, so no mark): its text is the message
        boxes << Box{dialog->windowTitle(), dialog->message(), m_clock.elapsed(), dialog->parent()};
        dialog->accept();
    }
}
