// The probe encoder: its bytes against the format's byte table, and
// encoder to decoder over engine runs.
#include "device/ProbeDecoder.h"
#include "device/ProbeEncoder.h"

#include "pipe_library/midi_pipe_impl.h"
#include "tests/support/midilib/test_engine.h"

#include <gtest/gtest.h>

#include <vector>

using midilib::midi_event_t;
using midilib::MidiPipeFactory;

namespace {

using Bytes = std::vector<uint8_t>;
using Ev = ProbeDecoder::event_t;

midi_event_t packet(uint32_t v) { return midi_event_t::fromUint(v); }
constexpr uint32_t NOTE_ON = 0x643C9009;
constexpr uint32_t NOTE_OFF = 0x003C8008;

// An encoder with the clock and the ring it works on. Both are passed in by address and used by
// later calls, so the ring must not be resized and both are declared before the encoder, to be
// destroyed after it.
struct Rig
{
    SettableResources resources;
    std::vector<uint8_t> ring;
    ProbeEncoder encoder;
    explicit Rig(size_t size = 4096, bool counts = true) : ring(size)
    {
        encoder.init(&resources, ring.data(), ring.size());
        encoder.setReportOutputEventCount(counts);
    }
    Bytes drain()
    {
        Bytes out(encoder.pending());
        // The buffer is sized by what is pending, then cut to what was really handed over. The
        // length goes through 16 bits, which is enough for the rings used here.
        out.resize(encoder.consume(out.data(), uint16_t(out.size())));
        return out;
    }
};

// Turns a whole stream back into events, dropping their slots. The counts flag must be the one the
// encoder ran with, or count bytes and message bytes get mixed up.
std::vector<Ev> decode(const Bytes& stream, bool counts)
{
    ProbeDecoder d;
    d.setOutputEventCountEnabled(counts);
    size_t pos = 0;
    while (size_t n = d.process(stream.data() + pos, stream.size() - pos))
        pos += n;
    // Bytes left over would mean that the encoder handed out a unit cut short.
    EXPECT_EQ(pos, stream.size());
    std::vector<Ev> out;
    for (const auto& b : d.getDecodedBatches())
        out.insert(out.end(), b.begin, b.end);
    return out;
}

// Events are compared as text so that a failed comparison prints readable values.
std::string str(const Ev& e)
{
    char b[80];
    std::snprintf(b, sizeof b, "%u %u %u %08X %X", e.ticks, e.type, e.direction, e.data0, e.data1);
    return b;
}
std::vector<std::string> strs(const std::vector<Ev>& v)
{
    std::vector<std::string> out;
    for (const Ev& e : v)
        out.push_back(str(e));
    return out;
}

// Forwards to the encoder and writes down what the decoder should give back.
struct Tee : midilib::IPipeProbeListener
{
    ProbeEncoder& encoder;
    SettableResources& resources;
    // Must equal the filter given to the encoder, since the expected list is worked out from this
    // copy.
    pipe_probe_filter_t filter;
    std::vector<std::string> expected;
    Tee(ProbeEncoder& e, SettableResources& r) : encoder(e), resources(r) {}

    void add(uint16_t type, uint16_t dir, uint32_t d0, uint32_t d1 = 0)
    {
        Ev e;
        // The stream carries 15 bits of time. The runs here end at 283, so the masked value equals
        // the clock and the decoder meets no wrap.
        e.ticks = resources.now & 0x7FFF;
        e.type = type;
        e.direction = dir;
        e.data0 = d0;
        e.data1 = d1;
        expected.push_back(str(e));
    }
    // The outputs of one update come in two runs, the second of which may be null. Each event is
    // tested against the outgoing masks by itself, so one can vanish while its neighbours stay.
    void outputs(uint16_t type, const midi_event_t* a, unsigned long n, const midi_event_t* b,
                 unsigned long m)
    {
        for (unsigned long i = 0; i < n; ++i)
            if (!ProbeEncoder::filteredOut(a[i], filter.outgoingTypeMask,
                                           filter.outgoingChannelMask))
                add(type, 2, a[i].toUint());
        for (unsigned long i = 0; b && i < m; ++i)
            if (!ProbeEncoder::filteredOut(b[i], filter.outgoingTypeMask,
                                           filter.outgoingChannelMask))
                add(type, 2, b[i].toUint());
    }
    bool in(midi_event_t e) const
    {
        return !ProbeEncoder::filteredOut(e, filter.incomingTypeMask, filter.incomingChannelMask);
    }

