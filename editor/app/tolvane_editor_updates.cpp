// The update check, the news and the maker's message, and the parameter
// database download of the main window (the firmware flows are in
// tolvane_editor_firmware.cpp). Every wait runs the event loop behind a
// progress dialog; a download the user gave up on is discarded, never
// waited for.
#include "app/tolvane_editor.h"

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

const char* const kProductPage = "https://www.zubrik.com/tolvane/";
const Qt::WindowFlags kProgressFlags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

QString productLink()
{
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kProductPage));
}

QString appVersion() { return QStringLiteral(TOLVANE_VERSION); }

// The download of the editor for the platform this build runs on.
int platformIndex()
{
#if defined(Q_PROCESSOR_ARM)
    return 3; // "Linux ARM"
#else
    return 2; // "Linux x64"
#endif
}

NewsDocument parseNews(const QByteArray& payload, bool validate)
{
    return parseAndValidateNews(payload.constData(), (unsigned long)payload.size(), validate);
}

} // namespace

const char* tolvane_editor::vt2str(version_type_e type)
{
    switch (type) {
    case VT_EDITOR: return "Editor";
    case VT_FIRMWARE: return "Firmware";
    case VT_BOOTLOADER: return "Bootloader";
    }
    return "<Error>";
}

NewsDocument tolvane_editor::parseBuiltInNews() const { return parseNews(m_builtInNews, false); }

