#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

// One usage event: a name, its own random id, the installation and run ids
// stamped by the telemetry store, the UTC time of construction and a few
// properties (bool, integers, text, maps, lists of maps).
class EditorEvent
{
public:
    explicit EditorEvent(const char* name);

    QVariant& operator[](const char* key) { return m_properties[QString::fromLatin1(key)]; }
    QVariant operator[](const char* key) const
    {
        return m_properties.value(QString::fromLatin1(key));
    }

    const QString& getName() const { return m_name; }
    const QUuid& id() const { return m_id; }
    const QDateTime& time() const { return m_time; }
    const QVariantMap& properties() const { return m_properties; }

    void setUuids(const QUuid& installationId, const QUuid& runId);

    // The record that is encrypted and queued: one compact JSON object,
    // members in key order ("_", "i", "u", "v", "w", "x", "y", "z").
    QByteArray serialize() const;

    // The 16 RFC 4122 bytes of the id, base64url without padding (22 characters).
    static QByteArray encodeUuid(const QUuid& id);

private:
    QString m_name;
    QUuid m_id;
    QUuid m_installationId;
    QUuid m_runId;
    QDateTime m_time;
    QVariantMap m_properties;
};
