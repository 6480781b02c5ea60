/*
 * Runs the connect and connect-assessment tools as whole tool calls against a fake editor and
 * checks both the result and the requests the editor was sent. A test first sets the editor's
 * state, then queues what the client will answer, and makes the call last, because the prompt's
 * answer is read while the call runs. Prompt ids start again at 1 after an initialize with no
 * prompt open, so queued answers name id 1. A user's cancel and a failure are told apart by
 * isError, and the details come from structuredContent. The final test leaves the editor out and
 * checks the device texts directly.
 */
#include "tool_call_fixture.h"

#include "mcp_server/connect_tools.h"
#include "mcp_server/elicitation.h"

#include "tests/support/qtcore/qt_print.h"

namespace {

using FaultRule = FakeEditor::FaultRule;

const char CONNECT_ROUTE[] = "/api/v1/connect";

// Gives the tests two listed hubs and none connected, so a call without a target has a real choice
// to make. Tests that need another state change it before their call.
class ConnectTools : public ToolCallFixture
{
protected:
    void SetUp() override
    {
        ToolCallFixture::SetUp();
        editor.setHubs(QJsonArray{hub("Studio", "S1"), hub("Stage", "S2")});
    }
    int connectPosts() { return editor.countRequests("POST", CONNECT_ROUTE); }
    // Bodies are kept in the order they were sent, which lets a test check what the second connect
    // adds to the first. A body that does not parse still takes a place in the list, as an empty
    // object.
    QList<QJsonObject> connectBodies()
    {
        QList<QJsonObject> out;
        for (const FakeEditor::Request& request : editor.requests()) {
            if (request.path == QLatin1String(CONNECT_ROUTE))
                out.append(QJsonDocument::fromJson(request.body).object());
        }
        return out;
    }
    static QJsonObject payloadOf(const QJsonObject& result)
    {
        // A result without structuredContent gives an empty object, so a later comparison with an
        // expected value fails instead of crashing.
        return result.value("structuredContent").toObject();
    }
};

// The full path of a replacement: the first connect is held back by the editor, the user is asked,
// and the same connect is sent again with confirmReplace added. The call itself gives neither
// confirm flag, and that is what lets the tool ask.
TEST_F(ConnectTools, ConfirmationRequiredAsksThenConnectsWithConfirmReplace)
{
    initialize(true);
    editor.setHubPresetDiffers(true);
    // Queued before the call, since the call does not return until its prompt is answered.
    clientAccepts(1, "continue");
    // The blanks around the serial must be gone by the time it reaches the editor: " S2 " is sent
    // as "S2" in both bodies.
    const QJsonObject result = call("tolvane_connect", QJsonObject{{"serial", " S2 "}});
    // The default of true makes a result without isError fail here. The checks for an error use
    // the default of false for the same reason.
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    EXPECT_EQ(payloadOf(result).value("state").toString(), QStringLiteral("applied"));
    // confirmDisconnect is already set on the first request, though the caller did not give it.
    // confirmReplace may appear only in the second, after the user agreed.
    EXPECT_EQ(
        connectBodies(),
        (QList<QJsonObject>{
            QJsonObject{{"serial", "S2"}, {"confirmDisconnect", true}},
            QJsonObject{{"serial", "S2"}, {"confirmDisconnect", true}, {"confirmReplace", true}}}));
    // One refresh of the device list after each connect call.
    EXPECT_EQ(editor.countRequests("GET", "/api/v1/available-devices"), 2);

    const QList<QJsonObject> asked = prompts();
    ASSERT_EQ(asked.size(), 1);
    const QJsonObject params = asked[0].value("params").toObject();
    EXPECT_EQ(
        params.value("message").toString(),
        QStringLiteral(
            "Connecting to Stage (S2, HW 1.0, FW 2.3.4, firmware) would replace the current offline "
            "document. Continue to  the downloaded preset, or cancel so the current document stays "
            "untouched and can be saved manually first."));
    // Compared as parsed objects, so the order of keys is free, but the order of the choices in
    // oneOf counts.
    EXPECT_EQ(params.value("requestedSchema").toObject(),
              QJsonDocument::fromJson(
                  R"({"type":"object","additionalProperties":false,"required":["selection"],
                  "properties":{"selection":{"type":"string","title":"Connect action",
                  "description":"Choose Continue to replace the offline document with the device preset, or Cancel to keep the current document untouched.",
                  "oneOf":[{"const":"continue","title":"Continue"},{"const":"cancel","title":"Cancel"}]}}})")
                  .object());
}

