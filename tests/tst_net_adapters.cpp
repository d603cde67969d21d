/*
 * Checks the host adapter list that NetworkInfo builds, first from the live interfaces and then
 * from hand-made query entries. initTestCase must run first. It creates a veth pair qa/qb, gives
 * qa two addresses and brings it up, and leaves qb without an address, so the live list has a
 * known shape beside pc0 and loopback. typesAndMacText bypasses the system query and passes one
 * entry straight to fromEntries, so each adapter type and the MAC text can be checked alone.
 */
#include <QtTest>

#include "protocols/networkinfo.h"
#include "testutil.h"

#include <QProcess>

// Runs inside the segment's "pc" namespace, whose interfaces the test may change freely.
class TestAdapters : public QObject
{
    Q_OBJECT

    static void ip(const QStringList &args)
    {
        QProcess p;
        p.start("ip", args);
        QVERIFY(p.waitForFinished());
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        ip({"link", "add", "qa", "type", "veth", "peer", "name", "qb"});
        ip({"addr", "add", "198.51.100.1/24", "dev", "qa"});
        // The /25 prefix is what list position 1 checks: 25 set bits make the last mask octet 128,
        // giving 255.255.255.128.
        ip({"addr", "add", "198.51.100.2/25", "dev", "qa"});
        ip({"link", "set", "qa", "up"});
    }

    void listAsTheWindowExpects()
    {
        const HostAdapterList list = NetworkInfo::instance()->hostAdapters();
        QStringList seen;
        for (const HostAdapterInfo &a : list)
            seen << a.name + " " + a.ip + " " + a.mask + " " + a.mac;
        // Joined into one text only so that every entry appears in the failure message of the MAC
        // check.
        const QString all = seen.join("\n");

        // pc0, then qa's second address before its first, then qb without address, loopback last
        QCOMPARE(list.size(), 5);
        QCOMPARE(list.at(0).name, QString("pc0"));
        QCOMPARE(list.at(0).ip, QString("192.0.2.1"));
        QCOMPARE(list.at(0).mask, QString("255.255.255.0"));
        QVERIFY2(QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(list.at(0).mac).hasMatch(), qPrintable(all));

        QCOMPARE(list.at(1).name, QString("qa"));
        QCOMPARE(list.at(1).ip, QString("198.51.100.2"));
        QCOMPARE(list.at(1).mask, QString("255.255.255.128"));
        QCOMPARE(list.at(2).name, QString("qa"));
        QCOMPARE(list.at(2).ip, QString("198.51.100.1"));
        QCOMPARE(list.at(2).mask, QString("255.255.255.0"));
        // Each address of qa becomes an entry of its own, so both entries must carry the same MAC
        // and description.
        QCOMPARE(list.at(1).mac, list.at(2).mac);
        QCOMPARE(list.at(1).description, list.at(2).description);

        QCOMPARE(list.at(3).name, QString("qb"));
        QCOMPARE(list.at(3).ip, QString("0.0.0.0"));
        QCOMPARE(list.at(3).mask, QString("0.0.0.0"));

        QCOMPARE(list.at(4).name, QString("lo"));
        QCOMPARE(list.at(4).ip, QString());
        QCOMPARE(list.at(4).mask, QString());
    }

    void typesAndMacText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("ip");
        QTest::newRow("ppp has no address") << 23 << QString();
        QTest::newRow("loopback has no address") << 24 << QString();
        QTest::newRow("wireless keeps only the first") << 71 << QString("192.0.2.7");
        QTest::newRow("other type number keeps only the first") << 53 << QString("192.0.2.7");
    }
    void typesAndMacText()
    {
        QFETCH(int, type);
        QFETCH(QString, ip);
        AdapterQuery::Entry e;
        e.name = "x";
        e.description = "X";
        e.type = type;
        e.hardwareAddress = QByteArray::fromHex("001a2b3c4d5e");
        e.addresses = {{"192.0.2.7", "255.255.255.0"}, {"192.0.2.8", "255.255.255.0"}};
        // One entry with two addresses goes in. Per the row names, some types drop both addresses
        // and the rest keep only the first. The mask text is empty exactly when the address is.
        const HostAdapterList list = NetworkInfo::fromEntries({e});
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).ip, ip);
        QCOMPARE(list.at(0).mask, ip.isEmpty() ? QString() : QString("255.255.255.0"));
        // The six hardware bytes are printed as upper-case hex pairs joined by dashes.
        QCOMPARE(list.at(0).mac, QString("00-1A-2B-3C-4D-5E"));
    }
};

QTEST_GUILESS_MAIN(TestAdapters)
#include "tst_net_adapters.moc"
