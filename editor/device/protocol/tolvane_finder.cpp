#include "device/protocol/tolvane_finder.h"
#include "device/version_info.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

constexpr size_t POLL_READ = 128;
constexpr unsigned POLL_SLICE_MS = 10;
constexpr unsigned REPLY_TIMEOUT_MS = 2000;

// Feeds what arrives on `input` to the codec until the reply to request `seq`
// was taken or the time ran out. Replies to other requests (late ones) are
// consumed without ending the wait.
bool awaitReply(CommHandle input, HubCom& codec, uint8_t seq, IDeviceClock& clock,
                unsigned timeoutMs = REPLY_TIMEOUT_MS)
{
    if (!input.isUsable() || seq == 0)
        return false;
    uint8_t buf[POLL_READ];
    const uint64_t deadline = clock.nowMs() + timeoutMs;
    for (;;) {
        const int n = input.api->recv(input.handle, buf, sizeof buf);
        if (n > 0 && codec.processReceived(buf, uint16_t(n)) == seq)
            return true;
        const uint64_t now = clock.nowMs();
        if (now >= deadline)
            return false;
        const unsigned slice = unsigned(std::min<uint64_t>(POLL_SLICE_MS, deadline - now));
        // A closed or vanished port fails its wait or every read at once: pause rather than spin.
        if (n < 0 || (n == 0 && !input.api->waitForRead(input.handle, slice)))
            clock.sleepMs(slice);
    }
}

bool excluded(const CommHandle& p, const CommHandle* e1, const CommHandle* e2)
{
    return !p.isUsable() || (e1 && *e1 == p) || (e2 && *e2 == p);
}

bool startsWith(const char* name, const char* prefix)
{
    return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

ParamMapping emptyMapping()
{
    const uint8_t bytes[8] = {0, 0, 0, 127, 0, 0, 0, 0}; // high value 127
    ParamMapping m;
    std::memcpy(&m, bytes, sizeof bytes);
    return m;
}

} // namespace

// --- HCListener --------------------------------------------------------------

HCListener::HCListener(HubCom& codec) : m_codec(codec)
{
    m_mapping.mapping = emptyMapping();
    std::memset(&m_pipe.pipe, 0, sizeof m_pipe.pipe);
    m_codec.setListener(this);
}

HCListener::~HCListener() { m_codec.setListener(nullptr); }

void HCListener::onGetValue(uint8_t, uint16_t id, uint32_t value) { m_value = {id, value}; }
void HCListener::onGetPipe(uint8_t, uint8_t index, const pipe_t& pipe) { m_pipe = {index, pipe}; }
void HCListener::onGetPipeline(uint8_t, uint8_t head, uint8_t first) { m_pipeline = {head, first}; }
void HCListener::onGetBytes(uint8_t, uint16_t id, const uint8_t* data, uint8_t n)
{
    m_bytes.id = id;
    m_bytes.bytes.assign(data, data + n);
}
void HCListener::onGetParamTableEntry(uint8_t, uint8_t number, uint16_t head)
{
    m_table = {number, head};
}
void HCListener::onGetParam(uint8_t, uint16_t index, ParamMapping mapping)
{
    m_mapping = {index, mapping};
}

// --- identification ----------------------------------------------------------

bool readTolvaneValue(uint16_t id, CommHandle input, HubCom& codec, uint32_t& value,
                      IDeviceClock& clock)
{
    HCListener listener(codec);
    if (!awaitReply(input, codec, codec.getValue(id), clock) || listener.getValue().id != id)
        return false;
    value = listener.getValue().value;
    return true;
}

