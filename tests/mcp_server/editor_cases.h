#pragma once

// tolvane-mcp's cases that need no fault or scripted answer of the editor,
// written once and run against both editors: the fake one
// (editor_cases_test.cpp) and the offscreen main window with fake hubs
// (tests/editor/localapi). A side fixture gives the hubs, the document and
// the client's input; what only the fake can tell (the requests it was
// sent) is checked where the side logs them.
//
// Include after the side's header; instantiate with
// INSTANTIATE_TYPED_TEST_SUITE_P(Name, Suite, Side) for each suite below.

#include "mcp_server/connect_tools.h"
#include "mcp_server/elicitation.h"
#include "mcp_server/json_rpc.h"
#include "mcp_server/tool_catalogue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

template <class Side> class EditorCase : public Side
{
protected:
    static QByteArray toolCallLine(const QJsonValue& id, const QString& tool,
                                   const QJsonObject& arguments)
    {
        return QJsonDocument(
                   QJsonObject{{"jsonrpc", "2.0"},
                               {"id", id},
                               {"method", "tools/call"},
                               {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}})
            .toJson(QJsonDocument::Compact);
    }
    static QByteArray cancellationOf(const QJsonValue& requestId)
    {
        return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                         {"method", "notifications/cancelled"},
                                         {"params", QJsonObject{{"requestId", requestId},
                                                                {"reason", "Request timed out"}}}})
            .toJson(QJsonDocument::Compact);
    }
    // A patch that changes the document's description, at its current revision.
    QJsonObject patchArguments(const QString& description = QStringLiteral("patched"))
    {
        return QJsonObject{
            {"expectedRevision", this->revision()},
            {"patch", QJsonArray{QJsonObject{
                          {"op", "replace"}, {"path", "/description"}, {"value", description}}}}};
    }
    static QJsonArray warnings(const QJsonObject& result)
    {
        return result.value("structuredContent").toObject().value("warnings").toArray();
    }
    QJsonObject listedDevice(int index)
    {
        return readResource("tolvane-mcp://available-devices")
            .value("devices")
            .toArray()
            .at(index)
            .toObject();
    }
    // The title the prompts and messages give a hub, put together here.
    static QString titleOf(const QJsonObject& device)
    {
        return device.value("name").toString() + " (" + device.value("serial").toString() + ", HW "
               + device.value("hardwareVersion").toString() + ", FW "
               + device.value("firmwareVersion").toString() + ", " + device.value("mode").toString()
               + ")";
    }
    QJsonObject readResource(const QString& uri)
    {
        const QJsonArray contents = this->call("tolvane_resources_read", QJsonObject{{"uri", uri}})
                                        .value("structuredContent")
                                        .toObject()
                                        .value("contents")
                                        .toArray();
        return QJsonDocument::fromJson(contents.at(0).toObject().value("text").toString().toUtf8())
            .object();
    }
    // The raw output lines from the first prompt on.
    QList<QByteArray> linesFromFirstPrompt()
    {
        std::lock_guard<std::mutex> lock(this->linesMutex);
        QList<QByteArray> out;
        for (const QByteArray& line : this->lines) {
            if (!out.isEmpty() || line.contains("\"elicitation/create\""))
                out.append(line);
        }
        return out;
    }
    void clearLines()
    {
        std::lock_guard<std::mutex> lock(this->linesMutex);
        this->lines.clear();
    }
};

// Texts of the hub ------------------------------------------------------------

template <class Side> class HubTexts : public EditorCase<Side>
{
};
TYPED_TEST_SUITE_P(HubTexts);

