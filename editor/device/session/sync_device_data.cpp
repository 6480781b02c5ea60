// Names, descriptions, comments, settings, storage and microtunings of the
// live session.
#include "device/session/Synchronization.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using midilib::MIDI_MAX_PARAM_INDEX;
using midilib::ParamIndex;

namespace {

constexpr float MICROTUNING_UNIT = 32768.0f;
constexpr size_t MAX_SCALE_VALUES = 128;

// A scale value in 1/32768 units, to the nearest unit: a value read back from
// text lies a little off its unit, on either side. Negative and non-numbers
// become 0, values beyond the 64-bit range its largest number.
uint64_t toMicrotuningUnits(float value)
{
    // Rounding matters for values such as 99.99999, which is held as the float just below 100 and
    // gives 3276799.75 units: rounding restores 3276800, while a plain cast would lose one unit.
    const double units = std::round(double(value) * MICROTUNING_UNIT);
    // Written as a negated comparison because NaN compares false with everything, so it takes this
    // branch too.
    if (!(units > 0))
        return 0;
    // The literal becomes 2^64 as a double, so what passes this test is below 2^64; casting a
    // larger value would be undefined behaviour.
    if (units >= 18446744073709551615.0)
        return UINT64_MAX;
    return uint64_t(units);
}

float fromMicrotuningUnits(uint64_t units) { return float(double(units) / MICROTUNING_UNIT); }

} // namespace

// Names ----------------------------------------------------------------------

bool TolvaneSync::setPortName(PortDir dir, uint8_t port, const QString& name)
{
    if (dir > 1 || port > 15)
        return false;
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() > PORT_NAME_MAX)
        return false;
    if (!setBytesEx(HCV_PRESET_PORT_NAMES, uint16_t(dir << 4 | port),
                    reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())))
        return false;
    // Updated only once the hub has accepted the name, since getPortName answers from this copy
    // without asking the hub.
    m_values.presetPortNames[dir][port] = name;
    return true;
}

QString TolvaneSync::getPortName(PortDir dir, uint8_t port) const
{
    if (dir > 1 || port > 15 || !isConnected() || !hasCapability(CAP_NAMES))
        return QString();
    return m_values.presetPortNames[dir][port];
}

QString TolvaneSync::getDefaultPortName(PortDir dir, uint8_t port) const
{
    if (dir > 1 || port > 15 || !isConnected() || !hasCapability(CAP_NAMES))
        return QString();
    return m_values.defaultPortNames[dir][port];
}

