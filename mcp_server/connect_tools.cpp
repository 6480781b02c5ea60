/*
 * Answers the two connect tools. The assessment reads the editor's status first and then adds
 * either the device list, when no target is given, or the editor's assessment of the given target.
 * The connect tool takes one of three ways: without a target the user picks a device from a form,
 * with a target the interactive flow runs, and with a target plus a confirmation argument a single
 * plain connect call is sent. Argument types are checked before a request goes out, and most
 * failures keep the payload built by the step that failed.
 */
#include "mcp_server/connect_tools.h"

#include "mcp_server/connect_flow.h"
#include "mcp_server/elicitation.h"
#include "mcp_server/resource_watcher.h"
#include "mcp_server/resources.h"
#include "mcp_server/session_state.h"
#include "mcp_server/tool_results.h"

#include <QJsonArray>

namespace {

const char ASSESSMENT_TOOL[] = "tolvane_connect_assessment";
const char CONNECT_TOOL[] = "tolvane_connect";
const char STATUS_URI[] = "tolvane-mcp://status";

// One row of the type checks that checkArguments runs. The message and code go unchanged into the
// error payload when the member has the wrong type.
struct ArgumentCheck
{
    const char* member;
    bool mustBeString; // else a boolean
    const char* message;
    const char* code;
};

const ArgumentCheck SERIAL_CHECK = {"serial", true, "serial must be a string when provided.",
                                    "invalid_serial"};
const ArgumentCheck NAME_CHECK = {"name", true, "name must be a string when provided.",
                                  "invalid_name"};
const ArgumentCheck CONFIRM_DISCONNECT_CHECK = {
    "confirmDisconnect", false, "confirmDisconnect must be a boolean when provided.",
    "invalid_confirm_disconnect"};
const ArgumentCheck CONFIRM_REPLACE_CHECK = {"confirmReplace", false,
                                             "confirmReplace must be a boolean when provided.",
                                             "invalid_confirm_replace"};

// False with the tool's error result for the first member of the wrong type.
template <size_t N>
bool checkArguments(const char* tool, const QJsonObject& arguments,
                    const ArgumentCheck (&checks)[N], ToolResult& result)
{
    // The rows are tried in order and the first failure ends the check, so a call with two bad
    // members reports the one listed first.
    for (const ArgumentCheck& check : checks) {
        const QJsonValue value = arguments.value(QLatin1String(check.member));
        // An absent member is undefined and passes. An explicit null is not undefined and fails,
        // so {"serial": null} gives "invalid_serial" where SERIAL_CHECK is in the list.
        if (value.isUndefined() || (check.mustBeString ? value.isString() : value.isBool()))
            continue;
        result = makeToolResult(makePreflightErrorPayload(QLatin1String(tool),
                                                          QLatin1String(check.message),
                                                          QLatin1String(check.code), QJsonObject()),
                                true);
        return false;
    }
    return true;
}

QString trimmedArgument(const QJsonObject& arguments, const char* member)
{
    // A missing member, a value that is not a string and a blank string all come out empty, which
    // the callers read as "not given".
    return arguments.value(QLatin1String(member)).toString().trimmed();
}

QJsonObject buildConnectAssessmentStatusPayload(const BackendFetchResult& status)
{
    // Missing or mistyped members turn into an empty object or false, so an incomplete status
    // reads as not connected instead of failing.
    const QJsonObject editor = status.payload.value(QStringLiteral("editor")).toObject();
    const bool connected = editor.value(QStringLiteral("connected")).toBool(false);
    const bool inProgress = editor.value(QStringLiteral("connectInProgress")).toBool(false);
    const QJsonObject device = editor.value(QStringLiteral("currentDevice")).toObject();
    // The connected flag decides: without it the device is null even if the status still names
    // one. When connected with no device given, the value is an empty object.
    const QJsonValue currentDevice = connected ? QJsonValue(device) : QJsonValue(QJsonValue::Null);
    const QJsonObject unsaved = editor.value(QStringLiteral("unsavedChanges")).toObject();
    // Repeats values that also stand at the top level of the payload, so a change to one of them
    // must be made in both places.
    const QJsonObject connection{{QStringLiteral("connected"), connected},
                                 {QStringLiteral("connectInProgress"), inProgress},
                                 {QStringLiteral("currentDevice"), currentDevice},
                                 {QStringLiteral("unsavedChanges"), unsaved},
                                 {QStringLiteral("statusResourceUri"), QLatin1String(STATUS_URI)},
                                 {QStringLiteral("connectTool"), QLatin1String(CONNECT_TOOL)}};
    // "ok" and "editorAvailable" can be fixed at true because the caller comes here only after a
    // successful status fetch. "assessmentRequested" starts as false and is turned over by
    // mergeConnectAssessmentIntoStatusPayload.
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("editorAvailable"), true},
        {QStringLiteral("assessmentRequested"), false},
        {QStringLiteral("connected"), connected},
        {QStringLiteral("connectInProgress"), inProgress},
        {QStringLiteral("currentDevice"), currentDevice},
        {QStringLiteral("unsavedChanges"), unsaved},
        {QStringLiteral("availableDevicesRefreshResourceUri"),
         QLatin1String(AVAILABLE_DEVICES_URI)},
        {QStringLiteral("editorConnection"), connection},
        {QStringLiteral("message"),
         connected ? QStringLiteral("Tolvane Editor is currently connected to %1.")
                         .arg(buildConnectedDeviceSummary(device))
                   : QStringLiteral("Tolvane Editor is not currently connected to a device.")},
        {QStringLiteral("guidance"),
         connected ? buildConnectedDeviceRefreshGuidance()
                   : QStringLiteral(
                         "%1 Then call tolvane_connect with the target serial or name to connect.")
                         .arg(buildAvailableDevicesRefreshGuidance())}};
}