// Names and versions come from the hub: a "%1" in them is text, never a
// place for the next value. The real window's hubs keep their own serial and
// versions; the fake lists exactly what the row gives.
TYPED_TEST_P(HubTexts, PercentSignsReachEveryMessageUnchanged)
{
    const CaseHub rows[] = {
        {"Rig %1 left", "S2", "%2", "2.0"},
        {"50% Mix", "%2", "%2", "%3"},
        {"%3 %2 %1", "%1%2", "%2", "50%"},
    };
    this->initialize(true);
    for (const CaseHub& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        this->plugHubs({row});
        this->setHubPresetDiffers(true);
        // The window lists the hub's name followed by its version and serial.
        const QJsonObject device = this->listedDevice(0);
        const QString name = device.value("name").toString();
        ASSERT_TRUE(name.startsWith(row.name)) << name.toStdString();
        const QString serial = device.value("serial").toString();
        const QString title = this->titleOf(device);
        EXPECT_EQ(buildDeviceSelectionTitle(device), title);
        if constexpr (TypeParam::logsRequests) {
            EXPECT_EQ(title, row.name + " (" + row.serial + ", HW " + row.hardwareVersion + ", FW "
                                 + row.firmwareVersion + ", firmware)");
        }

        QJsonObject payload =
            this->call("tolvane_connect_assessment", QJsonObject{{"serial", serial}})
                .value("structuredContent")
                .toObject();
        EXPECT_EQ(payload.value("message").toString(),
                  "Tolvane Editor is not currently connected to a device. Assessment for " + title
                      + " returned state 'ready'.");

        // The device prompt, then the replace confirmation, both name the hub as it is.
        this->clearLines();
        this->clientAccepts(this->session.nextRequestId, "serial:" + serial);
        this->clientAccepts(this->session.nextRequestId + 1, "continue");
        const QJsonObject result = this->call("tolvane_connect");
        EXPECT_FALSE(result.value("isError").toBool(true)) << this->text(result);
        EXPECT_EQ(this->connectedSerial(), serial);
        const QList<QJsonObject> asked = this->prompts();
        ASSERT_EQ(asked.size(), 2);
        const QJsonObject choice = asked[0]["params"]["requestedSchema"]["properties"]["selection"]
                                       .toObject()
                                       .value("oneOf")
                                       .toArray()
                                       .first()
                                       .toObject();
        EXPECT_EQ(choice.value("title").toString(), title);
        EXPECT_TRUE(asked[1]["params"]["message"].toString().startsWith("Connecting to " + title
                                                                        + " would replace"))
            << this->text(asked[1]);

        // Connected now: the editor's own failure text follows the hub's
        // title. The status names the connected hub by the name the hub
        // itself reports, which the window's device list extends by the
        // version and serial.
        const QJsonObject current = this->readResource("tolvane-mcp://status")
                                        .value("editor")
                                        .toObject()
                                        .value("currentDevice")
                                        .toObject();
        EXPECT_EQ(current.value("name").toString(), row.name);
        const QString connectedTitle = this->titleOf(current);
        if constexpr (TypeParam::logsRequests) {
            EXPECT_EQ(connectedTitle, title);
        }
        payload = this->call("tolvane_connect_assessment", QJsonObject{{"name", "Nobody"}})
                      .value("structuredContent")
                      .toObject();
        EXPECT_EQ(payload.value("message").toString(),
                  "Tolvane Editor is currently connected to " + connectedTitle
                      + ". Assessment failed: Requested Tolvane device was not found.")
            << this->text(payload);
        payload = this->call("tolvane_connect").value("structuredContent").toObject();
        // The connect tool names it as the device list does.
        EXPECT_EQ(payload.value("message").toString(), "Tolvane Editor is already connected to "
                                                           + title
                                                           + ". No connect action was performed.")
            << this->text(payload);
    }
}

REGISTER_TYPED_TEST_SUITE_P(HubTexts, PercentSignsReachEveryMessageUnchanged);

// The preset patch's device prompt ---------------------------------------------

template <class Side> class PreflightPrompt : public EditorCase<Side>
{
protected:
    void SetUp() override
    {
        Side::SetUp();
        this->plugHubs({{"Studio", "S1"}, {"Stage", "S2"}});
        this->initialize(true);
    }
};
TYPED_TEST_SUITE_P(PreflightPrompt);

TYPED_TEST_P(PreflightPrompt, ChosenHubIsConnectedThenPatched)
{
    const int before = this->revision();
    this->clientAccepts(1, "  serial:" + this->hubSerial(1) + ' ');
    const QJsonObject result = this->call("tolvane_preset_patch", this->patchArguments());
    EXPECT_FALSE(result.value("isError").toBool(true)) << this->text(result);
    EXPECT_FALSE(result.value("structuredContent").toObject().contains("warnings"));
    EXPECT_EQ(this->connectedSerial(), this->hubSerial(1));
    EXPECT_EQ(this->revision(), before + 1);
    if constexpr (TypeParam::logsRequests) {
        // The preflight never drops a hub: no confirmDisconnect.
        EXPECT_EQ(this->lastBody("/api/v1/connect"), (QJsonObject{{"serial", "S2"}}));
        EXPECT_EQ(this->editorCalls().filter("POST"),
                  (QStringList{"POST /api/v1/connect", "POST /api/v1/apply-preset-patch"}));
    }
}

