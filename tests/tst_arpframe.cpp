/*
 * Tests the ARP frame class and the address text helpers it relies on. ArpFrame keeps a 42-byte
 * image: the sweep builds it once from Ethernet and ARP header fields, calls assemble, and then
 * patches only the target IP for each request. In the other direction, loadFrame copies a received
 * frame into that image, and parseReply turns a frame into sender IP and MAC text. ipTextToHost,
 * ipBytesText, macBytesText and leadingNumber are also fed malformed input, which fixes their
 * clamping, zero-filling and strtol-like behaviour.
 */
#include <QtTest>

#include "packet/addressconv.h"
#include "packet/arpframe.h"

#include <QtEndian>

namespace {

QByteArray hex(const char *text)
{
    // Spaces are removed before fromHex, so the tables can be written in grouped pairs.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray octets(uint32_t hostOrder)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(hostOrder, out.data());
    return out;
}

// An ARP reply from 192.0.2.7 / 02-00-00-00-00-07 to 192.0.2.1.
QByteArray replyFrame()
{
    // Layout: destination MAC, source MAC, EtherType 08 06, hardware type 1, protocol 0800, sizes
    // 6 and 4, opcode 2 at bytes 20-21, sender MAC at 22, sender IP at 28, target MAC at 32 and
    // target IP at 38. C0 00 02 07 is 192.0.2.7.
    return hex("02 00 00 00 00 01 02 00 00 00 00 07 08 06 00 01 08 00 06 04 00 02"
               " 02 00 00 00 00 07 C0 00 02 07 02 00 00 00 00 01 C0 00 02 01");
}

} // namespace

class TestArpFrame : public QObject
{
    Q_OBJECT
private slots:
    void requestFrameMatchesWireLayout()
    {
        const QByteArray mac = hex("00 1A 2B 3C 4D 5E");
        const QByteArray expected = hex(
            "FF FF FF FF FF FF 00 1A 2B 3C 4D 5E 08 06 00 01 08 00 06 04 00 01"
            " 00 1A 2B 3C 4D 5E C0 A8 01 17 00 00 00 00 00 00 C0 A8 01 C8");
        // 42 bytes is the 14-byte Ethernet header plus the 28-byte ARP body.
        QCOMPARE(expected.size(), 42);

        // The way the sweep builds it: template once, target patched per request.
        ArpFrame f;
        f.setEthernetHeader(mac, QByteArray(6, '\xFF'), 0x0806);
        // The target MAC is all zeros. The target IP is left empty here and filled in later by
        // setTargetIp.
        f.setArpHeader(1, 0x0800, 1, mac, "192.168.1.23", QByteArray(6, '\0'), QByteArray());
        f.assemble();
        f.setTargetIp(qToBigEndian<quint32>(::ipTextToHost("192.168.1.200")));
        QCOMPARE(f.image().toHex(' '), expected.toHex(' '));
        // frameData points at the same 42 bytes that image() returns.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.frameData()), 42), expected);

        // buildRequest produces the same bytes in one call, and it takes the target in host order.
        QCOMPARE(ArpFrame::buildRequest(mac, "192.168.1.23", ::ipTextToHost("192.168.1.200")), expected);

        // Patching again rewrites bytes 38-41 only.
        f.setTargetIp(qToBigEndian<quint32>(::ipTextToHost("192.168.1.201")));
        QCOMPARE(f.image().left(38), expected.left(38));
        // .201 changes only the last byte, to C9.
        QCOMPARE(f.image().mid(38), hex("C0 A8 01 C9"));
    }

    void freshFrameIsZero()
    {
        ArpFrame f;
        // Before anything is set or loaded, the image is 42 zero bytes, and the accessors read 0.
        QCOMPARE(f.image(), QByteArray(42, '\0'));
        QCOMPARE(f.etherType(), uint16_t(0));
        QCOMPARE(f.opcode(), uint16_t(0));
    }

