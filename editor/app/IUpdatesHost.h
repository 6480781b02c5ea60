#pragma once

#include "online/TelemetryStats.h"

class EditorDialogs;
class QWidget;

// What the update check asks of the window it runs in.
class IUpdatesHost
{
public:
    virtual ~IUpdatesHost() = default;

    // The parent of the check's progress dialog, boxes and news dialogs.
    virtual QWidget* updatesParent() = 0;
    virtual EditorDialogs& dialogs() = 0;
    // An offer: the news dialog for that scenario, and what the user chose there.
    virtual void showWhatsNew(WhatsNewScenario scenario, bool required) = 0;
    // The maker's message was read again: its menu entry follows `valid`.
    virtual void latestMessageChanged(bool valid) = 0;
};
