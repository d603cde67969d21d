#pragma once
#include <QString>
#include <QStringList>

// Access to the simulated segment the test runs in (see tests/netns/segment.sh).
class Segment
{
public:
    struct Host
    {
        QString address;
        QString ns;
        QString ifname;
        QString mac;      // aa:bb:cc:dd:ee:ff as ip(8) prints it
        QString macText;  // AA-BB-CC-DD-EE-FF as the application writes it
    };

    // Ends the program with 77 (skipped) outside a segment.
    static void require();

    static QString segmentNamespace();
    static QString pcInterface();
    static QString pcMacText();

    // "segment.sh host ADDR/24 extra..."; fails the program when it fails.
    static Host addHost(const QString &addressWithPrefix, const QStringList &extra = {});
    static QString router(const QString &routerWithPrefix, const QString &subnet);

    // Runs a program to its end; its standard output. exitCode may be null.
    static QString run(const QString &program, const QStringList &args, int timeoutMs = 60000,
                       int *exitCode = nullptr);
    // Same, inside a network namespace.
    static QString runIn(const QString &ns, const QStringList &command, int timeoutMs = 60000,
                         int *exitCode = nullptr);

    static QString macText(const QString &colonMac);
};
