/*
 * Checks EIPScanDevice's ListIdentity handling without a network. buildRequest must return only
 * the 24-byte encapsulation header. parseIdentity must turn the identity fields that start at
 * offset 48 of a reply into the eight strings of an EIPInfo. The helpers assemble a 71-byte reply
 * from a fixed 48-byte head plus the identity item. Rows patch single bytes or truncate it to show
 * how each field is formatted and that missing bytes read as zero. A last test passes an EIPInfo
 * across a queued connection.
 */
#include <QtTest>

#include "protocols/eipscandevice.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// ListIdentity reply up to the identity: header, item count, item type and
// length, protocol version, socket address.
QByteArray replyHead()
{
    QByteArray r;
    // The 24-byte encapsulation header: command 0x63 and length 0x2F, little-endian, then session,
    // status, an 8-byte context and options.
    r += hex("6300" "2F00" "00000000" "00000000" "6A00000000000000" "00000000");
    // Item count 1, item type 0x0C, item length 0x29 and protocol version 1, each two bytes
    // little-endian.
    r += hex("0100" "0C00" "2900" "0100");
    // A 16-byte socket address brings the head to 48 bytes, the offset where parseIdentity starts
    // reading.
    r += hex("0002AF12C0A80114" "0000000000000000");
    return r;
}

// vendor 1, type 12, product 0x002A, revision 1.05, status 0x30, serial 0x12345678, "Adapter", state 3
QByteArray example()
{
    // Identity layout from offset 48: vendor, type and product at two bytes each, little-endian;
    // revision as a major then a minor byte; status at two bytes; serial at four bytes; name
    // length at 62; name from 63; then the state byte, 71 bytes in all.
    return replyHead() + hex("0100" "0C00" "2A00" "0105" "3000" "78563412" "07") + "Adapter" + hex("03");
}

QStringList fields(const EIPInfo &i)
{
    return {i.vendorId, i.deviceType, i.productCode, i.revision, i.status, i.serialNumber, i.productName, i.state};
}

} // namespace

class TestEipScanDevice : public QObject
{
    Q_OBJECT

private slots:
    void requestIsTheBareHeader()
    {
        // Command 0x63, with every other header field zero except the context's first byte, the
        // same byte the reply head carries.
        QCOMPARE(EIPScanDevice::buildRequest().toHex(' '),
                 hex("630000000000000000000000" "6A0000000000000000000000").toHex(' '));
    }

    void parseIdentity_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("expected");
        QCOMPARE(example().size(), 71);
        QCOMPARE(example().indexOf("Adapter"), 63);

