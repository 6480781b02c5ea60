/*
 * Runs one live session with a hub: it opens the ports, reads identity and settings, then keeps
 * the link alive with timers until disconnect. Requests go through waitForWithRetries, which
 * sends, feeds received bytes to the codec and matches the reply by sequence id. The codec calls
 * the onGet methods, which put the answer into the m_last fields and m_values, where the caller
 * picks it up. The next reply of the same kind overwrites it, so read it at once. Outside the
 * connect sequence, a request that fails for good ends the session.
 */
#include "device/session/Synchronization.h"

#include "pipe_library/midi_assert.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

using midilib::midi_event_t;
using midilib::SerialNum;

#define SYNC_ASSERT(expr) MIDILIB_ASSERT("Synchronization", expr)

namespace {

constexpr size_t RECEIVE_BUFFER = 1024;
// The longest a pumping wait keeps the Qt event loop from running, and also the pause between two
// polls in sniffMidiEvent.
constexpr unsigned PUMP_SLICE_MS = 10;
constexpr unsigned PING_WAIT_MS = 100;
constexpr unsigned PRESET_POLL_WAIT_MS = 50;
constexpr unsigned MONITOR_WAIT_MS = 100;
constexpr size_t PROBE_CHUNK_MORE = 49; // a longer chunk means the hub has more

bool atLeast(const version_info_t& v, uint8_t major, uint8_t minor, uint8_t patch)
{
    return v.compare(version_info_t{major, minor, patch}) >= 0;
}

// A value to read while connecting, and the first firmware version that is asked for it.
struct TableRow
{
    uint16_t id;
    version_info_t from;
};

const std::vector<TableRow>& bootloaderTable()
{
    static const std::vector<TableRow> rows = {{HCV_CHUNK_INDEX, version_info_t{1, 0, 0}},
                                               {HCV_PAGE_SIZE, version_info_t{1, 0, 0}},
                                               {HCV_PAGE_COUNT, version_info_t{1, 0, 0}}};
    return rows;
}

const std::vector<TableRow>& applicationTable()
{
    static const std::vector<TableRow> rows = [] {
        std::vector<TableRow> r;
        for (uint16_t id :
             {HCV_PIPES_USED, HCV_PIPE_CAPACITY, HCV_HEAD_COUNT, HCV_EDIT_SESSION,
              HCV_PIPELINE_INVALID, HCV_MODIFIED, HCV_BUTTON_MODE, HCV_BUTTON_MASK,
              HCV_BUTTON_MESSAGE_MAX, HCV_CURRENT_PRESET, HCV_PRESET_COUNT,
              HCV_PRESET_CHANGE_CHANNEL, HCV_MAPPINGS_USED, HCV_MAPPING_CAPACITY,
              HCV_MICROTUNING_WRITE_SLOT, HCV_MICROTUNING_COUNT, HCV_BOOTLOADER_VERSION})
            r.push_back({id, version_info_t{1, 0, 0}});
        // Keep these versions exact. runConnectSequence gives up when a listed value gets no
        // answer, so a version set too low would stop older hubs from connecting.
        r.push_back({HCV_API_LEVEL, version_info_t{1, 11, 5}});
        r.push_back({HCV_SETTINGS_FLAGS, version_info_t{1, 11, 11}});
        r.push_back({HCV_LATEST_PRESET, version_info_t{1, 11, 11}});
        r.push_back({HCV_PRESETS_USED_MASK, version_info_t{1, 11, 12}});
        r.push_back({HCV_USB_IDS, version_info_t{1, 14, 0}});
        return r;
    }();
    return rows;
}

} // namespace

// A name that is empty or too long gives a null string, not a shortened one. The limit counts
// UTF-8 bytes, so a name with accented letters reaches it with fewer characters.
QString TolvaneSync::nameFromBytes(const uint8_t* data, size_t n)
{
    if (n < 1 || n > size_t(PORT_NAME_MAX))
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(data), int(n));
}

// m_lastBytesEx holds whichever extended reply came last, so both id and offset must match before
// it is taken for this port's name.
QString TolvaneSync::lastPresetPortName(uint16_t offset) const
{
    const LastBytesEx& b = m_lastBytesEx;
    return b.id == HCV_PRESET_PORT_NAMES && b.offset == offset
               ? nameFromBytes(b.data.data(), b.data.size())
               : QString();
}

// Scopes ---------------------------------------------------------------------

TolvaneSync::ScopedForegroundSync::ScopedForegroundSync(TolvaneSync& sync)
    : m_sync(sync),
      m_remaining(sync.m_monitorTimer.isActive() ? sync.m_monitorTimer.remainingTime() : -1),
      m_start(sync.m_clock.nowMs())
{
    // The initialisers have read the remaining time before this stop. They store -1 for a timer
    // that was not running; an overdue one gives 0 and is still resumed.
    m_sync.m_monitorTimer.stop();
}

