// Probe slots and the session's decoding of the probe stream.
#include "hub_session.h"

using namespace sessiontest;

namespace {

// Feeds raw probe bytes through the fake hub and checks the events, batches, times and filters the
// session makes of them. The Probes fixture records both probe signals in one Emitted value; play
// hands over chunks one monitor pass at a time, and ticks flattens the recorded batches into a
// list of times. Selecting a pipe for a slot restarts the sequence numbers and reads the hub's
// counter, so tests that depend on a given time base apply their tick sample after the selection.
struct Emitted
{
    std::vector<ProbeBatchMetadata> meta;
    std::vector<std::vector<ProbeDecoder::event_t>> events;
    std::vector<std::string> order;
};

class Probes : public SessionTest
{
public:
    explicit Probes(const FakeHub::Profile& p = profile(1, 17, 0)) : SessionTest(p) {}
    void SetUp() override
    {
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        QObject::connect(
            sync.get(), &TolvaneSync::probedEventsWithMetadata, &context,
            [this](const ProbeBatchMetadata& m, const std::vector<ProbeDecoder::event_t>& e) {
                got.meta.push_back(m);
                got.events.push_back(e);
                got.order.push_back("meta");
            });
        QObject::connect(
            sync.get(), &TolvaneSync::probedEvents, &context,
            [this](const std::vector<ProbeDecoder::event_t>&) { got.order.push_back("events"); });
        skipLog();
    }
    // The chunks as the monitor reads them, one monitor pass each.
    void play(std::initializer_list<Bytes> chunks)
    {
        for (const Bytes& c : chunks) {
            hub.pushProbeChunk(c);
            sync->monitor();
        }
    }
    // Joins the times across batches, so two runs compare equal even if their events were grouped
    // differently.
    std::vector<uint32_t> ticks() const
    {
        std::vector<uint32_t> t;
        for (const auto& batch : got.events)
            for (const auto& e : batch)
                t.push_back(e.ticks);
        return t;
    }
    Emitted got;
};

} // namespace

TEST_F(Probes, StreamTimesMapOntoTheNearestDeviceTicks)
{
    struct Row
    {
        const char* name;
        uint8_t t1, t2;
        uint32_t mapped;
    };
    // A stream time repeats every 0x8000 ticks, and the repeat nearest the last sample is taken.
    // For 0x7000 and a sample of 0x12345 the candidates are 0xF000, 0x3345 away, and 0x17000,
    // 0x4CBB away, so 0xF000 wins. 0x2340 lands on 0x12340, just 5 ticks off.
    for (const Row& row : {Row{"same window", 0x23, 0x40, 0x12340},
                           Row{"nearer candidate below", 0x70, 0x00, 0xF000}}) {
        SCOPED_TRACE(row.name);
        got = Emitted();
        sync->applyProbeTickSample(0x12345);
        play({{0xFF, 0x82, row.t1, row.t2, 0x01, 0xF8}});
        EXPECT_EQ(ticks(), std::vector<uint32_t>({row.mapped}));
        // The time of a decoded event becomes the session's current tick.
        EXPECT_EQ(sync->getCurrentDeviceTicks(), row.mapped);
    }
}

