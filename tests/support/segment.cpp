/*
 * Static helpers for tests inside the simulated segment, configured by environment variables that
 * the segment runner sets. run executes a program to completion, collects its standard output and
 * reports its exit code. runIn wraps run in ip netns exec. addHost and router call segment.sh
 * through run and end the whole program with code 1 when the script fails.
 */
#include "segment.h"

#include <QFile>
#include <QProcess>
#include <cstdio>
#include <cstdlib>

void Segment::require()
{
    if (qEnvironmentVariableIsEmpty("QV_SEGMENT_SCRIPT") || qEnvironmentVariableIsEmpty("QV_NS_SEG")) {
        std::printf("SKIP: not inside a simulated segment (run through tests/netns/run-in-segment.sh)\n");
        // 77 is the exit code CTest reports as skipped.
        std::exit(77);
    }
}

QString Segment::segmentNamespace()
{
    return qEnvironmentVariable("QV_NS_SEG");
}

QString Segment::pcInterface()
{
    const QString v = qEnvironmentVariable("QV_PC_IF");
    return v.isEmpty() ? QStringLiteral("pc0") : v;
}

QString Segment::pcMacText()
{
    QFile f("/sys/class/net/" + pcInterface() + "/address");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The kernel file holds the MAC in colon form followed by a newline, so aa:bb:cc:dd:ee:ff
    // becomes AA-BB-CC-DD-EE-FF. An unreadable file gives an empty string.
    return macText(QString::fromLatin1(f.readAll()).trimmed());
}

QString Segment::macText(const QString &colonMac)
{
    return colonMac.toUpper().replace(':', '-');
}

QString Segment::run(const QString &program, const QStringList &args, int timeoutMs, int *exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // A program that does not start within 5 seconds or end within timeoutMs is killed; the result
    // is an empty string with exit code -1.
    if (!p.waitForStarted(5000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        if (exitCode)
            *exitCode = -1;
        return QString();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QByteArray err = p.readAllStandardError();
    // Stderr is printed, prefixed with the program name, only after a nonzero exit.
    if (p.exitCode() != 0 && !err.isEmpty())
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), err.constData());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QString Segment::runIn(const QString &ns, const QStringList &command, int timeoutMs, int *exitCode)
{
    return run("ip", QStringList {"netns", "exec", ns} + command, timeoutMs, exitCode);
}

Segment::Host Segment::addHost(const QString &addressWithPrefix, const QStringList &extra)
{
    int rc = 0;
    const QString out = run("bash", QStringList {qEnvironmentVariable("QV_SEGMENT_SCRIPT"), "host",
                                                 addressWithPrefix} + extra, 60000, &rc);
    // Output fields are split on any whitespace and read as namespace, interface name and MAC.
    const QStringList f = out.split(QRegExp("\\s+"), Qt::SkipEmptyParts);
    if (rc != 0 || f.size() < 3) {
        std::fprintf(stderr, "adding host %s failed\n", qPrintable(addressWithPrefix));
        std::exit(1);
    }
    Host h;
    // address keeps only the part before '/', dropping the prefix length.
    h.address = addressWithPrefix.section('/', 0, 0);
    h.ns = f.at(0);
    h.ifname = f.at(1);
    // mac is stored lowercased, and macText is derived from it in the application's dash form.
    h.mac = f.at(2).toLower();
    h.macText = macText(h.mac);
    return h;
}

QString Segment::router(const QString &routerWithPrefix, const QString &subnet)
{
    int rc = 0;
    const QString out = run("bash", {qEnvironmentVariable("QV_SEGMENT_SCRIPT"), "router", routerWithPrefix, subnet},
                            60000, &rc);
    if (rc != 0) {
        std::fprintf(stderr, "router %s failed\n", qPrintable(routerWithPrefix));
        std::exit(1);
    }
    return out.trimmed();
}