// A declined form is the user's decision, so the tool reports a state of its own with isError
// false. The target is given by name here, the other way to pick a hub.
TEST_F(ConnectTools, DeclinedReplacementIsACancelNotAnError)
{
    initialize(true);
    editor.setHubPresetDiffers(true);
    clientAnswers(1, QJsonObject{{"action", "decline"}});
    const QJsonObject result = call("tolvane_connect", QJsonObject{{"name", "Studio"}});
    EXPECT_FALSE(result.value("isError").toBool(true));
    const QJsonObject payload = payloadOf(result);
    EXPECT_EQ(payload.value("state").toString(), QStringLiteral("connect_cancelled"));
    EXPECT_EQ(payload.value("canceled"), QJsonValue(true));
    EXPECT_EQ(
        payload.value("message").toString(),
        QStringLiteral("Connect was canceled before replacing the current offline document."));
    // This is the connect that brought up the question. A second one would mean the document was
    // replaced against the user's answer.
    EXPECT_EQ(connectPosts(), 1);
}

// With both confirm flags given, even as false, the caller handles confirmation itself. The
// editor's confirmation_required then comes back as a normal result, and no prompt is made
// although the client could show one.
TEST_F(ConnectTools, ExplicitCallAsksNothing)
{
    initialize(true);
    editor.setHubPresetDiffers(true);
    clientEnds(); // a prompt would fail the call
    const QJsonObject result = call(
        "tolvane_connect",
        QJsonObject{{"serial", "S1"}, {"confirmReplace", false}, {"confirmDisconnect", false}});
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    EXPECT_EQ(payloadOf(result).value("state").toString(), QStringLiteral("confirmation_required"));
    // Flags that are false are left out of the body, and confirmDisconnect is not added as it is
    // when the caller says nothing about it.
    EXPECT_EQ(connectBodies(), (QList<QJsonObject>{QJsonObject{{"serial", "S1"}}}));
    EXPECT_TRUE(prompts().isEmpty());
    EXPECT_EQ(editor.countRequests("GET", "/api/v1/available-devices"), 0);
}

// The same question from the editor, but with no flags from the caller and no forms in the client
// there is nobody to decide. That makes it an error, unlike the explicit call above.
TEST_F(ConnectTools, ConfirmationWithoutFormsFails)
{
    initialize(false);
    editor.setHubPresetDiffers(true);
    const QJsonObject result = call("tolvane_connect", QJsonObject{{"serial", "S1"}});
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(payloadOf(result).value("errorCode").toString(),
              QStringLiteral("connect_confirmation_required"));
    EXPECT_EQ(
        payloadOf(result).value("error").toString(),
        QStringLiteral(
            "This client cannot complete the destructive connect confirmation prompt required to "
            "replace the current offline document."));
    EXPECT_TRUE(prompts().isEmpty());
}

