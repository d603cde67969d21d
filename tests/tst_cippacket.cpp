// Byte tables of the CIP client's requests and the checks of device replies.
#include <QtTest>

#include "config/cippacket.h"
#include "config/cipsetting.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray hex(const char *text)
{
    // Spaces are removed before fromHex, so packet tables can be written in grouped fields.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A SendRRData reply carrying the given Message Router reply.
QByteArray srrReply(const QByteArray &mr, int itemLength = -1)
{
    // The 24-byte encapsulation header has command 0x6f and a length patched below. After it come
    // the interface handle, the timeout, an item count of 2, an empty address item, and a data
    // item of type 0xb2 whose length is appended next.
    QByteArray out = hex("6f00 0000 11223344 00000000 c0a8016405010000 00000000"  // header
                         "00000000 0000 0200 0000 0000 b200");
    // A negative itemLength means the real size of mr. A larger value produces a data item that
    // claims more bytes than it carries.
    const int len = itemLength < 0 ? mr.size() : itemLength;
    out.append(char(len & 0xFF)).append(char(len >> 8));
    out.append(mr);
    // The encapsulation length counts every byte after the header. For example, a 6-byte router
    // reply gives 14 + 2 + 6 = 22 (0x16), making 46 bytes in all.
    const int encapLength = out.size() - 24;
    out[2] = char(encapLength & 0xFF);
    out[3] = char(encapLength >> 8);
    return out;
}

const QByteArray Handle = hex("01020304");
const QByteArray Context = hex("c0a8016405010000");

} // namespace