std::string identifyTolvane(CommHandle input, HubCom& codec, SerialNum& serial, IDeviceClock& clock)
{
    HCListener listener(codec);
    if (!awaitReply(input, codec, codec.getValue(HCV_FIRMWARE_VERSION), clock)
        || listener.getValue().id != HCV_FIRMWARE_VERSION)
        return {};
    const version_info_t firmware = version_info_t::fromValue(listener.getValue().value);

    if (!awaitReply(input, codec, codec.getValue(HCV_MODEL), clock)
        || listener.getValue().id != HCV_MODEL)
        return {};
    const uint32_t model = listener.getValue().value;

    if (!awaitReply(input, codec, codec.getBytes(HCV_SERIAL_NUMBER), clock)
        || listener.getBytes().id != HCV_SERIAL_NUMBER)
        return {};
    const std::vector<uint8_t> serialBytes = listener.getBytes().bytes;
    serial = SerialNum::fromVector(serialBytes);

    std::string name;
    const uint8_t nameSeq = codec.getBytes(HCV_DEVICE_NAME);
    if (nameSeq) {
        awaitReply(input, codec, nameSeq, clock); // no name is not a failure
        const auto& bytes = listener.getBytes();
        if (bytes.id == HCV_DEVICE_NAME && !bytes.bytes.empty()
            && bytes.bytes.size() <= size_t(HUB_DEVICE_NAME_MAX))
            name.assign(bytes.bytes.begin(), bytes.bytes.end());
    }
    const auto end = std::find(serialBytes.begin(), serialBytes.end(), 0);
    return tolvaneDisplayName(name, model, firmware, std::string(serialBytes.begin(), end));
}

std::string tolvaneDisplayName(const std::string& deviceName, uint32_t model,
                               const version_info_t& firmware, const std::string& serialText)
{
    const std::string name = !deviceName.empty()       ? deviceName
                             : model == HUB_MODEL_MINI ? "Tolvane Mini"
                                                       : "Tolvane";
    return name + " v" + std::to_string(firmware.major) + "." + std::to_string(firmware.minor) + "."
           + std::to_string(firmware.patch) + " " + serialText;
}

// --- TolvaneSession -----------------------------------------------------------

TolvaneSession::TolvaneSession(IDeviceClock& clock) : m_clock(clock)
{
    std::memset(&m_pipe.pipe, 0, sizeof m_pipe.pipe);
}

TolvaneSession::TolvaneSession(CommHandle input, CommHandle output, IDeviceClock& clock)
    : TolvaneSession(clock)
{
    connect(input, output);
}

TolvaneSession::~TolvaneSession() { disconnect(); }

bool TolvaneSession::connect(CommHandle input, CommHandle output)
{
    disconnect();
    m_input = m_output = CommHandle();
    if (!input.isUsable() || !input.api->open(input.handle))
        return false;
    m_input = input;
    if (!output.isUsable() || !output.api->open(output.handle)) {
        input.api->close(input.handle);
        m_input = CommHandle();
        return false;
    }
    m_output = output;
    m_in = std::make_unique<InTransport>(input);
    m_out = std::make_unique<OutTransport>(output);
    m_codec.setListener(this);
    m_codec.setTransport(m_out.get());
    input.api->resync(input.handle);
    const uint8_t seq = m_codec.establishConnection();
    if (!seq || !awaitReply(m_input, m_codec, seq, m_clock)) {
        disconnect();
        return false;
    }
    return true;
}

void TolvaneSession::disconnect()
{
    m_codec.setListener(nullptr);
    m_codec.setTransport(nullptr);
    m_out.reset();
    m_in.reset();
    if (m_input.isUsable())
        m_input.api->close(m_input.handle);
    if (m_output.isUsable())
        m_output.api->close(m_output.handle);
    m_input = m_output = CommHandle();
    m_codec.resetConnection();
}

bool TolvaneSession::await(uint8_t seq)
{
    return seq != 0 && awaitReply(m_input, m_codec, seq, m_clock);
}

bool TolvaneSession::awaitWrite(uint8_t seq) { return await(seq) && m_errorSeq != seq; }

bool TolvaneSession::getValue(uint16_t id, uint32_t& value)
{
    if (!await(m_codec.getValue(id)) || m_value.id != id)
        return false;
    value = m_value.value;
    return true;
}

bool TolvaneSession::setValue(uint16_t id, uint32_t value)
{
    return awaitWrite(m_codec.setValue(id, value));
}

bool TolvaneSession::getBytes(uint16_t id, std::vector<uint8_t>& bytes)
{
    if (!await(m_codec.getBytes(id)) || m_bytes.id != id)
        return false;
    bytes = m_bytes.bytes;
    return true;
}

