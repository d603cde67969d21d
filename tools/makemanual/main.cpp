// Renders the user manual from its Markdown source to PDF with Qt's own text engine,
// so that no document tool chain is needed at build time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Set before QGuiApplication is built, because that is when the platform plugin is chosen.
    // This lets the tool run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exactly two arguments are required: the Markdown source and the PDF path.
    if (argc != 3) {
        QTextStream(stderr) << "usage: makemanual SOURCE.md OUTPUT.pdf\n";
        return 2;
    }
    // Command-line paths are decoded with the local 8-bit encoding.
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "cannot read " << source.fileName() << "\n";
        return 1;
    }
    QTextDocument doc;
    // Images in the source are resolved beside it.
    doc.setMetaInformation(QTextDocument::DocumentUrl,
                           QUrl::fromLocalFile(QFileInfo(source).absolutePath() + "/").toString());
    QFont font;
    // The first family in this list that is installed wins. If none is installed, Qt's default
    // family stays.
    const QStringList cjk = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC", "AR PL UMing CN"};
    const QStringList families = QFontDatabase().families();
    for (const QString &f : cjk) {
        if (families.contains(f)) {
            font.setFamily(f);
            break;
        }
    }
    font.setPointSize(10);
    doc.setDefaultFont(font);
    doc.setDefaultStyleSheet(QStringLiteral("h1{color:#1565c0;} h2{color:#1565c0;} table{border-collapse:collapse;}"));
    // The source is read as UTF-8.
    doc.setMarkdown(QString::fromUtf8(source.readAll()));

    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setTitle(QStringLiteral("Quorvane 使用手册"));
    writer.setCreator(QStringLiteral("Quorvane"));
    // Uses A4 portrait with 18 mm margins on each side.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                     QPageLayout::Millimeter));
    writer.setResolution(150);
    // print() lays the document out and splits it into pages for the writer's page layout.
    doc.print(&writer);
    return 0;
}
