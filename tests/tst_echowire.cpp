/*
 * Exercises the ICMP echo layer at the byte level. IcmpMessage builds echo requests and checksums,
 * and reads either a bare ICMP message or a full IPv4 packet into a Reading. For errors, the
 * Reading also holds the destination and id/sequence quoted from our own request.
 * EchoService::statusFor maps an ICMP type and code to a numeric status, and PingReport::echoText
 * maps an error code and status to a short text; tables pin both mappings. The helpers build every
 * input by hand, so each row controls exactly which byte is short, wrong or foreign.
 */
#include <QtTest>

#include "packet/pingreport.h"
#include "platform/echoservice.h"
#include "platform/icmpmessage.h"

namespace {

QByteArray hex(const char *text)
{
    // Spaces are removed before decoding so the literals below can be grouped by field.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// IPv4 header of 20 bytes, protocol ICMP, TTL 64, from 'from' to 192.0.2.1.
QByteArray ipHeader(const char *fromHex, int totalLength)
{
    // Version 4 with a five-word header, TTL 64 and protocol 1. The header checksum stays zero,
    // and the readers are expected to accept it.
    QByteArray h = hex("45 00 0000 0000 0000 40 01 0000") + hex(fromHex) + hex("C0 00 02 01");
    // Total length is big-endian at offsets 2–3: 60 becomes 00 3C.
    h[2] = char(totalLength >> 8);
    h[3] = char(totalLength & 0xFF);
    return h;
}

} // namespace

class TestEchoWire : public QObject
{
    Q_OBJECT
private slots:
    void echoRequestBytes()
    {
        // Worked checksum: the words 0800 + 1234 + 0001 sum to 1A35 (the zero data adds nothing),
        // and the one's complement of that is E5CA.
        const QByteArray m = IcmpMessage::echoRequest(0x1234, 1, QByteArray(32, '\0'));
        QCOMPARE(m.size(), 40);
        QCOMPARE(m.left(8).toHex(' '), hex("08 00 E5 CA 12 34 00 01").toHex(' '));
        QCOMPARE(m.mid(8), QByteArray(32, '\0'));
        QCOMPARE(IcmpMessage::checksum(m), uint16_t(0));  // a correct checksum sums to zero
        // Odd length: the last byte is padded.
        QCOMPARE(IcmpMessage::checksum(hex("00 01 F2")), uint16_t(~0xF201 & 0xFFFF));
    }

    void readsEchoReply()
    {
        const QByteArray reply = hex("00 00 0000 1234 0007") + QByteArray(32, '\0');
        // readMessage takes the ICMP bytes alone; dataSize counts what follows the 8-byte header,
        // here 32.
        const IcmpMessage::Reading r = IcmpMessage::readMessage(reply);
        QVERIFY(r.valid);
        QCOMPARE(r.type, uint8_t(0));
        QCOMPARE(r.id, uint16_t(0x1234));
        QCOMPARE(r.sequence, uint16_t(7));
        QCOMPARE(r.dataSize, 32);

        // readPacket first skips the 20-byte IPv4 header and also reports that header's source
        // address and TTL.
        const IcmpMessage::Reading p = IcmpMessage::readPacket(ipHeader("C0 00 02 0A", 60) + reply);
        QVERIFY(p.valid);
        QCOMPARE(p.source, 0xC000020Au);
        QCOMPARE(p.ttl, uint8_t(64));
        QCOMPARE(p.dataSize, 32);
    }

    void readsUnreachableQuotingOurRequest()
    {
        // Host unreachable from the router, quoting our request to 198.51.100.7.
        const QByteArray quotedIp = hex("45 00 003C 0000 0000 40 01 0000 C0000201 C6336407");
        // An error is 8 ICMP bytes (type 3, code 1, an unused word), then the quoted IP header,
        // then the first 8 bytes of the quoted echo request. The id and sequence come from that
        // quoted request, not from the error itself.
        const QByteArray error = hex("03 01 0000 00000000") + quotedIp + hex("08 00 0000 1234 0003");
        // The outer source is the reporting router, while quotedDest is the destination field of
        // the quoted header.
        const IcmpMessage::Reading r = IcmpMessage::readPacket(ipHeader("C0 00 02 FE", 20 + error.size()) + error);
        QVERIFY(r.valid);
        QCOMPARE(r.type, uint8_t(3));
        QCOMPARE(r.code, uint8_t(1));
        QCOMPARE(r.source, 0xC00002FEu);
        QCOMPARE(r.quotedDest, 0xC6336407u);
        QCOMPARE(r.id, uint16_t(0x1234));
        QCOMPARE(r.sequence, uint16_t(3));
    }