void mergeAvailableDevicesRefreshIntoAssessmentPayload(QJsonObject& payload,
                                                       const QJsonObject& devices)
{
    // A failed device fetch adds nothing: the two members are then absent, not false, and the
    // status payload stays as it was.
    if (devices.value(QStringLiteral("ok")).toBool(false)) {
        payload.insert(QStringLiteral("availableDevicesRefreshed"), true);
        payload.insert(QStringLiteral("availableDevices"), devices);
    }
}

// Lays the assessment over the status payload. "ok" and "message" are replaced, while "connected",
// "currentDevice" and "unsavedChanges" keep the values from the status fetch; the assessment's own
// versions are found only under "assessment".
void mergeConnectAssessmentIntoStatusPayload(QJsonObject& payload, const QJsonObject& assessment)
{
    const bool ok = assessment.value(QStringLiteral("ok")).toBool(false);
    const QString state = assessment.value(QStringLiteral("state")).toString();
    payload.insert(QStringLiteral("ok"), ok);
    payload.insert(QStringLiteral("assessmentRequested"), true);
    payload.insert(QStringLiteral("assessment"), assessment);
    payload.insert(QStringLiteral("device"), assessment.value(QStringLiteral("device")).toObject());
    payload.insert(QStringLiteral("state"), state);
    // Copied only when present, so an error payload does not gain an "applied" or "equivalent"
    // value that the editor never gave.
    for (const char* member :
         {"requiresConfirmation", "applied", "equivalent", "error", "errorCode"}) {
        if (assessment.contains(QLatin1String(member)))
            payload.insert(QLatin1String(member), assessment.value(QLatin1String(member)));
    }
    // Filled in one pass each: the texts carry the hub's names, which may hold "%1".
    const QString prior = payload.value(QStringLiteral("message")).toString();
    // A failure keeps the status message and appends the error text to it. With no error text the
    // status message stays alone, and "ok" and "assessment" carry the failure.
    if (!ok || state.isEmpty()) {
        const QString error = assessment.value(QStringLiteral("error")).toString();
        if (!error.isEmpty())
            payload.insert(QStringLiteral("message"),
                           QStringLiteral("%1 Assessment failed: %2").arg(prior, error));
        return;
    }
    payload.insert(
        QStringLiteral("message"),
        QStringLiteral("%1 Assessment for %2 returned state '%3'.")
            .arg(prior,
                 buildConnectedDeviceSummary(assessment.value(QStringLiteral("device")).toObject()),
                 state));
}