    void setActiveSlot(unsigned char slot) override { encoder.setActiveSlot(slot); }
    void onEventProcessedByPipe(unsigned char p, midi_event_t input, const midi_event_t* a,
                                unsigned long n, const midi_event_t* b, unsigned long m) override
    {
        // A filtered input hides the whole update, outputs included. The call is forwarded in
        // either case, so the encoder has to come to the same decision on its own.
        if (in(input)) {
            add(0, 1, input.toUint());
            outputs(0, a, n, b, m);
        }
        encoder.onEventProcessedByPipe(p, input, a, n, b, m);
    }
    void onTicksProcessedByPipe(unsigned char p, const midi_event_t* a, unsigned long n,
                                const midi_event_t* b, unsigned long m) override
    {
        // Ticks have no input to record. If the filter removes each output, nothing at all is
        // expected of the update.
        outputs(1, a, n, b, m);
        encoder.onTicksProcessedByPipe(p, a, n, b, m);
    }
    void onMappingProcessedByPipe(unsigned char p, midi_event_t e, const midi_event_t* a,
                                  unsigned long n, const midi_event_t* b, unsigned long m) override
    {
        encoder.onMappingProcessedByPipe(p, e, a, n, b, m);
    }
    void onParamChangeProcessedByPipe(unsigned char p, midilib::ParamIndex param,
                                      unsigned int value, const midi_event_t* a, unsigned long n,
                                      const midi_event_t* b, unsigned long m) override
    {
        // The parameter change itself is expected whatever the filter says; only its outputs are
        // filtered.
        add(3, 1, unsigned(param), value);
        outputs(3, a, n, b, m);
        encoder.onParamChangeProcessedByPipe(p, param, value, a, n, b, m);
    }
    void onMappedEventDiscarded(unsigned char p, midi_event_t e) override
    {
        encoder.onMappedEventDiscarded(p, e);
    }
};

} // namespace

TEST(ProbeEncoder, WritesTheFormatsBytes)
{
    Rig r;
    r.encoder.setActiveSlot(1);
    r.resources.now = 16;
    const midi_event_t on = packet(NOTE_ON), off = packet(NOTE_OFF), reset = packet(0x0000FF0F);
    r.encoder.onEventProcessedByPipe(3, on, &on, 1, nullptr, 0);
    r.encoder.onEventProcessedByPipe(3, on, &on, 1, nullptr, 0); // same time and input: continues
    r.resources.now = 32;
    // The source is the same kind as before but the time is new, so the short mark FF 00 20 is
    // enough and the source byte is not repeated.
    r.encoder.onEventProcessedByPipe(3, off, &off, 1, nullptr, 0);
    r.encoder.onParamChangeProcessedByPipe(3, midilib::ParamIndex(5), 0x1FF, nullptr, 0, nullptr,
                                           0);
    r.encoder.onTicksProcessedByPipe(3, &reset, 1, nullptr, 0);
    // The repeated update adds only a count and an output, 01 3C 64. Running status links outputs
    // to earlier outputs, not to the input: the first output spells out 90 although the input just
    // did. The parameter change puts its value first, 00 00 01 FF, then the parameter 05 and a
    // count of 0. The system reset is doubled to FF FF, as a single FF would start a command.
    EXPECT_EQ(r.drain(), Bytes({0xFF, 0x88, 0x01, 0xFF, 0x81, 0x00, 0x10, 0x90, 0x3C,
                                0x64, 0x01, 0x90, 0x3C, 0x64, 0x01, 0x3C, 0x64, // running status
                                0xFF, 0x00, 0x20, 0x80, 0x3C, 0x00, 0x01, 0x80, 0x3C,
                                0x00, 0xFF, 0x84, 0x00, 0x20, 0x00, 0x00, 0x01, 0xFF,
                                0x05, 0x00, 0xFF, 0x82, 0x00, 0x20, 0x01, 0xFF, 0xFF}));
    r.resources.now = 32 + 3125;
    r.encoder.updateTicks();
    // 32 + 3125 is 3157, or 0x0C55. With no event to carry the time, the mark travels alone.
    EXPECT_EQ(r.drain(), Bytes({0xFF, 0x86, 0x0C, 0x55}));
}