        // Formats: vendor as four upper-case hex digits; type, product and status in decimal;
        // revision as a decimal major and a two-digit hex minor; serial as 0x plus eight hex
        // digits; state as 0x plus two.
        QTest::newRow("example") << example()
                                 << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "Adapter", "0x03"};

        QByteArray b = example();
        b.replace(48, 2, hex("CDAB"));
        b.replace(50, 2, hex("8000"));
        b.replace(52, 2, hex("0201"));
        b.replace(54, 2, hex("020A"));
        b.replace(56, 2, hex("FFFF"));
        b.replace(58, 4, hex("EFBEADDE"));
        b.replace(70, 1, hex("FE"));
        // High-bit values stay positive: type 0x80 reads 128, status 0xFFFF reads 65535, and
        // serial DEADBEEF is not sign-extended. State FE prints in upper case, while the revision
        // minor 0A prints as lower-case "0a".
        QTest::newRow("unsigned and hex forms")
            << b << QStringList{"ABCD", "128", "2", "2.0a", "65535", "0xDEADBEEF", "Adapter", "0xFE"};

        QByteArray minor = example();
        minor.replace(54, 2, hex("0203"));
        QTest::newRow("revision 2.03") << minor
                                       << QStringList{"0001", "12", "42", "2.03", "48", "0x12345678", "Adapter", "0x03"};
        minor.replace(54, 2, hex("01F0"));
        // A minor byte of 0xF0 still prints as two hex digits, "f0".
        QTest::newRow("minor above 0x7F") << minor
                                          << QStringList{"0001", "12", "42", "1.f0", "48", "0x12345678", "Adapter", "0x03"};

        // nothing before offset 48 is checked
        QByteArray other = example();
        // Thirty bytes of 0x55 over the header still give the example's fields.
        other.replace(0, 30, QByteArray(30, '\x55'));
        QTest::newRow("header not examined")
            << other << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "Adapter", "0x03"};

        QByteArray zeroInName = example();
        // Offset 66 is the fourth name byte, so the name stops at "Ada" although its length byte
        // still says 7.
        zeroInName[66] = '\0';
        QTest::newRow("name cut at zero")
            << zeroInName << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "Ada", "0x03"};

        // The three characters take nine UTF-8 bytes, so the length byte is 9 and the name is
        // decoded as UTF-8.
        const QByteArray utf8 = replyHead() + hex("0100" "0C00" "2A00" "0105" "3000" "78563412" "09")
                                + QString::fromUtf8("耦合器").toUtf8() + hex("03");
        QTest::newRow("UTF-8 name") << utf8
                                    << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678",
                                                   QString::fromUtf8("耦合器"), "0x03"};

        // short replies: missing bytes are zero, the name stops at the end
        const QStringList zero{"0000", "0", "0", "0.00", "0", "0x00000000", "", "0x00"};
        QTest::newRow("0 bytes") << QByteArray() << zero;
        QTest::newRow("24 bytes") << replyHead().left(24) << zero;
        QTest::newRow("48 bytes") << replyHead() << zero;
        // 51 bytes end at offset 50, the low byte of the type. It still reads 12 because the
        // missing high byte counts as zero, while the product, wholly missing, reads 0.
        QTest::newRow("51 bytes") << example().left(51) << QStringList{"0001", "12", "0", "0.00", "0", "0x00000000", "", "0x00"};
        // At 60 bytes the serial has only its two low bytes, 78 56, giving 0x00005678.
        QTest::newRow("60 bytes") << example().left(60)
                                  << QStringList{"0001", "12", "42", "1.05", "48", "0x00005678", "", "0x00"};
        QTest::newRow("62 bytes, no name length")
            << example().left(62) << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "", "0x00"};
        QTest::newRow("63 bytes, name missing")
            << example().left(63) << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "", "0x00"};
        // 66 bytes leave three of the seven name bytes, and the missing state reads 0x00.
        QTest::newRow("name cut by the end")
            << example().left(66) << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "Ada", "0x00"};
        QTest::newRow("no state byte")
            << example().left(70) << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "Adapter", "0x00"};
        QByteArray longName = example();
        // A length of 200 runs past the end, so the name takes every remaining byte, including the
        // state byte 03, and the state reads 0x00.
        longName[62] = char(200);
        QTest::newRow("name length beyond the end")
            << longName << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", QString("Adapter") + QChar(3), "0x00"};
        longName[62] = char(255);
        // Truncating to 64 bytes leaves one name byte after the length byte at 62.
        longName.truncate(64);
        QTest::newRow("name length 255, one byte left")
            << longName << QStringList{"0001", "12", "42", "1.05", "48", "0x12345678", "A", "0x00"};
    }
    void parseIdentity()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, expected);
        // fields() lists the EIPInfo members in the same order as the expected lists.
        QCOMPARE(fields(EIPScanDevice::parseIdentity(datagram)), expected);
    }

    void eipInfoCrossesQueuedConnections()
    {
        EIPScanDevice probe;
        QObject context;
        QList<EIPInfo> got;
        // A queued connection copies the argument through Qt's meta-type system, so this delivery
        // needs EIPInfo to be usable in queued signals. QTRY_COMPARE runs the event loop until the
        // call arrives.
        connect(&probe, &EIPScanDevice::sigEIPInfo, &context, [&](const EIPInfo &i) { got << i; },
                Qt::QueuedConnection);
        emit probe.sigEIPInfo(EIPScanDevice::parseIdentity(example()));
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.first().productName, QString("Adapter"));
    }
};

QTEST_MAIN(TestEipScanDevice)
#include "tst_eipscandevice.moc"
