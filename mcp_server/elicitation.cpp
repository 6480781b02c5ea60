/*
 * Asks the person at the client a question through a JSON-RPC request and turns the answer into a
 * device choice or a confirmation. A device prompt goes from its fixed texts through the schema
 * builder to askForm, which writes the request and then blocks in waitForJsonRpcResult. The
 * blocked loop also serves the client's own requests, so one prompt can open inside another.
 * SessionState links these nested waits: it holds the open ids, the answers kept for outer prompts
 * and the cancelled calls.
 */
#include "mcp_server/elicitation.h"

#include "mcp_server/connect_flow.h"
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"

namespace {

const char ELICITATION_METHOD[] = "elicitation/create";

// Removes the wait's id from the open ones however the wait ends.
class OpenPrompt
{
public:
    // The call is fixed here, from the last entry of runningCalls, so later changes to that list
    // do not alter which cancellation ends this prompt. Only a numeric id is registered, as the
    // open ids are 32-bit integers.
    OpenPrompt(SessionState& state, const QJsonValue& id)
        : m_state(state), m_numeric(id.isDouble()), m_id(id.toInt()),
          m_call(state.runningCalls.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                              : state.runningCalls.last())
    {
        if (m_numeric)
            m_state.pendingPromptIds.append(m_id);
    }
    ~OpenPrompt()
    {
        if (m_numeric) {
            // The kept answer goes with the id: a wait that ends by cancellation returns before it
            // takes one, and the answer would otherwise stay in stashedResponses after its prompt
            // was gone.
            m_state.pendingPromptIds.removeOne(m_id);
            m_state.stashedResponses.remove(m_id);
        }
    }
    OpenPrompt(const OpenPrompt&) = delete;
    OpenPrompt& operator=(const OpenPrompt&) = delete;

    // Whether the client cancelled the tool call this prompt belongs to.
    bool callCancelled() const
    {
        // Undefined means that no tool call was running when the prompt opened; such a prompt ends
        // only with an answer or the end of input.
        return !m_call.isUndefined() && m_state.cancelledCalls.contains(m_call);
    }

    bool takeStashed(QJsonObject& response)
    {
        if (!m_numeric || !m_state.stashedResponses.contains(m_id))
            return false;
        response = m_state.stashedResponses.take(m_id);
        return true;
    }

private:
    SessionState& m_state;
    bool m_numeric;
    qint32 m_id;
    QJsonValue m_call;
};

// A "notifications/cancelled" naming a tool call being served marks it; a
// cancellation of anything else is ignored like every other notification.
void noteCancellation(const QJsonObject& notification, SessionState& state)
{
    if (notification.value(QStringLiteral("method")) != QLatin1String("notifications/cancelled"))
        return;
    const QJsonValue call =
        notification.value(QStringLiteral("params")).toObject().value(QStringLiteral("requestId"));
    // Marks the call once, however often the cancellation is repeated. A wait acts on the mark
    // when it next calls callCancelled(), which may be an outer wait after the inner one has
    // returned.
    if (state.runningCalls.contains(call) && !state.cancelledCalls.contains(call))
        state.cancelledCalls.append(call);
}

// An object under "result" wins, and "error" is then not looked at. A "result" that is no object,
// such as true or null, counts as none. With neither object, `error` stays as the caller cleared
// it.
bool readResponse(const QJsonObject& response, QJsonObject& result, QJsonObject& error)
{
    const QJsonValue resultValue = response.value(QStringLiteral("result"));
    if (resultValue.isObject()) {
        result = resultValue.toObject();
        return true;
    }
    const QJsonValue errorValue = response.value(QStringLiteral("error"));
    if (errorValue.isObject())
        error = errorValue.toObject();
    return false;
}

// The id of an open outer prompt that `id` equals as a JSON value, if any.
bool findOpenPrompt(const SessionState& state, const QJsonValue& id, qint32& promptId)
{
    if (!id.isDouble())
        return false;
    for (qint32 open : state.pendingPromptIds) {
        // Compared as doubles because toInt() would turn 3.5 into 0; here 3.5 matches no open id,
        // while 3.0 matches 3.
        if (id.toDouble() == double(open)) {
            promptId = open;
            return true;
        }
    }
    return false;
}

QJsonObject makeChoice(const QString& value, const QString& title)
{
    return QJsonObject{{QStringLiteral("const"), value}, {QStringLiteral("title"), title}};
}

// Shared form of the device prompts and the connect confirmation: an object with one required
// string, "selection". The code that evaluates the answers reads exactly that key from "content",
// so renaming it here means renaming it there.
QJsonObject makeSelectionSchema(const QString& title, const QString& description,
                                const QJsonArray& choices)
{
    const QJsonObject selection{{QStringLiteral("type"), QStringLiteral("string")},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("oneOf"), choices}};
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("additionalProperties"), false},
        {QStringLiteral("properties"), QJsonObject{{QStringLiteral("selection"), selection}}},
        {QStringLiteral("required"), QJsonArray{QStringLiteral("selection")}}};
}

