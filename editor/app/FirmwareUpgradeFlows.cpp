// No image reaches the hub before it was checked: the download by its
// published digest, every image by the flasher's or the session's header
// and fit checks before anything is erased.
#include "app/FirmwareUpgradeFlows.h"

#include "app/EditorDialogs.h"
#include "app/IFirmwareFlowsHost.h"
#include "device/session/FirmwareCheck.h"
#include "device/session/Synchronization.h"
#include "device/session/TolvaneFlasher.h"
#include "foundation/ProgressDialogs.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"
#include "online/WebGetTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kFirmwareFilter = "Tolvane Firmware (*.zfw)";
// With CustomizeWindowHint the title bar gets just what is listed here, so it has a title and no
// close button.
const Qt::WindowFlags kProgressFlags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

// Counts a firmware operation for as long as it runs.
struct FirmwareOperation
{
    explicit FirmwareOperation(int& count) : count(count) { ++count; }
    ~FirmwareOperation() { --count; }
    int& count;
};

// The upgrade's progress dialog: no cancel button, stays open until the
// flow closes it.
void setUpFlashDialog(BProgressDialog& dialog, const QWidget& window)
{
    dialog.setWindowIcon(window.windowIcon());
    dialog.setCancelButton(nullptr);
    dialog.setWindowTitle(QStringLiteral("Firmware Upgrade..."));
    // By default QProgressDialog resets and hides itself when the value reaches the maximum. The
    // automatic update uses one dialog for download and flash, so a finished download would hide
    // it before the flash began.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
}

void connectFlasher(TolvaneFlasher& flasher, BProgressDialog& dialog)
{
    QObject::connect(&flasher, &TolvaneFlasher::progressChanged, &dialog,
                     &QProgressDialog::setValue);
    QObject::connect(&flasher, &TolvaneFlasher::maximumChanged, &dialog,
                     &QProgressDialog::setMaximum);
    QObject::connect(&flasher, &TolvaneFlasher::statusTextChanged, &dialog,
                     &QProgressDialog::setLabelText);
    // The dialog is accepted when the flasher finishes, which ends its exec. That says nothing
    // about success: the flows read getLastError for the outcome.
    QObject::connect(&flasher, &TolvaneFlasher::finished, &dialog, &QDialog::accept);
}

// The progress of one of the session's own long operations (erase, write):
// no cancel button, and open until the flow closes it.
void followSessionProgress(SizedProgressDialog& dialog, TolvaneSync& sync)
{
    dialog.setCancelButton(nullptr);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&sync, &TolvaneSync::progressChanged, &dialog, &QProgressDialog::setValue);
    QObject::connect(&sync, &TolvaneSync::maximumChanged, &dialog, &QProgressDialog::setMaximum);
    // QProgressDialog emits canceled when its window is closed as well, so the session can be told
    // to cancel even though the button is gone.
    QObject::connect(&dialog, &QProgressDialog::canceled, &sync, &TolvaneSync::cancel);
}

// Telemetry gets the bare file name, so the user's folder names stay out of the events:
// "/home/me/a.zfw" is sent as "a.zfw".
QByteArray fileNameOf(const QString& path) { return QFileInfo(path).fileName().toUtf8(); }

} // namespace

FirmwareUpgradeFlows::FirmwareUpgradeFlows(IFirmwareFlowsHost& host, TolvaneSync& session,
                                           const TolvaneFinder::Tolvane& target,
                                           EditorTelemetry& telemetry,
                                           ITolvaneMemoryHandler& memory)
    : m_host(host), m_session(session), m_target(target), m_telemetry(telemetry), m_memory(memory)
{}

// Reads and checks an image file. Failures are shown to the user here, so callers need no message
// of their own and simply stop on an empty result.
QByteArray FirmwareUpgradeFlows::readFirmwareFile(const QString& path)
{
    std::unique_ptr<QIODevice> file = m_host.presetFiles().openForReading(path);
    if (!file) {
        m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Critical,
                                     QStringLiteral("Error"),
                                     QStringLiteral("File %1 couldn't be opened for reading!")
                                         .arg(QDir::toNativeSeparators(path)));
        return {};
    }
    QByteArray image;
    // The callers test for an empty image and do not see the error text, so this relies on the
    // reader leaving the image empty when it reports an error.
    const QString error = readCompatibleTolvaneFirmware(*file, path, image);
    if (!error.isEmpty())
        m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Critical,
                                     QStringLiteral("Error"), error);
    return image;
}

