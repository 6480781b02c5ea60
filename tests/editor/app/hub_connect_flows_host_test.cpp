// The hub's connect and disconnect over a host that is not the window: the
// store prompts, the chooser and the boxes, the document's download and the
// probe events all go through the host, and the hub record follows the
// session.

#include "DocumentTestSupport.h"

#include "app/HubConnectFlows.h"
#include "app/IHubConnectFlowsHost.h"
#include "app/IUpdatesHost.h"
#include "app/UpdatesController.h"
#include "device/session/HubConnection.h"
#include "online/EditorTelemetry.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs connect and disconnect with a recording host and a fake hub in place of window and device.
// connectDevice() serves both directions: it connects when there is no session and disconnects
// when there is one. Either way the host's store prompt comes first, and its answer decides
// whether the flow goes on to change the session, the hub record and the document. The host
// implements two interfaces because the updates controller in the same rig needs one as well.
class FakeHost : public IHubConnectFlowsHost, public IUpdatesHost
{
public:
    QWidget* mainWidget() override { return &window; }
    EditorDialogs& dialogs() override { return boxes; }
    bool handleStoreScenario(StoreScenario scenario) override
    {
        // Recorded before the answer is given, so a refused prompt is listed too.
        prompts.push_back(scenario);
        return letGo;
    }
    void download() override { ++downloads; }
    void setPipelineModified(bool modified) override { modifiedMarks.push_back(modified); }
    void clearSessionProbeEvents() override { ++probeClears; }
    void clearMonitorTimestampBase() override { ++timestampClears; }
    void showWhatsNew(WhatsNewScenario, bool) override { ++newsShown; }
    void latestMessageChanged(bool) override {}

    QWidget window;
    ScriptedDialogs boxes;
    bool letGo = true;
    std::vector<StoreScenario> prompts;
    int downloads = 0;
    std::vector<bool> modifiedMarks;
    int probeClears = 0;
    int timestampClears = 0;
    int newsShown = 0;
};

// The flows over the fake host, a session as the window has it, and one
// fake hub on the connection's ports.
struct Rig
{
    Rig()
    {
        // The connection is built without an API and has to be given one before a test connects.
        connection.setCommApi(api);
        hub.attach(api);
    }
    ~Rig()
    {
        // Closes the session while the API and the hub still exist and the connection still holds
        // the API.
        session.disconnect();
        connection.resetCommApi(); // before the fake API goes
    }

    // Declared first so that it is destroyed last, after everything that talks through it.
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    FakeHost host;
    TolvaneSync session;
    HubConnection connection;
    EditorTelemetry telemetry;
    // This and the flows below take references to the members above, so they have to stay at the
    // end.
    UpdatesController updates{host, session, connection.target(), telemetry};
    HubConnectFlows flows{host, session, connection, updates, telemetry};
};

} // namespace

TEST(HubConnectFlowsHost, ConnectAndDisconnectAskTheHostAndKeepTheHubRecord)
{
    Rig rig;
    // Set before connecting, because the flow passes the hub's unsaved state on to the host during
    // the connect.
    rig.hub.setValue(HCV_MODIFIED, 1);
    rig.flows.connectDevice();

    EXPECT_EQ(rig.host.prompts, std::vector<StoreScenario>{STORE_CONNECT});
    ASSERT_TRUE(rig.host.boxes.shown.empty()) << rig.host.boxes.shown[0].text.toStdString();
    ASSERT_TRUE(rig.session.isFwConnected());
    // The serial is the one the rig gave its fake hub, so the record was filled from the hub
    // itself.
    EXPECT_EQ(rig.connection.target().serial.c_str(), std::string("TV-0000001"));
    EXPECT_FALSE(rig.connection.isConnectInProgress());
    EXPECT_EQ(rig.flows.lastSyncError(), 0);
    EXPECT_EQ(rig.host.downloads, 1) << "the document takes the hub's pipeline";
    EXPECT_EQ(rig.host.modifiedMarks, std::vector<bool>{true}) << "the hub's unsaved mark stays";
    EXPECT_EQ(rig.host.probeClears, 1);

    // Connect again is Disconnect.
    rig.flows.connectDevice();
    // The second call asks with the disconnect scenario, so the host can tell the two prompts
    // apart.
    EXPECT_EQ(rig.host.prompts, (std::vector<StoreScenario>{STORE_CONNECT, STORE_DISCONNECT}));
    EXPECT_EQ(rig.session.getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_TRUE(rig.connection.target().name.empty());
    EXPECT_EQ(rig.host.timestampClears, 1);
    EXPECT_EQ(rig.host.probeClears, 2);
    // The port must be closed as well, not just the session state reset.
    EXPECT_FALSE(rig.api.isOpen(rig.hub.handle()));
    // Unchanged, since a disconnect downloads nothing.
    EXPECT_EQ(rig.host.downloads, 1);
}

TEST(HubConnectFlowsHost, ACancelledStorePromptLeavesTheSessionAsItWas)
{
    Rig rig;
    rig.host.letGo = false;
    rig.flows.connectDevice();
    EXPECT_EQ(rig.host.prompts, std::vector<StoreScenario>{STORE_CONNECT});
    EXPECT_EQ(rig.session.getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    // A refusal comes before any clean-up, so the probe events stay.
    EXPECT_EQ(rig.host.probeClears, 0);
    EXPECT_TRUE(rig.host.boxes.shown.empty());

    rig.host.letGo = true;
    rig.flows.connectDevice();
    ASSERT_TRUE(rig.session.isFwConnected());
    // The same refusal with a live session: the session, the hub record and the timestamp base
    // must all survive it.
    rig.host.letGo = false;
    rig.flows.connectDevice();
    EXPECT_EQ(rig.host.prompts.back(), STORE_DISCONNECT);
    EXPECT_TRUE(rig.session.isFwConnected());
    EXPECT_EQ(rig.connection.target().serial.c_str(), std::string("TV-0000001"));
    EXPECT_EQ(rig.host.timestampClears, 0);
}

TEST(HubConnectFlowsHost, AHubOfOtherHardwareGetsTheHostsBoxAndNoPortStaysOpen)
{
    Rig rig;
    FakeHub::Profile p;
    p.hardware = fakewire::version(2, 0, 0);
    // The profile must be in place before the connect, which is when the hardware version is
    // checked.
    rig.hub.setProfile(p);
    rig.flows.connectDevice();

    ASSERT_EQ(rig.host.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.host.boxes.shown[0].title, QStringLiteral("Incompatible Hardware Version"));
    EXPECT_EQ(rig.session.getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_TRUE(rig.connection.target().name.empty());
    // The hub is turned away before the document is touched: no download and no modified mark.
    EXPECT_EQ(rig.host.downloads, 0);
    EXPECT_TRUE(rig.host.modifiedMarks.empty());
    // The handle is tested first, so isOpen() isn't asked about a port that has no handle.
    EXPECT_FALSE(rig.hub.handle() && rig.api.isOpen(rig.hub.handle()));
}
