/*
 * Turns one parsed JSON-RPC message into at most one answer. handleJsonRpcRequest first sorts out
 * messages without a method or an id, then picks a branch by method name; the handlers check their
 * parameters and either write an error or pass the work to the tool, resource and subscription
 * code and write the outcome. The session carries what must outlive a message: the agreed version,
 * elicitation support, prompt ids, and running and cancelled calls. A tool call may wait for the
 * client in the middle, so the handlers allow for other messages being served before it returns.
 */
#include "mcp_server/mcp_protocol.h"

#include "mcp_server/json_rpc.h"
#include "mcp_server/session_state.h"
#include "mcp_server/tool_calls.h"
#include "mcp_server/tool_catalogue.h"
#include "mcp_server/tool_results.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/resources.h"

#include <algorithm>

namespace {

const char SERVER_NAME[] = "tolvane-mcp-proxy";
const char SERVER_TITLE[] = "Tolvane MCP Proxy";
const char SERVER_VERSION[] = "0.1.0";
// Must not end in a slash, since the icon paths appended in buildServerInfo begin with one.
const char ICON_HOST[] = "https://www.zubrik.com";

// These strings are constructed during static initialization and copied by the first call of
// supportedProtocolVersions(), so that call must not come from the static initialization of
// another source file.
const QString VERSION_2025_06_18 = QStringLiteral("2025-06-18");
const QString VERSION_2025_11_25 = QStringLiteral("2025-11-25");

QJsonObject buildCapabilities()
{
    // Both lists are announced as fixed, so a client need not expect notices that they changed.
    // The subscribe flag promises the two methods that handleSubscription serves.
    return QJsonObject{
        {QStringLiteral("resources"),
         QJsonObject{{QStringLiteral("listChanged"), false}, {QStringLiteral("subscribe"), true}}},
        {QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}};
}

// Whether the client's elicitation capability covers form mode.
bool supportsFormElicitation(const QString& version, const QJsonObject& params)
{
    // A missing or mistyped level needs no test of its own: toObject() gives an empty object for
    // it, whose value() is undefined, and the next check then answers false.
    const QJsonValue elicitation = params.value(QStringLiteral("capabilities"))
                                       .toObject()
                                       .value(QStringLiteral("elicitation"));
    if (!elicitation.isObject())
        return false;
    // Modes came with the later version; under this one an elicitation object of any content means
    // forms.
    if (version == VERSION_2025_06_18)
        return true;
    const QJsonObject modes = elicitation.toObject();
    // An empty object counts as form support, and so does one that has "form" beside "url"; one
    // with "url" alone does not.
    return modes.isEmpty() || modes.contains(QStringLiteral("form"));
}

// Agrees on the version and resets the session's negotiated state. An unsupported version returns
// before the first assignment, so a refused initialize leaves an earlier agreement as it was.
void handleInitialize(const QJsonValue& id, const QJsonObject& params, SessionState& session)
{
    const QString requested = params.value(QStringLiteral("protocolVersion")).toString();
    if (!supportedProtocolVersions().contains(requested)) {
        writeErrorResponse(id, JSONRPC_INVALID_PARAMS,
                           QStringLiteral("Unsupported protocol version"),
                           QJsonObject{{QStringLiteral("supported"),
                                        QJsonArray::fromStringList(supportedProtocolVersions())},
                                       {QStringLiteral("requested"), requested}});
        return;
    }
    session.protocolVersion = requested;
    session.elicitationFormSupported = supportsFormElicitation(requested, params);
    // An earlier choice to work offline does not carry over into the newly initialized session.
    session.stayOffline = false;
    // Ids restart at 1, except above a prompt still waiting for its answer
    // (an initialize served during a wait), so that no two open prompts share one.
    session.nextRequestId = 1;
    // With prompts 4 and 7 still open the counter ends at 8; with none open it stays at 1.
    for (qint32 open : session.pendingPromptIds)
        session.nextRequestId = std::max(session.nextRequestId, open + 1);
    writeResultResponse(id, QJsonObject{{QStringLiteral("protocolVersion"), requested},
                                        {QStringLiteral("capabilities"), buildCapabilities()},
                                        {QStringLiteral("serverInfo"), buildServerInfo()},
                                        {QStringLiteral("instructions"), serverInstructions()}});
}

// Only an unknown tool name or arguments of the wrong type become JSON-RPC errors here. Whatever
// buildToolCallResult returns is sent as a result, so a tool that fails has to say so inside its
// ToolResult.
void handleToolsCall(const QJsonValue& id, const QJsonObject& params, SessionState& session)
{
    const QString name = params.value(QStringLiteral("name")).toString();
    if (!isKnownToolName(name)) {
        writeErrorResponse(id, JSONRPC_INVALID_PARAMS, QStringLiteral("Unknown tool."));
        return;
    }
    const QJsonValue arguments = params.value(QStringLiteral("arguments"));
    // Arguments may be left out, and the tool then gets an empty object. An explicit null is
    // refused, since it is neither undefined nor an object.
    if (!arguments.isUndefined() && !arguments.isObject()) {
        writeErrorResponse(id, JSONRPC_INVALID_PARAMS,
                           QStringLiteral("Tool arguments must be a JSON object."));
        return;
    }
    // A prompt of the call may wait for the client, which can cancel the call
    // meanwhile; a cancelled call gets no answer.
    session.runningCalls.append(id);
    const ToolResult result = buildToolCallResult(name, arguments.toObject(), session);
    // A tool call handled during the wait adds and removes its own entry before control returns
    // here, so the last entry is this call's again.
    session.runningCalls.removeLast();
    // The id is taken out as well as tested; if it stayed, a later call that reuses the id would
    // lose its answer.
    if (session.cancelledCalls.removeAll(id) > 0)
        return;
    writeSerializedResultResponse(id, result.serialize());
}

void handleResourcesRead(const QJsonValue& id, const QJsonObject& params)
{
    const QString uri = params.value(QStringLiteral("uri")).toString();
    // Stays empty when the URI is good. The second check runs only for a known URI, and its
    // verdict is read from this string alone.
    QString error;
    if (!isKnownResourceUri(uri))
        error = QStringLiteral("Unknown resource URI.");
    else
        validateConcreteReadResourceUri(uri, error);
    if (!error.isEmpty()) {
        writeErrorResponse(id, JSONRPC_INVALID_PARAMS, error);
        return;
    }
    writeSerializedResultResponse(id, readResourceResultJson(uri));
}

// Serves both methods with the same URI check, so unsubscribing from an unknown URI is an error,
// while unsubscribing from a valid one that was never subscribed succeeds. The answer is written
// after the session has been changed.
void handleSubscription(const QJsonValue& id, const QJsonObject& params, bool subscribe,
                        SessionState& session)
{
    const QString uri = params.value(QStringLiteral("uri")).toString();
    QString error;
    if (!checkSubscribableUri(uri, error)) {
        writeErrorResponse(id, JSONRPC_INVALID_PARAMS, error);
        return;
    }
    // The protocol's result for both methods is empty, and clients check that
    // strictly; the {uri, subscribed} object is what the resource tools return.
    if (subscribe)
        subscribeResource(session, uri);
    else
        unsubscribeResource(session, uri);
    writeResultResponse(id, QJsonObject());
}

} // namespace

