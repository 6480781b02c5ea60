// Every wait of the check runs the event loop behind a progress dialog; a
// download the user gave up on is discarded, never waited for.
#include "app/UpdatesController.h"

#include "app/EditorDialogs.h"
#include "app/IUpdatesHost.h"
#include "app/SettingsReaders.h"
#include "dialogs/WhatsNewDialog.h"
#include "foundation/EditorApp.h"
#include "foundation/ProgressDialogs.h"
#include "foundation/UiHelpers.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"

#include <tolvane_version.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSettings>
#include <QTimer>

namespace {

const char* const kProductPage = "https://www.zubrik.com/tolvane/";
// CustomizeWindowHint switches off the default window decorations, so the dialog gets a title bar
// but asks for no close button; Cancel is the visible way out.
const Qt::WindowFlags kProgressFlags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

QString productLink()
{
    // One arg() call replaces both occurrences of %1, so the address serves as target and as text.
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kProductPage));
}

QString appVersion() { return QStringLiteral(TOLVANE_VERSION); }

// The download of the editor for the platform this build runs on.
int platformIndex()
{
#if defined(Q_PROCESSOR_ARM)
    // The number indexes latest_version_info_t::platforms in updateVersionInfo(), so it has to
    // keep to the order of that array.
    return 3; // "Linux ARM"
#else
    return 2; // "Linux x64"
#endif
}

// Bytes from the network or the settings are parsed with validate on; the built-in document alone
// passes false. The length is handed over explicitly, since m_builtInNews starts as raw data that
// need not end in a zero byte.
NewsDocument parseNews(const QByteArray& payload, bool validate)
{
    return parseAndValidateNews(payload.constData(), (unsigned long)payload.size(), validate);
}

} // namespace

const char* UpdatesController::vt2str(version_type_e type)
{
    switch (type) {
    case VT_EDITOR: return "Editor";
    case VT_FIRMWARE: return "Firmware";
    case VT_BOOTLOADER: return "Bootloader";
    }
    // Reached when a number outside the enumerators was cast to the enum.
    return "<Error>";
}

// Keeps references, so the host, session, target and telemetry must outlive the controller.
// Nothing is loaded here: until loadNewsSettings() or a check fills m_latest, the versions are
// empty and shouldShowUpdateInfo() answers false.
UpdatesController::UpdatesController(IUpdatesHost& host, const TolvaneSync& session,
                                     const TolvaneFinder::Tolvane& target,
                                     EditorTelemetry& telemetry)
    : m_host(host), m_session(session), m_target(target), m_telemetry(telemetry)
{}

NewsDocument UpdatesController::parseBuiltInNews() const { return parseNews(m_builtInNews, false); }

// Settings ------------------------------------------------------------------

void UpdatesController::writeLatestVersions(const QString& firmwareVersion)
{
    auto settings = EditorApp::getSettings();
    // An empty firmware version leaves the stored one in place; the editor version is written
    // either way.
    if (!firmwareVersion.isEmpty())
        settings->setValue(QStringLiteral("version3/firmwareVersion"), firmwareVersion);
    settings->setValue(QStringLiteral("version3/editorVersion"), appVersion());
}

void UpdatesController::readLatestVersions(QString& firmwareVersion, QString& editorVersion) const
{
    auto settings = EditorApp::getSettings();
    firmwareVersion = settings->value(QStringLiteral("version3/firmwareVersion")).toString();
    editorVersion = settings->value(QStringLiteral("version3/editorVersion")).toString();
}

QByteArray UpdatesController::readWhatsNewPayload() const
{
    return EditorApp::getSettings()->value(QStringLiteral("version3/whatsNew")).toByteArray();
}

void UpdatesController::writeWhatsNewPayload(const QByteArray& payload)
{
    EditorApp::getSettings()->setValue(QStringLiteral("version3/whatsNew"), payload);
}

void UpdatesController::loadLatestMessageSettings()
{
    // With nothing stored the value is -1, so a valid message with any other version counts as
    // unseen.
    m_lastMessageVersion =
        readInt(*EditorApp::getSettings(), QStringLiteral("version3/lastMessageVersion"), -1);
}

