#pragma once

// The update flows' window side, recorded: the boxes, the news dialogs
// asked for and the message entry's states.

#include "DocumentTestSupport.h"

#include "app/IUpdatesHost.h"

#include <QWidget>

#include <utility>
#include <vector>

class RecordingUpdatesHost : public IUpdatesHost
{
public:
    QWidget* mainWidget() override { return &parent; }
    EditorDialogs& dialogs() override { return boxes; }
    void showWhatsNew(WhatsNewScenario scenario, bool required) override
    {
        offers.push_back({scenario, required});
    }
    void latestMessageChanged(bool valid) override { messageStates.push_back(valid); }

    QWidget parent;
    ScriptedDialogs boxes;
    std::vector<std::pair<int, bool>> offers;
    std::vector<bool> messageStates;
};