// Checks the types of the members, not their values: a refusal with "ok" false passes if the rest
// is complete. The merge step and its readers can then rely on each of these members.
bool isValidAssessmentReply(const QJsonObject& reply)
{
    for (const char* member : {"ok", "connected", "connectInProgress", "requiresConfirmation",
                               "applied", "equivalent"}) {
        if (!reply.value(QLatin1String(member)).isBool())
            return false;
    }
    // This member must be present, if only as null. A missing one is undefined, which is neither
    // null nor an object, so the reply is rejected.
    const QJsonValue current = reply.value(QStringLiteral("currentDevice"));
    return reply.value(QStringLiteral("device")).isObject()
           && (current.isNull() || current.isObject())
           && reply.value(QStringLiteral("unsavedChanges")).isObject()
           && reply.value(QStringLiteral("state")).isString();
}

BackendFetchResult fetchConnectAssessment(const QJsonObject& arguments)
{
    // Separates an HTTP 200 reply with a JSON object from the failures before it. For those the
    // result already has its error payload, and the shape check must not replace it.
    bool answered = false;
    BackendFetchResult result = postEditorJson("/api/v1/connect-assessment", arguments, &answered);
    if (!answered)
        return result;
    if (!isValidAssessmentReply(result.payload)) {
        // The malformed reply is dropped and replaced by an error payload, so the merge step never
        // sees half of an assessment.
        result.ok = false;
        result.error = QStringLiteral("Editor returned invalid connect assessment payload.");
        result.payload = makeBackendErrorPayload(result.editor, result.error);
        return result;
    }
    result.ok = true; // a well-formed refusal is still an answer
    return result;
}

// Reports success without connecting, for a call that named no target while the editor already has
// a device.
QJsonObject buildAlreadyConnectedPayload(const QJsonObject& devices)
{
    const QJsonObject current = devices.value(QStringLiteral("currentDevice")).toObject();
    // The title is built only for a device that has members; a missing device or an empty title
    // becomes "Tolvane" in the message, while "currentDevice" is null only for a missing device.
    QString title = current.isEmpty() ? QString() : buildDeviceSelectionTitle(current);
    if (title.isEmpty())
        title = QStringLiteral("Tolvane");
    QJsonObject payload{
        {QStringLiteral("ok"), true},
        {QStringLiteral("tool"), QLatin1String(CONNECT_TOOL)},
        {QStringLiteral("state"), QStringLiteral("already_connected")},
        {QStringLiteral("connected"), true},
        {QStringLiteral("currentDevice"),
         current.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(current)},
        {QStringLiteral("message"),
         QStringLiteral(
             "Tolvane Editor is already connected to %1. No connect action was performed.")
             .arg(title)},
        {QStringLiteral("guidance"), buildConnectedDeviceRefreshGuidance()},
        {QStringLiteral("availableDevicesResourceUri"), QLatin1String(AVAILABLE_DEVICES_URI)},
        {QStringLiteral("statusResourceUri"), QLatin1String(STATUS_URI)},
        {QStringLiteral("documentSnapshotWithPortOptionsResourceUri"),
         QStringLiteral("tolvane-mcp://document-snapshot-with-port-options")}};
    appendWarning(
        payload,
        QStringLiteral("Tolvane Editor is already connected. No connect action was performed."));
    return payload;
}

ToolResult connectErrorResult(const QString& message, const QString& code,
                              const QJsonObject& details)
{
    return makeToolResult(
        makePreflightErrorPayload(QLatin1String(CONNECT_TOOL), message, code, details), true);
}

