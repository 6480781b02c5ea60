// Firmware files and the hub's page size, page count and chunk size (values
// 14, 15, 41) from the input, through the compatibility check and a flash
// against the fake hub in update mode. The flash must end, never write
// outside its buffers, and leave the upgrade flag clear.
#include "device/session/FirmwareCheck.h"
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const uint32_t pageSize = uint32_t(data[0] << 8 | data[1]) % 4097;
    const uint32_t pages = data[2];
    const uint32_t chunk = uint32_t(data[3] << 8 | data[4]) % 2049;
    std::vector<uint8_t> file(data + 6, data + size);
    if (data[5] & 1) {
        // A well-formed header around the rest, so that the flash itself is reached.
        const uint32_t block = file.empty() ? 0 : file[0] % (file.size() + 1);
        const uint32_t fields[5] = {0x0057465A, 2, 1, block, 0x011100};
        std::vector<uint8_t> header(20);
        std::memcpy(header.data(), fields, sizeof fields); // little-endian host
        file.insert(file.begin(), header.begin(), header.end());
    }
    midilib::fw_header_v2_t header{};
    unsigned long headerSize = 0;
    parseCompatibleTolvaneFirmware(file.data(), file.size(), header, headerSize);

    FakeClock clock(1);
    FakeCommAPI api(clock);
    FakeHub hub("TV-0000001", FakeHub::Profile::bootloaderMode());
    hub.setValue(14, pageSize);
    hub.setValue(15, pages);
    hub.setValue(41, chunk);
    hub.attach(api);
    TolvaneSync sync(clock, SessionLink::DIRECT);
    version_info_t hw, fw;
    HubComMode mode;
    if (sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_FIRMWARE_UPDATE, hub.port(), hub.port())
        != TolvaneSync::CONNECT_OK)
        std::abort();
    sync.flashFirmware(file.data(), file.size());
    if (sync.isUpgradingFirmware())
        std::abort();
    return 0;
}