TolvaneSync::ScopedForegroundSync::~ScopedForegroundSync()
{
    // The session may have ended or moved to the bootloader inside the scope, and the monitor runs
    // in neither state.
    const Status s = m_sync.m_status;
    if (m_remaining < 0 || s == STATUS_NOT_CONNECTED || s == STATUS_BOOTLOADER)
        return;
    // The cap of 2^30 ms keeps the conversion to int from overflowing after a very long scope.
    const int elapsed = int(std::min<uint64_t>(m_sync.m_clock.nowMs() - m_start, 1u << 30));
    m_sync.m_monitorTimer.start(resumeInterval(m_remaining, elapsed));
}

// Resumes with the time that was left, but no later than the busy interval. With 80 ms remembered
// and 30 elapsed, 50 are left, cut if the busy interval is shorter. With 200 elapsed the result is
// -120, which becomes 1 because a timer cannot take a negative interval.
int TolvaneSync::ScopedForegroundSync::resumeInterval(int remembered, int elapsed)
{
    return std::max(1, std::min(remembered - elapsed, int(MONITOR_BUSY_INTERVAL_MS)));
}

// While the flag is set, onGetBytesEx keeps a stored preset's port names out of the live cache.
// With `active` false the object does nothing at either end, so a caller can create it
// unconditionally.
PresetContextResetter::PresetContextResetter(TolvaneSync& sync, bool active)
    : m_sync(sync), m_active(active)
{
    if (m_active)
        m_sync.m_storedPresetSelected = true;
}

PresetContextResetter::~PresetContextResetter()
{
    if (!m_active)
        return;
    m_sync.m_storedPresetSelected = false;
    // If the session has ended meanwhile, waitForWithRetries returns before sending anything, so
    // this needs no status check.
    m_sync.setValue(HCV_PRESET_CONTEXT, LIVE_PRESET);
}

// Construction ---------------------------------------------------------------

TolvaneSync::TolvaneSync(IDeviceClock& clock, SessionLink::Mode linkMode, QObject* parent)
    : QObject(parent), m_clock(clock), m_link(linkMode, clock)
{
    // Registered by name so that the type can travel through queued signal connections.
    qRegisterMetaType<TolvaneSync::Status>("TolvaneSync::Status");
    m_hubCom.setTransport(&m_link);
    m_hubCom.setListener(this);
    m_synchronizer.setSync(this);
    // Both timers fire once and are started again by the code, so a slow exchange cannot pile up
    // further ticks behind it.
    m_pingTimer.setSingleShot(true);
    m_pingTimer.setInterval(int(PING_INTERVAL_MS));
    m_monitorTimer.setSingleShot(true);
    m_monitorTimer.setInterval(int(MONITOR_INTERVAL_MS));
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, &TolvaneSync::ping);
    QObject::connect(&m_monitorTimer, &QTimer::timeout, this, [this] { monitor(); });
    qRegisterMetaType<ProbeBatchMetadata>("ProbeBatchMetadata");
    m_probeHandler = [](TolvaneSync& sync) { sync.processProbeStream(); };
}

// The session ends first, while link and codec still work together. Then the codec lets go of its
// pointers to the link and to this object, before the members are destroyed.
TolvaneSync::~TolvaneSync()
{
    disconnect();
    m_hubCom.setTransport(nullptr);
    m_hubCom.setListener(nullptr);
}

// Status ---------------------------------------------------------------------

void TolvaneSync::setStatus(Status status)
{
    // Status and timers are settled before the signal goes out, so a directly connected slot finds
    // the new state in place. Setting the same status again restarts the timers and signals again.
    m_status = status;
    switch (status) {
    case STATUS_CONNECTED:
    case STATUS_SYNCING:
    case STATUS_IN_SYNC:
        m_pingTimer.start(int(PING_INTERVAL_MS));
        m_monitorTimer.start(int(MONITOR_INTERVAL_MS));
        break;
    case STATUS_BOOTLOADER:
        m_pingTimer.start(int(PING_INTERVAL_MS));
        m_monitorTimer.stop();
        break;
    case STATUS_NOT_CONNECTED:
        m_pingTimer.stop();
        m_monitorTimer.stop();
        break;
    }
    emit statusChanged(status);
}

// Outside a firmware update the error is signalled at once. During an update nothing is emitted
// here: while m_flashRetries is not 0 the failure is passed over, and at 0 the code is kept in
// m_deferredError and the work is cancelled.
void TolvaneSync::reportFailure(int code)
{
    if (!m_upgradingFw) {
        m_cancelled = true;
        emit errorOccured(code, false, m_fwStage);
        return;
    }
    if (m_flashRetries == 0) {
        m_cancelled = true;
        m_deferredError = code;
    }
}

// Connect --------------------------------------------------------------------

