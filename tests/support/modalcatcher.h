#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// Watches for modal message boxes (QMessageBox and the window's AboutDialog), records
// their title and text with the time since start(), and closes them, so tests can run
// code that opens them.
class ModalCatcher : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString title;
        QString text;
        qint64 atMs = 0;
        QObject *parent = nullptr;
    };

    explicit ModalCatcher(QObject *parent = nullptr);
    void start();
    QList<Box> boxes;

private:
    void poll();
    QTimer m_timer;
    QElapsedTimer m_clock;
};
