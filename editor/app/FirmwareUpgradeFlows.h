#pragma once

#include "app/UpdatesController.h"
#include "device/protocol/tolvane_finder.h"

#include <QByteArray>
#include <QString>

class EditorTelemetry;
class IFirmwareFlowsHost;
class ITolvaneMemoryHandler;
class TolvaneSync;

// The firmware flows: an upgrade from a file through the flasher (backup,
// erase, write, restore), a file written straight into a hub in its update
// mode, and the download of the release the news offers. They count
// themselves while they run, for the local API's busy answers.
class FirmwareUpgradeFlows
{
public:
    using online_version_t = UpdatesController::online_version_t;

    // The session and the hub record are the window's; `memory` backs the
    // hub up and restores it around an upgrade.
    FirmwareUpgradeFlows(IFirmwareFlowsHost& host, TolvaneSync& session,
                         const TolvaneFinder::Tolvane& target, EditorTelemetry& telemetry,
                         ITolvaneMemoryHandler& memory);

    // Flash Firmware: a file through the flasher, or straight into a hub in
    // its update mode.
    void flashFirmwareEx();
    // A file written into a hub in its update mode.
    void flashFirmware();
    // The checked image of a file, empty (and reported) when it fails.
    QByteArray readFirmwareFile(const QString& path);
    void doFlashFirmware(const QString& path);
    bool eraseFirmware();
    // Downloads an offered release, checks its digest and flashes it.
    void performAutomaticFirmwareUpdate(const TolvaneFinder::Tolvane& device,
                                        const online_version_t& version);

    // An erase or flash is under way (its waits run the event loop).
    bool isRunning() const { return m_running > 0; }
    // Holds the count up, for tests of the busy answers.
    void setRunningForTesting(bool on) { m_running += on ? 1 : -1; }

private:
    IFirmwareFlowsHost& m_host;
    TolvaneSync& m_session;
    const TolvaneFinder::Tolvane& m_target;
    EditorTelemetry& m_telemetry;
    ITolvaneMemoryHandler& m_memory;
    int m_running = 0;
};
