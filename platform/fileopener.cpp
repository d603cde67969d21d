/*
 * Opens a regular file with the desktop's default application, after asking xdg-mime whether a
 * handler for its MIME type exists.
 */
#include "platform/fileopener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

bool FileOpener::open(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // xdg-open "succeeds" even when nothing can show the file; ask for a handler first.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
        // No output within 3000 ms, or an empty answer, means no default handler.
        if (!query.waitForFinished(3000) || query.readAllStandardOutput().trimmed().isEmpty())
            return false;
    } else if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        // Without xdg-mime the handler check is skipped, and only a missing xdg-open stops the
        // open.
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}
