#pragma once
#include "packet/pingreport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class EchoService;

// The echo worker: runs the tries of one check on its thread and reports once.
class Ping_Inst : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 1000;   // per try
    static constexpr int RequestDataSize = 32;

    Ping_Inst(const QString &address, int tries, std::unique_ptr<EchoService> echo);
    ~Ping_Inst() override;

public slots:
    void doEcho();

signals:
    void ReportPending(PingReport Report_Info);

private:
    std::unique_ptr<EchoService> m_echo;
    QString m_address;
    int m_timeoutMs = TimeoutMs;
    QByteArray m_requestData;
    int m_tries;
};
