#pragma once
#include <QMetaType>
#include <QString>

// Identity of one EtherNet/IP device from its ListIdentity reply, as texts.
struct EIPInfo
{
    QString vendorId;
    QString deviceType;
    QString productCode;
    QString revision;
    QString status;
    QString serialNumber;
    QString productName;
    QString state;
};

Q_DECLARE_METATYPE(EIPInfo)
