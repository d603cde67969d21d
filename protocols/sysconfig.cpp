/*
 * Reads and writes single string values in an INI file whose relative name resolves against the
 * working directory; each call opens its own QSettings on that file.
 */
#include "protocols/sysconfig.h"

#include <QSettings>
#include <QVariant>

QString SysConfig::fileName()
{
    return QStringLiteral("sysConfig.ini");
}

void SysConfig::readValue(const QString &key, QString &value)
{
    QSettings settings(fileName(), QSettings::IniFormat);
    // A key that is not in the file gives a null QString.
    value = settings.value(key, QVariant()).toString();
}

void SysConfig::writeValue(const QString &key, const QString &value)
{
    QSettings settings(fileName(), QSettings::IniFormat);
    settings.setValue(key, QVariant(value));
}