    void rejectsShortAndForeignInput_data()
    {
        QTest::addColumn<QByteArray>("packet");
        const QByteArray reply = hex("00 00 0000 1234 0007");
        const QByteArray quotedIp = hex("45 00 003C 0000 0000 40 01 0000 C0000201 C6336407");
        const QByteArray error = hex("03 01 0000 00000000") + quotedIp + hex("08 00 0000 1234 0003");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("IP header only") << ipHeader("C0 00 02 0A", 20);
        // Cuts of 1, 4 and 7 bytes all end inside the 8-byte ICMP header.
        for (int n : {1, 4, 7})
            QTest::newRow(qPrintable(QString("ICMP cut to %1").arg(n))) << ipHeader("C0 00 02 0A", 20 + n) + reply.left(n);
        // error.left(20) keeps the 8 ICMP bytes but only 12 of the 20 quoted header bytes. The
        // next row keeps the whole quoted header but only 7 of the 8 quoted request bytes.
        QTest::newRow("quote cut in IP header") << ipHeader("C0 00 02 FE", 40) + error.left(20);
        QTest::newRow("quote cut in request") << ipHeader("C0 00 02 FE", 40) + error.left(8 + 20 + 7);
        QByteArray notIcmp = ipHeader("C0 00 02 0A", 28) + reply;
        // Offset 9 is the IP protocol byte; 17 turns the packet into UDP.
        notIcmp[9] = 17;
        QTest::newRow("UDP") << notIcmp;
        QByteArray v6 = ipHeader("C0 00 02 0A", 28) + reply;
        // A high nibble of 6 changes the version while the header-length nibble stays 5.
        v6[0] = 0x65;
        QTest::newRow("version 6") << v6;
        QByteArray longIhl = ipHeader("C0 00 02 0A", 28) + reply;
        longIhl[0] = 0x4F;  // 60-byte header, longer than the packet
        QTest::newRow("header length beyond data") << longIhl;
        QByteArray request = ipHeader("C0 00 02 0A", 28) + reply;
        // Offset 20 is the ICMP type, and 8 makes it an echo request, which readPacket rejects
        // although it is well formed.
        request[20] = 8;
        QTest::newRow("echo request") << request;
        QByteArray quotesUdp = ipHeader("C0 00 02 FE", 20 + error.size()) + error;
        // 20 + 8 + 9 is the protocol byte of the quoted header, so the error no longer quotes an
        // ICMP packet.
        quotesUdp[20 + 8 + 9] = 17;
        QTest::newRow("error quoting UDP") << quotesUdp;
    }
    void rejectsShortAndForeignInput()
    {
        QFETCH(QByteArray, packet);
        QVERIFY(!IcmpMessage::readPacket(packet).valid);
    }

    void statusFromIcmp_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<uint>("status");
        // The statuses are compared as given; type 3 with code 10 maps to the same status as code
        // 1.
        QTest::newRow("net unreachable") << 3 << 0 << uint(11002);
        QTest::newRow("host unreachable") << 3 << 1 << uint(11003);
        QTest::newRow("protocol unreachable") << 3 << 2 << uint(11004);
        QTest::newRow("port unreachable") << 3 << 3 << uint(11005);
        QTest::newRow("fragmentation needed") << 3 << 4 << uint(11009);
        QTest::newRow("host prohibited") << 3 << 10 << uint(11003);
        QTest::newRow("ttl expired") << 11 << 0 << uint(11013);
        QTest::newRow("reassembly expired") << 11 << 1 << uint(11014);
    }
    void statusFromIcmp()
    {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(uint, status);
        // statusFor is static and takes the raw type and code bytes.
        QCOMPARE(EchoService::statusFor(uint8_t(type), uint8_t(code)), uint32_t(status));
    }

    void echoText_data()
    {
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<uint>("status");
        QTest::addColumn<QString>("text");
        // errorCode decides first: 11010 gives OUT whatever the status, and any other nonzero code
        // gives ERR. With errorCode 0, the status picks OK, ON, OUT or ERR as the rows show.
        QTest::newRow("reply") << 0 << 0u << "OK";
        QTest::newRow("net unreachable") << 0 << 11002u << "ON";
        QTest::newRow("host unreachable") << 0 << 11003u << "ON";
        QTest::newRow("timed out record") << 0 << 11010u << "OUT";
        QTest::newRow("port unreachable") << 0 << 11005u << "ERR";
        QTest::newRow("ttl expired") << 0 << 11013u << "ERR";
        QTest::newRow("time-out") << 11010 << 0u << "OUT";
        QTest::newRow("time-out ignores status") << 11010 << 11003u << "OUT";
        QTest::newRow("buffer too small") << 11001 << 0u << "ERR";
        QTest::newRow("general failure") << 11050 << 0u << "ERR";
        QTest::newRow("other failure") << 5 << 0u << "ERR";
    }
    void echoText()
    {
        QFETCH(int, errorCode);
        QFETCH(uint, status);
        PingReport r;
        r.errorCode = errorCode;
        r.status = status;
        // QTEST compares against the current row's text column without a separate QFETCH.
        QTEST(r.echoText(), "text");
    }
};

QTEST_GUILESS_MAIN(TestEchoWire)
#include "tst_echowire.moc"
