// Random presets under random playing: whatever a preset does to the notes,
// parameter changes, bypasses, mapped changes and notes-off requests on the
// way, every note-on that left an Output has had its note-off once every key
// is released, the pedals are up and time has run on; no data byte of 0x80
// or more leaves; the store still verifies after every parameter change.
// Seeded and bounded: the same presets and streams on every run.

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/sounding_notes.h"
#include "tests/support/midilib/test_engine.h"
#include "tests/support/midilib/type_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using midilib::midi_event_t;
using midilib::midi_make_event;
using midilib::MidiPipeFactory;
using midilib::ParamIndex;
using midilib::pipe_t;

namespace {

// A small, fixed generator: the same numbers on every platform.
struct Random
{
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    unsigned below(unsigned n) { return n ? next() % n : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint64_t state;
};

constexpr unsigned PORTS = 2;     // input and output ports 0-1
constexpr unsigned char VIRTUAL_PORT = 8; // joins two pipelines
constexpr unsigned JOINED_CHANNELS = 4;   // channels 0-3 played into joined pipelines
constexpr unsigned CHANNELS = 16; // every channel is played
constexpr unsigned char FIRST_MAPPED_CC = 20, MAPPED_CCS = 6;

// NO_STUCK_NOTES_SEED=n replays preset n alone and prints what goes in and out.
// NO_STUCK_NOTES_PRESETS=n plays presets 1 to n instead of the usual count.
const char* const REPLAY = std::getenv("NO_STUCK_NOTES_SEED");

// The highest parameter index worth setting for a type.
unsigned lastIndex(unsigned type)
{
    switch (type) {
    case midilib::PIPE_HARMONIZER: return 11;
    case midilib::PIPE_TRANSFORM: return 18;
    case midilib::PIPE_DISPATCHER: return 20;
    case midilib::PIPE_MICRO_SCALE: return 21;
    case midilib::PIPE_NOTE_LOOKUP:
    case midilib::PIPE_SCALE_REMAP: return 23;
    case midilib::PIPE_CC:
    case midilib::PIPE_CC_RPN:
    case midilib::PIPE_CC_NRPN: return 67;
    case midilib::PIPE_BPM: return 26;
    default: return 18;
    }
}

// A setting that by its nature leaves notes sounding is left out: a Filter
// passing note-ons but dropping note-offs, and a Transform striking notes out
// of what is no note-on (each strike has no release). Everything else must
// end its notes: a Filter dropping note-ons but passing note-offs, a
// Transform working on releases (the note-off of a key it saw passes on
// unchanged), or making releases or other events out of anything.
bool keepsNotesPaired(const pipe_t& p)
{
    if (p.getType() == midilib::PIPE_FILTER_TYPE) {
        const uint32_t mask = midilib::pipeFilterGetMask(p); // a set bit drops the class
        const bool dropsOn = (mask >> midilib::MIDI_CLASS_NOTE_ON) & 1;
        const bool dropsOff = (mask >> midilib::MIDI_CLASS_NOTE_OFF) & 1;
        return dropsOn || !dropsOff;
    }
    if (p.getType() == midilib::PIPE_TRANSFORM) {
        const unsigned what = midilib::pipeTransformGetWhat(p);
        const unsigned into = midilib::pipeTransformGetInto(p);
        const bool strikes = into == midilib::TRANSFORM_NOTE_ON
                             || (into == midilib::TRANSFORM_NOTE_ON_AND_OFF && what != into);
        return !strikes || what == midilib::TRANSFORM_NOTE_ON
               || what == midilib::TRANSFORM_NOTE_ON_AND_OFF;
    }
    return true;
}

struct Preset : TestEngine
{
    Preset() : TestEngine(64, 1024, 24)
    {
        midilib::MidiPipelineBuilder::initializeNew(builder, &store.store);
        resources.now = 1000;
        resources.nowMs = 1000;
    }
    midilib::MidiPipelineBuilder builder;
    std::vector<unsigned char> pipes; // every slot in use
    std::vector<unsigned char> modifiers;
    std::string description;
};

class Player
{
public:
    // `joined`: the first pipeline ends at a virtual port and the second
    // starts from it, so that the two run as one.
    Player(Preset& preset, Random& rng, bool joined = false)
        : m_preset(preset), m_rng(rng), m_joined(joined)
    {}

