/*
 * Sends one ICMP echo request per call and waits for its answer, through an ICMP datagram socket
 * or a raw ICMP socket chosen at construction. sendEcho builds the request with the service's
 * identifier and next sequence number, then polls the socket. It hands reads to readDatagram and
 * readDatagramError for the datagram kind, or to readRaw for the raw kind. Each drains the socket
 * and returns the first record matching this request. ICMP errors become status codes through
 * statusFor, and errors sent by a local address are dropped.
 */
#include "platform/echoservice.h"

#include "packet/bytereader.h"
#include "platform/icmpmessage.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read through the constructor's default argument, so a change affects only services made
// afterwards.
std::atomic<int> g_preferredKind {EchoService::Any};

// Raw sockets see every ICMP message of the host: each service of the process
// gets its own identifier, so that parallel checks never take each other's replies.
uint16_t nextIdentifier()
{
    // The counter starts at a random value and is shared by all services; each call takes the next
    // value, skipping 0 when the low 16 bits wrap, so identifiers repeat after 65536 calls.
    static std::atomic<uint32_t> next {QRandomGenerator::global()->generate()};
    uint16_t id = 0;
    while (id == 0)
        id = uint16_t(next.fetch_add(1));
    return id;
}

bool isUnicast(uint32_t hostOrder)
{
    return hostOrder != 0xFFFFFFFFu && (hostOrder >> 28) != 0xE;
}

// Poll slice used when a cancel callback is given, so cancellation is noticed within about this
// time.
constexpr int CancelPollMs = 50;
constexpr int ReceiveBufferSize = 1500;

// The local stack reports some failures (ARP resolution) as ICMP errors sent
// to itself; those are not an answer from the network.
bool isLocalAddress(uint32_t hostOrder)
{
    ifaddrs *list = nullptr;
    // If the interface list cannot be read, the address counts as not local.
    if (getifaddrs(&list) != 0)
        return false;
    bool local = false;
    for (ifaddrs *a = list; a && !local; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            const auto *sin = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
            local = ntohl(sin->sin_addr.s_addr) == hostOrder;
        }
    }
    freeifaddrs(list);
    return local || (hostOrder >> 24) == 127;
}

int sendErrorCode(int err)
{
    // EHOSTUNREACH from sendto gives 11003, for example; any errno not listed gives
    // GeneralFailure.
    switch (err) {
    case ENETUNREACH: return EchoService::DestNetUnreachable;
    case EHOSTUNREACH: return EchoService::DestHostUnreachable;
    case EMSGSIZE: return EchoService::PacketTooBig;
    default: return EchoService::GeneralFailure;
    }
}

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

} // namespace

void EchoService::setPreferredKind(Kind kind)
{
    g_preferredKind.store(kind);
}

EchoService::Kind EchoService::preferredKind()
{
    return Kind(g_preferredKind.load());
}

EchoService::EchoService(Kind kind)
{
    // Any tries the datagram socket first and falls back to raw only when it cannot be opened; a
    // failed open leaves m_fd at -1 and its errno in m_openError.
    if (kind == Any || kind == Datagram) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd >= 0) {
            m_kind = Datagram;
            // IP_RECVERR queues ICMP errors about sent requests on the error queue read with
            // MSG_ERRQUEUE, and IP_RECVTTL attaches each reply's TTL as control data.
            const int on = 1;
            ::setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
            ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
            return;
        }
        m_openError = errno;
    }
    if (kind == Any || kind == Raw) {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd >= 0) {
            m_kind = Raw;
            // On a datagram socket the kernel sets and matches the identifier itself, so only the
            // raw kind picks its own.
            m_id = nextIdentifier();
            icmp_filter filter {};
            // ICMP_FILTER drops the types whose bits are set, so only echo replies,
            // destination-unreachable and time-exceeded messages reach the socket.
            filter.data = ~((1u << IcmpMessage::EchoReply) | (1u << IcmpMessage::DestUnreachable)
                            | (1u << IcmpMessage::TimeExceeded));
            ::setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
            // A raw success clears the errno left by a failed datagram attempt.
            m_openError = 0;
            return;
        }
        m_openError = errno;
    }
}

EchoService::~EchoService()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

uint32_t EchoService::statusFor(uint8_t icmpType, uint8_t icmpCode)
{
    if (icmpType == IcmpMessage::DestUnreachable) {
        // Destination-unreachable codes group into net, host, protocol, port and too-big statuses;
        // code 3 gives DestPortUnreachable (11005), and unlisted codes give BadDestination.
        switch (icmpCode) {
        case 0: case 6: case 9: case 11: return DestNetUnreachable;
        case 1: case 7: case 10: case 12: case 13: return DestHostUnreachable;
        case 2: return DestProtUnreachable;
        case 3: return DestPortUnreachable;
        case 4: return PacketTooBig;
        default: return BadDestination;
        }
    }
    if (icmpType == IcmpMessage::TimeExceeded)
        return icmpCode == 0 ? TtlExpiredTransit : TtlExpiredReassembly;
    if (icmpType == 12)
        return ParamProblem;
    if (icmpType == 4)
        return SourceQuench;
    return GeneralFailure;
}

