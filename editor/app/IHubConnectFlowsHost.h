#pragma once

#include "app/IEditorHost.h"
#include "app/StoreScenario.h"

// What the hub's connect and disconnect ask of the main window: the prompt
// for unsaved work, the document that takes the hub's pipeline, and the
// probe events a new or ended session leaves behind.
class IHubConnectFlowsHost : public IEditorHost
{
public:
    // Asks whether unsaved work may go; false when the user cancelled.
    virtual bool handleStoreScenario(StoreScenario scenario) = 0;
    // The document takes the hub's live pipeline, then its modified mark.
    virtual void download() = 0;
    virtual void setPipelineModified(bool modified) = 0;
    // The probe history and the monitor's events of the session before.
    virtual void clearSessionProbeEvents() = 0;
    // The monitor's timestamps no longer count from a probe selection.
    virtual void clearMonitorTimestampBase() = 0;
};
