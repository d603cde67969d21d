/*
 * Runs one reachability check's tries on the worker's thread. It converts the address once, then
 * calls EchoService::sendEcho for each try until one gets a reply. A reply emits a filled
 * PingReport and ends the check. If every try fails, only the last one reports, with its error
 * code. A thread interruption ends the check before or after any try without a report.
 */
#include "packet/ping_inst.h"

#include "packet/addressconv.h"
#include "platform/echoservice.h"

#include <QThread>
#include <QtEndian>
#include <arpa/inet.h>

Ping_Inst::Ping_Inst(const QString &address, int tries, std::unique_ptr<EchoService> echo)
    : m_echo(std::move(echo)), m_address(address), m_requestData(RequestDataSize, '\0'), m_tries(tries)
{
}

Ping_Inst::~Ping_Inst() = default;

void Ping_Inst::doEcho()
{
    // Dotted-address conversion as Winsock does it: an invalid text gives all ones.
    const QByteArray text = m_address.toLocal8Bit();
    // inet_addr gives network order, so ntohl turns it into the host-order value that sendEcho
    // takes.
    const uint32_t destination = ntohl(::inet_addr(text.constData()));
    // The same check is passed to sendEcho, so a try in progress can also stop early.
    const auto cancelled = [] { return QThread::currentThread()->isInterruptionRequested(); };

    for (int i = 1; i <= m_tries; ++i) {
        if (cancelled())
            return;
        EchoService::Reply reply;
        int errorCode = 0;
        if (m_echo->sendEcho(destination, m_requestData, m_timeoutMs, &reply, &errorCode, cancelled) > 0) {
            PingReport r;
            r.errorCode = 0;
            r.status = reply.status;
            r.address = m_address;
            QByteArray wire(4, '\0');
            // reply.address is in host order; writing it big-endian gives wire-order bytes for the
            // dotted text.
            qToBigEndian<quint32>(reply.address, wire.data());
            r.replyAddress = ipBytesText(wire);
            r.dataSize = reply.dataSize;
            r.roundTripTime = reply.roundTripTime;
            r.ttl = reply.ttl;
            emit ReportPending(r);
            return;
        }
        if (cancelled())
            return;
        // With zero or fewer tries the loop never runs and no report is sent.
        if (i == m_tries) {
            PingReport failure;
            failure.errorCode = errorCode;
            emit ReportPending(failure);
        }
    }
}
