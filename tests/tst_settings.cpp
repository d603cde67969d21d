/*
 * Checks that SysConfig stores keys in a sysConfig.ini in the current working directory, and that
 * the Timeout dialog preselects the stored value, stores and emits it on confirm, and leaves the
 * file alone on cancel. init runs before every test: it moves into the temporary folder and
 * deletes the file, so each test starts with no settings. cleanup moves back.
 */
#include <QtTest>

#include "config/timeout.h"
#include "protocols/sysconfig.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>

class TestSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString oldCwd;

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        oldCwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QFile::remove(dir.filePath("sysConfig.ini"));
    }
    void cleanup() { QDir::setCurrent(oldCwd); }

    void readBeforeFileExists()
    {
        QString v = "x";
        // A missing key clears the value rather than leaving it as it was, and reading creates no
        // file.
        SysConfig::readValue("timeout", v);
        QCOMPARE(v, QString());
        QVERIFY(!QFile::exists(dir.filePath("sysConfig.ini")));
    }

    void writeThenReadInWorkingDirectory()
    {
        SysConfig::writeValue("name", "pc0");
        SysConfig::writeValue("dev:", "eth0");
        QString v;
        SysConfig::readValue("name", v);
        QCOMPARE(v, QString("pc0"));
        SysConfig::readValue("dev:", v);
        QCOMPARE(v, QString("eth0"));
        QVERIFY(QFile::exists(dir.filePath("sysConfig.ini")));
        // another working directory sees its own file
        QTemporaryDir other;
        QDir::setCurrent(other.path());
        SysConfig::readValue("name", v);
        QCOMPARE(v, QString());
    }

    void timeoutDialogPreselectsStored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("120") << "120" << "120";
        QTest::newRow("nothing stored") << QString() << "15";
        // A stored value that is not in the list falls back to 15, the same as when nothing is
        // stored.
        QTest::newRow("not in the list") << "17" << "15";
    }
    void timeoutDialogPreselectsStored()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        if (!stored.isNull())
            SysConfig::writeValue("timeout", stored);
        Timeout dialog;
        dialog.selectStoredTimeout();
        QCOMPARE(dialog.currentText(), shown);
    }

    void timeoutConfirmStoresAndEmits()
    {
        Timeout dialog;
        dialog.selectStoredTimeout();
        dialog.findChild<QComboBox *>("comboBox")->setCurrentText("300");
        QSignalSpy spy(&dialog, &Timeout::sigTimeoutChange);
        // pushButton_2 confirms: it emits the chosen value as an int once and writes it under
        // "timeout".
        dialog.findChild<QPushButton *>("pushButton_2")->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 300);
        QString v;
        SysConfig::readValue("timeout", v);
        QCOMPARE(v, QString("300"));
    }

    void timeoutCancelStoresNothing()
    {
        SysConfig::writeValue("timeout", "120");
        QFile f(dir.filePath("sysConfig.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        Timeout dialog;
        dialog.selectStoredTimeout();
        dialog.findChild<QComboBox *>("comboBox")->setCurrentText("45");
        QSignalSpy spy(&dialog, &Timeout::sigTimeoutChange);
        // pushButton cancels: nothing is emitted and the file stays byte-for-byte the same.
        dialog.findChild<QPushButton *>("pushButton")->click();
        QCOMPARE(spy.count(), 0);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