int EchoService::sendEcho(uint32_t destination, const QByteArray &data, int timeoutMs, Reply *reply,
                          int *errorCode, const std::function<bool()> &cancelled)
{
    // A service whose socket failed to open answers every call with GeneralFailure without
    // sending.
    if (m_fd < 0) {
        *errorCode = GeneralFailure;
        return 0;
    }
    // Each call uses a fresh sequence number, so the readers skip late replies to earlier calls;
    // the 16-bit counter wraps after 65535.
    const uint16_t sequence = ++m_sequence;
    const QByteArray message = IcmpMessage::echoRequest(m_id, sequence, data);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);

    // Timing starts before the send, so the round-trip time includes it.
    const Clock::time_point start = Clock::now();
    if (::sendto(m_fd, message.constData(), size_t(message.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        *errorCode = sendErrorCode(errno);
        return 0;
    }
    for (;;) {
        // The remaining time is recomputed each pass, so empty polls and ignored messages never
        // extend the total wait; a 1000 ms timeout with a cancel callback polls in 50 ms slices,
        // about 20 of them.
        const int remaining = timeoutMs - msSince(start);
        if (remaining <= 0)
            break;
        pollfd p {m_fd, POLLIN, 0};
        const int n = ::poll(&p, 1, cancelled ? qMin(remaining, CancelPollMs) : remaining);
        // Cancellation is checked after each poll, before anything is read.
        if (cancelled && cancelled())
            break;
        // A poll time-out or interrupted poll just loops back to the time check.
        if (n <= 0)
            continue;
        Wait w = Wait::Nothing;
        if (m_kind == Datagram) {
            // The error queue is read first; data is read only when no error answered this
            // request.
            if (p.revents & POLLERR)
                w = readDatagramError(sequence, reply);
            if (w != Wait::Answer && (p.revents & POLLIN))
                w = readDatagram(sequence, reply);
        } else {
            // The raw socket gets ICMP errors as ordinary messages, so one reader handles replies
            // and errors alike.
            w = readRaw(destination, sequence, reply);
        }
        if (w == Wait::Answer) {
            // Ignore and Nothing both keep waiting; only an answer ends the wait, with the elapsed
            // milliseconds.
            reply->roundTripTime = uint32_t(msSince(start));
            return 1;
        }
    }
    *errorCode = RequestTimedOut;
    return 0;
}

EchoService::Wait EchoService::readDatagram(uint16_t sequence, Reply *reply)
{
    for (;;) {
        char buffer[ReceiveBufferSize];
        char control[256];
        sockaddr_in from {};
        iovec iov {buffer, sizeof buffer};
        msghdr msg {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Reads without blocking until the socket is empty; a failed read, normally EAGAIN, ends
        // the drain with Nothing.
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0)
            return Wait::Nothing;
        // The datagram socket delivers the ICMP message without IP header, so readMessage is used
        // and no identifier check is needed.
        const IcmpMessage::Reading r = IcmpMessage::readMessage(QByteArray(buffer, int(n)));
        if (!r.valid || r.type != IcmpMessage::EchoReply || r.sequence != sequence)
            continue;
        Reply out;
        out.address = ntohl(from.sin_addr.s_addr);
        out.status = Success;
        out.dataSize = uint16_t(r.dataSize);
        // The TTL comes from the IP_TTL control message requested by IP_RECVTTL; without one ttl
        // stays 0.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int ttl = 0;
                memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                out.ttl = uint8_t(ttl);
            }
        }
        *reply = out;
        return Wait::Answer;
    }
}

EchoService::Wait EchoService::readDatagramError(uint16_t sequence, Reply *reply)
{
    Wait result = Wait::Nothing;
    for (;;) {
        char buffer[ReceiveBufferSize];
        char control[512];
        iovec iov {buffer, sizeof buffer};
        msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // The error queue is drained the same way; result remembers whether a matching error was
        // seen but discarded.
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0)
            return result;
        // The data is the echo request the error is about.
        const ByteReader quoted(QByteArray(buffer, int(n)));
        // In the quoted request, byte 0 is the ICMP type and bytes 6-7 the big-endian sequence
        // number; errors about other requests are skipped.
        if (quoted.u8(0) != IcmpMessage::EchoRequest || quoted.u16be(6) != sequence)
            continue;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            const auto *ee = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
            // Only errors carried by ICMP count; errors of any other origin are skipped.
            if (ee->ee_origin != SO_EE_ORIGIN_ICMP)
                continue;
            sockaddr_in offender {};
            memcpy(&offender, SO_EE_OFFENDER(ee), sizeof offender);
            const uint32_t from = ntohl(offender.sin_addr.s_addr);
            // An offender that is a local address is the stack reporting about itself, such as a
            // failed ARP resolution, and is not taken as an answer.
            if (offender.sin_family != AF_INET || isLocalAddress(from))
                continue;
            Reply out;
            out.address = from;
            out.status = statusFor(ee->ee_type, ee->ee_code);
            *reply = out;
            return Wait::Answer;
        }
        // Reached when the request matched but no control message gave a remote ICMP error.
        result = Wait::Ignore;
    }
}

EchoService::Wait EchoService::readRaw(uint32_t destination, uint16_t sequence, Reply *reply)
{
    for (;;) {
        char buffer[ReceiveBufferSize];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0)
            return Wait::Nothing;
        const IcmpMessage::Reading r = IcmpMessage::readPacket(QByteArray(buffer, int(n)));
        // A raw socket sees every ICMP message of the host, so both the identifier and the
        // sequence must match.
        if (!r.valid || r.id != m_id || r.sequence != sequence)
            continue;
        Reply out;
        out.address = r.source;
        if (r.type == IcmpMessage::EchoReply) {
            // A unicast request accepts only a reply from its destination; for a broadcast or
            // multicast destination any responder counts.
            if (isUnicast(destination) && r.source != destination)
                continue;
            out.status = Success;
            out.dataSize = uint16_t(r.dataSize);
            out.ttl = r.ttl;
        } else {
            // Errors count only when the quoted original was sent to this destination and the
            // sender is not a local address.
            if (r.quotedDest != destination || isLocalAddress(r.source))
                continue;
            out.status = statusFor(r.type, r.code);
        }
        *reply = out;
        return Wait::Answer;
    }
}
