// Firmware in the hub's update mode: erase, flash page by page with the
// image's signature, restart.
#include "device/session/FirmwareCheck.h"
#include "device/session/ScopedAnimateLeds.h"
#include "device/session/Synchronization.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// Selects setBytes16 over setBytes for chunk data. planImage checks the chunk size against the
// limit of the same choice, so flashSteps and doWritePage have to decide by this test too.
bool aboveFirstBootloader(const version_info_t& v)
{
    version_info_t first;
    first.major = 1;
    return v.compare(first) > 0;
}

} // namespace

// Where the parts of a firmware file lie: headerSize bytes of header, header.blockLength bytes of
// signature, then the image from imageStart to the end. The padded length is the image rounded up
// to whole pages.
struct TolvaneSync::FirmwarePlan
{
    midilib::fw_header_v2_t header{};
    unsigned long headerSize = 0;
    uint64_t imageStart = 0, imageLength = 0, padded = 0, pages = 0;
};

bool TolvaneSync::firmwareCancelled()
{
    // Replies that come at once leave the waits no time to pump events, and
    // a termination signal arrives as one: it is looked at here, between
    // chunks. User input waits, as it does in the waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return m_cancelled;
}

// Makes later erase and flash calls refuse to start, and cancels one that is running. Returns true
// only in that second case.
bool TolvaneSync::haltFirmwareChanges()
{
    m_firmwareHalted = true;
    if (!m_erasingFw && !m_upgradingFw)
        return false;
    cancel();
    return true;
}

bool TolvaneSync::eraseFirmware()
{
    if (m_status != STATUS_BOOTLOADER || m_firmwareHalted)
        return false;
    m_erasingFw = true;
    const bool erased = eraseSteps();
    m_erasingFw = false;
    return erased;
}

bool TolvaneSync::eraseSteps()
{
    ScopedAnimateLeds leds(*this, HCA_ERASING);
    m_cancelled = false;
    emit maximumChanged(ERASE_ROUNDS);
    m_pingTimer.stop();
    m_monitorTimer.stop();
    // The erase is requested once, and the rounds all wait for this one sequence number. Splitting
    // the wait gives progress steps and a chance to notice a cancel.
    const uint8_t seq = m_hubCom.eraseFirmware();
    for (int round = 1; round <= ERASE_ROUNDS && !m_cancelled; ++round) {
        if (internalWaitFor(__LINE__, seq, ERASE_ROUND_MS, true)) {
            m_pingTimer.start(int(PING_INTERVAL_MS));
            return true;
        }
        emit progressChanged(round);
    }
    m_pingTimer.start(int(PING_INTERVAL_MS));
    startMonitor(MONITOR_INTERVAL_MS); // not in update mode: the monitor reads application values
    return false;
}

// Each step is passed as a function so that a retry can send the request again. The stage is noted
// first, for the message flashSteps prints before it reconnects.
bool TolvaneSync::firmwareStep(int stage, std::function<uint8_t()> send)
{
    m_fwStage = stage;
    return waitForWithRetries(__LINE__, std::move(send), STANDARD_WAIT_MS, true, STANDARD_RETRIES)
           != 0;
}

// Resynchronises the output port and sets up the connection once more. The outcome is not
// returned: the caller repeats its step and learns from that whether the link is back.
void TolvaneSync::retryLink(int stage)
{
    std::fprintf(stderr, "Retrying %u %u/%u\n", unsigned(stage), 1u, 1u);
    const CommHandle out = m_link.output();
    if (out.isUsable())
        out.api->resync(out.handle);
    waitForWithRetries(__LINE__, [this] { return m_hubCom.establishConnection(); });
}

bool TolvaneSync::flashFirmware(const unsigned char* data, unsigned long length)
{
    m_upgradingFw = true;
    m_fwStage = FW_NOT_STARTED;
    m_deferredError = -1;
    const bool ok = flashSteps(data, length);
    m_upgradingFw = false;
    return ok;
}

