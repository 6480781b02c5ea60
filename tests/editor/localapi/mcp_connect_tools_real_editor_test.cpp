// tolvane-mcp's connect tool and the preset patch's hub preflight against the
// offscreen main window with a fake hub on its ports: the prompts the client
// answers, the states the window's connect gives, and what the window holds
// afterwards. The cases that need scripted editor answers, faults or the
// request log stay with the fake editor's tests.

#include "mcp_real_editor_fixture.h"

#include "document/PipelineModel.h"
#include "localapi/LocalApiHandOff.h"

namespace {

const char* const DIFFERENT_PRESET = R"({
  "$schema": "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
  "description": "Offline work",
  "rows": [
    {"rowType": "pipeline", "pipes": [
      {"type": "Input", "parameters": {"source": "USB A"}},
      {"type": "Transpose"},
      {"type": "Output"}]}
  ],
  "version": 1
})";

class McpConnectRealEditor : public McpRealEditorFixture
{
protected:
    void SetUp() override
    {
        McpRealEditorFixture::SetUp();
        hub.attach(api);
    }
    // Offline, a new client session, and a document that differs from the
    // hub's preset or a new one that matches it.
    void startCase(bool differs)
    {
        window->session().disconnect();
        newClientSession();
        if (differs)
            openPreset(DIFFERENT_PRESET);
        else
            window->newDocument();
    }
    bool connected() { return window->session().isConnected(); }
    QString description() { return window->document()->getDescription(); }
    QJsonObject patchDescription(const QString& value)
    {
        return call("tolvane_preset_patch",
                    QJsonObject{{"expectedRevision", revision()},
                                {"patch", QJsonArray{QJsonObject{{"op", "replace"},
                                                                 {"path", "/description"},
                                                                 {"value", value}}}}});
    }
};

} // namespace