TYPED_TEST_P(PreflightPrompt, EndOfInputDuringThePromptFailsTheCall)
{
    const int before = this->revision();
    this->clientEnds();
    const QJsonObject result = this->call("tolvane_preset_patch", this->patchArguments());
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(
        result.value("structuredContent").toObject(),
        (QJsonObject{{"ok", false},
                     {"tool", "tolvane_preset_patch"},
                     {"error", "The client did not complete the device-selection elicitation."},
                     {"errorCode", "elicitation_request_failed"}}));
    EXPECT_EQ(this->revision(), before);
    EXPECT_EQ(this->connectedSerial(), QString());
    if constexpr (TypeParam::logsRequests) {
        EXPECT_EQ(this->posts("/api/v1/apply-preset-patch"), 0);
    }
}

TYPED_TEST_P(PreflightPrompt, WorkOfflineIsAskedOncePerSession)
{
    const int before = this->revision();
    this->clientAccepts(1, " work_offline ");
    this->clientEnds(); // nothing else is read
    QJsonObject result = this->call("tolvane_preset_patch", this->patchArguments("first"));
    EXPECT_FALSE(result.value("isError").toBool(true)) << this->text(result);
    EXPECT_EQ(this->warnings(result),
              QJsonArray{QStringLiteral(
                  "Tolvane Editor is disconnected. Continuing offline for this MCP session.")});
    EXPECT_TRUE(this->session.stayOffline);

    const QList<QJsonObject> asked = this->prompts();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].value("id"), QJsonValue(1));
    const QJsonObject params = asked[0].value("params").toObject();
    EXPECT_EQ(params.value("mode").toString(), QStringLiteral("form"));
    EXPECT_EQ(
        params.value("message").toString(),
        QStringLiteral(
            "Tolvane Editor is disconnected. Choose a detected Tolvane to connect before continuing "
            "with this change, or select Work offline to keep editing the offline document."));
    const QJsonObject selection = params.value("requestedSchema")
                                      .toObject()
                                      .value("properties")
                                      .toObject()
                                      .value("selection")
                                      .toObject();
    const QJsonArray choices{QJsonObject{{"const", "serial:" + this->hubSerial(0)},
                                         {"title", this->titleOf(this->listedDevice(0))}},
                             QJsonObject{{"const", "serial:" + this->hubSerial(1)},
                                         {"title", this->titleOf(this->listedDevice(1))}},
                             QJsonObject{{"const", "work_offline"}, {"title", "Work offline"}}};
    EXPECT_EQ(selection.value("oneOf").toArray(), choices);
    if constexpr (TypeParam::logsRequests) {
        EXPECT_EQ(choices.at(0).toObject().value("title").toString(),
                  QStringLiteral("Studio (S1, HW 1.0, FW 2.3.4, firmware)"));
    }

    result = this->call("tolvane_preset_patch", this->patchArguments("second"));
    EXPECT_FALSE(result.value("isError").toBool(true)) << this->text(result);
    EXPECT_EQ(this->warnings(result),
              QJsonArray{QStringLiteral("Tolvane Editor is disconnected. Continuing offline "
                                        "because this MCP session is marked stay-offline.")});
    EXPECT_EQ(this->prompts().size(), 1);
    EXPECT_EQ(this->revision(), before + 2);
    EXPECT_EQ(this->connectedSerial(), QString());
    if constexpr (TypeParam::logsRequests) {
        EXPECT_EQ(this->posts("/api/v1/apply-preset-patch"), 2);
    }

    // A new initialize clears the choice.
    this->initialize(true);
    EXPECT_FALSE(this->session.stayOffline);
}

REGISTER_TYPED_TEST_SUITE_P(PreflightPrompt, ChosenHubIsConnectedThenPatched,
                            EndOfInputDuringThePromptFailsTheCall,
                            WorkOfflineIsAskedOncePerSession);

// The waits of the prompts: what they serve, skip and drop while the user decides.

template <class Side> class PromptWait : public EditorCase<Side>
{
protected:
    void SetUp() override
    {
        Side::SetUp();
        this->plugHubs({{"Studio", "S1"}});
        this->initialize(true);
    }
    // The patch applied: one revision more, and one patch sent where that is seen.
    void expectPatches(int before, int patches)
    {
        EXPECT_EQ(this->revision(), before + patches);
        if constexpr (Side::logsRequests) {
            EXPECT_EQ(this->posts("/api/v1/apply-preset-patch"), patches);
        }
    }
};
TYPED_TEST_SUITE_P(PromptWait);