// Checks and measures an image without changing the session, which lets firmwareFits ask
// beforehand and get the same answer that flashSteps acts on.
bool TolvaneSync::planImage(const unsigned char* data, unsigned long length,
                            FirmwarePlan& plan) const
{
    if (!parseCompatibleTolvaneFirmware(data, length, plan.header, plan.headerSize).isEmpty())
        return false;
    const uint32_t pageSize = m_values.bootloaderValues[0];
    const uint32_t flashPages = m_values.bootloaderValues[1];
    if (pageSize == 0 || m_values.mode != HCM_FIRMWARE_UPDATE)
        return false;
    plan.imageStart = uint64_t(plan.headerSize) + plan.header.blockLength;
    // Without the first test the subtraction below would wrap around; the second is needed because
    // writeSignature takes a 16-bit length.
    if (plan.imageStart > length || plan.header.blockLength > 0xFFFF)
        return false;
    plan.imageLength = length - plan.imageStart;
    // With 1024-byte pages, an image of 2500 bytes is padded to 3072, which is 3 pages.
    plan.padded = (plan.imageLength + pageSize - 1) / pageSize * pageSize;
    plan.pages = plan.padded / pageSize;
    const uint32_t chunk = m_values.firmwareChunkSize;
    if (plan.pages >= flashPages || chunk == 0 || plan.padded % chunk != 0)
        return false;
    // A chunk must fit the signature's staging buffer and one chunk-data
    // message, and pages must be whole chunks, or every later page would shift.
    const bool wide = aboveFirstBootloader(m_values.firmwareVersion);
    return chunk <= SIGNATURE_BUFFER
           && chunk <= (wide ? HubCom::MAX_SET_BYTES16 : HubCom::MAX_SET_BYTES)
           && pageSize % chunk == 0;
}

bool TolvaneSync::firmwareFits(const unsigned char* data, unsigned long length) const
{
    FirmwarePlan plan;
    return planImage(data, length, plan);
}

// Announces the padded length, sends and writes the signature, then sends the pages and restarts
// the hub. The timers are stopped so that their requests do not fall between the steps. A failed
// request before the first page disconnects and ends the upgrade, while a failed page can be sent
// again after a reconnect.
bool TolvaneSync::flashSteps(const unsigned char* data, unsigned long length)
{
    FirmwarePlan plan;
    if (m_firmwareHalted || !planImage(data, length, plan))
        return false;
    m_cancelled = false;
    const midilib::fw_header_v2_t& header = plan.header;
    const unsigned long headerSize = plan.headerSize;
    const uint64_t imageStart = plan.imageStart, imageLength = plan.imageLength;
    const uint64_t padded = plan.padded, pages = plan.pages;
    const uint32_t chunk = m_values.firmwareChunkSize;
    const bool wide = aboveFirstBootloader(m_values.firmwareVersion);

    std::vector<uint8_t> image(padded, 0xFF);
    std::memcpy(image.data(), data + imageStart, imageLength);

    m_pingTimer.stop();
    m_monitorTimer.stop();
    if (!firmwareStep(FW_START,
                      [this, padded] { return m_hubCom.startFirmwareUpgrade(uint32_t(padded)); })) {
        disconnect();
        return false;
    }
    // Reconnects go to the ports the flash began on: a failed wait has
    // already disconnected the session and forgotten its own.
    const CommHandle input = m_input, output = m_output;
    std::optional<ScopedAnimateLeds> leds(std::in_place, *this, HCA_FLASHING);
    // One step for the signature and one for each page: page p reports p + 2, so the last page
    // reaches pages + 1.
    emit maximumChanged(int(pages + 1));

    const unsigned char* signature = data + headerSize;
    for (uint32_t c = 0, sent = 0; sent < header.blockLength; ++c, sent += chunk) {
        if (firmwareCancelled() || !firmwareStep(FW_SIGNATURE_INDEX, [this, c] {
                return m_hubCom.setValue(HCV_CHUNK_INDEX, c);
            })) {
            disconnect();
            return false;
        }
        uint8_t staged[SIGNATURE_BUFFER];
        std::memset(staged, 0xFF, sizeof staged);
        // The last chunk keeps the full size: a 100-byte signature in 64-byte chunks ends with 36
        // bytes and 28 of 0xFF. writeSignature is given the true length.
        std::memcpy(staged, signature + sent, std::min<uint32_t>(header.blockLength - sent, chunk));
        if (!firmwareStep(FW_SIGNATURE_DATA, [&] {
                return wide ? m_hubCom.setBytes16(HCV_FIRMWARE_DATA, staged, uint16_t(chunk))
                            : m_hubCom.setBytes(HCV_FIRMWARE_DATA, staged, uint8_t(chunk));
            })) {
            disconnect();
            return false;
        }
    }
    if (!firmwareStep(FW_SIGNATURE_WRITE, [this, &header] {
            return m_hubCom.writeSignature(uint16_t(header.blockLength));
        })) {
        disconnect();
        return false;
    }
    emit progressChanged(1);
    m_flashRetries = FLASH_RECONNECTS;

    uint64_t total = 0;
    for (uint32_t page = 0; total < padded;) {
        const size_t n = doWritePage(page, image.data() + total);
        if (n > 0) {
            emit progressChanged(int(page + 2));
            // A finished page restores the full number of reconnects, so the limit applies to each
            // page and not to the whole flash.
            m_flashRetries = FLASH_RECONNECTS;
            total += n;
            ++page;
            continue;
        }
        // A cancelled page is no link failure: nothing to reconnect for.
        if (m_flashRetries == 0 || m_cancelled) {
            disconnect();
            return false;
        }
        std::fprintf(stderr, "Trying to reconnect... %u %u/%u\n", unsigned(m_fwStage),
                     unsigned(FLASH_RECONNECTS - m_flashRetries), unsigned(FLASH_RECONNECTS));
        --m_flashRetries;
        const CommHandle in = m_input.isUsable() ? m_input : input;
        const CommHandle out = m_output.isUsable() ? m_output : output;
        disconnect();
        version_info_t hardware, firmware;
        HubComMode mode = HCM_FIRMWARE_UPDATE;
        if (connect(hardware, firmware, mode, PURPOSE_FIRMWARE_UPDATE, in, out) != CONNECT_OK) {
            disconnect();
            return false;
        }
        m_pingTimer.stop();
        m_monitorTimer.stop();
    }

    leds.reset();
    m_fwStage = FW_RESTART;
    const bool sent = m_hubCom.reboot(HCR_APPLICATION) != 0;
    if (sent)
        disconnect();
    return sent;
}

