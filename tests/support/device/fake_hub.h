#pragma once
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_wire.h"

#include "device/ProbeEncoder.h"

#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

// The hub's side of the device protocol, written independently of the
// product's codec: framing, sequence ids, requests 1-29, value ids 0-60,
// a live state and 8 stored presets, settings, microtunings and the
// bootloader mode. Fault knobs make it drop, delay, refuse, corrupt or
// misaddress replies, or vanish. Attach it to a FakeCommAPI with attach().
class FakeHub : public FakeCommAPI::IPeer
{
public:
    using Bytes = fakewire::Bytes;

    // Versions, API level, hardware and mode of one firmware.
    struct Profile
    {
        uint32_t firmware = fakewire::version(1, 17, 0);
        uint32_t hardware = fakewire::version(1, 0, 0);
        uint32_t bootloader = fakewire::version(1, 2, 0);
        uint32_t apiLevel = 6;
        uint32_t model = 1;
        uint32_t mode = 2; // 1 firmware update, 2 application

        static Profile current() { return {}; }
        static Profile mini();
        static Profile firmwareVersion(uint8_t major, uint8_t minor, uint8_t patch);
        static Profile bootloaderMode();
    };

    struct Preset
    {
        std::vector<std::array<uint8_t, 12>> pipes;   // record order, index 0 unused
        std::array<uint8_t, 17> heads{};              // first pipe of each pipeline head
        std::vector<std::array<uint8_t, 8>> mappings; // wire order (big-endian 64 bits)
        std::array<uint16_t, 128> table{};            // first mapping of each list
        Bytes description;
        std::array<Bytes, 32> portNames; // offset direction << 4 | port
        Bytes comments;                  // comment bytes, at most 1024
        bool stored = false;
    };

    struct Microtuning
    {
        std::vector<uint64_t> values; // 1/32768 units
        Bytes description;            // without the terminating zero
    };

    enum class Fault {
        Drop,         // no reply
        Delay,        // reply after delayMs
        Error,        // error reply naming the command; the request is not carried out
        CorruptCheck, // flip a check byte of the framed reply
        Stale,        // reply carries the previous sequence id
        Oversize,     // reply too long for its kind (bytes replies announce too many bytes)
        WrongId,      // value or bytes reply for another id
        WrongOffset,  // bytes-at-offset reply for another offset
        WrongIndex,   // pipe, pipeline, mapping or table-entry reply for the next index or number
        Vanish,       // the hub disappears from the port list before replying
    };
    struct FaultRule
    {
        Fault fault;
        int command;   // request code, or -1 for any request
        int times = 1; // number of matching requests it applies to; -1 for ever
        unsigned delayMs = 0;
        int skip = 0; // matching requests to let through first
        // When set, only requests made while it answers true match (e.g. the
        // traffic of one operation, not the session's timers).
        std::function<bool()> when = nullptr;
    };

    static constexpr int PRESET_COUNT = 8;
    static constexpr int MICROTUNING_COUNT = 8;
    static constexpr uint16_t COMMENT_AREA = 1024;

    explicit FakeHub(const std::string& serial = "TV-0000001",
                     const Profile& profile = Profile::current());

    // Plugs the hub into `api` (under "fw_<serial>" in bootloader mode).
    _Handle* attach(FakeCommAPI& api);
    // Two one-directional ports: the host reads `inName` and writes `outName`.
    void attachPaired(FakeCommAPI& api, const std::string& inName, const std::string& outName);
    void detach();
    _Handle* handle() const { return m_handle; }
    CommHandle port() const { return CommHandle(m_api, m_handle); }
    CommHandle outputPort() const { return CommHandle(m_api, m_outHandle); }
    // A reboot request is acknowledged; the hub resets at the next refresh of
    // the port list or the next bytes from the host, or here.
    void completeReboot();
    bool rebootPending() const { return m_pendingReboot != 0xFF; }
    // A reboot was asked for, but the hub still runs in its old mode.
    bool lingering() const;

    // How the hub comes back from a reboot: after `delayMs` on the port
    // API's clock, never, or in another mode or model than asked for.
    struct RebootKnobs
    {
        unsigned delayMs = 0;
        bool never = false;
        int mode = -1;  // 1 or 2 in place of the mode the reboot asked for
        int model = -1; // in place of the profile's model
        bool forget =
            false; // back in the application with its memory empty (presets, names, settings)
        unsigned lingerMs = 0; // still answers in its old mode this long after the request
    };
    void setRebootKnobs(const RebootKnobs& knobs) { m_rebootKnobs = knobs; }

