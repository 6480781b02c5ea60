#pragma once

// The fake editor as one side of the cases that run against both editors
// (editor_cases.h): its hubs are device objects, and it logs what it was sent.

#include "case_hub.h"
#include "tool_call_fixture.h"

#include <QList>

class FakeEditorSide : public ToolCallFixture
{
public:
    static constexpr bool logsRequests = true;

protected:
    void plugHubs(const QList<CaseHub>& hubs)
    {
        QJsonArray devices;
        for (const CaseHub& hub : hubs)
            devices.append(QJsonObject{{"name", hub.name},
                                       {"serial", hub.serial},
                                       {"hardwareVersion", hub.hardwareVersion},
                                       {"firmwareVersion", hub.firmwareVersion},
                                       {"mode", "firmware"},
                                       {"deviceType", "tolvane"}});
        editor.setHubs(devices);
        plugged = hubs;
    }
    // The open document differs from every hub's preset, or equals it.
    void setHubPresetDiffers(bool differs) { editor.setHubPresetDiffers(differs); }
    void disconnectHub() { editor.setConnectedHub(QString()); }
    QString connectedSerial() { return editor.connectedHub(); }
    QString hubSerial(int index) { return plugged.at(index).serial; }
    int revision() { return editor.documentRevision(); }
    int posts(const QString& path) { return editor.countRequests("POST", path); }

    QList<CaseHub> plugged;
};