// The entry for an upgrade from a file, which picks the route by the session's status. Without a
// connection it does nothing; in bootloader mode it warns and hands over to flashFirmware, which
// asks for the file itself; otherwise TolvaneFlasher does the work under a modal dialog.
void FirmwareUpgradeFlows::flashFirmwareEx()
{
    const TolvaneSync::Status status = m_session.getStatus();
    if (status == TolvaneSync::STATUS_NOT_CONNECTED)
        return;
    if (status == TolvaneSync::STATUS_BOOTLOADER) {
        if (m_host.dialogs().confirm(
                m_host.mainWidget(), QMessageBox::Information, QStringLiteral("Warning"),
                QStringLiteral("Starting memory flash operation while Tolvane is in bootloader "
                               "mode will not save its memory contents automatically. Do you "
                               "want to continue? Otherwise, please turn Tolvane off and back on, "
                               "connect to it and start firmware upgrade while it is in regular "
                               "mode.")))
            flashFirmware();
        return;
    }
    const QString path =
        m_host.dialogs().getOpenFileName(m_host.mainWidget(), QStringLiteral("Open"), QString(),
                                         QLatin1String(kFirmwareFilter), nullptr);
    if (path.isEmpty())
        return;
    const QByteArray image = readFirmwareFile(path);
    // The order matters: the file is read and checked first, so an unreadable or unsuitable one
    // never makes the user give up unsaved work.
    if (image.isEmpty() || !m_host.letUnsavedWorkGoForFirmware())
        return;

    // The start is recorded once the upgrade really starts, so that every
    // start has its end.
    const midilib::SerialNum serial = m_session.getSerialNum();
    const version_info_t hardware = m_session.getHardwareVersion();
    m_telemetry.track(EditorEventFactory::makeFirmwareUpdateStart(
        EditorEventFactory::FW_UP_FILE, serial, hardware, m_session.getSoftwareVersion(), "offline",
        fileNameOf(path).constData()));

    FirmwareOperation running(m_running);
    // A local copy, because the flasher gets a pointer to it: it stays valid and unchanged while
    // exec runs the event loop, whatever happens to m_target meanwhile.
    const TolvaneFinder::Tolvane device = m_target;
    BProgressDialog dialog(QStringLiteral("Reading firmware file..."), QString(), 0, 100,
                           m_host.mainWidget(), kProgressFlags);
    setUpFlashDialog(dialog, *m_host.mainWidget());
    TolvaneFlasher flasher(m_session, m_host.commApi(), m_memory);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, &QDialog::reject);
    connectFlasher(flasher, dialog);
    // Showing the dialog starts the flash. The queued call runs from the event loop of exec, after
    // the code that emitted shown has returned, and by then the image and the device set below are
    // in place.
    QObject::connect(&dialog, &BProgressDialog::shown, &flasher, &TolvaneFlasher::flash,
                     Qt::QueuedConnection);
    flasher.setFwData(image);
    flasher.setDevice(&device);
    dialog.exec();

    // Serial and hardware are the values read before the upgrade, while the software version is
    // asked of the session again, so the start and done events can show the change. The event is
    // recorded before the error box, which waits for the user.
    m_telemetry.track(EditorEventFactory::makeFirmwareUpdateDone(
        EditorEventFactory::FW_UP_FILE, serial, hardware, m_session.getSoftwareVersion(),
        m_session.getFirmwareStage(), m_session.getDeferredError(),
        flasher.getLastErrorText().toUtf8().constData(), flasher.getLastError()));
    if (flasher.getLastError() != TolvaneFlasher::SUCCESS)
        m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Critical,
                                     QStringLiteral("Error!"),
                                     QStringLiteral("%1<br/><br/>Error code: %2")
                                         .arg(flasher.getLastErrorText())
                                         .arg(flasher.getLastError()));
}