TolvaneSync::ConnectResult TolvaneSync::connect(version_info_t& hardwareVersion,
                                                version_info_t& firmwareVersion, HubComMode& mode,
                                                ConnectPurpose purpose, CommHandle input,
                                                CommHandle output)
{
    // Tested before anything is touched, so a call with unusable ports leaves a running session
    // alone.
    if (!input.isUsable() || !output.isUsable())
        return CONNECT_FAILED;
    // Other ports end the old session first. With the same ports they stay open, and the isOpen
    // tests below skip opening them again.
    if ((m_input.isUsable() && m_input != input) || (m_output.isUsable() && m_output != output))
        disconnect();

    if (!input.api->isOpen(input.handle) && !input.api->open(input.handle))
        return CONNECT_FAILED;
    // One port may serve both directions and is then opened once. If a separate output cannot be
    // opened, the input is closed so that no half-open pair remains.
    if (output != input && !output.api->isOpen(output.handle) && !output.api->open(output.handle)) {
        input.api->close(input.handle);
        return CONNECT_FAILED;
    }

    m_values.reset();
    // Lets requests through although the status is still not connected, and makes a failed one set
    // m_connectFailed instead of disconnecting and reporting.
    m_connecting = true;
    m_connectFailed = false;
    const ConnectResult result =
        runConnectSequence(input, output, purpose, hardwareVersion, firmwareVersion, mode);
    m_connecting = false;
    m_connectFailed = false;
    // Steps of the sequence may simply return on failure because the ports are closed here. Where
    // a step has disconnected already, no handles are left to close a second time.
    if (result != CONNECT_OK)
        disconnect();
    return result;
}

