#pragma once
#include "packet/pingreport.h"

#include <QObject>
#include <QString>

class Ping_Inst;
class QThread;

// One reachability check of one IPv4 address on a worker thread of its own.
// Construct, connect EchoReport, start; one EchoReport follows (none for zero
// tries). The caller deletes the object (deleteLater) once it has the result.
class PingProc : public QObject
{
    Q_OBJECT
public:
    // Throws std::runtime_error when no echo socket can be opened.
    PingProc(QString address, int tries);
    ~PingProc() override;

    // Throws std::runtime_error while the worker thread runs.
    void bindInstance(Ping_Inst *instance);
    // Throws std::runtime_error when no worker is bound.
    void start();

signals:
    void EchoReport(QString Rep);

private slots:
    void onReport(PingReport Rep);

private:
    Ping_Inst *m_instance = nullptr;
    QThread *m_thread = nullptr;
    bool m_started = false;
};
