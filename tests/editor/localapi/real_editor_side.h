#pragma once

// The offscreen main window as one side of the cases that run against both
// editors (tests/mcp_server/editor_cases.h): its hubs are fake hubs on its
// ports, and nothing logs the requests it serves.

#include "mcp_real_editor_fixture.h"

#include "tests/mcp_server/case_hub.h"

#include "document/PipelineModel.h"
#include "pipe_library/serial_num.h"
#include "tests/support/qtcore/qt_print.h"

#include <deque>

class RealEditorSide : public McpRealEditorFixture
{
public:
    static constexpr bool logsRequests = false;

protected:
    void SetUp() override
    {
        McpRealEditorFixture::SetUp();
        window->newDocument();
    }
    void TearDown() override
    {
        window->session().disconnect();
        unplugAll();
        McpRealEditorFixture::TearDown();
    }

    // Plugs one fake hub per entry in place of those before. A hub's
    // serial must be one the window can read; another text gets a made-up
    // valid one. Versions are the hub's own.
    void plugHubs(const QList<CaseHub>& hubs)
    {
        window->session().disconnect();
        unplugAll();
        for (int i = 0; i < hubs.size(); ++i) {
            QString serial = hubs[i].serial;
            if (!SerialNum::fromString(serial.toLatin1().constData()).isValid())
                serial = QStringLiteral("TV-%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            plugged.push_back(std::make_unique<FakeHub>(serial.toStdString()));
            plugged.back()->setName(hubs[i].name.toStdString());
            plugged.back()->attach(api);
            serials.append(serial);
        }
    }
    // A fresh hub's live preset is the new document's.
    void setHubPresetDiffers(bool differs)
    {
        if (differs)
            openPreset(R"({
  "$schema": "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
  "description": "Offline work",
  "rows": [{"rowType": "pipeline", "pipes": [{"type": "Input"}, {"type": "Output"}]}],
  "version": 1
})");
        else
            window->newDocument();
    }
    void disconnectHub() { window->session().disconnect(); }
    QString connectedSerial()
    {
        if (!window->session().isConnected())
            return QString();
        return QString::fromLatin1(window->targetDevice().serial.c_str());
    }
    QString hubSerial(int index) { return serials.at(index); }
    int revision() { return int(window->document()->version()); }

private:
    void unplugAll()
    {
        for (const auto& hub : plugged)
            hub->detach();
        plugged.clear();
        serials.clear();
    }
    std::deque<std::unique_ptr<FakeHub>> plugged;
    QStringList serials;
};
