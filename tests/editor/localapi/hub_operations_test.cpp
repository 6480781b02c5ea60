// The hub operations over a host that is not the window, against a fake
// hub: what a connect asks of its host on each outcome (the window's
// connect and disconnect, its holds released, its final step taken once),
// and the busy answers while a firmware operation runs.

#include "FakeLocalApiHost.h"

#include "localapi/LocalApiHubOperations.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"
#include "tests/support/document/local_api_document_support.h"

namespace {

// The window's hub side over a fake hub on the host's port: its connect and
// disconnect, its holds and its final step, each counted.
class HubHost : public FakeLocalApiHost
{
public:
    HubHost(PipelineModel& doc, IPipeNameProvider& names) : FakeLocalApiHost(&doc, names)
    {
        hub.attach(api);
        state.unsavedWork = true;
    }
    ~HubHost() override { sync.disconnect(); }

    TolvaneSync::ConnectResult connectToLocalApiDevice(const TolvaneFinder::Tolvane& device,
                                                       TolvaneSync::ConnectPurpose purpose, bool,
                                                       version_info_t& hardware,
                                                       version_info_t& firmware,
                                                       HubComMode& mode) override
    {
        ++connects;
        target = device;
        return sync.connect(hardware, firmware, mode, purpose, device.input, device.output);
    }
    void disconnectLocalApiDevice(bool) override
    {
        ++disconnects;
        sync.disconnect();
        target = TolvaneFinder::Tolvane();
    }
    void holdDeviceFlow(bool held) override { flows += held ? 1 : -1; }
    bool holdModifiedMarks(bool held) override
    {
        const bool was = marksHeld;
        marksHeld = held;
        return was;
    }
    void finalizeLocalApiConnectedPresetState() override { ++finalized; }

    FakeHub hub{"TV-0000001"};
    bool marksHeld = false;
    int flows = 0;
    int connects = 0;
    int disconnects = 0;
    int finalized = 0;
};

class LocalApiHubOperationsTest : public LocalApiDocumentTest
{
protected:
    QJsonObject connect(bool confirmReplace, int& status)
    {
        status = 200;
        return LocalApiHubOperations(host).applyLocalApiConnect(
            QJsonObject{{"serial", "TV-0000001"}, {"confirmReplace", confirmReplace}}, status);
    }

    HubHost host{doc, names};
};

} // namespace

TEST_F(LocalApiHubOperationsTest, EachConnectOutcomeReleasesTheHostsHolds)
{
    buildSmallPreset();
    int status = 0;
    QJsonObject answer = connect(false, status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("confirmation_required"));
    EXPECT_EQ(host.connects, 1);
    EXPECT_EQ(host.disconnects, 1) << "the hub is let go again";
    EXPECT_EQ(host.finalized, 0);
    EXPECT_EQ(host.flows, 0);
    EXPECT_FALSE(host.marksHeld);

    answer = connect(true, status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("applied"));
    EXPECT_TRUE(answer.value("documentSnapshot").isObject());
    EXPECT_EQ(host.connects, 2);
    EXPECT_EQ(host.disconnects, 1);
    EXPECT_EQ(host.finalized, 1);
    EXPECT_EQ(host.flows, 0);
    EXPECT_FALSE(host.marksHeld);
    EXPECT_TRUE(host.sync.isConnected());
}

TEST_F(LocalApiHubOperationsTest, WhileAFirmwareOperationRunsTheHubIsLeftAlone)
{
    host.firmwareRunning = true;
    const size_t traffic = host.hub.requests().size();
    int status = 200;
    EXPECT_EQ(connect(true, status).value("errorCode").toString(), QStringLiteral("busy"));
    EXPECT_EQ(status, 409);
    status = 200;
    LocalApiHubOperations(host).buildLocalApiConnectAssessment(
        QJsonObject{{"serial", "TV-0000001"}}, status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(LocalApiHubOperations(host).buildLocalApiAvailableDevices().value("deviceCount"),
              QJsonValue(0));
    EXPECT_EQ(host.connects, 0);
    EXPECT_EQ(host.hub.requests().size(), traffic) << "no scan reached the hub";
}