// Goes from handshake to identity, then to the value table for the hub's mode, the names and the
// setup of a hub in application mode. Mode and firmware version come early because they decide
// which later requests are sent at all.
TolvaneSync::ConnectResult TolvaneSync::runConnectSequence(CommHandle input, CommHandle output,
                                                           ConnectPurpose purpose,
                                                           version_info_t& hardwareVersion,
                                                           version_info_t& firmwareVersion,
                                                           HubComMode& mode)
{
    clearProbeSlots();
    resetProbeSession(false);
    m_purpose = purpose;
    m_capabilities = 0;
    m_link.setPorts(input, output);

    if (!waitForWithRetries(__LINE__, [this] { return m_hubCom.establishConnection(); }))
        return CONNECT_FAILED;
    // HCV_MODE has to precede HCV_FIRMWARE_VERSION: onGetValue also takes the firmware version as
    // the bootloader's, but only if the mode is known by then.
    for (uint16_t id : {HCV_MODEL, HCV_MODE, HCV_HARDWARE_VERSION, HCV_FIRMWARE_VERSION})
        if (!getValue(id))
            return CONNECT_FAILED;
    if (m_values.model != 1 && m_values.model != 2)
        return CONNECT_FAILED;
    if (!getBytes(HCV_SERIAL_NUMBER))
        return CONNECT_FAILED;
    // Copied because the next byte reply replaces m_lastBytes.
    const std::vector<uint8_t> serialBytes =
        m_lastBytes.id == HCV_SERIAL_NUMBER ? m_lastBytes.data : std::vector<uint8_t>();

    // Handed out before the checks below, so the caller learns the versions of a hub that is
    // turned down as well. disconnect() resets m_values, so they could not be read afterwards.
    mode = HubComMode(m_values.mode);
    hardwareVersion = m_values.hardwareVersion;
    firmwareVersion = m_values.firmwareVersion;
    const version_info_t fw = m_values.firmwareVersion;

    if (m_values.hardwareVersion.major != 1) {
        disconnect();
        return CONNECT_UNSUPPORTED_HARDWARE;
    }
    m_serial = SerialNum::fromVector(serialBytes);
    // The text ends at the first zero byte, or takes all bytes if there is none.
    m_serialText.assign(serialBytes.begin(), std::find(serialBytes.begin(), serialBytes.end(), 0));

    const std::vector<TableRow>* table = m_values.mode == HCM_FIRMWARE_UPDATE ? &bootloaderTable()
                                         : m_values.mode == HCM_APPLICATION   ? &applicationTable()
                                                                              : nullptr;
    if (!table)
        return CONNECT_FAILED;
    // Only values the firmware is new enough for are requested. A hub with 1.11.8 is asked for
    // HCV_API_LEVEL (from 1.11.5) but not for HCV_SETTINGS_FLAGS (from 1.11.11).
    for (const TableRow& row : *table)
        if (fw.compare(row.from) >= 0 && !getValue(row.id))
            return CONNECT_FAILED;

    // Strictly newer, unlike the atLeast tests below: 1.12.0 is not asked for names, 1.12.1 is.
    if (fw.compare(version_info_t{1, 12, 0}) > 0) {
        if (!getBytes(HCV_DEVICE_NAME))
            return CONNECT_FAILED;
        for (uint16_t offset = 0; offset < 32; ++offset)
            if (!getBytesEx(HCV_DEFAULT_PORT_NAMES, offset))
                return CONNECT_FAILED;
        m_capabilities |= CAP_NAMES;
    }

    // A firmware update may connect despite a different API level, so that such a hub can still be
    // updated.
    if (m_values.mode == HCM_APPLICATION && purpose != PURPOSE_FIRMWARE_UPDATE
        && m_values.apiLevel != SUPPORTED_API_LEVEL) {
        disconnect();
        return CONNECT_API_MISMATCH;
    }

    if (m_values.mode != HCM_APPLICATION) {
        // Version 1.0.0 is not asked for its chunk size; 16 is assumed instead.
        if (fw.compare(version_info_t{1, 0, 0}) != 0) {
            if (!getValue(HCV_CHUNK_SIZE))
                return CONNECT_FAILED;
        } else {
            m_values.firmwareChunkSize = 16;
        }
        // The bootloader session is complete here. It is pinged but not monitored, and the setup
        // below does not apply to it.
        setStatus(STATUS_BOOTLOADER);
        m_input = input;
        m_output = output;
        return CONNECT_OK;
    }

    if (atLeast(fw, 1, 14, 0))
        m_capabilities |= CAP_DEVICE_NAME | CAP_USB_IDS;
    if (atLeast(fw, 1, 16, 0))
        m_capabilities |= CAP_COMMENTS;
    if (atLeast(fw, 1, 16, 4))
        m_capabilities |= CAP_WIDE_PARAM_INDEX;
    if (atLeast(fw, 1, 16, 8)) {
        // The capability is noted only after the hub has accepted the switch.
        if (!setValue(HCV_OUTPUT_COUNTS, 1))
            return CONNECT_FAILED;
        m_capabilities |= CAP_OUTPUT_COUNTS;
        m_outputCounts = true;
    }

    setProbedPipeId(0, 0);
    if (m_connectFailed)
        return CONNECT_FAILED;

    if (!getBytes(HCV_BUTTON_MESSAGE))
        return CONNECT_FAILED;
    if (m_values.editSession != 0 && !setValue(HCV_EDIT_SESSION, 0))
        return CONNECT_FAILED;
    // Connecting clears the hub's pipes when it reports its pipelines as invalid. The value is not
    // read again, so the local copy is set to 0 by hand.
    if (m_values.pipelineInvalid != 0) {
        if (!waitForWithRetries(__LINE__,
                                [this] { return m_hubCom.clearStuff(HubCom::CLEAR_PIPES); }))
            return CONNECT_FAILED;
        m_values.pipelineInvalid = 0;
    }
    // onGetValue turns each slot from 8 up into 255, so a number below 8 means a write slot is
    // still set. It is cleared on the hub, with long waits, and then in the local copy.
    if (m_values.microtuningWriteSlot < 8) {
        if (!runLongStep(__LINE__, [this] { return m_hubCom.writeMicrotuning(0, 0, 0); })
            || !setValue(HCV_MICROTUNING_WRITE_SLOT, 0xFFFFFFFF, LONG_WAIT_MS)) {
            disconnect();
            return CONNECT_FAILED;
        }
        m_values.microtuningWriteSlot = 255;
    }
    // The two readers return no success flag here, so the loop watches m_connectFailed. The size
    // is tested after each read because onGetValue resizes m_microtunings whenever a count
    // arrives.
    for (unsigned slot = 0; slot < m_values.microtuningCount && !m_connectFailed; ++slot) {
        std::vector<float> scale;
        readMicrotuningScale(scale, int8_t(slot));
        if (slot < m_microtunings.size())
            m_microtunings[slot].scale = scale;
        const QString description = readMicrotuningDescription(int8_t(slot));
        if (slot < m_microtunings.size())
            m_microtunings[slot].description = description;
    }
    if (m_connectFailed)
        return CONNECT_FAILED;

    setStatus(STATUS_CONNECTED);
    // The form of the probe slots depends on the firmware: from 1.16.9 four bytes plus a filter
    // block, from 1.11.12 one number, and before that nothing is sent.
    if (atLeast(fw, 1, 16, 9)) {
        const uint8_t noPipes[4] = {0, 0, 0, 0};
        const uint8_t filters[48] = {};
        setBytes(HCV_PROBE_SLOTS, noPipes, sizeof noPipes);
        setBytes(HCV_PROBE_FILTERS, filters, sizeof filters);
    } else if (atLeast(fw, 1, 11, 12)) {
        setValue(HCV_PROBE_SLOTS, 0);
    }
    clearProbeSlots();
    setValue(HCV_EXTENDED_INFO_SESSION, 0, LONG_WAIT_MS);
    setValue(HCV_PRESET_CONTEXT, LIVE_PRESET);
    // The results above are not needed, but a session that one of them
    // disconnected is no connection.
    if (m_connectFailed || m_status == STATUS_NOT_CONNECTED)
        return CONNECT_FAILED;

    // Stored only on success. Until then disconnect() learns the open ports from m_link.
    m_input = input;
    m_output = output;
    return CONNECT_OK;
}

