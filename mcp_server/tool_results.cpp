#include "mcp_server/tool_results.h"

#include "mcp_server/json_rpc.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject makeToolResult(const QJsonObject& payload, bool isError)
{
    const QString text = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QJsonObject textBlock{{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), text}};
    return QJsonObject{{QStringLiteral("content"), QJsonArray{textBlock}},
                       {QStringLiteral("structuredContent"), payload},
                       {QStringLiteral("isError"), isError}};
}

QByteArray serializeToolResult(const QJsonObject& result)
{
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
    const QByteArray payload = QJsonDocument(structured.toObject()).toJson(QJsonDocument::Compact);
    const QString textValue = text.toString();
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
