// The hub operations over a host that is not the window, against a fake
// hub: what a connect asks of its host on each outcome (the window's
// connect and disconnect, its holds released, its final step taken once),
// and the busy answers while a firmware operation runs.

#include "localapi/LocalApiHubOperations.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"
#include "tests/support/document/local_api_document_support.h"

namespace {

class HubHost : public ILocalApiHost
{
public:
    HubHost(PipelineModel& doc, IPipeNameProvider& names) : doc(doc), names(names)
    {
        hub.attach(api);
    }
    ~HubHost() override { sync.disconnect(); }

    PipelineModel* document() const override { return &doc; }
    TolvaneSync& session() override { return sync; }
    DocumentState localApiDocumentState() const override
    {
        DocumentState state;
        state.unsavedWork = unsavedWork;
        return state;
    }
    IPipeNameProvider& localApiNames() override { return names; }
    ILiveDeviceInfo* localApiDeviceInfo() override { return nullptr; }
    TolvaneFinder& finder() override { return hubFinder; }
    const TolvaneFinder::Tolvane& targetDevice() const override { return target; }
    void forgetTargetDevice() override { target = TolvaneFinder::Tolvane(); }
    bool isConnectInProgress() const override { return false; }
    bool isFirmwareOperationRunning() const override { return firmwareRunning; }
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
    int lastSyncError() const override { return 0; }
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
    QModelIndex localApiSelection() const override { return {}; }

    PipelineModel& doc;
    IPipeNameProvider& names;
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    TolvaneSync sync;
    TolvaneFinder hubFinder{api};
    TolvaneFinder::Tolvane target;
    bool unsavedWork = true;
    bool firmwareRunning = false;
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
