#pragma once
#include <QList>
#include <QString>

// One host adapter entry as the adapter selector shows and stores it.
struct HostAdapterInfo
{
    QString description;
    QString name;
    QString mac;
    QString ip;
    QString mask;
};

using HostAdapterList = QList<HostAdapterInfo>;
