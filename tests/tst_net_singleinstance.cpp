/*
 * Starts a real instance of the application as a child process under a private lock directory,
 * then runs the same start-up path in this test process against it. The second start must show
 * only the "already running" box, return 0, build no main window and leave the first copy running.
 * A second test kills the child with SIGKILL and checks that the lock it held no longer counts as
 * an existing instance.
 */
#include <QtTest>

#include "app/launcher.h"
#include "app/mainwindow.h"
#include "platform/singleinstance.h"
#include "testutil.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>

#include <csignal>

// The first copy is a real quorvane process; the second is this test running the
// same start-up code against it.
class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir lockDir;
    QTemporaryDir workDir;

    // The child gets the same lock directory as this process and an offscreen platform. startFirst
    // returns only once the guard exists, so the second start cannot race the first.
    void startFirst(QProcess &p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVANE_LOCK_DIR", lockDir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workDir.path());
        p.start(QStringLiteral(QV_QUORVANE_BIN), QStringList());
        QVERIFY(p.waitForStarted());
        // the guard is taken before the window is built
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance(QStringLiteral("TARVELON")).alreadyExists(), 10000);
    }

private slots:
    void initTestCase()
    {
        testutil::requireRoot();
        // Points this process's own SingleInstance at the same directory as the child's, so both
        // see the same guard.
        qputenv("QUORVANE_LOCK_DIR", lockDir.path().toLocal8Bit());
    }

    void secondStartOnlyShowsTheBox()
    {
        QProcess first;
        startFirst(first);

        QString shown;
        bool windowBuilt = false;
        // Launcher::run blocks in the box's modal loop, so this timer runs inside it. The timer
        // reads the label, closes the box and records whether any MainWindow was created.
        QTimer::singleShot(300, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (box) {
                if (auto *label = box->findChild<QLabel *>("label"))
                    shown = label->text();
                box->close();
            }
            for (QWidget *w : QApplication::topLevelWidgets())
                windowBuilt |= qobject_cast<MainWindow *>(w) != nullptr;
        });
        const int status = Launcher::run(*qApp);
        QCOMPARE(status, 0);
        QCOMPARE(shown, QStringLiteral("当前程序已开启,请勿重复启动!"));
        QVERIFY(!windowBuilt);
        QCOMPARE(first.state(), QProcess::Running);  // the first copy is untouched

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    void guardGoesAwayWithACrashedProcess()
    {
        QProcess first;
        startFirst(first);
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        // A guard left by a process that never exited cleanly must not block a new start.
        SingleInstance again(QStringLiteral("TARVELON"));
        QVERIFY(!again.alreadyExists());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_net_singleinstance.moc"