void TolvaneSync::disconnect()
{
    // Stop and join the reader before its ports are closed.
    const CommHandle linkIn = m_link.input();
    // Both handles must be read before clearPorts(), while the link still names them.
    const CommHandle linkOut = m_link.output();
    m_link.clearPorts();

    std::vector<CommHandle> toClose;
    // The session and the link usually name the same ports, and input may equal output. Collecting
    // distinct handles closes each port once: one serial port named four times gets one close.
    for (const CommHandle& h : {m_input, m_output, linkIn, linkOut})
        if (h.isUsable() && std::find(toClose.begin(), toClose.end(), h) == toClose.end())
            toClose.push_back(h);
    for (const CommHandle& h : toClose)
        h.api->close(h.handle);
    m_input = CommHandle();
    m_output = CommHandle();

    m_values.reset();
    m_buttonMessage.clear();
    m_serial = SerialNum();
    m_serialText.clear();
    m_capabilities = 0;
    resetProbeSession(false);
    // Comes last, so slots of statusChanged see a session that is already emptied.
    setStatus(STATUS_NOT_CONNECTED);
}

// Uses the same name function as identification. Under any other naming rule this hub would look
// different from the same hub in a scan.
TolvaneFinder::Tolvane TolvaneSync::connectedHub() const
{
    TolvaneFinder::Tolvane hub;
    hub.name = tolvaneDisplayName(m_values.deviceName.toUtf8().toStdString(), m_values.model,
                                  m_values.firmwareVersion, m_serialText);
    hub.serial = m_serial;
    hub.input = m_input;
    hub.output = m_output;
    hub.hardwareVersion = m_values.hardwareVersion.toValue();
    hub.firmwareVersion = m_values.firmwareVersion.toValue();
    hub.model = m_values.model;
    hub.mode = m_values.mode;
    return hub;
}

// Waits ----------------------------------------------------------------------

uint8_t TolvaneSync::internalWaitFor(int, uint8_t seq, unsigned timeoutMs, bool pumpEvents)
{
    // Zero means there is no request to wait for.
    if (seq == 0)
        return 0;
    m_lastErrorSeq = m_lastErrorCommand = 0;
    const uint64_t start = m_clock.nowMs();
    uint8_t buffer[RECEIVE_BUFFER];
    for (;;) {
        const uint64_t elapsed = m_clock.nowMs() - start;
        // Measured from the start of the wait, so a steady stream of other messages cannot prolong
        // it.
        if (elapsed >= timeoutMs)
            return 0;
        const unsigned remaining = unsigned(timeoutMs - elapsed);
        // Pumping cuts the wait into short slices: 25 ms left become about 10, 10 and 5. Without
        // pumping, one slice covers all the time that remains.
        const unsigned slice = pumpEvents && remaining > PUMP_SLICE_MS ? PUMP_SLICE_MS : remaining;
        const uint16_t n = m_link.waitAndRecv(buffer, sizeof buffer, slice);
        if (n > 0) {
            // Only the answer to this request ends the wait; a late answer
            // to an earlier one is taken by the codec and passed over.
            const uint8_t taken = m_hubCom.processReceived(buffer, n);
            if (taken != 0 && taken == seq)
                return seq;
            if (m_lastErrorSeq == seq)
                return 0; // the hub refused this request, whatever command it named
        }
        // Runs slots and timers, which may send requests of their own or even end the session
        // while this request is still waiting.
        if (pumpEvents)
            QCoreApplication::processEvents();
    }
}

// Sends up to retries + 1 times, calling `send` anew and restoring the link between attempts.
// Returns the sequence id that was answered, or 0. A final failure ends and reports the session,
// but during connect it only sets m_connectFailed, which makes the remaining requests of the
// sequence return at once.
uint8_t TolvaneSync::waitForWithRetries(int line, std::function<uint8_t()> send, unsigned timeoutMs,
                                        bool pumpEvents, size_t retries)
{
    if (!m_connecting && m_status == STATUS_NOT_CONNECTED)
        return 0;
    if (m_connecting && m_connectFailed)
        return 0; // the connect sequence already failed and reported
    uint8_t refused = 0;
    for (size_t attempt = 0; attempt <= retries; ++attempt) {
        m_lastErrorSeq = m_lastErrorCommand = 0;
        const uint8_t seq = send();
        if (internalWaitFor(line, seq, timeoutMs, pumpEvents) != 0)
            return seq;
        // Saved here because the handshake below clears it. The last attempt decides what is
        // reported: the refused command, or -1 if there was no refusal.
        refused = m_lastErrorCommand;
        // Ending: a firmware step halted for it waits no more than this once.
        if (m_firmwareHalted && (m_upgradingFw || m_erasingFw))
            break;
        // A port that cannot be re-synchronised (its output does not drain)
        // is no use for another attempt.
        const CommHandle out = m_link.output();
        if (out.isUsable() && !out.api->resync(out.handle))
            break;
        // The result is not checked; if the handshake failed too, the next attempt will show it.
        internalWaitFor(line, m_hubCom.establishConnection(), timeoutMs, pumpEvents);
    }
    if (m_connecting)
        m_connectFailed = true;
    // Disconnects before reporting, so an error handler finds the session already closed.
    disconnect();
    reportFailure(refused != 0 ? int(refused) : -1);
    return 0;
}

// True means only that the hub answered. The value itself is in m_lastValue and, for ids that
// onGetValue knows, in m_values.
bool TolvaneSync::getValue(uint16_t id, unsigned timeoutMs)
{
    return waitForWithRetries(
               __LINE__, [this, id] { return m_hubCom.getValue(id); }, timeoutMs)
           != 0;
}

