#pragma once

#include "app/IEditorHost.h"

#include "online/TelemetryStats.h"

// What the update check asks of the window it runs in.
class IUpdatesHost : public IEditorHost
{
public:
    // An offer: the news dialog for that scenario, and what the user chose there.
    virtual void showWhatsNew(WhatsNewScenario scenario, bool required) = 0;
    // The maker's message was read again: its menu entry follows `valid`.
    virtual void latestMessageChanged(bool valid) = 0;
};
