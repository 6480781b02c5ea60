/*
 * Builds a usage event and writes it as a JSON record. Name, random id and UTC time are fixed at
 * construction; setUuids() must run before serialize(), or the installation and run ids go out as
 * null UUIDs.
 */
#include "online/EditorEvent.h"

#include "foundation/UiHelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <tolvane_version.h>

// A null name becomes an empty one.
EditorEvent::EditorEvent(const char* name)
    : m_name(QString::fromLatin1(name ? name : "")), m_id(QUuid::createUuid()),
      m_time(QDateTime::currentDateTimeUtc())
{}

void EditorEvent::setUuids(const QUuid& installationId, const QUuid& runId)
{
    m_installationId = installationId;
    m_runId = runId;
}

QByteArray EditorEvent::encodeUuid(const QUuid& id)
{
    // 16 bytes make 24 base64 characters, the last two of them padding, so 22 remain.
    return id.toRfc4122().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray EditorEvent::serialize() const
{
    // QJsonObject keeps its keys sorted, so the order of these inserts does not affect the output.
    QJsonObject record;
    record.insert(QStringLiteral("u"), m_name);
    record.insert(QStringLiteral("i"), QString::fromLatin1(encodeUuid(m_id)));
    record.insert(QStringLiteral("_"), dateToIso8601WithMsUTC(m_time));
    record.insert(QStringLiteral("x"), QString::fromLatin1(encodeUuid(m_runId)));
    record.insert(QStringLiteral("y"), QString::fromLatin1(encodeUuid(m_installationId)));
    record.insert(QStringLiteral("z"), QJsonObject::fromVariantMap(m_properties));
    record.insert(QStringLiteral("v"), 1);
    record.insert(QStringLiteral("w"), QStringLiteral(TOLVANE_VERSION));
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}