bool TolvaneSync::getValueEx(uint16_t id, uint32_t argument)
{
    return waitForWithRetries(__LINE__,
                              [this, id, argument] { return m_hubCom.getValueEx(id, argument); })
           != 0;
}

bool TolvaneSync::setValue(uint16_t id, uint32_t value, unsigned timeoutMs)
{
    return waitForWithRetries(
               __LINE__, [this, id, value] { return m_hubCom.setValue(id, value); }, timeoutMs)
           != 0;
}

bool TolvaneSync::getBytes(uint16_t id, unsigned timeoutMs)
{
    return waitForWithRetries(
               __LINE__, [this, id] { return m_hubCom.getBytes(id); }, timeoutMs)
           != 0;
}

bool TolvaneSync::getBytesEx(uint16_t id, uint16_t offset)
{
    return waitForWithRetries(__LINE__,
                              [this, id, offset] { return m_hubCom.getBytesEx(id, offset); })
           != 0;
}

bool TolvaneSync::setBytes(uint16_t id, const uint8_t* data, size_t n, unsigned timeoutMs)
{
    // The codec takes a one-byte count, so 256 would be cut to 0.
    SYNC_ASSERT(n <= 255);
    // The lambda holds the pointer, not the bytes, and each retry reads them again. The buffer
    // must stay valid and unchanged until this returns.
    return waitForWithRetries(
               __LINE__, [this, id, data, n] { return m_hubCom.setBytes(id, data, uint8_t(n)); },
               timeoutMs)
           != 0;
}

bool TolvaneSync::setBytesEx(uint16_t id, uint16_t offset, const uint8_t* data, size_t n,
                             unsigned timeoutMs)
{
    SYNC_ASSERT(n <= 255);
    return waitForWithRetries(
               __LINE__,
               [this, id, offset, data, n] {
                   return m_hubCom.setBytesEx(id, offset, data, uint8_t(n));
               },
               timeoutMs)
           != 0;
}

// False can also mean that the request failed. In that case m_cancelled is set, which tells the
// two apart.
bool TolvaneSync::isStoredPreset(uint8_t preset)
{
    if (!getValueEx(HCV_PRESET_STORED, preset)) {
        m_cancelled = true;
        return false;
    }
    return m_lastValue.id == HCV_PRESET_STORED && m_lastValue.value != 0;
}

// Replies --------------------------------------------------------------------

void TolvaneSync::onError(uint8_t seq, uint8_t command)
{
    // Only recorded here. internalWaitFor compares the sequence id right after the codec returns
    // and gives up if it is its own request.
    m_lastErrorSeq = seq;
    m_lastErrorCommand = command;
}

void TolvaneSync::onAck(uint8_t) {}

// Each value goes to m_lastValue for the waiting caller, and known ids also go to m_values. The
// casts drop bits above the width of the field.
void TolvaneSync::onGetValue(uint8_t, uint16_t id, uint32_t value)
{
    m_lastValue = {id, value};
    Values& v = m_values;
    switch (id) {
    case HCV_HARDWARE_VERSION: v.hardwareVersion = version_info_t::fromValue(value); break;
    case HCV_FIRMWARE_VERSION:
        v.firmwareVersion = version_info_t::fromValue(value);
        // In firmware update mode the program that answers is the bootloader, so its version fills
        // both fields.
        if (v.mode == HCM_FIRMWARE_UPDATE)
            v.bootloaderVersion = v.firmwareVersion;
        break;
    case HCV_MODEL: v.model = value; break;
    case HCV_PIPELINE_INVALID: v.pipelineInvalid = value; break;
    case HCV_PIPES_USED: v.usedPipes = uint16_t(value); break;
    case HCV_PIPE_CAPACITY: v.pipeCapacity = uint16_t(value); break;
    case HCV_HEAD_COUNT: v.headCount = uint8_t(value); break;
    case HCV_EDIT_SESSION: v.editSession = value; break;
    case HCV_MODE: v.mode = value; break;
    case HCV_PAGE_SIZE: v.bootloaderValues[0] = value; break;
    case HCV_PAGE_COUNT: v.bootloaderValues[1] = value; break;
    case HCV_CHUNK_INDEX: v.bootloaderValues[2] = value; break;
    case HCV_MODIFIED: v.modified = value != 0; break;
    case HCV_BUTTON_MODE:
        // A mode above 3 is ignored and the previous one stays.
        if (value <= 3)
            v.buttonMode = value;
        break;
    case HCV_BUTTON_MASK: v.buttonMask = uint8_t(value); break;
    case HCV_BUTTON_MESSAGE_MAX: v.maxButtonMessageSize = value; break;
    case HCV_CURRENT_PRESET: v.currentPreset = uint8_t(value); break;
    case HCV_PRESET_COUNT: v.presetCount = uint8_t(value); break;
    case HCV_PRESET_CHANGE_CHANNEL: v.presetChangePortAndChannel = uint8_t(value); break;
    case HCV_MAPPINGS_USED: v.usedMappings = uint16_t(value); break;
    case HCV_MAPPING_CAPACITY: v.mappingCapacity = uint16_t(value); break;
    case HCV_MICROTUNING_WRITE_SLOT:
        // Slots run from 0 to 7; everything else, 0xFFFFFFFF included, is kept as 255 for no slot.
        v.microtuningWriteSlot = value < 8 ? uint8_t(value) : 255;
        break;
    case HCV_MICROTUNING_COUNT:
        v.microtuningCount = uint8_t(value);
        // Slots below the new count keep the scale and description they had.
        m_microtunings.resize(v.microtuningCount);
        break;
    case HCV_CHUNK_SIZE: v.firmwareChunkSize = uint16_t(value); break;
    case HCV_BOOTLOADER_VERSION: v.bootloaderVersion = version_info_t::fromValue(value); break;
    case HCV_API_LEVEL: v.apiLevel = value; break;
    case HCV_SETTINGS_FLAGS: v.flags0 = uint8_t(value); break;
    case HCV_LATEST_PRESET: v.latestPreset = uint8_t(value); break;
    case HCV_PRESETS_USED_MASK: v.usedPresetsMask = value; break;
    case HCV_USB_IDS: v.usbIds = value; break;
    case HCV_TICK_COUNTER: m_deviceTicks = value; break;
    default: break;
    }
}