    void build()
    {
        static const std::vector<NamedRecord> records = factoryRecordsOfEveryType();
        std::vector<const NamedRecord*> modifiers, sources;
        // The builder gives a dual-role pipe its role by where it goes; each
        // list keeps the record named after the role it gets there.
        for (const NamedRecord& r : records) {
            const unsigned t = r.record.getType();
            if (t == midilib::PIPE_INPUT || t == midilib::PIPE_OUTPUT)
                continue;
            if (r.record.isEventSource())
                sources.push_back(&r);
            if (!r.record.isEventSource() || t == midilib::PIPE_LFO_SOURCE)
                modifiers.push_back(&r);
        }
        std::ostringstream what;
        const unsigned lines = m_joined ? 2 + m_rng.below(2) : 1 + m_rng.below(3);
        for (unsigned line = 0; line != lines; ++line) {
            // Joined: the second pipeline reads what the first sends.
            const bool fromVirtual = m_joined && line == 1;
            const bool toVirtual = m_joined && line == 0;
            const unsigned char port =
                fromVirtual ? VIRTUAL_PORT : static_cast<unsigned char>(m_rng.below(PORTS));
            midilib::MidiPipelineBuilder::Constructor at = m_preset.builder.at(0);
            if (!fromVirtual && m_rng.chance(20)) {
                const NamedRecord& source = *sources[m_rng.below(unsigned(sources.size()))];
                at = m_preset.builder.at(m_preset.builder.insertNewPipe(0, source.record));
                what << "[" << source.name << "]";
            } else {
                at = m_preset.builder.at(m_preset.builder.addInput(port));
                what << "[In " << int(port) << "]";
            }
            if (at.position() == 0)
                continue;
            m_preset.pipes.push_back(at.position());
            if (fromVirtual && m_rng.chance(75)) {
                pipe_t sustain = MidiPipeFactory::createSustain();
                midilib::pipeSustainSetOn(sustain, m_rng.chance(50)); // the pedal down
                const auto next = at.addPipe(sustain);
                if (next.position() != 0) {
                    at = next;
                    m_preset.pipes.push_back(at.position());
                    m_preset.modifiers.push_back(at.position());
                    what << " Sustain";
                }
            }
            // Two input channels remapped onto one, ahead of a Sustain: two
            // keys of one output key, held and let go apart.
            if (m_rng.chance(15)) {
                const unsigned char in = static_cast<unsigned char>(m_rng.below(CHANNELS - 1));
                const unsigned char out = static_cast<unsigned char>(m_rng.below(CHANNELS));
                for (const pipe_t& r : {MidiPipeFactory::createChannelRemap(
                                            in, static_cast<unsigned char>(in + 1), out, out),
                                        MidiPipeFactory::createSustain()}) {
                    const auto next = at.addPipe(r);
                    if (next.position() == 0)
                        break;
                    at = next;
                    m_preset.pipes.push_back(at.position());
                    m_preset.modifiers.push_back(at.position());
                }
                what << " merge " << int(in) << "-" << int(in + 1) << ">" << int(out) << " Sustain";
            }
            for (unsigned n = m_rng.below(5); n != 0; --n) {
                const NamedRecord& r = *modifiers[m_rng.below(unsigned(modifiers.size()))];
                const auto next = at.addPipe(r.record);
                if (next.position() == 0)
                    break;
                at = next;
                m_preset.pipes.push_back(at.position());
                m_preset.modifiers.push_back(at.position());
                what << " " << r.name << "@" << int(at.position());
            }
            // Joined: channels merged at the end of the first pipeline, a
            // Sustain at the start of the second, as the merge ahead of a
            // Sustain above, split by the virtual port.
            if (toVirtual && m_rng.chance(75)) {
                const unsigned char in =
                    static_cast<unsigned char>(m_rng.below(JOINED_CHANNELS - 1));
                const unsigned char out = static_cast<unsigned char>(m_rng.below(CHANNELS));
                const auto next = at.addPipe(MidiPipeFactory::createChannelRemap(
                    in, static_cast<unsigned char>(in + 1 + m_rng.below(JOINED_CHANNELS - 1 - in)),
                    out, out));
                if (next.position() != 0) {
                    at = next;
                    m_preset.pipes.push_back(at.position());
                    m_preset.modifiers.push_back(at.position());
                    what << " merge>" << int(out);
                }
            }
            const auto out = at.addOutput(
                toVirtual ? VIRTUAL_PORT : static_cast<unsigned char>(m_rng.below(PORTS)));
            if (out.position() != 0)
                m_preset.pipes.push_back(out.position());
            what << (toVirtual ? " Out 8;" : " Out;");
        }
        // Records read from a file or the hub may carry any bytes.
        for (unsigned char slot : m_preset.modifiers) {
            pipe_t& p = m_preset.store.pipes[slot];
            if (p.hasNextPipelinePointer() || p.isDualRole() || !m_rng.chance(10))
                continue;
            const pipe_t before = p;
            for (unsigned b = 0; b < 10; ++b)
                p.data[b] = static_cast<unsigned char>(m_rng.below(256));
            if (!keepsNotesPaired(p))
                p = before;
            else
                what << " raw@" << int(slot);
        }
        m_preset.description = what.str();
        ASSERT_EQ(m_preset.load(), 0) << m_preset.description;
        // Settings before playing, as a preset from a file brings them.
        for (unsigned n = m_rng.below(12); n != 0; --n)
            randomChange();
        for (unsigned n = m_rng.below(4); n != 0; --n)
            randomMapping();
    }

