#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// Wire format of the CIP explicit-message client: encapsulation requests, the
// Message Router requests carried in SendRRData, and the checks of the replies.
// Pure functions on bytes; the socket side is CIPSetting.
class CipPacket
{
public:
    enum Service : uint8_t {
        Reset = 0x05,
        GetAttributeSingle = 0x0E,
        SetAttributeSingle = 0x10,
    };
    enum ClassId : uint8_t {
        IdentityClass = 0x01,
        TcpIpInterfaceClass = 0xF5,
    };
    enum Attribute : uint8_t {
        VendorIdAttr = 1,
        ProductNameAttr = 7,
        ConfigControlAttr = 3,
        InterfaceConfigAttr = 5,
    };
    // Status of a reply too short for the field a check reads. Never a
    // general status byte, and never 0, so it always counts as refused.
    static constexpr int ShortReply = -1;
    static constexpr int TcpPort = 44818;

    // The four octets of a dotted quad, first octet first; empty unless the text
    // splits at "." into exactly four parts (each taken as decimal, cut to 8 bits).
    static QByteArray addressBytes(const QString &dotted);
    // The same octets last first, as a little-endian UDINT on the wire.
    static QByteArray addressBytesLastFirst(const QString &dotted);

    // contextAddress, the sequence byte and 01 00 00, zero-padded to 8 bytes.
    static QByteArray senderContext(const QByteArray &contextAddress, int8_t sequence);

    static QByteArray buildRegisterSession();
    static QByteArray buildUnRegisterSession(const QByteArray &sessionHandle);
    // A SendRRData packet carrying mrRequest as its unconnected data item.
    static QByteArray buildSendRRData(const QByteArray &sessionHandle, const QByteArray &senderContext,
                                      const QByteArray &mrRequest);

    // Message Router requests, instance 1.
    static QByteArray buildResetRequest();
    static QByteArray buildReadRequest(uint8_t classId, uint8_t attribute);
    static QByteArray buildWriteRequest(uint8_t classId, uint8_t attribute, const QByteArray &data);

    // UDINT value of configuration control (1 = BOOTP, 0 = static), little-endian.
    static QByteArray configControlValue(uint32_t value);
    // The 22-byte interface configuration: five 4-byte fields (already last
    // octet first) and a zero domain-name length. Empty when a field is not 4 bytes.
    static QByteArray interfaceConfiguration(const QByteArray &ip, const QByteArray &mask,
                                             const QByteArray &gateway, const QByteArray &nameServer,
                                             const QByteArray &nameServer2);

    // One whole encapsulation message at the start of buffer (24 + its announced
    // length), removed from buffer; empty when the buffer does not hold one yet.
    static QByteArray takeMessage(QByteArray &buffer);
    // Bytes 12-19 of a message, zero-padded.
    static QByteArray replySenderContext(const QByteArray &reply);

    // The Message Router reply of a SendRRData reply: the last L bytes of the
    // reply, L being the unconnected item's length at offset 38. Empty when the
    // reply is shorter than 40 bytes or L does not fit in what follows offset 40.
    static QByteArray messageRouterReply(const QByteArray &reply);
    // General status of a SendRRData reply (0 = accepted); ShortReply when the
    // Message Router reply is missing or shorter than 3 bytes.
    static int replyStatus(const QByteArray &reply);

    // Value readers: on an accepted reply store the value and return 0; otherwise
    // return the status (ShortReply when the value is not all there) and leave
    // the value untouched.
    // Vendor ID: the last 2 bytes, as four upper-case hex digits.
    static int readVendorId(const QByteArray &reply, QString &vendorId);
    // Product name: SHORT_STRING length at byte 4 of the Message Router reply,
    // the name its last n bytes, cut at the first zero byte.
    static int readProductName(const QByteArray &reply, QString &productName);
    // Startup mode: "bootp" when the low byte of the last 4 bytes is not 0, else "static".
    static int readStartupMode(const QByteArray &reply, QString &startupMode);

    // Bytes 4-7 of a RegisterSession reply; a zero handle when it is shorter than 8 bytes.
    static QByteArray storeSessionHandle(const QByteArray &reply);
};