void TolvaneSync::onGetPipe(uint8_t, uint8_t index, const pipe_t& pipe)
{
    m_lastPipe = {index, pipe};
}

void TolvaneSync::onGetPipeline(uint8_t, uint8_t head, uint8_t first)
{
    m_lastPipeline = {head, first};
}

// Copies the bytes, so the receive buffer may be reused. A reply without bytes leaves an empty
// vector, which monitor() reads as no changed pipes.
void TolvaneSync::onGetBytes(uint8_t, uint16_t id, const uint8_t* data, uint8_t n)
{
    m_lastBytes.id = id;
    m_lastBytes.data.assign(data, data + n);
    if (id == HCV_BUTTON_MESSAGE)
        m_buttonMessage = m_lastBytes.data;
    else if (id == HCV_DEVICE_NAME)
        m_values.deviceName = nameFromBytes(data, n);
}

void TolvaneSync::onGetBytesEx(uint8_t, uint16_t id, uint16_t offset, const uint8_t* data,
                               uint8_t n)
{
    m_lastBytesEx.id = id;
    m_lastBytesEx.offset = offset;
    m_lastBytesEx.data.assign(data, data + n);
    // The cached preset port names are the live preset's: a stored preset's go to its reader.
    const bool livePortName = id == HCV_PRESET_PORT_NAMES && !m_storedPresetSelected;
    if ((livePortName || id == HCV_DEFAULT_PORT_NAMES) && offset < 32) {
        // The 32 offsets form two groups of 16: offset 17 goes to [1][1].
        QString(&names)[2][16] =
            id == HCV_PRESET_PORT_NAMES ? m_values.presetPortNames : m_values.defaultPortNames;
        names[offset >> 4][offset & 15] = nameFromBytes(data, n);
    }
}

void TolvaneSync::onGetParamTableEntry(uint8_t, uint8_t number, uint16_t head)
{
    m_lastTableEntry = {number, head};
}

void TolvaneSync::onGetParam(uint8_t, uint16_t index, ParamMapping mapping)
{
    m_lastMapping = {index, mapping};
}

void TolvaneSync::onReadMicroTuning(uint8_t, int8_t a, int8_t b, uint64_t first, uint64_t second)
{
    m_lastMicrotuning = {a, b, first, second};
}

// Keep-alive, monitor, MIDI learn --------------------------------------------

void TolvaneSync::ping()
{
    // Three short attempts that do not pump events. The timer is started again only after an
    // answer, since a failure has ended the session.
    if (waitForWithRetries(
            __LINE__, [this] { return m_hubCom.ping(); }, PING_WAIT_MS, false, 2))
        m_pingTimer.start(int(PING_INTERVAL_MS));
}