bool TolvaneSession::setBytes(uint16_t id, const uint8_t* data, uint8_t n)
{
    return awaitWrite(m_codec.setBytes(id, data, n));
}
bool TolvaneSession::setBytes16(uint16_t id, const uint8_t* data, uint16_t n)
{
    return awaitWrite(m_codec.setBytes16(id, data, n));
}
bool TolvaneSession::reboot(HubComRebootMode mode) { return await(m_codec.reboot(mode)); }

void TolvaneSession::onError(uint8_t seq, uint8_t command)
{
    m_errorSeq = seq;
    m_errorCommand = command;
}
void TolvaneSession::onGetValue(uint8_t, uint16_t id, uint32_t value) { m_value = {id, value}; }
void TolvaneSession::onGetPipe(uint8_t, uint8_t index, const pipe_t& pipe)
{
    m_pipe = {index, pipe};
}
void TolvaneSession::onGetPipeline(uint8_t, uint8_t head, uint8_t first)
{
    m_pipeline = {head, first};
}
void TolvaneSession::onGetBytes(uint8_t, uint16_t id, const uint8_t* data, uint8_t n)
{
    m_bytes.id = id;
    m_bytes.bytes.assign(data, data + n);
}

// --- TolvaneFinder ------------------------------------------------------------

TolvaneFinder::TolvaneFinder(ICommAPI& api, IDeviceClock& clock)
    : m_api(api), m_clock(clock), m_previousListener(api.getListener())
{
    m_api.setListener(this);
}

TolvaneFinder::~TolvaneFinder() { m_api.setListener(m_previousListener); }

bool TolvaneFinder::find(Tolvane& out, const char* name) const
{
    for (const Tolvane& t : m_tolvanes) {
        if (name && t.name == name) {
            out = t;
            return true;
        }
    }
    return false;
}

bool TolvaneFinder::find(Tolvane& out, const SerialNum& serial) const
{
    for (const Tolvane& t : m_tolvanes) {
        if (t.serial == serial) {
            out = t;
            return true;
        }
    }
    return false;
}

std::unique_ptr<TolvaneSession> TolvaneFinder::openSession(const Tolvane& hub) const
{
    return std::make_unique<TolvaneSession>(hub.input, hub.output, m_clock);
}

void TolvaneFinder::setConnectedHub(const Tolvane& hub)
{
    std::lock_guard<std::mutex> lock(m_connectedMutex);
    m_connected = hub;
}

void TolvaneFinder::clearConnectedHub()
{
    std::lock_guard<std::mutex> lock(m_connectedMutex);
    m_connected.reset();
}

void TolvaneFinder::scan(bool refresh, const CommHandle* excluded1, const CommHandle* excluded2)
{
    if (refresh)
        m_api.refresh();
    std::optional<Tolvane> connected;
    {
        std::lock_guard<std::mutex> lock(m_connectedMutex);
        connected = m_connected;
    }
    std::vector<CommHandle> ports = m_api.getDevices();
    if (connected)
        ports.erase(std::remove_if(ports.begin(), ports.end(),
                                   [&](const CommHandle& p) {
                                       return p == connected->input || p == connected->output;
                                   }),
                    ports.end());
    std::vector<Tolvane> found = searchForTolvaneDevices(ports, excluded1, excluded2);
    if (connected)
        found.push_back(*connected);

    std::set<std::string> previous;
    for (const Tolvane& t : m_tolvanes)
        previous.insert(t.name);

    std::vector<Tolvane> added, removed;
    for (const Tolvane& t : found) {
        auto it = previous.find(t.name);
        if (it == previous.end()) {
            m_tolvanes.push_back(t);
            added.push_back(t);
        } else {
            previous.erase(it);
            *std::find_if(m_tolvanes.begin(), m_tolvanes.end(),
                          [&](const Tolvane& x) { return x.name == t.name; }) = t;
        }
    }
    for (const std::string& name : previous) { // byte-wise name order
        auto it = std::find_if(m_tolvanes.begin(), m_tolvanes.end(),
                               [&](const Tolvane& x) { return x.name == name; });
        removed.push_back(*it);
        m_tolvanes.erase(it);
    }
    if (m_listener)
        m_listener->onTolvaneDevicesChanged(added, removed);
}