    void play(unsigned steps)
    {
        for (unsigned s = 0; s < steps && !m_broken; ++s) {
            const unsigned op = m_rng.below(100);
            if (op < 30)
                strike();
            else if (op < 55)
                release(m_rng.below(unsigned(m_held.size() + 1)));
            else if (op < 60)
                pedal(m_rng.chance(50));
            else if (op < 63)
                send(midi_make_event(port(), 11, static_cast<unsigned char>(0xB0 | channel()), 123,
                                     0));
            else if (op < 70)
                send(midi_make_event(
                    port(), 11, static_cast<unsigned char>(0xB0 | channel()),
                    static_cast<unsigned char>(FIRST_MAPPED_CC + m_rng.below(MAPPED_CCS)),
                    static_cast<unsigned char>(m_rng.below(128))));
            else if (op < 73)
                send(midi_make_event(port(), 14, static_cast<unsigned char>(0xE0 | channel()),
                                     static_cast<unsigned char>(m_rng.below(128)), 64));
            else if (op < 80)
                send(midi_make_event(port(), 15, 0xF8));
            else if (op < 82)
                send(
                    midi_make_event(port(), 15, static_cast<unsigned char>(0xFA + m_rng.below(3))));
            else if (op < 90)
                ticks(static_cast<unsigned char>(1 + m_rng.below(60)));
            else
                randomChange();
        }
    }

    // Every key up, every pedal up, then time and clocks for the longest
    // delays and note lengths.
    void finish()
    {
        if (m_broken)
            return;
        release(unsigned(m_held.size()));
        for (unsigned char slot : m_preset.pipes)
            if (m_preset.store.pipes[slot].getType() == midilib::PIPE_SUSTAIN)
                set(slot, midilib::sustain_param::ON, 0);
        // The clock pipes stop making clocks, so that a synced length (up to
        // 65535 clocks) ends once no clock comes; an endless echo is switched
        // to its count of repetitions.
        for (unsigned char slot : m_preset.pipes) {
            const unsigned type = m_preset.store.pipes[slot].getType();
            if (type == midilib::PIPE_BPM)
                set(slot, midilib::PARAM_BYPASS, 1);
            else if (type == midilib::PIPE_DELAY)
                set(slot, midilib::delay_param::INFINITE, 0);
        }
        for (unsigned i = 0; i < 800; ++i) {
            ticks(250);
            for (unsigned p = 0; p < PORTS; ++p)
                send(midi_make_event(static_cast<unsigned char>(p), 15, 0xF8));
        }
        // Then the clocks stop (synced lengths end when no clock comes for a
        // second) and time runs past the longest free note length (131 s).
        for (unsigned i = 0; i < 1700; ++i)
            ticks(250);
    }

