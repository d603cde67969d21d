#pragma once
#include <QByteArray>
#include <QObject>

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR) by the
// two-table byte method used by Modbus devices.
class CheckCrc : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Standard value: "123456789" gives 0x4B37.
    static quint16 crc16(const QByteArray &data);
};