TEST(ProbeEncoder, EngineRunsDecodeToWhatThePipeDid)
{
    struct Row
    {
        const char* name;
        bool counts;
        pipe_probe_filter_t filter;
    };
    pipe_probe_filter_t noNoteOff, channel2Out;
    // A set bit removes that class or channel, so an empty mask lets everything through. Channels
    // count from 0: bit 2 stands for the packets whose status ends in 2.
    noNoteOff.incomingTypeMask = 1u << midilib::MIDI_CLASS_NOTE_OFF;
    channel2Out.outgoingChannelMask = 1u << 2;
    const Row rows[] = {
        {"counts on", true, {}},
        {"counts off", false, {}},
        {"note-offs filtered in", true, noNoteOff},
        {"channel 2 filtered out", false, channel2Out},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The static makes the library's set-up run once, however many rows follow; the comma
        // operator only gives it a value to store.
        static const bool implementations = (midilib::midilib_init(), true);
        (void)implementations;
        TestEngine e;
        const unsigned char first =
            e.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(2),
                              MidiPipeFactory::createOutput(1)});
        ASSERT_EQ(e.load(), 0);
        // The constructor binds the encoder to the rig's own clock, and the next call binds it to
        // the engine's. The choice of counts made here has to outlast that second init for the
        // decoded rows to match.
        Rig r(4096, row.counts);
        r.encoder.init(&e.resources, r.ring.data(), r.ring.size()); // the engine's clock
        r.encoder.setSlotFilter(2, row.filter);
        Tee tee(r.encoder, e.resources);
        tee.filter = row.filter;
        // The pipe after the first is the transpose, so the probe sees inputs as played and
        // outputs two semitones higher.
        ASSERT_TRUE(e.pipeline.setPipeProbe(2, uint8_t(first + 1), &tee));
        Bytes stream;
        for (int i = 0; i < 40; ++i) {
            e.resources.now = uint16_t(10 + i * 7);
            const uint8_t channel = uint8_t(i % 4);
            // Note and channel are set into fixed bit positions. For i = 1 they are 0x290000 and
            // 0x100, which makes the note-on 0x40299109 and the note-off 0x00298108, both at time
            // 17.
            const uint32_t note = uint32_t(40 + i) << 16, ch = uint32_t(channel) << 8;
            e.process(midi_event_t::fromUint(0x40009009u | note | ch));
            e.process(midi_event_t::fromUint(0x00008008u | note | ch));
            // Collecting in pieces checks that time and running status carry on across a drain:
            // the joined pieces must decode as one stream.
            if (i % 5 == 0) {
                const Bytes chunk = r.drain();
                stream.insert(stream.end(), chunk.begin(), chunk.end());
            }
        }
        const Bytes rest = r.drain();
        stream.insert(stream.end(), rest.begin(), rest.end());
        // Two empty lists would compare equal, so a probe that was never called has to be caught
        // here.
        ASSERT_FALSE(tee.expected.empty());
        EXPECT_EQ(strs(decode(stream, row.counts)), tee.expected);
    }
}

TEST(ProbeEncoder, FullRingReportsOverflowAndItsSummary)
{
    Rig r(40, true);
    const midi_event_t on = packet(NOTE_ON);
    int played = 0;
    for (int i = 0; i < 12; ++i, ++played) {
        // Each update gets its own time, so none is written as a short continuation of the one
        // before, and twelve of them outgrow the 40 bytes.
        r.resources.now = uint16_t(100 + i);
        r.encoder.onEventProcessedByPipe(1, on, &on, 1, nullptr, 0);
    }
    Bytes stream = r.drain();
    r.resources.now = 200;
    // The drain has made room again. This update lets the summary out and must then get through
    // itself, which the last check on time 200 confirms.
    r.encoder.onEventProcessedByPipe(1, on, &on, 1, nullptr, 0);
    ++played;
    const Bytes more = r.drain();
    stream.insert(stream.end(), more.begin(), more.end());
    const std::vector<Ev> got = decode(stream, true);
    int inputs = 0, behind = 0;
    uint32_t droppedUpdates = 0, droppedEvents = 0;
    for (const Ev& e : got) {
        inputs += e.type == 0 && e.direction == 1;
        behind += e.type == ProbeDecoder::MonitorBehind;
        if (e.type == ProbeDecoder::MonitorCaughtUp) {
            droppedUpdates = e.data0;
            droppedEvents = e.data1;
        }
    }
    // One start mark stands for the whole gap, however many updates were lost in it.
    EXPECT_EQ(behind, 1);
    EXPECT_GT(droppedUpdates, 0u);
    // Each lost update had one input and one output, so equal numbers mean that inputs are not
    // counted as dropped events.
    EXPECT_EQ(droppedUpdates, droppedEvents);
    // Nothing may disappear unreported: inputs decoded plus updates dropped must add up to the 13
    // played.
    EXPECT_EQ(uint32_t(inputs) + droppedUpdates, uint32_t(played));
    EXPECT_EQ(got.back().ticks, 200u);
}