TYPED_TEST_P(PromptWait, ServesRequestsAndSkipsTheRest)
{
    const int before = this->revision();
    this->clientSays(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    this->clientSays(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
    this->clientSays(
        R"({"jsonrpc":"2.0","method":"notifications/elicitation/complete","params":{}})");
    this->clientSays(R"(not json)");
    this->clientSays(
        R"({"jsonrpc":"2.0","id":"1","result":{"action":"decline"}})"); // a string is another id
    this->clientSays(R"({"jsonrpc":"2.0","id":99,"result":{"action":"decline"}})");
    this->clientSays(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
    this->clientAccepts(1, "work_offline");
    const QJsonObject result = this->call("tolvane_preset_patch", this->patchArguments(), "call");
    EXPECT_FALSE(result.value("isError").toBool(true)) << this->text(result);
    EXPECT_TRUE(this->session.stayOffline);
    this->expectPatches(before, 1);

    QList<QByteArray> out = this->linesFromFirstPrompt();
    ASSERT_EQ(out.size(), 6);
    out.removeFirst(); // the prompt
    EXPECT_EQ(out[0], QByteArray(R"({"id":"p","jsonrpc":"2.0","result":{}})") + '\n');
    EXPECT_EQ(out[1], R"({"id":7,"jsonrpc":"2.0","result":)" + toolsListResultJson() + "}\n");
    EXPECT_EQ(
        out[2],
        QByteArray(
            R"({"error":{"code":-32700,"data":null,"message":"Invalid JSON payload."},"id":null,"jsonrpc":"2.0"})")
            + '\n');
    EXPECT_EQ(out[3], QByteArray(R"({"id":null,"jsonrpc":"2.0","result":{}})") + '\n');
    EXPECT_TRUE(out[4].startsWith(R"({"id":"call","jsonrpc":"2.0","result":)"));
}

// A tool call served during a wait asks again; the client answers the outer
// prompt first. Both calls complete.
TYPED_TEST_P(PromptWait, NestedPromptsAnsweredOutOfOrder)
{
    const int before = this->revision();
    this->clientSays(this->toolCallLine("inner", "tolvane_connect", QJsonObject()));
    this->clientAccepts(1, "work_offline"); // read by the inner wait, kept for the outer
    this->clientAccepts(2, "cancel");
    this->clientEnds();
    const QJsonObject outer = this->call("tolvane_preset_patch", this->patchArguments(), "outer");
    EXPECT_FALSE(outer.value("isError").toBool(true)) << this->text(outer);
    this->expectPatches(before, 1);
    EXPECT_TRUE(this->session.stayOffline);

    const QJsonObject inner = this->responseTo("inner").value("result").toObject();
    EXPECT_FALSE(inner.value("isError").toBool(true)) << this->text(inner);
    EXPECT_EQ(inner.value("structuredContent").toObject().value("message").toString(),
              QStringLiteral("Connect was canceled before selecting a device."));

    const QList<QJsonObject> asked = this->prompts();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].value("id"), QJsonValue(1));
    EXPECT_EQ(asked[1].value("id"), QJsonValue(2));
    EXPECT_TRUE(this->session.pendingPromptIds.isEmpty());
    EXPECT_TRUE(this->session.stashedResponses.isEmpty());
}

// Answered in order, the inner wait reads its own first; an answer to a
// prompt that is no longer open is dropped, not kept.
TYPED_TEST_P(PromptWait, NestedPromptsAnsweredInOrderAndLateAnswersDropped)
{
    this->clientSays(this->toolCallLine("inner", "tolvane_connect", QJsonObject()));
    this->clientAccepts(2, "cancel");
    this->clientAccepts(2, "serial:" + this->hubSerial(0)); // the inner prompt has ended
    this->clientAccepts(1, "work_offline");
    this->clientEnds();
    const QJsonObject outer = this->call("tolvane_preset_patch", this->patchArguments(), "outer");
    EXPECT_FALSE(outer.value("isError").toBool(true)) << this->text(outer);
    EXPECT_EQ(this->connectedSerial(), QString());
    if constexpr (TypeParam::logsRequests) {
        EXPECT_EQ(this->posts("/api/v1/connect"), 0);
    }
    EXPECT_TRUE(this->session.stashedResponses.isEmpty());
}

// An initialize during a wait restarts the ids above the open prompt, so
// that the next prompt cannot take the open one's answer.
TYPED_TEST_P(PromptWait, InitializeDuringAWaitKeepsIdsApart)
{
    this->clientSays(
        R"({"jsonrpc":"2.0","id":"again","method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}}}})");
    this->clientSays(this->toolCallLine("inner", "tolvane_connect", QJsonObject()));
    this->clientAccepts(2, "cancel");
    this->clientAccepts(1, "work_offline");
    this->clientEnds();
    const QJsonObject outer = this->call("tolvane_preset_patch", this->patchArguments(), "outer");
    EXPECT_FALSE(outer.value("isError").toBool(true)) << this->text(outer);
    const QList<QJsonObject> asked = this->prompts();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].value("id"), QJsonValue(2));
    // With no prompt open, ids start again at 1.
    EXPECT_EQ(this->session.nextRequestId, 3);
    this->initialize(true);
    EXPECT_EQ(this->session.nextRequestId, 1);
}

