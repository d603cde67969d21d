#pragma once
// Small helpers shared by the benchmark programs: process and thread figures
// from /proc, and parallel host set-up in the segment.
#include "support/segment.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <vector>
#include <future>
#include <unistd.h>

namespace bench {

inline int threadCount()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

inline int openFds()
{
    return QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

// CPU time (ms) used so far by each live thread whose name starts with prefix.
inline QMap<QString, qint64> threadCpuMs(const QString &prefix)
{
    QMap<QString, qint64> out;
    const long tick = sysconf(_SC_CLK_TCK);
    for (const QString &tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || !QString::fromLatin1(comm.readAll()).startsWith(prefix))
            continue;
        QFile stat("/proc/self/task/" + tid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)  // fields 14 and 15 of stat: utime, stime
            out.insert(tid, (f.at(11).toLongLong() + f.at(12).toLongLong()) * 1000 / tick);
    }
    return out;
}

// Adds hosts a few at a time; returns address -> MAC text.
inline QMap<QString, QString> addHosts(const QStringList &addresses)
{
    QMap<QString, QString> out;
    const int batch = 6;
    for (int i = 0; i < addresses.size(); i += batch) {
        std::vector<std::future<Segment::Host>> jobs;
        for (const QString &a : addresses.mid(i, batch))
            jobs.push_back(std::async(std::launch::async, [a] { return Segment::addHost(a + "/24"); }));
        for (auto &j : jobs) {
            const Segment::Host h = j.get();
            out.insert(h.address, h.macText);
        }
    }
    return out;
}

} // namespace bench
