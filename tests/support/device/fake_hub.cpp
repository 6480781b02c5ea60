/*
 * Answers the host's request frames the way a MIDI hub would, from state held in memory. Bytes
 * from the API pass through a frame parser to handle(), which checks the sequence number and looks
 * the request code up in a table of length rules and handlers; respond() then applies the test's
 * faults, frames the reply and queues it for the host. Handlers work on the preset chosen by value
 * 44, either the live one or a stored slot. The pipe library does the work of sort orders,
 * parameter access, verification codes and played events. A restart is only noted when requested,
 * and completes on a later refresh or host write.
 */
#include "tests/support/device/fake_hub.h"

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

#include <algorithm>
#include <cstring>

using fakewire::get16;
using fakewire::get32;
using fakewire::get64;
using fakewire::put16;
using fakewire::put32;
using fakewire::put64;
using Bytes = fakewire::Bytes;

namespace {

// The constructor reports these limits through values 10, 31, 11, 14, 15 and 41. The firmware
// handlers read the page and chunk figures back through value(), so a test that changes them with
// setValue() changes the handlers' behaviour too.
constexpr uint16_t PIPE_CAPACITY = 128;
constexpr uint16_t MAPPING_CAPACITY = 256;
constexpr uint8_t HEAD_COUNT = 17;
constexpr uint32_t PAGE_SIZE = 1024;
constexpr uint32_t PAGE_COUNT = 120;
constexpr uint32_t CHUNK_SIZE = 64;
// Both limits lead to the same longest reply: 5 header bytes plus 214, or 7 header bytes plus 212,
// make 219.
constexpr uint8_t MAX_DEVICE_BYTES = 214;    // bytes reply
constexpr uint8_t MAX_DEVICE_BYTES_EX = 212; // bytes-at-offset reply

// Sequence numbers run 1 to 255 and wrap to 1. Zero is skipped because handle() ignores messages
// that carry it.
uint8_t advance(uint8_t s) { return s == 255 ? 1 : uint8_t(s + 1); }

// Lowest firmware that has a value; values not listed exist on every firmware.
uint32_t firstFirmwareWith(uint16_t id)
{
    switch (id) {
    case 45: return fakewire::version(1, 11, 5);
    case 46:
    case 47: return fakewire::version(1, 11, 11);
    case 48: return fakewire::version(1, 11, 12);
    case 55: return fakewire::version(1, 14, 0);
    case 56: return fakewire::version(1, 16, 0);
    case 58: return fakewire::version(1, 16, 8);
    case 60: return fakewire::version(1, 16, 9);
    default: return 0;
    }
}

// (major, minor, patch) as one comparable number.
uint32_t order(uint32_t v) { return (v >> 16 & 0xFF) << 16 | (v & 0xFF) << 8 | (v >> 8 & 0xFF); }

// Runs `edit` on the library's pipe store over the preset's records and
// heads, as the hub does, and keeps the records it changed.
template <typename Edit> void editPipes(FakeHub::Preset& p, Edit edit)
{
    std::vector<midilib::pipe_t> records(p.pipes.size());
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(records[i].data, p.pipes[i].data(), 12);
    // The store works on copied records but is given the preset's own heads, so head changes land
    // in the preset directly while records must be copied back after the edit.
    midilib::MidiPipes store(records.data(), uint16_t(records.size()), p.heads.data(), nullptr);
    edit(store);
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(p.pipes[i].data(), records[i].data, 12);
}

// An unused mapping entry as the hub keeps it: the empty mapping, in wire order.
std::array<uint8_t, 8> emptyMapping()
{
    Bytes wire;
    put64(wire, midilib::PARAM_MAPPING_UNMAPPED);
    std::array<uint8_t, 8> w{};
    std::copy(wire.begin(), wire.end(), w.begin());
    return w;
}

// The preset's pipes and mappings as the pipe library's store and table, for
// what the hub computes with the library (the verification code, parameter reads).
struct LibraryView
{
    std::vector<midilib::pipe_t> records;
    std::vector<midilib::ParamMapping> mappings;
    std::array<uint16_t, 128> table;
    midilib::MidiPipes pipes;
    midilib::MidiMappings map;

    // Records, mappings and table are copies, so what the library does to them never reaches the
    // preset. The heads are not copied: the store gets a pointer into the preset. Keep the preset
    // alive and the view in place while `pipes` and `map` are in use, since both were handed
    // pointers.
    explicit LibraryView(const FakeHub::Preset& p)
        : records(p.pipes.size()), mappings(p.mappings.size()), table(p.table)
    {
        for (size_t i = 0; i < records.size(); ++i)
            std::memcpy(records[i].data, p.pipes[i].data(), 12);
        for (size_t i = 0; i < mappings.size(); ++i)
            mappings[i] = midilib::ParamMapping::fromU64(get64(p.mappings[i].data()));
        pipes =
            midilib::MidiPipes(records.data(), uint16_t(records.size()), p.heads.data(), nullptr);
        map.setMappingsData(&pipes, mappings.data(), uint16_t(mappings.size()), table.data(),
                            nullptr);
    }
};

// Request codes that are still served when the profile's mode is not 2. handle() answers code 1
// before it gets to this check.
bool bootloaderRequest(uint8_t code)
{
    switch (code) {
    case 1:
    case 3:
    case 4:
    case 11:
    case 12:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 26:
    case 28: return true;
    default: return false;
    }
}

} // namespace

FakeHub::Profile FakeHub::Profile::mini()
{
    Profile p;
    p.model = 2;
    return p;
}

FakeHub::Profile FakeHub::Profile::firmwareVersion(uint8_t major, uint8_t minor, uint8_t patch)
{
    // Every firmware that has value 45 reports API level 6.
    Profile p;
    p.firmware = fakewire::version(major, minor, patch);
    return p;
}

// Mode 1 makes attach() add the "fw_" prefix, makes value 1 report the bootloader's version and
// opens the firmware handlers.
FakeHub::Profile FakeHub::Profile::bootloaderMode()
{
    Profile p;
    p.mode = 1;
    return p;
}

