// The main window's side of the updates: the menu entries, the news dialog
// and what its choice leads to (the check, the news and the message are
// UpdatesController's, the parameter database download is
// ParameterDatabaseUpdate's, the firmware flows FirmwareUpgradeFlows').
#include "app/tolvane_editor.h"
#include "app/UpdatesController.h"

#include "dialogs/WhatsNewDialog.h"
#include "foundation/UiHelpers.h"
#include "foundation/tvbrowser.h"
#include "online/EditorEventFactory.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include <tolvane_version.h>

#include <QMessageBox>
#include <QPointer>

namespace {

// Connects the update menu entries to the controllers and carries out what the user picks in the
// news dialog. showWhatsNew gets the news and the latest versions, lets the scenario decide
// whether to go on, records the firmware version and runs the dialog. A firmware choice goes to
// m_firmwareFlows; an editor choice first settles unsaved work, then opens the download address
// and closes the window.
QString appVersion() { return QStringLiteral(TOLVANE_VERSION); }

} // namespace

void tolvane_editor::setOnlineServices(const UpdateServiceConfig& updates,
                                       const CatalogDownloadConfig& catalog)
{
    m_updates.setService(updates);
    m_catalogUpdate.setSource(catalog);
}

void tolvane_editor::wireUpdateActions()
{
    connect(m_ui.actionCheckForUpdates, &QAction::triggered, this,
            &tolvane_editor::checkForUpdates);
    connect(m_ui.actionWhatsNew, &QAction::triggered, this,
            [this] { showWhatsNew(WHATS_NEW_MENU, false); });
    connect(m_ui.actionLatestMessage, &QAction::triggered, this,
            &tolvane_editor::showLatestMessage);
    connect(m_ui.actionUpdateParameterDatabase, &QAction::triggered, this,
            &tolvane_editor::updateParameterDatabase);
    // Greyed out for as long as a download runs, so the menu cannot start a second one on top of
    // it.
    connect(&m_catalogUpdate, &ParameterDatabaseUpdate::runningChanged,
            m_ui.actionUpdateParameterDatabase,
            [this](bool running) { m_ui.actionUpdateParameterDatabase->setEnabled(!running); });
    // The model takes in the new catalog first; the grid is then repainted, since its cells may
    // still show what was drawn before.
    connect(&m_catalogUpdate, &ParameterDatabaseUpdate::catalogInstalled, this, [this] {
        m_pipeModel->refreshParameterCatalog();
        m_ui.pipelineView->viewport()->update();
    });
    connect(m_ui.actionFlashFirmware, &QAction::triggered, this,
            [this] { m_firmwareFlows.flashFirmwareEx(); });
}

bool tolvane_editor::letUnsavedWorkGoForFirmware()
{
    // Asks the same questions as loading another preset; false, as after Cancel, means the unsaved
    // work has to stay.
    return handleStoreScenario(STORE_LOAD_OTHER_PRESET);
}

void tolvane_editor::latestMessageChanged(bool valid)
{
    m_ui.actionLatestMessage->setVisible(valid);
}

void tolvane_editor::checkForUpdates() { m_updates.internalCheckForUpdates(false); }

void tolvane_editor::checkFirmwareForUpdates()
{
    if (m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
        m_updates.checkFirmwareForUpdates(m_sync.getSoftwareVersion(), m_sync.getStatus());
}

void tolvane_editor::showLatestMessage() { m_updates.showLatestMessage(); }

// What the news dialog's choice leads to is the window's: the firmware flow,
// or closing for the editor's download.
void tolvane_editor::showWhatsNew(WhatsNewScenario scenario, bool required)
{
    bool builtInNewer = false;
    const NewsDocument chosen = m_updates.chooseNews(builtInNewer);

    // Read before writeLatestVersions below, so the scenario tests compare against the values from
    // before this call.
    QString firmwareVersion, editorVersion;
    m_updates.readLatestVersions(firmwareVersion, editorVersion);
    const bool application = m_hub.target().mode == HCM_APPLICATION;
    // Stays empty unless the hub runs its application, as the firmware version is only taken in
    // that mode.
    const QString deviceFirmware =
        application ? verToStr(version_info_t::fromValue(m_hub.target().firmwareVersion))
                    : QString();
    switch (scenario) {
    case WHATS_NEW_AUTOMATIC:
        // The automatic news stays away when the version read equals this build's own, and
        // returning here also leaves the recorded versions untouched.
        if (editorVersion == appVersion())
            return;
        break;
    case WHATS_NEW_RESERVED:
        // Stops only for a hub in application mode whose firmware differs from the version read;
        // in another mode the news goes on to be shown.
        if (application && deviceFirmware != firmwareVersion)
            return;
        break;
    default: break;
    }

    // Comes before the news is checked, so the version is recorded even when the error message
    // below ends the call.
    m_updates.writeLatestVersions(firmwareVersion);
    WhatsNewDialog dialog(this, m_telemetry);
    if (!chosen.IsObject()) {
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                               QStringLiteral("Couldn't get the Changelog data!"));
        return;
    }
    m_updates.takeLatestMessage(chosen);
    const latest_version_info_t info = parseNewsForLatestVersionInfo(chosen);
    // required counts only for a firmware update; with another scenario the dialog gets false
    // whatever the caller passed.
    dialog.populate(chosen, info, builtInNewer, deviceFirmware, scenario,
                    scenario == WHATS_NEW_FIRMWARE_UPDATE && required);
    const int result = m_dialogs->exec(dialog);
    if (result == WhatsNewDialog::RESULT_FIRMWARE) {
        // The target is read again, not reused from above, because the hub may have changed while
        // the dialog was open.
        const TolvaneFinder::Tolvane device = m_hub.target();
        const online_version_t offer = m_updates.latestVersion(UpdatesController::VT_FIRMWARE);
        m_firmwareFlows.performAutomaticFirmwareUpdate(device, offer);
        m_telemetry.track(
            EditorEventFactory::makeWhatsNewUpdateInitiated(WHATS_NEW_FIRMWARE_UPDATE, ""));
    } else if (result == WhatsNewDialog::RESULT_EDITOR) {
        // Cancel, or a file save that leaves the window modified, ends here with the window still
        // open and nothing tracked.
        if (!handleStoreScenario(STORE_CLOSE))
            return;
        m_skipStoreOnClose = true;
        m_telemetry.track(
            EditorEventFactory::makeWhatsNewUpdateInitiated(WHATS_NEW_EDITOR_UPDATE, ""));
        // The window closes once the browser was asked: closing the last
        // window first would end the application, and the request with it.
        // Only a web address leaves the editor, whatever the news says.
        const QUrl url(m_updates.latestVersion(UpdatesController::VT_EDITOR).url);
        if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
            close();
            return;
        }
        // The callback may run after the window is gone; the QPointer is null by then and close()
        // is skipped.
        const QPointer<tolvane_editor> window(this);
        tvbrowser::open(url, tvbrowser::capture(windowHandle()), [window](tvbrowser::Result) {
            if (window)
                window->close();
        });
    }
}

void tolvane_editor::updateParameterDatabase() { m_catalogUpdate.run(); }
