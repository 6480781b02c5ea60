// The main window's side of the updates: the menu entries, the news dialog
// and what its choice leads to (the check, the news and the message are
// UpdatesController's; the firmware flows are in tolvane_editor_firmware.cpp),
// and the parameter database download. Every wait runs the event loop behind
// a progress dialog; a download the user gave up on is discarded, never
// waited for.
#include "app/tolvane_editor.h"
#include "app/UpdatesController.h"

#include "dialogs/WhatsNewDialog.h"
#include "foundation/EditorApp.h"
#include "foundation/ProgressDialogs.h"
#include "foundation/UiHelpers.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "foundation/tvbrowser.h"
#include "online/EditorEventFactory.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include <tolvane_version.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUuid>

namespace {

const Qt::WindowFlags kProgressFlags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

QString appVersion() { return QStringLiteral(TOLVANE_VERSION); }

} // namespace

void tolvane_editor::setOnlineServices(const UpdateServiceConfig& updates,
                                       const CatalogDownloadConfig& catalog)
{
    m_updates->setService(updates);
    m_catalogSource = catalog;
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
    connect(m_ui.actionFlashFirmware, &QAction::triggered, this, &tolvane_editor::flashFirmwareEx);
}

void tolvane_editor::latestMessageChanged(bool valid)
{
    m_ui.actionLatestMessage->setVisible(valid);
}

void tolvane_editor::checkForUpdates() { m_updates->internalCheckForUpdates(false); }

void tolvane_editor::checkFirmwareForUpdates()
{
    if (m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
        m_updates->checkFirmwareForUpdates(m_sync.getSoftwareVersion(), m_sync.getStatus());
}

void tolvane_editor::showLatestMessage() { m_updates->showLatestMessage(); }

// What the news dialog's choice leads to is the window's: the firmware flow,
// or closing for the editor's download.
void tolvane_editor::showWhatsNew(WhatsNewScenario scenario, bool required)
{
    bool builtInNewer = false;
    const NewsDocument chosen = m_updates->chooseNews(builtInNewer);

    QString firmwareVersion, editorVersion;
    m_updates->readLatestVersions(firmwareVersion, editorVersion);
    const bool application = m_targetDevice.mode == HCM_APPLICATION;
    const QString deviceFirmware =
        application ? verToStr(version_info_t::fromValue(m_targetDevice.firmwareVersion))
                    : QString();
    switch (scenario) {
    case WHATS_NEW_AUTOMATIC:
        if (editorVersion == appVersion())
            return;
        break;
    case WHATS_NEW_RESERVED:
        if (application && deviceFirmware != firmwareVersion)
            return;
        break;
    default: break;
    }

    m_updates->writeLatestVersions(firmwareVersion);
    WhatsNewDialog dialog(this, m_telemetry);
    if (!chosen.IsObject()) {
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                               QStringLiteral("Couldn't get the Changelog data!"));
        return;
    }
    m_updates->takeLatestMessage(chosen);
    const latest_version_info_t info = parseNewsForLatestVersionInfo(chosen);
    dialog.populate(chosen, info, builtInNewer, deviceFirmware, scenario,
                    scenario == WHATS_NEW_FIRMWARE_UPDATE && required);
    const int result = m_dialogs->exec(dialog);
    if (result == WhatsNewDialog::RESULT_FIRMWARE) {
        const TolvaneFinder::Tolvane device = m_targetDevice;
        const online_version_t offer = m_updates->latestVersion(UpdatesController::VT_FIRMWARE);
        performAutomaticFirmwareUpdate(device, offer);
        m_telemetry.track(
            EditorEventFactory::makeWhatsNewUpdateInitiated(WHATS_NEW_FIRMWARE_UPDATE, ""));
    } else if (result == WhatsNewDialog::RESULT_EDITOR) {
        if (!handleStoreScenario(STORE_CLOSE))
            return;
        m_skipStoreOnClose = true;
        m_telemetry.track(
            EditorEventFactory::makeWhatsNewUpdateInitiated(WHATS_NEW_EDITOR_UPDATE, ""));
        // The window closes once the browser was asked: closing the last
        // window first would end the application, and the request with it.
        // Only a web address leaves the editor, whatever the news says.
        const QUrl url(m_updates->latestVersion(UpdatesController::VT_EDITOR).url);
        if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
            close();
            return;
        }
        const QPointer<tolvane_editor> window(this);
        tvbrowser::open(url, tvbrowser::capture(windowHandle()), [window](tvbrowser::Result) {
            if (window)
                window->close();
        });
    }
}