FakeHub::FakeHub(const std::string& serial, const Profile& profile)
    : m_serial(serial), m_presets(PRESET_COUNT), m_microtunings(MICROTUNING_COUNT)
{
    // The static makes the library's initialisation run once per process, however many hubs a test
    // creates.
    static const bool implementations =
        (midilib::midilib_init(), true); // parameter writes go through them
    (void)implementations;
    resetPreset(m_live);
    for (Preset& p : m_presets)
        resetPreset(p);
    setProfile(profile);
    m_values[10] = PIPE_CAPACITY;
    m_values[11] = HEAD_COUNT;
    m_values[14] = PAGE_SIZE;
    m_values[15] = PAGE_COUNT;
    m_values[24] = 64;
    m_values[28] = PRESET_COUNT;
    m_values[31] = MAPPING_CAPACITY;
    // No microtuning slot is selected for writing; microtuning writes are refused until the host
    // sets value 35 to a real slot.
    m_values[35] = 0xFFFFFFFF;
    m_values[37] = MICROTUNING_COUNT;
    m_values[41] = CHUNK_SIZE;
    // 255 is not a preset slot, so context() resolves to the live preset.
    m_values[44] = 255;
    m_values[55] = 5840u << 16 | 3228u;
    // The zeros matter: getValue() refuses a value that has no entry in the map, whereas value()
    // reads a missing one as 0. Without this list the host would get errors for these ids until
    // something wrote them.
    for (uint16_t id : {8, 12, 16, 18, 21, 22, 23, 27, 29, 32, 34, 38, 46, 47, 50, 58, 59})
        m_values[id] = 0;
    m_encoder.init(&m_resources, m_encoderRing.data(), m_encoderRing.size());
}

// Restarts probe output from the current settings. Whatever changes values 50 or 58 or the bytes
// of 60 has to call this, because the encoder holds its own copy of the filters and drops pending
// output here.
void FakeHub::resetProbes()
{
    m_encoder.clear();
    m_encoder.setReportOutputEventCount(value(58) == 1);
    // Filters that were never set, or are too short, are padded with zeros to 48 bytes, 12 for
    // each of four slots.
    Bytes filters = m_bytes[60];
    filters.resize(48, 0);
    pipe_probe_filter_t f[ProbeEncoder::SLOTS];
    for (unsigned i = 0; i < ProbeEncoder::SLOTS; ++i) {
        const uint8_t* p = filters.data() + 12 * i;
        // Masks are little-endian: bytes 01 02 00 00 give 0x0201. Each byte is widened to unsigned
        // first, as shifting a promoted int by 24 could reach the sign bit.
        f[i].incomingTypeMask =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        f[i].outgoingTypeMask =
            uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
        f[i].incomingChannelMask = uint16_t(p[8] | p[9] << 8);
        f[i].outgoingChannelMask = uint16_t(p[10] | p[11] << 8);
    }
    m_encoder.setSlotFilters(f);
}

// Loads a new pipeline from a copy of the live preset for each run, so record changes made while
// playing are thrown away. What lasts between runs is in m_resources, m_encoder and m_liveOutput.
// A preset the library rejects plays nothing, and the caller is not told.
template <typename Run> void FakeHub::runLive(Run run)
{
    LibraryView view(m_live);
    midilib::OutputPortState ports;
    ports.reset();
    midilib::MidiPipeline pipeline;
    if (midilib::MidiPipeline::load(pipeline, &view.pipes, &view.map, &m_resources, &ports) != 0)
        return;
    // One byte per probe slot, padded to four. The pipeline gets a pointer to this local, which
    // outlives the run because both end with this function.
    Bytes slots = m_bytes[50];
    slots.resize(4, 0);
    pipeline.setPipeProbes(slots.data(), &m_encoder);
    std::vector<midilib::midi_event_t> queueArray(256);
    midilib::MidiEventQueue queue(queueArray.data(), queueArray.size());
    struct Out : midilib::IMidiEventTransport
    {
        std::vector<uint32_t>& events;
        explicit Out(std::vector<uint32_t>& e) : events(e) {}
        void writeEvent(midilib::midi_event_t e) override { events.push_back(e.toUint()); }
    } out(m_liveOutput);
    // Only the low 16 bits of the tick count are passed on, so 65537 becomes 1. It has to be set
    // before run(), which uses these resources.
    m_resources.now = uint16_t(m_values[59]);
    run(pipeline, out, queue);
}

void FakeHub::playEvent(uint32_t packet)
{
    runLive([&](midilib::MidiPipeline& p, midilib::IMidiEventTransport& out,
                midilib::MidiEventQueue& q) {
        p.process(out, q, midilib::midi_event_t::fromUint(packet));
    });
}

void FakeHub::playTicks(uint8_t ticks)
{
    // Time moves first, so the pipeline runs at the new tick; the encoder is told about the ticks
    // afterwards, even when the preset could not be loaded.
    m_values[59] += ticks;
    runLive([&](midilib::MidiPipeline& p, midilib::IMidiEventTransport& out,
                midilib::MidiEventQueue& q) { p.processTicks(out, q, ticks); });
    m_encoder.updateTicks();
}

void FakeHub::resetPreset(Preset& p) const
{
    // Assigning a new Preset also drops names, comments, description and the stored flag. The
    // arrays are then brought back to full capacity, because the handlers use their sizes as index
    // limits.
    p = Preset();
    p.pipes.assign(PIPE_CAPACITY, {});
    p.mappings.assign(MAPPING_CAPACITY, emptyMapping());
}

void FakeHub::setProfile(const Profile& profile)
{
    m_profile = profile;
    m_values[0] = profile.hardware;
    // Value 1 follows the running mode, while value 42 gives the bootloader's version in both
    // modes.
    m_values[1] = profile.mode == 1 ? profile.bootloader : profile.firmware;
    m_values[3] = profile.model;
    m_values[13] = profile.mode;
    m_values[42] = profile.bootloader;
    m_values[45] = profile.apiLevel;
}

// Plugs the hub in with a clean link: leftover bytes are dropped and the sequence restarts, so the
// first numbered request must carry 1. Presets and values are kept. With paired names the hub
// takes two ports, and replies leave through the DIR_IN one, which is also the handle returned.
_Handle* FakeHub::attach(FakeCommAPI& api)
{
    m_api = &api;
    m_in.clear();
    m_seq = 0;
    m_connected = false;
    if (!m_inName.empty()) {
        m_handle = api.plug(m_inName, this, ICommAPI::DIR_IN);
        m_outHandle = api.plug(m_outName, this, ICommAPI::DIR_OUT);
    } else {
        m_handle = m_outHandle = api.plug(m_profile.mode == 1 ? "fw_" + m_serial : m_serial, this);
    }
    return m_handle;
}