// An HTTP 200 with "ok" true is not enough for success; the state decides. "Applied" differs from
// "applied" and so fails, with the state passed on unchanged as the error code. Without a state
// the code falls back to connect_failed.
TEST_F(ConnectTools, FailedConnectStates)
{
    struct Row
    {
        const char* name;
        const char* replies; // the editor's first and second answer
        const char* error;
        const char* errorCode;
    };
    const Row rows[] = {
        {"case matters", R"({"ok":true,"state":"Applied"})",
         "Connect did not complete successfully.", "Applied"},
        {"no state", R"({"ok":true})", "Connect did not complete successfully.", "connect_failed"},
    };
    initialize(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        editor.setPostAnswer(CONNECT_ROUTE, 200, QJsonDocument::fromJson(row.replies).object());
        const QJsonObject result = call("tolvane_connect", QJsonObject{{"serial", "S1"}});
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(payloadOf(result).value("error").toString(), QLatin1String(row.error));
        EXPECT_EQ(payloadOf(result).value("errorCode").toString(), QLatin1String(row.errorCode));
        // The editor's answer is kept whole under details, so a caller can see what led to the
        // failure.
        EXPECT_EQ(payloadOf(result).value("details").toObject().value("connect").toObject(),
                  QJsonDocument::fromJson(row.replies).object());
    }
    // Confirmed, and the editor still asks: the second call's failure.
    editor.setPostAnswer(CONNECT_ROUTE, 200,
                         QJsonObject{{"ok", true}, {"state", "confirmation_required"}});
    // The rows above make no prompt, so the next one still has id 1. A row that prompted would
    // shift this number.
    clientAccepts(1, "continue");
    const QJsonObject result = call("tolvane_connect", QJsonObject{{"serial", "S1"}});
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(
        payloadOf(result).value("error").toString(),
        QStringLiteral("Connect did not complete successfully after destructive confirmation."));
    EXPECT_EQ(payloadOf(result).value("errorCode").toString(),
              QStringLiteral("confirmation_required"));
}