void TolvaneSync::getDefaultPortNames(QString (*names)[16]) const
{
    for (PortDir dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            names[dir][port] = getDefaultPortName(dir, port);
}

bool TolvaneSync::setDefaultPortNames(const QString (*names)[16])
{
    // saveExtendedInfo rewrites the description, device name and USB ids along with the port
    // names, so the present ones are passed back in; the description is read from the hub for
    // that.
    const QString description = downloadDescription(m_values.latestPreset);
    return saveExtendedInfo(description, m_values.deviceName, m_values.usbIds, names);
}

// Writes the extended info of the latest preset between an opening value of 1 and a closing 0.
// saveDevice sets latestPreset, so importDump saves a preset first and calls this afterwards; the
// other order would address the preset saved before. The first failed request ends the sequence,
// and the closing 0 goes out only after every part was accepted.
bool TolvaneSync::saveExtendedInfo(const QString& description, const QString& deviceName,
                                   uint32_t usbIds, const QString (*defaultNames)[16])
{
    if (!isFwConnected())
        return false;
    PresetContextResetter context(*this, true);
    if (!setValue(HCV_PRESET_CONTEXT, m_values.latestPreset))
        return false;

    const QByteArray text = truncateStringUtf8(description, DESCRIPTION_MAX);
    if (!setValue(HCV_EXTENDED_INFO_SESSION, 1, LONG_WAIT_MS)
        || !setValue(HCV_DESCRIPTION_LENGTH, uint32_t(text.size()), LONG_WAIT_MS))
        return false;
    if (!setBytesExBlocks(HCV_DESCRIPTION, text.constData(), size_t(text.size()), 0xFF,
                          LONG_WAIT_MS))
        return false;
    if (hasCapability(CAP_DEVICE_NAME)) {
        const QByteArray name = truncateStringUtf8(deviceName, HUB_DEVICE_NAME_MAX);
        if (!setBytesEx(HCV_DEVICE_NAME, 0, reinterpret_cast<const uint8_t*>(name.constData()),
                        size_t(name.size()), LONG_WAIT_MS))
            return false;
        m_values.deviceName = QString::fromUtf8(name); // as the hub keeps it
    }
    if (hasCapability(CAP_USB_IDS)) {
        if (!setValue(HCV_USB_IDS, usbIds, LONG_WAIT_MS))
            return false;
        m_values.usbIds = usbIds;
    }
    uint8_t lengths[32];
    for (PortDir dir = 0; dir < 2; ++dir) {
        for (uint8_t port = 0; port < 16; ++port) {
            const QByteArray bytes = truncateStringUtf8(defaultNames[dir][port], PORT_NAME_MAX);
            const uint16_t offset = uint16_t(dir << 4 | port);
            if (!setBytesEx(HCV_DEFAULT_PORT_NAMES, offset,
                            reinterpret_cast<const uint8_t*>(bytes.constData()),
                            size_t(bytes.size()), LONG_WAIT_MS))
                return false;
            // The table is indexed like the name offsets, and 255 stands for an empty name in
            // place of 0.
            lengths[offset] = bytes.isEmpty() ? 255 : uint8_t(bytes.size());
            m_values.defaultPortNames[dir][port] = QString::fromUtf8(bytes);
        }
    }
    if (!setBytes(HCV_DEFAULT_PORT_NAME_LENGTHS, lengths, sizeof lengths, LONG_WAIT_MS))
        return false;
    return setValue(HCV_EXTENDED_INFO_SESSION, 0, LONG_WAIT_MS);
}

// Sends the data in blocks of exactly 8 bytes, the last one filled up with the fill byte. Ten
// bytes go out as 8 bytes at offset 0, then 2 bytes and 6 fill bytes at offset 8. A length of 0
// sends nothing and still returns true, which is why writeMicrotuning counts the terminating zero
// in.
bool TolvaneSync::setBytesExBlocks(uint16_t id, const char* data, size_t length, uint8_t fill,
                                   unsigned timeoutMs)
{
    for (size_t offset = 0; offset < length; offset += 8) {
        uint8_t block[8];
        std::memset(block, fill, sizeof block);
        std::memcpy(block, data + offset, std::min<size_t>(8, length - offset));
        if (!setBytesEx(id, uint16_t(offset), block, sizeof block, timeoutMs))
            return false;
    }
    return true;
}

bool TolvaneSync::selectPresetContext(std::optional<PresetContextResetter>& context, uint8_t preset)
{
    const bool stored = preset != LIVE_PRESET;
    if (stored && !isStoredPreset(preset))
        return false;
    context.emplace(*this, stored);
    return setValue(HCV_PRESET_CONTEXT, preset);
}

// Reads a byte field of one preset block by block, each request asking for the offset reached so
// far. With a lengthId the hub is asked for the length first; with -1 the full maxLength bytes are
// read. After a failure the output may hold the blocks read so far, so it is to be used only when
// this returns true.
bool TolvaneSync::downloadBytesEx(QByteArray& out, uint8_t preset, size_t maxLength, int bytesId,
                                  int lengthId)
{
    out.clear();
    if (!isFwConnected())
        return false;
    std::optional<PresetContextResetter> context;
    if (!selectPresetContext(context, preset))
        return false;

    long length = long(maxLength);
    if (lengthId != -1) {
        if (!getValue(uint16_t(lengthId)) || m_lastValue.id != lengthId)
            return false;
        // The low 16 bits are taken as signed, so a reported 0xFFFF becomes -1 and is refused by
        // the next check instead of counting as 65535 bytes.
        length = int16_t(m_lastValue.value & 0xFFFF);
    }
    if (length < 0 || size_t(length) > maxLength)
        return false;
    size_t remaining = size_t(length);
    while (remaining != 0) {
        const uint16_t offset = uint16_t(out.size());
        if (!getBytesEx(uint16_t(bytesId), offset))
            return false;
        // The reply must answer this very request. An empty block is refused too, because the
        // remaining count would never shrink and the loop would not end.
        if (m_lastBytesEx.id != bytesId || m_lastBytesEx.offset != offset
            || m_lastBytesEx.data.empty())
            return false;
        // A block may be longer than what is left of the text.
        const size_t take = std::min(remaining, m_lastBytesEx.data.size());
        out.append(reinterpret_cast<const char*>(m_lastBytesEx.data.data()), int(take));
        remaining -= take;
    }
    return true;
}

QString TolvaneSync::downloadDescription(uint8_t preset)
{
    QByteArray bytes;
    if (!downloadBytesEx(bytes, preset, DESCRIPTION_MAX, HCV_DESCRIPTION, HCV_DESCRIPTION_LENGTH))
        return QString();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

bool TolvaneSync::downloadPresetPortNames(QString (*names)[16], uint8_t preset)
{
    if (!isFwConnected())
        return false;
    if (!hasCapability(CAP_NAMES)) {
        for (int dir = 0; dir < 2; ++dir)
            for (int port = 0; port < 16; ++port)
                names[dir][port].clear();
        return true;
    }
    std::optional<PresetContextResetter> context;
    if (!selectPresetContext(context, preset))
        return false;
    // The upper part of the offset is the direction and the low 4 bits are the port, so offset 19
    // fills names[1][3]. Each name is taken from the last reply before the next request replaces
    // it.
    for (uint16_t offset = 0; offset < 32; ++offset) {
        if (!getBytesEx(HCV_PRESET_PORT_NAMES, offset))
            return false;
        names[offset >> 4][offset & 15] = lastPresetPortName(offset);
    }
    return true;
}

Annotations TolvaneSync::downloadAnnotations(uint8_t preset)
{
    Annotations comments;
    if (!hasCapability(CAP_COMMENTS))
        return comments;
    QByteArray bytes;
    if (downloadBytesEx(bytes, preset, COMMENTS_MAX, HCV_COMMENTS, -1)) {
        bool ok = false;
        comments.deserialize(bytes, &ok);
    }
    return comments;
}

bool TolvaneSync::setAnnotations(const Annotations& comments)
{
    // Having nowhere to store comments counts as success; otherwise importDump would mark presets
    // as failed on a hub that cannot keep them.
    if (!hasCapability(CAP_COMMENTS))
        return true;
    const QByteArray bytes = comments.serialize(COMMENTS_MAX);
    if (bytes.size() > COMMENTS_MAX)
        return false;
    for (int offset = 0; offset < bytes.size(); offset += ANNOTATION_TRANSFER_BLOCK_SIZE) {
        const int n = std::min(ANNOTATION_TRANSFER_BLOCK_SIZE, int(bytes.size()) - offset);
        if (!setBytesEx(HCV_COMMENTS, uint16_t(offset),
                        reinterpret_cast<const uint8_t*>(bytes.constData()) + offset, size_t(n)))
            return false;
    }
    return true;
}

// Settings -------------------------------------------------------------------

bool TolvaneSync::setButtonMode(uint32_t mode)
{
    return mode <= 3 && setSetting(HCV_BUTTON_MODE, mode, m_values.buttonMode);
}

bool TolvaneSync::setButtonMask(uint8_t mask)
{
    return setSetting(HCV_BUTTON_MASK, mask, m_values.buttonMask);
}

bool TolvaneSync::setCustomButtonMessage(const std::vector<uint8_t>& message)
{
    if (!isFwConnected())
        return false;
    if (message == m_buttonMessage)
        return true;
    // Refused here rather than by the hub, whose refusal would end the session.
    if (message.size() > m_values.maxButtonMessageSize || message.size() > HubCom::MAX_SET_BYTES)
        return false;
    if (!setBytes(HCV_BUTTON_MESSAGE, message.data(), message.size()))
        return false;
    m_buttonMessage = message;
    return true;
}

bool TolvaneSync::setFlags0(uint8_t flags)
{
    return setSetting(HCV_SETTINGS_FLAGS, flags, m_values.flags0);
}

bool TolvaneSync::setPresetChangePortAndChannel(uint8_t portAndChannel)
{
    return setSetting(HCV_PRESET_CHANGE_CHANNEL, portAndChannel,
                      m_values.presetChangePortAndChannel);
}

void TolvaneSync::setModified(bool modified)
{
    setSetting(HCV_MODIFIED, modified, m_values.modified);
}

HubSettings TolvaneSync::getTolvaneSettings() const
{
    HubSettings s;
    s.buttonMode = m_values.buttonMode;
    s.buttonMask = m_values.buttonMask;
    s.customButtonMessage = m_buttonMessage;
    // One byte carries both: 0x35 is port 5 and channel 3. importDump packs them the same way.
    s.presetChangePort = m_values.presetChangePortAndChannel & 0x0F;
    s.presetChangeChannel = m_values.presetChangePortAndChannel >> 4;
    if (m_values.apiLevel >= 2) {
        s.flags0 = m_values.flags0;
        s.latestPreset = m_values.latestPreset;
    }
    if (m_values.apiLevel >= 3) {
        s.usbVendorId = uint16_t(m_values.usbIds >> 16);
        s.usbProductId = uint16_t(m_values.usbIds & 0xFFFF);
    }
    return s;
}

// Storage and single reads ---------------------------------------------------

bool TolvaneSync::saveSettings()
{
    if (!isFwConnected())
        return false;
    return runLongStep(__LINE__, [this] { return m_hubCom.storageOp(3, 0); }) != 0;
}

// The empty flag is not sent to the hub; it only decides whether the preset's bit in
// usedPresetsMask is cleared or set, which is 0x20 for preset 5. The mask and latestPreset change
// only after the storage step has succeeded.
bool TolvaneSync::saveDevice(uint8_t preset, bool empty)
{
    if (!isFwConnected())
        return false;
    if (!runLongStep(__LINE__, [this, preset] { return m_hubCom.storageOp(0, preset); }))
        return false;
    const uint32_t bit = 1u << (preset & 31);
    if (empty)
        m_values.usedPresetsMask &= ~bit;
    else
        m_values.usedPresetsMask |= bit;
    m_values.latestPreset = preset;
    return true;
}

bool TolvaneSync::loadDevice(uint8_t preset)
{
    if (!isFwConnected())
        return false;
    return waitForWithRetries(__LINE__, [this, preset] { return m_hubCom.storageOp(1, preset); })
           != 0;
}

bool TolvaneSync::requestValue(HubComValue id) { return getValue(id); }

// Returns the parameter's value, or one of three PARAM_ codes for a refused index, a failed
// request or a reply with another id. Pipe 3 with index 5 is asked for as 0x05000003 in the wide
// layout and as 0x28000003 in the older one.
uint32_t TolvaneSync::fetchPipeParam(uint8_t pipe, ParamIndex index)
{
    if (index > MIDI_MAX_PARAM_INDEX)
        return PARAM_INDEX_REFUSED;
    // Cleared first so that a value left from an earlier request cannot pass the id check below.
    m_lastValue = {};
    // Before the wide layout the index has 5 bits (indices above 31 are lost).
    const uint32_t argument = hasCapability(CAP_WIDE_PARAM_INDEX) ? uint32_t(index) << 24 | pipe
                                                                  : uint32_t(index) << 27 | pipe;
    if (!getValueEx(HCV_PIPE_PARAM, argument))
        return PARAM_READ_FAILED;
    if (m_lastValue.id != HCV_PIPE_PARAM)
        return PARAM_WRONG_REPLY;
    return m_lastValue.value;
}

// Microtunings ---------------------------------------------------------------

bool TolvaneSync::readMicrotuningScale(std::vector<float>& scale, int8_t slot)
{
    // Request 0 brings the number of values and the first value; request k then brings values 2k
    // and 2k + 1, counted from 1. With 4 values, request 1 brings the second and third, and
    // request 2 the fourth, its other half being dropped. An empty slot gives true and an empty
    // scale, a failure false and an empty scale.
    scale.clear();
    if (uint8_t(slot) > 7)
        return false;
    if (!waitForWithRetries(__LINE__, [this, slot] { return m_hubCom.readMicrotuning(slot, 0); }))
        return false;
    const uint64_t n = m_lastMicrotuning.first;
    if (n == 0)
        return true;
    if (n >= MAX_SCALE_VALUES)
        return false; // more values than a scale can hold: not a scale
    scale.push_back(fromMicrotuningUnits(m_lastMicrotuning.second));
    for (unsigned k = 1; k <= n / 2; ++k) {
        if (!waitForWithRetries(
                __LINE__, [this, slot, k] { return m_hubCom.readMicrotuning(slot, int8_t(k)); })) {
            scale.clear();
            return false;
        }
        scale.push_back(fromMicrotuningUnits(m_lastMicrotuning.first));
        if (scale.size() < n)
            scale.push_back(fromMicrotuningUnits(m_lastMicrotuning.second));
    }
    return true;
}

QString TolvaneSync::readMicrotuningDescription(int8_t slot)
{
    // The offset field holds slot << 13 for slots 0 to 7 only.
    if (uint8_t(slot) > 7)
        return QString();
    // Slot 3 starts at 0x6000, which leaves the lower 13 bits for the byte offset within the text.
    const uint16_t base = uint16_t(uint8_t(slot) << 13);
    QByteArray text;
    for (;;) {
        const uint16_t offset = uint16_t(base | text.size());
        if (!getBytesEx(HCV_MICROTUNING_DESCRIPTION, offset))
            return QString();
        const std::vector<uint8_t>& d = m_lastBytesEx.data;
        const auto zero = std::find(d.begin(), d.end(), 0);
        text.append(reinterpret_cast<const char*>(d.data()), int(zero - d.begin()));
        // A zero byte, an empty block or a length that is no multiple of 8 marks the last block.
        // The limit stops a text that never ends, and such a text is dropped whole below rather
        // than cut.
        if (zero != d.end() || d.empty() || text.size() % 8 != 0
            || text.size() > MICROTUNING_DESCRIPTION_MAX)
            break;
    }
    if (text.size() > MICROTUNING_DESCRIPTION_MAX)
        return QString();
    return QString::fromUtf8(text);
}

// Opens the slot for writing, sends the count with the first value, then the other values in
// pairs, then the description, and closes the slot with 0xFFFFFFFF. Arguments are checked before
// the first request, so a refused scale or text leaves the hub untouched. The local copy that
// getMicrotuning reads changes only after every step went through.
bool TolvaneSync::writeMicrotuning(int8_t slot, const std::vector<float>& scale,
                                   const char* description)
{
    const size_t descriptionLength = description ? std::strlen(description) : 0;
    if (uint8_t(slot) > 7 || scale.size() >= MAX_SCALE_VALUES
        || descriptionLength > size_t(MICROTUNING_DESCRIPTION_MAX))
        return false;
    if (!setValue(HCV_MICROTUNING_WRITE_SLOT, uint8_t(slot), LONG_WAIT_MS))
        return false;
    m_values.microtuningWriteSlot = uint8_t(slot);

    const uint64_t n = scale.size();
    const uint64_t first = scale.empty() ? 0 : toMicrotuningUnits(scale[0]);
    if (!runLongStep(__LINE__, [this, n, first] { return m_hubCom.writeMicrotuning(0, n, first); }))
        return false;
    // Pairs begin at the odd positions: k = 1, 3, 5 go to index 1, 2, 3, matching the requests of
    // readMicrotuningScale. A last value without a partner is sent with 0 beside it.
    for (size_t k = 1; k < scale.size(); k += 2) {
        const int8_t index = int8_t((k + 1) / 2);
        const uint64_t a = toMicrotuningUnits(scale[k]);
        const uint64_t b = k + 1 < scale.size() ? toMicrotuningUnits(scale[k + 1]) : 0;
        if (!runLongStep(__LINE__,
                         [this, index, a, b] { return m_hubCom.writeMicrotuning(index, a, b); }))
            return false;
    }
    // With the terminating zero, and zeros after it. An empty text is the
    // zero alone: without a block the slot would keep its old text.
    if (!setBytesExBlocks(HCV_MICROTUNING_DESCRIPTION, descriptionLength ? description : "",
                          descriptionLength + 1, 0, STANDARD_WAIT_MS))
        return false;
    if (!setValue(HCV_MICROTUNING_WRITE_SLOT, 0xFFFFFFFF, LONG_WAIT_MS))
        return false;
    m_values.microtuningWriteSlot = 255;
    if (m_microtunings.size() <= uint8_t(slot))
        m_microtunings.resize(uint8_t(slot) + 1u);
    Microtuning& entry = m_microtunings[uint8_t(slot)];
    entry.scale = scale;
    entry.description = QString::fromUtf8(description ? description : "");
    return true;
}

// The pointer leads into m_microtunings and can go stale when writeMicrotuning grows that vector,
// so it must not be kept across writes. Null means that the slot is beyond the hub's count or has
// no local copy.
const TolvaneSync::Microtuning* TolvaneSync::getMicrotuning(uint8_t slot) const
{
    return slot < m_values.microtuningCount && slot < m_microtunings.size() ? &m_microtunings[slot]
                                                                            : nullptr;
}

// Pipeline format ------------------------------------------------------------

int TolvaneSync::getPipelineFormatVersion() const
{
    return pipelineFormatVersion(m_values.firmwareVersion);
}

int TolvaneSync::pipelineFormatVersion(const version_info_t& fw)
{
    if (fw.major >= 2)
        return 278;
    if (fw.major == 0 || fw.minor < 10)
        return 0;
    switch (fw.minor) {
    case 10: return fw.patch < 2 ? 0 : 261;
    case 11: return fw.patch < 5 ? 261 : fw.patch < 11 ? 262 : 263;
    case 12: return fw.patch == 0 ? 263 : 264;
    case 13: return 264;
    case 14: return fw.patch == 0 ? 273 : fw.patch < 4 ? 274 : 275;
    case 15: return 275;
    case 16: return fw.patch < 7 ? 276 : fw.patch == 7 ? 277 : 278;
    default: return 278;
    }
}
