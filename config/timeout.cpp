/*
 * Dialog for choosing a time-out in seconds from a combo box. selectStoredTimeout selects the
 * entry equal to the stored "timeout" text, the save button writes the current entry back and
 * emits it as a number, and either button closes the dialog.
 */
#include "config/timeout.h"
#include "ui_timeout.h"

#include "protocols/sysconfig.h"

#include <QDebug>

Timeout::Timeout(QWidget *parent)
    : QDialog(parent), ui(new Ui::Timeout)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Sheet | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    setWindowModality(Qt::ApplicationModal);
}

Timeout::~Timeout()
{
    qDebug() << this;
    delete ui;
}

QString Timeout::currentText() const
{
    return ui->comboBox->currentText();
}

void Timeout::selectStoredTimeout()
{
    SysConfig config;
    QString stored;
    // If the stored text equals no entry, the combo box keeps its current selection.
    config.readValue(QStringLiteral("timeout"), stored);
    for (int i = 0; i < ui->comboBox->count(); ++i) {
        qDebug() << ui->comboBox->itemText(i) << stored;
        if (ui->comboBox->itemText(i) == stored) {
            ui->comboBox->setCurrentIndex(i);
            break;
        }
    }
}

void Timeout::on_pushButton_2_clicked()
{
    SysConfig config;
    const QString text = ui->comboBox->currentText();
    config.writeValue(QStringLiteral("timeout"), text);
    // Text that is not an unsigned number gives 0.
    emit sigTimeoutChange(int(text.toUInt()));
    close();
}

void Timeout::on_pushButton_clicked()
{
    close();
}