    bool overflowed() const { return m_overflowed; }
    void dump() const
    {
        if (!REPLAY)
            return;
        for (unsigned char slot : m_preset.pipes) {
            std::printf("pipe %d:", slot);
            for (unsigned char b : m_preset.store.pipes[slot].data)
                std::printf(" %02x", b);
            std::printf("\n");
        }
    }

private:
    unsigned char port() { return static_cast<unsigned char>(m_rng.below(PORTS)); }
    // Joined presets are played on few channels and keys, so that merged
    // channels strike one key twice.
    unsigned char channel()
    {
        return static_cast<unsigned char>(m_rng.below(m_joined ? JOINED_CHANNELS : CHANNELS));
    }

    void strike()
    {
        const unsigned key = port() << 12 | channel() << 8 | (48 + m_rng.below(m_joined ? 4 : 25));
        if (!m_held.insert(key).second)
            return;
        send(midi_make_event(static_cast<unsigned char>(key >> 12), 9,
                             static_cast<unsigned char>(0x90 | ((key >> 8) & 15)),
                             static_cast<unsigned char>(key & 0x7F),
                             static_cast<unsigned char>(1 + m_rng.below(127))));
    }
    void release(unsigned count)
    {
        for (; count != 0 && !m_held.empty(); --count) {
            auto it = m_held.begin();
            std::advance(it, m_rng.below(unsigned(m_held.size())));
            const unsigned key = *it;
            m_held.erase(it);
            const unsigned char port = static_cast<unsigned char>(key >> 12);
            const unsigned char ch = static_cast<unsigned char>((key >> 8) & 15);
            const unsigned char note = static_cast<unsigned char>(key & 0x7F);
            if (m_rng.chance(30))
                send(midi_make_event(port, 9, static_cast<unsigned char>(0x90 | ch), note, 0));
            else
                send(midi_make_event(port, 8, static_cast<unsigned char>(0x80 | ch), note,
                                     static_cast<unsigned char>(m_rng.below(128))));
        }
    }
    // Controller 64 is only a controller here: a Sustain's pedal is its
    // parameter 1, set by mappings and lifted at the end.
    void pedal(bool down)
    {
        send(midi_make_event(port(), 11, static_cast<unsigned char>(0xB0 | channel()), 64,
                             down ? 127 : 0));
    }

    unsigned randomValue()
    {
        switch (m_rng.below(5)) {
        case 0: return m_rng.below(2);
        case 1: return m_rng.below(16);
        case 2: return m_rng.below(128);
        case 3: return m_rng.below(256);
        default: return m_rng.below(65536);
        }
    }

    // A parameter change (or bypass) of a random pipe through the engine.
    void randomChange()
    {
        if (m_preset.pipes.empty())
            return;
        const unsigned char slot = m_preset.pipes[m_rng.below(unsigned(m_preset.pipes.size()))];
        const pipe_t before = m_preset.store.pipes[slot];
        const unsigned type = before.getType();
        unsigned index = m_rng.chance(20) ? 0 : m_rng.below(lastIndex(type) + 1);
        // Bypass goes on and off evenly, so bypassed pipes come back.
        unsigned value = index == 0 ? m_rng.below(2) : randomValue();
        if (type == midilib::PIPE_INPUT && index != 0)
            return; // a new source port is a different preset
        if (type == midilib::PIPE_OUTPUT && index != 0)
            value %= PORTS;
        // Keep the settings that pair notes by design (see keepsNotesPaired).
        pipe_t trial = before;
        midilib::processing_context_t ctx = {nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &trial,  slot};
        midilib::setPipeParamByImpl(ctx, static_cast<ParamIndex>(index), value);
        if (!keepsNotesPaired(trial) && keepsNotesPaired(before))
            return;
        set(slot, index, value);
    }
    void set(unsigned char slot, unsigned index, unsigned value)
    {
        if (REPLAY)
            std::printf("set pipe %d [%d] = %u\n", slot, index, value);
        m_preset.setParam(slot, index, value);
        collect();
        const int verified = m_preset.pipeline.verify();
        if (verified != 0 && !m_broken) {
            m_broken = true;
            std::ostringstream os;
            os << "verify answers " << verified << " after setting " << index << " = " << value
               << " of pipe " << int(slot);
            sounding.faults.push_back(os.str());
        }
    }