    void ipTextToHost_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("octets");
        QTest::newRow("plain") << QByteArray("192.168.1.23") << hex("C0 A8 01 17");
        // Each part is clamped to 0..255 rather than wrapped. That is why the 23-digit part still
        // gives FF.
        QTest::newRow("above 255 clamps") << QByteArray("300.1.2.3") << hex("FF 01 02 03");
        QTest::newRow("negative clamps") << QByteArray("-5.1.2.3") << hex("00 01 02 03");
        // Missing parts count as 0 and parts beyond the fourth are ignored. Within each part only
        // the leading number is read, so "10x" gives 10 and letters give 0.
        QTest::newRow("three parts") << QByteArray("10.0.0") << hex("0A 00 00 00");
        QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << hex("01 02 03 04");
        QTest::newRow("empty") << QByteArray("") << hex("00 00 00 00");
        QTest::newRow("leading blank") << QByteArray(" 10.0.0.1") << hex("0A 00 00 01");
        QTest::newRow("empty parts") << QByteArray("1..3.") << hex("01 00 03 00");
        QTest::newRow("trailing junk") << QByteArray("10x.2y.3.4z") << hex("0A 02 03 04");
        QTest::newRow("plus sign") << QByteArray("+7.0.0.1") << hex("07 00 00 01");
        QTest::newRow("huge number") << QByteArray("99999999999999999999999.1.1.1") << hex("FF 01 01 01");
        QTest::newRow("letters") << QByteArray("a.b.c.d") << hex("00 00 00 00");
        QTest::newRow("all ones") << QByteArray("255.255.255.255") << hex("FF FF FF FF");
    }
    void ipTextToHost()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, octets);
        // The global qualifier is needed because QFETCH declares a local named octets, which hides
        // the helper function.
        QCOMPARE(::octets(::ipTextToHost(text)).toHex(' '), octets.toHex(' '));
    }

    void textConversions()
    {
        QCOMPARE(ipBytesText(hex("C0 A8 00 01")), QString("192.168.0.1"));
        QCOMPARE(ipBytesText(hex("00 00 00 00")), QString("0.0.0.0"));
        QCOMPARE(ipBytesText(hex("FF FF FF FF")), QString("255.255.255.255"));
        QCOMPARE(macBytesText(hex("00 0a ff 10 20 30")), QString("00-0A-FF-10-20-30"));
        // Short input reads as zeros, never past the end.
        QCOMPARE(ipBytesText(hex("C0 A8")), QString("192.168.0.0"));
        // An empty input reads as six zero bytes.
        QCOMPARE(macBytesText(QByteArray()), QString("00-00-00-00-00-00"));
    }

    void leadingNumberAsStrtol_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<long>("value");
        QTest::newRow("hex pair") << QByteArray("1A") << 16 << 0x1AL;
        QTest::newRow("hex lower") << QByteArray("ff") << 16 << 0xFFL;
        // In base 16 an optional 0x prefix is accepted. A bare "0x" reads as 0, leading blanks and
        // a sign are allowed, and reading stops at the first character that is not a digit.
        QTest::newRow("0x prefix") << QByteArray("0x2B") << 16 << 0x2BL;
        QTest::newRow("0x alone") << QByteArray("0x") << 16 << 0L;
        QTest::newRow("blank and sign") << QByteArray("  -1") << 16 << -1L;
        QTest::newRow("not hex") << QByteArray("zz") << 16 << 0L;
        QTest::newRow("digits then junk") << QByteArray("4Dq") << 16 << 0x4DL;
        QTest::newRow("decimal stops at x") << QByteArray("12x") << 10 << 12L;
        QTest::newRow("empty") << QByteArray() << 10 << 0L;
    }
    void leadingNumberAsStrtol()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, base);
        QFETCH(long, value);
        QCOMPARE(leadingNumber(text, base), value);
    }

    void readsTheFrameImage()
    {
        ArpFrame f;
        f.loadFrame(replyFrame());
        QCOMPARE(f.etherType(), uint16_t(0x0806));
        QCOMPARE(f.opcode(), uint16_t(2));
        // senderIpRaw gives the raw bytes 28-31 of the image, not text.
        QCOMPARE(f.senderIpRaw(), hex("C0 00 02 07"));
        QCOMPARE(f.senderMacText(), QString("02-00-00-00-00-07"));
    }

    void parseReply_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("isReply");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");

        const QByteArray reply = replyFrame();
        QTest::newRow("reply") << reply << true << "192.0.2.7" << "02-00-00-00-00-07";
        // Padding to the 60-byte Ethernet minimum does not stop the frame from being read as a
        // reply.
        QByteArray padded = reply + QByteArray(18, '\0');
        QTest::newRow("padded to 60 bytes") << padded << true << "192.0.2.7" << "02-00-00-00-00-07";

        QByteArray request = reply;
        // Byte 21 is the low byte of the opcode. Setting it to 1 makes the frame a request, which
        // is rejected.
        request[21] = 1;
        QTest::newRow("request") << request << false << QString() << QString();
        QByteArray ipv4 = reply;
        // Byte 13 is the low byte of the EtherType. 0x0800 is not ARP, so the frame is rejected.
        ipv4[13] = 0;
        QTest::newRow("IPv4 frame") << ipv4 << false << QString() << QString();

        // Only the EtherType and opcode are tested: odd hardware type still counts.
        QByteArray oddHw = reply;
        // Byte 15 is the low byte of the hardware type, which parseReply does not check.
        oddHw[15] = 6;
        QTest::newRow("other hardware type") << oddHw << true << "192.0.2.7" << "02-00-00-00-00-07";
        // A gratuitous reply (target = sender) is a reply.
        QByteArray gratuitous = reply;
        // Bytes 32-41 become a broadcast target MAC and a target IP equal to the sender's.
        gratuitous.replace(32, 10, hex("FF FF FF FF FF FF C0 00 02 07"));
        QTest::newRow("gratuitous") << gratuitous << true << "192.0.2.7" << "02-00-00-00-00-07";

        // Every length below 42 is rejected. This includes 14 and 22, where the frame ends right
        // after the EtherType or the opcode, and 41, one byte short.
        for (int n : {0, 1, 13, 14, 21, 22, 31, 41})
            QTest::newRow(qPrintable(QString("short %1 bytes").arg(n)))
                << reply.left(n) << false << QString() << QString();
    }
    void parseReply()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, isReply);
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        // For a reply, the result holds the sender's IP text first and MAC text second. For
        // anything else it is empty.
        const auto host = ArpFrame::parseReply(frame);
        QCOMPARE(bool(host), isReply);
        if (host) {
            QCOMPARE(host->first, ip);
            QCOMPARE(host->second, mac);
        }
    }

    void shortFrameLoadsWithoutOverread()
    {
        ArpFrame f;
        // With only 20 bytes, the EtherType at 12-13 is copied, but the opcode at 20-21 and
        // everything after it read as zeros. The image stays 42 bytes.
        f.loadFrame(replyFrame().left(20));
        QCOMPARE(f.image().size(), 42);
        QCOMPARE(f.etherType(), uint16_t(0x0806));
        QCOMPARE(f.opcode(), uint16_t(0));
        QCOMPARE(f.senderMacText(), QString("00-00-00-00-00-00"));
    }
};

// No widgets are involved, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestArpFrame)
#include "tst_arpframe.moc"
