#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The result of every tools/call: the payload in structuredContent and, for
// clients that read only content, one text block with its compact JSON. The
// payload is serialized once, when the result is made: those bytes are the
// text and, in serialize(), the structuredContent member.
struct ToolResult
{
    QJsonObject payload;
    bool isError = false;
    QByteArray payloadJson;

    // {"content": [{"type": "text", "text": …}], "structuredContent": …, "isError": …}
    QJsonObject toJson() const;
    // The compact JSON of toJson(), byte for byte what QJsonDocument writes.
    QByteArray serialize() const;
};

ToolResult makeToolResult(const QJsonObject& payload, bool isError);

// Appends a non-empty text to the payload's "warnings" array.
void appendWarning(QJsonObject& payload, const QString& text);

// {"ok": false, "editorAvailable": false, "error": message, "message": message}
QJsonObject makeUnavailablePayload(const QString& message);
// {"ok": false, "error": message}: a failure found by this program itself.
QJsonObject makeLocalErrorPayload(const QString& message);

// The texts of an editor that cannot be used.
QString noRunningEditorMessage();