TEST_F(Probes, BatchesCarryTheirSlotsPipeAndGapFreeSequenceNumbers)
{
    ASSERT_TRUE(sync->setProbedPipeId(2, 9));
    EXPECT_EQ(sync->getProbedPipeId(2), 9);
    // FF 88 selects the slot for the events that follow, and FF 82 carries a time, a count and
    // that many one-byte events. The first chunk ends by selecting slot 0, which has to carry over
    // into the second.
    play({{0xFF, 0x88, 0x02, 0xFF, 0x82, 0x00, 0x10, 0x02, 0xF8, 0xF8, 0xFF, 0x88, 0x00},
          {0xFF, 0x82, 0x00, 0x11, 0x01, 0xF8, 0xFF, 0x88, 0x07, 0xFF, 0x82, 0x00, 0x12, 0x01,
           0xF8}});
    ASSERT_EQ(got.meta.size(), 3u);
    const ProbeBatchMetadata &a = got.meta[0], &b = got.meta[1], &c = got.meta[2];
    EXPECT_EQ(a.slot, 2);
    EXPECT_EQ(a.pipeId, 9);
    // Numbers run on across slots and chunks: 1 and 2 for slot 2, then 3 for slot 0 and 4 for slot
    // 7.
    EXPECT_EQ(a.firstSequence, 1u);
    EXPECT_EQ(a.lastSequence, 2u);
    EXPECT_EQ(b.slot, 0);
    EXPECT_EQ(b.pipeId, 0);
    EXPECT_EQ(b.firstSequence, 3u);
    EXPECT_EQ(b.lastSequence, 3u);
    EXPECT_EQ(c.slot, 7);
    EXPECT_EQ(c.pipeId, 0); // no such slot
    EXPECT_EQ(c.firstSequence, 4u);
    // The signal with metadata comes before the plain one for each batch.
    EXPECT_EQ(got.order,
              std::vector<std::string>({"meta", "events", "meta", "events", "meta", "events"}));
    // A new selection starts the numbers again.
    ASSERT_TRUE(sync->setProbedPipeId(2, 0));
    got = Emitted();
    play({{0xFF, 0x82, 0x00, 0x13, 0x01, 0xF8}});
    ASSERT_EQ(got.meta.size(), 1u);
    EXPECT_EQ(got.meta[0].firstSequence, 1u);
}

TEST_F(Probes, OverflowAsksForATickResync)
{
    // Both overflow forms, the short one and the 12-byte summary with its two counts, must ask for
    // the resync.
    for (const Bytes& stream :
         {Bytes{0xFF, 0x8F, 0x00, 0x10}, Bytes{0xFF, 0x8E, 0x00, 0x20, 0, 0, 0, 1, 0, 0, 0, 2}}) {
        hub.setValue(59, 5000);
        play({stream});
        EXPECT_TRUE(sync->isProbeTickResyncPending());
        skipLog();
        // The request is only noted while decoding; the pass after it reads the counter.
        sync->monitor();
        EXPECT_EQ(log().back(), "get 59");
        EXPECT_FALSE(sync->isProbeTickResyncPending());
        EXPECT_EQ(sync->getCurrentDeviceTicks(), 5000u);
    }
}

TEST_F(Probes, UnitCutByAChunkWaitsAndALongerUndecodableRestResets)
{
    // An overflow summary split after 6 of its 12 bytes is decoded whole.
    play({{0xFF, 0x8E, 0x00, 0x20, 0, 0}, {0, 3, 0, 0, 0, 4}});
    ASSERT_EQ(got.meta.size(), 1u);
    EXPECT_EQ(got.events[0][0].type, ProbeDecoder::MonitorCaughtUp);
    // The first count is itself cut: 00 00 from the first chunk and 00 03 from the second make 3.
    EXPECT_EQ(got.events[0][0].data0, 3u);
    EXPECT_EQ(got.events[0][0].data1, 4u);
    EXPECT_TRUE(sync->probeStreamBuffer().empty());

    // A count that never ends: 12 bytes that decode to nothing are dropped.
    got = Emitted();
    sync->applyProbeTickSample(100);
    Bytes broken = {0xFF, 0x81, 0x00, 0x01, 0xF8};
    // Bytes with the top bit set keep a count going, so these twelve never complete one.
    broken.insert(broken.end(), 12, 0x81);
    play({broken});
    EXPECT_TRUE(got.meta.empty());
    EXPECT_TRUE(sync->probeStreamBuffer().empty());
    EXPECT_TRUE(sync->isProbeTickResyncPending());
    // The event before the broken count must not linger in the decoder either, or it would turn up
    // in a later batch.
    EXPECT_EQ(sync->probeDecoder().getDecodedEvents().size(), 0u);
}

