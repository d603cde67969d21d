/*
 * Tests the frame handling of ModbusUdpScan's UDP search protocol: CheckCrc::crc16 on known
 * inputs, buildRequest framing, crcMatches on received datagrams, and parseSearchReply decoding a
 * 95-byte reply into an AdapterInfo of ten strings. replyBody lays the reply out by offset, and
 * withCrc appends the CRC high byte first. Rows cut or patch that body to show what each field
 * reads when bytes are missing. The last tests pass AdapterInfo through a queued connection and
 * call the scan methods on an instance that has not bound a socket.
 */
#include <QtTest>

#include "protocols/checkcrc.h"
#include "protocols/modbusudpscan.h"

using Info = ModbusUdpScan::AdapterInfo;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

QByteArray withCrc(QByteArray body)
{
    // The CRC is appended high byte first, the order buildRequest's frames and crcMatches use:
    // 0x858A becomes 85 8A.
    const quint16 crc = CheckCrc::crc16(body);
    body.append(char(crc >> 8)).append(char(crc & 0xFF));
    return body;
}

// A search reply laid out by hand at the datagram offsets, CRC excluded.
QByteArray replyBody()
{
    // 93 bytes run up to the end of the gateway; with the two CRC bytes the reply is 95 bytes.
    QByteArray b(93, '\0');
    // Five header bytes come first. Then name at 5 and type at 29 (24 bytes each), hex code at 53,
    // hardware and software versions at 57 and 61, date at 65 (10 bytes), MAC at 75, and IP, mask
    // and gateway at 81, 85 and 89.
    b.replace(0, 5, hex("A5A5005981"));
    const QByteArray name = "coupler-7";
    b.replace(5, name.size(), name);
    const QByteArray type = "IO-8DI-24V-SINK-MODULE-X";  // exactly 24 bytes: no terminator
    b.replace(29, 24, type);
    b.replace(53, 4, hex("0001ABCD"));
    b.replace(57, 4, hex("5602010A"));   // V2.1.10
    b.replace(61, 4, hex("56010003"));   // V1.0.3
    b.replace(65, 10, "2024-03-15");     // fills the field
    b.replace(75, 6, hex("001a2b3c4d5e"));
    b.replace(81, 4, hex("C0A8010A"));
    b.replace(85, 4, hex("FFFFFF00"));
    b.replace(89, 4, hex("C0A801FE"));
    return b;
}

Info info(const QStringList &f)
{
    // Builds an AdapterInfo from a list in the order of fields(); missing entries become empty
    // strings through value().
    Info i;
    i.deviceType = f.value(0);
    i.deviceName = f.value(1);
    i.hexCode = f.value(2);
    i.hardwareVersion = f.value(3);
    i.softwareVersion = f.value(4);
    i.softwareDate = f.value(5);
    i.ip = f.value(6);
    i.mask = f.value(7);
    i.gateway = f.value(8);
    i.mac = f.value(9);
    return i;
}

QStringList fields(const Info &i)
{
    return {i.deviceType, i.deviceName, i.hexCode, i.hardwareVersion, i.softwareVersion,
            i.softwareDate, i.ip, i.mask, i.gateway, i.mac};
}

} // namespace