// Checks the status itself, although flashFirmwareEx has done so, because the hub may have gone
// while the warning was open.
void FirmwareUpgradeFlows::flashFirmware()
{
    if (m_session.getStatus() != TolvaneSync::STATUS_BOOTLOADER) {
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Critical, QStringLiteral("Warning!"),
            QStringLiteral("No connected device in bootloader mode was found!"));
        return;
    }
    const QString path =
        m_host.dialogs().getOpenFileName(m_host.mainWidget(), QStringLiteral("Open"), QString(),
                                         QLatin1String(kFirmwareFilter), nullptr);
    if (!path.isEmpty())
        doFlashFirmware(path);
}

// The bootloader route: the session erases and then writes, without a TolvaneFlasher. The image is
// read and checked before the erase, so a bad file leaves the hub's flash as it was.
void FirmwareUpgradeFlows::doFlashFirmware(const QString& path)
{
    const QByteArray image = readFirmwareFile(path);
    if (image.isEmpty())
        return;
    const midilib::SerialNum serial = m_session.getSerialNum();
    const version_info_t hardware = m_session.getHardwareVersion();
    // Read once before the erase and used in both events, so here the done event names the version
    // from before the flash.
    const version_info_t firmware = m_session.getSoftwareVersion();
    m_telemetry.track(EditorEventFactory::makeFirmwareUpdateStart(
        EditorEventFactory::FW_UP_FILE_BOOTLOADER, serial, hardware, firmware, "offline",
        fileNameOf(path).constData()));

    FirmwareOperation running(m_running);
    // A failed erase has already shown its message; the write is skipped, but the done event below
    // is still recorded to match the start.
    if (eraseFirmware()) {
        SizedProgressDialog dialog(QStringLiteral("Flashing..."), QString(), 0, 100,
                                   m_host.mainWidget(),
                                   Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        followSessionProgress(dialog, m_session);
        dialog.show();
        // This call blocks, so the dialog is shown without exec and follows the session's progress
        // signals. The session reads straight from the image's buffer, which lives until this
        // method returns.
        const bool ok = m_session.flashFirmware(
            reinterpret_cast<const unsigned char*>(image.constData()), (unsigned long)image.size());
        dialog.hide();
        if (!ok)
            m_host.dialogs().showMessage(
                m_host.mainWidget(), QMessageBox::Critical, QStringLiteral("Error"),
                QStringLiteral(
                    "Unexpected error occured while flashing the firmware, code %1, stage %2!")
                    .arg(m_session.getDeferredError())
                    .arg(m_session.getFirmwareStage()));
    }
    // Stage and error come from the session. "no-flasher" and 0 fill the two fields that hold the
    // flasher's error text and code on the other routes.
    m_telemetry.track(EditorEventFactory::makeFirmwareUpdateDone(
        EditorEventFactory::FW_UP_FILE_BOOTLOADER, serial, hardware, firmware,
        m_session.getFirmwareStage(), m_session.getDeferredError(), "no-flasher", 0));
}

bool FirmwareUpgradeFlows::eraseFirmware()
{
    // A count rather than a flag, because this runs inside doFlashFirmware's own operation:
    // m_running goes from 1 to 2 and back to 1 here, and the outer operation still counts as
    // running for the write.
    FirmwareOperation running(m_running);
    SizedProgressDialog dialog(QStringLiteral("Erasing..."), QString(), 0, 100, m_host.mainWidget(),
                               kProgressFlags);
    followSessionProgress(dialog, m_session);
    dialog.show();
    const bool ok = m_session.eraseFirmware();
    dialog.close();
    if (!ok)
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Unexpected error occured while erasing the flash!"));
    return ok;
}

// Downloads, verifies and flashes a published version under one dialog. The work after the
// download happens in the handler of the task's finished signal, while exec keeps the dialog open;
// stage and error carry the result out to the telemetry and the message.
void FirmwareUpgradeFlows::performAutomaticFirmwareUpdate(const TolvaneFinder::Tolvane& device,
                                                          const online_version_t& version)
{
    if (!m_host.letUnsavedWorkGoForFirmware())
        return;
    m_telemetry.track(EditorEventFactory::makeFirmwareUpdateStart(
        EditorEventFactory::FW_UP_AUTOMATIC, device.serial,
        version_info_t::fromValue(device.hardwareVersion),
        version_info_t::fromValue(device.firmwareVersion), version.version.toUtf8().constData(),
        version.url.toUtf8().constData()));

    FirmwareOperation running(m_running);
    // On the heap and without a parent, because a cancelled download can outlast this method;
    // discard takes the task over at the end.
    auto* task = new WebGetTask(QUrl(version.url), nullptr);
    // The file reader's limit, announced or received; it also gives the
    // download the sized time-outs.
    task->m_maxSize = TOLVANE_MAX_FIRMWARE_SIZE;
    BProgressDialog dialog(QStringLiteral("Downloading firmware..."), QString(), 0, 100,
                           m_host.mainWidget(), kProgressFlags);
    // Must come before the cancel text is set: it removes the button, and setCancelButtonText then
    // creates a new one.
    setUpFlashDialog(dialog, *m_host.mainWidget());
    // The download can be given up; the flash that follows cannot.
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    TolvaneFlasher flasher(m_session, m_host.commApi(), m_memory);
    connectFlasher(flasher, dialog);
    QObject::connect(&dialog, &QProgressDialog::canceled, task, &WebGetTask::cancel);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, &QDialog::reject);
    QObject::connect(task, &WebGetTask::progressMaximumChanged, &dialog,
                     &QProgressDialog::setMaximum);
    QObject::connect(task, &WebGetTask::progressChanged, &dialog, &QProgressDialog::setValue);

    // The step reached: 0 the download, 1 the digest check, 2 the flash. A wrong digest leaves
    // stage 1 and error 1, shown as "Firmware validity check failed with error 1!". If the user
    // cancels and exec ends before finished arrives, both stay 0 and no message appears.
    int stage = 0;
    int error = 0;
    const QMetaObject::Connection onFinished =
        QObject::connect(task, &WebGetTask::finished, &dialog, [&] {
            if (task->m_error != 0) {
                error = task->m_error;
                dialog.reject();
                return;
            }
            stage = 1;
            // Nothing has been handed to the flasher yet, so a download that does not match its
            // published digest ends here with the hub untouched.
            if (!matchesPublishedDigest(task->m_data, version.sha256)) {
                error = 1;
                dialog.reject();
                return;
            }
            stage = 2;
            dialog.setCancelButton(nullptr);
            flasher.setFwData(task->m_data);
            flasher.setDevice(&device);
            // Runs inside this handler, so exec cannot return before it does, even once the
            // flasher's finished signal has accepted the dialog. The error read next is therefore
            // set before the code after exec uses it.
            flasher.flash();
            error = flasher.getLastError();
        });
    task->start();
    dialog.exec();
    // After a cancel the task may still finish, for instance while the message box below runs its
    // event loop. Without this disconnect the handler could then start a flash the user had given
    // up.
    QObject::disconnect(onFinished);

    // Recorded for a cancelled download too, so the start event has its match; the error is then 0
    // if the handler did not run.
    m_telemetry.track(EditorEventFactory::makeFirmwareUpdateDone(
        EditorEventFactory::FW_UP_AUTOMATIC, device.serial,
        version_info_t::fromValue(device.hardwareVersion), m_session.getSoftwareVersion(), stage,
        error, flasher.getLastErrorText().toUtf8().constData(), flasher.getLastError()));
    if (error != 0) {
        QString text;
        if (stage == 0)
            text = QStringLiteral("Firmware download failed with error %1!").arg(error);
        else if (stage == 1)
            text = QStringLiteral("Firmware validity check failed with error %1!").arg(error);
        else
            text = QStringLiteral("%1<br/><br/>Error code: %2")
                       .arg(flasher.getLastErrorText())
                       .arg(flasher.getLastError());
        m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Critical,
                                     QStringLiteral("Error!"), text);
    }
    // A download still running ends on its own; the window does not wait.
    WebGetTask::discard(task);
}