    // Knobs.
    void addFault(const FaultRule& rule);
    void clearFaults();
    void setProfile(const Profile& profile);
    void setName(const std::string& utf8) { m_name.assign(utf8.begin(), utf8.end()); }
    void setNameBytes(const Bytes& bytes) { m_name = bytes; }
    void setValue(uint16_t id, uint32_t value);
    uint32_t value(uint16_t id) const;
    void setStrictSessions(bool strict)
    {
        m_strict = strict;
    } // refuse pipe writes outside value 12 = 1
    void refuseValue(uint16_t id)
    {
        m_refused.insert(id);
    } // every request for this value id gets an error reply
    void pushProbeChunk(const Bytes& chunk)
    {
        m_probeChunks.push_back(chunk);
    } // read before the encoder's bytes

    // The live preset runs in the pipe library's engine, its probed pipes
    // (value 50) reported through a ProbeEncoder with the filters of value 60
    // into the probe stream (value 49). Time is the tick counter (value 59).
    void playEvent(uint32_t packet);
    void playTicks(uint8_t ticks);
    const std::vector<uint32_t>& liveOutput() const
    {
        return m_liveOutput;
    } // what the engine sent out
    ProbeEncoder& probeEncoder() { return m_encoder; }
    void setChangedPipes(const Bytes& indices)
    {
        m_changedPipes = indices;
    } // as if changed on the hub
    // Value 57 for `argument`, as if the pipe's working memory held it; without one it reads the pipe record.
    void setPipeParamValue(uint32_t argument, uint32_t value) { m_pipeParams[argument] = value; }

    // State.
    Preset& live() { return m_live; }
    Preset& preset(int n) { return m_presets.at(size_t(n)); }
    Microtuning& microtuning(int slot) { return m_microtunings.at(size_t(slot)); }
    uint8_t seqId() const { return m_seq; }
    bool connected() const { return m_connected; }
    const std::vector<Bytes>& requests() const { return m_requests; } // every message taken
    const std::vector<Bytes>& replies() const { return m_replies; }   // every message answered
    const std::vector<Bytes>& hostErrors() const
    {
        return m_hostErrors;
    } // error messages the host sent
    const std::map<uint16_t, Bytes>& storedBytes() const { return m_bytes; }
    int settingsSaves() const { return m_settingsSaves; }
    int reboots() const { return m_reboots; }
    int buttonPresses() const { return m_buttonPresses; }
    const Bytes& firmwareImage() const { return m_flash; }
    const Bytes& signature() const { return m_signature; }
    uint32_t firmwareLength() const { return m_firmwareLength; } // announced by the upgrade's start
    int erases() const { return m_erases; }
    static void setPipeLink(Preset& p, uint8_t index, uint8_t next);      // byte 11
    static void setMappingLink(Preset& p, uint16_t index, uint16_t next); // bits 48-62

    void onHostBytes(FakeCommAPI& api, _Handle* port, const uint8_t* data, size_t n) override;
    void onRefresh(FakeCommAPI& api) override;

    // Without a FakeCommAPI: bytes from the host go in here, and framed
    // replies (with their delay) go to the sink, e.g. an in-memory serial port.
    void feedHostBytes(const uint8_t* data, size_t n);
    void setReplySink(std::function<void(const Bytes& framed, unsigned delayMs)> sink)
    {
        m_sink = std::move(sink);
    }

private:
    // One handler per request: true with `reply` set, false for an error reply.
    using Handler = bool (FakeHub::*)(const Bytes& m, Bytes& reply);
    struct Request
    {
        uint8_t length;     // exact length, or the fixed part when countAt >= 0
        int8_t countAt;     // byte of the count of bytes that follow, or -1
        uint8_t countBytes; // 1 or 2 (big-endian)
        bool namesValue;    // bytes 2-3 name a value id (refused ids get an error)
        Handler serve;
        bool fits(const Bytes& m) const;
    };
    static const Request& request(uint8_t code);