// Writes one form prompt with the next id and waits for its answer.
bool askForm(const QString& message, const QJsonObject& schema, SessionState& state,
             QJsonObject& result, QJsonObject& error)
{
    // Each prompt takes the next id, so the answer to a prompt opened inside another one can be
    // told from the outer answer.
    const int id = state.nextRequestId++;
    writeRequestMessage(id, QLatin1String(ELICITATION_METHOD),
                        QJsonObject{{QStringLiteral("mode"), QStringLiteral("form")},
                                    {QStringLiteral("message"), message},
                                    {QStringLiteral("requestedSchema"), schema}});
    return waitForJsonRpcResult(QJsonValue(id), state, result, error);
}

// Builds the failure payload when no result came. The client's own error message is preferred;
// `defaultText` stands in when `error` has none, as after the end of input or a cancellation.
QJsonObject promptFailure(const QString& tool, const QJsonObject& error, const char* defaultText)
{
    QString text = error.value(QStringLiteral("message")).toString();
    if (text.isEmpty())
        text = QLatin1String(defaultText);
    return makePreflightErrorPayload(tool, text, QStringLiteral("elicitation_request_failed"),
                                     error);
}

// A missing key or a value that is not a string gives an empty text, so a serial sent as a number
// counts as no serial.
QString trimmedString(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().trimmed();
}

// The two device prompts: which hub, or the prompt's alternative.
struct DevicePrompt
{
    const char* message;
    const char* description; // of the selection
    const char* alternativeValue;
    const char* alternativeTitle;
    // Reported when the alternative is picked. For the connect prompt it is Cancelled, so choosing
    // "Cancel" in the form and declining the form give the same outcome.
    ElicitationSelectionKind alternativeKind;
};

const DevicePrompt OFFLINE_PROMPT = {
    "Tolvane Editor is disconnected. Choose a detected Tolvane to connect before continuing with this change, or "
    "select Work offline to keep editing the offline document.",
    "Choose a detected Tolvane to connect before continuing, or work offline for this MCP session.",
    "work_offline", "Work offline", WorkOffline};

const DevicePrompt CONNECT_PROMPT = {
    "Choose a detected Tolvane to connect, or cancel without changing the current editor state.",
    "Choose a detected Tolvane to connect now, or cancel without changing the current editor state.",
    "cancel", "Cancel", Cancelled};

// The same alternative value goes into the schema and to the evaluation of the answer; if the two
// differed, choosing the alternative would end as NoSelection.
bool askDevicePrompt(const DevicePrompt& prompt, const QString& tool, const QJsonArray& devices,
                     SessionState& state, ElicitationSelection& selection, QJsonObject& failure)
{
    const QString value = QLatin1String(prompt.alternativeValue);
    const QJsonObject schema = buildDeviceSelectionSchema(
        devices, value, QLatin1String(prompt.alternativeTitle), QLatin1String(prompt.description));
    return requestDeviceSelection(tool, QLatin1String(prompt.message), schema, devices, value,
                                  prompt.alternativeKind, state, selection, failure);
}

} // namespace

void writeRequestMessage(int id, const QString& method, const QJsonObject& params)
{
    writeMessage(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("method"), method},
                             {QStringLiteral("params"), params}});
}