void tolvane_editor::setOnlineServices(const UpdateServiceConfig& updates,
                                       const CatalogDownloadConfig& catalog)
{
    m_updateService = updates;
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

// Settings ------------------------------------------------------------------

void tolvane_editor::writeLatestVersions(const QString& firmwareVersion)
{
    auto settings = EditorApp::getSettings();
    if (!firmwareVersion.isEmpty())
        settings->setValue(QStringLiteral("version3/firmwareVersion"), firmwareVersion);
    settings->setValue(QStringLiteral("version3/editorVersion"), appVersion());
}

void tolvane_editor::readLatestVersions(QString& firmwareVersion, QString& editorVersion) const
{
    auto settings = EditorApp::getSettings();
    firmwareVersion = settings->value(QStringLiteral("version3/firmwareVersion")).toString();
    editorVersion = settings->value(QStringLiteral("version3/editorVersion")).toString();
}

QByteArray tolvane_editor::readWhatsNewPayload() const
{
    return EditorApp::getSettings()->value(QStringLiteral("version3/whatsNew")).toByteArray();
}

void tolvane_editor::writeWhatsNewPayload(const QByteArray& payload)
{
    EditorApp::getSettings()->setValue(QStringLiteral("version3/whatsNew"), payload);
}

void tolvane_editor::writeLatestMessageSettings()
{
    EditorApp::getSettings()->setValue(QStringLiteral("version3/lastMessageVersion"),
                                       m_lastMessageVersion);
}

void tolvane_editor::loadNewsSettings()
{
    const NewsDocument stored = parseNews(readWhatsNewPayload(), true);
    m_storedNewsValid = stored.IsObject();
    latest_version_info_t storedInfo;
    if (m_storedNewsValid) {
        storedInfo = parseNewsForLatestVersionInfo(stored);
        parseLatestMessage(m_latestMessage, stored);
    }
    const NewsDocument builtIn = parseBuiltInNews();
    m_builtInNewsValid = builtIn.IsObject();
    if (m_builtInNewsValid) {
        const latest_version_info_t builtInInfo = parseNewsForLatestVersionInfo(builtIn);
        updateVersionInfo(m_storedNewsValid && builtInInfo.wversion <= storedInfo.wversion
                              ? storedInfo
                              : builtInInfo);
    } else if (m_storedNewsValid) {
        updateVersionInfo(storedInfo);
    }
    m_ui.actionLatestMessage->setVisible(m_latestMessage.isValid());
}

// The update check -------------------------------------------------------------

void tolvane_editor::updateVersionInfo(const latest_version_info_t& info)
{
    const latest_version_info_t::Download& editor = info.platforms[platformIndex()];
    m_latest[VT_EDITOR] = {QString::fromStdString(info.editorVersion), info.editorImportant,
                           QString::fromStdString(editor.url),
                           QString::fromStdString(editor.sha256)};
    m_latest[VT_FIRMWARE] = {QString::fromStdString(info.firmwareVersion), info.firmwareImportant,
                             QString::fromStdString(info.firmwareDownload.url),
                             QString::fromStdString(info.firmwareDownload.sha256)};
}

bool tolvane_editor::shouldShowUpdateInfo(const QString& current, version_type_e type) const
{
    const online_version_t& latest = m_latest.at(type);
    if (latest.version.isEmpty())
        return false;
    return versionIsLess(current, latest.version)
           || (latest.important && current != latest.version);
}

bool tolvane_editor::showUpdateInfo(const QString& current, version_type_e type, bool silent,
                                    bool required)
{
    if (shouldShowUpdateInfo(current, type)) {
        if (type != VT_FIRMWARE) {
            showWhatsNew(WHATS_NEW_EDITOR_UPDATE, required);
            return true;
        }
        // A firmware offer needs the hub it is for.
        if (!m_targetDevice.serial.isValid())
            return false;
        showWhatsNew(WHATS_NEW_FIRMWARE_UPDATE, required);
        return true;
    }
    if (silent)
        return false;
    m_dialogs->showMessage(this, QMessageBox::Information, QStringLiteral("Already Up To Date!"),
                           QStringLiteral("The %1 version %2 is the latest available!")
                               .arg(QLatin1String(vt2str(type)), current));
    return true;
}

void tolvane_editor::checkForUpdates() { internalCheckForUpdates(false); }

bool tolvane_editor::internalCheckForUpdates(bool silent)
{
    if (!m_updateService.isConfigured()) {
        // Nothing is sent: this build knows no update service.
        if (!silent)
            m_dialogs->showMessage(
                this, QMessageBox::Information, QStringLiteral("Update Check"),
                QStringLiteral("No update source is set in this build, so it cannot check for "
                               "updates. You may check for updates manually at ")
                    + productLink());
        return false;
    }

    SizedProgressDialog dialog(QStringLiteral("Checking for Updates..."), QStringLiteral("Cancel"),
                               0, 0, this, kProgressFlags);
    auto* task = new CheckForUpdatesTask(nullptr, m_updateService);
    QEventLoop loop;
    bool finished = false;
    bool canceled = false;
    connect(task, &WebGetTask::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        canceled = true;
        loop.quit();
    });
    // The automatic check gives up at its deadline as on a network error:
    // the task is cancelled, so it reports the cancel code.
    QTimer deadline;
    deadline.setSingleShot(true);
    if (silent) {
        connect(&deadline, &QTimer::timeout, &loop, [&] {
            task->cancel();
            loop.quit();
        });
        deadline.start(m_updateService.startupCheckDeadline);
    }
    dialog.show();
    task->start();
    loop.exec();
    deadline.stop();
    dialog.hide();
    if (canceled && !finished) {
        WebGetTask::discard(task);
        return true;
    }
    int error = 0;
    QByteArray body;
    {
        // Past the deadline the task may still be running: its results are
        // final once cancelled or done.
        QMutexLocker lock(&task->m_mutex);
        error = task->m_error;
        body = task->m_data;
    }
    WebGetTask::discard(task);

    if (error != 0) {
        if (!silent)
            m_dialogs->showMessage(
                this, QMessageBox::Critical, QStringLiteral("Update Check"),
                QStringLiteral("The network request failed with error %1! Please double-check if "
                               "your Internet connection is working. You may check for updates "
                               "manually at ")
                        .arg(error)
                    + productLink());
        return false;
    }
    const NewsDocument served = parseNews(body, true);
    if (served.HasParseError() || !served.IsObject()) {
        if (!silent)
            m_dialogs->showMessage(
                this, QMessageBox::Critical, QStringLiteral("Update Check"),
                QStringLiteral("Checking for updates failed, please check manually at ")
                    + productLink());
        return false;
    }

    latest_version_info_t latest = parseNewsForLatestVersionInfo(served);
    const NewsDocument builtIn = parseBuiltInNews();
    if (builtIn.IsObject()) {
        const latest_version_info_t builtInInfo = parseNewsForLatestVersionInfo(builtIn);
        if (builtInInfo.wversion > latest.wversion)
            latest = builtInInfo;
    }
    updateVersionInfo(latest);
    parseLatestMessage(m_latestMessage, served);
    m_ui.actionLatestMessage->setVisible(m_latestMessage.isValid());
    writeVersionSettings();
    writeWhatsNewPayload(body);
    m_storedNewsValid = true;
    if (shouldShowLatestMessage())
        showLatestMessage();

    const QString app = appVersion();
    const TolvaneSync::Status status = m_sync.getStatus();
    bool offered = false;
    if (status == TolvaneSync::STATUS_NOT_CONNECTED || shouldShowUpdateInfo(app, VT_EDITOR)) {
        offered = showUpdateInfo(app, VT_EDITOR, silent, false);
    } else if (status == TolvaneSync::STATUS_BOOTLOADER) {
        const QString running = verToStr(m_sync.getSoftwareVersion());
        if (shouldShowUpdateInfo(running, VT_BOOTLOADER))
            offered = showUpdateInfo(running, VT_BOOTLOADER, silent, false);
    } else {
        const QString firmware = verToStr(m_sync.getSoftwareVersion());
        const QString bootloader = verToStr(m_sync.getBootloaderVersion());
        if (shouldShowUpdateInfo(firmware, VT_FIRMWARE))
            offered = showUpdateInfo(firmware, VT_FIRMWARE, silent, false);
        else if (shouldShowUpdateInfo(bootloader, VT_BOOTLOADER))
            offered = showUpdateInfo(bootloader, VT_BOOTLOADER, silent, false);
    }
    return offered || showUpdateInfo(app, VT_EDITOR, silent, false);
}

