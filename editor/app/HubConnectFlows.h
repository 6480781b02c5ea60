#pragma once

#include "device/protocol/tolvane_finder.h"
#include "device/session/Synchronization.h"

class EditorTelemetry;
class HubConnection;
class IHubConnectFlowsHost;
class UpdatesController;

// The hub's connect and disconnect: Connect's chooser, the connect and what
// its result leads to (the update check, the incompatibility boxes, the
// document that takes the hub's pipeline), and the disconnect. The local
// API connects and disconnects through the same two steps.
class HubConnectFlows
{
public:
    // The session, the hub connection and the update check are the window's.
    HubConnectFlows(IHubConnectFlowsHost& host, TolvaneSync& session, HubConnection& hub,
                    UpdatesController& updates, EditorTelemetry& telemetry);

    // Connect or Disconnect, whichever the session's status offers.
    void connectDevice();
    // Connects the session to `hub`, which becomes the target; the probe
    // history of the session before goes.
    TolvaneSync::ConnectResult connectToLocalApiDevice(const TolvaneFinder::Tolvane& hub,
                                                       TolvaneSync::ConnectPurpose purpose,
                                                       bool telemetry, version_info_t& hardware,
                                                       version_info_t& firmware, HubComMode& mode);
    void disconnectLocalApiDevice(bool telemetry);

    // The code of the session's last sync error; a connect starts from 0.
    int lastSyncError() const { return m_lastSyncError; }
    void noteSyncError(int error) { m_lastSyncError = error; }

private:
    IHubConnectFlowsHost& m_host;
    TolvaneSync& m_sync;
    HubConnection& m_hub;
    UpdatesController& m_updates;
    EditorTelemetry& m_telemetry;
    int m_lastSyncError = 0;
};