// Covers the choices made when no hub is named. The order of the checks shows in the rows: a
// connected hub ends the call at once, and the row with neither hubs nor forms reports the missing
// hubs, so hubs are looked at before forms.
TEST_F(ConnectTools, WithoutTarget)
{
    struct Row
    {
        const char* name;
        bool connected;
        bool hubs;
        bool elicitation;
        const char* answer; // to prompt 1, when one is made
        bool isError;
        // Null where the result should carry no error code; state below uses null in the same way.
        const char* errorCode;
        const char* state;
    };
    // work_offline is accepted by the prompt of the preset patch, but connect does not offer it,
    // so here it is an invalid answer. A valid choice may have blanks around it: " serial:S2\t"
    // still connects S2.
    const Row rows[] = {
        {"already connected", true, true, true, nullptr, false, nullptr, "already_connected"},
        {"no hubs", false, false, false, nullptr, true, "no_devices_available", nullptr},
        {"no forms", false, true, false, nullptr, true, "device_selection_required", nullptr},
        {"cancel choice", false, true, true, "cancel", false, nullptr, "connect_cancelled"},
        {"offline is no choice here", false, true, true, "work_offline", true,
         "invalid_elicitation_response", nullptr},
        {"chosen with blanks", false, true, true, " serial:S2\t", false, nullptr,
         "equivalent_applied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Run again for each row, both to switch form support and to bring the prompt ids back to
        // 1 for the answer queued below.
        initialize(row.elicitation);
        editor.setHubs(row.hubs ? QJsonArray{hub("Studio", "S1"), hub("Stage", "S2")}
                                : QJsonArray());
        if (row.connected)
            editor.setConnectedHub("S1");
        // Done after the row's setup, so that the count at the end covers this call alone. Prompts
        // pile up over the rows instead, which is why they are compared with the number seen
        // before.
        editor.clearRequests();
        const int promptsBefore = prompts().size();
        if (row.answer)
            clientAccepts(1, QLatin1String(row.answer));
        // A serial of null counts as no target, just like a missing one.
        const QJsonObject result =
            call("tolvane_connect", QJsonObject{{"serial", QJsonValue::Null}});
        EXPECT_EQ(result.value("isError").toBool(), row.isError) << text(result);
        const QJsonObject payload = payloadOf(result);
        EXPECT_EQ(payload.value("errorCode").toString(),
                  QLatin1String(row.errorCode ? row.errorCode : ""));
        EXPECT_EQ(payload.value("state").toString(), QLatin1String(row.state ? row.state : ""));
        EXPECT_EQ(prompts().size() - promptsBefore, row.answer ? 1 : 0);
        // The device list is fetched on every path, including those that end without a connect.
        EXPECT_GE(editor.countRequests("GET", "/api/v1/available-devices"), 1);
    }
}

TEST_F(ConnectTools, AlreadyConnectedPayload)
{
    editor.setConnectedHub("S1");
    const QJsonObject result = call("tolvane_connect");
    EXPECT_FALSE(result.value("isError").toBool(true));
    // The expected device is the hub's list entry with the connected mark added.
    QJsonObject current = hub("Studio", "S1");
    current.insert("connected", true);
    // The whole payload is compared, so an added key fails this test as surely as a missing or
    // changed one.
    EXPECT_EQ(
        payloadOf(result),
        (QJsonObject{
            {"ok", true},
            {"tool", "tolvane_connect"},
            {"state", "already_connected"},
            {"connected", true},
            {"currentDevice", current},
            {"message",
             "Tolvane Editor is already connected to Studio (S1, HW 1.0, FW 2.3.4, firmware). "
             "No connect action was performed."},
            {"warnings",
             QJsonArray{"Tolvane Editor is already connected. No connect action was performed."}},
            {"guidance", buildConnectedDeviceRefreshGuidance()},
            {"availableDevicesResourceUri", "tolvane-mcp://available-devices"},
            {"statusResourceUri", "tolvane-mcp://status"},
            {"documentSnapshotWithPortOptionsResourceUri",
             "tolvane-mcp://document-snapshot-with-port-options"}}))
        << text(result);
    EXPECT_EQ(connectPosts(), 0);
}

// Follows one tool through a good answer, a refusal, an answer that says no, and a malformed one.
// The message joins the connection state with the outcome of the assessment, and isError depends
// on whether the editor gave a well-formed answer, not on its "ok" alone.
TEST_F(ConnectTools, AssessmentMergesTheEditorsAnswer)
{
    QJsonObject result = call("tolvane_connect_assessment", QJsonObject{{"serial", "S1"}});
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    QJsonObject payload = payloadOf(result);
    EXPECT_EQ(
        payload.value("message").toString(),
        QStringLiteral(
            "Tolvane Editor is not currently connected to a device. Assessment for Studio (S1, HW 1.0, "
            "FW 2.3.4, firmware) returned state 'ready'."));
    EXPECT_EQ(payload.value("assessmentRequested"), QJsonValue(true));
    // The key must be there and hold null: a missing key reads as undefined, which is not equal to
    // null.
    EXPECT_EQ(payload.value("currentDevice"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(payload.value("requiresConfirmation"), QJsonValue(false));
    EXPECT_EQ(payload.value("guidance").toString(),
              buildAvailableDevicesRefreshGuidance()
                  + " Then call tolvane_connect with the target serial or name to connect.");

    // A refusal of the editor: its error in the message, a failure.
    result = call("tolvane_connect_assessment", QJsonObject{{"name", "Nobody"}});
    EXPECT_TRUE(result.value("isError").toBool());
    payload = payloadOf(result);
    EXPECT_EQ(payload.value("ok"), QJsonValue(false));
    EXPECT_EQ(
        payload.value("message").toString(),
        QStringLiteral(
            "Tolvane Editor is not currently connected to a device. Assessment failed: Requested "
            "Tolvane device was not found."));

    // A well-formed answer with "ok" false is no failure of the tool.
    QJsonObject answer =
        QJsonDocument::fromJson(R"({"ok":false,"connected":false,"connectInProgress":true,
        "requiresConfirmation":false,"applied":false,"equivalent":false,"device":{},"currentDevice":null,
        "unsavedChanges":{},"state":"busy","error":"A connect operation is already in progress.","errorCode":"busy"})")
            .object();
    editor.setPostAnswer("/api/v1/connect-assessment", 200, answer);
    result = call("tolvane_connect_assessment", QJsonObject{{"serial", "S1"}});
    EXPECT_FALSE(result.value("isError").toBool(true));
    // The editor's own code is carried up to the top level of the payload even though the call
    // counts as a success.
    EXPECT_EQ(payloadOf(result).value("errorCode").toString(), QStringLiteral("busy"));

    // One required member less turns the answer accepted above into an invalid one. The error is
    // then found inside the assessment object.
    answer.remove("unsavedChanges");
    editor.setPostAnswer("/api/v1/connect-assessment", 200, answer);
    result = call("tolvane_connect_assessment", QJsonObject{{"serial", "S1"}});
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(payloadOf(result).value("assessment").toObject().value("error").toString(),
              QStringLiteral("Editor returned invalid connect assessment payload."));
}

// A serial of blanks counts as no target. The tool then reports the connection and the device list
// and sends no assessment request.
TEST_F(ConnectTools, AssessmentWithoutTarget)
{
    editor.setConnectedHub("S2");
    QJsonObject result = call("tolvane_connect_assessment", QJsonObject{{"serial", "   "}});
    EXPECT_FALSE(result.value("isError").toBool(true));
    QJsonObject payload = payloadOf(result);
    EXPECT_EQ(
        payload.value("message").toString(),
        QStringLiteral(
            "Tolvane Editor is currently connected to Stage (S2, HW 1.0, FW 2.3.4, firmware)."));
    EXPECT_EQ(payload.value("availableDevicesRefreshed"), QJsonValue(true));
    EXPECT_EQ(payload.value("availableDevices").toObject().value("deviceCount"), QJsonValue(2));
    EXPECT_EQ(editor.countRequests("POST", "/api/v1/connect-assessment"), 0);

    // A failed refresh of the list does not fail the call. The mark for it is left out rather than
    // set to false, so readers must test for its presence.
    editor.setFault("/api/v1/available-devices", FaultRule::answer(500, "{}"));
    result = call("tolvane_connect_assessment");
    EXPECT_FALSE(result.value("isError").toBool(true));
    EXPECT_FALSE(payloadOf(result).contains("availableDevicesRefreshed"));
}

// The title is for people and the value is what a prompt sends back, so the two treat gaps
// differently: an empty device is titled "Tolvane" but its value stays "name:".
TEST(DeviceTexts, TitlesAndValues)
{
    struct Row
    {
        const char* device;
        const char* title;
        const char* value;
    };
    // A serial wins over the name when it is a string, and both are trimmed. The number 7 is
    // ignored, so that row falls back to "name:Keys". The rows with percent signs guard against
    // filling a template step by step, where a "%1" inside a hub's name would be taken as the
    // place for a later value.
    const Row rows[] = {
        {R"({"name":"Studio","hardwareVersion":"1.0","firmwareVersion":"2.3.4","mode":"firmware"})",
         "Studio (HW 1.0, FW 2.3.4, firmware)", "name:Studio"},
        {"{}", "Tolvane", "name:"},
        {R"({"serial":" S1 ","mode":"bootloader"})", "Tolvane (S1, bootloader)", "serial:S1"},
        {R"({"name":" Keys ","serial":7,"mode":"firmware"})", "Keys (firmware)", "name:Keys"},
        {R"({"name":"Rig %1","serial":"%2","hardwareVersion":"%3","mode":"50%"})",
         "Rig %1 (%2, HW %3, 50%)", "serial:%2"},
        {R"({"name":"%2 %1","firmwareVersion":"%1"})", "%2 %1 (FW %1)", "name:%2 %1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const QJsonObject device = QJsonDocument::fromJson(row.device).object();
        EXPECT_EQ(buildDeviceSelectionTitle(device), QLatin1String(row.title));
        EXPECT_EQ(buildDeviceSelectionValue(device), QLatin1String(row.value));
    }
    // With no details at all the brackets are dropped too.
    EXPECT_EQ(buildConnectedDeviceSummary(QJsonObject()), QStringLiteral("Tolvane"));
}

} // namespace
