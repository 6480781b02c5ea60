#include "mcp_server/tool_results.h"

#include "mcp_server/json_rpc.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The latest result made on this thread with its payload's compact JSON. A
// tools/call answer serializes the result it has just made: the payload's
// bytes are then written again instead of Qt writing the payload twice.
struct LatestResult
{
    QJsonObject payload;
    QString text;
    QByteArray json;
};
thread_local LatestResult t_latest;

} // namespace

QJsonObject makeToolResult(const QJsonObject& payload, bool isError)
{
    QByteArray json = compactJson(payload);
    const QString text = QString::fromUtf8(json);
    t_latest = LatestResult{payload, text, std::move(json)};
    const QJsonObject textBlock{{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), text}};
    return QJsonObject{{QStringLiteral("content"), QJsonArray{textBlock}},
                       {QStringLiteral("structuredContent"), payload},
                       {QStringLiteral("isError"), isError}};
}

QByteArray serializeToolResult(const QJsonObject& result)
{
    LatestResult latest = std::move(t_latest);
    t_latest = LatestResult();
    const QJsonValue content = result.value(QStringLiteral("content"));
    const QJsonValue isError = result.value(QStringLiteral("isError"));
    const QJsonValue structured = result.value(QStringLiteral("structuredContent"));
    const QJsonArray blocks = content.toArray();
    const QJsonObject block = blocks.isEmpty() ? QJsonObject() : blocks.first().toObject();
    const QJsonValue text = block.value(QStringLiteral("text"));
    if (result.size() != 3 || !isError.isBool() || !structured.isObject() || blocks.size() != 1
        || block.size() != 2 || !text.isString()
        || block.value(QStringLiteral("type")) != QLatin1String("text"))
        return QJsonDocument(result).toJson(QJsonDocument::Compact);
    // Members in Qt's order: by key.
    const QJsonObject payloadObject = structured.toObject();
    const QString textValue = text.toString();
    // The latest result's own payload and text: its bytes are this payload's.
    const QByteArray payload =
        !latest.json.isNull() && textValue == latest.text && payloadObject == latest.payload
            ? latest.json
            : compactJson(payloadObject);
    QByteArray out;
    out.reserve(payload.size() + textValue.size() * 5 / 4 + 96);
    out.append("{\"content\":[{\"text\":");
    appendJsonString(out, textValue);
    out.append(",\"type\":\"text\"}],\"isError\":");
    out.append(isError.toBool() ? "true" : "false");
    out.append(",\"structuredContent\":");
    out.append(payload);
    out.append('}');
    return out;
}

void appendWarning(QJsonObject& payload, const QString& text)
{
    if (text.isEmpty())
        return;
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