// Used both to accept a version and to list the choices when one is refused. A version added here
// is treated by supportsFormElicitation like the later one, with modes, unless that function is
// changed too.
const QStringList& supportedProtocolVersions()
{
    static const QStringList versions = {VERSION_2025_06_18, VERSION_2025_11_25};
    return versions;
}

QJsonObject buildServerInfo()
{
    const QString host = QLatin1String(ICON_HOST);
    const QJsonArray icons{
        QJsonObject{{QStringLiteral("src"), host + QStringLiteral("/logo_bimi.svg")},
                    {QStringLiteral("mimeType"), QStringLiteral("image/svg+xml")},
                    {QStringLiteral("sizes"), QJsonArray{QStringLiteral("any")}}},
        QJsonObject{{QStringLiteral("src"), host + QStringLiteral("/logo_bimi.png")},
                    {QStringLiteral("mimeType"), QStringLiteral("image/png")}}};
    return QJsonObject{{QStringLiteral("name"), QLatin1String(SERVER_NAME)},
                       {QStringLiteral("title"), QLatin1String(SERVER_TITLE)},
                       {QStringLiteral("version"), QLatin1String(SERVER_VERSION)},
                       {QStringLiteral("icons"), icons}};
}

// Nothing checks this text against the code: when a tool, a resource URI or an example is renamed
// elsewhere, it must be changed here by hand. In the address example %5B and %5D are the square
// brackets and %2C is the comma, so the JSON fits into one URI segment.
QString serverInstructions()
{
    return QStringLiteral(
        "Preset edits use the device that is already connected to Tolvane Editor unless the user asks to switch "
        "devices; read the current preset and its revision directly, without a connection assessment or device "
        "discovery. Port-name precedence is built_in -> default -> preset. Argument-less resources: "
        "tolvane-mcp://status, tolvane-mcp://document-snapshot, "
        "tolvane-mcp://document-snapshot-with-port-options, tolvane-mcp://current-preset, "
        "tolvane-mcp://port-names, tolvane-mcp://available-devices, tolvane-mcp://empty-preset, "
        "tolvane-mcp://apply-preset-patch-examples and tolvane-mcp://probe-filter-mask-guide. "
        "tolvane-mcp://port-names holds presetPortNames, defaultPortNames, the read-only effectivePortNames and "
        "a portSummaryTable; the table lists the hub's 4 physical DIN-5 inputs and 4 outputs, 4 USB inputs and "
        "4 outputs, and 8 virtual ports in each direction for internal routing. tolvane-mcp://empty-preset is a "
        "minimal starting document. For reference material, examples, validation and simulation, enable the "
        "matching tolvane-dorezo server: its tool tolvane_list_examples with kind \"preset\" offers "
        "passthrough-midi-a, midi-usb-interface and reference-preset (the last shows rows, pipes, parameters, "
        "mappings, port names and descriptions). The client coordinates both servers; basic inspection and "
        "editing work without the assistant service. Reading tolvane-mcp://available-devices triggers a fresh "
        "device scan; the resource supports subscriptions, and the server rechecks it after "
        "tolvane_connect_assessment and tolvane_connect. Read tolvane-mcp://status for the latest connection "
        "status and tolvane-mcp://document-snapshot-with-port-options for the latest device-backed document with "
        "live port options. Use tolvane_preset_patch for preset JSON changes: comment rows, inserting, removing "
        "and moving rows and pipes, pipe parameters, mappings, the description, preset port-name overrides, and "
        "RFC 6902 test operations to verify expectations first. The description is rendered as Markdown. "
        "\"Comment rows\" means preset rows, not JSON comments. Read the current preset and its revision first, "
        "then submit one atomic RFC 6902 JSON Patch array with expectedRevision; task examples are in "
        "tolvane-mcp://apply-preset-patch-examples. Default port names are changed only with "
        "tolvane_set_default_port_names, which needs an active device session, leaves omitted slots unchanged "
        "and clears an override on null or an empty string. Pipe snapshots already include MIDI mappings; "
        "tolvane-mcp://pipe-mappings/{address} or tolvane_read_pipe_mappings serve targeted inspection, while "
        "mapping edits go through tolvane_preset_patch. The {address} segment of the two resource templates "
        "(tolvane-mcp://pipe-port-options/{address} and tolvane-mcp://pipe-mappings/{address}) is the "
        "URI-encoded compact JSON form of the pipe address, for example %5B%5B0%2C0%5D%5D for [[0,0]]. Read "
        "tolvane-mcp://probe-filter-mask-guide before building incomingMask and outgoingMask. When the editor "
        "is disconnected, offline-capable mutation tools may ask you to choose a detected device or to work "
        "offline for the current MCP session.");
}