void FakeHub::attachPaired(FakeCommAPI& api, const std::string& inName, const std::string& outName)
{
    m_inName = inName;
    m_outName = outName;
    attach(api);
}

// An unpaired hub has the same handle in both members, hence the comparison before the second
// unplug. The handles keep their old values until the next attach().
void FakeHub::detach()
{
    if (m_api && m_handle)
        m_api->unplug(m_handle);
    if (m_api && m_outHandle && m_outHandle != m_handle)
        m_api->unplug(m_outHandle);
}

// True while a hub that has accepted a reboot still answers. With m_rebootAt 1000 and lingerMs 50
// it answers up to 1049 and is gone at 1050. A pending mode of 0xFF means that no reboot was
// requested.
bool FakeHub::lingering() const
{
    return m_pendingReboot != 0xFF && m_api
           && m_api->clock().nowMs() < m_rebootAt + m_rebootKnobs.lingerMs;
}

// Moves a pending reboot forward as far as the clock allows. No timer drives it: it runs on each
// refresh and whenever the host writes after the linger time, so it must cope with repeated calls.
void FakeHub::completeReboot()
{
    if (m_pendingReboot == 0xFF || lingering())
        return;
    detach(); // gone from the port list until it has restarted
    // The pending mode stays set here, so later host bytes keep being discarded and the hub does
    // not return.
    if (m_rebootKnobs.never)
        return;
    // The delay counts from the acknowledgement, not from the end of lingering. Off the port list
    // the hub has to ask for refresh calls, as one of those is what brings it back.
    if (m_api && m_api->clock().nowMs() < m_rebootAt + m_rebootKnobs.delayMs) {
        m_api->setHearsRefresh(this, true);
        return;
    }
    if (m_api)
        m_api->setHearsRefresh(this, false);
    const uint8_t mode = m_pendingReboot;
    // Cleared before reboot() attaches the hub again; feedHostBytes() would otherwise treat the
    // restarted hub as gone.
    m_pendingReboot = 0xFF;
    reboot(mode);
}

void FakeHub::onRefresh(FakeCommAPI&) { completeReboot(); }

void FakeHub::addFault(const FaultRule& rule) { m_faults.push_back(rule); }
void FakeHub::clearFaults() { m_faults.clear(); }

void FakeHub::setValue(uint16_t id, uint32_t value) { m_values[id] = value; }

uint32_t FakeHub::value(uint16_t id) const
{
    auto it = m_values.find(id);
    return it == m_values.end() ? 0 : it->second;
}

void FakeHub::setPipeLink(Preset& p, uint8_t index, uint8_t next) { p.pipes.at(index)[11] = next; }

void FakeHub::setMappingLink(Preset& p, uint16_t index, uint16_t next)
{
    // Wire bytes 0-1 are record bytes 7-6: the link in bits 0-14, the busy flag in bit 15.
    auto& m = p.mappings.at(index);
    m[0] = uint8_t((m[0] & 0x80) | (next >> 8 & 0x7F));
    m[1] = uint8_t(next);
}

// Finds the first rule that matches the fault and command and uses it up by one. A negative
// command matches every code. The condition is tested before `skip`, so only occasions on which it
// holds are counted: with skip 2 and times 1, the third such occasion fires and the rule is then
// removed. A rule whose times starts at 0 does not run out.
const FakeHub::FaultRule* FakeHub::takeFault(uint8_t command, Fault kind)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->fault != kind || (it->command >= 0 && it->command != command))
            continue;
        if (it->when && !it->when())
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied first because the rule may be erased below. The returned pointer is valid until
        // the next call that finds a rule.
        m_taken = *it;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return &m_taken;
    }
    return nullptr;
}

void FakeHub::onHostBytes(FakeCommAPI&, _Handle*, const uint8_t* data, size_t n)
{
    feedHostBytes(data, n);
}

void FakeHub::feedHostBytes(const uint8_t* data, size_t n)
{
    if (m_pendingReboot != 0xFF && !lingering()) {
        completeReboot(); // the hub is gone: these bytes are lost
        return;
    }
    m_in.feed(data, n);
    Bytes payload;
    bool good = false;
    // The reboot state is tested again for each frame: once a reboot is accepted with no linger
    // time, frames behind it in the same write are not answered.
    while ((m_pendingReboot == 0xFF || lingering()) && m_in.next(payload, good)) {
        // Empty frames are the host's resynchronising zeros; bad ones are lost.
        if (good && !payload.empty())
            handle(payload);
    }
}

void FakeHub::handle(const Bytes& m)
{
    // Error messages from the host are recorded before the next check, which drops everything with
    // the reply bit set.
    if (m.size() >= 3 && m[0] == 0x80 && m[1] != 0)
        m_hostErrors.push_back(m); // the host saw a sequence mismatch
    if (m.size() < 2 || m[1] == 0 || (m[0] & 0x80))
        return;
    m_requests.push_back(m);
    const uint8_t code = m[0];
    const uint8_t seq = m[1];

    // The host uses this to learn the current number; it neither checks nor advances the sequence.
    // If the reply says 7, the next request must carry 8. A request of another length gets no
    // answer.
    if (code == 1) {
        if (m.size() == 2)
            respond(code, takeFault(code, Fault::Error) ? Bytes{0x80, seq, code, 0}
                                                        : Bytes{0x81, seq, m_seq});
        return;
    }
    const uint8_t expected = advance(m_seq);
    // The number is used up even when the request is wrong. With m_seq at 4, a request carrying 7
    // is refused with the expected number 5, and the next one must then carry 6.
    m_seq = expected;
    if (seq != expected) {
        m_connected = false;
        respond(code, {0x80, expected, 1, 0});
        return;
    }
    m_connected = true;
    Bytes reply;
    // The order is deliberate: an Error fault stops the evaluation before serve(), so a request
    // that is made to fail leaves the hub's state untouched.
    const bool ok = !takeFault(code, Fault::Error)
                    && (m_profile.mode == 2 || bootloaderRequest(code)) && serve(m, reply);
    if (!ok)
        reply = {0x80, seq, code, 0};
    // serveReboot() leaves its reply empty, so the acknowledgement is built here.
    if (code == 18 && ok)
        reply = {0x82, seq};
    respond(code, reply);
}

