/*
 * Checks what happens between a preset patch call and the patch request to the editor when no hub
 * is connected. Depending on the detected hubs, the client's abilities and the stay-offline flag,
 * the call goes ahead with a warning or first asks the client to pick a device. The tests prepare
 * the fake editor and the client's answers, make the call, and then look at the result and at the
 * requests the editor logged.
 */
#include "tool_call_fixture.h"

#include "tests/support/qtcore/qt_print.h"

namespace {

using FaultRule = FakeEditor::FaultRule;

const char PATCH_ROUTE[] = "/api/v1/apply-preset-patch";
const char NO_DEVICES[] =
    "Tolvane Editor is disconnected and no devices are available. Continuing offline.";
const char STAY_OFFLINE[] =
    "Tolvane Editor is disconnected. Continuing offline because this MCP session is marked stay-offline.";

// The preset patch on an editor that is disconnected unless a test connects it.
class Preflight : public ToolCallFixture
{
protected:
    // Revision 1 has to match the editor's document for the patch to be accepted, so tests that
    // apply it more than once set the revision back.
    const QJsonObject patch{
        {"expectedRevision", 1},
        {"patch",
         QJsonArray{QJsonObject{{"op", "replace"}, {"path", "/description"}, {"value", "x"}}}}};

    QJsonObject applyPatch() { return call("tolvane_preset_patch", patch); }
    int patchPosts() { return editor.countRequests("POST", PATCH_ROUTE); }
    // An absent list reads as an empty array here, so tests that expect no warnings check for the
    // key instead.
    static QJsonArray warnings(const QJsonObject& result)
    {
        return result.value("structuredContent").toObject().value("warnings").toArray();
    }
    // Two hubs that can be chosen but are not connected, the state in which a client with form
    // support is prompted.
    void detectHubs() { editor.setHubs(QJsonArray{hub("Studio", "S1"), hub("Stage", "S2")}); }
};

TEST_F(Preflight, NoEditorSkipsThePreflight)
{
    editor.stop(true);
    const QJsonObject result = applyPatch();
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(result.value("structuredContent").toObject().value("error").toString(),
              QStringLiteral("No running Tolvane Editor detected."));
    // With no editor there is nothing to continue offline with, so the result carries the plain
    // error and no offline warning.
    EXPECT_FALSE(result.value("structuredContent").toObject().contains("warnings"));
}

TEST_F(Preflight, ConnectedEditorGetsExactlyThePatch)
{
    initialize(true);
    editor.setHubs(QJsonArray{hub("Studio", "S1")});
    editor.setConnectedHub("S1");
    const QJsonObject result = applyPatch();
    // The default of true makes a result without "isError" fail the check.
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    EXPECT_EQ(patchPosts(), 1);
    // The tool's arguments reach the editor unchanged as the request body.
    EXPECT_EQ(lastBody(PATCH_ROUTE), patch);
    EXPECT_FALSE(result.value("structuredContent").toObject().contains("warnings"));
    EXPECT_TRUE(prompts().isEmpty());
    // An editor with a connected hub is not asked for its device list.
    EXPECT_EQ(editor.countRequests("GET", "/api/v1/available-devices"), 0);
}

// The cases that go ahead offline without asking, each with its warning.
TEST_F(Preflight, OfflineWarnings)
{
    struct Row
    {
        const char* name;
        bool hubs;
        bool devicesFail;
        bool elicitation;
        bool stayOffline;
        const char* warning;
    };
    // Each row leaves one reason not to ask. The second and third rows have a hub and a client
    // with form support, so without the failing list or the stay-offline flag they would bring up
    // a prompt.
    const Row rows[] = {
        {"no devices", false, false, true, false, NO_DEVICES},
        {"device list fails", true, true, true, false,
         "Tolvane Editor is disconnected and device discovery is unavailable. Continuing offline."},
        {"stay offline", true, false, true, true, STAY_OFFLINE},
        {"no form elicitation", true, false, false, false,
         "Tolvane Editor is disconnected and this client does not support form elicitation. Continuing offline."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        initialize(row.elicitation);
        // Set after initialize, because a successful initialize clears the flag.
        session.stayOffline = row.stayOffline;
        editor.setHubs(row.hubs ? QJsonArray{hub("Studio", "S1")} : QJsonArray());
        // Faults stay in the fake editor until cleared, so the failing device list would otherwise
        // carry over into the next rows.
        editor.clearFaults();
        if (row.devicesFail)
            editor.setFault("/api/v1/available-devices", FaultRule::answer(500, "{}"));
        // The rows share one editor. Going back to revision 1 keeps expectedRevision valid for
        // each of them.
        editor.setDocumentRevision(1);
        // The count of one patch below is per row, so requests from earlier rows must go.
        editor.clearRequests();
        const QJsonObject result = applyPatch();
        EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
        EXPECT_EQ(patchPosts(), 1);
        EXPECT_EQ(warnings(result), QJsonArray{QLatin1String(row.warning)});
        EXPECT_TRUE(prompts().isEmpty());
    }
}

TEST_F(Preflight, RefusedPatchKeepsTheEditorBodyAndGetsTheWarning)
{
    // The refusal already has its own warnings, which shows that the offline warning is appended
    // to that list and does not replace it.
    const QJsonObject refusal{{"ok", false},
                              {"error", "Revision mismatch."},
                              {"expectedRevision", 1},
                              {"revision", 7},
                              {"warnings", QJsonArray{"editor's own"}}};
    editor.setPostAnswer(PATCH_ROUTE, 409, refusal);
    const QJsonObject result = applyPatch();
    EXPECT_TRUE(result.value("isError").toBool());
    // The other fields, such as revision 7, must come through as the editor sent them.
    QJsonObject expected = refusal;
    expected.insert("warnings", QJsonArray{"editor's own", QLatin1String(NO_DEVICES)});
    EXPECT_EQ(result.value("structuredContent").toObject(), expected) << text(result);
}

// Answers that end the call before any patch is sent.
TEST_F(Preflight, AnswersThatStopThePatch)
{
    struct Row
    {
        const char* name;
        const char* answer; // the client's whole response line for id 1; empty: input ends
        QJsonObject payload;
    };
    // Decline and cancel end in the same payload, so a caller cannot tell them apart.
    const QJsonObject cancelled{{"ok", false},
                                {"tool", "tolvane_preset_patch"},
                                {"error", "Device selection was canceled."},
                                {"errorCode", "device_selection_cancelled"}};
    // For answers that arrive in due form but hold no usable choice. Nothing is guessed from them,
    // not even working offline.
    const QJsonObject invalid{
        {"ok", false},
        {"tool", "tolvane_preset_patch"},
        {"error", "The client returned an invalid device-selection response."},
        {"errorCode", "invalid_elicitation_response"}};
    const QJsonObject clientError{{"code", -32601}, {"message", "Elicitation is not available."}};
    // The unknown action comes with a valid selection, so the action alone must cause the refusal.
    // The unlisted device is well formed, but S9 is not among the detected S1 and S2. A client
    // error passes its message on and is kept whole under "details"; a result that is no object
    // gets a general message and no details.
    const Row rows[] = {
        {"decline", R"({"jsonrpc":"2.0","id":1,"result":{"action":"decline"}})", cancelled},
        {"cancel", R"({"jsonrpc":"2.0","id":1,"result":{"action":"cancel"}})", cancelled},
        {"unknown action",
         R"({"jsonrpc":"2.0","id":1,"result":{"action":"maybe","content":{"selection":"work_offline"}}})",
         invalid},
        {"no action", R"({"jsonrpc":"2.0","id":1,"result":{}})", invalid},
        {"accept without content", R"({"jsonrpc":"2.0","id":1,"result":{"action":"accept"}})",
         invalid},
        {"unlisted device",
         R"({"jsonrpc":"2.0","id":1,"result":{"action":"accept","content":{"selection":"serial:S9"}}})",
         invalid},
        {"client error",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Elicitation is not available."}})",
         QJsonObject{{"ok", false},
                     {"tool", "tolvane_preset_patch"},
                     {"error", "Elicitation is not available."},
                     {"errorCode", "elicitation_request_failed"},
                     {"details", clientError}}},
        {"result not an object", R"({"jsonrpc":"2.0","id":1,"result":"accept"})",
         QJsonObject{{"ok", false},
                     {"tool", "tolvane_preset_patch"},
                     {"error", "The client did not complete the device-selection elicitation."},
                     {"errorCode", "elicitation_request_failed"}}},
    };
    detectHubs();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts the numbering of prompts at 1 again, which is the id that every prepared answer
        // names. Without it the second row's prompt would have a different id.
        initialize(true);
        editor.clearRequests();
        // The answer has to be ready before the call, since the call does not return until the
        // prompt is settled.
        clientSays(row.answer);
        const QJsonObject result = applyPatch();
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(result.value("structuredContent").toObject(), row.payload) << text(result);
        EXPECT_EQ(patchPosts(), 0);
        // A failed or cancelled selection must not mark the session as staying offline, or later
        // calls would skip the prompt.
        EXPECT_FALSE(session.stayOffline);
    }
}

TEST_F(Preflight, DeclinedReplacementEndsTheCallWithoutAnError)
{
    initialize(true);
    detectHubs();
    // Connecting would replace a differing preset, so the connect step asks for confirmation after
    // the device has been chosen.
    editor.setHubPresetDiffers(true);
    clientAccepts(1, "serial:S1");
    // The second prompt has id 2. The leading space makes " continue" differ from the expected
    // choice, and an inexact match counts as a no.
    clientAnswers(
        2, QJsonObject{{"action", "accept"}, {"content", QJsonObject{{"selection", " continue"}}}});
    const QJsonObject result = applyPatch();
    // Turning down the replacement is a regular outcome, so the result has a state instead of an
    // error.
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    const QJsonObject payload = result.value("structuredContent").toObject();
    EXPECT_EQ(payload.value("state").toString(), QStringLiteral("connect_cancelled"));
    EXPECT_EQ(payload.value("tool").toString(), QStringLiteral("tolvane_preset_patch"));
    // The editor's answer to the connect request is kept, which shows where the call stopped.
    EXPECT_EQ(
        payload.value("details").toObject().value("connect").toObject().value("state").toString(),
        QStringLiteral("confirmation_required"));
    EXPECT_EQ(patchPosts(), 0);
    // One connect request, the one that came back asking for confirmation; no second one follows
    // to force the replacement.
    EXPECT_EQ(editor.countRequests("POST", "/api/v1/connect"), 1);
}

} // namespace