    void handle(const Bytes& m);
    bool serve(const Bytes& m, Bytes& reply);
    static bool ack(const Bytes& m, Bytes& reply);
    static bool valueReply(const Bytes& m, uint16_t id, uint32_t v, Bytes& reply);
    bool serveGetValue(const Bytes& m, Bytes& reply);
    bool serveGetValueEx(const Bytes& m, Bytes& reply);
    bool serveSetValue(const Bytes& m, Bytes& reply);
    bool serveGetPipe(const Bytes& m, Bytes& reply);
    bool serveSetPipe(const Bytes& m, Bytes& reply);
    bool serveGetPipeline(const Bytes& m, Bytes& reply);
    bool serveSetPipeline(const Bytes& m, Bytes& reply);
    bool serveSetPipeOrder(const Bytes& m, Bytes& reply);
    bool serveClear(const Bytes& m, Bytes& reply);
    bool serveGetBytes(const Bytes& m, Bytes& reply);
    bool serveSetBytes(const Bytes& m, Bytes& reply);
    bool serveSetBytes16(const Bytes& m, Bytes& reply);
    bool serveStorage(const Bytes& m, Bytes& reply);
    bool serveStartFirmwareUpgrade(const Bytes& m, Bytes& reply);
    bool serveEraseFirmware(const Bytes& m, Bytes& reply);
    bool serveWritePage(const Bytes& m, Bytes& reply);
    bool serveWriteSignature(const Bytes& m, Bytes& reply);
    bool serveReboot(const Bytes& m, Bytes& reply);
    bool serveGetMapping(const Bytes& m, Bytes& reply);
    bool serveSetMapping(const Bytes& m, Bytes& reply);
    bool serveGetTableEntry(const Bytes& m, Bytes& reply);
    bool serveSetTableEntry(const Bytes& m, Bytes& reply);
    bool serveSetPipeParam(const Bytes& m, Bytes& reply);
    bool serveWriteMicrotuning(const Bytes& m, Bytes& reply);
    bool serveReadMicrotuning(const Bytes& m, Bytes& reply);
    bool serveGetBytesEx(const Bytes& m, Bytes& reply);
    bool serveSetBytesEx(const Bytes& m, Bytes& reply);
    void respond(uint8_t command, Bytes reply);
    Preset& context();
    bool getValue(uint16_t id, uint32_t& v);
    bool setValueRequest(uint16_t id, uint32_t v);
    bool getBytes(uint16_t id, Bytes& out);
    bool setBytes(uint16_t id, const uint8_t* data, size_t n);
    bool getBytesEx(uint16_t id, uint16_t offset, Bytes& out);
    bool setBytesEx(uint16_t id, uint16_t offset, const uint8_t* data, size_t n);
    bool writesAllowed() const;
    uint32_t livePipelineCode() const;              // value 8 as the hub computes it
    bool pipeParam(uint32_t argument, uint32_t& v); // value 57
    void reboot(uint8_t mode);
    void resetProbes(); // a new slot, filter or count setting starts the stream anew
    template <typename Run> void runLive(Run run);
    const FaultRule* takeFault(uint8_t command, Fault kind);
    void resetPreset(Preset& p) const;

    std::string m_serial;
    Profile m_profile;
    FakeCommAPI* m_api = nullptr;
    _Handle* m_handle = nullptr;    // the host reads replies here
    _Handle* m_outHandle = nullptr; // the host writes requests here
    std::string m_inName, m_outName;
    fakewire::Deframer m_in;

    uint8_t m_seq = 0;
    bool m_connected = false;
    bool m_strict = false;
    std::map<uint16_t, uint32_t> m_values;
    std::set<uint16_t> m_refused;
    std::map<uint16_t, Bytes> m_bytes;
    Bytes m_name;
    Preset m_live;
    std::vector<Preset> m_presets;
    std::vector<Microtuning> m_microtunings;
    std::array<Bytes, 32> m_defaultNames;
    std::deque<Bytes> m_probeChunks;
    Bytes m_changedPipes;
    std::map<uint32_t, uint32_t> m_pipeParams;
    Bytes m_flash, m_pageBuffer;

    std::function<void(const Bytes&, unsigned)> m_sink;
    std::vector<FaultRule> m_faults;
    FaultRule m_taken{Fault::Drop, -1};
    int m_buttonPresses = 0;
    std::vector<Bytes> m_requests, m_replies, m_hostErrors;
    int m_settingsSaves = 0;
    int m_reboots = 0;
    uint8_t m_pendingReboot = 0xFF;

    struct NoRandom : midilib::IMidiRandomSource
    {
        unsigned int random() const override { return 0; }
    };
    struct LiveResources : midilib::IMidiResourceManager
    {
        unsigned short now = 0;
        NoRandom noRandom;
        const midilib::MidiMicrotuning* getMicrotuning(unsigned char) const override
        {
            return nullptr;
        }
        const midilib::IMidiRandomSource& getRandomSource() const override { return noRandom; }
        unsigned short getTime320us() const override { return now; }
        unsigned short getTimeMs() const override { return uint16_t(now * 8 / 25); }
        const uint32_t* getOutputPortState(unsigned char) const override { return nullptr; }
    };
    LiveResources m_resources;
    std::vector<uint8_t> m_encoderRing = std::vector<uint8_t>(8192);
    ProbeEncoder m_encoder;
    std::vector<uint32_t> m_liveOutput;
    uint64_t m_rebootAt = 0;
    RebootKnobs m_rebootKnobs;
    Bytes m_signature;
    uint32_t m_firmwareLength = 0;
    int m_erases = 0;
};
