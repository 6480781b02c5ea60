/*
 * Takes one hub through a firmware upgrade as a blocking sequence that stops at the first failing
 * step and leaves a code and text for the caller. The dump made at the start stays in memory until
 * it is imported at the end. The hub's serial number is read before the first restart, because
 * that is how the hub is recognised after it comes back on possibly different ports. The phase
 * must be set before a step starts, since it decides how progress signals from the sync object are
 * counted.
 */
#include "device/session/TolvaneFlasher.h"

#include "device/session/FirmwareCheck.h"
#include "device/session/Synchronization.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cmath>

namespace {

constexpr unsigned EVENT_SLICE_MS = 10;

// With another model number findAndConnect reports the hub as not found, even if the serial number
// matches.
bool isHubModel(uint32_t model) { return model == 1 || model == 2; }

} // namespace

TolvaneFlasher::TolvaneFlasher(TolvaneSync& sync, ICommAPI& api, ITolvaneMemoryHandler& handler)
    : m_sync(sync), m_api(api), m_handler(handler)
{
    QObject::connect(&m_sync, &TolvaneSync::progressChanged, this,
                     &TolvaneFlasher::syncProgressChanged);
    QObject::connect(&m_sync, &TolvaneSync::maximumChanged, this,
                     &TolvaneFlasher::syncMaximumChanged);
}

// The finished signal carries no result and is sent after success and failure alike, so a receiver
// has to read getLastError().
void TolvaneFlasher::flash()
{
    run();
    emit finished();
}

// Returns false so that a step can record its error and leave in one statement; it emits nothing.
bool TolvaneFlasher::fail(int code, const QString& text)
{
    m_lastError = code;
    m_lastErrorText = text;
    return false;
}

bool TolvaneFlasher::run()
{
    m_eraseProgress = m_eraseMaximum = m_flashProgress = m_flashMaximum = 0;
    m_phase = 0;
    m_lastError = -1;
    m_lastErrorText.clear();
    m_backupPath.clear();
    emit maximumChanged(100);
    emit progressChanged(0);

    midilib::fw_header_v2_t header{};
    unsigned long headerSize = 0;
    // The image is parsed before the hub is touched, so an incompatible file costs no restart. An
    // empty text means it is compatible.
    const QString incompatible = parseCompatibleTolvaneFirmware(
        reinterpret_cast<const unsigned char*>(m_firmware.constData()),
        (unsigned long)m_firmware.size(), header, headerSize);
    if (!incompatible.isEmpty())
        return fail(ERROR_FILE_OR_PORT, incompatible);
    if (!m_device)
        return fail(ERROR_FILE_OR_PORT, QStringLiteral("Couldn't open Tolvane's serial port!"));

    m_phase = CONNECTING;
    emit statusTextChanged(QStringLiteral("Connecting to Tolvane..."));
    if (m_sync.getStatus() != TolvaneSync::STATUS_NOT_CONNECTED)
        m_sync.disconnect();
    // Code 0 marks the connection before the restarts. Success already sets the last error to
    // SUCCESS here, so that value says nothing about the upgrade until run() has ended.
    if (!connectTo(*m_device, TolvaneSync::PURPOSE_FIRMWARE_UPDATE, 0,
                   QStringLiteral("Couldn't connect to Tolvane!")))
        return false;

    m_phase = BACKING_UP;
    emit statusTextChanged(QStringLiteral("Making a backup of Tolvane's memory contents..."));
    TolvaneDump record;
    if (!backUp(record))
        return false;

    m_phase = RESTARTING;
    emit maximumChanged(1000);
    // Must be read before the reboot: both later searches look for this serial number.
    m_serial = m_sync.getSerialNum();
    emit statusTextChanged(QStringLiteral("Rebooting to bootloader..."));
    if (!m_sync.reboot(HCR_BOOTLOADER))
        return fail(ERROR_ENTER_BOOTLOADER,
                    QStringLiteral("Failed getting Tolvane to enter bootloader mode!"));

    if (!findAndConnect(
            HCM_FIRMWARE_UPDATE, TolvaneSync::PURPOSE_FIRMWARE_UPDATE, ERROR_FIND_BOOTLOADER,
            QStringLiteral("Failed locating the Tolvane in bootloader mode!"),
            ERROR_CONNECT_BOOTLOADER,
            QStringLiteral("Failed to connect to Tolvane after restarting it to bootloader mode!")))
        return false;
    if (m_sync.getStatus() != TolvaneSync::STATUS_BOOTLOADER)
        return fail(ERROR_NOT_BOOTLOADER,
                    QStringLiteral("After restarting, Tolvane is not in bootloader mode!"));

    // The image checks need the hub's pages and chunk size, known only now:
    // an image the flash would refuse must not get as far as the erase.
    if (!m_sync.firmwareFits(reinterpret_cast<const unsigned char*>(m_firmware.constData()),
                             (unsigned long)m_firmware.size()))
        return failFlash(TolvaneSync::FW_NOT_STARTED, -1); // as flashFirmware would refuse it

    m_phase = ERASING;
    emit statusTextChanged(QStringLiteral("Erasing firmware..."));
    // From here on a failure returns without an import, so the user's data then rests on the file
    // at m_backupPath.
    if (!m_sync.eraseFirmware())
        return fail(ERROR_ERASE,
                    QStringLiteral("Failed erasing the firmware before flashing new version!"));

    m_phase = FLASHING;
    emit statusTextChanged(QStringLiteral("Flashing firmware..."));
    if (!m_sync.flashFirmware(reinterpret_cast<const unsigned char*>(m_firmware.constData()),
                              (unsigned long)m_firmware.size()))
        return failFlash(m_sync.getFirmwareStage(), m_sync.getDeferredError());

    m_phase = RESTORING;
    emit maximumChanged(100);
    emit progressChanged(99);
    emit statusTextChanged(QStringLiteral("Restarting to newly flashed firmware..."));
    // No reboot is requested here; the search just waits until the hub shows up in application
    // mode.
    if (!findAndConnect(
            HCM_APPLICATION, TolvaneSync::PURPOSE_NORMAL, ERROR_FIND_APPLICATION,
            QStringLiteral("Failed locating the Tolvane in regular mode!"),
            ERROR_CONNECT_APPLICATION,
            QStringLiteral(
                "Failed to connect to Tolvane after restarting it back to regular mode!")))
        return false;
    if (m_sync.getStatus() == TolvaneSync::STATUS_BOOTLOADER)
        return fail(ERROR_NOT_APPLICATION,
                    QStringLiteral("After restarting, Tolvane is not in regular mode!"));

    emit statusTextChanged(QStringLiteral("Importing saved memory contents..."));
    const int mask = m_handler.doImportAll(record, m_sync);
    emit maximumChanged(100);
    emit progressChanged(100);
    // The shift binds tighter than the OR: mask 0x12 gives 0x120C, with ERROR_IMPORT in the low
    // byte, and the text shows 12 in hex. The new firmware is already running at this point.
    if (mask != 0)
        return fail(ERROR_IMPORT | mask << 8,
                    QStringLiteral(
                        "There were issues importing the backed up memory contents, error mask: %1")
                        .arg(mask, 0, 16));
    m_lastError = SUCCESS;
    m_lastErrorText = QStringLiteral("Success!");
    return true;
}

