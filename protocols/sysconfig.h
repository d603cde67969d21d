#pragma once
#include <QObject>
#include <QString>

// Single text values in "sysConfig.ini" of the working directory.
class SysConfig : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static void readValue(const QString &key, QString &value);
    static void writeValue(const QString &key, const QString &value);

    static QString fileName();
};
