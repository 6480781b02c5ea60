#include "mcp_server/tool_calls.h"

#include "mcp_server/session_state.h"
#include "mcp_server/tool_results.h"
#include "mcp_shared/tolvane_pipeline_address.h"

namespace {

// Resource tools mirror a resource method; until the resource catalogue
// exists they answer what the method answers.
QString resourceMethodOf(const QString &tool)
{
    if (tool == QLatin1String("tolvane_resources_list"))
        return QStringLiteral("resources/list");
    if (tool == QLatin1String("tolvane_resources_read"))
        return QStringLiteral("resources/read");
    if (tool == QLatin1String("tolvane_resource_templates_list"))
        return QStringLiteral("resources/templates/list");
    if (tool == QLatin1String("tolvane_resources_subscribe"))
        return QStringLiteral("resources/subscribe");
    if (tool == QLatin1String("tolvane_resources_unsubscribe"))
        return QStringLiteral("resources/unsubscribe");
    return QString();
}

// This build has no editor client: every tool that needs the editor answers
// as it does when no editor is detected.
QJsonObject editorUnavailableResult()
{
    return makeToolResult(makeUnavailablePayload(noRunningEditorMessage()), true);
}

} // namespace

QJsonObject buildToolCallResult(const QString &name, const QJsonObject &arguments, SessionState &session)
{
    Q_UNUSED(session);
    const QString resourceMethod = resourceMethodOf(name);
    if (!resourceMethod.isEmpty())
        return makeToolResult(makeLocalErrorPayload(QStringLiteral("Unsupported method '%1'.").arg(resourceMethod)),
                              true);

    if (name == QLatin1String("tolvane_read_pipe_mappings")) {
        TolvanePipelineAddress segments;
        QString message;
        if (!parseTolvanePipelineAddressValue(arguments.value(QStringLiteral("address")), segments, &message))
            return makeToolResult(makeLocalErrorPayload(message), true);
    }
    return editorUnavailableResult();
}