TEST_F(Probes, SlotsAndFiltersAreSentWholeAndSlot4IsRefused)
{
    pipe_probe_filter_t f;
    EXPECT_FALSE(sync->setProbedPipeId(4, 1));
    EXPECT_FALSE(sync->setProbeFilter(4, f));
    EXPECT_TRUE(log().empty());

    // Four masks with different values, so that a swapped field or byte order shows up in the
    // comparison below.
    f.incomingTypeMask = 0x11223344;
    f.outgoingTypeMask = 0x80;
    f.incomingChannelMask = 0x0102;
    f.outgoingChannelMask = 0x8000;
    hub.setValue(59, 777);
    ASSERT_TRUE(sync->setProbedPipeId(1, 5));
    EXPECT_EQ(sync->getProbeSelectionTicks(1), 777u);
    ASSERT_TRUE(sync->setProbeFilter(1, f));
    // A filter is sent for the four slots at once, 4 x 12 = 48 bytes, and unlike a selection it is
    // not followed by a read of the counter.
    EXPECT_EQ(log(), std::vector<std::string>({"setBytes 50[4]", "get 59", "setBytes 60[48]"}));
    Bytes expected(48, 0);
    // Two 32-bit type masks, then two 16-bit channel masks, lowest byte first: 0x11223344 is sent
    // as 44 33 22 11. Slot 1 starts at byte 12.
    const Bytes slot1 = {0x44, 0x33, 0x22, 0x11, 0x80, 0, 0, 0, 0x02, 0x01, 0x00, 0x80};
    std::copy(slot1.begin(), slot1.end(), expected.begin() + 12);
    EXPECT_EQ(hub.storedBytes().at(60), expected);
    EXPECT_EQ(hub.storedBytes().at(50), Bytes({0, 5, 0, 0}));
    EXPECT_TRUE(sync->getProbeFilter(1) == f);
    // Reading a slot that does not exist gives an empty filter and tick 0 instead of failing.
    EXPECT_TRUE(sync->getProbeFilter(4) == pipe_probe_filter_t());
    EXPECT_EQ(sync->getProbeSelectionTicks(4), 0u);
    EXPECT_EQ(sync->getCurrentDeviceTicks(), 777u); // kept by the filter's reset

    sync->disconnect();
    EXPECT_FALSE(sync->setProbedPipeId(1, 5));
    // Disconnecting also clears the selection.
    EXPECT_EQ(sync->getProbedPipeId(1), 0);
    EXPECT_FALSE(sync->setProbeFilter(0, f));
}

TEST(ProbeOutputCounts, FollowCapabilityBit5OnceASlotIsSet)
{
    for (const FakeHub::Profile& p : {profile(1, 16, 7), profile(1, 16, 8), profile(1, 17, 0)}) {
        // Each profile needs its own session, which is why this test does without the fixture.
        HubSession s(p);
        ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
        // The expected value is the session's own capability, so the test checks that the decoder
        // agrees with it, not which hub versions have it.
        const bool bit5 = s.sync->hasCapability(TolvaneSync::CAP_OUTPUT_COUNTS);
        SCOPED_TRACE(bit5);
        EXPECT_EQ(s.sync->probeDecoder().isOutputEventCountEnabled(), bit5);
        ASSERT_TRUE(s.sync->setProbedPipeId(0, 3));
        // Asked again because selecting a slot starts the numbering afresh, and the setting has to
        // survive that.
        EXPECT_EQ(s.sync->probeDecoder().isOutputEventCountEnabled(), bit5);
        EXPECT_EQ(s.sync->probeOutputCounts(), bit5);
    }
}

