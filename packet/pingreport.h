#pragma once
#include <QMetaType>
#include <QString>
#include <cstdint>

// The result of one echo exchange.
struct PingReport
{
    int32_t errorCode = 0;   // 0 when a reply record came; else the failure's code
    uint32_t status = 0;     // the reply record's status
    QString address;         // the address asked for
    QString replyAddress;    // the address that answered
    uint32_t dataSize = 0;
    uint32_t roundTripTime = 0;
    uint8_t ttl = 0;

    // "OK", "ON" (unreachable reported by the network), "OUT" (time-out) or "ERR".
    QString echoText() const;
};

Q_DECLARE_METATYPE(PingReport)