// Returns the number of bytes written, or 0 on failure or cancel. After a failure flashSteps can
// reconnect and send the same page again from chunk 0. The chunk number and offset advance only
// when the data was accepted, so after retryLink a chunk starts over with its index.
size_t TolvaneSync::doWritePage(uint32_t page, const unsigned char* pageData)
{
    const uint32_t chunk = m_values.firmwareChunkSize;
    const uint32_t pageSize = m_values.bootloaderValues[0];
    if (chunk == 0)
        return 0;
    const bool wide = aboveFirstBootloader(m_values.firmwareVersion);
    uint32_t c = 0;
    size_t offset = 0;
    bool retryAllowed = true;
    while (offset < pageSize) {
        if (firmwareCancelled())
            return 0;
        if (!firmwareStep(FW_PAGE_INDEX,
                          [this, c] { return m_hubCom.setValue(HCV_CHUNK_INDEX, c); })) {
            // An index that fails right after a new link gives the page up; an accepted chunk
            // allows another new link.
            if (!retryAllowed)
                return 0;
            retryLink(FW_PAGE_INDEX);
            retryAllowed = false;
            continue;
        }
        const unsigned char* bytes = pageData + offset;
        if (firmwareStep(FW_PAGE_DATA, [&] {
                return wide ? m_hubCom.setBytes16(HCV_FIRMWARE_DATA, bytes, uint16_t(chunk))
                            : m_hubCom.setBytes(HCV_FIRMWARE_DATA, bytes, uint8_t(chunk));
            })) {
            ++c;
            // planImage has checked that pages are whole chunks, so the offset ends exactly on
            // pageSize and the next page starts in the right place.
            offset += chunk;
            retryAllowed = true;
            continue;
        }
        retryLink(FW_PAGE_DATA);
        retryAllowed = false;
    }
    auto writePage = [this, page] { return m_hubCom.writePage(uint16_t(page)); };
    if (!firmwareStep(FW_PAGE_WRITE, writePage)) {
        retryLink(FW_PAGE_WRITE);
        if (!firmwareStep(FW_PAGE_WRITE, writePage))
            return 0;
    }
    return offset;
}

bool TolvaneSync::reboot(HubComRebootMode mode)
{
    m_pingTimer.stop();
    m_monitorTimer.stop();
    const bool sent = m_hubCom.reboot(mode) != 0;
    // Done even when the request could not be sent; the result still tells whether it was.
    disconnect();
    return sent;
}
