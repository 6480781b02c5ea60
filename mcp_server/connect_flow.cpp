/*
 * Connects the editor to a device with at most two POSTs: the first is sent without
 * "confirmReplace", the second with it and only after the user agreed. Each reply passes through
 * settle, which fills the outcome and tells whether the flow is over. The replies it leaves open
 * are wrapped in an error or cancelled payload that keeps the editor's reply under "details".
 * SessionState tells whether the client can show a form, and is handed to the prompt and to the
 * device list refresh.
 */
#include "mcp_server/connect_flow.h"

#include "mcp_server/elicitation.h"
#include "mcp_server/resource_watcher.h"
#include "mcp_server/session_state.h"

namespace {

const char CONFIRMATION_REQUIRED[] = "confirmation_required";

// Connects once; the device list is re-read whenever the editor answered.
BackendFetchResult connectAndRefresh(const QJsonObject& body, SessionState& state)
{
    BackendFetchResult result = callConnectTool(body);
    // Tests editorAvailable and not ok, so a refused connect refreshes the list too, while an
    // editor that could not be reached does not.
    if (result.editorAvailable)
        refreshSubscribedResource(state, QLatin1String(AVAILABLE_DEVICES_URI));
    return result;
}

QString replyState(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("state")).toString();
}

// Takes one connect call into the outcome; true when the flow ends with it
// (a failed call or a successful state).
bool settle(const BackendFetchResult& call, InteractiveConnectOutcome& outcome)
{
    // Stored before the checks, so a failed call passes its own error payload on while isError
    // keeps its default of true. When false is returned, the caller replaces this payload.
    outcome.payload = call.payload;
    if (!call.ok)
        return true;
    if (!isSuccessfulConnectState(replyState(call.payload)))
        return false;
    outcome.connected = true;
    outcome.isError = false;
    return true;
}

QString stateOrConnectFailed(const QString& state)
{
    // An empty state means that "state" was missing or not a string. Without the fallback,
    // makePreflightErrorPayload would leave "errorCode" out.
    return state.isEmpty() ? QStringLiteral("connect_failed") : state;
}

} // namespace

BackendFetchResult callConnectTool(const QJsonObject& body)
{
    return postEditorJson("/api/v1/connect", body);
}

QJsonObject buildConnectArguments(const QString& serial, const QString& name,
                                  bool confirmDisconnect, bool confirmReplace)
{
    // Serial "A1", name "Desk" and confirmDisconnect alone give {"serial": "A1",
    // "confirmDisconnect": true}.
    QJsonObject body;
    if (!serial.isEmpty())
        body.insert(QStringLiteral("serial"), serial);
    else if (!name.isEmpty())
        body.insert(QStringLiteral("name"), name);
    if (confirmDisconnect)
        body.insert(QStringLiteral("confirmDisconnect"), true);
    if (confirmReplace)
        body.insert(QStringLiteral("confirmReplace"), true);
    return body;
}

bool isSuccessfulConnectState(const QString& state)
{
    return state == QLatin1String("applied") || state == QLatin1String("equivalent_applied")
           || state == QLatin1String("already_connected");
}

QJsonObject makePreflightErrorPayload(const QString& tool, const QString& message,
                                      const QString& errorCode, const QJsonObject& details)
{
    QJsonObject payload{{QStringLiteral("ok"), false},
                        {QStringLiteral("tool"), tool},
                        {QStringLiteral("error"), message}};
    if (!errorCode.isEmpty())
        payload.insert(QStringLiteral("errorCode"), errorCode);
    if (!details.isEmpty())
        payload.insert(QStringLiteral("details"), details);
    return payload;
}

QJsonObject makeCancelledPayload(const QString& tool, const QString& state, const QString& message,
                                 const QJsonObject& details)
{
    QJsonObject payload{{QStringLiteral("ok"), false},
                        {QStringLiteral("tool"), tool},
                        {QStringLiteral("state"), state},
                        {QStringLiteral("canceled"), true},
                        {QStringLiteral("message"), message}};
    if (!details.isEmpty())
        payload.insert(QStringLiteral("details"), details);
    return payload;
}

InteractiveConnectOutcome runInteractiveConnectFlow(const QString& tool, const QString& serial,
                                                    const QString& name, bool confirmDisconnect,
                                                    SessionState& state)
{
    // Starts as a failed connect, so the error exits below set just the payload.
    InteractiveConnectOutcome outcome;
    const BackendFetchResult first =
        connectAndRefresh(buildConnectArguments(serial, name, confirmDisconnect, false), state);
    if (settle(first, outcome))
        return outcome;
    const QString firstState = replyState(first.payload);
    const QJsonObject connectDetails{{QStringLiteral("connect"), first.payload}};
    // Reached only when the call was ok but its state is not a successful one. A state such as
    // "busy" becomes the "errorCode" unchanged.
    if (firstState != QLatin1String(CONFIRMATION_REQUIRED)) {
        outcome.payload = makePreflightErrorPayload(
            tool, QStringLiteral("Connect did not complete successfully."),
            stateOrConnectFailed(firstState), connectDetails);
        return outcome;
    }
    // With no way to ask, the flow ends here and no request with "confirmReplace" is sent.
    if (!state.elicitationFormSupported) {
        outcome.payload = makePreflightErrorPayload(
            tool,
            QStringLiteral(
                "This client cannot complete the destructive connect confirmation prompt required to "
                "replace the current offline document."),
            QStringLiteral("connect_confirmation_required"), connectDetails);
        return outcome;
    }
    bool confirmed = false;
    QJsonObject failure;
    // False means that the prompt itself failed, and failure then holds the finished payload. The
    // user's decision is in confirmed, which counts only after a true return.
    if (!requestDestructiveConnectConfirmation(tool, first.payload, state, confirmed, failure)) {
        outcome.payload = failure;
        return outcome;
    }
    if (!confirmed) {
        // Declining is a valid answer and no tool error, although the payload still has "ok"
        // false.
        outcome.isError = false;
        outcome.payload = makeCancelledPayload(
            tool, QStringLiteral("connect_cancelled"),
            QStringLiteral("Connect was canceled before replacing the current offline document."),
            connectDetails);
        return outcome;
    }
    // Repeats the same target and confirmDisconnect; only confirmReplace differs from the first
    // call.
    const BackendFetchResult second =
        connectAndRefresh(buildConnectArguments(serial, name, confirmDisconnect, true), state);
    if (settle(second, outcome))
        return outcome;
    // A second "confirmation_required" also ends here, so the user is asked once at most. The
    // details hold the second reply and no longer the first.
    outcome.payload = makePreflightErrorPayload(
        tool,
        QStringLiteral("Connect did not complete successfully after destructive confirmation."),
        stateOrConnectFailed(replyState(second.payload)),
        QJsonObject{{QStringLiteral("connect"), second.payload}});
    return outcome;
}
