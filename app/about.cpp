/*
 * Builds the fixed-size, application-modal about box, filling the version label from the member
 * version string and a clickable link from webAddress(), which the main window also uses for its
 * footer link.
 */
#include "app/about.h"
#include "ui_about.h"

About::About(QWidget *parent)
    : QDialog(parent), ui(new Ui::About)
{
    ui->setupUi(this);
    ui->label_version->setText(QStringLiteral("Quorvane Version %1").arg(m_version));
    ui->label_2->setOpenExternalLinks(true);
    ui->label_2->setText(QStringLiteral("<a style=\"color:0x1E88E5 ;\" href=\"%1\">%1</a>").arg(webAddress()));
    setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    adjustSize();
    // adjustSize() must run first so that the fixed size matches the laid-out contents.
    setFixedSize(size());
    setWindowModality(Qt::ApplicationModal);
}

About::~About()
{
    delete ui;
}

QString About::webAddress()
{
    return QStringLiteral("https://www.tarvelon.com");
}