// Sends a reply after applying the faults set for its command. The request has already been
// carried out, so a dropped or damaged reply still leaves its effects in place. Most checks call
// takeFault() first, so a rule is used up even if the reply has no field for it to change.
void FakeHub::respond(uint8_t command, Bytes reply)
{
    if (takeFault(command, Fault::Vanish)) {
        detach();
        return;
    }
    if (takeFault(command, Fault::Drop))
        return;
    // The sequence number before this one, wrapping the same way as advance(): 1 becomes 255.
    if (takeFault(command, Fault::Stale) && reply.size() > 1)
        reply[1] = reply[1] <= 1 ? 255 : uint8_t(reply[1] - 1);
    if (takeFault(command, Fault::WrongId) && reply.size() >= 4
        && (reply[0] == 0x83 || reply[0] == 0x8B || reply[0] == 0x9A)) {
        const uint16_t id = uint16_t(get16(&reply[2]) + 1);
        reply[2] = uint8_t(id >> 8);
        reply[3] = uint8_t(id);
    }
    if (takeFault(command, Fault::WrongIndex) && reply.size() >= 4) {
        if (reply[0] == 0x85 || reply[0] == 0x87 || reply[0] == 0x95) {
            ++reply[2];
        } else if (reply[0] == 0x93) {
            const uint16_t index = uint16_t(get16(&reply[2]) + 1);
            reply[2] = uint8_t(index >> 8);
            reply[3] = uint8_t(index);
        }
    }
    if (takeFault(command, Fault::WrongOffset) && reply.size() >= 6 && reply[0] == 0x9A) {
        const uint16_t off = uint16_t(get16(&reply[4]) + 1);
        reply[4] = uint8_t(off >> 8);
        reply[5] = uint8_t(off);
    }
    if (takeFault(command, Fault::Oversize)) {
        // The count byte is raised with the length, so the reply is consistent in itself but 256
        // bytes long, more than the 219 a real bytes reply here can reach. Other replies just grow
        // by 300 bytes.
        if (reply[0] == 0x8B && reply.size() >= 5) {
            reply[4] = 251;
            reply.resize(5 + 251, 0x55);
        } else if (reply[0] == 0x9A && reply.size() >= 7) {
            reply[6] = 249;
            reply.resize(7 + 249, 0x55);
        } else {
            reply.resize(reply.size() + 300, 0x55);
        }
    }
    // Framing comes after the content faults, so those replies still carry a valid check.
    // CorruptCheck alters the framed bytes instead, and m_replies keeps the undamaged content.
    Bytes framed = fakewire::frame(reply);
    if (takeFault(command, Fault::CorruptCheck))
        framed.back() ^= 0x5A;
    unsigned delay = 0;
    if (const FaultRule* d = takeFault(command, Fault::Delay))
        delay = d->delayMs;
    m_replies.push_back(reply);
    if (m_sink)
        m_sink(framed, delay);
    else if (m_api && m_handle)
        m_api->pushToHost(m_handle, framed, delay);
}

// The library's load result for the live preset, computed anew on each call. Zero means accepted,
// which is also what runLive() requires.
uint32_t FakeHub::livePipelineCode() const
{
    LibraryView view(m_live);
    midilib::MidiPipeline pipeline;
    return uint32_t(
        midilib::MidiPipeline::load(pipeline, &view.pipes, &view.map, nullptr, nullptr));
}

bool FakeHub::pipeParam(uint32_t argument, uint32_t& v)
{
    // Working-memory values a test put in; otherwise the pipe record's.
    auto known = m_pipeParams.find(argument);
    // The lookup uses the whole argument word, so a test must store its value under exactly the
    // word the host will send for that firmware.
    if (known != m_pipeParams.end()) {
        v = known->second;
        return true;
    }
    // The parameter index takes the top 8 bits from 1.16.4 on and the top 5 before that. Parameter
    // 5 of pipe 3 is 0x05000003 in the wide form and 0x28000003 in the narrow one, which cannot
    // name an index above 31.
    const bool wide = order(m_profile.firmware) >= order(fakewire::version(1, 16, 4));
    const unsigned index = wide ? argument >> 24 : argument >> 27;
    const unsigned pipe = argument & 0xFF;
    Preset& p = context();
    if (pipe >= p.pipes.size() || index > 68)
        return false;
    LibraryView view(p);
    v = midilib::MidiPipelineBuilder::getPipeParam(uint8_t(pipe), view.records[pipe],
                                                   midilib::ParamIndex(index), nullptr, nullptr,
                                                   &view.pipes);
    return true;
}

// The preset that reads and writes apply to: a stored slot if value 44 names one, otherwise the
// live preset. The reference must not be kept across a change of value 44.
FakeHub::Preset& FakeHub::context()
{
    const uint32_t c = value(44);
    return c < PRESET_COUNT ? m_presets[c] : m_live;
}

// In strict mode the host must set value 12 to 1 before it changes pipes, heads, mappings or the
// table. The handlers for values, bytes and storage do not ask.
bool FakeHub::writesAllowed() const { return !m_strict || value(12) == 1; }

void FakeHub::reboot(uint8_t mode)
{
    ++m_reboots;
    detach();
    Profile p = m_profile;
    // Request mode 0 brings the hub up in profile mode 1, other modes in 2, unless the test forces
    // one.
    p.mode = m_rebootKnobs.mode > 0 ? uint32_t(m_rebootKnobs.mode) : mode == 0 ? 1u : 2u;
    if (m_rebootKnobs.model >= 0)
        p.model = uint32_t(m_rebootKnobs.model);
    // Applies only when the hub comes up in mode 2; the passage through the bootloader itself
    // loses nothing.
    if (m_rebootKnobs.forget && p.mode == 2) {
        resetPreset(m_live);
        for (Preset& preset : m_presets)
            resetPreset(preset);
        m_microtunings.assign(MICROTUNING_COUNT, Microtuning());
        m_name.clear();
        m_defaultNames = {};
        m_bytes.erase(25);
        for (uint16_t id : {22, 23, 29, 46, 47})
            m_values[id] = 0;
        m_values[55] = 5840u << 16 | 3228u;
    }
    // The profile must be in place before attach(), which picks the port name from its mode.
    setProfile(p);
    if (m_api)
        attach(*m_api);
}

