/*
 * Runs a hub session from the user's choice to its end. `connectDevice` disconnects when a session
 * exists; otherwise it picks a hub, connects through `connectToLocalApiDevice`, reacts to the
 * result and then decides whether the session stays. The session, the finder's connected hub and
 * the target in `HubConnection` describe the same hub, so both connect and disconnect update them
 * together. The session's status, and not just the connect result, steers the later steps, because
 * a version mismatch can leave the session connected.
 */
#include "app/HubConnectFlows.h"

#include "app/EditorDialogs.h"
#include "app/IHubConnectFlowsHost.h"
#include "app/UpdatesController.h"
#include "device/session/HubConnection.h"
#include "dialogs/TolvaneSelectDialog.h"
#include "foundation/UiHelpers.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"

#include <QMessageBox>

HubConnectFlows::HubConnectFlows(IHubConnectFlowsHost& host, TolvaneSync& session,
                                 HubConnection& hub, UpdatesController& updates,
                                 EditorTelemetry& telemetry)
    : m_host(host), m_sync(session), m_hub(hub), m_updates(updates), m_telemetry(telemetry)
{}

void HubConnectFlows::connectDevice()
{
    // Every status but not connected counts as a session here, so a hub that is only partly usable
    // is disconnected too, never connected a second time.
    if (m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED) {
        if (m_host.handleStoreScenario(STORE_DISCONNECT))
            disconnectLocalApiDevice(true);
        return;
    }
    if (!m_host.handleStoreScenario(STORE_CONNECT))
        return;

    TolvaneSelectDialog chooser(m_host.mainWidget(), m_hub.finder(), m_hub.commApi(), std::string(),
                                true);
    TolvaneFinder::Tolvane target;
    // With a single hub the chooser has already chosen it and is not shown.
    if (!chooser.getDevice(target)
        && (m_host.dialogs().exec(chooser) != QDialog::Accepted || !chooser.getDevice(target)))
        return;

    // Filled in by the connect. `firmware` keeps the version found at that moment, which the
    // mismatch handling further down compares with the session's current one.
    version_info_t hardware, firmware;
    HubComMode mode = HCM_APPLICATION;
    const TolvaneSync::ConnectResult result = connectToLocalApiDevice(
        target, TolvaneSync::PURPOSE_NORMAL, true, hardware, firmware, mode);
    switch (result) {
    case TolvaneSync::CONNECT_OK:
        m_updates.writeLatestVersions(verToStr(firmware));
        if (m_updates.isAutomaticCheckOn()
            && m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
            m_updates.checkFirmwareForUpdates(m_sync.getSoftwareVersion(), m_sync.getStatus());
        break;
    case TolvaneSync::CONNECT_API_MISMATCH: {
        // A newer release of what the hub runs is offered as a required
        // update; without one only the warning is left.
        const UpdatesController::version_type_e kind = mode == HCM_APPLICATION
                                                           ? UpdatesController::VT_FIRMWARE
                                                           : UpdatesController::VT_BOOTLOADER;
        const QString running = verToStr(firmware);
        // The warning appears in two cases: there is no update to show, or `showUpdateInfo`
        // returned false. The second call is skipped when the first says no.
        if (!m_updates.shouldShowUpdateInfo(running, kind)
            || !m_updates.showUpdateInfo(running, kind, false, true))
            m_host.dialogs().showMessage(
                m_host.mainWidget(), QMessageBox::Warning, QStringLiteral("Incompatible Version"),
                QStringLiteral("The Editor is incompatible with the Firmware "
                               "running on the device. Check for updates at ")
                    + UpdatesController::productLink());
        break;
    }
    case TolvaneSync::CONNECT_UNSUPPORTED_HARDWARE:
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Warning,
            QStringLiteral("Incompatible Hardware Version"),
            QStringLiteral("The Editor is incompatible with the Hardware version "
                           "of the device. Check ")
                + UpdatesController::productLink() + QStringLiteral(" for more information."));
        break;
    // Any other result ends here. The number shown is the last one passed to `noteSyncError` since
    // this connect began, or 0 if none was.
    default:
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Connecting to Tolvane failed! Error: %1").arg(m_lastSyncError));
        break;
    }
    // Forgetting the target does not affect the port cleanup at the end, which works on the local
    // `target`.
    if (result != TolvaneSync::CONNECT_OK)
        m_hub.forgetTarget();

    if (m_sync.getStatus() == TolvaneSync::STATUS_CONNECTED) {
        // After a mismatch the session is kept only if the hub's version has changed since the
        // connect and its purpose is normal. For example, 1.2 found at connect and 1.3 reported
        // now goes on to the download; 1.2 both times disconnects.
        bool goOn = result == TolvaneSync::CONNECT_OK;
        if (result == TolvaneSync::CONNECT_API_MISMATCH)
            goOn = m_sync.getSoftwareVersion().compare(firmware) != 0
                   && m_sync.getConnectPurpose() == TolvaneSync::PURPOSE_NORMAL;
        if (goOn) {
            // Read before the download and put back after it, so the document's mark reflects the
            // hub's state and not the act of loading.
            const bool modified = m_sync.isModified();
            m_host.download();
            m_host.setPipelineModified(modified);
        } else {
            m_sync.disconnect();
        }
    }
    // A connect that did not hold leaves no port of the chosen hub open.
    if (m_sync.getStatus() == TolvaneSync::STATUS_NOT_CONNECTED)
        for (const CommHandle& port : {target.input, target.output})
            if (port.isUsable() && port.api->isOpen(port.handle))
                port.api->close(port.handle);
}

