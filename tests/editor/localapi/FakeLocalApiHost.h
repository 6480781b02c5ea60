/*
 * Answers the operations' questions from plain public members, which a test sets directly. A
 * getter hands out the member as it stands at the moment of the call, so a test can change the
 * file name or the selection between two operations without building a new host. The two calls
 * that would reach a hub record a test failure, and the hold and finalize calls have no effect.
 */
#pragma once
// A host of the local API's operations that is not the window: a document
// (or none), names, a session over a fake port and the state the window
// would give; connecting or disconnecting a hub fails the test.

#include "localapi/ILocalApiHost.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/document/local_api_document_support.h"

class FakeLocalApiHost : public ILocalApiHost
{
public:
    FakeLocalApiHost(PipelineModel* doc, IPipeNameProvider& names) : doc(doc), names(names) {}

    PipelineModel* document() const override { return doc; }
    TolvaneSync& session() override { return sync; }
    DocumentState localApiDocumentState() const override { return state; }
    IPipeNameProvider& localApiNames() override { return names; }
    ILiveDeviceInfo* localApiDeviceInfo() override { return nullptr; }
    TolvaneFinder& finder() override { return hubFinder; }
    const TolvaneFinder::Tolvane& targetDevice() const override { return target; }
    void forgetTargetDevice() override { target = TolvaneFinder::Tolvane(); }
    bool isConnectInProgress() const override { return connectInProgress; }
    bool isFirmwareOperationRunning() const override { return firmwareRunning; }
    TolvaneSync::ConnectResult connectToLocalApiDevice(const TolvaneFinder::Tolvane&,
                                                       TolvaneSync::ConnectPurpose, bool,
                                                       version_info_t&, version_info_t&,
                                                       HubComMode&) override
    {
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned and the operation under test runs on to its end.
        ADD_FAILURE() << "these operations connect no hub";
        return TolvaneSync::CONNECT_OK;
    }
    int lastSyncError() const override { return 0; }
    void disconnectLocalApiDevice(bool) override { ADD_FAILURE() << "nor disconnect one"; }
    void holdDeviceFlow(bool) override {}
    bool holdModifiedMarks(bool) override { return false; }
    void finalizeLocalApiConnectedPresetState() override {}
    QModelIndex localApiSelection() const override { return selection; }

    // Borrowed, as is `names`: both must outlive the host. Null stands for a host without a
    // document.
    PipelineModel* doc;
    IPipeNameProvider& names;
    FakeCommAPI api;
    TolvaneSync sync;
    // Built over `api`. Members are initialized in the order of their declaration, so `api` has to
    // stay above this line.
    TolvaneFinder hubFinder{api};
    TolvaneFinder::Tolvane target;
    DocumentState state;
    QModelIndex selection;
    bool connectInProgress = false;
    bool firmwareRunning = false;
};