// Looks for a changed preset and changed pipes, then reads the probe stream. Bit 0 of the result
// means the preset changed, bit 1 that pipes were re-read; 0 can also mean that a request failed.
uint32_t TolvaneSync::monitor()
{
    const bool busy = m_monitorBusy;
    // After a round that left data waiting, this one skips the two polls and reads up to four
    // chunks instead of two, to catch up with the hub.
    const int chunks = busy ? 4 : 2;
    m_monitorBusy = false;
    uint32_t result = 0;

    if (!busy) {
        const uint8_t before = m_values.currentPreset;
        if (!getValue(HCV_CURRENT_PRESET, PRESET_POLL_WAIT_MS))
            return 0;
        if (m_values.currentPreset != before) {
            emit currentPresetChanged(m_values.currentPreset);
            result |= 1;
        }
        if (!getBytes(HCV_CHANGED_PIPES, MONITOR_WAIT_MS))
            return 0;
        if (m_lastBytes.id == HCV_CHANGED_PIPES && !m_lastBytes.data.empty()) {
            resyncPipes(m_lastBytes.data);
            result |= 2;
        }
        if (m_status != STATUS_NOT_CONNECTED) // a failed re-read ended the session
            m_pingTimer.start(int(PING_INTERVAL_MS));
    }

    bool more = false;
    for (int i = 0; i < chunks; ++i) {
        if (!getBytes(HCV_PROBE_STREAM, MONITOR_WAIT_MS))
            return 0;
        const std::vector<uint8_t> chunk =
            m_lastBytes.id == HCV_PROBE_STREAM ? m_lastBytes.data : std::vector<uint8_t>();
        appendProbeStream(chunk.data(), chunk.size());
        more = chunk.size() > PROBE_CHUNK_MORE;
        if (!more)
            break;
    }
    // Still true when the last chunk allowed in this round was a long one, so the next round comes
    // sooner and continues reading.
    m_monitorBusy = more;

    // The sample is applied before the handler below runs, so the handler already works with it.
    if (m_tickResync) {
        if (!getValue(HCV_TICK_COUNTER, MONITOR_WAIT_MS) || m_lastValue.id != HCV_TICK_COUNTER)
            return 0;
        applyProbeTickSample(m_lastValue.value);
    }
    // Bytes up to m_probeReadPos have been consumed; the handler is called only if more follow.
    if (m_probeStream.size() > m_probeReadPos && m_probeHandler)
        m_probeHandler(*this);

    startMonitor(more ? MONITOR_BUSY_INTERVAL_MS : MONITOR_INTERVAL_MS);
    return result;
}

// Checks the status itself, so callers may use it after work that might have ended the session.
void TolvaneSync::startMonitor(unsigned intervalMs)
{
    if (m_status != STATUS_NOT_CONNECTED && m_status != STATUS_BOOTLOADER)
        m_monitorTimer.start(int(intervalMs));
}

void TolvaneSync::pauseMonitor()
{
    m_monitorTimer.stop();
    m_monitorBusy = false;
}

void TolvaneSync::resumeMonitor(unsigned intervalMs)
{
    // Zero selects the normal interval.
    startMonitor(intervalMs ? intervalMs : MONITOR_INTERVAL_MS);
}

// Runs one round at once, so changes made before the block are still picked up. pauseMonitor()
// clears the busy flag, which makes it a round with both polls, and the round itself starts the
// timer again.
uint32_t TolvaneSync::blockMidiControl()
{
    if (!isFwConnected())
        return 0;
    setValue(HCV_MIDI_CONTROL_BLOCK, 1);
    pauseMonitor();
    return monitor();
}

void TolvaneSync::unblockMidiControl()
{
    if (!isFwConnected())
        return;
    setValue(HCV_MIDI_CONTROL_BLOCK, 0);
    startMonitor(MONITOR_INTERVAL_MS);
}

// Polls until the hub reports an event, its preset changes, the session ends or m_cancelled is
// set. It has no time limit of its own, so without an event some other code must cancel it.
bool TolvaneSync::sniffMidiEvent(midi_event_t& event)
{
    m_cancelled = false;
    if (!isFwConnected())
        return false;
    // Clears the hub's last event, so that a nonzero value below is one that came after this call.
    setValue(HCV_LAST_MIDI_EVENT, 0);
    // monitor() reads the same preset value and would announce a change itself before the loop
    // could notice it.
    pauseMonitor();
    const uint8_t remembered = m_values.currentPreset;
    m_lastValue = {};

    bool found = false;
    bool presetChanged = false;
    // The local event loop may end the session (the hub was unplugged):
    // then there is nothing left to poll.
    while (!m_cancelled && isFwConnected()) {
        if (getValue(HCV_LAST_MIDI_EVENT) && m_lastValue.id == HCV_LAST_MIDI_EVENT
            && m_lastValue.value != 0) {
            found = true;
            break;
        }
        if (getValue(HCV_CURRENT_PRESET) && m_values.currentPreset != remembered) {
            presetChanged = true;
            break;
        }
        // A short local event loop keeps the window responsive between polls and lets a cancel
        // through.
        QEventLoop loop;
        QTimer::singleShot(int(PUMP_SLICE_MS), &loop, &QEventLoop::quit);
        loop.exec();
        m_lastValue = {};
    }
    // Copied before the signal below, whose slots may send requests that overwrite m_lastValue.
    const uint32_t packet = m_lastValue.value;
    startMonitor(MONITOR_INTERVAL_MS);
    // A preset change ends the wait without an event: it is announced, and the caller gets false.
    if (presetChanged) {
        emit currentPresetChanged(m_values.currentPreset);
        return false;
    }
    if (!found)
        return false;
    event = midi_event_t::fromUint(packet);
    return true;
}

bool TolvaneSync::triggerButton()
{
    if (!isFwConnected())
        return false;
    // The write itself is the trigger. True means that the hub answered it.
    return setValue(HCV_BUTTON_TRIGGER, 0);
}
