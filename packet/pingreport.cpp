/*
 * Maps a PingReport to a short status word, reading the reply status when a reply record came and
 * the error code otherwise.
 */
#include "packet/pingreport.h"

#include "platform/echoservice.h"

QString PingReport::echoText() const
{
    if (errorCode == 0) {
        switch (status) {
        case EchoService::Success: return QStringLiteral("OK");
        case EchoService::DestNetUnreachable:
        case EchoService::DestHostUnreachable: return QStringLiteral("ON");
        case EchoService::RequestTimedOut: return QStringLiteral("OUT");
        default: return QStringLiteral("ERR");
        }
    }
    // Without a reply record, an error code equal to the time-out status value still reads as
    // "OUT".
    return errorCode == int32_t(EchoService::RequestTimedOut) ? QStringLiteral("OUT") : QStringLiteral("ERR");
}
