#pragma once
#include <QObject>

#include "platform/adapterquery.h"
#include "protocols/hostadapterinfo.h"

// The PC's network adapters, queried afresh on every call.
class NetworkInfo : public QObject
{
    Q_OBJECT
public:
    static NetworkInfo *instance();

    HostAdapterList hostAdapters() const;

    // The list built from raw query entries; separated so that it can be tested
    // with entries of any type and address layout.
    static HostAdapterList fromEntries(const QList<AdapterQuery::Entry> &entries);
    static QString macText(const QByteArray &bytes);

private:
    NetworkInfo() = default;
};
