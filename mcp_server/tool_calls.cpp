/*
 * Carries out one tool call and turns its outcome into a tool result. buildToolCallResult offers
 * the name to the resource tools first and then compares it with the others, which go to an editor
 * route, to the pipe mapping read or to the connect tools. Editor answers pass through
 * toolResultOf, where a failed fetch becomes an error result that still carries its payload. The
 * preset patch alone runs a preflight before its request: on a disconnected editor it may ask the
 * user, connect a device or mark the session as offline, and it can end the call before anything
 * is posted.
 */
#include "mcp_server/tool_calls.h"

#include "mcp_server/connect_flow.h"
#include "mcp_server/connect_tools.h"
#include "mcp_server/elicitation.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/resources.h"
#include "mcp_server/session_state.h"
#include "mcp_server/tool_results.h"
#include "mcp_shared/tolvane_pipeline_address.h"

#include <QJsonArray>
#include <QUrl>

#include <cmath>

namespace {

// One spelling for the dispatch, the preflight and the route lookup. It must equal the name in the
// catalogue's table, or an admitted patch call ends as an unknown tool.
const char PRESET_PATCH_TOOL[] = "tolvane_preset_patch";

// Read time-out of the probe reads, in seconds.
const int PROBE_READ_TIMEOUT_SECONDS = 5;

// The resource tools answer what the resource methods answer, with a
// refused URI as an error result instead of a protocol error.
bool buildResourceToolResult(const QString& tool, const QJsonObject& arguments,
                             SessionState& session, ToolResult& result)
{
    // A missing or non-string uri reads as an empty string; the two list tools do not look at it.
    const QString uri = arguments.value(QStringLiteral("uri")).toString();
    QString error;
    if (tool == QLatin1String("tolvane_resources_list")) {
        result = makeToolResult(buildResourcesListResult(), false);
    } else if (tool == QLatin1String("tolvane_resource_templates_list")) {
        result = makeToolResult(buildResourceTemplatesListResult(), false);
    } else if (tool == QLatin1String("tolvane_resources_read")) {
        // Both checks are needed: validateConcreteReadResourceUri returns true for an unknown URI,
        // and isKnownResourceUri accepts a template URI whose address is malformed.
        if (!isKnownResourceUri(uri))
            error = QStringLiteral("Unknown resource URI.");
        else
            validateConcreteReadResourceUri(uri, error);
        // The validator's return value is dropped above, so a text in error is what marks a
        // refusal.
        result = error.isEmpty() ? makeToolResult(buildReadResourceResult(uri), false)
                                 : makeToolResult(makeLocalErrorPayload(error), true);
    } else if (tool == QLatin1String("tolvane_resources_subscribe")) {
        // The condition runs before either branch, so error is already filled when the refusal is
        // built from it.
        result = checkSubscribableUri(uri, error)
                     ? makeToolResult(subscribeResource(session, uri), false)
                     : makeToolResult(makeLocalErrorPayload(error), true);
    } else if (tool == QLatin1String("tolvane_resources_unsubscribe")) {
        // Unlike the method, the tool accepts every known URI.
        result = isKnownResourceUri(uri)
                     ? makeToolResult(unsubscribeResource(session, uri), false)
                     : makeToolResult(
                         makeLocalErrorPayload(QStringLiteral("Unknown resource URI.")), true);
    } else {
        return false;
    }
    // A refused URI counts as handled too. False means only that the name is not one of these
    // tools, and result is then untouched.
    return true;
}

// A GET route of a tool: the editor's "ok" decides success.
BackendFetchResult getToolRoute(const char* path)
{
    BackendFetchResult result = fetchEditorJson(path, PROBE_READ_TIMEOUT_SECONDS);
    // Success needs a completed request and a true "ok" in the payload; a missing or non-boolean
    // "ok" counts as failure.
    if (result.ok)
        result.ok = result.payload.value(QStringLiteral("ok")).toBool(false);
    return result;
}

ToolResult toolResultOf(const BackendFetchResult& call)
{
    return makeToolResult(call.payload, !call.ok);
}

// A string as it is; a whole number that a 64-bit unsigned integer holds
// exactly as its digits; anything else gives no text.
QString probeQueryText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return QString();
    // Numbers pass through a double, so above 2^53 neighbours merge: 9007199254740993 becomes
    // 9007199254740992. A client keeps such a value exact by sending it as a string.
    const double number = value.toDouble();
    // 2^64 itself is the first double out of range.
    if (number < 0 || std::floor(number) != number || number >= 18446744073709551616.0)
        return QString();
    return QString::number(static_cast<quint64>(number));
}