void handleJsonRpcRequest(const QJsonObject& message, SessionState& session)
{
    // Tests for presence, not for a value: a message with an id of null counts as a request and is
    // answered with a null id.
    const bool hasId = message.contains(QStringLiteral("id"));
    const QJsonValue id = message.value(QStringLiteral("id"));
    // A method that is missing, empty or not a string gives an empty string, so all three are
    // handled alike below.
    const QString method = message.value(QStringLiteral("method")).toString();
    // Absent or array params become an empty object. An initialize sent that way has an empty
    // version and is refused as unsupported.
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();

    if (method.isEmpty()) {
        // A response of the client (a late answer to a prompt that ended) gets
        // no answer: its id is one of this server's, which the client would
        // take for one of its own requests.
        const bool response =
            message.contains(QStringLiteral("result")) || message.contains(QStringLiteral("error"));
        // An object with only an id of 5 gets the error; with a "result" beside the id it gets
        // nothing, and neither does an object without an id.
        if (hasId && !response)
            writeErrorResponse(id, JSONRPC_INVALID_REQUEST, QStringLiteral("Missing method."));
        return;
    }
    // This holds for every method: even a tools/call without an id is dropped here and the tool
    // does not run.
    if (!hasId)
        return; // notifications need no answer

    // Names are compared exactly, including case, so "Ping" ends in the last branch as
    // unsupported. Each branch writes its own answer or leaves that to its handler, so a new
    // method must do the same or the client waits in vain.
    if (method == QLatin1String("initialize"))
        handleInitialize(id, params, session);
    else if (method == QLatin1String("ping"))
        writeResultResponse(id, QJsonObject());
    else if (method == QLatin1String("tools/list"))
        writeSerializedResultResponse(id, toolsListResultJson());
    else if (method == QLatin1String("tools/call"))
        handleToolsCall(id, params, session);
    else if (method == QLatin1String("resources/list"))
        writeResultResponse(id, buildResourcesListResult());
    else if (method == QLatin1String("resources/templates/list"))
        writeResultResponse(id, buildResourceTemplatesListResult());
    else if (method == QLatin1String("resources/read"))
        handleResourcesRead(id, params);
    else if (method == QLatin1String("resources/subscribe")
             || method == QLatin1String("resources/unsubscribe"))
        handleSubscription(id, params, method == QLatin1String("resources/subscribe"), session);
    else
        writeErrorResponse(id, JSONRPC_METHOD_NOT_FOUND,
                           QStringLiteral("Unsupported method '%1'.").arg(method));
}