bool FakeHub::getValue(uint16_t id, uint32_t& v)
{
    // Versions go through order() because the raw word holds the patch above the minor number.
    // 0x010410, with 1 in bits 16-23, 16 in bits 0-7 and 4 in bits 8-15, becomes 0x011004, which
    // compares correctly.
    if (id > 60 || order(m_profile.firmware) < order(firstFirmwareWith(id)))
        return false;
    switch (id) {
    case 2:
    case 17:
    case 25:
    case 26:
    case 33:
    case 36:
    case 40:
    case 43:
    case 49:
    case 51:
    case 52:
    case 53:
    case 54:
    case 56:
    case 57:
    case 60: return false; // byte values, write-only values and values that need an argument
    case 8:
        // A value set by a test stands for a pipeline the hub rejected.
        v = m_values[8] != 0 ? m_values[8] : livePipelineCode();
        return true;
    case 9: // slot 0, the header, is always in use
        v = 1
            + uint32_t(std::count_if(
                m_live.pipes.begin() + 1, m_live.pipes.end(),
                [](const std::array<uint8_t, 12>& p) { return (p[10] & 0x3F) != 0; }));
        return true;
    // Entry 0 is left out, and an entry counts as used when its wire byte 6 is not zero.
    case 30:
        v = uint32_t(std::count_if(m_live.mappings.begin() + 1, m_live.mappings.end(),
                                   [](const std::array<uint8_t, 8>& m) { return m[6] != 0; }));
        return true;
    case 39: v = uint32_t(context().description.size()); return true;
    // One bit per stored preset: with presets 0 and 2 stored, the value is 5.
    case 48: {
        uint32_t mask = 0;
        for (int i = 0; i < PRESET_COUNT; ++i)
            if (m_presets[size_t(i)].stored)
                mask |= 1u << i;
        v = mask;
        return true;
    }
    // The clock moves on by one with each read, so a host that polls it sees time pass.
    case 59: v = m_values[59]++; return true;
    default: {
        auto it = m_values.find(id);
        if (it == m_values.end())
            return false;
        v = it->second;
        return true;
    }
    }
}

// Cases that break have their value stored below. Cases that return do their own work and leave
// m_values alone, and an id that is not listed is read-only.
bool FakeHub::setValueRequest(uint16_t id, uint32_t v)
{
    if (id > 60 || order(m_profile.firmware) < order(firstFirmwareWith(id)))
        return false;
    switch (id) {
    case 12:
        if (v > 2)
            return false;
        break;
    case 16:
    case 18:
    case 21:
    case 23:
    case 29:
    case 34:
    case 38:
    case 46:
    case 47:
    case 50:
    case 55:
    case 58: break;
    case 22:
        if (v > 3)
            return false;
        break;
    case 26:
        if (v != 0)
            return false;
        ++m_buttonPresses;
        return true;
    case 32:
        if (v != 0)
            return false;
        break;
    case 35:
        if (v >= MICROTUNING_COUNT && v != 0xFFFFFFFF)
            return false;
        break;
    case 39:
        if (v > 1024)
            return false;
        // Announces the length of the description about to be uploaded. Existing text is cut or
        // extended with 0xFF, and setBytesEx() fills in the content without changing the size.
        context().description.resize(v, 0xFF);
        return true;
    case 44:
        if (v >= PRESET_COUNT && v != 255)
            return false;
        break;
    default: return false;
    }
    m_values[id] = v;
    if (id == 50 || id == 58) {
        // Only the low byte counts, so 0x102 puts 2 in all four slots.
        if (id == 50)
            m_bytes[50] = Bytes(4, uint8_t(v)); // the old form: every slot at once
        resetProbes();
    }
    return true;
}

bool FakeHub::getBytes(uint16_t id, Bytes& out)
{
    switch (id) {
    case 2:
        out.assign(m_serial.begin(), m_serial.end());
        out.resize(12, 0);
        return true;
    case 25: out = m_bytes[25]; return true;
    // Reading hands the list over and leaves it empty, so each change is reported once.
    case 33:
        out.swap(m_changedPipes);
        m_changedPipes.clear();
        return true;
    case 49:
        // Chunks queued by a test go out first, one per read, then up to 100 bytes of the
        // encoder's own output. With neither, the read succeeds with no data.
        if (!m_probeChunks.empty()) {
            out = m_probeChunks.front();
            m_probeChunks.pop_front();
        } else if (m_encoder.pending()) {
            out.resize(100);
            // The buffer is given room for the largest read and then cut to what consume()
            // returned.
            out.resize(m_encoder.consume(out.data(), uint16_t(out.size())));
        }
        return true;
    case 50:
        out = m_bytes[50];
        out.resize(4, 0);
        return true;
    case 51: out = m_name; return true;
    default: return false;
    }
}

bool FakeHub::setBytes(uint16_t id, const uint8_t* data, size_t n)
{
    const Bytes bytes(data, data + n);
    switch (id) {
    case 17: {
        // Chunks of the reported size into the page or signature buffer.
        const size_t at = size_t(value(16)) * value(41);
        // The buffer may hold two pages, taking a page as at least 1024 bytes.
        if (at + n > 2 * std::max<size_t>(value(14), 1024))
            return false;
        if (m_pageBuffer.size() < at + n)
            m_pageBuffer.resize(at + n, 0xFF);
        std::copy(bytes.begin(), bytes.end(), m_pageBuffer.begin() + long(at));
        return true;
    }
    case 25:
        if (n > value(24))
            return false;
        break;
    case 50:
        if (n != 4)
            return false;
        break;
    case 54:
        if (n != 32)
            return false;
        break;
    case 60:
        if (n != 48 || order(m_profile.firmware) < order(firstFirmwareWith(60)))
            return false;
        break;
    default: return false;
    }
    m_bytes[id] = bytes;
    if (id == 50 || id == 60)
        resetProbes();
    return true;
}

bool FakeHub::getBytesEx(uint16_t id, uint16_t offset, Bytes& out)
{
    Preset& p = context();
    // Reads one block of an area whose nominal size may exceed what was written; the rest reads as
    // zero. Near the end the block shrinks: offset 508 of 512 gives 4 bytes. An offset equal to
    // the size gives an empty block, and one beyond it is an error.
    auto block = [&](const Bytes& area, size_t size, size_t areaSize) {
        if (offset > areaSize)
            return false;
        const size_t n = std::min(size, areaSize - offset);
        out.assign(n, 0);
        for (size_t i = 0; i < n; ++i)
            out[i] = offset + i < area.size() ? area[offset + i] : 0;
        return true;
    };
    switch (id) {
    case 36: {
        // The top three bits of the offset name the slot and the low 13 the position, so 0x4008 is
        // byte 8 of slot 2.
        const unsigned slot = offset >> 13;
        if (slot >= MICROTUNING_COUNT)
            return false;
        offset &= 0x1FFF;
        return block(m_microtunings[slot].description, 8, 512);
    }
    case 40: return block(p.description, 8, p.description.size());
    case 52:
    // For port names the offset is the port's number, not a byte position.
    case 53: {
        if (offset >= 32)
            return false;
        out = id == 52 ? p.portNames[offset] : m_defaultNames[offset];
        return true;
    }
    case 56: {
        if (order(m_profile.firmware) < order(firstFirmwareWith(56)))
            return false;
        Bytes area = p.comments;
        area.resize(COMMENT_AREA, 0);
        return block(area, 100, COMMENT_AREA); // at most what remains of the area
    }
    default: return false;
    }
}

