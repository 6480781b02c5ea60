// The whole-device backup: every stored preset, microtuning and setting of
// the hub read into one record, and written back.
#include "device/session/Synchronization.h"

TolvaneDump TolvaneSync::retrieveDump()
{
    TolvaneDump dump;
    if (!isFwConnected())
        return dump;
    // What the record takes from the session's values is taken first: a
    // failed request disconnects the session and resets them.
    const uint8_t presetCount = m_values.presetCount;
    const uint8_t microtuningCount = m_values.microtuningCount;
    dump.settings = getTolvaneSettings();
    dump.formatVersion = uint16_t(getPipelineFormatVersion());
    dump.deviceName = m_values.deviceName;
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port)
            dump.defaultPortNames[dir][port] = m_values.defaultPortNames[dir][port];

    // A step that fails leaves its part as it came back and the record
    // incomplete; the session has reported the failure and later steps
    // answer at once.
    bool failed = false;
    for (uint8_t p = 0; p < presetCount; ++p) {
        DumpPreset entry;
        int error = 0;
        entry.pipes = download(error, p);
        if (entry.pipes) {
            // The download has read the preset's port names and comments with it.
            entry.description = downloadDescription(p);
            for (PortDir dir = 0; dir < 2; ++dir)
                for (uint8_t port = 0; port < 16; ++port)
                    entry.portNames[dir][port] = entry.pipes->portName(dir, port);
            entry.comments = entry.pipes->annotations();
        } else {
            // An empty slot has no description, names or comments to read.
            failed |= error != DOWNLOAD_EMPTY_SLOT;
        }
        dump.presets.push_back(entry);
    }
    for (uint8_t i = 0; i < microtuningCount; ++i) {
        DumpMicrotuning entry;
        if (!readMicrotuningScale(entry.scale, int8_t(i))) {
            entry.scale.clear();
            failed = true;
        }
        entry.description = readMicrotuningDescription(int8_t(i));
        dump.microtunings.push_back(entry);
    }
    dump.valid = true;
    dump.incomplete = failed || !isFwConnected();
    return dump;
}

std::vector<uint8_t> TolvaneSync::importOrder(uint8_t presetCount, uint8_t latestPreset)
{
    std::vector<uint8_t> order;
    for (unsigned p = 1; p < presetCount; ++p)
        if (p != latestPreset)
            order.push_back(uint8_t(p));
    order.push_back(0);
    if (latestPreset != 0)
        order.push_back(latestPreset);
    order.resize(std::min<size_t>(order.size(), presetCount));
    return order;
}

int TolvaneSync::importDump(std::set<uint8_t>& failedPresets, std::set<uint8_t>& failedMicrotunings,
                            const TolvaneDump& dump)
{
    failedPresets.clear();
    failedMicrotunings.clear();
    int mask = 0;
    if (!isFwConnected())
        mask |= IMPORT_NOT_CONNECTED;
    if (!dump.valid)
        mask |= IMPORT_INVALID;
    if (mask)
        return mask;

    // Counts as read at connect: a failed step clears the session's values.
    const uint8_t presetCount = m_values.presetCount;
    const uint8_t microtuningCount = m_values.microtuningCount;
    const bool hasFlags = m_values.apiLevel > 1;
    const HubSettings& settings = dump.settings;
    const uint32_t usbIds = uint32_t(settings.usbVendorId) << 16 | settings.usbProductId;
    for (uint8_t p : importOrder(presetCount, settings.latestPreset)) {
        const DumpPreset* entry = p < dump.presets.size() ? &dump.presets[p] : nullptr;
        // A backup file keeps an empty store for an empty slot (pipe 0 always counts).
        const bool hasPipes = entry && entry->pipes && entry->pipes->MidiPipes::calcUsedCount() > 1;
        auto fail = [&] {
            failedPresets.insert(p);
            mask |= IMPORT_PRESETS;
        };
        if (!waitForWithRetries(__LINE__,
                                [this] { return m_hubCom.clearStuff(HubCom::CLEAR_PIPES); }))
            fail();
        // An upload writes every mapping list; without one the lists of the
        // preset written before would be stored with this one.
        if (!hasPipes && !waitForWithRetries(__LINE__, [this] {
                return m_hubCom.clearStuff(HubCom::CLEAR_MAPPINGS);
            }))
            fail();
        if (hasPipes && !failedPresets.count(p)) {
            int error = 0;
            if (!upload(*entry->pipes, *entry->pipes, error))
                fail();
        }
        if (entry) {
            for (PortDir dir = 0; dir < 2; ++dir)
                for (uint8_t port = 0; port < 16; ++port)
                    if (!setPortName(dir, port, entry->portNames[dir][port]))
                        fail();
            if (!setAnnotations(entry->comments))
                fail();
        }
        if (!saveDevice(p, !hasPipes))
            fail();
        if (!saveExtendedInfo(entry ? entry->description : QString(), dump.deviceName, usbIds,
                              dump.defaultPortNames))
            fail();
    }

    // Each setting is tried whatever the others did.
    bool settingsOk = setButtonMode(settings.buttonMode);
    settingsOk &= setButtonMask(settings.buttonMask);
    settingsOk &= setCustomButtonMessage(settings.customButtonMessage);
    settingsOk &= setPresetChangePortAndChannel(
        uint8_t((settings.presetChangePort & 0x0F) | settings.presetChangeChannel << 4));
    if (hasFlags)
        settingsOk &= setFlags0(settings.flags0);
    if (!settingsOk)
        mask |= IMPORT_SETTINGS;

    for (uint8_t i = 0; i < microtuningCount; ++i) {
        const DumpMicrotuning empty;
        const DumpMicrotuning& m = i < dump.microtunings.size() ? dump.microtunings[i] : empty;
        if (!writeMicrotuning(int8_t(i), m.scale, m.description.toUtf8().constData())) {
            failedMicrotunings.insert(i);
            mask |= IMPORT_MICROTUNINGS;
        }
    }
    return mask;
}
