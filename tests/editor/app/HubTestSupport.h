#pragma once
// A scripted editor window on a fake port API with one fake hub plugged in.
// The window gets its own API back before the fakes go, since its finder
// still points at the API it was given.

#include "DocumentTestSupport.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

// Connects a session straight to a fake hub's port, without the window's
// connect flow.
inline TolvaneSync::ConnectResult connectStraightTo(TolvaneSync& session, const FakeHub& hub)
{
    version_info_t hardware, firmware;
    HubComMode mode = HCM_APPLICATION;
    return session.connect(hardware, firmware, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(),
                           hub.port());
}

struct HubScriptedEditor : ScriptedEditor
{
    HubScriptedEditor()
    {
        window->hubConnection().setCommApi(api);
        hub.attach(api);
    }
    // A test that ended the window itself leaves nothing to undo here.
    ~HubScriptedEditor()
    {
        if (!window)
            return;
        window->session().disconnect();
        window->hubConnection().resetCommApi();
    }

    TolvaneSync& session() { return window->session(); }

    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
};