// No target: the user picks one of the detected hubs.
ToolResult connectChosenDevice(SessionState& state)
{
    // The list comes from a fresh fetch, and a failed one ends the call with its own payload
    // before a prompt is shown.
    const BackendFetchResult devices = fetchAvailableDevicesPayload();
    if (!devices.ok)
        return makeToolResult(devices.payload, true);
    refreshSubscribedResource(state, QLatin1String(AVAILABLE_DEVICES_URI));
    // Comes before the checks for an empty list and for form support, so an editor that is already
    // connected gives a success even when the client could not have shown a form.
    if (devices.payload.value(QStringLiteral("connected")).toBool(false))
        return makeToolResult(buildAlreadyConnectedPayload(devices.payload), false);
    const QJsonArray list = devices.payload.value(QStringLiteral("devices")).toArray();
    // Goes into both errors below, so a client without forms still gets the devices from which it
    // can take a serial or name for the next call.
    const QJsonObject details{{QStringLiteral("availableDevices"), devices.payload}};
    if (list.isEmpty())
        return connectErrorResult(
            QStringLiteral("No detected Tolvane devices are available to connect."),
            QStringLiteral("no_devices_available"), details);
    if (!state.elicitationFormSupported)
        return connectErrorResult(
            QStringLiteral("This client does not support form elicitation for device "
                           "selection. Pass serial or name to tolvane_connect."),
            QStringLiteral("device_selection_required"), details);
    ElicitationSelection selection;
    QJsonObject failure;
    // False means that the selection request failed, and failure is the whole payload. Otherwise
    // selection.kind says what the user did.
    if (!requestConnectToolDeviceSelection(list, state, selection, failure))
        return makeToolResult(failure, true);
    switch (selection.kind) {
    case DeviceSelected: {
        // Passes true for confirmDisconnect, so the first connect already carries that
        // confirmation and the flow asks only about replacing the document.
        const InteractiveConnectOutcome outcome = runInteractiveConnectFlow(
            QLatin1String(CONNECT_TOOL), selection.serial, selection.name, true, state);
        return makeToolResult(outcome.payload, outcome.isError);
    }
    // A cancelled form is no tool error. No connect was tried yet, so there is no reply to put
    // into the details.
    case Cancelled:
        return makeToolResult(
            makeCancelledPayload(QLatin1String(CONNECT_TOOL), QStringLiteral("connect_cancelled"),
                                 QStringLiteral("Connect was canceled before selecting a device."),
                                 QJsonObject()),
            false);
    // Neither kind names a device to connect, so both leave the switch for the invalid-response
    // error below.
    case NoSelection:
    case WorkOffline: break;
    }
    return connectErrorResult(
        QStringLiteral("The client returned an invalid device-selection response."),
        QStringLiteral("invalid_elicitation_response"), QJsonObject());
}

} // namespace

QString buildAvailableDevicesRefreshGuidance()
{
    return QStringLiteral(
        "Read tolvane-mcp://available-devices to trigger a fresh device scan and get the latest "
        "list of detected Tolvanes.");
}

QString buildConnectedDeviceStateGuidance()
{
    return QStringLiteral(
        "Read tolvane-mcp://status for the latest connection status, and read "
        "tolvane-mcp://document-snapshot-with-port-options for the latest connected device-backed "
        "document state.");
}

QString buildConnectedDeviceRefreshGuidance()
{
    // Both texts are filled in by one arg call, so text put in for %1 is not searched for another
    // placeholder.
    return QStringLiteral(
               "Use the currently connected device for preset edits. %1 Only when looking for another "
               "device: %2")
        .arg(buildConnectedDeviceStateGuidance(), buildAvailableDevicesRefreshGuidance());
}

QString buildConnectedDeviceSummary(const QJsonObject& device)
{
    const QString title = device.isEmpty() ? QString() : buildDeviceSelectionTitle(device);
    return title.isEmpty() ? QStringLiteral("Tolvane") : title;
}

