#pragma once
// Lenient readers of the editor's settings: a stored value of the wrong type
// reads as the default, so a damaged file never changes behaviour beyond
// that one key.

#include <QSettings>
#include <QString>
#include <QVariant>

inline bool readBool(const QSettings& settings, const QString& key, bool fallback)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return fallback;
    if (value.type() == QVariant::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

inline unsigned readUnsigned(const QSettings& settings, const QString& key, unsigned fallback)
{
    bool ok = false;
    const unsigned value = settings.value(key).toUInt(&ok);
    return ok ? value : fallback;
}

inline int readInt(const QSettings& settings, const QString& key, int fallback)
{
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : fallback;
}
