#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The result of every tools/call: the payload in structuredContent and, for
// clients that read only content, one text block with its compact JSON.
QJsonObject makeToolResult(const QJsonObject& payload, bool isError);

// The compact JSON of a tool result, byte for byte what QJsonDocument
// writes. For the shape makeToolResult builds, the text block is escaped
// directly and the payload serialized once, instead of Qt writing the text's
// escapes and the payload again inside the whole answer; for the result made
// last on this thread, the payload's bytes are those its text was made of.
QByteArray serializeToolResult(const QJsonObject& result);

// Appends a non-empty text to the payload's "warnings" array.
void appendWarning(QJsonObject& payload, const QString& text);

// {"ok": false, "editorAvailable": false, "error": message, "message": message}
QJsonObject makeUnavailablePayload(const QString& message);
// {"ok": false, "error": message}: a failure found by this program itself.
QJsonObject makeLocalErrorPayload(const QString& message);

// The texts of an editor that cannot be used.
QString noRunningEditorMessage();