void UpdatesController::loadVersionSettings()
{
    loadNewsSettings();
    m_automaticCheck =
        readBool(*EditorApp::getSettings(), QStringLiteral("version/automaticUpdateCheck"), true);
}

void UpdatesController::writeVersionSettings() const
{
    EditorApp::getSettings()->setValue(QStringLiteral("version/automaticUpdateCheck"),
                                       m_automaticCheck);
}

void UpdatesController::setAutomaticCheck(bool on)
{
    // An unchanged value is neither tracked nor written. The window calls this from
    // QAction::changed, which also fires when something other than the check mark changes.
    if (on == m_automaticCheck)
        return;
    m_automaticCheck = on;
    m_telemetry.track(EditorEventFactory::makeUpdateCheckSetEnabled(on));
    writeVersionSettings();
}

void UpdatesController::writeLatestMessageSettings()
{
    EditorApp::getSettings()->setValue(QStringLiteral("version3/lastMessageVersion"),
                                       m_lastMessageVersion);
}

void UpdatesController::loadNewsSettings()
{
    // The stored news is validated again on load. The version info comes from the document with
    // the higher wversion, and a tie keeps the stored one: stored 12 against built-in 12 uses the
    // stored, built-in 13 uses the built-in. The message is read from the stored document alone.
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
    // Reported even when no stored news was read, so the host's state matches m_latestMessage from
    // the start.
    m_host.latestMessageChanged(m_latestMessage.isValid());
}

// The update check -------------------------------------------------------------

void UpdatesController::updateVersionInfo(const latest_version_info_t& info)
{
    // The editor download depends on the platform, while the firmware has a single download for
    // all of them.
    const latest_version_info_t::Download& editor = info.platforms[platformIndex()];
    m_latest[VT_EDITOR] = {QString::fromStdString(info.editorVersion), info.editorImportant,
                           QString::fromStdString(editor.url),
                           QString::fromStdString(editor.sha256)};
    m_latest[VT_FIRMWARE] = {QString::fromStdString(info.firmwareVersion), info.firmwareImportant,
                             QString::fromStdString(info.firmwareDownload.url),
                             QString::fromStdString(info.firmwareDownload.sha256)};
}

bool UpdatesController::shouldShowUpdateInfo(const QString& current, version_type_e type) const
{
    const online_version_t& latest = m_latest.at(type);
    // No news has named a release of this kind yet, so there is nothing to compare with.
    if (latest.version.isEmpty())
        return false;
    // An important release is offered whenever the versions differ, even to a newer one. With 3.5
    // running and 3.4 as the latest, there is no offer normally, but there is one if 3.4 is marked
    // important.
    return versionIsLess(current, latest.version)
           || (latest.important && current != latest.version);
}

bool UpdatesController::showUpdateInfo(const QString& current, version_type_e type, bool silent,
                                       bool required)
{
    if (shouldShowUpdateInfo(current, type)) {
        // Everything but firmware is offered as an editor update, which does not depend on a known
        // hub.
        if (type != VT_FIRMWARE) {
            m_host.showWhatsNew(WHATS_NEW_EDITOR_UPDATE, required);
            return true;
        }
        // A firmware offer needs the hub it is for.
        if (!m_target.serial.isValid())
            return false;
        m_host.showWhatsNew(WHATS_NEW_FIRMWARE_UPDATE, required);
        return true;
    }
    // False tells the caller that nothing was shown, so it may show something else instead.
    if (silent)
        return false;
    m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Information,
                                 QStringLiteral("Already Up To Date!"),
                                 QStringLiteral("The %1 version %2 is the latest available!")
                                     .arg(QLatin1String(vt2str(type)), current));
    // The note counts as an answer to the user, so it returns true like an offer.
    return true;
}

