#include "mcp_server/tool_results.h"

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