TEST_F(Probes, StreamCutIntoChunksDecodesAsAWhole)
{
    const Bytes stream = {0xFF, 0x88, 0x01, 0xFF, 0x81, 0x00, 0x10, 0x90, 0x3C, 0x64, 0x02, 0x90,
                          0x3C, 0x64, 0x3C, 0x00, 0xFF, 0x84, 0x00, 0x30, 0x00, 0x00, 0x01, 0xFF,
                          0x05, 0x00, 0xFF, 0x82, 0x00, 0x40, 0x01, 0xFF, 0xFF, 0xFF, 0x8E, 0x00,
                          0x70, 0,    0,    0,    3,    0,    0,    0,    7};
    sync->applyProbeTickSample(0x20000);
    play({stream});
    // The uncut run is the reference for every cut below.
    const std::vector<uint32_t> whole = ticks();
    ASSERT_EQ(whole.size(), 6u);
    // The stream is 45 bytes long, so the cuts fall at 1, 4, 7 and so on up to 43, within units as
    // well as between them. Both pieces stay under 50 bytes, so each takes a single read.
    for (size_t cut = 1; cut < stream.size(); cut += 3) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(sync->setProbedPipeId(1, 4));
        got = Emitted();
        // The selection above replaced the time base with the hub's counter, so the sample is
        // applied again; otherwise the times could not match the reference.
        sync->applyProbeTickSample(0x20000);
        play({Bytes(stream.begin(), stream.begin() + long(cut)),
              Bytes(stream.begin() + long(cut), stream.end())});
        // The stream ends in an overflow summary, so this pass also carries out the resync it asks
        // for.
        sync->monitor();
        EXPECT_EQ(ticks(), whole);
        ASSERT_FALSE(got.meta.empty());
        // Six events numbered from 1, however many batches the cut produced.
        EXPECT_EQ(got.meta.back().lastSequence, 6u);
    }
}

TEST_F(Probes, EndToEndThroughTheHubsEngine)
{
    LocalPreset local;
    const uint8_t input = local.builder.addInput(0);
    const uint8_t transpose =
        local.builder.insertNewPipe(input, MidiPipeFactory::createTranspose(2));
    ASSERT_NE(local.builder.insertNewPipe(transpose, MidiPipeFactory::createOutput(1)), 0);
    putOnHub(local, hub.live());
    // Set before the selection, which reads it as the starting point for the event times.
    hub.setValue(59, 0x12345);
    ASSERT_TRUE(sync->setProbedPipeId(3, transpose));
    pipe_probe_filter_t noNoteOff;
    // A set bit leaves that class of event out, so an empty filter lets everything through.
    noNoteOff.incomingTypeMask = 1u << midilib::MIDI_CLASS_NOTE_OFF;
    ASSERT_TRUE(sync->setProbeFilter(3, noNoteOff));

    hub.playTicks(10);
    hub.playEvent(0x40409009); // note on 0x40
    hub.playEvent(0x00408008); // note off: filtered out
    // These ticks separate the two notes and are checked as a difference at the end.
    hub.playTicks(20);
    hub.playEvent(0x30419009);
    sync->monitor();
    ASSERT_EQ(got.meta.size(), 1u);
    EXPECT_EQ(got.meta[0].slot, 3);
    EXPECT_EQ(got.meta[0].pipeId, transpose);
    const auto& e = got.events[0];
    // Two notes, each seen entering and leaving the transpose pipe. The note off is missing on
    // both sides, although only the incoming mask names it.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].data0, 0x40409009u);
    EXPECT_EQ(e[0].direction, ProbeDecoder::Incoming);
    EXPECT_EQ(e[1].data0, 0x40429009u); // two semitones up
    EXPECT_EQ(e[1].direction, ProbeDecoder::Outgoing);
    EXPECT_EQ(e[2].data0, 0x30419009u);
    EXPECT_EQ(e[3].data0, 0x30439009u);
    // Times on the hub's counter: the second note 20 ticks after the first.
    EXPECT_EQ(e[2].ticks - e[0].ticks, 20u);
    // A few ticks of slack are allowed for the absolute time, while the distance between the notes
    // must be exact.
    EXPECT_NEAR(double(e[0].ticks), double(0x12345 + 10), 4.0);
}
