#pragma once
#include <QDialog>

namespace Ui { class AboutDialog; }

// The modal message box through which the window reports results and errors.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    void setMessage(const QString &text);
    QString message() const;

signals:
    void sigSetMessage(QString mess);

public slots:
    void onSetMessage(QString mess);

private:
    Ui::AboutDialog *ui;
};