bool FakeHub::setBytesEx(uint16_t id, uint16_t offset, const uint8_t* data, size_t n)
{
    Preset& p = context();
    // Checks the end of the write against the limit before growing the area, so a refused block
    // changes nothing. Gaps are filled with zeros.
    auto write = [&](Bytes& area, size_t limit) {
        if (size_t(offset) + n > limit)
            return false;
        if (area.size() < offset + n)
            area.resize(offset + n, 0);
        std::copy(data, data + n, area.begin() + offset);
        return true;
    };
    switch (id) {
    case 36: {
        // Written into the slot selected for writing (value 35); reads name it in the offset.
        const uint32_t slot = value(35);
        if (slot >= MICROTUNING_COUNT)
            return false;
        offset &= 0x1FFF;
        Bytes& d = m_microtunings[slot].description;
        if (!write(d, 520))
            return false;
        // Text ends at the first zero, which is not kept. Blocks must therefore arrive in
        // ascending order: one written at 8 into an empty description leaves zeros in 0 to 7, and
        // the cut then removes it all.
        const auto zero = std::find(d.begin(), d.end(), 0);
        if (zero != d.end())
            d.erase(zero, d.end());
        return true;
    }
    case 40: {
        // Blocks past the announced length (value 39) carry padding only.
        const size_t len = p.description.size();
        if (offset >= len)
            return n == 0 || offset < len + 8;
        // With an announced length of 10, eight bytes at offset 8 store two and drop the rest, so
        // the size stays as announced.
        const size_t take = std::min(n, len - offset);
        std::copy(data, data + take, p.description.begin() + offset);
        return true;
    }
    case 51:
        if (offset != 0 || n > 32)
            return false;
        m_name.assign(data, data + n);
        return true;
    case 52:
    case 53:
        if (offset >= 32 || n > 32)
            return false;
        (id == 52 ? p.portNames[offset] : m_defaultNames[offset]).assign(data, data + n);
        return true;
    case 56:
        if (order(m_profile.firmware) < order(firstFirmwareWith(56)))
            return false;
        return write(p.comments, COMMENT_AREA);
    default: return false;
    }
}

// Each request's length rule and handler, by request code. Requests with a
// count (`countAt` >= 0) are at least `length` bytes plus the count.
const FakeHub::Request& FakeHub::request(uint8_t code)
{
    static const Request NONE = {0, -1, 1, false, nullptr};
    // Indexed by request code, so a row's position is its meaning and rows must not be moved. The
    // fields are length, position of the count, its width in bytes, whether bytes 2-3 hold a value
    // id, and the handler.
    static const Request TABLE[30] = {
        NONE,
        NONE, // 1, the sequence-id request, is answered before any handler
        NONE,
        {4, -1, 1, true, &FakeHub::serveGetValue},
        {8, -1, 1, true, &FakeHub::serveSetValue},
        {3, -1, 1, false, &FakeHub::serveGetPipe},
        {15, -1, 1, false, &FakeHub::serveSetPipe},
        {3, -1, 1, false, &FakeHub::serveGetPipeline},
        {4, -1, 1, false, &FakeHub::serveSetPipeline},
        {4, -1, 1, false, &FakeHub::serveSetPipeOrder},
        {3, -1, 1, false, &FakeHub::serveClear},
        {4, -1, 1, true, &FakeHub::serveGetBytes},
        {5, 4, 1, true, &FakeHub::serveSetBytes},
        {8, -1, 1, false, &FakeHub::serveStorage},
        {6, -1, 1, false, &FakeHub::serveStartFirmwareUpgrade},
        {2, -1, 1, false, &FakeHub::serveEraseFirmware},
        {4, -1, 1, false, &FakeHub::serveWritePage},
        {4, -1, 1, false, &FakeHub::serveWriteSignature},
        {3, -1, 1, false, &FakeHub::serveReboot},
        {4, -1, 1, false, &FakeHub::serveGetMapping},
        {12, -1, 1, false, &FakeHub::serveSetMapping},
        {3, -1, 1, false, &FakeHub::serveGetTableEntry},
        {5, -1, 1, false, &FakeHub::serveSetTableEntry},
        {8, -1, 1, false, &FakeHub::serveSetPipeParam},
        {19, -1, 1, false, &FakeHub::serveWriteMicrotuning},
        {4, -1, 1, false, &FakeHub::serveReadMicrotuning},
        {6, -1, 1, true, &FakeHub::serveGetBytesEx},
        {7, 6, 1, true, &FakeHub::serveSetBytesEx},
        {6, 4, 2, true, &FakeHub::serveSetBytes16},
        {8, -1, 1, true, &FakeHub::serveGetValueEx},
    };
    // Unknown codes get the row without a handler, which serve() refuses.
    return code < 30 ? TABLE[code] : NONE;
}

bool FakeHub::Request::fits(const Bytes& m) const
{
    if (countAt < 0)
        return m.size() == length;
    // This must come before the count is read, as it guarantees that the count's bytes exist. For
    // code 12, a count of 3 at byte 4 needs at least 5 + 3 = 8 bytes; longer messages pass as
    // well.
    if (m.size() < length)
        return false;
    const size_t count = countBytes == 2 ? get16(&m[size_t(countAt)]) : m[size_t(countAt)];
    return m.size() >= length + count;
}

bool FakeHub::serve(const Bytes& m, Bytes& r)
{
    const Request& req = request(m[0]);
    // The handlers index into the message without checking its size and rely on this test. So does
    // the id read on the refusal check that follows.
    if (!req.serve || !req.fits(m))
        return false;
    if (req.namesValue && m_refused.count(get16(&m[2])))
        return false;
    return (this->*req.serve)(m, r);
}