void tolvane_editor::checkFirmwareForUpdates()
{
    if (m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
        checkFirmwareForUpdates(m_sync.getSoftwareVersion(), m_sync.getStatus());
}

void tolvane_editor::checkFirmwareForUpdates(const version_info_t& ver, TolvaneSync::Status status)
{
    if (m_latest[VT_FIRMWARE].version.isEmpty())
        return;
    const QString running = verToStr(ver);
    if (!running.isEmpty())
        showUpdateInfo(running,
                       status == TolvaneSync::STATUS_BOOTLOADER ? VT_BOOTLOADER : VT_FIRMWARE, true,
                       false);
}

// News and the message -----------------------------------------------------------

bool tolvane_editor::shouldShowLatestMessage() const
{
    return m_latestMessage.isValid() && m_latestMessage.version != m_lastMessageVersion;
}

void tolvane_editor::showLatestMessage()
{
    if (!m_latestMessage.isValid())
        return;
    WhatsNewDialog dialog(this, m_telemetry);
    dialog.populateLatestMessage(m_latestMessage.contents, m_latestMessage.title);
    m_dialogs->exec(dialog);
    const int version = m_latestMessage.version;
    m_telemetry.track(
        EditorEventFactory::makeMessageShown(version, version != m_lastMessageVersion));
    m_lastMessageVersion = version;
    writeLatestMessageSettings();
}

void tolvane_editor::showWhatsNew(WhatsNewScenario scenario, bool required)
{
    NewsDocument stored, builtIn;
    latest_version_info_t storedInfo, builtInInfo;
    if (m_storedNewsValid) {
        stored = parseNews(readWhatsNewPayload(), true);
        if (stored.IsObject())
            storedInfo = parseNewsForLatestVersionInfo(stored);
    }
    if (m_builtInNewsValid) {
        builtIn = parseBuiltInNews();
        if (builtIn.IsObject())
            builtInInfo = parseNewsForLatestVersionInfo(builtIn);
    }
    const NewsDocument* chosen = nullptr;
    bool builtInNewer = false;
    if (m_storedNewsValid && m_builtInNewsValid) {
        builtInNewer = builtInInfo.wversion > storedInfo.wversion;
        chosen = builtInNewer ? &builtIn : &stored;
    } else if (m_storedNewsValid) {
        chosen = &stored;
    } else if (m_builtInNewsValid) {
        chosen = &builtIn;
    }

    QString firmwareVersion, editorVersion;
    readLatestVersions(firmwareVersion, editorVersion);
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

    writeLatestVersions(firmwareVersion);
    WhatsNewDialog dialog(this, m_telemetry);
    if (!chosen || !chosen->IsObject()) {
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                               QStringLiteral("Couldn't get the Changelog data!"));
        return;
    }
    parseLatestMessage(m_latestMessage, *chosen);
    m_ui.actionLatestMessage->setVisible(m_latestMessage.isValid());
    if (shouldShowLatestMessage())
        showLatestMessage();
    const latest_version_info_t info = parseNewsForLatestVersionInfo(*chosen);
    dialog.populate(*chosen, info, builtInNewer, deviceFirmware, scenario,
                    scenario == WHATS_NEW_FIRMWARE_UPDATE && required);
    const int result = m_dialogs->exec(dialog);
    if (result == WhatsNewDialog::RESULT_FIRMWARE) {
        const TolvaneFinder::Tolvane device = m_targetDevice;
        const online_version_t offer = m_latest[VT_FIRMWARE];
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
        const QUrl url(m_latest[VT_EDITOR].url);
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
