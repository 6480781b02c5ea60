/*
 * Test support that drives a TolvaneSync against a FakeHub and makes both sides comparable.
 * LocalPreset holds a preset in memory, fill loads it through the builder, putOnHub writes it
 * straight into a hub preset, and expectSame checks a preset that was read back against it.
 * HubSession wires clock, API, hub and session together, but a test must still call connect
 * itself. What went over the link is read as text from log, and what the session signalled is read
 * from Signals, which records only from its construction on.
 */
#pragma once
// A live session against the fake hub: by default a driven clock and the
// direct link (no reader thread) so time-outs pass at once, or the product's
// link; the hub's request log in a readable form and the session's error codes.
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"
#include "tests/support/device/fake_wire.h"

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sessiontest {

using fakewire::Bytes;
using fakewire::get16;
using fakewire::get32;
using fakewire::get64;

// The pipe library's names the session tests share.
using midilib::MIDI_MAPPING_LISTS;
using midilib::MIDI_PIPE_HEADS;
using midilib::MidiPipeFactory;
using midilib::PARAM_MAPPING_UNMAPPED;
using midilib::PARAM_MODE_SCALE;
using midilib::PARAM_TRIGGER_CC;
using midilib::ParamIndex;
using midilib::ParamMapping;
using midilib::PIPE_TRANSPOSE;

// One request as text: "get 3", "set 12=1", "bytesEx 53@5", ...
inline std::string describe(const Bytes& m)
{
    // The longest text is writeMt with two 20-digit numbers, about 54 characters, so 96 bytes
    // leave room.
    char b[96];
    const uint8_t* p = m.data();
    // A 16 or 32 bit field that runs past the end of the request reads as 0, so a request cut
    // short there still gets a text.
    auto at16 = [&](size_t i) { return m.size() >= i + 2 ? get16(p + i) : 0u; };
    auto at32 = [&](size_t i) { return m.size() >= i + 4 ? get32(p + i) : 0u; };
    // The first byte is the command code, so the request must not be empty. Byte 1 is never
    // printed; the fields start at byte 2.
    switch (m[0]) {
    case 1: return "connect";
    case 3: std::snprintf(b, sizeof b, "get %u", at16(2)); break;
    case 29: std::snprintf(b, sizeof b, "get %u(0x%X)", at16(2), at32(4)); break;
    case 4: std::snprintf(b, sizeof b, "set %u=%u", at16(2), at32(4)); break;
    case 5: std::snprintf(b, sizeof b, "getPipe %u", p[2]); break;
    case 6: std::snprintf(b, sizeof b, "setPipe %u", p[2]); break;
    case 7: std::snprintf(b, sizeof b, "getHead %u", p[2]); break;
    case 8: std::snprintf(b, sizeof b, "setHead %u=%u", p[2], p[3]); break;
    case 9: std::snprintf(b, sizeof b, "order %u=%u", p[2], p[3]); break;
    case 10: std::snprintf(b, sizeof b, "clear %u", p[2]); break;
    case 11: std::snprintf(b, sizeof b, "bytes %u", at16(2)); break;
    case 12: std::snprintf(b, sizeof b, "setBytes %u[%u]", at16(2), m.size() > 4 ? p[4] : 0); break;
    case 13: std::snprintf(b, sizeof b, "storage %u,%u", at16(2), at32(4)); break;
    case 19: std::snprintf(b, sizeof b, "getParam %u", at16(2)); break;
    case 20: std::snprintf(b, sizeof b, "setParam %u", at16(2)); break;
    case 21: std::snprintf(b, sizeof b, "getEntry %u", p[2]); break;
    // The value follows the one-byte index directly, at byte 3, unlike the set commands above,
    // whose value starts at byte 4.
    case 22: std::snprintf(b, sizeof b, "setEntry %u=%u", p[2], at16(3)); break;
    case 23: std::snprintf(b, sizeof b, "pipeParam %u,%u=%u", p[2], p[3], at32(4)); break;
    case 24:
        // Byte 2 is shown signed, so 0xFF prints as -1. The two 64 bit values sit unaligned at
        // bytes 3 and 11, which makes the request at least 19 bytes long.
        std::snprintf(b, sizeof b, "writeMt %d,%llu,%llu", int(int8_t(p[2])),
                      (unsigned long long)get64(p + 3), (unsigned long long)get64(p + 11));
        break;
    case 25:
        std::snprintf(b, sizeof b, "readMt %d,%d", int(int8_t(p[2])), int(int8_t(p[3])));
        break;
    case 26: std::snprintf(b, sizeof b, "bytesEx %u@%u", at16(2), at16(4)); break;
    case 27:
        std::snprintf(b, sizeof b, "setBytesEx %u@%u[%u]", at16(2), at16(4),
                      m.size() > 6 ? p[6] : 0);
        break;
    // Codes without a text of their own still show up in the log, so an unexpected request cannot
    // go unnoticed there.
    default: std::snprintf(b, sizeof b, "cmd %u", p[0]); break;
    }
    return b;
}

// The apiLevel argument replaces whatever level firmwareVersion chose, so a test that needs
// another level than 6 has to pass it.
inline FakeHub::Profile profile(uint8_t major, uint8_t minor, uint8_t patch, uint32_t apiLevel = 6)
{
    FakeHub::Profile p = FakeHub::Profile::firmwareVersion(major, minor, patch);
    p.apiLevel = apiLevel;
    return p;
}

// A mapping as the hub stores it: its bytes in wire order.
inline std::array<uint8_t, 8> mappingWire(const midilib::ParamMapping& m)
{
    // The byte order is reversed: data[7] goes out first and data[0] last.
    std::array<uint8_t, 8> w;
    for (int i = 0; i < 8; ++i)
        w[size_t(i)] = m.data[7 - i];
    return w;
}

// A local preset of the hub's capacities, edited through the builder.
struct LocalPreset
{
    static constexpr unsigned PIPES = 128;
    static constexpr unsigned MAPPINGS = 256;

    // The pipes, mappings and builder below work on these arrays in place, which is why fill and
    // putOnHub can read the result here. Use the preset where it was built; a copy's helpers would
    // not be tied to the copy's own arrays.
    std::array<midilib::pipe_t, PIPES> pipeData{};
    std::array<midilib::ParamMapping, MAPPINGS> mappingData{};
    unsigned short table[midilib::MIDI_MAPPING_LISTS] = {};
    midilib::MidiPipes pipes;
    midilib::MidiMappings mappings;
    midilib::MidiPipelineBuilder builder;

    LocalPreset()
    {
        const unsigned char heads[midilib::MIDI_PIPE_HEADS] = {};
        // Value initialisation leaves zeros, so each slot is set to the unmapped pattern before
        // the mappings object is given the array.
        for (auto& m : mappingData)
            m = midilib::ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
        pipes.setPipeData(pipeData.data(), PIPES, heads, nullptr);
        mappings.setMappingsData(&pipes, mappingData.data(), MAPPINGS, table, nullptr);
        // The builder needs pipes that already have their data, and the mappings get the builder
        // only once it is initialised, so keep this order.
        midilib::MidiPipelineBuilder::initializeNew(builder, &pipes);
        pipes.endChanges();
        mappings.setBuilder(&builder);
    }
    // Connects the preset's edits to the session. It is a separate step so that a test can fill
    // the preset first and have only later edits reach the listeners.
    void bind(TolvaneSync& sync)
    {
        pipes.setListener(sync.getPipesListener());
        mappings.setParamListener(sync.getMappingsListener());
    }
};

// What the session signalled, in order: "status 1", "error -1,0,0", ...
struct Signals
{
    std::vector<std::string> events;
    std::vector<int> progress;
    std::vector<int> maximum;
    // Declared last so that it is destroyed first: the lambdas capture this and must be
    // disconnected before the vectors go away.
    QObject context; // the connections end with the recorder
    explicit Signals(TolvaneSync& s)
    {
        QObject::connect(&s, &TolvaneSync::statusChanged, &context, [this](TolvaneSync::Status st) {
            events.push_back("status " + std::to_string(int(st)));
        });
        // The flag is printed as a number, so code -1 with false and stage 0 becomes "error
        // -1,0,0".
        QObject::connect(&s, &TolvaneSync::errorOccured, &context,
                         [this](int code, bool fw, int stage) {
                             events.push_back("error " + std::to_string(code) + ","
                                              + std::to_string(fw) + "," + std::to_string(stage));
                         });
        QObject::connect(&s, &TolvaneSync::currentPresetChanged, &context,
                         [this](uint8_t p) { events.push_back("preset " + std::to_string(p)); });
        QObject::connect(&s, &TolvaneSync::pipeChanged, &context,
                         [this](pipe_id_t i, midilib::pipe_t) {
                             events.push_back("pipe " + std::to_string(i));
                         });
        QObject::connect(
            &s, &TolvaneSync::pipelineChanged, &context, [this](port_t h, pipe_id_t f) {
                events.push_back("head " + std::to_string(h) + "=" + std::to_string(f));
            });
        // Progress values are kept out of events, so the number of progress steps does not disturb
        // a comparison of the event order.
        QObject::connect(&s, &TolvaneSync::progressChanged, &context,
                         [this](int p) { progress.push_back(p); });
        QObject::connect(&s, &TolvaneSync::maximumChanged, &context,
                         [this](int m) { maximum.push_back(m); });
    }
    // Matches by prefix, so "error" counts errors of every code, but "pipe 1" also counts "pipe
    // 12". An event shorter than the prefix does not match.
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

// Puts the local preset's pipes, heads, mappings and lists on the hub.
inline void putOnHub(const LocalPreset& local, FakeHub::Preset& p)
{
    // Slot 0 is copied too, although expectSame starts comparing at pipe 1.
    for (unsigned i = 0; i < LocalPreset::PIPES; ++i)
        std::memcpy(p.pipes[i].data(), local.pipeData[i].data, 12);
    for (unsigned h = 0; h < midilib::MIDI_PIPE_HEADS; ++h)
        p.heads[h] = local.pipes.getPipeline(uint8_t(h));
    for (unsigned i = 0; i < LocalPreset::MAPPINGS; ++i)
        p.mappings[i] = mappingWire(local.mappingData[i]);
    for (unsigned t = 0; t < midilib::MIDI_MAPPING_LISTS; ++t)
        p.table[t] = local.table[t];
}

// Fills the local preset close to the hub's capacities: 15 input pipelines
// of 7 modifiers and an output each, and two mappings per pipe.
inline void fill(LocalPreset& local, unsigned mappingsPerPipe = 2)
{
    // Each insert goes after the pipe returned by the previous one, which builds the chain in
    // order. A result of 0 means failure. ASSERT_NE returns from fill only, so the calling test
    // runs on unless it checks for a fatal failure.
    for (uint8_t port = 0; port < 15; ++port) {
        uint8_t last = local.builder.addInput(port);
        ASSERT_NE(last, 0);
        for (int k = 0; k < 6; ++k) {
            last =
                local.builder.insertNewPipe(last, MidiPipeFactory::createTranspose(int8_t(k + 1)));
            ASSERT_NE(last, 0);
        }
        ASSERT_NE(
            local.builder.insertNewPipe(last, MidiPipeFactory::createOutput(uint8_t(port + 1))), 0);
    }
    unsigned mapped = 0;
    // Only transposes get mappings, 6 in each of 15 pipelines, so 90 pipes. With 2 each that is
    // 180 mappings. With 3 each the bound stops the loop at 252, since 252 + 3 is no longer below
    // 255.
    for (unsigned i = 1;
         i < LocalPreset::PIPES && mapped + mappingsPerPipe < LocalPreset::MAPPINGS - 1; ++i) {
        if (local.pipeData[i].getType() != PIPE_TRANSPOSE)
            continue;
        for (unsigned k = 0; k < mappingsPerPipe; ++k) {
            unsigned short prev = 0;
            // The numbers vary with the pipe and k to spread the mappings: pipe 20 with k = 1
            // gives (140 + 1) % 128 = 13.
            ASSERT_NE(local.mappings.map(prev, uint8_t(i), uint8_t((i * 7 + k) % 128), uint8_t(k),
                                         uint8_t(i % 16), ParamIndex(1), PARAM_MODE_SCALE,
                                         PARAM_TRIGGER_CC, false),
                      0);
            ++mapped;
        }
    }
}

// Compares pipes, heads and mapping lists. Mappings are reached through the local lists, so a slot
// that is in no list is not compared.
inline void expectSame(const HeapPipes& got, const LocalPreset& local)
{
    // The qualified call picks MidiPipes' own at, even if HeapPipes declares another.
    for (unsigned i = 1; i < LocalPreset::PIPES; ++i)
        EXPECT_EQ(got.MidiPipes::at(uint8_t(i)), local.pipeData[i]) << "pipe " << i;
    for (unsigned h = 0; h < MIDI_PIPE_HEADS; ++h)
        EXPECT_EQ(got.getPipeline(uint8_t(h)), local.pipes.getPipeline(uint8_t(h))) << "head " << h;
    for (unsigned t = 0; t < MIDI_MAPPING_LISTS; ++t) {
        unsigned short a = 0, b = 0;
        got.getParamTableEntry(uint8_t(t), a);
        local.mappings.getParamTableEntry(uint8_t(t), b);
        // Fatal, because walking the list makes no sense once the two sides start at different
        // mappings.
        ASSERT_EQ(a, b) << "list " << t;
        local.mappings.forEachInList(uint8_t(t), [&](unsigned short m) {
            ParamMapping x, y;
            got.getParam(m, x);
            local.mappings.getParam(m, y);
            EXPECT_EQ(x, y) << "mapping " << m;
            return true;
        });
    }
}

// A live session against the fake hub, not yet connected. DIRECT_LINK reads
// on the calling thread and times out on the driven clock; PRODUCT_LINK is the
// product's way: the reader thread, the system clock and the session's timers.
class HubSession
{
public:
    enum Link { DIRECT_LINK, PRODUCT_LINK };

    // The session is created last, after the hub is attached to the API. Both link kinds give the
    // API and the session the same clock, so their time-outs agree.
    explicit HubSession(const FakeHub::Profile& p = profile(1, 17, 0), Link link = DIRECT_LINK)
        : clock(1), api(link == PRODUCT_LINK ? IDeviceClock::system() : clock), hub("TV-0000001", p)
    {
        hub.attach(api);
        if (link == PRODUCT_LINK)
            sync =
                std::make_unique<TolvaneSync>(IDeviceClock::system(), SessionLink::READER_THREAD);
        else
            sync = std::make_unique<TolvaneSync>(clock, SessionLink::DIRECT);
        QObject::connect(sync.get(), &TolvaneSync::errorOccured, &context,
                         [this](int code, bool, int) { errors.push_back(code); });
    }

    TolvaneSync::ConnectResult
    connect(TolvaneSync::ConnectPurpose purpose = TolvaneSync::PURPOSE_NORMAL)
    {
        // The versions and mode that connect fills in are dropped; a test that needs them calls
        // sync->connect itself.
        version_info_t hw, fw;
        HubComMode mode = HCM_APPLICATION;
        return sync->connect(hw, fw, mode, purpose, hub.port(), hub.port());
    }

    // Requests the hub took since the last call.
    std::vector<std::string> log()
    {
        std::vector<std::string> out;
        const auto& all = hub.requests();
        // m_seen marks how far earlier calls have read. After a log of 5 requests, the next call
        // starts at index 5 and returns only newer ones.
        for (size_t i = m_seen; i < all.size(); ++i)
            out.push_back(describe(all[i]));
        m_seen = all.size();
        return out;
    }
    void skipLog() { log(); }

    // Compares whole texts, unlike Signals::count: "get 3" does not match "get 30".
    static bool contains(const std::vector<std::string>& l, const std::string& s)
    {
        return std::find(l.begin(), l.end(), s) != l.end();
    }

    // Requests of one command code the hub took since `from`.
    int requestsOf(uint8_t command, size_t from) const
    {
        int n = 0;
        for (size_t i = from; i < hub.requests().size(); ++i)
            n += hub.requests()[i][0] == command;
        return n;
    }

    // The order matters: members are destroyed in reverse, so the error connection ends first,
    // then the session goes, and the hub, API and clock it works with outlive it.
    FakeClock clock;
    FakeCommAPI api;
    FakeHub hub;
    std::unique_ptr<TolvaneSync> sync;
    QObject context;         // the error connection ends with the session
    std::vector<int> errors; // codes of the error signals, in order

private:
    size_t m_seen = 0;
};

// HubSession as a TEST_F fixture.
class SessionTest : public ::testing::Test, public HubSession
{
public:
    // The default argument lets TEST_F construct the fixture, while a derived fixture can pass
    // another profile. The link is always DIRECT_LINK; a test of the product's link creates its
    // own HubSession.
    explicit SessionTest(const FakeHub::Profile& p = profile(1, 17, 0)) : HubSession(p) {}
};

} // namespace sessiontest