// The client gave up on a call while its prompt waited: the user's late
// answer must not act, and the cancelled id gets no answer at all.
TYPED_TEST_P(PromptWait, ACancelledCallEndsItsPromptAndIsNotAnswered)
{
    const struct
    {
        const char* name;
        const char* tool;
        bool withTarget;
        bool hubPresetDiffers;
        int answeredPrompts; // before the cancellation
    } rows[] = {
        {"device prompt of the preflight", "tolvane_preset_patch", false, false, 0},
        {"device prompt of connect", "tolvane_connect", false, false, 0},
        {"replace confirmation", "tolvane_connect", true, true, 0},
        {"replace confirmation after the device prompt", "tolvane_preset_patch", false, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        this->disconnectHub();
        this->setHubPresetDiffers(row.hubPresetDiffers);
        const int before = this->revision();
        const QString serial = this->hubSerial(0);
        QJsonObject arguments;
        if (QLatin1String(row.tool) == QLatin1String("tolvane_preset_patch"))
            arguments = this->patchArguments();
        else if (row.withTarget)
            arguments = QJsonObject{{"serial", serial}};
        int connectsBefore = 0;
        if constexpr (TypeParam::logsRequests) {
            this->editor.clearRequests();
            connectsBefore = this->posts("/api/v1/connect");
        }
        const int first = this->session.nextRequestId;
        if (row.answeredPrompts > 0)
            this->clientAccepts(first, "serial:" + serial);
        this->clientSays(this->cancellationOf("call"));
        // The user answers after all; the answer must find nobody waiting.
        this->clientAccepts(first + row.answeredPrompts,
                            row.hubPresetDiffers ? QStringLiteral("continue") : "serial:" + serial);
        this->clientSays(R"({"jsonrpc":"2.0","method":"notifications/end-of-row"})");
        this->call(row.tool, arguments, "call");
        EXPECT_TRUE(this->responseTo("call").isEmpty()) << this->text(this->responseTo("call"));
        // Nothing acted on the late answer: no replacement, no hub kept, no patch.
        EXPECT_EQ(this->revision(), before);
        EXPECT_EQ(this->connectedSerial(), QString());
        if constexpr (TypeParam::logsRequests) {
            EXPECT_EQ(this->posts("/api/v1/apply-preset-patch"), 0);
            // Only what was sent before the prompt: no connect with confirmReplace, none after.
            EXPECT_EQ(this->posts("/api/v1/connect") - connectsBefore,
                      row.hubPresetDiffers ? 1 : 0);
        }
        EXPECT_TRUE(this->session.pendingPromptIds.isEmpty());
        EXPECT_TRUE(this->session.cancelledCalls.isEmpty());
        // The late answer is left for the main loop, which drops it as an answer to no one.
        QJsonObject late;
        ASSERT_TRUE(readClientMessage(*this->clientInput(), late));
        EXPECT_EQ(late.value("id"), QJsonValue(first + row.answeredPrompts));
        while (late.value("method") != QLatin1String("notifications/end-of-row"))
            ASSERT_TRUE(readClientMessage(*this->clientInput(), late));
    }
}

// Only a cancellation of the waiting call counts: others, and other
// notifications, are ignored as before.
TYPED_TEST_P(PromptWait, OtherCancellationsAreIgnored)
{
    const int before = this->revision();
    this->clientSays(this->cancellationOf("other"));
    this->clientSays(this->cancellationOf(1));       // the prompt's own id is not the call's
    this->clientSays(this->cancellationOf("call ")); // ids compare exactly
    this->clientSays(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
    this->clientSays(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":null}})");
    this->clientAccepts(1, "work_offline");
    const QJsonObject result = this->call("tolvane_preset_patch", this->patchArguments(), "call");
    EXPECT_FALSE(result.value("isError").toBool(true)) << this->text(result);
    this->expectPatches(before, 1);
}

// An outer call cancelled while a nested call's prompt waits: the nested call
// completes and is answered, the outer one ends unanswered without acting.
TYPED_TEST_P(PromptWait, CancellingTheOuterCallLetsTheNestedOneFinish)
{
    const int before = this->revision();
    this->clientSays(this->toolCallLine("inner", "tolvane_connect", QJsonObject()));
    this->clientSays(this->cancellationOf("outer"));
    this->clientAccepts(1, "work_offline"); // read by the inner wait: the outer call is gone
    this->clientAccepts(2, "cancel");
    this->clientEnds();
    this->call("tolvane_preset_patch", this->patchArguments(), "outer");
    EXPECT_TRUE(this->responseTo("outer").isEmpty()) << this->text(this->responseTo("outer"));
    this->expectPatches(before, 0);
    EXPECT_FALSE(this->session.stayOffline);
    const QJsonObject inner = this->responseTo("inner").value("result").toObject();
    EXPECT_EQ(inner.value("structuredContent").toObject().value("message").toString(),
              QStringLiteral("Connect was canceled before selecting a device."));
    EXPECT_TRUE(this->session.pendingPromptIds.isEmpty());
    EXPECT_TRUE(this->session.stashedResponses.isEmpty());
    EXPECT_TRUE(this->session.cancelledCalls.isEmpty());
}

REGISTER_TYPED_TEST_SUITE_P(PromptWait, ServesRequestsAndSkipsTheRest,
                            NestedPromptsAnsweredOutOfOrder,
                            NestedPromptsAnsweredInOrderAndLateAnswersDropped,
                            InitializeDuringAWaitKeepsIdsApart,
                            ACancelledCallEndsItsPromptAndIsNotAnswered,
                            OtherCancellationsAreIgnored,
                            CancellingTheOuterCallLetsTheNestedOneFinish);

// Subscriptions ------------------------------------------------------------------

template <class Side> class Subscriptions : public EditorCase<Side>
{
protected:
    QJsonObject subscribe(const QString& uri, const char* method = "resources/subscribe")
    {
        return this->send(QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(++nextId)
                          + R"(,"method":")" + method + R"(","params":{"uri":")" + uri.toUtf8()
                          + R"("}})");
    }
    int nextId = 1000;
};
TYPED_TEST_SUITE_P(Subscriptions);