// Builds the query in a fixed order and leaves out arguments that give no text, so slot 1 with
// sinceSeq "42" asks for slot=1&sinceSeq=42. A value such as 1.5 is dropped here, not refused.
ToolResult readProbeEvents(const QJsonObject& arguments)
{
    QByteArray query;
    for (const char* name : {"slot", "sinceSeq", "maxGroups"}) {
        const QString text = probeQueryText(arguments.value(QLatin1String(name)));
        if (text.isEmpty())
            continue;
        if (!query.isEmpty())
            query += '&';
        // probeQueryText returns strings unaltered, so the encoding keeps a separator inside a
        // value from starting another parameter: a&b becomes a%26b.
        query += QByteArray(name) + '=' + QUrl::toPercentEncoding(text);
    }
    const QByteArray path = "/api/v1/probe-events?" + query;
    return toolResultOf(getToolRoute(path.constData()));
}

ToolResult readPipeMappings(const QJsonObject& arguments)
{
    TolvanePipelineAddress segments;
    QString message;
    if (!parseTolvanePipelineAddressValue(arguments.value(QStringLiteral("address")), segments,
                                          &message)) {
        // The parser can refuse a value without a message; the client then still learns the
        // expected form.
        if (message.isEmpty())
            message = QStringLiteral("address must be a JSON array of coordinate pairs.");
        return makeToolResult(makeLocalErrorPayload(message), true);
    }
    return toolResultOf(fetchPipeMappingsPayload(segments));
}

ToolResult setDefaultPortNames(const QJsonObject& arguments)
{
    QJsonObject body = arguments;
    // insert replaces a destination sent by the caller, so this tool always names the defaults as
    // its target.
    body.insert(QStringLiteral("destination"), QStringLiteral("default"));
    return toolResultOf(postEditorJson("/api/v1/set-port-names", body));
}

// Whether a preset patch goes ahead and, if not, the call's result.
struct Preflight
{
    // The defaults describe a patch that goes ahead without remark. payload and isError count only
    // after stop, warning only while proceed is true.
    bool proceed = true;
    bool isError = false;
    QJsonObject payload;
    QString warning;

    void stop(const QJsonObject& stopPayload, bool stopIsError)
    {
        proceed = false;
        payload = stopPayload;
        isError = stopIsError;
    }
};

// Before a change of the preset on a disconnected editor: connect a detected
// hub or keep working offline, asking the user when the client can.
Preflight runOfflineMutationPreflight(const QString& tool, SessionState& session)
{
    // The returns before the prompt all leave proceed true; only the prompt and what follows from
    // it can stop the patch.
    Preflight preflight;
    const BackendFetchResult status = fetchStatusPayload();
    if (!status.editorAvailable || !status.ok)
        return preflight; // the change's own call reports the editor
    const QJsonObject editor = status.payload.value(QStringLiteral("editor")).toObject();
    if (editor.value(QStringLiteral("connected")).toBool(false))
        return preflight;
    const BackendFetchResult devices = fetchAvailableDevicesPayload();
    if (!devices.ok) {
        preflight.warning = QStringLiteral(
            "Tolvane Editor is disconnected and device discovery is unavailable. Continuing offline.");
        return preflight;
    }
    const QJsonArray list = devices.payload.value(QStringLiteral("devices")).toArray();
    if (list.isEmpty()) {
        preflight.warning = QStringLiteral(
            "Tolvane Editor is disconnected and no devices are available. Continuing offline.");
        return preflight;
    }
    // Looked at after the discovery, so a stay-offline session still reads the device list for
    // each patch while disconnected.
    if (session.stayOffline) {
        preflight.warning =
            QStringLiteral("Tolvane Editor is disconnected. Continuing offline because this MCP "
                           "session is marked stay-offline.");
        return preflight;
    }
    if (!session.elicitationFormSupported) {
        preflight.warning =
            QStringLiteral("Tolvane Editor is disconnected and this client does not support form "
                           "elicitation. Continuing offline.");
        return preflight;
    }
    ElicitationSelection selection;
    QJsonObject failure;
    if (!requestOfflineDeviceSelection(tool, list, session, selection, failure)) {
        preflight.stop(failure, true);
        return preflight;
    }
    switch (selection.kind) {
    case WorkOffline:
        // Kept in the session, so later patches take the stay-offline return above instead of
        // prompting again.
        session.stayOffline = true;
        preflight.warning = QStringLiteral(
            "Tolvane Editor is disconnected. Continuing offline for this MCP session.");
        break;
    case DeviceSelected: {
        const InteractiveConnectOutcome outcome =
            runInteractiveConnectFlow(tool, selection.serial, selection.name, false, session);
        // A connected outcome lets the patch go ahead without a warning. Otherwise the flow's own
        // payload is the answer, and it need not be an error.
        if (!outcome.connected)
            preflight.stop(outcome.payload, outcome.isError);
        break;
    }
    // Backing out of the prompt is not a choice to work offline, so the patch stops and
    // stayOffline keeps its value.
    case Cancelled:
        preflight.stop(
            makePreflightErrorPayload(tool, QStringLiteral("Device selection was canceled."),
                                      QStringLiteral("device_selection_cancelled"), QJsonObject()),
            true);
        break;
    case NoSelection:
        preflight.stop(makePreflightErrorPayload(
                           tool,
                           QStringLiteral("The client returned an invalid device-selection "
                                          "response."),
                           QStringLiteral("invalid_elicitation_response"), QJsonObject()),
                       true);
        break;
    }
    return preflight;
}

