/*
 * A modal message box whose text is set through its own signal: setMessage() emits sigSetMessage,
 * the constructor connects that signal to onSetMessage(), which writes the label, and message()
 * reads the label back.
 */
#include "app/aboutdialog.h"
#include "ui_aboutdialog.h"

#include <QDebug>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Sheet | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    setWindowModality(Qt::ApplicationModal);
    connect(this, &AboutDialog::sigSetMessage, this, &AboutDialog::onSetMessage);
}

AboutDialog::~AboutDialog()
{
    qDebug() << this << "delete";
    delete ui;
}

void AboutDialog::setMessage(const QString &text)
{
    // On the dialog's thread the default connection runs onSetMessage() at once; from another
    // thread the call is queued.
    emit sigSetMessage(text);
}

QString AboutDialog::message() const
{
    return ui->label->text();
}

void AboutDialog::onSetMessage(QString mess)
{
    ui->label->setText(mess);
}