    void randomMapping()
    {
        if (m_preset.pipes.empty())
            return;
        const unsigned char slot = m_preset.pipes[m_rng.below(unsigned(m_preset.pipes.size()))];
        const unsigned type = m_preset.store.pipes[slot].getType();
        if (type == midilib::PIPE_INPUT || type == midilib::PIPE_OUTPUT)
            return; // ports stay unmapped
        const unsigned index = m_rng.chance(25) ? 0 : 1 + m_rng.below(lastIndex(type));
        // A mapped value is not known beforehand: what keepsNotesPaired
        // guards stays unmapped.
        const unsigned bit = (index - 1) % 32;
        if (type == midilib::PIPE_FILTER_TYPE && index != 0
            && (bit == midilib::MIDI_CLASS_NOTE_ON || bit == midilib::MIDI_CLASS_NOTE_OFF))
            return;
        if (type == midilib::PIPE_TRANSFORM
            && (index == midilib::transform_param::WHAT || index == midilib::transform_param::INTO))
            return;
        unsigned short prev = 0;
        m_preset.store.mappings.map(
            prev, slot, static_cast<unsigned char>(FIRST_MAPPED_CC + m_rng.below(MAPPED_CCS)),
            port(), channel(), static_cast<ParamIndex>(index),
            static_cast<midilib::ParamMode>(m_rng.below(4)), midilib::PARAM_TRIGGER_CC, false);
    }

    void send(midi_event_t e)
    {
        if (REPLAY)
            std::printf("send %08x\n", e.toUint());
        m_preset.process(e);
        collect();
    }
    void ticks(unsigned char n)
    {
        m_preset.resources.now = static_cast<unsigned short>(m_preset.resources.now + n);
        m_preset.resources.nowMs = static_cast<unsigned short>(m_preset.resources.nowMs + n / 3);
        m_preset.ticks(n);
        collect();
    }
    void collect()
    {
        if (m_preset.pipeline.getOverflowCount() != 0)
            m_overflowed = true;
        if (REPLAY)
            for (unsigned int e : m_preset.out.events)
                std::printf("  out %08x\n", e);
        sounding.follow(m_preset.out.events);
        m_preset.out.events.clear();
    }

    Preset& m_preset;
    Random& m_rng;
    const bool m_joined;
    std::set<unsigned> m_held; // port << 12 | channel << 8 | note
    bool m_overflowed = false;
    bool m_broken = false; // the store no longer verifies: the engine runs nothing

public:
    SoundingNotes sounding;
};

} // namespace

namespace {

void playPresets(unsigned usualCount, bool joined)
{
    const unsigned PRESETS = std::getenv("NO_STUCK_NOTES_PRESETS")
                                 ? unsigned(std::atoi(std::getenv("NO_STUCK_NOTES_PRESETS")))
                                 : usualCount;
    unsigned failed = 0, overflowed = 0;
    const unsigned only = REPLAY ? unsigned(std::atoi(REPLAY)) : 0;
    for (unsigned seed = only ? only : 1; seed <= (only ? only : PRESETS); ++seed) {
        Random rng(seed);
        Preset preset;
        Player player(preset, rng, joined);
        player.build();
        if (::testing::Test::HasFatalFailure())
            return;
        player.play(300);
        player.finish();
        player.dump();
        if (player.overflowed()) {
            ++overflowed; // a lost result is counted, so a lost note-off is not the pipes' fault
            continue;
        }
        const bool stuck = !player.sounding.notes.empty();
        if (stuck || !player.sounding.faults.empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << ": " << preset.description
                          << (stuck ? "\n  still sounding:" + player.sounding.describe() : "")
                          << (player.sounding.faults.empty()
                                  ? ""
                                  : "\n  " + player.sounding.faults.front());
            if (failed >= 25)
                return;
        }
    }
    EXPECT_LT(overflowed, PRESETS / 20) << "too many presets overflowed to say anything";
}

} // namespace

TEST(NoStuckNotesProperty, EveryNoteOnThatLeftHasItsNoteOff) { playPresets(20000, false); }

// Two pipelines joined through a virtual port: what the first sends the
// second plays, and its notes end as they would in one pipeline.
TEST(NoStuckNotesProperty, PipelinesJoinedThroughAVirtualPort) { playPresets(8000, true); }