// The parameter database ----------------------------------------------------------

void tolvane_editor::updateParameterDatabase()
{
    const QString title = tr("Update CC NRPN Database");
    if (!m_catalogSource.isConfigured()) {
        m_dialogs->showMessage(this, QMessageBox::Information, title,
                               tr("No source of CC NRPN definitions is set in this build. Your "
                                  "current definitions have not changed."));
        return;
    }
    const auto telemetryOn = [this] {
        return m_telemetry.isInitialized() && m_telemetry.isEnabled();
    };
    const bool tracking = telemetryOn();
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString currentPath = ParameterCatalog::defaultDatabasePath();
    const QDateTime currentRelease = ParameterCatalogStorage::releaseDate(currentPath);
    QDateTime newRelease;
    QElapsedTimer clock;
    clock.start();
    if (tracking)
        m_telemetry.track(
            EditorEventFactory::makeParameterDatabaseUpdateStart(runId, currentRelease));

    SizedProgressDialog dialog(tr("Checking CC NRPN definitions..."), tr("Cancel"), 0, 100, this,
                               kProgressFlags);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);

    auto* task = new WebGetTask(m_catalogSource.downloadUrl(), nullptr);
    task->m_catalogDownload = true;
    task->m_maxSize = ParameterCatalogStorage::MAX_DATABASE_SIZE;
    task->m_localTimestamp = currentRelease;
    QEventLoop loop;
    bool canceled = false;
    bool settingValue = false;
    connect(task, &WebGetTask::finished, &loop, &QEventLoop::quit);
    connect(task, &WebGetTask::progressMaximumChanged, &dialog, [&](int maximum) {
        dialog.setLabelText(tr("Downloading CC NRPN definitions..."));
        dialog.setMaximum(maximum);
    });
    // Setting a value runs events, so a later value can arrive meanwhile:
    // it is only a hint and is dropped.
    connect(task, &WebGetTask::progressChanged, &dialog, [&](int value) {
        if (settingValue)
            return;
        settingValue = true;
        dialog.setValue(value);
        settingValue = false;
    });
    connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        canceled = true;
        task->cancel();
        loop.quit();
    });

    m_ui.actionUpdateParameterDatabase->setEnabled(false);
    dialog.show();
    task->start();
    loop.exec();
    m_ui.actionUpdateParameterDatabase->setEnabled(true);
    dialog.hide();

    const char* result = "canceled";
    int code = 0;
    QString failure;
    if (canceled) {
        result = "canceled";
    } else if (task->m_error != 0) {
        result = "download_failed";
        code = task->m_error;
        m_dialogs->showMessage(this, QMessageBox::Warning, title,
                               tr("The database download failed (error %1). Your current "
                                  "definitions have not changed.")
                                   .arg(code));
    } else {
        newRelease = ParameterCatalogStorage::parseHttpDate(task->m_lastModified);
        QString error;
        QString installed;
        if (task->m_notModified) {
            result = "up_to_date";
        } else {
            installed = ParameterCatalogStorage::install(
                task->m_data, newRelease, ParameterCatalogStorage::userDirectory(), &error);
            result = installed.isEmpty()                                       ? "install_failed"
                     : !ParameterCatalog::configureDatabase(installed, &error) ? "activation_failed"
                                                                               : "updated";
        }
        if (task->m_notModified) {
            m_dialogs->showMessage(this, QMessageBox::Information, title,
                                   tr("Your CC NRPN definitions are already up to date."));
        } else if (qstrcmp(result, "updated") == 0) {
            if (const ParameterCatalog* catalog = ParameterCatalog::defaultCatalog())
                ParameterPickerModel::prepare(*catalog);
            m_pipeModel->refreshParameterCatalog();
            m_ui.pipelineView->viewport()->update();
            m_dialogs->showMessage(this, QMessageBox::Information, title,
                                   tr("CC NRPN definitions have been updated."));
        } else {
            m_dialogs->showMessage(this, QMessageBox::Warning, title,
                                   tr("The database update could not be installed. Your current "
                                      "definitions have not changed.\n\n%1")
                                       .arg(error));
        }
    }
    WebGetTask::discard(task);
    if (tracking && telemetryOn())
        m_telemetry.track(EditorEventFactory::makeParameterDatabaseUpdateDone(
            runId, result, clock.elapsed(), code, currentRelease, newRelease));
}