bool waitForJsonRpcResult(const QJsonValue& id, SessionState& state, QJsonObject& result,
                          QJsonObject& error)
{
    result = QJsonObject();
    error = QJsonObject();
    // Registered before the first read: an inner wait keeps an answer only for an id that is in
    // pendingPromptIds.
    OpenPrompt prompt(state, id);
    QJsonObject response;
    if (prompt.takeStashed(response))
        return readResponse(response, result, error);
    if (!state.input)
        return false;
    QJsonObject message;
    // Sorts the input by "method" and "id": no method is an answer, a method without an id a
    // notification, one with an id a request. Say prompt 2 is asked while prompt 1 is open: an
    // answer to 1 read by the inner loop goes to stashedResponses, the inner loop reads on for 2,
    // and the outer loop takes the kept answer when the request it served returns.
    while (readClientMessage(*state.input, message)) {
        const QJsonValue method = message.value(QStringLiteral("method"));
        if (!method.isString() || method.toString().isEmpty()) {
            const QJsonValue responseId = message.value(QStringLiteral("id"));
            if (responseId == id)
                return readResponse(message, result, error);
            // An inner prompt read the answer of an outer one: the first is
            // kept for the outer wait, which finds it once this one has ended.
            qint32 outer = 0;
            if (findOpenPrompt(state, responseId, outer) && !state.stashedResponses.contains(outer))
                state.stashedResponses.insert(outer, message);
            continue;
        }
        if (!message.contains(QStringLiteral("id"))) {
            // A notification. The client stops waiting for a cancelled call:
            // its prompt ends unanswered, whatever the user does later.
            noteCancellation(message, state);
            if (prompt.callCancelled())
                return false;
            continue;
        }
        // This call can read further input itself, through a nested prompt. On return both the
        // cancellation marks and the kept answers may have changed, so both are tested before the
        // next read; otherwise the loop would block for an answer that has already been read.
        handleJsonRpcRequest(message, state);
        // Checked first: a call cancelled meanwhile must not act on an answer kept for it.
        if (prompt.callCancelled())
            return false;
        if (prompt.takeStashed(response))
            return readResponse(response, result, error);
    }
    return false;
}

// Key that ties a choice in the form to a device in the list. The prefix keeps a serial "A1"
// ("serial:A1") apart from a name "A1" ("name:A1"), and both apart from the plain values
// "work_offline" and "cancel".
QString buildDeviceSelectionValue(const QJsonObject& device)
{
    const QString serial = trimmedString(device, "serial");
    if (!serial.isEmpty())
        return QStringLiteral("serial:%1").arg(serial);
    return QStringLiteral("name:%1").arg(trimmedString(device, "name"));
}

// For name "Hub", serial "A1", no hardware version, firmware "1.2" and mode "run" the result is
// "Hub (A1, FW 1.2, run)".
QString buildDeviceSelectionTitle(const QJsonObject& device)
{
    const QString name = trimmedString(device, "name");
    QString details = trimmedString(device, "serial");
    const auto addDetail = [&details](const QString& text) {
        if (text.isEmpty())
            return;
        if (!details.isEmpty())
            details += QStringLiteral(", ");
        details += text;
    };
    const QString hardware = trimmedString(device, "hardwareVersion");
    const QString firmware = trimmedString(device, "firmwareVersion");
    // Tested before the prefix is added, since "HW " alone would pass addDetail's check for empty
    // text.
    addDetail(hardware.isEmpty() ? QString() : QStringLiteral("HW %1").arg(hardware));
    addDetail(firmware.isEmpty() ? QString() : QStringLiteral("FW %1").arg(firmware));
    addDetail(trimmedString(device, "mode"));
    const QString label = name.isEmpty() ? QStringLiteral("Tolvane") : name;
    // One pass: a "%1" in the hub's name is text, not a place for the details.
    return details.isEmpty() ? label : QStringLiteral("%1 (%2)").arg(label, details);
}

QJsonObject buildDeviceSelectionSchema(const QJsonArray& devices, const QString& alternativeValue,
                                       const QString& alternativeTitle, const QString& description)
{
    QJsonArray choices;
    for (const QJsonValue& device : devices)
        choices.append(makeChoice(buildDeviceSelectionValue(device.toObject()),
                                  buildDeviceSelectionTitle(device.toObject())));
    choices.append(makeChoice(alternativeValue, alternativeTitle));
    return makeSelectionSchema(QStringLiteral("Device selection"), description, choices);
}

