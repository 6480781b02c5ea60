#include "mcp_server/tool_calls.h"

#include "mcp_server/session_state.h"
#include "mcp_server/tool_results.h"
#include "mcp_shared/tolvane_pipeline_address.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/resources.h"

namespace {

// The resource tools answer what the resource methods answer, with a
// refused URI as an error result instead of a protocol error.
bool buildResourceToolResult(const QString &tool, const QJsonObject &arguments, SessionState &session,
                             QJsonObject &result)
{
    const QString uri = arguments.value(QStringLiteral("uri")).toString();
    QString error;
    if (tool == QLatin1String("tolvane_resources_list")) {
        result = makeToolResult(buildResourcesListResult(), false);
    } else if (tool == QLatin1String("tolvane_resource_templates_list")) {
        result = makeToolResult(buildResourceTemplatesListResult(), false);
    } else if (tool == QLatin1String("tolvane_resources_read")) {
        if (!isKnownResourceUri(uri))
            error = QStringLiteral("Unknown resource URI.");
        else
            validateConcreteReadResourceUri(uri, error);
        result = error.isEmpty() ? makeToolResult(buildReadResourceResult(uri), false)
                                 : makeToolResult(makeLocalErrorPayload(error), true);
    } else if (tool == QLatin1String("tolvane_resources_subscribe")) {
        result = checkSubscribableUri(uri, error) ? makeToolResult(subscribeResource(session, uri), false)
                                                  : makeToolResult(makeLocalErrorPayload(error), true);
    } else if (tool == QLatin1String("tolvane_resources_unsubscribe")) {
        // Unlike the method, the tool accepts every known URI.
        result = isKnownResourceUri(uri)
            ? makeToolResult(unsubscribeResource(session, uri), false)
            : makeToolResult(makeLocalErrorPayload(QStringLiteral("Unknown resource URI.")), true);
    } else {
        return false;
    }
    return true;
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
    QJsonObject result;
    if (buildResourceToolResult(name, arguments, session, result))
        return result;

    if (name == QLatin1String("tolvane_read_pipe_mappings")) {
        TolvanePipelineAddress segments;
        QString message;
        if (!parseTolvanePipelineAddressValue(arguments.value(QStringLiteral("address")), segments, &message))
            return makeToolResult(makeLocalErrorPayload(message), true);
    }
    return editorUnavailableResult();
}