class TestModbusUdpScan : public QObject
{
    Q_OBJECT

private slots:
    void crc16_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        // 0x4B37 is the CRC-16/MODBUS check value for "123456789", and an empty input returns the
        // initial value 0xFFFF unchanged.
        QTest::newRow("check string") << QByteArray("123456789") << 0x4B37;
        QTest::newRow("no bytes") << QByteArray() << 0xFFFF;
        // Modbus RTU read request, CRC sent C5 CD on an RTU line
        QTest::newRow("rtu example") << hex("01030000000A") << 0xCDC5;
        QTest::newRow("search header") << hex("A5A5000101") << 0x858A;
        // Every byte value from 0 to 255 passes through the CRC once.
        QTest::newRow("all byte values") << [] { QByteArray b; for (int i = 0; i < 256; ++i) b.append(char(i)); return b; }()
                                         << 0xDE6C;
    }
    void crc16()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(int(CheckCrc::crc16(data)), crc);
    }

    void buildRequest_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("frame");
        const QByteArray mac = hex("001A2B3C4D5E");
        // Frame layout: A5 A5, a two-byte length, the command, the payload, and the CRC of
        // everything before it, high byte first.
        QTest::newRow("search") << 0x01 << QByteArray() << hex("A5A5000101858A");
        QTest::newRow("light") << 0x02 << mac << hex("A5A5000702001A2B3C4D5E1C45");
        QTest::newRow("reset") << 0x03 << mac << hex("A5A5000703001A2B3C4D5EDC55");
        // length byte 0x12 is the payload length itself
        QTest::newRow("set configuration")
            << 0x04 << hex("001A2B3C4D5EC0A80132FFFFFF00C0A80101")
            << hex("A5A5001204001A2B3C4D5EC0A80132FFFFFF00C0A80101DEFE");
    }
    void buildRequest()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, frame);
        // Comparing as spaced hex shows which byte differs when the frames do not match.
        QCOMPARE(ModbusUdpScan::buildRequest(quint8(command), payload).toHex(' '), frame.toHex(' '));
    }

    void crcCheck_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("matches");
        // Fewer than two bytes cannot hold a CRC and never match. Two bytes FFFF match because the
        // CRC of the empty body is 0xFFFF.
        QTest::newRow("0 bytes") << QByteArray() << false;
        QTest::newRow("1 byte") << hex("FF") << false;
        QTest::newRow("2 bytes, CRC of nothing") << hex("FFFF") << true;
        QTest::newRow("2 bytes, wrong") << hex("FFFE") << false;
        QTest::newRow("search frame") << hex("A5A5000101858A") << true;
        // Swapping the CRC bytes fails, so crcMatches reads the last two bytes high byte first.
        QTest::newRow("search frame, CRC swapped") << hex("A5A50001018A85") << false;
        QTest::newRow("reply") << withCrc(replyBody()) << true;
        // Cutting the last byte leaves a different final pair, so the check fails.
        QTest::newRow("reply, last byte cut") << withCrc(replyBody()).left(94) << false;
    }
    void crcCheck()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, matches);
        quint16 computed = 1, received = 1;
        // crcMatches reports both CRCs through the pointers, and a match must leave them equal.
        QCOMPARE(ModbusUdpScan::crcMatches(datagram, &computed, &received), matches);
        if (matches)
            QCOMPARE(computed, received);
    }

    void parseSearchReply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("expected");
        const QByteArray full = withCrc(replyBody());
        // Texts end at the field end or the first zero. The hex code is "#x" plus eight upper-case
        // hex digits, versions are a letter plus three numbers, addresses are dotted decimal, and
        // the MAC is upper-case and hyphenated.
        QTest::newRow("full reply")
            << full
            << QStringList{"IO-8DI-24V-SINK-MODULE-X", "coupler-7", "#x0001ABCD", "V2.1.10", "V1.0.3",
                           "2024-03-15", "192.168.1.10", "255.255.255.0", "192.168.1.254", "00-1A-2B-3C-4D-5E"};

        // 94 bytes: the CRC now sits at 92-93, so the gateway's last byte is the CRC's high byte
        const QByteArray cut = withCrc(replyBody().left(92));
        // arg() is given the byte as quint8, so a CRC byte above 127 prints as a positive number.
        QTest::newRow("94 bytes")
            << cut
            << QStringList{"IO-8DI-24V-SINK-MODULE-X", "coupler-7", "#x0001ABCD", "V2.1.10", "V1.0.3",
                           "2024-03-15", "192.168.1.10", "255.255.255.0",
                           QString("192.168.1.%1").arg(quint8(cut.at(92))), "00-1A-2B-3C-4D-5E"};

        // 60 bytes: the hardware version's last number and everything after are missing
        const QByteArray sixty = replyBody().left(60);
        // Bytes 57–59 hold V, 2 and 1, and the missing fourth version byte reads 0, giving
        // "V2.1.0". Fields wholly past the end take their zero forms, with no version letter, an
        // empty date and an all-zero MAC.
        QTest::newRow("60 bytes")
            << sixty
            << QStringList{"IO-8DI-24V-SINK-MODULE-X", "coupler-7", "#x0001ABCD", "V2.1.0", "0.0.0", "",
                           "0.0.0.0", "0.0.0.0", "0.0.0.0", "00-00-00-00-00-00"};

        // a text field runs into the end of a short datagram and takes what is there
        QTest::newRow("40 bytes") << replyBody().left(40)
                                  << QStringList{"IO-8DI-24V-", "coupler-7", "#x00000000", "0.0.0", "0.0.0", "",
                                                 "0.0.0.0", "0.0.0.0", "0.0.0.0", "00-00-00-00-00-00"};
        // With only the header, or with nothing, every field takes its zero form.
        QTest::newRow("5 bytes") << hex("A5A5005981")
                                 << QStringList{"", "", "#x00000000", "0.0.0", "0.0.0", "", "0.0.0.0", "0.0.0.0",
                                                "0.0.0.0", "00-00-00-00-00-00"};
        QTest::newRow("0 bytes") << QByteArray()
                                 << QStringList{"", "", "#x00000000", "0.0.0", "0.0.0", "", "0.0.0.0", "0.0.0.0",
                                                "0.0.0.0", "00-00-00-00-00-00"};
    }
    void parseSearchReply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, expected);
        QCOMPARE(fields(ModbusUdpScan::parseSearchReply(datagram)), expected);
    }

    void versionAndTextForms_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("V2.1.10") << hex("5602010A") << "V2.1.10";
        // Version numbers are unsigned bytes, so FF and 80 print as 255 and 128, and the letter is
        // kept as given, here a lower-case v.
        QTest::newRow("numbers unsigned") << hex("76FF80FF") << "v255.128.255";
        // The letter byte is read as Latin-1, so E9 becomes é; a zero letter byte is left out
        // entirely.
        QTest::newRow("Latin-1 letter") << hex("E9010203") << QString::fromUtf8("é1.2.3");
        QTest::newRow("no letter") << hex("00010203") << "1.2.3";
    }
    void versionAndTextForms()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, text);
        QByteArray body = replyBody();
        // Only the hardware version at 57 changes, and withCrc gives the body a fresh valid CRC.
        body.replace(57, 4, version);
        QCOMPARE(ModbusUdpScan::parseSearchReply(withCrc(body)).hardwareVersion, text);
    }

    void textFieldsStopAtZeroAndDecodeUtf8()
    {
        QByteArray body = replyBody();
        // The name field is cleared first, so nothing of "coupler-7" remains after the new bytes.
        body.replace(5, 24, QByteArray(24, '\0'));
        // Thirteen characters with an embedded zero become 13 UTF-8 bytes: nine for the three
        // characters, then the zero and three letters. The name must stop at the zero.
        const QByteArray name = QString::fromUtf8("耦合器\0xyz", 13).toUtf8();
        body.replace(5, name.size(), name);
        const Info i = ModbusUdpScan::parseSearchReply(withCrc(body));
        QCOMPARE(i.deviceName, QString::fromUtf8("耦合器"));
    }

    void adapterInfoCrossesQueuedConnections()
    {
        ModbusUdpScan scan;
        QObject context;
        QList<Info> got;
        connect(&scan, &ModbusUdpScan::sigNewAdapter, &context, [&](const Info &i) { got << i; },
                Qt::QueuedConnection);
        // A distinct value in each member shows that the queued copy keeps every field in its
        // place.
        const Info sent = info({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
        emit scan.sigNewAdapter(sent);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(fields(got.first()), fields(sent));
    }

    void nothingBoundNothingSent()
    {
        ModbusUdpScan scan;
        // A new instance has neither socket nor timer. Sending, scanning, lighting and closing
        // must all return without leaving a socket behind.
        QVERIFY(!scan.udpSocket());
        QVERIFY(!scan.timeoutTimer());
        scan.sendBroadcast(hex("A5A5000101858A"));
        scan.scan();
        scan.light(hex("001A2B3C4D5E"));
        scan.closeSocket();
        QVERIFY(!scan.udpSocket());
    }
};

QTEST_MAIN(TestModbusUdpScan)
#include "tst_modbusudpscan.moc"