TYPED_TEST_P(Subscriptions, ErrorsAndAnswers)
{
    const QString status = QStringLiteral("tolvane-mcp://status");
    const struct
    {
        const char* uri;
        const char* error;
    } rows[] = {
        {"tolvane-mcp://empty-preset", "Resource URI does not support subscriptions."},
        {"tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D",
         "Resource URI does not support subscriptions."},
        {"tolvane-mcp://nothing", "Unknown resource URI."},
        {"", "Unknown resource URI."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        for (const char* method : {"resources/subscribe", "resources/unsubscribe"}) {
            const QJsonObject error =
                this->subscribe(QString::fromUtf8(row.uri), method).value("error").toObject();
            EXPECT_EQ(error.value("code").toInt(), -32602);
            EXPECT_EQ(error.value("message").toString(), QString::fromUtf8(row.error));
            EXPECT_TRUE(error.value("data").isNull());
        }
    }
    EXPECT_FALSE(this->session.watcherRunning);
    // The methods answer the protocol's empty result (a strict client refuses
    // more); the tools carry the subscription object.
    EXPECT_EQ(this->subscribe(status).value("result").toObject(), QJsonObject());
    EXPECT_TRUE(this->session.watcherRunning);
    EXPECT_EQ(this->subscribe("tolvane-mcp://current-preset", "resources/unsubscribe")
                  .value("result")
                  .toObject(),
              QJsonObject());
    const QJsonObject tool = this->send(
        R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{)"
        R"("name":"tolvane_resources_subscribe","arguments":{"uri":"tolvane-mcp://status"}}})");
    EXPECT_EQ(tool.value("result").toObject().value("structuredContent").toObject(),
              (QJsonObject{{"uri", status}, {"subscribed", true}}));
    EXPECT_FALSE(tool.value("result").toObject().value("isError").toBool());
}

REGISTER_TYPED_TEST_SUITE_P(Subscriptions, ErrorsAndAnswers);