// The tools that change the document and may run without a hub, with their routes.
const char* offlineCapableMutationRoute(const QString& tool)
{
    if (tool == QLatin1String(PRESET_PATCH_TOOL))
        return "/api/v1/apply-preset-patch";
    // callOfflineCapableMutationToolDirect hands this result straight to postEditorJson, so a tool
    // sent there needs its route above.
    return nullptr;
}

ToolResult callOfflineCapableMutationToolDirect(const QString& tool, const QJsonObject& arguments,
                                                const QString& warning)
{
    // Not const, because the warning goes into the payload before the result is made, for a failed
    // call as well.
    BackendFetchResult call = postEditorJson(offlineCapableMutationRoute(tool), arguments);
    appendWarning(call.payload, warning);
    return toolResultOf(call);
}

ToolResult applyPresetPatch(const QJsonObject& arguments, SessionState& session)
{
    const QString tool = QLatin1String(PRESET_PATCH_TOOL);
    // Must come before the post: it may change the connection, and the patch is sent only if it
    // says to proceed.
    const Preflight preflight = runOfflineMutationPreflight(tool, session);
    if (!preflight.proceed)
        return makeToolResult(preflight.payload, preflight.isError);
    return callOfflineCapableMutationToolDirect(tool, arguments, preflight.warning);
}

} // namespace

ToolResult buildToolCallResult(const QString& name, const QJsonObject& arguments,
                               SessionState& session)
{
    ToolResult result;
    if (buildResourceToolResult(name, arguments, session, result))
        return result;
    if (name == QLatin1String("tolvane_read_pipe_mappings"))
        return readPipeMappings(arguments);
    if (name == QLatin1String(PRESET_PATCH_TOOL))
        return applyPresetPatch(arguments, session);
    if (name == QLatin1String("tolvane_connect_assessment"))
        return buildConnectAssessmentToolResult(arguments, session);
    if (name == QLatin1String("tolvane_connect"))
        return buildConnectToolResult(arguments, session);
    if (name == QLatin1String("tolvane_list_probe_slots"))
        return toolResultOf(getToolRoute("/api/v1/probe-slots"));
    if (name == QLatin1String("tolvane_set_probe_slot"))
        return toolResultOf(postEditorJson("/api/v1/probe-slots", arguments));
    if (name == QLatin1String("tolvane_read_probe_events"))
        return readProbeEvents(arguments);
    if (name == QLatin1String("tolvane_set_default_port_names"))
        return setDefaultPortNames(arguments);
    // tools/call admits only the catalogue's names.
    return makeToolResult(makeLocalErrorPayload(QStringLiteral("Unknown tool.")), true);
}