class TestCipPacket : public QObject
{
    Q_OBJECT

private slots:
    void contextAndAddressText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("firstFirst");
        // addressBytes needs exactly four dotted parts and keeps the low 8 bits of each. So 300
        // becomes 0x2c and 256 becomes 0, a non-number counts as 0, and any other part count gives
        // an empty array.
        QTest::newRow("local address") << "192.168.1.100" << hex("c0a80164");
        QTest::newRow("cut to 8 bits") << "300.1.2.256" << hex("2c010200");
        QTest::newRow("not a number counts as 0") << "10.x.0.1" << hex("0a000001");
        QTest::newRow("three parts") << "10.0.1" << QByteArray();
        QTest::newRow("five parts") << "10.0.0.1.5" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void contextAndAddressText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, firstFirst);
        QCOMPARE(CipPacket::addressBytes(text), firstFirst);
        // addressBytesLastFirst must be the exact reverse of addressBytes. An empty result stays
        // empty.
        QByteArray reversed;
        for (int i = firstFirst.size() - 1; i >= 0; --i)
            reversed.append(firstFirst.at(i));
        QCOMPARE(CipPacket::addressBytesLastFirst(text), reversed);
    }

    void senderContext()
    {
        // The context is the four address bytes, then the sequence byte, then 01, padded with
        // zeros to 8 bytes.
        QCOMPARE(CipPacket::senderContext(CipPacket::addressBytes("192.168.1.100"), 5), hex("c0a8016405010000"));
        // no local address: the sequence moves up, zero padding to 8
        QCOMPARE(CipPacket::senderContext(QByteArray(), 6), hex("0601000000000000"));
        // A signed sequence of -128 is written as the byte 0x80.
        QCOMPARE(CipPacket::senderContext(CipPacket::addressBytes("10.0.0.1"), int8_t(-128)), hex("0a00000180010000"));
    }

    void sessionRequests()
    {
        // RegisterSession is command 0x65 with a 4-byte body: protocol version 1, options 0. The
        // handle and context are zero.
        QCOMPARE(CipPacket::buildRegisterSession(),
                 hex("6500 0400 00000000 00000000 0000000000000000 00000000 0100 0000"));
        // UnRegisterSession is command 0x66 with no body. It carries only the handle it is given,
        // in bytes 4-7.
        QCOMPARE(CipPacket::buildUnRegisterSession(hex("a1b2c3d4")),
                 hex("6600 0000 a1b2c3d4 00000000 0000000000000000 00000000"));
    }

    void sendRRDataTables_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QByteArray>("expected");
        const char *head = "00000000 0004 0200 0000 0000 b200";  // handle, timeout 1024, 2 items
        // Reset is service 05 with a path two words long: class 01, instance 01. The data item is
        // 6 bytes, so the total is 46.
        QTest::newRow("reset, 46 bytes")
            << CipPacket::buildSendRRData(Handle, Context, CipPacket::buildResetRequest())
            << hex("6f00 1600 01020304 00000000 c0a8016405010000 00000000") + hex(head) + hex("0600 05 02 2001 2401");
        // A read is service 0x0e with a three-word path of class, instance and attribute. This is
        // two bytes more than reset.
        QTest::newRow("read vendor ID, 48 bytes")
            << CipPacket::buildSendRRData(Handle, Context, CipPacket::buildReadRequest(0x01, 1))
            << hex("6f00 1800 01020304 00000000 c0a8016405010000 00000000") + hex(head)
                   + hex("0800 0e 03 2001 2401 3001");
        QTest::newRow("read product name")
            << CipPacket::buildSendRRData(Handle, Context, CipPacket::buildReadRequest(0x01, 7))
            << hex("6f00 1800 01020304 00000000 c0a8016405010000 00000000") + hex(head)
                   + hex("0800 0e 03 2001 2401 3007");
        QTest::newRow("read configuration control")
            << CipPacket::buildSendRRData(Handle, Context, CipPacket::buildReadRequest(0xF5, 3))
            << hex("6f00 1800 01020304 00000000 c0a8016405010000 00000000") + hex(head)
                   + hex("0800 0e 03 20f5 2401 3003");
        // A write is service 0x10. The configuration control value 1 follows the path as a 32-bit
        // little-endian word.
        QTest::newRow("write configuration control 1, 52 bytes")
            << CipPacket::buildSendRRData(Handle, Context,
                                          CipPacket::buildWriteRequest(0xF5, 3, CipPacket::configControlValue(1)))
            << hex("6f00 1c00 01020304 00000000 c0a8016405010000 00000000") + hex(head)
                   + hex("0c00 10 03 20f5 2401 3003 01000000");
        const QByteArray config = CipPacket::interfaceConfiguration(
            CipPacket::addressBytesLastFirst("192.168.1.10"), CipPacket::addressBytesLastFirst("255.255.255.0"),
            CipPacket::addressBytesLastFirst("192.168.1.1"), CipPacket::addressBytesLastFirst("0.0.0.0"),
            CipPacket::addressBytesLastFirst("8.8.4.4"));
        QTest::newRow("write interface configuration, 70 bytes")
            << CipPacket::buildSendRRData(Handle, Context, CipPacket::buildWriteRequest(0xF5, 5, config))
            << hex("6f00 2e00 01020304 00000000 c0a8016405010000 00000000") + hex(head)
                   + hex("1e00 10 03 20f5 2401 3005 0a01a8c0 00ffffff 0101a8c0 00000000 04040808 0000");
    }
    void sendRRDataTables()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QByteArray, expected);
        // Comparing hex text makes a failure show the differing bytes readably.
        QCOMPARE(packet.toHex(' '), expected.toHex(' '));
    }

    void packetSizes()
    {
        QCOMPARE(CipPacket::buildSendRRData(Handle, Context, CipPacket::buildResetRequest()).size(), 46);
        QCOMPARE(CipPacket::buildSendRRData(Handle, Context, CipPacket::buildReadRequest(0x01, 1)).size(), 48);
        const QByteArray cc = CipPacket::buildSendRRData(Handle, Context,
                                                         CipPacket::buildWriteRequest(0xF5, 3, CipPacket::configControlValue(1)));
        QCOMPARE(cc.size(), 52);
        QVERIFY(cc.endsWith(hex("01000000")));
        const QByteArray four = CipPacket::addressBytesLastFirst("1.2.3.4");
        QCOMPARE(CipPacket::buildSendRRData(Handle, Context,
                                            CipPacket::buildWriteRequest(0xF5, 5, CipPacket::interfaceConfiguration(four, four, four, four, four)))
                     .size(),
                 70);
        // a field that did not parse gives no configuration at all
        QCOMPARE(CipPacket::interfaceConfiguration(four, QByteArray(), four, four, four), QByteArray());
    }

    void replyStatus_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        // replyStatus reads the general status, the third byte of the router reply, which comes
        // after the reply service and a reserved byte.
        QTest::newRow("accepted") << srrReply(hex("8e 00 00 00 0100")) << 0;
        QTest::newRow("0x08 refused") << srrReply(hex("8e 00 08 00")) << 8;
        QTest::newRow("0x08 with data") << srrReply(hex("8e 00 08 00 00000000")) << 8;
        // Here the additional-status size is 1. The status is still taken from the third byte:
        // 0x1f.
        QTest::newRow("status with additional words") << srrReply(hex("90 00 1f 01 3412")) << 0x1f;
        QTest::newRow("0xff") << srrReply(hex("85 00 ff 00")) << 0xff;
        QTest::newRow("header only") << hex("6f00 0000 11223344 64000000 0000000000000000 00000000") << CipPacket::ShortReply;
        // srrReply with an empty router reply is 40 bytes, so 39 bytes cut into the data item's
        // length field.
        QTest::newRow("39 bytes") << srrReply(QByteArray()).left(39) << CipPacket::ShortReply;
        // The item claims 6 bytes but only 4 follow, so the reply counts as short.
        QTest::newRow("item longer than data") << srrReply(hex("8e 00 00 00"), 6) << CipPacket::ShortReply;
        // Two bytes of router reply stop before the status byte.
        QTest::newRow("router reply of 2 bytes") << srrReply(hex("8e 00")) << CipPacket::ShortReply;
        QTest::newRow("empty") << QByteArray() << CipPacket::ShortReply;
    }
    void replyStatus()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QCOMPARE(CipPacket::replyStatus(reply), status);
    }

    void readStartupMode_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mode");
        // After a status of 0, a 32-bit value follows the 4-byte router header. Only its low byte
        // counts: 0 means static, and both 1 and 2 mean bootp.
        QTest::newRow("static") << srrReply(hex("8e 00 00 00 00000000")) << 0 << "static";
        QTest::newRow("bootp") << srrReply(hex("8e 00 00 00 01000000")) << 0 << "bootp";
        QTest::newRow("dhcp counts as bootp") << srrReply(hex("8e 00 00 00 02000000")) << 0 << "bootp";
        QTest::newRow("only the low byte counts") << srrReply(hex("8e 00 00 00 00010000")) << 0 << "static";
        // When a nonzero status is returned, the output string is left as it was.
        QTest::newRow("refused") << srrReply(hex("8e 00 08 00 01000000")) << 8 << "unchanged";
        // A value shorter than 4 bytes is a short reply.
        QTest::newRow("value cut short") << srrReply(hex("8e 00 00 00 01")) << CipPacket::ShortReply << "unchanged";
    }
    void readStartupMode()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, mode);
        QString value = "unchanged";
        QCOMPARE(CipPacket::readStartupMode(reply, value), status);
        QCOMPARE(value, mode);
    }

    void readProductName_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        // The name is a length byte followed by that many bytes. Here the length 0x0a covers 8
        // name bytes and 2 zero bytes, and the zeros are dropped.
        QTest::newRow("padded with zeros") << srrReply(hex("8e 00 00 00 0a 4d6f64756c652058 0000")) << 0 << "Module X";
        QTest::newRow("exact") << srrReply(hex("8e 00 00 00 07 41646170746572")) << 0 << "Adapter";
        QTest::newRow("empty name") << srrReply(hex("8e 00 00 00 00")) << 0 << "";
        // The name bytes are decoded as UTF-8.
        QTest::newRow("UTF-8") << srrReply(hex("8e 00 00 00 06 e6a8a1e59d97")) << 0 << QString::fromUtf8("模块");
        // A length byte larger than the bytes that follow makes the reply short.
        QTest::newRow("length beyond data") << srrReply(hex("8e 00 00 00 0a 4d6f64")) << CipPacket::ShortReply << "unchanged";
        QTest::newRow("no length byte") << srrReply(hex("8e 00 00 00")) << CipPacket::ShortReply << "unchanged";
        QTest::newRow("refused") << srrReply(hex("8e 00 14 00")) << 0x14 << "unchanged";
    }
    void readProductName()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, name);
        QString value = "unchanged";
        QCOMPARE(CipPacket::readProductName(reply, value), status);
        QCOMPARE(value, name);
    }

    void readVendorId_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("vendor");
        // The vendor ID is a 16-bit little-endian value written as four uppercase hex digits. For
        // example, 2c 01 gives 012C.
        QTest::newRow("0001") << srrReply(hex("8e 00 00 00 0100")) << 0 << "0001";
        QTest::newRow("012C") << srrReply(hex("8e 00 00 00 2c01")) << 0 << "012C";
        QTest::newRow("FFFF") << srrReply(hex("8e 00 00 00 ffff")) << 0 << "FFFF";
        QTest::newRow("refused") << srrReply(hex("8e 00 08 00 2c01")) << 8 << "unchanged";
        QTest::newRow("no value") << srrReply(hex("8e 00 00 00")) << CipPacket::ShortReply << "unchanged";
        QTest::newRow("half a value") << srrReply(hex("8e 00 00 00 2c")) << CipPacket::ShortReply << "unchanged";
    }
    void readVendorId()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, vendor);
        QString value = "unchanged";
        QCOMPARE(CipPacket::readVendorId(reply, value), status);
        QCOMPARE(value, vendor);
    }

    void sessionHandleFromReply()
    {
        // storeSessionHandle copies bytes 4-7 of the reply. A reply too short to hold them gives
        // four zero bytes instead.
        QCOMPARE(CipPacket::storeSessionHandle(hex("6500 0400 78563412 00000000 0000000000000000 00000000 0100 0000")),
                 hex("78563412"));
        QCOMPARE(CipPacket::storeSessionHandle(hex("6500 0400 785634")), hex("00000000"));
        QCOMPARE(CipPacket::storeSessionHandle(QByteArray()), hex("00000000"));
    }

    void messageAssembly()
    {
        const QByteArray a = srrReply(hex("8e 00 00 00 0100"));
        const QByteArray b = hex("6500 0400 78563412 00000000 0000000000000000 00000000 0100 0000");
        // Until the buffer holds the 24-byte header plus the length it declares, takeMessage
        // returns nothing and leaves the buffer as it was.
        QByteArray buffer = a.left(10);
        QCOMPARE(CipPacket::takeMessage(buffer), QByteArray());  // no length yet
        buffer = a.left(30);
        QCOMPARE(CipPacket::takeMessage(buffer), QByteArray());  // length known, body short
        QCOMPARE(buffer.size(), 30);
        buffer = a + b.left(5);
        // a is 46 bytes and declares length 22, so exactly 46 bytes are taken. The first 5 bytes
        // of b stay behind for the next call.
        QCOMPARE(CipPacket::takeMessage(buffer), a);               // exactly 24 + length
        QCOMPARE(buffer, b.left(5));
        buffer += b.mid(5);
        QCOMPARE(CipPacket::takeMessage(buffer), b);
        QVERIFY(buffer.isEmpty());
        // replySenderContext reads bytes 12-19 of a reply.
        QCOMPARE(CipPacket::replySenderContext(a), hex("c0a8016405010000"));
    }

    // The client's own counter, seen by a listener on a loopback address.
    void sequenceByteOfSuccessiveRequests()
    {
        QTcpServer server;
        // A random 127.x.y.z address is used because the port is fixed at CipPacket::TcpPort.
        const QString loop = QString("127.%1.%2.%3")
                                 .arg(QRandomGenerator::global()->bounded(1, 255))
                                 .arg(QRandomGenerator::global()->bounded(1, 255))
                                 .arg(QRandomGenerator::global()->bounded(1, 255));
        if (!server.listen(QHostAddress(loop), CipPacket::TcpPort))
            QSKIP("no loopback listener");
        CipTimings fast;
        fast.connect = 2000;
        // setTimings is static. The connect time is set before the client is created, and the
        // defaults are restored at the end.
        CIPSetting::setTimings(fast);
        auto *client = new CIPSetting("192.168.1.100", loop);
        QVERIFY(server.waitForNewConnection(2000));
        QTcpSocket *peer = server.nextPendingConnection();
        // 130 requests are enough to carry the counter past 127.
        const int count = 130;
        for (int i = 0; i < count; ++i) {
            client->sendReadAttribute(0x01, 1);
            client->exchange(200, 0);
        }
        QByteArray received;
        // Every read request is 48 bytes. Bytes are appended until all 130 requests have arrived.
        QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() >= count * 48, 5000);
        QList<uint8_t> seq;
        for (int i = 0; i < count; ++i) {
            const QByteArray packet = received.mid(i * 48, 48);
            // In each request, bytes 12-15 hold the local address and 17-19 hold 01 00 00. Byte 16
            // is the sequence.
            QCOMPARE(packet.mid(12, 4), hex("c0a80164"));
            QCOMPARE(packet.mid(17, 3), hex("010000"));
            seq << uint8_t(packet.at(16));
        }
        // The sequence starts at 5 and rises by one per request. At index 122 it reaches 127, and
        // the next byte is 0x80, not 0.
        QCOMPARE(seq.at(0), uint8_t(5));
        QCOMPARE(seq.at(1), uint8_t(6));
        QCOMPARE(seq.at(122), uint8_t(127));
        QCOMPARE(seq.at(123), uint8_t(0x80));
        QCOMPARE(seq.at(124), uint8_t(0x81));
        // After sigStopThread, the client is expected to delete itself, which the QPointer waits
        // for.
        emit client->sigStopThread();
        QPointer<CIPSetting> gone(client);
        QTRY_VERIFY(gone.isNull());
        CIPSetting::setTimings(CipTimings());
    }
};

// No widgets are involved, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestCipPacket)
#include "tst_cippacket.moc"
