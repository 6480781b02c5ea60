/*
 * Builds tool-call payloads and wraps them into results that can be written as JSON.
 * makeToolResult() serializes the payload once, and both toJson() and serialize() reuse those
 * bytes. A warning therefore has to go into the payload before the result is made, or the text
 * would no longer match the structured content.
 */
#include "mcp_server/tool_results.h"

#include "mcp_server/json_rpc.h"

#include <QJsonArray>
#include <QJsonDocument>

ToolResult makeToolResult(const QJsonObject& payload, bool isError)
{
    return ToolResult{payload, isError, compactJson(payload)};
}

QJsonObject ToolResult::toJson() const
{
    const QJsonObject textBlock{{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), QString::fromUtf8(payloadJson)}};
    return QJsonObject{{QStringLiteral("content"), QJsonArray{textBlock}},
                       {QStringLiteral("structuredContent"), payload},
                       {QStringLiteral("isError"), isError}};
}

QByteArray ToolResult::serialize() const
{
    // Members in Qt's order: by key. The text is the payload's JSON, escaped.
    QByteArray out;
    // Estimates the final size: the payload appears twice, once with a quarter extra for escapes,
    // and 96 covers the fixed text. A payload of 400 bytes reserves 996.
    out.reserve(payloadJson.size() * 9 / 4 + 96);
    out.append("{\"content\":[{\"text\":");
    appendUtf8JsonString(out, payloadJson);
    out.append(",\"type\":\"text\"}],\"isError\":");
    out.append(isError ? "true" : "false");
    out.append(",\"structuredContent\":");
    out.append(payloadJson);
    out.append('}');
    return out;
}

void appendWarning(QJsonObject& payload, const QString& text)
{
    if (text.isEmpty())
        return;
    // A missing or non-array member reads as an empty array. toArray() returns a copy, so the
    // longer list has to be inserted again.
    QJsonArray warnings = payload.value(QStringLiteral("warnings")).toArray();
    warnings.append(text);
    payload.insert(QStringLiteral("warnings"), warnings);
}

QJsonObject makeUnavailablePayload(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("editorAvailable"), false},
                       {QStringLiteral("error"), message},
                       {QStringLiteral("message"), message}};
}

QJsonObject makeLocalErrorPayload(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

QString noRunningEditorMessage() { return QStringLiteral("No running Tolvane Editor detected."); }
