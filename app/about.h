#pragma once
#include <QDialog>

namespace Ui { class About; }

// The about box; it also supplies the version text of the window's footer.
class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

    QString version() const { return m_version; }

    static QString webAddress();

private:
    Ui::About *ui;
    const QString m_version = QStringLiteral("1.1.04");
};
