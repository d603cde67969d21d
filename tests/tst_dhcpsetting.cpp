/*
 * Checks how DHCPSetting handles BOOTP and DHCP datagrams through its static entry points.
 * parseRequest sorts a client request into Bootp, Dhcp or Ignored and reports the message type,
 * two short texts from option 43 or 12, the client MAC and the xid. buildReply assembles the
 * server's reply byte for byte. The request helper writes the fixed 236-byte header plus cookie,
 * and each row appends options and cuts the datagram to a chosen length, so the rows probe how
 * option lengths meet the end of the datagram. One test also arms an instance with onSettingIP and
 * checks that onDHCPSend yields the same bytes as the static builder.
 */
#include <QtTest>

#include "protocols/dhcpsetting.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// A request of `size` bytes (at least 240): BOOTP request header, xid, chaddr,
// cookie, and `options` from offset 240 (cut to the size).
QByteArray request(const QByteArray &options, int size = -1)
{
    // Offsets follow the BOOTP layout: op/htype/hlen/hops at 0, xid at 4, chaddr at 28. The
    // 236-byte fixed part ends where the four-byte cookie is appended, so options always start at
    // offset 240.
    QByteArray r(236, '\0');
    r.replace(0, 4, hex("01010600"));
    r.replace(4, 4, hex("11223344"));
    r.replace(28, 6, hex("001A2B3C4D5E"));
    r.append(hex("63825363"));
    r.append(options);
    // Without an explicit size the datagram is padded to at least 300 bytes. With a size, the
    // result is zero-padded or truncated to exactly that length, which is how the short rows cut
    // an option in the middle.
    if (size < 0)
        size = qMax(300, r.size());
    if (r.size() < size)
        r.append(QByteArray(size - r.size(), '\0'));
    return r.left(size);
}

// The hardware address in the form the parser reports and buildReply accepts: upper-case hex pairs
// joined by hyphens, matching the six chaddr bytes written at offset 28.
const QString kMac = "00-1A-2B-3C-4D-5E";

} // namespace

class TestDhcpSetting : public QObject
{
    Q_OBJECT

private slots:
    void parseRequest_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("messageType");
        QTest::addColumn<QStringList>("info");
        // Kinds are compared as ints because the data column is int. Ignored rows skip every other
        // check in parseRequest, so their messageType and info columns are placeholders.
        const int B = DHCPSetting::Request::Bootp, D = DHCPSetting::Request::Dhcp, I = DHCPSetting::Request::Ignored;

        // option 43: 7-byte tag, a byte, the name, 6 more bytes; L = 14 + name length
        QTest::newRow("BOOTP, option 43 with name")
            << request(QByteArray(hex("2B15")) + "TVL-EIP" + char(7) + "Adapter" + QByteArray(6, '\0') + char(0xFF))
            << B << 0 << QStringList{"BOOTP", "TVL-EIP", "Adapter", kMac};
        // An end option right after the cookie still counts as BOOTP, with both texts empty; the
        // kind is decided by which option sits first at offset 240.
        QTest::newRow("BOOTP, end option first") << request(hex("FF")) << B << 0 << QStringList{"BOOTP", "", "", kMac};
        // Option 12 with length 20 yields its first 7 bytes, then L − 14 = 6 bytes starting one
        // byte after them. So "H" at content offset 7 is skipped and "IJKLMN" is reported, while
        // option 53's value 1 becomes messageType.
        QTest::newRow("DHCPDISCOVER")
            << request(QByteArray(hex("350101")) + hex("0C14") + "ABCDEFGHIJKLMNOPQRST" + hex("FF"))
            << D << 1 << QStringList{"DHCP", "ABCDEFG", "IJKLMN", kMac};
        QTest::newRow("DHCPREQUEST")
            << request(QByteArray(hex("350103")) + hex("0C0F") + "host-name-12345" + hex("FF"))
            << D << 3 << QStringList{"DHCP", "host-na", "e", kMac};
        // No end option is present here. The two texts stop at their first zero byte even though
        // the option length covers all seven bytes.
        QTest::newRow("name cut at zero")
            << request(QByteArray(hex("2B15")) + QByteArray("TVL\0EIP", 7) + char(7) + QByteArray("Ad\0pter", 7) + QByteArray(6, '\0'))
            << B << 0 << QStringList{"BOOTP", "TVL", "Ad", kMac};
        // Pad (0) or any option other than 43 or 53 in first place makes the datagram Ignored,
        // even when option 43 follows right after it.
        QTest::newRow("other first option") << request(hex("0104FFFFFF00FF")) << I << 0 << QStringList();
        QTest::newRow("pad first") << request(hex("002B15")) << I << 0 << QStringList();