TEST_F(McpConnectRealEditor, ConnectToolOutcomes)
{
    enum Answer { NoPrompt, Continue, Decline };
    const struct
    {
        const char* name;
        bool differs; // the open document differs from the hub's preset
        bool forms;   // the client can answer form prompts
        Answer answer;
        const char* state;     // expected payload state, or null
        const char* errorCode; // expected error code, or null
        bool connected;
    } cases[] = {
        {"equivalent preset", false, true, NoPrompt, "equivalent_applied", nullptr, true},
        {"replacement continued", true, true, Continue, "applied", nullptr, true},
        {"replacement declined", true, true, Decline, "connect_cancelled", nullptr, false},
        {"no forms to ask with", true, false, NoPrompt, nullptr, "connect_confirmation_required",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase(c.differs);
        const QString before = description();
        initialize(c.forms);
        if (c.answer == Continue)
            clientAccepts(1, "continue");
        if (c.answer == Decline)
            clientAnswers(1, QJsonObject{{"action", "decline"}});

        const QJsonObject result = call("tolvane_connect", QJsonObject{{"serial", "TV-0000001"}});
        const QJsonObject payload = structured(result);
        EXPECT_EQ(result.value("isError").toBool(), c.errorCode != nullptr) << text(result);
        if (c.state) {
            EXPECT_EQ(payload.value("state").toString(), QLatin1String(c.state)) << text(result);
        }
        if (c.errorCode) {
            EXPECT_EQ(payload.value("errorCode").toString(), QLatin1String(c.errorCode));
        }
        EXPECT_EQ(prompts().size(), c.answer == NoPrompt ? 0 : 1);
        EXPECT_EQ(connected(), c.connected);
        if (!c.connected) {
            EXPECT_EQ(description(), before) << "the offline document stays";
        }
    }

    // Once connected the tool says so and asks nothing.
    newClientSession();
    window->newDocument();
    initialize(true);
    ASSERT_EQ(structured(call("tolvane_connect", QJsonObject{{"serial", "TV-0000001"}}))
                  .value("state")
                  .toString(),
              QStringLiteral("equivalent_applied"));
    const QJsonObject again = structured(call("tolvane_connect"));
    EXPECT_EQ(again.value("state").toString(), QStringLiteral("already_connected"));
    EXPECT_EQ(again.value("currentDevice").toObject().value("serial").toString(),
              QStringLiteral("TV-0000001"));
    EXPECT_EQ(prompts().size(), 0);
}

// The patch's preflight with the fake hub chosen in the device prompt: the
// connect runs inside the patch's call, and neither it nor the patch may
// leave the window waiting for a user in a box or dialog. A replacement
// makes the client's revision stale, so the patch is refused and the hub's
// preset stays as it came.
TEST_F(McpConnectRealEditor, PatchPreflightWithTheHubChosen)
{
    enum Answer { NoPrompt, Continue, Decline };
    const struct
    {
        const char* name;
        bool differs;
        Answer replacement; // the answer to the replace prompt
        bool isError;
        const char* state; // expected payload state or error, or null
        bool connected;
        const char* description;
    } cases[] = {
        {"equivalent preset", false, NoPrompt, false, nullptr, true, "patched"},
        {"replacement continued", true, Continue, true, "Revision mismatch.", true, ""},
        {"replacement declined", true, Decline, false, "connect_cancelled", false, "Offline work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase(c.differs);
        const int shownBefore = int(dialogs->titles().size());
        initialize(true);
        clientAccepts(1, "serial:TV-0000001");
        if (c.replacement == Continue)
            clientAccepts(2, "continue");
        if (c.replacement == Decline)
            clientAnswers(2, QJsonObject{{"action", "decline"}});

        const QJsonObject result = patchDescription(QStringLiteral("patched"));
        const QJsonObject payload = structured(result);
        EXPECT_EQ(result.value("isError").toBool(), c.isError) << text(result);
        if (c.state) {
            EXPECT_EQ(payload.value(c.isError ? "error" : "state").toString(),
                      QLatin1String(c.state))
                << text(result);
        }
        EXPECT_EQ(prompts().size(), c.replacement == NoPrompt ? 1 : 2);
        EXPECT_EQ(connected(), c.connected);
        EXPECT_EQ(description(), QLatin1String(c.description));
        EXPECT_EQ(dialogs->titles().mid(shownBefore), QStringList()) << "no box nor dialog opens";

        if (!c.connected) {
            // The device list the preflight and later reads scan for must
            // not leave the hub we are not connected to holding its ports.
            readResource(QStringLiteral("tolvane-mcp://status"));
            EXPECT_FALSE(api.isOpen(hub.port().handle));
            EXPECT_FALSE(api.isOpen(hub.outputPort().handle));
        }
    }
}

// A hub lost while a patch goes out: the patch's answer must not wait in
// the window's "Sync Error" box; the lost session shows in the status.
TEST_F(McpConnectRealEditor, HubLostDuringAPatchOpensNoBox)
{
    const struct
    {
        const char* name;
        FakeHub::Fault fault;
    } cases[] = {
        {"error replies", FakeHub::Fault::Error},
        {"hub gone from the port list", FakeHub::Fault::Vanish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->session().disconnect();
        hub.clearFaults();
        newClientSession();
        window->newDocument();
        initialize(true);
        ASSERT_EQ(structured(call("tolvane_connect", QJsonObject{{"serial", "TV-0000001"}}))
                      .value("state")
                      .toString(),
                  QStringLiteral("equivalent_applied"));
        const int shownBefore = int(dialogs->titles().size());
        // The patch's own traffic fails; the session's monitor and ping,
        // which may run while the call travels, are a loss outside any call.
        FakeHub::FaultRule rule{c.fault, -1, -1};
        rule.when = [] { return LocalApiHandOff::inOperation(); };
        hub.addFault(rule);

        const QJsonObject result = patchDescription(QStringLiteral("lost"));
        EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
        EXPECT_EQ(description(), QStringLiteral("lost"));
        EXPECT_EQ(dialogs->titles().mid(shownBefore), QStringList());
        EXPECT_FALSE(connected());
        EXPECT_FALSE(readResource(QStringLiteral("tolvane-mcp://status"))
                         .value("editor")
                         .toObject()
                         .value("connected")
                         .toBool(true));
    }
}

// The hub unplugged while a connect waits for it: the scan that looks for
// it, the session's own connect, the user's answer to the replace prompt
// and either download end the call with one answer, leave the offline
// document and an idle session, open no box, and hold no port. The hub
// plugged in again connects.
TEST_F(McpConnectRealEditor, AHubVanishingDuringAConnectHasOneClearOutcome)
{
    enum When { Scan, SessionConnect, Download, ReplacePrompt, ConfirmedDownload };
    const struct
    {
        const char* name;
        When when;
        bool patch;            // the preset patch's preflight connects the hub its prompt chose
        const char* error;     // the start of the editor's error text
        const char* errorCode; // the editor's code, or null for none
    } cases[] = {
        {"during the scan", Scan, false, "Requested Tolvane device was not found.", nullptr},
        {"during the session's connect", SessionConnect, false,
         "Connecting to Tolvane failed! Error: ", "connect_error"},
        {"during the download", Download, false, "Downloaded pipeline verification failed!",
         "download_failed"},
        {"during the replace prompt", ReplacePrompt, false,
         "Requested Tolvane device was not found.", nullptr},
        {"during the download after the replacement was confirmed", ConfirmedDownload, false,
         "Downloaded pipeline verification failed!", "download_failed"},
        {"during the replace prompt of a patch", ReplacePrompt, true,
         "Requested Tolvane device was not found.", nullptr},
        {"during the download of a patch's connect", Download, true,
         "Downloaded pipeline verification failed!", "download_failed"},
    };
    const FakeHub::FaultRule goneAtAPipelineRead{FakeHub::Fault::Vanish, 7, 1, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->session().disconnect();
        hub.detach();
        hub.clearFaults();
        hub.attach(api);
        newClientSession();
        openPreset(DIFFERENT_PRESET);
        const int revisionBefore = revision();
        const QString fileBefore = window->fileName();
        const int shownBefore = int(dialogs->titles().size());
        initialize(true);
        if (c.when == Scan) {
            hub.addFault({FakeHub::Fault::Vanish, -1, 1, 0, 0});
        } else if (c.when == SessionConnect) {
            // A scan asks what the connect's scan asks; the session's
            // third request then finds the hub gone.
            const size_t before = hub.requests().size();
            {
                TolvaneFinder finder(api);
                finder.scan(true);
                api.close(hub.handle());
            }
            const int scan = int(hub.requests().size() - before);
            hub.addFault({FakeHub::Fault::Vanish, -1, 1, 0, scan + 2});
        } else if (c.when == Download) {
            hub.addFault(goneAtAPipelineRead);
        }
        const int replacePrompt = c.patch ? 2 : 1;
        if (c.patch)
            clientAccepts(1, "serial:TV-0000001");
        if (c.when == ReplacePrompt || c.when == ConfirmedDownload) {
            onPrompt(replacePrompt, [this, c, goneAtAPipelineRead, replacePrompt] {
                // The unconfirmed connect was undone: no port held while the user decides.
                EXPECT_FALSE(api.isOpen(hub.handle()));
                EXPECT_FALSE(connected());
                if (c.when == ReplacePrompt)
                    hub.detach();
                else
                    hub.addFault(goneAtAPipelineRead);
                clientAccepts(replacePrompt, "continue");
            });
        }

        const QJsonObject result =
            c.patch ? patchDescription(QStringLiteral("patched"))
                    : call("tolvane_connect", QJsonObject{{"serial", "TV-0000001"}});
        const QJsonObject payload = structured(result);
        EXPECT_TRUE(result.value("isError").toBool()) << text(result);
        EXPECT_TRUE(payload.value("error").toString().startsWith(QLatin1String(c.error)))
            << text(result);
        EXPECT_EQ(payload.value("errorCode").toString(),
                  QLatin1String(c.errorCode ? c.errorCode : ""));
        EXPECT_EQ(prompts().size(), (c.when >= ReplacePrompt ? 1 : 0) + (c.patch ? 1 : 0));
        EXPECT_EQ(description(), QStringLiteral("Offline work")) << "the document stays";
        EXPECT_EQ(revision(), revisionBefore);
        EXPECT_EQ(window->fileName(), fileBefore);
        EXPECT_FALSE(connected());
        EXPECT_EQ(window->session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        EXPECT_TRUE(window->targetDevice().name.empty());
        EXPECT_EQ(dialogs->titles().mid(shownBefore), QStringList()) << "no box nor dialog opens";
        const QJsonObject status =
            readResource(QStringLiteral("tolvane-mcp://status")).value("editor").toObject();
        EXPECT_FALSE(status.value("connected").toBool(true));
        EXPECT_FALSE(status.value("connectInProgress").toBool(true));

        // Plugged in again, the hub connects, and then only the session holds its port.
        hub.detach();
        hub.clearFaults();
        hub.attach(api);
        newClientSession();
        initialize(true);
        clientAccepts(1, "continue");
        EXPECT_EQ(structured(call("tolvane_connect", QJsonObject{{"serial", "TV-0000001"}}))
                      .value("state")
                      .toString(),
                  QStringLiteral("applied"));
        EXPECT_TRUE(connected());
        window->session().disconnect();
        EXPECT_FALSE(api.isOpen(hub.handle())) << "no port left open";
    }
}