bool FakeHub::ack(const Bytes& m, Bytes& r)
{
    r = {0x82, m[1]};
    return true;
}

bool FakeHub::valueReply(const Bytes& m, uint16_t id, uint32_t v, Bytes& r)
{
    r = {0x83, m[1]};
    put16(r, id);
    put32(r, v);
    return true;
}

bool FakeHub::serveGetValue(const Bytes& m, Bytes& r)
{
    const uint16_t id = get16(&m[2]);
    uint32_t v = 0;
    return getValue(id, v) && valueReply(m, id, v, r);
}

bool FakeHub::serveGetValueEx(const Bytes& m, Bytes& r)
{
    const uint16_t id = get16(&m[2]);
    const uint32_t arg = get32(&m[4]);
    uint32_t v = 0;
    // Values 43 and 57 need the argument and are answered here, since getValue() refuses them. For
    // other ids the argument is ignored.
    if (id == 43) {
        if (arg >= PRESET_COUNT)
            return false;
        v = m_presets[arg].stored ? 1 : 0;
    } else if (id == 57) {
        if (!pipeParam(arg, v))
            return false;
    } else if (!getValue(id, v)) {
        return false;
    }
    return valueReply(m, id, v, r);
}

bool FakeHub::serveSetValue(const Bytes& m, Bytes& r)
{
    return setValueRequest(get16(&m[2]), get32(&m[4])) && ack(m, r);
}

bool FakeHub::serveGetPipe(const Bytes& m, Bytes& r)
{
    const Preset& p = context();
    if (m[2] >= p.pipes.size())
        return false;
    r = {0x85, m[1], m[2]};
    uint8_t wire[12];
    fakewire::pipeRecordToWire(p.pipes[m[2]].data(), wire);
    r.insert(r.end(), wire, wire + 12);
    return true;
}

bool FakeHub::serveSetPipe(const Bytes& m, Bytes& r)
{
    // Index 0 takes the upload's header record.
    Preset& p = context();
    if (m[2] >= p.pipes.size() || !writesAllowed())
        return false;
    fakewire::pipeWireToRecord(&m[3], p.pipes[m[2]].data());
    // Marks unsaved changes: storing or loading a preset sets value 21 back to 0.
    m_values[21] = 1;
    return ack(m, r);
}

bool FakeHub::serveGetPipeline(const Bytes& m, Bytes& r)
{
    if (m[2] >= HEAD_COUNT)
        return false;
    r = {0x87, m[1], m[2], context().heads[m[2]]};
    return true;
}

bool FakeHub::serveSetPipeline(const Bytes& m, Bytes& r)
{
    if (m[2] >= HEAD_COUNT || !writesAllowed())
        return false;
    context().heads[m[2]] = m[3];
    return ack(m, r);
}

bool FakeHub::serveSetPipeOrder(const Bytes& m, Bytes& r)
{
    Preset& p = context();
    // Slot 0 is the header, not a pipe, so it cannot be sorted.
    if (m[2] == 0 || m[2] >= p.pipes.size() || !writesAllowed())
        return false;
    editPipes(p, [&](midilib::MidiPipes& s) { s.setSortOrder(m[2], m[3]); });
    return ack(m, r);
}

bool FakeHub::serveClear(const Bytes& m, Bytes& r)
{
    if (m[2] > 1 || !writesAllowed())
        return false;
    Preset& p = context();
    // 0 clears the pipes with their heads, 1 the mappings with their table. Each pair goes
    // together because the second part holds indexes into the first.
    if (m[2] == 0) {
        for (auto& pipe : p.pipes)
            pipe.fill(0);
        p.heads.fill(0);
    } else {
        p.mappings.assign(p.mappings.size(), emptyMapping());
        p.table.fill(0);
    }
    // Once the test's value is gone, getValue() goes back to computing the code from the live
    // preset. Clearing a stored preset leaves it in place.
    if (m[2] == 0 && &p == &m_live)
        m_values[8] = 0; // a rejected pipeline is gone
    return ack(m, r);
}