ToolResult buildConnectAssessmentToolResult(const QJsonObject& arguments, SessionState& state)
{
    const ArgumentCheck checks[] = {SERIAL_CHECK, NAME_CHECK, CONFIRM_DISCONNECT_CHECK,
                                    CONFIRM_REPLACE_CHECK};
    ToolResult result;
    // Runs before the status fetch, so a mistyped argument is reported even when no editor is
    // running.
    if (!checkArguments(ASSESSMENT_TOOL, arguments, checks, result))
        return result;
    // Both ways below build on this status, so a failed fetch ends the tool with the error payload
    // it brought.
    const BackendFetchResult status = fetchStatusPayload();
    if (!status.ok)
        return makeToolResult(status.payload, true);
    QJsonObject payload = buildConnectAssessmentStatusPayload(status);
    // A blank serial such as "  " counts as none. With no target the confirmation arguments have
    // no effect, and the call becomes a status report with the device list; it is no error even if
    // the list could not be fetched.
    if (trimmedArgument(arguments, "serial").isEmpty()
        && trimmedArgument(arguments, "name").isEmpty()) {
        const BackendFetchResult devices = fetchAvailableDevicesPayload();
        mergeAvailableDevicesRefreshIntoAssessmentPayload(payload, devices.payload);
        if (devices.editorAvailable)
            refreshSubscribedResource(state, QLatin1String(AVAILABLE_DEVICES_URI));
        return makeToolResult(payload, false);
    }
    // The arguments go as received: untrimmed, serial and name both when both are given.
    const BackendFetchResult assessment = fetchConnectAssessment(arguments);
    if (assessment.editorAvailable)
        refreshSubscribedResource(state, QLatin1String(AVAILABLE_DEVICES_URI));
    mergeConnectAssessmentIntoStatusPayload(payload, assessment.payload);
    // Follows whether the editor gave a well-formed answer, not the "ok" in the payload. A refusal
    // thus has "ok" false in its payload and is still no tool error.
    return makeToolResult(payload, !assessment.ok);
}

ToolResult buildConnectToolResult(const QJsonObject& arguments, SessionState& state)
{
    // Unlike in the assessment, serial and name are not checked here. A serial of 5 reads as empty
    // through trimmedArgument, so the name is used, or the device form if that is empty too.
    const ArgumentCheck checks[] = {CONFIRM_DISCONNECT_CHECK, CONFIRM_REPLACE_CHECK};
    ToolResult result;
    if (!checkArguments(CONNECT_TOOL, arguments, checks, result))
        return result;
    const QString serial = trimmedArgument(arguments, "serial");
    const QString name = trimmedArgument(arguments, "name");
    // Presence counts, not the value: {"confirmDisconnect": false} also makes the call explicit
    // and keeps the interactive flow out.
    const bool explicitCall = arguments.contains(QStringLiteral("confirmDisconnect"))
                              || arguments.contains(QStringLiteral("confirmReplace"));
    // Tested before explicitCall, so confirmations without a target do not prevent the device form
    // and are not used.
    if (serial.isEmpty() && name.isEmpty())
        return connectChosenDevice(state);
    // The flow gets confirmDisconnect as true here, while the explicit call below takes false for
    // a confirmation that was left out.
    if (!explicitCall) {
        const InteractiveConnectOutcome outcome =
            runInteractiveConnectFlow(QLatin1String(CONNECT_TOOL), serial, name, true, state);
        return makeToolResult(outcome.payload, outcome.isError);
    }
    // The caller decided both confirmations: no prompt, no refresh.
    const BackendFetchResult reply = callConnectTool(buildConnectArguments(
        serial, name, arguments.value(QStringLiteral("confirmDisconnect")).toBool(false),
        arguments.value(QStringLiteral("confirmReplace")).toBool(false)));
    // The editor's reply goes back unchanged and its "ok" alone decides. A "confirmation_required"
    // reply with "ok" true is therefore no tool error, and the caller must read the state.
    return makeToolResult(reply.payload, !reply.ok);
}
