/*
 * Implements the confirmation dialog: the first button emits sigClose and then closes, while the
 * second only closes.
 */
#include "app/message.h"
#include "ui_message.h"

Message::Message(QWidget *parent)
    : QDialog(parent), ui(new Ui::Message)
{
    ui->setupUi(this);
}

Message::~Message()
{
    delete ui;
}

void Message::setText(const QString &text)
{
    ui->label->setText(text);
}

void Message::on_pushButton_clicked()
{
    emit sigClose();
    close();
}

void Message::on_pushButton_2_clicked()
{
    close();
}