bool FakeHub::serveGetBytes(const Bytes& m, Bytes& r)
{
    const uint16_t id = get16(&m[2]);
    Bytes data;
    if (!getBytes(id, data) || data.size() > MAX_DEVICE_BYTES)
        return false;
    r = {0x8B, m[1]};
    put16(r, id);
    r.push_back(uint8_t(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return true;
}

bool FakeHub::serveSetBytes(const Bytes& m, Bytes& r)
{
    return setBytes(get16(&m[2]), &m[5], m[4]) && ack(m, r);
}

bool FakeHub::serveSetBytes16(const Bytes& m, Bytes& r)
{
    return setBytes(get16(&m[2]), &m[6], get16(&m[4])) && ack(m, r);
}

// Operation 0 stores the live preset in a slot, 1 loads a slot into the live preset, and 3 with
// argument 0 only counts a settings save. Loading an empty slot succeeds and leaves the live
// preset empty.
bool FakeHub::serveStorage(const Bytes& m, Bytes& r)
{
    const uint16_t op = get16(&m[2]);
    const uint32_t arg = get32(&m[4]);
    if (op == 3 && arg == 0) {
        ++m_settingsSaves;
        return ack(m, r);
    }
    if ((op != 0 && op != 1) || arg >= PRESET_COUNT)
        return false;
    if (op == 0) {
        m_presets[arg] = m_live;
        // Worked out from the pipes after the copy, which brought the live preset's own flag
        // along. Storing a preset without pipes therefore marks the slot as not stored.
        m_presets[arg].stored =
            std::any_of(m_live.pipes.begin() + 1, m_live.pipes.end(),
                        [](const std::array<uint8_t, 12>& x) { return (x[10] & 0x3F) != 0; });
        m_values[47] = arg;
        m_values[21] = 0;
    } else {
        m_live = m_presets[arg];
        m_live.stored = false;
        m_values[27] = arg;
        m_values[47] = arg;
        m_values[21] = 0;
    }
    return ack(m, r);
}

bool FakeHub::serveStartFirmwareUpgrade(const Bytes& m, Bytes& r)
{
    if (m_profile.mode != 1)
        return false;
    m_flash.clear();
    m_pageBuffer.clear();
    m_firmwareLength = get32(&m[2]);
    return ack(m, r);
}

bool FakeHub::serveEraseFirmware(const Bytes& m, Bytes& r)
{
    if (m_profile.mode != 1)
        return false;
    ++m_erases;
    m_flash.clear();
    return ack(m, r);
}

bool FakeHub::serveWritePage(const Bytes& m, Bytes& r)
{
    const uint16_t page = get16(&m[2]);
    const uint32_t pageSize = value(14);
    if (m_profile.mode != 1 || page >= value(15))
        return false;
    // The page is built in a copy padded with 0xFF, or cut if the buffer holds more than a page.
    Bytes buf = m_pageBuffer;
    buf.resize(pageSize, 0xFF);
    // The image grows to the end of this page: page 2 at 1024 bytes needs 3072 and is written at
    // 2048. Pages that were skipped read as 0xFF.
    if (m_flash.size() < (page + 1u) * pageSize)
        m_flash.resize((page + 1u) * pageSize, 0xFF);
    std::copy(buf.begin(), buf.end(), m_flash.begin() + long(page * pageSize));
    // The next page starts from an empty buffer; otherwise a short one would inherit this page's
    // tail.
    m_pageBuffer.clear();
    return ack(m, r);
}

bool FakeHub::serveWriteSignature(const Bytes& m, Bytes& r)
{
    if (m_profile.mode != 1)
        return false;
    m_signature = m_pageBuffer;
    // Cut or zero-padded to the length in the request, while m_bytes[17] keeps the buffer as
    // uploaded.
    m_signature.resize(get16(&m[2]));
    m_bytes[17] = m_pageBuffer;
    m_pageBuffer.clear();
    return ack(m, r);
}

bool FakeHub::serveReboot(const Bytes& m, Bytes&)
{
    // handle() acknowledges it; the hub resets later (see completeReboot).
    if (m[2] != 0 && m[2] != 2)
        return false;
    // The accepted modes are 0 and 2, so the request can never look like 0xFF, the mark for no
    // pending reboot.
    m_pendingReboot = m[2];
    m_rebootAt = m_api ? m_api->clock().nowMs() : 0;
    return true;
}

bool FakeHub::serveGetMapping(const Bytes& m, Bytes& r)
{
    const Preset& p = context();
    const uint16_t i = get16(&m[2]);
    if (i >= p.mappings.size())
        return false;
    r = {0x93, m[1]};
    put16(r, i);
    r.insert(r.end(), p.mappings[i].begin(), p.mappings[i].end());
    return true;
}

bool FakeHub::serveSetMapping(const Bytes& m, Bytes& r)
{
    Preset& p = context();
    const uint16_t i = get16(&m[2]);
    if (i == 0 || i >= p.mappings.size() || !writesAllowed())
        return false;
    // Mappings are kept in wire order, so the eight bytes are copied unchanged, unlike pipe
    // records, which are converted.
    std::copy(m.begin() + 4, m.begin() + 12, p.mappings[i].begin());
    return ack(m, r);
}

bool FakeHub::serveGetTableEntry(const Bytes& m, Bytes& r)
{
    if (m[2] >= 128)
        return false;
    r = {0x95, m[1], m[2]};
    put16(r, context().table[m[2]]);
    return true;
}

bool FakeHub::serveSetTableEntry(const Bytes& m, Bytes& r)
{
    if (m[2] >= 128 || !writesAllowed())
        return false;
    context().table[m[2]] = get16(&m[3]);
    return ack(m, r);
}

bool FakeHub::serveSetPipeParam(const Bytes& m, Bytes& r)
{
    Preset& p = context();
    if (m[2] == 0 || m[2] >= p.pipes.size() || m[3] > 68 || !writesAllowed())
        return false;
    editPipes(p, [&](midilib::MidiPipes& s) {
        s.setPipeParam(m[2], midilib::ParamIndex(m[3]), get32(&m[4]), nullptr, nullptr);
    });
    return ack(m, r);
}

// Packs two values into each message for the slot selected by value 35. Index 0 carries the count
// and value 0; index k carries values 2k-1 and 2k, so index 3 brings values 5 and 6.
bool FakeHub::serveWriteMicrotuning(const Bytes& m, Bytes& r)
{
    const uint32_t slot = value(35);
    const int8_t index = int8_t(m[2]);
    if (slot >= MICROTUNING_COUNT || index < 0)
        return false;
    auto& values = m_microtunings[slot].values;
    const uint64_t first = get64(&m[3]), second = get64(&m[11]);
    if (index == 0) {
        if (first >= 128)
            return false;
        // Index 0 starts the tuning over and zeroes all its values, so it has to be sent first.
        values.assign(first, 0);
        if (first)
            values[0] = second;
    } else {
        const size_t k = size_t(index);
        // A value past the announced count is dropped. With a count of 4, index 2 stores value 3
        // and ignores its second half.
        if (2 * k - 1 < values.size())
            values[2 * k - 1] = first;
        if (2 * k < values.size())
            values[2 * k] = second;
    }
    return ack(m, r);
}

// Mirrors the write layout, but the request names the slot itself and value 35 plays no part.
// Indexes past the end read as zeros, so the host has to rely on the count from index 0.
bool FakeHub::serveReadMicrotuning(const Bytes& m, Bytes& r)
{
    const int8_t slot = int8_t(m[2]), k = int8_t(m[3]);
    if (slot < 0 || slot >= MICROTUNING_COUNT || k < 0)
        return false;
    const auto& values = m_microtunings[size_t(slot)].values;
    auto at = [&](size_t i) -> uint64_t { return i < values.size() ? values[i] : 0; };
    // Index 0 is handled apart because 2k-1 would wrap around for an unsigned k of 0.
    const uint64_t first = k == 0 ? values.size() : at(2 * size_t(k) - 1);
    const uint64_t second = k == 0 ? at(0) : at(2 * size_t(k));
    r = {0x99, m[1], m[2], m[3]};
    put64(r, first);
    put64(r, second);
    return true;
}

bool FakeHub::serveGetBytesEx(const Bytes& m, Bytes& r)
{
    const uint16_t id = get16(&m[2]), offset = get16(&m[4]);
    Bytes data;
    if (!getBytesEx(id, offset, data) || data.size() > MAX_DEVICE_BYTES_EX)
        return false;
    r = {0x9A, m[1]};
    put16(r, id);
    put16(r, offset);
    r.push_back(uint8_t(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return true;
}

bool FakeHub::serveSetBytesEx(const Bytes& m, Bytes& r)
{
    return setBytesEx(get16(&m[2]), get16(&m[4]), &m[7], m[6]) && ack(m, r);
}
