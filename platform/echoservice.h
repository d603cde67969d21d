#pragma once
#include <QByteArray>
#include <cstdint>
#include <functional>

// Stand-in for the Windows ICMP echo service (IcmpCreateFile / IcmpSendEcho2):
// one ICMP socket per service, one synchronous echo per call. Uses the
// unprivileged ICMP datagram socket where ping_group_range allows it, a raw
// socket otherwise.
class EchoService
{
public:
    // IP Helper status codes.
    enum Status : uint32_t {
        Success = 0,
        DestNetUnreachable = 11002,
        DestHostUnreachable = 11003,
        DestProtUnreachable = 11004,
        DestPortUnreachable = 11005,
        PacketTooBig = 11009,
        RequestTimedOut = 11010,
        TtlExpiredTransit = 11013,
        TtlExpiredReassembly = 11014,
        ParamProblem = 11015,
        SourceQuench = 11016,
        BadDestination = 11018,
        GeneralFailure = 11050,
    };

    enum Kind { Any, Datagram, Raw };

    // The reply record of one echo.
    struct Reply
    {
        uint32_t address = 0;   // replying node, host order
        uint32_t status = Success;
        uint32_t roundTripTime = 0;
        uint16_t dataSize = 0;
        uint8_t ttl = 0;
    };

    explicit EchoService(Kind kind = preferredKind());
    ~EchoService();
    EchoService(const EchoService &) = delete;
    EchoService &operator=(const EchoService &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int openError() const { return m_openError; }
    Kind kind() const { return m_kind; }

    // Sends one echo request to destination (host order) and waits up to
    // timeoutMs for its answer. 1 with *reply filled when a reply record came
    // (an echo reply, or an ICMP error from a remote node); 0 with *errorCode
    // set otherwise (RequestTimedOut, or the failure of the send). Errors that
    // the local stack makes about itself (a failed ARP resolution) count as no
    // answer. cancelled, when given, is polled and ends the wait early.
    int sendEcho(uint32_t destination, const QByteArray &data, int timeoutMs, Reply *reply,
                 int *errorCode, const std::function<bool()> &cancelled = {});

    // For tests and measurements: which socket kind new services use.
    static void setPreferredKind(Kind kind);
    static Kind preferredKind();

    static uint32_t statusFor(uint8_t icmpType, uint8_t icmpCode);

private:
    enum class Wait { Answer, Ignore, Nothing };
    Wait readDatagram(uint16_t sequence, Reply *reply);
    Wait readDatagramError(uint16_t sequence, Reply *reply);
    Wait readRaw(uint32_t destination, uint16_t sequence, Reply *reply);

    int m_fd = -1;
    int m_openError = 0;
    Kind m_kind = Any;
    uint16_t m_id = 0;
    uint16_t m_sequence = 0;
};