// `devices` and `alternativeValue` must be those the schema was built from, as the answer is
// resolved against them.
bool requestDeviceSelection(const QString& tool, const QString& message, const QJsonObject& schema,
                            const QJsonArray& devices, const QString& alternativeValue,
                            ElicitationSelectionKind alternativeKind, SessionState& state,
                            ElicitationSelection& selection, QJsonObject& failure)
{
    selection = ElicitationSelection();
    failure = QJsonObject();
    QJsonObject result;
    QJsonObject error;
    if (!askForm(message, schema, state, result, error)) {
        failure = promptFailure(tool, error,
                                "The client did not complete the device-selection elicitation.");
        return false;
    }
    const QString action = result.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("decline") || action == QLatin1String("cancel")) {
        selection.kind = Cancelled;
    } else if (action == QLatin1String("accept")) {
        const QString choice =
            trimmedString(result.value(QStringLiteral("content")).toObject(), "selection");
        if (choice == alternativeValue) {
            selection.kind = alternativeKind;
        } else {
            // The answer is matched by rebuilding each device's key. If two devices share a key,
            // the first in the list is taken. The keys are built from trimmed texts, but `serial`
            // and `name` are copied untrimmed.
            for (const QJsonValue& value : devices) {
                const QJsonObject device = value.toObject();
                if (buildDeviceSelectionValue(device) == choice) {
                    selection.kind = DeviceSelected;
                    selection.serial = device.value(QStringLiteral("serial")).toString();
                    selection.name = device.value(QStringLiteral("name")).toString();
                    break;
                }
            }
        }
    }
    // `kind` is still NoSelection here for an unknown action or a choice that matches no listed
    // device, so true alone does not mean that a device was chosen.
    return true;
}

bool requestOfflineDeviceSelection(const QString& tool, const QJsonArray& devices,
                                   SessionState& state, ElicitationSelection& selection,
                                   QJsonObject& failure)
{
    return askDevicePrompt(OFFLINE_PROMPT, tool, devices, state, selection, failure);
}

bool requestConnectToolDeviceSelection(const QJsonArray& devices, SessionState& state,
                                       ElicitationSelection& selection, QJsonObject& failure)
{
    return askDevicePrompt(CONNECT_PROMPT, QStringLiteral("tolvane_connect"), devices, state,
                           selection, failure);
}

bool requestDestructiveConnectConfirmation(const QString& tool, const QJsonObject& reply,
                                           SessionState& state, bool& confirmed,
                                           QJsonObject& failure)
{
    confirmed = false;
    failure = QJsonObject();
    // The double blank after "Continue to" is the product's own text.
    const QString message =
        QStringLiteral(
            "Connecting to %1 would replace the current offline document. Continue to  the downloaded "
            "preset, or cancel so the current document stays untouched and can be saved manually first.")
            .arg(buildDeviceSelectionTitle(reply.value(QStringLiteral("device")).toObject()));
    const QJsonObject schema = makeSelectionSchema(
        QStringLiteral("Connect action"),
        QStringLiteral(
            "Choose Continue to replace the offline document with the device preset, or Cancel to keep the "
            "current document untouched."),
        QJsonArray{makeChoice(QStringLiteral("continue"), QStringLiteral("Continue")),
                   makeChoice(QStringLiteral("cancel"), QStringLiteral("Cancel"))});
    QJsonObject result;
    QJsonObject error;
    if (!askForm(message, schema, state, result, error)) {
        failure = promptFailure(
            tool, error,
            "The client did not complete the destructive connect confirmation prompt.");
        return false;
    }
    // Compared without trimming, unlike the device prompts.
    confirmed = result.value(QStringLiteral("action")).toString() == QLatin1String("accept")
                && result.value(QStringLiteral("content"))
                           .toObject()
                           .value(QStringLiteral("selection"))
                           .toString()
                       == QLatin1String("continue");
    // True also for an accepted form with "Cancel" selected: the answer arrived, and `confirmed`
    // carries the decision.
    return true;
}