        // short datagrams
        QTest::newRow("empty") << QByteArray() << I << 0 << QStringList();
        // 239 and 240 bytes leave no option byte, so both are Ignored. One more byte is enough for
        // option 43 to be recognised without a length, giving BOOTP with empty texts.
        QTest::newRow("239 bytes") << request(QByteArray(), 239) << I << 0 << QStringList();
        QTest::newRow("240 bytes") << request(QByteArray(), 240) << I << 0 << QStringList();
        QTest::newRow("241 bytes, option 43 without length")
            << request(hex("2B"), 241) << B << 0 << QStringList{"BOOTP", "", "", kMac};
        // An option 53 without its value byte still marks DHCP but leaves messageType 0. In the
        // next row, option 12 has a tag but no length byte.
        QTest::newRow("242 bytes, DHCP without type") << request(hex("3501"), 242) << D << 0
                                                      << QStringList{"DHCP", "", "", kMac};
        QTest::newRow("244 bytes, DHCP without examined length")
            << request(hex("3501010C"), 244) << D << 1 << QStringList{"DHCP", "", "", kMac};

        // option lengths below 15 give short or empty texts, never bytes past L
        QTest::newRow("L 14") << request(QByteArray(hex("2B0E")) + "ABCDEFGHIJKLMNOPQRSTUV") << B << 0
                              << QStringList{"BOOTP", "ABCDEFG", "", kMac};
        // The expectations fix the first text at min(7, L − 1) bytes and the second at L − 14
        // bytes from content offset 8. L 15 gives "ABCDEFG" and "I", L 5 gives "ABCD", and L 1 and
        // L 0 give nothing, even though 22 bytes follow.
        QTest::newRow("L 15") << request(QByteArray(hex("2B0F")) + "ABCDEFGHIJKLMNOPQRSTUV") << B << 0
                              << QStringList{"BOOTP", "ABCDEFG", "I", kMac};
        QTest::newRow("L 5") << request(QByteArray(hex("2B05")) + "ABCDEFGHIJKLMNOPQRSTUV") << B << 0
                             << QStringList{"BOOTP", "ABCD", "", kMac};
        QTest::newRow("L 1") << request(QByteArray(hex("2B01")) + "ABCDEFGHIJKLMNOPQRSTUV") << B << 0
                             << QStringList{"BOOTP", "", "", kMac};
        QTest::newRow("L 0") << request(QByteArray(hex("2B00")) + "ABCDEFGHIJKLMNOPQRSTUV") << B << 0
                             << QStringList{"BOOTP", "", "", kMac};