TolvaneSync::ConnectResult HubConnectFlows::connectToLocalApiDevice(
    const TolvaneFinder::Tolvane& hub, TolvaneSync::ConnectPurpose purpose, bool telemetry,
    version_info_t& hardware, version_info_t& firmware, HubComMode& mode)
{
    // The target and the in-progress flag are set before the session starts connecting, so code
    // that runs during the connect sees both. The flag is cleared on the single way out; an early
    // return added in between would leave it set.
    m_hub.setTarget(hub);
    m_hub.setConnectInProgress(true);
    // Reset so that an error reported after this attempt cannot stem from an earlier one.
    m_lastSyncError = 0;
    m_hub.finder().clearConnectedHub();
    const TolvaneSync::ConnectResult result =
        m_sync.connect(hardware, firmware, mode, purpose, hub.input, hub.output);
    // While the session holds the hub, scans leave its ports alone.
    if (m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
        m_hub.finder().setConnectedHub(hub);
    // Failed attempts are tracked as well, with the result and whatever versions and mode the
    // connect left in the output arguments.
    if (telemetry && m_telemetry.isInitialized() && m_telemetry.isEnabled())
        m_telemetry.track(EditorEventFactory::makeConnect(hub.serial.c_str(), result, hardware,
                                                          firmware, mode, purpose));
    m_host.clearSessionProbeEvents();
    m_hub.setConnectInProgress(false);
    return result;
}

void HubConnectFlows::disconnectLocalApiDevice(bool telemetry)
{
    // The probe selection is reset while the session is still up, ahead of the disconnect.
    m_sync.setProbedPipeId(0, 0);
    m_host.clearMonitorTimestampBase();
    // Copied before the disconnect because the event is sent only after the session has ended.
    // Without a valid serial number no event is sent.
    const SerialNum serial = m_sync.getSerialNum();
    m_sync.disconnect();
    m_hub.finder().clearConnectedHub();
    m_host.clearSessionProbeEvents();
    if (telemetry && serial.isValid() && m_telemetry.isInitialized() && m_telemetry.isEnabled())
        m_telemetry.track(EditorEventFactory::makeDisconnect(serial.c_str()));
    m_hub.forgetTarget();
}