std::vector<TolvaneFinder::Tolvane>
TolvaneFinder::searchForTolvaneDevices(const std::vector<CommHandle>& ports,
                                       const CommHandle* excluded1, const CommHandle* excluded2)
{
    if (!ports.empty() && ports.front().isUsable()
        && ports.front().api->getDirection(ports.front().handle) == 3)
        return searchForTolvaneDevicesSerial(ports, excluded1, excluded2);
    return searchPaired(ports, excluded1, excluded2);
}

bool TolvaneFinder::complete(Tolvane& hub, HubCom& codec)
{
    return readTolvaneValue(HCV_FIRMWARE_VERSION, hub.input, codec, hub.firmwareVersion, m_clock)
           && readTolvaneValue(HCV_HARDWARE_VERSION, hub.input, codec, hub.hardwareVersion, m_clock)
           && readTolvaneValue(HCV_MODE, hub.input, codec, hub.mode, m_clock)
           && readTolvaneValue(HCV_MODEL, hub.input, codec, hub.model, m_clock);
}

std::vector<TolvaneFinder::Tolvane> TolvaneFinder::searchForTolvaneDevicesSerial(
    const std::vector<CommHandle>& ports, const CommHandle* excluded1, const CommHandle* excluded2)
{
    std::vector<Tolvane> result;
    for (const CommHandle& p : ports) {
        if (excluded(p, excluded1, excluded2) || !p.api->open(p.handle))
            continue;
        OutTransport out(p);
        HubCom codec;
        codec.setTransport(&out);
        const uint8_t seq = codec.establishConnection();
        if (!seq) {
            p.api->close(p.handle);
            continue;
        }
        m_clock.sleepMs(FIRST_ANSWER_MS);
        uint8_t buf[PROBE_READ];
        const int n = p.api->recv(p.handle, buf, sizeof buf);
        if (n <= 0 || codec.processReceived(buf, uint16_t(n)) != seq)
            continue; // the port stays open
        Tolvane hub;
        hub.name = identifyTolvane(p, codec, hub.serial, m_clock);
        if (hub.name.empty()) {
            p.api->close(p.handle);
            continue;
        }
        hub.input = hub.output = p;
        if (complete(hub, codec))
            result.push_back(hub);
    }
    return result;
}

std::vector<TolvaneFinder::Tolvane>
TolvaneFinder::searchPaired(const std::vector<CommHandle>& ports, const CommHandle* excluded1,
                            const CommHandle* excluded2)
{
    std::vector<CommHandle> inputs;
    for (const CommHandle& p : ports) {
        if (excluded(p, excluded1, excluded2) || p.api->isOpen(p.handle)
            || !(p.api->getDirection(p.handle) & 1))
            continue;
        if (p.api->open(p.handle))
            inputs.push_back(p);
    }
    std::vector<Tolvane> result;
    for (const CommHandle& p : ports) {
        if (excluded(p, excluded1, excluded2) || p.api->isOpen(p.handle)
            || !(p.api->getDirection(p.handle) & 2))
            continue;
        const char* name = p.api->getName(p.handle);
        if (startsWith(name, "Microsoft GS Wavetable Synth") || startsWith(name, "LoopBe")
            || !p.api->open(p.handle))
            continue;
        OutTransport out(p);
        HubCom codec;
        codec.setTransport(&out);
        const uint8_t seq = codec.establishConnection();
        m_clock.sleepMs(FIRST_ANSWER_MS);
        bool answered = false;
        for (int pass = 0; seq && pass < PAIRED_PASSES && !answered; ++pass) {
            for (const CommHandle& in : inputs) {
                uint8_t buf[PROBE_READ];
                const int n = in.api->recv(in.handle, buf, sizeof buf);
                if (n <= 0 || codec.processReceived(buf, uint16_t(n)) != seq)
                    continue;
                answered = true;
                Tolvane hub;
                hub.name = identifyTolvane(in, codec, hub.serial, m_clock);
                hub.input = in;
                hub.output = p;
                if (!hub.name.empty() && complete(hub, codec))
                    result.push_back(hub);
                break;
            }
        }
        p.api->close(p.handle);
    }
    for (const CommHandle& in : inputs)
        in.api->close(in.handle);
    return result;
}