// Unlike a connect result, the stage and device error go into the text alone; the code stays plain
// ERROR_FLASH.
bool TolvaneFlasher::failFlash(int stage, int deviceError)
{
    return fail(ERROR_FLASH, QStringLiteral("Failed flashing the firmware (stage %1, error %2)")
                                 .arg(stage)
                                 .arg(deviceError));
}

bool TolvaneFlasher::connectTo(const TolvaneFinder::Tolvane& hub, int purpose, int code,
                               const QString& text)
{
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        // A port that is already open is reused, which lets a retry get past ports opened by the
        // attempt before. The output is not tried unless the input is open.
        const bool inOpen = hub.input.isUsable()
                            && (m_api.isOpen(hub.input.handle) || m_api.open(hub.input.handle));
        const bool outOpen = inOpen && hub.output.isUsable()
                             && (m_api.isOpen(hub.output.handle) || m_api.open(hub.output.handle));
        if (!inOpen || !outOpen) {
            // Before the restarts a port that does not open is its own error.
            if (code == 0)
                fail(ERROR_FILE_OR_PORT, QStringLiteral("Couldn't open Tolvane's serial port!"));
            else
                fail(code, text);
            continue;
        }
        version_info_t hardware, firmware;
        HubComMode mode = HCM_APPLICATION;
        const TolvaneSync::ConnectResult result = m_sync.connect(
            hardware, firmware, mode, TolvaneSync::ConnectPurpose(purpose), hub.input, hub.output);
        if (result == TolvaneSync::CONNECT_OK) {
            m_lastError = SUCCESS;
            m_lastErrorText.clear();
            return true;
        }
        // Code 5 with connect result 2 gives 5 + 512 = 517. Later attempts overwrite this, so the
        // caller sees the error of the last one.
        fail(code | int(result) << 8, text);
    }
    return false;
}

bool TolvaneFlasher::findAndConnect(uint32_t mode, int purpose, int findCode,
                                    const QString& findText, int connectCode,
                                    const QString& connectText)
{
    // The record found is connected both times: its ports are the hub's in its new mode.
    TolvaneFinder::Tolvane found;
    if (!search(found, mode))
        return fail(findCode, findText);
    if (!isHubModel(found.model) || found.mode != mode || !(found.serial == m_serial))
        return fail(findCode, findText);
    m_lastError = SUCCESS;
    m_lastErrorText.clear();
    return connectTo(found, purpose, connectCode, connectText);
}

