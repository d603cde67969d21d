/*
 * Declares the confirmation dialog. Its sigClose comes only from the first button; the second
 * button closes the dialog without it.
 */
#pragma once
#include <QDialog>

namespace Ui { class Message; }

// A confirmation dialog with "确认" and "取消".
class Message : public QDialog
{
    Q_OBJECT
public:
    explicit Message(QWidget *parent = nullptr);
    ~Message() override;

    void setText(const QString &text);

signals:
    void sigClose();

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    Ui::Message *ui;
};