// Runs the download behind a dialog in a nested event loop, copies the result out of the task, and
// stores it only after it has parsed. Then come the maker's message and at most one offer. The
// rest of the window's code can run while the loop waits.
bool UpdatesController::internalCheckForUpdates(bool silent)
{
    QWidget* const parent = m_host.mainWidget();
    if (!m_service.isConfigured()) {
        // Nothing is sent: this build knows no update service.
        if (!silent)
            m_host.dialogs().showMessage(
                parent, QMessageBox::Information, QStringLiteral("Update Check"),
                QStringLiteral("No update source is set in this build, so it cannot check for "
                               "updates. You may check for updates manually at ")
                    + productLink());
        return false;
    }

    // A range of 0 to 0 turns the bar into a busy indicator, as the length of the wait is unknown.
    SizedProgressDialog dialog(QStringLiteral("Checking for Updates..."), QStringLiteral("Cancel"),
                               0, 0, parent, kProgressFlags);
    // The task has no parent, so both ways out of the wait must hand it to WebGetTask::discard().
    auto* task = new CheckForUpdatesTask(nullptr, m_service);
    QEventLoop loop;
    bool finished = false;
    bool canceled = false;
    // The loop is the context object of these connections: they end with it, so a late signal
    // cannot reach the captured locals once the function has returned.
    QObject::connect(task, &WebGetTask::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        canceled = true;
        loop.quit();
    });
    // The automatic check gives up at its deadline as on a network error:
    // the task is cancelled, so it reports the cancel code.
    QTimer deadline;
    deadline.setSingleShot(true);
    // A manual check has no deadline; it waits until the task finishes or the user cancels.
    if (silent) {
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            task->cancel();
            loop.quit();
        });
        deadline.start(m_service.startupCheckDeadline);
    }
    dialog.show();
    // Started after the connections are made, so its finished signal has a receiver.
    task->start();
    loop.exec();
    deadline.stop();
    // Hidden before the boxes and offers below open, because the dialog object itself lives until
    // the function returns.
    dialog.hide();
    // If the task finished before the cancel was handled, the result is used. A real cancel
    // returns true, which keeps automaticUpdateCheck() from opening the news dialog right after
    // it.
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
        // Copied under the task's lock; the parsing below then works without the task, which is
        // let go first.
        error = task->m_error;
        body = task->m_data;
    }
    WebGetTask::discard(task);

    if (error != 0) {
        if (!silent)
            m_host.dialogs().showMessage(
                parent, QMessageBox::Critical, QStringLiteral("Update Check"),
                QStringLiteral("The network request failed with error %1! Please double-check if "
                               "your Internet connection is working. You may check for updates "
                               "manually at ")
                        .arg(error)
                    + productLink());
        return false;
    }
    // Checked before any state changes, so a bad answer leaves the stored news, the versions and
    // the message as they were.
    const NewsDocument served = parseNews(body, true);
    if (served.HasParseError() || !served.IsObject()) {
        if (!silent)
            m_host.dialogs().showMessage(
                parent, QMessageBox::Critical, QStringLiteral("Update Check"),
                QStringLiteral("Checking for updates failed, please check manually at ")
                    + productLink());
        return false;
    }

    latest_version_info_t latest = parseNewsForLatestVersionInfo(served);
    const NewsDocument builtIn = parseBuiltInNews();
    // A build can carry newer news than the server sends. Its versions win only with a strictly
    // higher wversion; the message and the stored payload still come from the server.
    if (builtIn.IsObject()) {
        const latest_version_info_t builtInInfo = parseNewsForLatestVersionInfo(builtIn);
        if (builtInInfo.wversion > latest.wversion)
            latest = builtInInfo;
    }
    updateVersionInfo(latest);
    parseLatestMessage(m_latestMessage, served);
    m_host.latestMessageChanged(m_latestMessage.isValid());
    writeVersionSettings();
    // The bytes are stored as received, and loadNewsSettings() and chooseNews() parse them again.
    // They parsed as an object just above, hence the flag below.
    writeWhatsNewPayload(body);
    m_storedNewsValid = true;
    if (shouldShowLatestMessage())
        showLatestMessage();

    const QString app = appVersion();
    const TolvaneSync::Status status = m_session.getStatus();
    bool offered = false;
    // A newer editor goes before any hub update, and without a hub the editor is all there is to
    // compare.
    if (status == TolvaneSync::STATUS_NOT_CONNECTED || shouldShowUpdateInfo(app, VT_EDITOR)) {
        offered = showUpdateInfo(app, VT_EDITOR, silent, false);
    } else if (status == TolvaneSync::STATUS_BOOTLOADER) {
        // In bootloader mode the session's software version is taken as the bootloader's, as in
        // checkFirmwareForUpdates().
        const QString running = verToStr(m_session.getSoftwareVersion());
        if (shouldShowUpdateInfo(running, VT_BOOTLOADER))
            offered = showUpdateInfo(running, VT_BOOTLOADER, silent, false);
    } else {
        const QString firmware = verToStr(m_session.getSoftwareVersion());
        const QString bootloader = verToStr(m_session.getBootloaderVersion());
        if (shouldShowUpdateInfo(firmware, VT_FIRMWARE))
            offered = showUpdateInfo(firmware, VT_FIRMWARE, silent, false);
        else if (shouldShowUpdateInfo(bootloader, VT_BOOTLOADER))
            offered = showUpdateInfo(bootloader, VT_BOOTLOADER, silent, false);
    }
    // Without an offer so far, the editor is asked once more. A manual check that gets here
    // therefore ends with an offer or the up-to-date note, while a silent one returns false.
    return offered || showUpdateInfo(app, VT_EDITOR, silent, false);
}