// Opens the file before reading the hub, so an unwritable place is noticed before the transfer. On
// success the record holds what was read back from the file format, not the dump as retrieved.
bool TolvaneFlasher::backUp(TolvaneDump& record)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);
    // Dots stand between the time parts because Windows does not allow colons in file names.
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh.mm.ss"));
    m_backupPath = QDir(dir).filePath(QStringLiteral("Tolvane Backup %1.tvd").arg(stamp));
    QFile file(m_backupPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(ERROR_BACKUP_FILE, QStringLiteral("File %1 couldn't be opened for writing!")
                                           .arg(QDir::toNativeSeparators(m_backupPath)));
    record = m_sync.retrieveDump();
    // A record cut short by a failure holds only part of the hub: no backup.
    if (record.incomplete || !m_handler.writeDump(file, record)) {
        file.close();
        file.remove();
        return fail(ERROR_BACKUP_WRITE, QStringLiteral("Failed exporting backup to %1!")
                                            .arg(QDir::toNativeSeparators(m_backupPath)));
    }
    file.close();

    // The record goes through the file format once, so that it is imported
    // in the format the new firmware reads.
    QBuffer buffer;
    // Writing leaves the buffer's position at the end; without the seek, readDump would start
    // there and find no data.
    if (!buffer.open(QIODevice::ReadWrite) || !m_handler.writeDump(buffer, record)
        || !buffer.seek(0))
        return fail(ERROR_FORMAT_BUFFER, QStringLiteral("Failed upgrading preset format!"));
    record = m_handler.readDump(buffer);
    buffer.close();
    // Checked while the old firmware is still in place: a record that cannot be read back ends the
    // upgrade before the restart and the erase.
    if (!record.valid)
        return fail(ERROR_FORMAT_RECORD, QStringLiteral("Failed upgrading preset format!"));
    return true;
}

bool TolvaneFlasher::search(TolvaneFinder::Tolvane& found, uint32_t mode)
{
    const bool showSeconds = mode == HCM_FIRMWARE_UPDATE;
    IDeviceClock& clock = m_sync.clock();
    TolvaneFinder finder(m_api, clock);
    const uint64_t start = clock.nowMs();
    uint64_t shownSecond = 0;
    for (;;) {
        // The limit is tested once per round, before the scan, so a scan or wait already begun can
        // run past it. With 500 ms of waiting per round, 60 s allows at most about 120 scans.
        const uint64_t elapsed = clock.nowMs() - start;
        if (elapsed >= SEARCH_MS)
            return false;
        finder.scan(true, nullptr, nullptr);
        // A hub may still answer in its old mode for a while after the
        // restart request: only a sighting in the mode asked for ends the search.
        if (finder.find(found, m_serial) && found.mode == mode)
            return true;
        // Rounds at 2300 and 2800 ms both give second 2, and just the first changes the text. A
        // slow scan can make the count skip a number.
        const uint64_t second = (clock.nowMs() - start) / 1000;
        if (showSeconds && second > shownSecond) {
            shownSecond = second;
            emit statusTextChanged(
                QStringLiteral("Looking for Tolvane in bootloader mode... %1s / %2s")
                    .arg(second)
                    .arg(SEARCH_MS / 1000));
        }
        // The user interface stays alive while the hub restarts.
        const uint64_t roundStart = clock.nowMs();
        // Holding back user input keeps a click from starting another action while this call is
        // still on the stack; timers and repaints go on. The short sleep keeps the loop from using
        // a full core.
        while (clock.nowMs() - roundStart < SEARCH_ROUND_MS) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            clock.sleepMs(EVENT_SLICE_MS);
        }
    }
}

void TolvaneFlasher::syncMaximumChanged(int maximum)
{
    // Doubling the erase maximum makes a complete erase count as half of the bar, leaving the
    // other half for flashing.
    if (m_phase == ERASING)
        m_eraseMaximum = 2 * maximum;
    else if (m_phase == FLASHING)
        m_flashMaximum = maximum;
}

void TolvaneFlasher::syncProgressChanged(int progress)
{
    // Only erase and flash make up the upgrade's progress bar.
    if (m_phase == ERASING)
        m_eraseProgress = progress;
    else if (m_phase == FLASHING)
        m_flashProgress = progress;
    else
        return;
    emit progressChanged(calcProgress());
}

// With a reported erase maximum of 40, m_eraseMaximum is 80, so a finished erase gives 40 / 80 =
// 0.5, or 500. Flashing shares out the rest: 25 of 100 gives 0.5 + 0.5 * 0.25 = 0.625, or 625. If
// no erase maximum arrived, e is 0 and flashing fills the whole bar; a missing flash maximum is
// replaced by 1 to avoid dividing by zero.
int TolvaneFlasher::calcProgress() const
{
    const double e = m_eraseMaximum > 0 ? double(m_eraseProgress) / m_eraseMaximum : 0.0;
    double x = e;
    if (m_phase != ERASING)
        x = e + (1 - e) * m_flashProgress / (m_flashMaximum > 0 ? m_flashMaximum : 1);
    return int(std::trunc(x * 1000));
}