        // option lengths beyond the datagram stop at its end
        QTest::newRow("L 200, 16 bytes left")
            << request(QByteArray(hex("2BC8")) + "ABCDEFGHIJKLMNOP", 258) << B << 0
            << QStringList{"BOOTP", "ABCDEFG", "IJKLMNOP", kMac};
        // In the row above, 258 bytes leave 16 content bytes, so L 200 is cut there and the second
        // text runs from offset 8 to the end (8 bytes). Here 245 bytes leave only "ABC", all
        // inside the first text.
        QTest::newRow("L 255, 3 bytes left") << request(QByteArray(hex("2BFF")) + "ABC", 245) << B << 0
                                             << QStringList{"BOOTP", "ABC", "", kMac};
        // Option 12 claims 255 bytes, but the datagram ends right after its length byte, so both
        // texts stay empty.
        QTest::newRow("DHCP, L 255 at the end") << request(hex("3501010CFF"), 245) << D << 1
                                                << QStringList{"DHCP", "", "", kMac};
    }
    void parseRequest()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, kind);
        QFETCH(int, messageType);
        QFETCH(QStringList, info);
        // parseRequest is static and takes only the raw datagram; no instance state takes part.
        const DHCPSetting::Request r = DHCPSetting::parseRequest(datagram);
        QCOMPARE(int(r.kind), kind);
        // Ignored results are checked only for their kind. Every other row also checks the xid,
        // since request() always writes 11223344 at offset 4.
        if (kind == DHCPSetting::Request::Ignored)
            return;
        QCOMPARE(r.messageType, messageType);
        QCOMPARE(r.info, info);
        QCOMPARE(r.xid.toHex(), QByteArray("11223344"));
    }

    void bootpReplyIsTheWholeExample()
    {
        // The full expected reply: op 2 at offset 0, the echoed xid, the offered address at 16,
        // the host address at 20, chaddr at 28, the cookie at 236 and options from 240, with every
        // other byte zero.
        QByteArray expected(300, '\0');
        expected.replace(0, 4, hex("02010600"));
        expected.replace(4, 4, hex("11223344"));
        expected.replace(16, 4, hex("C0A80132"));
        expected.replace(20, 4, hex("C0A80102"));
        expected.replace(28, 6, hex("001A2B3C4D5E"));
        expected.replace(236, 4, hex("63825363"));
        expected.replace(240, 25, hex("0104FFFFFF00" "3304FFFFFFFF" "3A04FFFFFFFF" "3B04FFFFFFFF" "FF"));

        const QByteArray reply = DHCPSetting::buildReply("BOOTP", kMac, "192.168.1.50", "192.168.1.2", hex("11223344"), 2);
        // The BOOTP reply is zero-padded to 300 bytes.
        QCOMPARE(reply.size(), 300);
        QCOMPARE(reply.toHex(' '), expected.toHex(' '));

        // the member form uses the armed kind
        DHCPSetting d;
        // onSettingIP must set waiting before onDHCPSend is compared with the static builder's
        // bytes for "BOOTP".
        d.onSettingIP(kMac, "192.168.1.50", "192.168.1.2", "BOOTP", 30);
        QVERIFY(d.waiting);
        QCOMPARE(d.onDHCPSend(kMac, "192.168.1.50", "192.168.1.2", hex("11223344"), 2), expected);
    }

    void dhcpReplies_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("ack");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("options");
        // Options shared by every reply. DHCP replies put option 53 in front of them, holding
        // buildReply's last argument, and option 54, holding the host address.
        const QByteArray common = hex("0104FFFFFF00" "3304FFFFFFFF" "3A04FFFFFFFF" "3B04FFFFFFFF" "FF");
        // DHCP replies are padded to 548 bytes; 2 and 5 are the values written into option 53.
        QTest::newRow("offer") << "DHCP" << "192.168.1.2" << 2 << 548 << hex("350102" "3604C0A80102") + common;
        QTest::newRow("ack") << "DHCP" << "192.168.1.2" << 5 << 548 << hex("350105" "3604C0A80102") + common;
        // An empty host leaves both the option 54 value and the field at offset 20 as zeros.
        QTest::newRow("no host") << "DHCP" << "" << 2 << 548 << hex("350102" "360400000000") + common;
        // Kinds "" and "dhcp" get the bare 240 + 25 = 265 bytes with no padding and no option 53
        // or 54; the kind string is matched with case.
        QTest::newRow("other kind, no padding") << "" << "192.168.1.2" << 2 << 265 << common;
        QTest::newRow("kind is case sensitive") << "dhcp" << "192.168.1.2" << 2 << 265 << common;
    }
    void dhcpReplies()
    {
        QFETCH(QString, type);
        QFETCH(QString, host);
        QFETCH(int, ack);
        QFETCH(int, size);
        QFETCH(QByteArray, options);
        const QByteArray r = DHCPSetting::buildReply(type, kMac, "192.168.1.50", host, hex("AABBCCDD"), ack);
        QCOMPARE(r.size(), size);
        QCOMPARE(r.left(8).toHex(), QByteArray("02010600aabbccdd"));
        QCOMPARE(r.mid(16, 4).toHex(), QByteArray("c0a80132"));
        // The field at 20 depends only on whether host is empty, matching the option 54 value in
        // the data rows.
        QCOMPARE(r.mid(20, 4).toHex(), host.isEmpty() ? QByteArray("00000000") : QByteArray("c0a80102"));
        // chaddr is 16 bytes: only the first six carry the MAC, and the remaining ten stay zero.
        QCOMPARE(r.mid(28, 16).toHex(), QByteArray("001a2b3c4d5e00000000000000000000"));
        QCOMPARE(r.mid(236, 4).toHex(), QByteArray("63825363"));
        QCOMPARE(r.mid(240, options.size()).toHex(' '), options.toHex(' '));
        // Everything after the options up to the padded size must be zero. For unpadded kinds this
        // compares two empty arrays.
        QCOMPARE(r.mid(240 + options.size()), QByteArray(size - 240 - options.size(), '\0'));
        // nothing but zeros where no field is set
        QCOMPARE(r.mid(44, 192), QByteArray(192, '\0'));
    }

    void shortTransactionIdIsZeroFilled()
    {
        // A transaction id shorter than four bytes is written from offset 4, and the rest of the
        // field is zero-filled.
        const QByteArray r = DHCPSetting::buildReply("BOOTP", kMac, "192.168.1.50", "192.168.1.2", hex("AB"), 2);
        QCOMPARE(r.mid(4, 4).toHex(), QByteArray("ab000000"));
    }
};

QTEST_MAIN(TestDhcpSetting)
#include "tst_dhcpsetting.moc"