void UpdatesController::checkFirmwareForUpdates(const version_info_t& ver,
                                                TolvaneSync::Status status)
{
    if (m_latest[VT_FIRMWARE].version.isEmpty())
        return;
    const QString running = verToStr(ver);
    // Passes silent as true, so an up-to-date hub brings up no box. An empty version text cannot
    // be compared and is skipped.
    if (!running.isEmpty())
        showUpdateInfo(running,
                       status == TolvaneSync::STATUS_BOOTLOADER ? VT_BOOTLOADER : VT_FIRMWARE, true,
                       false);
}

// News and the message -----------------------------------------------------------

NewsDocument UpdatesController::chooseNews(bool& builtInNewer) const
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
    // Set before every return, so the caller need not initialise it.
    builtInNewer = false;
    if (m_storedNewsValid && m_builtInNewsValid) {
        builtInNewer = builtInInfo.wversion > storedInfo.wversion;
        // The moves are spelled out because a conditional expression does not move its operands by
        // itself. On equal wversion the stored document is returned.
        return builtInNewer ? std::move(builtIn) : std::move(stored);
    }
    if (m_storedNewsValid)
        return stored;
    if (m_builtInNewsValid)
        return builtIn;
    return NewsDocument();
}

bool UpdatesController::shouldShowLatestMessage() const
{
    // Compares for difference, not order: a message with a lower version than the last one seen is
    // shown as well.
    return m_latestMessage.isValid() && m_latestMessage.version != m_lastMessageVersion;
}

void UpdatesController::takeLatestMessage(const NewsDocument& news)
{
    parseLatestMessage(m_latestMessage, news);
    m_host.latestMessageChanged(m_latestMessage.isValid());
    if (shouldShowLatestMessage())
        showLatestMessage();
}

void UpdatesController::showLatestMessage()
{
    if (!m_latestMessage.isValid())
        return;
    WhatsNewDialog dialog(m_host.mainWidget(), m_telemetry);
    dialog.populateLatestMessage(m_latestMessage.contents, m_latestMessage.title);
    m_host.dialogs().exec(dialog);
    const int version = m_latestMessage.version;
    // Tracked before m_lastMessageVersion changes, or the message would never count as new. With 4
    // seen and 5 shown it reports 5 as new; opening it again reports 5 as not new.
    m_telemetry.track(
        EditorEventFactory::makeMessageShown(version, version != m_lastMessageVersion));
    m_lastMessageVersion = version;
    writeLatestMessageSettings();
}
